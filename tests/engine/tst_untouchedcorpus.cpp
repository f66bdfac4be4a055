// Every file of both corpora that the engine opens: after one property is set (a built-in one, then a
// custom one), every other property and custom property reads back from the copy exactly as before.
// Values a save did not touch must keep every character, the carriage returns of `&#13;` included.
#include "engine/Document.h"
#include "engine/EngineError.h"
#include "support/Files.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <optional>

namespace fs = std::filesystem;
using namespace quillset::engine;

namespace {

const char* const kNewText = "Set by the untouched-values check";

struct Snapshot {
    std::vector<std::string> builtin;
    std::optional<std::vector<CustomProperty>> custom; // nullopt: the file's custom properties are unreadable
};

Snapshot snapshotOf(const Document& file)
{
    Snapshot snapshot;
    for (BuiltinProperty property : kBuiltinProperties)
        snapshot.builtin.push_back(file.property(property));
    try {
        snapshot.custom = file.customProperties();
    } catch (const EngineError&) {
    }
    return snapshot;
}

// One change to a file just opened; what the copy must read afterwards is the snapshot with it made.
struct Change {
    const char* name;
    std::function<void(Document&)> make;
    std::function<void(Snapshot&)> expect;
};

const Change kChanges[] = {
    {"title set", [](Document& file) { file.setProperty(BuiltinProperty::Title, kNewText); },
     [](Snapshot& snapshot) { snapshot.builtin[std::size_t(BuiltinProperty::Title)] = kNewText; }},
    {"custom property added", [](Document& file) { file.setCustomProperty(kNewText, "new"); },
     [](Snapshot& snapshot) {
         snapshot.custom->push_back({kNewText, "text", "new"});
     }},
};

// Returns whether the file was opened.
bool checkFile(const fs::path& source, const quillset::test::TemporaryFolder& folder)
{
    Snapshot before;
    try {
        before = snapshotOf(*openDocument(source.string()));
    } catch (const EngineError&) {
        return false;
    }
    for (const Change& change : kChanges) {
        SCOPED_TRACE(change.name);
        if (!before.custom && change.name == kChanges[1].name)
            continue;
        std::string copy = folder.file("copy" + source.extension().string());
        try {
            auto file = openDocument(source.string());
            file->allowBreakingSignatures(true); // what is read back is the point here, not the signature
            change.make(*file);
            file->saveAs(copy);
        } catch (const EngineError& error) {
            ADD_FAILURE() << "the save failed: " << error.description();
            continue;
        }
        Snapshot expected = before;
        change.expect(expected);
        Snapshot after = snapshotOf(*openDocument(copy));
        for (BuiltinProperty property : kBuiltinProperties)
            EXPECT_EQ(after.builtin[std::size_t(property)], expected.builtin[std::size_t(property)])
                << nameOf(property);
        EXPECT_EQ(after.custom, expected.custom);
        fs::remove(copy);
    }
    return true;
}

TEST(UntouchedValues, ReadBackUnchangedAcrossBothCorpora)
{
    quillset::test::TemporaryFolder folder;
    std::size_t opened = 0;
    for (const char* variable : {"QUILLSET_CORPUS_DIR", "QUILLSET_DOCUMENT_CORPUS_DIR"}) {
        const char* value = std::getenv(variable);
        if (!value || !fs::is_directory(value))
            GTEST_SKIP() << "no corpus at " << variable;
        std::vector<fs::path> files;
        for (const auto& item : fs::directory_iterator(value)) {
            std::string name = item.path().filename().string();
            if (item.is_regular_file() && name != "MANIFEST.tsv" && !name.ends_with(".md"))
                files.push_back(item.path());
        }
        std::sort(files.begin(), files.end());
        for (const fs::path& source : files) {
            SCOPED_TRACE(source.filename().string());
            opened += checkFile(source, folder) ? 1 : 0;
        }
    }
    EXPECT_GE(opened, 300u);
}

} // namespace
