// The work on one file with custom properties, over the real engine.
#include "job/FileWork.h"

#include "engine/EngineError.h"
#include "job/Application.h"
#include "job/RunSaves.h"
#include "support/TestPackage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace quillset::job {
namespace {

// run_ serves each test's first save to out/. A later save over the same target uses its own
// RunSaves, since run_ has already recorded that target as a copy of its own and would refuse it.
class FileWorkTest : public testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directory(output()); }

    std::string makeWorkbook(const std::string& name)
    {
        const std::string path = sources_.file(name);
        test::writeFile(path, test::buildArchive({.entries = test::workbookEntries()}).bytes);
        return path;
    }
    // Every copy goes under out/ in the test's temporary folder; SetUp creates it.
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
    // New custom properties show an empty value before, the given value after, and a change with
    // no removal.
    EXPECT_EQ(created.properties,
              (std::vector<PlannedProperty>{{engine::PropertyKey::custom("Dept"), "", "Sales", false, true},
                                            {engine::PropertyKey::custom("Ref"), "", "A-1", false, true}}));

    FilePlan second;
    // "dept" reaches the stored "Dept" by name regardless of case. Ref's nullopt removes it, and
    // Missing, which does not exist, gives a removal row that changes nothing.
    second.custom = {{"dept", "Marketing"}, {"Ref", std::nullopt}, {"Missing", std::nullopt}};
    // With onlyEmpty off, the filled Dept can be replaced. The next test shows onlyEmpty on
    // keeping a filled value.
    second.onlyEmpty = false;
    FileResult changed;
    RunSaves run;
    // The third flag set saves the file over itself, so source and target are the same path here.
    const SaveTo inPlace{target, &run, true, false};
    work_.apply(target, second, &inPlace, changed);
    EXPECT_EQ(changed.properties,
              (std::vector<PlannedProperty>{{engine::PropertyKey::custom("dept"), "Sales", "Marketing", false, true},
                                            {engine::PropertyKey::custom("Ref"), "A-1", "", true, true},
                                            {engine::PropertyKey::custom("Missing"), "", "", true, false}}));
    // Only Dept is left after Ref is removed, with its value replaced and its type still text.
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
    // The fields give the file's path, index 2 and the date that the templates below fill in.
    second.fields = {target, 2, "2024-03-05", {}};
    // {stem} is the file name without its extension ("Q3 Report"). With onlyEmpty, Filled keeps
    // "kept", while Blank becomes "Q3 Report #2". New had no value, so {old} adds nothing and it
    // becomes just the date.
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
    // The third member is keepEmpty. Empty already reads empty, so it plans nothing. Filled's "x"
    // is removed. Absent gets a removal row that changes nothing.
    second.custom = {{"Empty", std::nullopt, true}, {"Filled", std::nullopt, true}, {"Absent", std::nullopt, true}};
    FileResult changed;
    RunSaves run;
    const SaveTo inPlace{target, &run, true, false};
    work_.apply(target, second, &inPlace, changed);
    EXPECT_EQ(changed.properties,
              (std::vector<PlannedProperty>{{engine::PropertyKey::custom("Empty"), "", "", false, false},
                                            {engine::PropertyKey::custom("Filled"), "x", "", true, true},
                                            {engine::PropertyKey::custom("Absent"), "", "", true, false}}));
    // Empty is kept as a property with an empty value, not removed, so it is the one property
    // still listed.
    const FileDetails details = work_.inspect(target);
    ASSERT_EQ(details.custom.size(), 1u);
    EXPECT_EQ(details.custom[0].name, "Empty");
}

// A workbook whose custom part holds a text with CR LF, a boolean, a number and a date.
std::string typedCustomPart()
{
    // Builds one property element with the shared fmtid and the given pid, name and typed value.
    // The pids below run from 2 to 6.
    auto property = [](int pid, const std::string& name, const std::string& value) {
        return "<property fmtid=\"{D5CDD505-2E9C-101B-9397-08002B2CF9AE}\" pid=\"" + std::to_string(pid) +
               "\" name=\"" + name + "\">" + value + "</property>";
    };
    // The text value holds &#13; followed by a newline, so it reads back as "one\r\ntwo", as
    // asserted after reading. The other four are a boolean, a real number, a date and a 16-bit
    // integer.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
           "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/custom-properties\" "
           "xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\">" +
           property(2, "Note", "<vt:lpwstr>one&#13;\ntwo</vt:lpwstr>") +
           property(3, "Reviewed", "<vt:bool>true</vt:bool>") + property(4, "AppVersion", "<vt:r8>14.0300</vt:r8>") +
           property(5, "Due", "<vt:filetime>2024-01-05T00:00:00Z</vt:filetime>") +
           property(6, "Copies", "<vt:i2>3</vt:i2>") + "</Properties>";
}

// Cells as a spreadsheet program gives them back leave the file exactly as it is; a changed text keeps
// the line ends typed; a changed typed one keeps its type, shown as the file gives it back; a cell not of
// its property's type, or out of its range, fails the file unless it is to be retyped.
TEST_F(FileWorkTest, TableCellsCompareAsShownAndTypedPropertiesKeepTheirType)
{
    const std::string source = sources_.file("Typed.xlsx");
    test::writeFile(source,
                    test::buildArchive({.entries = test::workbookEntriesWithCustomPart(typedCustomPart())}).bytes);
    // The source's bytes are kept so that a run meant to change nothing can be compared byte for
    // byte.
    const std::string before = test::readFile(source);
    const std::vector<engine::CustomProperty> read = work_.inspect(source).custom;
    ASSERT_EQ(read.size(), 5u);
    ASSERT_EQ(read[0].value, "one\r\ntwo");

    // An empty failure means the apply must succeed. An empty after list means the copy must equal
    // the source byte for byte.
    struct Case {
        std::string label;
        std::vector<CustomChoice> custom;
        bool retype = false;
        std::string failure;                       // empty: the run succeeds
        std::vector<engine::CustomProperty> after; // what the file lists then; empty: as before
    };
    // Every table cell is fed with keepEmpty set, as a values table gives it back.
    const auto keep = [](const std::string& name, const std::string& text) { return CustomChoice{name, text, true}; };
    const std::string path = output() + "/Typed.xlsx";
    // Each case's text only has to equal the stored value as shown to count as unchanged: "TRUE",
    // "1" or "True" against true, "14.03" against 14.0300, "2024-01-05" against the date. Changed
    // values are shown as the file gives them back: "15.50" as 15.5, "+32767" as 32767, the top of
    // the integer's range. "32768" is one past that range.
    const Case cases[] = {
        {"as a spreadsheet program gives it back",
         {keep("Note", "one\ntwo"), keep("Reviewed", "TRUE"), keep("AppVersion", "14.03"), keep("Due", "2024-01-05")},
         false,
         "",
         {}},
        {"a changed text keeps the line ends typed",
         {keep("Note", "one\nthree"), keep("Reviewed", "1")},
         false,
         "",
         {{"Note", "text", "one\nthree"}, read[1], read[2], read[3], read[4]}},
        {"a cell that is no boolean",
         {keep("Reviewed", "yes")},
         false,
         "Cannot set custom:Reviewed of \"" + source +
             "\": \"yes\" is not a boolean (true, false, 1 or 0), as the property is (--retype makes it a text "
             "property)",
         {}},
        {"a cell that is no number, retyped",
         {keep("AppVersion", "14.03 beta")},
         true,
         "",
         {read[0], read[1], {"AppVersion", "text", "14.03 beta"}, read[3], read[4]}},
        {"a retyped property whose cell is the same value stays as it is", {keep("Reviewed", "True")}, true, "", {}},
        {"changed typed values keep their types",
         {keep("Reviewed", "FALSE"), keep("AppVersion", "15.50"), keep("Due", "2024-02-29 12:00"),
          keep("Copies", "+32767")},
         false,
         "",
         {read[0],
          {"Reviewed", "boolean", "false"},
          {"AppVersion", "number", "15.5"},
          {"Due", "date", "2024-02-29T12:00:00Z"},
          {"Copies", "integer", "32767"}}},
        {"a changed typed value retyped becomes text",
         {keep("Copies", "4")},
         true,
         "",
         {read[0], read[1], read[2], read[3], {"Copies", "text", "4"}}},
        {"a whole number out of its type's range",
         {keep("Copies", "32768")},
         false,
         "Cannot set the custom property \"Copies\" of \"" + source +
             "\": \"32768\" does not fit this property's type (whole numbers from -32768 to 32767)",
         {}},
        {"a cell that is no whole number",
         {keep("Copies", "3.5")},
         false,
         "Cannot set custom:Copies of \"" + source +
             "\": \"3.5\" is not a whole number, as the property is (--retype makes it a text property)",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case starts without a copy, so a failing case leaves none and the byte check reads
        // this case's own copy.
        std::filesystem::remove(path);
        FilePlan plan;
        plan.asShown = true;
        plan.retype = c.retype;
        plan.custom = c.custom;
        FileResult result;
        // A fresh RunSaves for each case, because the previous case's copy at the same path would
        // otherwise be refused as already written.
        RunSaves run;
        const SaveTo saveTo{path, &run, false, false};
        std::string failure;
        try {
            work_.apply(source, plan, &saveTo, result);
        } catch (const Failure& error) {
            failure = error.message();
        }
        EXPECT_EQ(failure, c.failure);
        // A failing case checks only the message.
        if (!failure.empty())
            continue;
        if (c.after.empty())
            EXPECT_EQ(test::readFile(path), before) << "every byte kept";
        else
            EXPECT_EQ(work_.inspect(path).custom, c.after);
        for (const PlannedProperty& planned : result.properties) {
            // A row marks a change only when the case expects a changed file and its value
            // differs. So Reviewed "1" in the second case, equal to true as shown, plans no
            // change.
            EXPECT_EQ(planned.change, !c.after.empty() && planned.after != planned.before)
                << propertyLabel(planned.property);
            // What the plan shows is what the copy holds.
            auto written = std::ranges::find(c.after, planned.property.customName(), &engine::CustomProperty::name);
            if (planned.change && written != c.after.end()) {
                EXPECT_EQ(planned.after, written->value) << propertyLabel(planned.property);
            }
        }
    }
}

} // namespace
} // namespace quillset::job
