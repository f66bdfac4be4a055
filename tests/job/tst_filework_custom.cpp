// The work on one file with custom properties, over the real engine.
#include "job/FileWork.h"

#include "engine/EngineError.h"
#include "job/Application.h"
#include "job/RunSaves.h"
#include "support/TestPackage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace quillset::job {
namespace {

class FileWorkTest : public testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directory(output()); }

    std::string makeWorkbook(const std::string& name)
    {
        const std::string path = sources_.file(name);
        test::writeFile(path, test::buildArchive({.entries = test::workbookEntries()}).bytes);
        return path;
    }
    std::string output() const { return sources_.file("out"); }

    test::TemporaryFolder sources_;
    EngineApplicationFactory factory_;
    FileWork work_{factory_};
    RunSaves run_;
};

// Custom properties through the engine. Until the engine edits them for a format, it says so and the
// test is skipped.
TEST_F(FileWorkTest, CustomPropertiesAreSetReplacedAndRemoved)
{
    const std::string source = makeWorkbook("Book.xlsx");
    FilePlan first;
    first.custom = {{"Dept", "Sales"}, {"Ref", "A-1"}};
    FileResult created;
    const std::string target = output() + "/Book.xlsx";
    const SaveTo saveTo{target, &run_, false, false};
    work_.apply(source, first, &saveTo, created);
    EXPECT_EQ(created.properties,
              (std::vector<PlannedProperty>{{engine::PropertyKey::custom("Dept"), "", "Sales", false, true},
                                            {engine::PropertyKey::custom("Ref"), "", "A-1", false, true}}));

    FilePlan second;
    second.custom = {{"dept", "Marketing"}, {"Ref", std::nullopt}, {"Missing", std::nullopt}};
    second.onlyEmpty = false;
    FileResult changed;
    RunSaves run;
    const SaveTo inPlace{target, &run, true, false};
    work_.apply(target, second, &inPlace, changed);
    EXPECT_EQ(changed.properties,
              (std::vector<PlannedProperty>{{engine::PropertyKey::custom("dept"), "Sales", "Marketing", false, true},
                                            {engine::PropertyKey::custom("Ref"), "A-1", "", true, true},
                                            {engine::PropertyKey::custom("Missing"), "", "", true, false}}));
    const FileDetails details = work_.inspect(target);
    ASSERT_EQ(details.custom.size(), 1u);
    EXPECT_EQ(details.custom[0].name, "Dept"); // the stored name is kept
    EXPECT_EQ(details.custom[0].value, "Marketing");
    EXPECT_EQ(details.custom[0].type, "text");
}

TEST_F(FileWorkTest, CustomTextsTakeTemplatesAndOnlyEmpty)
{
    const std::string source = makeWorkbook("Q3 Report.xlsx");
    const std::string target = output() + "/Q3 Report.xlsx";
    FilePlan first;
    first.custom = {{"Filled", "kept"}, {"Blank", ""}};
    FileResult created;
    const SaveTo saveTo{target, &run_, false, false};
    work_.apply(source, first, &saveTo, created);

    FilePlan second;
    second.templates = true;
    second.onlyEmpty = true;
    second.fields = {target, 2, "2024-03-05"};
    second.custom = {{"Filled", "{stem}"}, {"Blank", "{stem} #{index}"}, {"New", "{old}{date}"}};
    FileResult changed;
    RunSaves run;
    const SaveTo inPlace{target, &run, true, false};
    work_.apply(target, second, &inPlace, changed);
    EXPECT_EQ(changed.properties,
              (std::vector<PlannedProperty>{{engine::PropertyKey::custom("Filled"), "kept", "kept", false, false},
                                            {engine::PropertyKey::custom("Blank"), "", "Q3 Report #2", false, true},
                                            {engine::PropertyKey::custom("New"), "", "2024-03-05", false, true}}));
}

// A values table's empty cell (keepEmpty) removes a property with a value and keeps one that reads as
// empty already, so a table shown and fed back unchanged changes nothing.
TEST_F(FileWorkTest, AnEmptyCellKeepsAnEmptyPropertyAndRemovesAFilledOne)
{
    const std::string source = makeWorkbook("Book.xlsx");
    const std::string target = output() + "/Book.xlsx";
    FilePlan first;
    first.custom = {{"Empty", ""}, {"Filled", "x"}};
    FileResult created;
    const SaveTo saveTo{target, &run_, false, false};
    work_.apply(source, first, &saveTo, created);

    FilePlan second;
    second.custom = {{"Empty", std::nullopt, true}, {"Filled", std::nullopt, true}, {"Absent", std::nullopt, true}};
    FileResult changed;
    RunSaves run;
    const SaveTo inPlace{target, &run, true, false};
    work_.apply(target, second, &inPlace, changed);
    EXPECT_EQ(changed.properties,
              (std::vector<PlannedProperty>{{engine::PropertyKey::custom("Empty"), "", "", false, false},
                                            {engine::PropertyKey::custom("Filled"), "x", "", true, true},
                                            {engine::PropertyKey::custom("Absent"), "", "", true, false}}));
    const FileDetails details = work_.inspect(target);
    ASSERT_EQ(details.custom.size(), 1u);
    EXPECT_EQ(details.custom[0].name, "Empty");
}

} // namespace
} // namespace quillset::job
