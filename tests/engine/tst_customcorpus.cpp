// Custom properties over the corpus: every workbook the engine opens gets a new text custom property,
// and where it has custom properties already the first is replaced (named in another case) and the last
// removed, and a typed one between them takes another value of its type. The copy must read back with
// exactly the list expected. The copies, the changes made and what
// the engine read are left for an independent reader (check_custom_copies.py), which also compares every
// other zip entry and compound-file stream with the source.
#include "engine/Document.h"
#include "engine/EngineError.h"
#include "engine/PropertyKey.h"
#include "engine/ValueText.h"
#include "support/CorpusManifest.h"
#include "support/CorpusValues.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <optional>
#include <sstream>

namespace fs = std::filesystem;
using namespace quillset::engine;
using quillset::test::CorpusExpectation;
using quillset::test::jsonString;

namespace {

std::string jsonList(const std::vector<CustomProperty>& properties)
{
    std::string out = "[";
    for (const CustomProperty& p : properties)
        out += (out.size() > 1 ? ", [" : "[") + jsonString(p.name) + ", " + jsonString(p.type) + ", " +
               jsonString(p.value) + "]";
    return out + "]";
}

struct Change {
    std::string name;
    std::optional<std::string> text;
};

std::string jsonChanges(const std::vector<Change>& changes)
{
    std::string out = "[";
    for (const Change& c : changes)
        out +=
            (out.size() > 1 ? ", [" : "[") + jsonString(c.name) + ", " + (c.text ? jsonString(*c.text) : "null") + "]";
    return out + "]";
}

std::string upperAscii(std::string text)
{
    for (char& c : text)
        c = c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
    return text;
}

// A typed property, after the first and before the last (which the changes below replace and remove),
// given another value of its type: the save must keep its stored type.
std::optional<Change> typedChangeFor(const std::vector<CustomProperty>& current)
{
    for (std::size_t i = 1; i + 1 < current.size(); ++i) {
        const CustomProperty& p = current[i];
        const bool firstOfName = std::none_of(current.begin(), current.begin() + std::ptrdiff_t(i),
                                              [&](const CustomProperty& q) { return sameCustomName(p.name, q.name); });
        if (!firstOfName || sameCustomName(p.name, current.back().name))
            continue;
        if (p.type == "boolean")
            return Change{p.name, p.value == "true" ? "false" : "true"};
        if (p.type == "integer")
            return Change{p.name, p.value == "1" ? "0" : "1"};
        if (p.type == "number")
            return Change{p.name, textOfNumber(numberOfText(p.value).value_or(1) + 0.25)};
        if (p.type == "date")
            return Change{p.name, "2001-02-03T04:05:06Z"};
    }
    return std::nullopt;
}

// The changes made to a file: a new property whose text holds what needs care in both formats, and
// for a file with custom properties a replacement of the first and the removal of the last.
std::vector<Change> changesFor(const std::vector<CustomProperty>& current, std::size_t index)
{
    std::vector<Change> changes;
    changes.push_back({"Quillset check " + std::to_string(index), "Pr\xC3\xBC"
                                                                  "fung \xE2\x9C\x93 & <tag> \"q\" 'a'\nline " +
                                                                      std::to_string(index)});
    if (!current.empty())
        changes.push_back({upperAscii(current.front().name), "replaced \xE2\x80\x93 " + std::to_string(index)});
    if (current.size() > 1)
        changes.push_back({current.back().name, std::nullopt});
    return changes;
}

std::vector<fs::path> corpusFiles(const fs::path& corpus)
{
    std::vector<fs::path> files;
    for (const auto& item : fs::directory_iterator(corpus)) {
        std::string name = item.path().filename().string();
        if (item.is_regular_file() && name != "MANIFEST.tsv" && name != "SOURCE.md")
            files.push_back(item.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::string formatOf(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    char head[2] = {};
    in.read(head, 2);
    return head[0] == 'P' && head[1] == 'K' ? "zip" : "compound";
}

// Opens, changes and saves one file; "" when the copy was written, else why not.
std::string changeOne(const fs::path& source, const fs::path& copy, std::size_t index, bool damaged,
                      std::ostream& expected)
{
    std::unique_ptr<Document> workbook;
    try {
        workbook = openDocument(source.string());
    } catch (const EngineError& error) {
        return "not opened: " + error.description();
    }
    std::vector<CustomProperty> before;
    try {
        before = workbook->customProperties();
    } catch (const EngineError& error) {
        // Such a file must still save its built-in properties, and refuse custom changes.
        EXPECT_THROW(workbook->setCustomProperty("x", "y"), EngineError);
        return "custom properties unreadable: " + error.description();
    }
    std::vector<Change> changes = changesFor(before, index);
    for (const Change& change : changes) {
        if (change.text)
            workbook->setCustomProperty(change.name, *change.text);
        else
            workbook->removeCustomProperty(change.name);
    }
    const std::optional<Change> typed = typedChangeFor(before);
    if (typed)
        workbook->setCustomValue(typed->name, *typed->text);
    std::vector<CustomProperty> after = workbook->customProperties();
    try {
        workbook->saveAs(copy.string());
    } catch (const EngineError& error) {
        return "save failed: " + error.description();
    }
    std::vector<CustomProperty> readBack = openDocument(copy.string())->customProperties();
    EXPECT_EQ(readBack, after) << source.filename();
    EXPECT_EQ(after.size(), before.size() + 1 - (before.size() > 1 ? 1 : 0)) << source.filename();
    expected << "  {\"copy\": " << jsonString(copy.string()) << ", \"source\": " << jsonString(source.string())
             << ", \"format\": " << jsonString(formatOf(source)) << ", \"damaged\": " << (damaged ? "true" : "false")
             << ",\n   \"changes\": " << jsonChanges(changes)
             << ",\n   \"typed\": " << jsonChanges(typed ? std::vector<Change>{*typed} : std::vector<Change>{})
             << ",\n   \"before\": " << jsonList(before) << ",\n   \"after\": " << jsonList(after) << "},\n";
    return "";
}

TEST(CustomCorpus, EveryReadableWorkbookTakesCustomChanges)
{
    const fs::path corpus = QUILLSET_CORPUS_DIR;
    if (!fs::is_directory(corpus))
        GTEST_SKIP() << "no corpus at " << corpus;
    const fs::path out = QUILLSET_CUSTOM_OUTPUT;
    fs::remove_all(out);
    fs::create_directories(out / "copies");
    const auto manifest = quillset::test::readCorpusManifest(corpus);
    ASSERT_FALSE(manifest.empty());

    std::ostringstream expected;
    std::ofstream outcomes(out / "outcomes.tsv");
    int saved = 0, withCustom = 0, withTyped = 0;
    const std::vector<fs::path> files = corpusFiles(corpus);
    for (std::size_t index = 0; index < files.size(); ++index) {
        const std::string name = files[index].filename().string();
        auto row = manifest.find(name);
        ASSERT_NE(row, manifest.end()) << name << " is not in the corpus manifest";
        std::size_t before = expected.tellp();
        // Damaged and fuzzed files may be read differently by other readers.
        bool damaged = row->second.expectation() == CorpusExpectation::EitherWay;
        std::string outcome = changeOne(files[index], out / "copies" / name, index, damaged, expected);
        outcomes << name << '\t' << (outcome.empty() ? "saved" : outcome) << '\n';
        if (outcome.empty()) {
            ++saved;
            withCustom += expected.str().find("\"before\": []", before) == std::string::npos;
            withTyped += expected.str().find("\"typed\": []", before) == std::string::npos;
        }
        // A workbook the corpus calls readable must take the custom changes.
        if (row->second.expectation() == CorpusExpectation::Saved && !outcome.starts_with("not opened")) {
            EXPECT_EQ(outcome, "") << name;
        }
    }
    std::string entries = expected.str();
    if (entries.size() >= 2)
        entries.erase(entries.size() - 2, 1); // the last comma
    std::ofstream(out / "expected.json") << "[\n" << entries << "]\n";
    std::cout << saved << " copies written, " << withCustom << " of them from files with custom properties, "
              << withTyped << " with a typed one set\n";
    EXPECT_GE(saved, 200);
    EXPECT_GE(withCustom, 15);
}

} // namespace
