// The object model the writer and the presence checks drive.
#include "job/Application.h"
#include "job/Failure.h"

#include "engine/EngineError.h"
#include "support/TestPackage.h"

#include <gtest/gtest.h>

using namespace quillset::test;
using namespace quillset::engine;
using namespace quillset::job;

namespace {

// What an action throws, as "kind: message".
std::string failureOf(const std::function<void()>& action)
{
    // Runs the action and turns a thrown Failure into the same "kind: message" string failure()
    // builds, so kind and message are checked in one comparison. Any other exception passes
    // through and fails the test.
    try {
        action();
    } catch (const Failure& thrown) {
        // nameOf gives a C string, so the brackets build ": " + message as a std::string first.
        // Adding two C strings together would not compile.
        return nameOf(thrown.kind()) + (": " + thrown.message());
    }
    // Reached only when the action returns without throwing.
    return "(no failure)";
}

std::string failure(FailureKind kind, const std::string& message)
{
    return nameOf(kind) + (": " + message);
}

// Each test gets a fresh temporary folder. makeWorkbook writes an archive built from
// workbookEntries there and returns its full path. That workbook's Title, Author and Company read
// as "Old title", "Old author" and "Old company", and its other built-in properties are empty.
class ApplicationTest : public testing::Test {
protected:
    std::string makeWorkbook(const std::string& name)
    {
        std::string path = folder_.file(name);
        writeFile(path, buildArchive({.entries = workbookEntries()}).bytes);
        return path;
    }

    TemporaryFolder folder_;
};

TEST_F(ApplicationTest, OpenMakesTheWorkbookActiveAndLast)
{
    Application application;
    EXPECT_EQ(application.workbooks().count(), 0);
    // With nothing open, activeWorkbook throws NotFound instead of returning a reference.
    EXPECT_EQ(failureOf([&] { application.activeWorkbook(); }), failure(FailureKind::NotFound, "No workbook is open"));
    Workbook& first = application.workbooks().open(makeWorkbook("First.xlsx"));
    Workbook& second = application.workbooks().open(makeWorkbook("Q3 Report.xlsx"));
    EXPECT_EQ(application.workbooks().count(), 2);
    // The last workbook opened is the active one. item numbers start at 1 and follow the order of
    // opening, so item(count()) is the same workbook.
    EXPECT_EQ(&application.activeWorkbook(), &second);
    EXPECT_EQ(&application.workbooks().item(2), &second);
    EXPECT_EQ(&application.workbooks().item(1), &first);
    // name() is the file name alone, while fullName() is the whole path.
    EXPECT_EQ(application.activeWorkbook().name(), "Q3 Report.xlsx");
    EXPECT_EQ(second.fullName(), folder_.file("Q3 Report.xlsx"));
    // Numbers outside 1..count() throw NotFound with the count in the message, and that includes
    // 0.
    EXPECT_EQ(failureOf([&] { application.workbooks().item(3); }),
              failure(FailureKind::NotFound, "There is no workbook number 3 (2 open)"));
    EXPECT_EQ(failureOf([&] { application.workbooks().item(0); }),
              failure(FailureKind::NotFound, "There is no workbook number 0 (2 open)"));
}

TEST_F(ApplicationTest, AFailedOpenAddsNothing)
{
    Application application;
    std::string missing = folder_.file("gone.xlsx");
    // A failed open throws NotFound quoting the path, and the collection still counts 0
    // afterwards.
    EXPECT_EQ(failureOf([&] { application.workbooks().open(missing); }),
              failure(FailureKind::NotFound, "Cannot open \"" + missing + "\": the file does not exist"));
    EXPECT_EQ(application.workbooks().count(), 0);
}

TEST_F(ApplicationTest, PropertiesAreFoundByNameWithoutRegardToCase)
{
    Application application;
    Workbook& workbook = application.workbooks().open(makeWorkbook("Book.xlsx"));
    // Property names match in any letter case, so "title", "TITLE" and "Title" reach one property.
    // A name outside the built-in set, such as "Last Author", throws NotFound naming the
    // workbook's full path.
    EXPECT_EQ(workbook.builtinDocumentProperties("title").value(), "Old title");
    workbook.builtinDocumentProperties("TITLE").setValue("New");
    EXPECT_EQ(workbook.builtinDocumentProperties("Title").value(), "New");
    workbook.builtinDocumentProperties("keyWORDS").setValue("k");
    EXPECT_EQ(workbook.builtinDocumentProperties("Keywords").value(), "k");
    EXPECT_EQ(failureOf([&] { workbook.builtinDocumentProperties("Last Author"); }),
              failure(FailureKind::NotFound, "\"Last Author\" is not a built-in document property (workbook \"" +
                                                 folder_.file("Book.xlsx") + "\")"));
}

TEST_F(ApplicationTest, SaveAsWritesTheChangedProperties)
{
    Application application;
    application.workbooks().open(makeWorkbook("Book.xlsx"));
    // displayAlerts and askToUpdateLinks are plain public fields that a caller sets before saving.
    application.displayAlerts = false;
    application.askToUpdateLinks = false;
    // Each of the eight built-in names accepted by the model gets "new <name>". The copy is then
    // opened by a separate Application after quit, so the values can only come from the saved
    // file.
    for (const char* name : {"Title", "Subject", "Author", "Manager", "Company", "Category", "Keywords", "Comments"})
        application.activeWorkbook().builtinDocumentProperties(name).setValue(std::string("new ") + name);
    std::string target = folder_.file("out.xlsx");
    application.workbooks().item(application.workbooks().count()).saveAs(target);
    application.quit();

    Application reader;
    Workbook& copy = reader.workbooks().open(target);
    for (const char* name : {"Title", "Subject", "Author", "Manager", "Company", "Category", "Keywords", "Comments"})
        EXPECT_EQ(copy.builtinDocumentProperties(name).value(), std::string("new ") + name);
}

TEST_F(ApplicationTest, WithAlertsOnAnExistingTargetIsRefused)
{
    Application application;
    Workbook& workbook = application.workbooks().open(makeWorkbook("Book.xlsx"));
    std::string target = folder_.file("exists.xlsx");
    writeFile(target, "keep me");
    // With displayAlerts at its default, saveAs onto an existing file throws RefusedTarget and
    // leaves that file's bytes alone. Once alerts are off, the same call replaces it.
    EXPECT_EQ(
        failureOf([&] { workbook.saveAs(target); }),
        failure(FailureKind::RefusedTarget,
                "Cannot save \"" + target +
                    "\": a file of that name already exists, and with alerts on it is not replaced without asking"));
    EXPECT_EQ(readFile(target), "keep me");
    application.displayAlerts = false;
    workbook.saveAs(target);
    EXPECT_NE(readFile(target), "keep me");
}

TEST_F(ApplicationTest, QuitDiscardsWhatWasNotSaved)
{
    std::string path = makeWorkbook("Book.xlsx");
    std::string before = readFile(path);
    Application application;
    Workbook& workbook = application.workbooks().open(path);
    workbook.builtinDocumentProperties("Title").setValue("never saved");
    // quit closes every workbook without saving. The change made just before it never reaches the
    // file.
    application.quit();
    EXPECT_EQ(application.workbooks().count(), 0);
    EXPECT_EQ(failureOf([&] { application.activeWorkbook(); }), failure(FailureKind::NotFound, "No workbook is open"));
    // The caller's reference stays valid and says that the workbook is closed.
    EXPECT_EQ(failureOf([&] { workbook.builtinDocumentProperties("Title"); }),
              failure(FailureKind::NotFound, "The workbook \"" + path + "\" is closed"));
    EXPECT_EQ(readFile(path), before);
    // Only the workbook is in the folder, so quit wrote no copy and left no other file.
    EXPECT_EQ(folder_.names(), std::vector<std::string>{"Book.xlsx"});
}

TEST_F(ApplicationTest, InstancesShareNothing)
{
    std::string path = makeWorkbook("Book.xlsx");
    EngineApplicationFactory factory;
    std::unique_ptr<Application> one = factory.create();
    std::unique_ptr<Application> two = factory.create();
    // The factory returns a new, separate Application on each call.
    ASSERT_NE(one.get(), two.get());
    one->workbooks().open(path).builtinDocumentProperties("Author").setValue("one");
    two->workbooks().open(path);
    // one's change to Author was never saved, so two, opening the same path, reads the file's own
    // value.
    EXPECT_EQ(two->activeWorkbook().builtinDocumentProperties("Author").value(), "Old author");
    EXPECT_EQ(one->workbooks().count(), 1);
    EXPECT_EQ(two->workbooks().count(), 1);
    one->displayAlerts = false;
    // displayAlerts belongs to each object and starts true.
    EXPECT_TRUE(two->displayAlerts);
}

TEST_F(ApplicationTest, AWorkbookForwardsItsCustomProperties)
{
    Application application;
    application.displayAlerts = false;
    Workbook& workbook = application.workbooks().open(makeWorkbook("Custom.xlsx"));
    // The test workbook has no custom properties to begin with.
    EXPECT_TRUE(workbook.customDocumentProperties().empty());
    workbook.set(PropertyKey::custom("Stage"), "draft");
    workbook.set(PropertyKey::custom("Gone"), "soon");
    // Removing by name ignores letter case, so "GONE" removes "Gone". Only Stage reaches the saved
    // copy.
    workbook.remove(PropertyKey::custom("GONE"));
    workbook.saveAs(folder_.file("Saved.xlsx"));
    Application reader;
    EXPECT_EQ(reader.workbooks().open(folder_.file("Saved.xlsx")).customDocumentProperties(),
              (std::vector<CustomProperty>{{"Stage", "text", "draft"}}));
}

// A key reaches the same property as the collection's name and the custom list's name.
TEST_F(ApplicationTest, AKeyAddressesBuiltinAndCustomProperties)
{
    Application application;
    Workbook& workbook = application.workbooks().open(makeWorkbook("Keys.xlsx"));
    // A BuiltinProperty key reaches the same property as its name in the collection.
    workbook.set(BuiltinProperty::Subject, "By key");
    EXPECT_EQ(workbook.builtinDocumentProperties("subject").value(), "By key");
    // An empty built-in reads as an empty string, while a custom property that does not exist
    // reads as nullopt.
    EXPECT_EQ(workbook.value(BuiltinProperty::Manager), std::optional<std::string>(""));
    EXPECT_EQ(workbook.value(PropertyKey::custom("Stage")), std::nullopt);
    workbook.set(PropertyKey::custom("Stage"), "draft");
    workbook.set(PropertyKey::custom("Phase"), "one");
    // Custom keys match in any letter case.
    EXPECT_EQ(workbook.value(PropertyKey::custom("STAGE")), std::optional<std::string>("draft"));
    workbook.remove(PropertyKey::custom("stage"));
    workbook.remove(BuiltinProperty::Subject);
    EXPECT_EQ(workbook.value(PropertyKey::custom("Stage")), std::nullopt);
    // Removing a built-in property empties it instead of making it absent, while the removed
    // custom property reads as nullopt.
    EXPECT_EQ(workbook.value(BuiltinProperty::Subject), std::optional<std::string>(""));
    // The custom list keeps only what was not removed.
    EXPECT_EQ(workbook.customDocumentProperties(), (std::vector<CustomProperty>{{"Phase", "text", "one"}}));
}

} // namespace
