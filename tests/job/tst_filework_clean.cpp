// Unsetting and cleaning through the work on one file, over the real engine on workbooks the tests make.
// The tests named ...OnceTheFormatHolds... need a format that holds more than the eight properties; on
// one that does not yet, they say so and are skipped.
#include "job/FileWork.h"

#include "engine/Document.h"
#include "engine/ValueText.h"
#include "job/Application.h"
#include "job/Cleaning.h"
#include "job/RunSaves.h"
#include "support/TestPackage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace quillset::job {
namespace {

using engine::BuiltinProperty;
using engine::PropertyKey;

// Each test gets its own temporary folder with an out/ folder in it for the copies, and one
// FileWork built over the engine's application factory.
class FileWorkCleanTest : public testing::Test {
protected:
    // The out/ folder must exist before the first apply, since every copy is saved under it.
    void SetUp() override { std::filesystem::create_directory(sources_.file("out")); }

    // Writes a fresh workbook built from the test package's workbook entries under the given name.
    // The tests count on its stored values, such as Author "Old author", Title "Old title" and an
    // empty Subject.
    std::string makeWorkbook(const std::string& name)
    {
        const std::string path = sources_.file(name);
        test::writeFile(path, test::buildArchive({.entries = test::workbookEntries()}).bytes);
        return path;
    }
    // Applies the plan into a copy in out/, read back as for a report; the copy's path.
    std::string apply(const std::string& source, const FilePlan& plan, FileResult& result)
    {
        // The copy keeps the source's file name, so Book.xlsx goes to out/Book.xlsx, and a second
        // apply of the same source reuses that path.
        const std::string target = sources_.file("out/" + std::filesystem::path(source).filename().string());
        // Removing the earlier copy means a refused plan leaves no file at the target, which the
        // PrintedBy test relies on.
        std::filesystem::remove(target);
        // Each apply gets a fresh RunSaves. Reusing one would mean the copy recorded by an earlier
        // apply in the same test would be refused as the run's own copy.
        RunSaves run;
        // The third flag is false here. The custom-property tests set it when they save a file
        // over itself.
        const SaveTo saveTo{target, &run, false, false};
        work_.apply(source, plan, &saveTo, result);
        return target;
    }
    // readEvery gives one optional value per builtin property, indexed by the enum's value. One
    // with no place in the format is nullopt and shows as "(no place)", so it can never equal "".
    std::string valueOf(const std::string& path, BuiltinProperty property)
    {
        return work_.readEvery(path)[static_cast<std::size_t>(property)].value_or("(no place)");
    }

    test::TemporaryFolder sources_;
    EngineApplicationFactory factory_;
    // work_ is built from factory_, which works only because factory_ is declared first and
    // members are initialised in declaration order.
    FileWork work_{factory_};
};

// The rows whose value changes, so that a check holds whichever other properties the format holds.
std::vector<PlannedProperty> changes(const FileResult& result)
{
    std::vector<PlannedProperty> rows;
    // Keeps the rows whose change flag is set, in the order result.properties gives them. Rows
    // that plan no change drop out.
    std::ranges::copy_if(result.properties, std::back_inserter(rows), [](const auto& row) { return row.change; });
    return rows;
}

TEST_F(FileWorkCleanTest, UnsetRemovesAFilledValueAndLeavesAnEmptyOneAsItIs)
{
    const std::string source = makeWorkbook("Book.xlsx");
    FilePlan plan;
    plan.choices[BuiltinProperty::Author] = {ChoiceMode::Unset, {}};
    plan.choices[BuiltinProperty::Subject] = {ChoiceMode::Unset, {}};
    FileResult result;
    const std::string copy = apply(source, plan, result);

    // Across these tests the fourth field of a row is set for a removal and the fifth for a real
    // change. Subject reads empty, so its unset marks neither, while Author's filled value marks
    // both. The rows are not in the order the choices were set.
    EXPECT_EQ(result.properties,
              (std::vector<PlannedProperty>{{BuiltinProperty::Subject, "", "", false, false},
                                            {BuiltinProperty::Author, "Old author", "", true, true}}));
    EXPECT_TRUE(result.saved); // read back: the property reads as removed
    EXPECT_EQ(valueOf(copy, BuiltinProperty::Author), "");
    // Title was not chosen, so it must come through untouched.
    EXPECT_EQ(valueOf(copy, BuiltinProperty::Title), "Old title");
}

// A package has no place for PrintedBy: unsetting or emptying it asks nothing, setting it fails the file.
TEST_F(FileWorkCleanTest, APropertyTheFormatHasNoPlaceForIsSkippedUnlessGivenAValue)
{
    const std::string source = makeWorkbook("Book.xlsx");
    // This precondition makes the rest meaningful: a package must lack a place for PrintedBy.
    ASSERT_FALSE(engine::openDocument(source)->holds(BuiltinProperty::PrintedBy));
    // An unset and a change to "" both ask for no value, so neither makes a row, and the file is
    // still saved.
    for (const Choice& choice : {Choice{ChoiceMode::Unset, {}}, Choice{ChoiceMode::ChangeTo, ""}}) {
        FilePlan plan;
        plan.choices[BuiltinProperty::PrintedBy] = choice;
        FileResult result;
        apply(source, plan, result);
        EXPECT_TRUE(result.properties.empty());
        EXPECT_TRUE(result.saved);
    }
    FilePlan plan;
    plan.choices[BuiltinProperty::PrintedBy] = {ChoiceMode::ChangeTo, "Ada"};
    FileResult result;
    // A non-empty value for a property with no place must throw a Failure of kind Unsupported that
    // names the property and the reason.
    try {
        apply(source, plan, result);
        ADD_FAILURE() << "not refused";
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.kind(), FailureKind::Unsupported);
        EXPECT_NE(failure.message().find("PrintedBy"), std::string::npos) << failure.message();
        EXPECT_NE(failure.message().find("this format has no place for it"), std::string::npos) << failure.message();
    }
    // apply removed out/Book.xlsx before working, so its absence shows the refused plan wrote no
    // copy.
    EXPECT_FALSE(std::filesystem::exists(sources_.file("out/Book.xlsx")));
}

TEST_F(FileWorkCleanTest, APersonalCleanUnsetsThePersonalPropertiesAndKeepsWhatIsSet)
{
    const std::string source = makeWorkbook("Book.xlsx");
    FilePlan plan;
    plan.choices[BuiltinProperty::Author] = {ChoiceMode::ChangeTo, "Ada"};
    // The clean adds its unsets after Author's ChangeTo. The explicit value wins: Author's row
    // goes from "Old author" to "Ada" and is not marked as a removal.
    addClean(CleanLevel::Personal, plan);
    FileResult result;
    const std::string copy = apply(source, plan, result);

    // Only changed rows are searched, so the check holds whichever personal properties the format
    // holds.
    const std::vector<PlannedProperty> changed = changes(result);
    EXPECT_NE(std::ranges::find(changed, PlannedProperty{BuiltinProperty::Author, "Old author", "Ada", false, true}),
              changed.end());
    EXPECT_NE(std::ranges::find(changed, PlannedProperty{BuiltinProperty::Company, "Old company", "", true, true}),
              changed.end());
    // Every row, changed or not, must be a personal builtin, and PrintedBy must never appear for a
    // package.
    for (const PlannedProperty& row : result.properties) {
        ASSERT_TRUE(row.property.builtin());
        EXPECT_TRUE(isPersonal(*row.property.builtin())) << propertyLabel(row.property);
        EXPECT_NE(*row.property.builtin(), BuiltinProperty::PrintedBy); // no place in a package
    }
    EXPECT_EQ(valueOf(copy, BuiltinProperty::Author), "Ada");
    EXPECT_EQ(valueOf(copy, BuiltinProperty::Company), "");
    EXPECT_EQ(valueOf(copy, BuiltinProperty::Title), "Old title");
}

TEST_F(FileWorkCleanTest, ACleanOfAllRemovesEveryCustomPropertyButThoseSet)
{
    const std::string source = makeWorkbook("Book.xlsx");
    FilePlan first;
    first.custom = {{"Dept", "Sales"}, {"Ref", "A-1"}, {"Keep", "old"}};
    FileResult created;
    // The first apply writes three custom properties. The copy is then moved out of out/ so that
    // the second apply's source and target are different files.
    const std::string withCustom = apply(source, first, created);
    const std::string second = sources_.file("Second.xlsx");
    std::filesystem::rename(withCustom, second);

    FilePlan plan;
    // "keep" in lower case matches the stored "Keep", so it is changed rather than removed, and
    // the stored name is kept, as the inspection shows.
    plan.custom = {{"keep", "new"}};
    addClean(CleanLevel::All, plan);
    FileResult result;
    const std::string copy = apply(second, plan, result);

    const std::vector<PlannedProperty> changed = changes(result);
    // The custom rows come after the builtin rows, so the last three changed rows are Dept, Ref
    // and keep. This needs at least three changed rows.
    const std::vector<PlannedProperty> custom(changed.end() - 3, changed.end());
    EXPECT_EQ(custom, (std::vector<PlannedProperty>{{PropertyKey::custom("Dept"), "Sales", "", true, true},
                                                    {PropertyKey::custom("Ref"), "A-1", "", true, true},
                                                    {PropertyKey::custom("keep"), "old", "new", false, true}}));
    const FileDetails details = work_.inspect(copy);
    // Only Keep survives, with its new text value.
    EXPECT_EQ(details.custom, (std::vector<engine::CustomProperty>{{"Keep", "text", "new"}}));
    for (BuiltinProperty property : engine::kEveryProperty)
        EXPECT_TRUE(details.every[static_cast<std::size_t>(property)].value_or("").empty()) << engine::nameOf(property);
}

TEST_F(FileWorkCleanTest, MtimeIsTheSourcesModificationTimeInUtc)
{
    const std::string source = makeWorkbook("Book.xlsx");
    // The first entry leaves the access time as it is (UTIME_OMIT); the second sets the
    // modification time with 999999999 nanoseconds.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {1714555800, 999999999}}; // 2024-05-01T09:30:00.99Z
    ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), times, 0), 0);
    FilePlan plan;
    plan.templates = true;
    // With templates on, {mtime} in the Comments value is filled from the source's modification
    // time.
    plan.fields = {source, 1, "2026-01-01", {}};
    plan.choices[BuiltinProperty::Comments] = {ChoiceMode::ChangeTo, "saved {mtime}"};
    FileResult result;
    const std::string copy = apply(source, plan, result);
    // The nanoseconds are dropped, not rounded: 09:30:00.999999999 becomes 09:30:00Z, not
    // 09:30:01Z.
    EXPECT_EQ(valueOf(copy, BuiltinProperty::Comments), "saved 2024-05-01T09:30:00Z");
}

// The workbook the tests make records LastModifiedBy "Someone" and Created 2020-01-02T03:04:05Z.
TEST_F(FileWorkCleanTest, APersonalCleanRemovesLastModifiedBy)
{
    const std::string source = makeWorkbook("Book.xlsx");
    FilePlan plan;
    addClean(CleanLevel::Personal, plan);
    FileResult result;
    const std::string copy = apply(source, plan, result);
    const std::vector<PlannedProperty> changed = changes(result);
    // LastModifiedBy counts as personal, so the clean unsets "Someone" and marks it as a removal.
    EXPECT_NE(std::ranges::find(changed, PlannedProperty{BuiltinProperty::LastModifiedBy, "Someone", "", true, true}),
              changed.end());
    EXPECT_EQ(valueOf(copy, BuiltinProperty::LastModifiedBy), "");
    EXPECT_EQ(valueOf(copy, BuiltinProperty::Created), "2020-01-02T03:04:05Z"); // no personal property
}

TEST_F(FileWorkCleanTest, ACleanOfAllRemovesTheDates)
{
    const std::string source = makeWorkbook("Book.xlsx");
    FilePlan plan;
    addClean(CleanLevel::All, plan);
    FileResult result;
    const std::string copy = apply(source, plan, result);
    const std::vector<PlannedProperty> changed = changes(result);
    EXPECT_NE(
        std::ranges::find(changed, PlannedProperty{BuiltinProperty::Created, "2020-01-02T03:04:05Z", "", true, true}),
        changed.end());
    EXPECT_EQ(valueOf(copy, BuiltinProperty::Created), "");
    // Not just the value but every occurrence of "created" is gone from the core properties part,
    // so the element is dropped, not left empty.
    EXPECT_EQ(test::entryData(test::readFile(copy), "docProps/core.xml").find("created"), std::string::npos);
}

// An instant given in another spelling of the value the file holds changes nothing; another one does.
TEST_F(FileWorkCleanTest, AnInstantComparesByWhatItNames)
{
    const std::string source = makeWorkbook("Book.xlsx");
    FilePlan plan;
    // 04:04:05 at +01:00 names the same instant as 03:04:05Z. The row shows the file's own
    // spelling for both values and plans no change.
    plan.choices[BuiltinProperty::Created] = {ChoiceMode::ChangeTo, "2020-01-02T04:04:05+01:00"};
    FileResult same;
    apply(source, plan, same);
    EXPECT_EQ(same.properties, (std::vector<PlannedProperty>{{BuiltinProperty::Created, "2020-01-02T03:04:05Z",
                                                              "2020-01-02T03:04:05Z", false, false}}));
    // The same plan is reused: this choice replaces the earlier Created choice.
    plan.choices[BuiltinProperty::Created] = {ChoiceMode::ChangeTo, "2024-05-01T09:30Z"};
    FileResult other;
    const std::string copy = apply(source, plan, other);
    EXPECT_TRUE(other.saved); // read back as the same instant, however the format spells it
    // The written spelling may differ, for example in whether seconds are shown, so both sides are
    // compared as parsed instants.
    EXPECT_EQ(engine::instantOfText(valueOf(copy, BuiltinProperty::Created)),
              engine::instantOfText("2024-05-01T09:30:00Z"));
}

} // namespace
} // namespace quillset::job
