// Every legacy workbook (and every compound file) of the corpus either saves with all eight properties
// changed, reads back with them, and keeps every other stream byte for byte, or is refused with its reason
// and leaves no file. The copies and a manifest of the values stay in the build folder for the
// independent readers that run after this test.

#include "engine/EngineError.h"
#include "engine/compound/CompoundDocument.h"
#include "engine/compound/CompoundFile.h"
#include "support/CorpusManifest.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <sstream>

namespace quillset::engine::testing {
namespace {

namespace fs = std::filesystem;
using compound::CompoundFile;
using compound::DirectoryEntry;
using compound::EntryType;

std::string environment(const char* name)
{
    // An unset variable gives the empty string, so unset and empty are treated alike.
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string readAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string lower(std::string text)
{
    // Each char goes through unsigned char first, since std::tolower takes only values an unsigned
    // char can hold, or EOF.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// Path -> (name, type, CLSID, state bits, times) and bytes of every stream and storage.
std::map<std::string, std::pair<std::string, std::string>> contentsOf(const std::string& path)
{
    CompoundFile file(path);
    file.verifyStreams();
    std::map<std::string, std::pair<std::string, std::string>> result;
    // Depth-first walk with an explicit stack of storage ids and their path prefixes, starting at
    // the root, storage 0, whose prefix is empty.
    std::vector<std::pair<std::uint32_t, std::string>> pending{{0, ""}};
    while (!pending.empty()) {
        auto [storage, prefix] = pending.back();
        pending.pop_back();
        for (std::uint32_t id : file.children(storage)) {
            const DirectoryEntry& entry = file.entries()[id];
            std::string name;
            for (char16_t c : entry.name)
                name += c < 0x80 ? char(c) : '?';
            // A top-level stream gets a key like "/Workbook" and a stream inside a storage
            // "/Storage/Stream".
            std::string full = prefix + "/" + name;
            // Only bytes 0 to 66 and 80 to 115 of the directory entry are compared; bytes 67 to 79
            // are left out, so they may differ between source and copy.
            std::string fields(reinterpret_cast<const char*>(entry.raw.data()), 67);
            fields.append(reinterpret_cast<const char*>(entry.raw.data()) + 80, 36);
            std::string bytes;
            // Storages get empty bytes and go on the stack, so their children are visited too.
            if (entry.type == EntryType::Stream)
                bytes = file.readSmallStream(id, std::uint64_t(1) << 32);
            else
                pending.emplace_back(id, full);
            result[full] = {fields, bytes};
        }
    }
    // The root is keyed "/" with only the 36 bytes from offset 80 of entry 0.
    std::string root(reinterpret_cast<const char*>(file.entries()[0].raw.data()) + 80, 36);
    result["/"] = {root, ""};
    return result;
}

// Text in no legacy code page goes into one of the two property sets, alternating from file to file, so
// that both are moved to Unicode in some copies and keep their code page in others.
std::map<BuiltinProperty, std::string> newValues(std::size_t index)
{
    std::string n = std::to_string(index);
    const std::string outside = " \xE2\x9C\x93 \xF0\x9F\x98\x80 ";
    // Even indexes put the outside text in Comments, odd ones in Company; every other value stays
    // plain text carrying the index.
    bool summary = index % 2 == 0;
    return {{BuiltinProperty::Title, "Corpus title " + n},
            {BuiltinProperty::Subject, "Corpus subject " + n},
            {BuiltinProperty::Author, "Corpus author " + n},
            {BuiltinProperty::Keywords, "corpus; keywords; " + n},
            {BuiltinProperty::Comments, "Corpus comments" + (summary ? outside : std::string(" ")) + n},
            {BuiltinProperty::Manager, "Corpus manager " + n},
            {BuiltinProperty::Company, "Corpus company" + (summary ? std::string(" ") : outside) + n},
            {BuiltinProperty::Category, "Corpus category " + n}};
}

// Keeps what follows the first quote, colon and space; a description like "cannot open \"a.xls\":
// encrypted" gives "encrypted", and one without that mark is kept whole.
std::string reasonOf(const std::string& description)
{
    auto colon = description.find("\": ");
    return colon == std::string::npos ? description : description.substr(colon + 3);
}

TEST(LegacyCorpus, EveryFileSavesOrIsRefusedWithItsReason)
{
    const fs::path corpus = environment("QUILLSET_CORPUS_DIR");
    const fs::path copies = environment("QUILLSET_CORPUS_COPIES");
    // Without a corpus folder the test is skipped; once there is one, a copies folder is required,
    // and it is cleared on every run.
    if (corpus.empty() || !fs::is_directory(corpus))
        GTEST_SKIP() << "no corpus folder";
    ASSERT_FALSE(copies.empty());
    fs::remove_all(copies);
    fs::create_directories(copies / "unchanged");

    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(corpus)) {
        if (!entry.is_regular_file())
            continue;
        std::string extension = lower(entry.path().extension().string());
        std::string head = readAll(entry.path()).substr(0, 8);
        // The extension check ignores case; any other file counts only if its first eight bytes
        // carry the compound signature.
        if (extension == ".xls" || extension == ".xlt" || extension == ".xla" || CompoundFile::hasSignature(head))
            files.push_back(entry.path());
    }
    // Sorting fixes each file's index, so the alternation in newValues gives the same file the
    // same values on every run.
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty());
    const auto expectations = test::readCorpusManifest(corpus);

    std::ofstream values(copies / "values.tsv");
    std::ofstream outcomes(copies / "outcomes.tsv");
    std::map<std::pair<std::string, std::string>, int> table; // (kind, outcome) -> files
    for (std::size_t index = 0; index < files.size(); ++index) {
        const fs::path& source = files[index];
        const std::string name = source.filename().string();
        const fs::path copy = copies / name;
        // The kind is the lower-case extension, marked when the file lacks the compound signature.
        const std::string kind = lower(source.extension().string()) +
                                 (CompoundFile::hasSignature(readAll(source).substr(0, 8)) ? "" : " (not compound)");
        std::string outcome = "saved";
        std::unique_ptr<Document> workbook;
        std::optional<ErrorKind> refusedAs;
        try {
            workbook = openCompoundDocument(source.string());
        } catch (const EngineError& e) {
            outcome = "refused at open: " + reasonOf(e.description());
            refusedAs = e.kind();
        }
        if (workbook) {
            workbook->saveAs((copies / "unchanged" / name).string());
            // An unedited save must reproduce the source byte for byte before any property is
            // changed.
            EXPECT_EQ(readAll(copies / "unchanged" / name), readAll(source)) << name << ": unchanged save differs";
            auto wanted = newValues(index);
            for (const auto& [property, text] : wanted)
                workbook->setProperty(property, text);
            try {
                // A refused save keeps the error's reason and kind as the outcome.
                workbook->saveAs(copy.string());
            } catch (const EngineError& e) {
                outcome = "refused at save: " + reasonOf(e.description());
                refusedAs = e.kind();
            }
            if (outcome == "saved") {
                auto reopened = openCompoundDocument(copy.string());
                for (const auto& [property, text] : wanted)
                    EXPECT_EQ(reopened->property(property), text) << name << " " << nameOf(property);
                auto before = contentsOf(source.string());
                auto after = contentsOf(copy.string());
                for (const auto& [path, entry] : before) {
                    // Every entry of the source must remain with the same directory fields; only
                    // the two property streams may change their bytes.
                    ASSERT_TRUE(after.count(path)) << name << " lost " << path;
                    EXPECT_EQ(after[path].first, entry.first) << name << " " << path << ": directory fields differ";
                    if (path != "/\x05SummaryInformation" && path != "/\005DocumentSummaryInformation") {
                        EXPECT_TRUE(after[path].second == entry.second) << name << " " << path << ": bytes differ";
                    }
                }
                for (const auto& [path, entry] : after) {
                    // The copy may gain only the two property streams, which a file that lacked
                    // them gets on save.
                    EXPECT_TRUE(before.count(path) || path == "/\x05SummaryInformation" ||
                                path == "/\005DocumentSummaryInformation")
                        << name << " gained " << path;
                }
                // One row per saved copy: its path, the source, then the eight values in the order
                // of kBuiltinProperties.
                values << copy.string() << '\t' << source.string();
                for (BuiltinProperty property : kBuiltinProperties)
                    values << '\t' << wanted[property];
                values << '\n';
            }
        }
        if (outcome != "saved") {
            // Whether refused at open or at save, no copy may be left at the target path.
            EXPECT_FALSE(fs::exists(copy)) << name << " left a file behind";
        }
        // The corpus notes which files are encrypted; every other well-formed one must save.
        if (auto row = expectations.find(name); row != expectations.end()) {
            // Broken and fuzzed files may go either way; they only must not crash or leave a file.
            switch (row->second.expectation()) {
            case test::CorpusExpectation::RefusedEncrypted:
                EXPECT_EQ(refusedAs, ErrorKind::Encrypted) << name << ": " << outcome;
                break;
            case test::CorpusExpectation::Saved: EXPECT_EQ(outcome, "saved") << name; break;
            case test::CorpusExpectation::Refused: EXPECT_NE(outcome, "saved") << name; break;
            case test::CorpusExpectation::EitherWay: break;
            }
        }
        outcomes << name << '\t' << kind << '\t' << outcome << '\n';
        // Drops any part from " (" on, so refusals that differ only in that detail are counted in
        // one row of the table.
        std::string head = outcome.substr(0, outcome.find(" ("));
        table[{kind, head}]++;
    }

    std::ostringstream report;
    report << "| kind | outcome | files |\n|---|---|---|\n";
    for (const auto& [key, count] : table)
        report << "| " << key.first << " | " << key.second << " | " << count << " |\n";
    // The table is written as markdown beside the copies and printed to the test output.
    std::ofstream(copies / "outcomes.md") << report.str();
    std::cout << report.str();
}

} // namespace
} // namespace quillset::engine::testing
