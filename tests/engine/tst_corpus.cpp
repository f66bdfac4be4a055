// Runs every file of the corpus through the engine: a readable workbook is saved with all eight
// properties changed and checked; any other file must be refused at open and leave no output. Each file
// is judged against the corpus manifest: a refusal of a file it calls a readable, unencrypted workbook
// fails, unless the file is among the few accepted refusals below.
#include "job/Application.h"
#include "job/Failure.h"
#include "support/CorpusManifest.h"
#include "support/CorpusValues.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <zip.h>

namespace fs = std::filesystem;
using namespace quillset::engine;
using namespace quillset::job;
using quillset::test::CorpusExpectation;

namespace {

// Readable workbooks by the manifest that the engine refuses, each with the reason. Keep it short: a
// file leaves the list as soon as it saves (the test fails until it is taken off).
const std::map<std::string, std::string> kAcceptedRefusals = {
    // Its package relationships part is not well-formed XML (the manifest notes it unreadable): without
    // them the property parts cannot be found, so the package counts as damaged.
    {"xlsx-corrupted.xlsx", "package relationships not well-formed"},
};

const std::map<std::string, std::string>& newValues()
{
    return quillset::test::corpusNewValues();
}

using quillset::test::jsonString;

// The description without its "Cannot open "path": " prefix.
std::string reasonOf(const std::string& description)
{
    auto colon = description.find("\": ");
    return colon == std::string::npos ? description : description.substr(colon + 3);
}

struct RawEntry {
    std::string name;
    std::string compressed;
    std::string data;
};

// Reads every entry's stored bytes and its content through libzip, independently of the engine.
std::vector<RawEntry> rawEntries(const fs::path& path)
{
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
    if (!archive)
        return {};
    std::vector<RawEntry> entries;
    zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        RawEntry entry;
        entry.name = zip_get_name(archive, zip_uint64_t(i), ZIP_FL_ENC_RAW);
        for (zip_flags_t flags : {zip_flags_t(ZIP_FL_COMPRESSED), zip_flags_t(0)}) {
            std::string& target = flags ? entry.compressed : entry.data;
            if (zip_file_t* file = zip_fopen_index(archive, zip_uint64_t(i), flags)) {
                char buffer[65536];
                zip_int64_t n = 0;
                while ((n = zip_fread(file, buffer, sizeof buffer)) > 0)
                    target.append(buffer, std::size_t(n));
                zip_fclose(file);
            } else {
                target = "<unreadable>";
            }
        }
        entries.push_back(std::move(entry));
    }
    zip_discard(archive);
    return entries;
}

bool isZip(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    char head[2] = {};
    in.read(head, 2);
    return head[0] == 'P' && head[1] == 'K';
}

bool mayChange(const RawEntry& entry)
{
    std::string lower = entry.name;
    for (char& c : lower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return lower == "[content_types].xml" || lower == "_rels/.rels" || lower == "_rels\\.rels" ||
           entry.name == "meta.xml" || entry.name == "META-INF/manifest.xml" ||
           entry.data.find("coreProperties") != std::string::npos ||
           entry.data.find("extended-properties") != std::string::npos ||
           entry.data.find("extendedProperties") != std::string::npos;
}

TEST(Corpus, EveryFileIsSavedOrRefusedAtOpen)
{
    fs::path corpus = QUILLSET_CORPUS_DIR;
    if (!fs::is_directory(corpus))
        GTEST_SKIP() << "no corpus at " << corpus;
    fs::path out = fs::path(QUILLSET_CORPUS_OUTPUT);
    fs::remove_all(out);
    fs::create_directories(out / "copies");
    const auto manifest = quillset::test::readCorpusManifest(corpus);
    ASSERT_FALSE(manifest.empty()) << "no manifest in " << corpus;

    std::vector<fs::path> files;
    for (const auto& item : fs::directory_iterator(corpus)) {
        std::string name = item.path().filename().string();
        if (item.is_regular_file() && name != "MANIFEST.tsv" && name != "SOURCE.md")
            files.push_back(item.path());
    }
    std::sort(files.begin(), files.end());
    ASSERT_GE(files.size(), 100u);

    std::ofstream outcomes(out / "outcomes.tsv");
    outcomes << "file\tformat\tencrypted\tproducer\toutcome\tdescription\n";
    std::ofstream expected(out / "expected.json");
    expected << "{\"values\": {";
    bool first = true;
    for (const auto& [name, value] : newValues()) {
        expected << (first ? "" : ", ") << jsonString(name) << ": " << jsonString(value);
        first = false;
    }
    expected << "},\n \"copies\": [";
    bool firstCopy = true;
    std::set<std::string> savedNames;
    std::ostringstream refusals; // named in the output, one line each

    for (const fs::path& source : files) {
        std::string name = source.filename().string();
        SCOPED_TRACE(name);
        auto found = manifest.find(name);
        if (found == manifest.end()) {
            ADD_FAILURE() << name << " is not in the corpus manifest";
            continue;
        }
        auto row = found->second.fields;
        const CorpusExpectation expectation = found->second.expectation();
        Application application;
        application.displayAlerts = false;
        std::string outcome;
        std::string description;
        std::optional<FailureKind> refusedAs;
        try {
            application.workbooks().open(source.string());
        } catch (const Failure& error) {
            outcome = "refused";
            description = error.message();
            refusedAs = error.kind();
        }
        fs::path target = out / "copies" / name;
        const auto accepted = kAcceptedRefusals.find(name);
        // The outcome against the manifest's expectation, once the outcome is known.
        auto judge = [&] {
            const bool refused = outcome != "saved";
            if (refused)
                refusals << "  " << name << ": " << reasonOf(description)
                         << " (manifest: " << quillset::test::describe(expectation)
                         << (accepted != kAcceptedRefusals.end() ? "; accepted: " + accepted->second : "") << ")\n";
            switch (expectation) {
            case CorpusExpectation::Saved:
                if (refused && accepted == kAcceptedRefusals.end())
                    ADD_FAILURE() << name << " is a readable workbook by the manifest, but: " << description;
                if (!refused && accepted != kAcceptedRefusals.end())
                    ADD_FAILURE() << name << " saves now: take it off the accepted refusals";
                break;
            case CorpusExpectation::RefusedEncrypted:
                EXPECT_TRUE(refused) << name << " is encrypted";
                EXPECT_EQ(refusedAs, FailureKind::Encrypted) << name << ": " << description;
                break;
            case CorpusExpectation::Refused: EXPECT_TRUE(refused) << name << " is not a supported workbook"; break;
            case CorpusExpectation::EitherWay: break;
            }
        };
        if (outcome == "refused") {
            EXPECT_NE(description.find(source.string()), std::string::npos) << description;
            // The writer goes on to take the workbook to save, which fails: nothing is written.
            EXPECT_THROW(application.workbooks().item(application.workbooks().count()), Failure);
        } else {
            Workbook& workbook = application.activeWorkbook();
            EXPECT_EQ(workbook.name(), name);
            for (const auto& [property, value] : newValues())
                workbook.builtinDocumentProperties(property).setValue(value);
            try {
                application.workbooks().item(application.workbooks().count()).saveAs(target.string());
                outcome = "saved";
            } catch (const Failure& error) {
                ADD_FAILURE() << "save failed: " << error.message();
                outcome = "save failed";
                description = error.message();
            }
            if (outcome == "saved") {
                savedNames.insert(name);
                Application reader;
                Workbook& copy = reader.workbooks().open(target.string());
                for (const auto& [property, value] : newValues())
                    EXPECT_EQ(copy.builtinDocumentProperties(property).value(), value) << property;

                if (!isZip(source)) {
                    judge();
                    outcomes << name << '\t' << row["format"] << '\t' << row["encrypted"] << '\t' << row["producer"]
                             << '\t' << outcome << '\t' << description << '\n';
                    continue; // compound files: their own tests compare the streams
                }
                std::vector<RawEntry> before = rawEntries(source);
                std::vector<RawEntry> after = rawEntries(target);
                ASSERT_FALSE(after.empty()) << "libzip cannot read the copy";
                ASSERT_GE(after.size(), before.size());
                EXPECT_LE(after.size(), before.size() + 2);
                int changed = 0;
                for (std::size_t i = 0; i < before.size(); ++i) {
                    EXPECT_EQ(after[i].name, before[i].name);
                    if (after[i].compressed == before[i].compressed)
                        continue;
                    ++changed;
                    EXPECT_TRUE(mayChange(before[i])) << "entry changed: " << before[i].name;
                }
                EXPECT_LE(changed, 4);
                for (std::size_t i = before.size(); i < after.size(); ++i)
                    EXPECT_TRUE(mayChange(after[i])) << "unexpected new entry " << after[i].name;
                expected << (firstCopy ? "" : ",") << "\n  {\"file\": " << jsonString(target.string())
                         << ", \"source\": " << jsonString(source.string())
                         << ", \"producer\": " << jsonString(row["producer"]) << "}";
                firstCopy = false;
            }
        }
        judge();
        outcomes << name << '\t' << row["format"] << '\t' << row["encrypted"] << '\t' << row["producer"] << '\t'
                 << outcome << '\t' << description << '\n';
    }
    expected << "\n]}\n";
    std::cout << "Refused files, with the manifest's expectation:\n" << refusals.str();
    // The folder holds the saved copies and nothing else: no file for a refused one, no temporary file.
    for (const auto& item : fs::directory_iterator(out / "copies"))
        EXPECT_TRUE(savedNames.contains(item.path().filename().string())) << item.path();
    EXPECT_EQ(std::size_t(std::distance(fs::directory_iterator(out / "copies"), fs::directory_iterator())),
              savedNames.size());
}

} // namespace
