// The work on one file over the real engine, on small workbooks the tests make.
#include "job/FileWork.h"

#include "engine/AtomicOutput.h"
#include "engine/EngineError.h"
#include "job/Application.h"
#include "job/RunSaves.h"
#include "job/Target.h"
#include "support/TestPackage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace quillset::job {
namespace {

using engine::BuiltinProperty;
using test::TemporaryFolder;

// Names of the entries directly in a folder. They are sorted because directory_iterator gives no
// set order.
std::vector<std::string> namesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& item : std::filesystem::directory_iterator(folder))
        names.push_back(item.path().filename().string());
    std::ranges::sort(names);
    return names;
}

// The real engine, counting the objects made and noticing two creations at the same time.
class CountingFactory : public ApplicationFactory {
public:
    // FileWork calls this to get the real engine. inside counts the callers in here at once, so a
    // non-zero value from fetch_add means another thread is inside. The short sleep widens that
    // window, so that overlapping calls are likely to be caught.
    std::unique_ptr<Application> create() override
    {
        if (inside.fetch_add(1) != 0)
            overlapped = true;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        ++created;
        inside.fetch_sub(1);
        return std::make_unique<Application>();
    }
    std::atomic<int> inside = 0;
    std::atomic<int> created = 0;
    std::atomic<bool> overlapped = false;
};

class FileWorkTest : public testing::Test {
protected:
    // Creates "out" inside the source folder before each test, so targets there have a folder to
    // go to.
    void SetUp() override { std::filesystem::create_directory(output()); }

    std::string makeWorkbook(const std::string& name)
    {
        const std::string path = sources_.file(name);
        test::writeFile(path, test::buildArchive({.entries = test::workbookEntries()}).bytes);
        return path;
    }
    std::string output() const { return sources_.file("out"); }
    // A run's save of the choices as apply takes it; reading the copy back is apply's own tests' matter.
    void save(const std::string& source, const Choices& choices, const std::string& target)
    {
        FilePlan plan;
        plan.choices = choices;
        SaveTo saveTo{target, &run_};
        // inPlace is true exactly when the target path is the source path.
        saveTo.inPlace = target == source;
        saveTo.readBack = false;
        FileResult result;
        work_.apply(source, plan, &saveTo, result);
    }

    TemporaryFolder sources_;
    CountingFactory factory_;
    // factory_ is declared before work_, so it is built first and can be handed to it.
    FileWork work_{factory_};
    // One RunSaves for all saves of a test, so a later save sees every copy made earlier.
    RunSaves run_;
};

TEST_F(FileWorkTest, SavesTheChosenPropertiesAndKeepsTheRest)
{
    const std::string source = makeWorkbook("Q3 Report.xlsx");
    Choices choices;
    // UseFileName ignores its typed text and gives the file name with its extension. DoNotChange
    // also ignores its text.
    choices[BuiltinProperty::Title] = {ChoiceMode::UseFileName, "typed but not chosen"};
    choices[BuiltinProperty::Subject] = {ChoiceMode::ChangeTo, "Überblick – März\ttab"};
    choices[BuiltinProperty::Author] = {ChoiceMode::ChangeTo, ""};
    choices[BuiltinProperty::Company] = {ChoiceMode::DoNotChange, "typed but not chosen"};
    // Non-ASCII text, a tab and a bell control character must all survive the save.
    choices[BuiltinProperty::Comments] = {ChoiceMode::ChangeTo, "bell \x07 inside"};
    const std::string target = Target::intoFolder(output()).pathFor(source);

    save(source, choices, target);

    // PropertyValues holds one value per built-in property, in the order the enum indexes them:
    // Title, Subject, Author, Manager, Company, Category, Keywords, Comments.
    const PropertyValues before{"Old title", "", "Old author", "", "Old company", "", "", ""};
    const PropertyValues after{"Q3 Report.xlsx",  "Überblick – März\ttab", "", "", "Old company", "", "",
                               "bell \x07 inside"};
    EXPECT_EQ(work_.read(target), after);
    // The source itself keeps its old values.
    EXPECT_EQ(work_.read(source), before);
    // apply and the two reads each ask the factory for one Application.
    EXPECT_EQ(factory_.created, 3);
}

// The copy is recorded in the run: no later save of the run may replace it.
TEST_F(FileWorkTest, TheRunRecordsEachCopy)
{
    const std::string first = makeWorkbook("First.xlsx");
    const std::string second = makeWorkbook("Second.xlsx");
    const std::string target = output() + "/Book.xlsx";
    save(first, {}, target);
    try {
        // The first save recorded Book.xlsx in run_, so a second save onto it from another source
        // throws a RefusedByRun Failure.
        save(second, {}, target);
        ADD_FAILURE() << "not refused";
    } catch (const Failure& refused) {
        EXPECT_EQ(refused.kind(), FailureKind::RefusedByRun);
    }
    // Index 0 is Title; the copy still holds the first save's values.
    EXPECT_EQ(work_.read(target)[0], "Old title");
}

TEST_F(FileWorkTest, InPlaceSavesAListedWorkbookOverItself)
{
    const std::string source = makeWorkbook("Book.xlsx");
    // The source is listed in the run, and the run lets the listed file be replaced in place.
    run_.addListed(source);
    Choices choices;
    choices[BuiltinProperty::Keywords] = {ChoiceMode::ChangeTo, "in place"};

    save(source, choices, Target::inPlace().pathFor(source));

    EXPECT_EQ(work_.read(source)[static_cast<std::size_t>(BuiltinProperty::Keywords)], "in place");
    // Only the workbook and the output folder remain, so the in-place save left no temporary file
    // behind.
    EXPECT_EQ(sources_.names(), (std::vector<std::string>{"Book.xlsx", "out"}));
}

struct FailureCase {
    const char* name;
    const char* fault; // "missing", "not a workbook", "listed target", "no output folder"
    const char* description;
};

class FileWorkFailures : public FileWorkTest, public testing::WithParamInterface<FailureCase> {};

// The first failure ends the file and is thrown as a Failure of its kind, the message as it was.
TEST_P(FileWorkFailures, AreThrownAndLeaveNoCopy)
{
    // Each fault sets up the files differently. "missing" writes nothing, "not a workbook" writes
    // plain text, and the last two cases start from a real workbook.
    const std::string fault = GetParam().fault;
    std::string source = sources_.file("Book.xlsx");
    std::string target = output() + "/Book.xlsx";
    if (fault == "not a workbook")
        test::writeFile(source, "just text");
    else if (fault != "missing")
        makeWorkbook("Book.xlsx");
    // The target already exists and is itself listed in the run, so saving onto it must be
    // refused.
    if (fault == "listed target") {
        test::writeFile(target, "another workbook of the run");
        run_.addListed(source);
        run_.addListed(target);
    }
    if (fault == "no output folder")
        target = sources_.file("gone/Book.xlsx");
    Choices choices;
    choices[BuiltinProperty::Title] = {ChoiceMode::ChangeTo, "New"};

    std::string thrown = "(nothing thrown)";
    try {
        save(source, choices, target);
    } catch (const Failure& failure) {
        thrown = nameOf(failure.kind()) + (": " + failure.message());
    }

    // DIR in a description stands for the folder of the source.
    std::string expected = GetParam().description;
    // Each DIR in the description becomes the source folder's path.
    for (auto at = expected.find("DIR"); at != std::string::npos; at = expected.find("DIR", at))
        expected.replace(at, 3, sources_.path());
    EXPECT_EQ(thrown, expected);
    // The factory is asked once even when the file cannot be opened, and nothing else is created
    // because no read follows.
    EXPECT_EQ(factory_.created, 1);
    // The output folder holds no copy afterwards. In the listed-target case it still holds only
    // the file written beforehand, with its own contents.
    EXPECT_EQ(namesIn(output()),
              fault == "listed target" ? std::vector<std::string>{"Book.xlsx"} : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    FileWork, FileWorkFailures,
    testing::Values(
        FailureCase{"Missing", "missing", "not-found: Cannot open \"DIR/Book.xlsx\": the file does not exist"},
        FailureCase{"NotAWorkbook", "not a workbook",
                    "not-a-document: Cannot open \"DIR/Book.xlsx\": it is not an office document"},
        FailureCase{"ListedTarget", "listed target",
                    "refused-by-run: Cannot save \"DIR/out/Book.xlsx\" from \"DIR/Book.xlsx\": it would replace "
                    "\"DIR/out/Book.xlsx\", a workbook listed in this run"},
        FailureCase{
            "NoOutputFolder", "no output folder",
            "refused-target: Cannot save \"DIR/gone/Book.xlsx\": cannot create a file in folder \"DIR/gone\" (No "
            "such file or directory)"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// Every kind of failure leaves the job under the name the command line prints.
TEST(FailureKinds, HaveTheirNames)
{
    using engine::ErrorKind;
    // failureKindOf maps each engine ErrorKind to its FailureKind. RefusedByRun and
    // ReadBackMismatch have no engine kind and are checked directly.
    const std::pair<FailureKind, const char*> names[] = {
        {failureKindOf(ErrorKind::NotFound), "not-found"},
        {failureKindOf(ErrorKind::NotADocument), "not-a-document"},
        {failureKindOf(ErrorKind::Encrypted), "encrypted"},
        {failureKindOf(ErrorKind::Damaged), "damaged"},
        {failureKindOf(ErrorKind::Unsupported), "unsupported"},
        {failureKindOf(ErrorKind::RefusedTarget), "refused-target"},
        {failureKindOf(ErrorKind::InputOutput), "input-output"},
        {failureKindOf(ErrorKind::Signed), "signed"},
        {FailureKind::RefusedByRun, "refused-by-run"},
        {FailureKind::ReadBackMismatch, "read-back-mismatch"},
    };
    for (const auto& [kind, name] : names)
        EXPECT_STREQ(nameOf(kind), name);
}

// Several threads share one object: the factory is asked by one at a time, every copy is made and
// recorded.
TEST_F(FileWorkTest, CallsFromSeveralThreadsShareTheFactoryOneAtATime)
{
    // 24 files shared by 6 threads, all through the fixture's one FileWork, factory and run.
    constexpr int kFiles = 24;
    std::vector<std::string> sources;
    for (int i = 0; i < kFiles; ++i)
        sources.push_back(makeWorkbook("Book" + std::to_string(i) + ".xlsx"));
    const Target target = Target::intoFolder(output());
    Choices choices;
    choices[BuiltinProperty::Title] = {ChoiceMode::UseFileName, {}};

    std::atomic<int> next = 0;
    std::vector<std::jthread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&] {
            // next++ is atomic, so each index goes to exactly one thread, and a thread stops at
            // the first number past the last file.
            for (int i = next++; i < kFiles; i = next++)
                save(sources[i], choices, target.pathFor(sources[i]));
        });
    // Destroying a jthread joins it, so clearing the vector waits for every thread.
    threads.clear();

    EXPECT_FALSE(factory_.overlapped);
    EXPECT_EQ(factory_.created, kFiles);
    for (const std::string& source : sources) {
        // Each copy has its file name as Title.
        EXPECT_EQ(work_.read(target.pathFor(source))[0], fileNameOf(source));
        // Each copy is recorded in the shared run: saving another source onto its path throws
        // SaveRefused.
        EXPECT_THROW(run_.checkTarget(sources_.file("other.xlsx"), target.pathFor(source)), SaveRefused);
    }
}

// The plan of one file: each case sets some choices, and the planned rows and the values of the saved
// copy must be what it expects.
struct PlanCase {
    const char* name;
    std::function<void(FilePlan&)> choose;
    // Expected rows, each as property, old value, new value and two flags. In these cases the last
    // flag is true exactly where the new value differs from the old.
    std::vector<PlannedProperty> planned;
    PropertyValues after;
};

class FileWorkPlans : public FileWorkTest, public testing::WithParamInterface<PlanCase> {};

TEST_P(FileWorkPlans, GiveTheRowsAndTheCopy)
{
    const std::string source = makeWorkbook("Q3 Report.xlsx");
    FilePlan plan;
    // The second field is the {index} and the third the {date} used by templates, as
    // TemplatesExpandPerFile shows.
    plan.fields = {source, 3, "2024-03-05", {}};
    GetParam().choose(plan);
    FileResult result;
    // The third field of SaveTo is inPlace and the fourth keepTimes, both off, so the copy goes
    // into out.
    const SaveTo saveTo{Target::intoFolder(output()).pathFor(source), &run_, false, false};

    work_.apply(source, plan, &saveTo, result);

    EXPECT_EQ(result.properties, GetParam().planned);
    EXPECT_TRUE(result.saved);
    EXPECT_EQ(work_.read(saveTo.target), GetParam().after);
}

const PropertyValues kOriginal{"Old title", "", "Old author", "", "Old company", "", "", ""};

INSTANTIATE_TEST_SUITE_P(
    FileWork, FileWorkPlans,
    testing::Values(PlanCase{"NothingChosen", [](FilePlan&) {}, {}, kOriginal},
                    PlanCase{"EqualValueIsNoChange",
                             [](FilePlan& plan) {
                                 // A value equal to the old one is still planned, but flagged as
                                 // no change, and the copy keeps the original values.
                                 plan.choices[BuiltinProperty::Title] = {ChoiceMode::ChangeTo, "Old title"};
                             },
                             {{BuiltinProperty::Title, "Old title", "Old title", false, false}},
                             kOriginal},
                    PlanCase{"EmptyTextEmpties",
                             [](FilePlan& plan) {
                                 plan.choices[BuiltinProperty::Author] = {ChoiceMode::ChangeTo, ""};
                             },
                             {{BuiltinProperty::Author, "Old author", "", false, true}},
                             {"Old title", "", "", "", "Old company", "", "", ""}},
                    PlanCase{"OnlyEmptyKeepsFilledValues",
                             [](FilePlan& plan) {
                                 // With onlyEmpty, the filled Title keeps its value while the
                                 // empty Subject takes "New".
                                 plan.onlyEmpty = true;
                                 plan.choices[BuiltinProperty::Title] = {ChoiceMode::ChangeTo, "New"};
                                 plan.choices[BuiltinProperty::Subject] = {ChoiceMode::ChangeTo, "New"};
                             },
                             {{BuiltinProperty::Title, "Old title", "Old title", false, false},
                              {BuiltinProperty::Subject, "", "New", false, true}},
                             {"Old title", "New", "Old author", "", "Old company", "", "", ""}},
                    PlanCase{
                        "TemplatesExpandPerFile",
                        [](FilePlan& plan) {
                            plan.templates = true;
                            // "{stem} #{index} {{{ext}}}" becomes "Q3 Report #3 {xlsx}": stem "Q3
                            // Report", index 3, "{{" gives "{", ext "xlsx", and "}}" gives "}".
                            // {old} is the current value and {date} comes from the plan.
                            plan.choices[BuiltinProperty::Title] = {ChoiceMode::ChangeTo, "{stem} #{index} {{{ext}}}"};
                            plan.choices[BuiltinProperty::Author] = {ChoiceMode::ChangeTo, "{old}; {date}"};
                        },
                        {{BuiltinProperty::Title, "Old title", "Q3 Report #3 {xlsx}", false, true},
                         {BuiltinProperty::Author, "Old author", "Old author; 2024-03-05", false, true}},
                        {"Q3 Report #3 {xlsx}", "", "Old author; 2024-03-05", "", "Old company", "", "", ""}},
                    PlanCase{"BracesAreLiteralWithoutTemplates",
                             [](FilePlan& plan) {
                                 // Without plan.templates, braces are written literally.
                                 plan.choices[BuiltinProperty::Title] = {ChoiceMode::ChangeTo, "{stem}"};
                             },
                             {{BuiltinProperty::Title, "Old title", "{stem}", false, true}},
                             {"{stem}", "", "Old author", "", "Old company", "", "", ""}},
                    PlanCase{"FileName",
                             [](FilePlan& plan) {
                                 // The file name keeps its extension.
                                 plan.choices[BuiltinProperty::Title] = {ChoiceMode::UseFileName, {}};
                             },
                             {{BuiltinProperty::Title, "Old title", "Q3 Report.xlsx", false, true}},
                             {"Q3 Report.xlsx", "", "Old author", "", "Old company", "", "", ""}}),
    [](const testing::TestParamInfo<PlanCase>& info) { return std::string(info.param.name); });

TEST_F(FileWorkTest, DryRunPlansAndWritesNothing)
{
    const std::string source = makeWorkbook("Book.xlsx");
    const std::string before = test::readFile(source);
    FilePlan plan;
    plan.choices[BuiltinProperty::Keywords] = {ChoiceMode::ChangeTo, "k"};
    FileResult result;

    // A null target makes a dry run: the rows are planned, but nothing is saved or written.
    work_.apply(source, plan, nullptr, result);

    EXPECT_EQ(result.properties, (std::vector<PlannedProperty>{{BuiltinProperty::Keywords, "", "k", false, true}}));
    EXPECT_FALSE(result.saved);
    EXPECT_EQ(test::readFile(source), before);
    // No file was added beside the source and none in out.
    EXPECT_EQ(sources_.names(), (std::vector<std::string>{"Book.xlsx", "out"}));
}

// A file that fails while its values are set keeps every planned property in the result.
TEST_F(FileWorkTest, AFailureToSetLeavesEveryPlannedProperty)
{
    const std::string source = makeWorkbook("Book.xlsx");
    FilePlan plan;
    // The Title is not UTF-8, so setting it throws. Both properties still stay in the result, no
    // copy is made, and out stays empty.
    plan.choices[BuiltinProperty::Title] = {ChoiceMode::ChangeTo, "not UTF-8 \xff"};
    plan.choices[BuiltinProperty::Comments] = {ChoiceMode::ChangeTo, "fine"};
    FileResult result;
    const SaveTo saveTo{output() + "/Book.xlsx", &run_, false, false};

    EXPECT_THROW(work_.apply(source, plan, &saveTo, result), Failure);
    EXPECT_EQ(result.properties.size(), 2u);
    EXPECT_FALSE(result.saved);
    EXPECT_EQ(namesIn(output()), std::vector<std::string>{});
}

// stat of a path. A failed call records a test failure, but the zeroed struct is still returned.
struct stat statusOf(const std::string& path)
{
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status;
}

TEST_F(FileWorkTest, InPlaceWithoutAChangeLeavesTheFileAlone)
{
    const std::string source = makeWorkbook("Book.xlsx");
    const struct stat before = statusOf(source);
    FilePlan plan;
    plan.choices[BuiltinProperty::Title] = {ChoiceMode::ChangeTo, "Old title"};
    FileResult result;
    // The source as target, inPlace on and keepTimes off.
    const SaveTo saveTo{source, &run_, true, false};

    work_.apply(source, plan, &saveTo, result);

    const struct stat after = statusOf(source);
    EXPECT_FALSE(result.saved);
    // Same inode and the same modification time to the nanosecond, so the file was neither
    // rewritten nor replaced.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

// With keepTimes the saved file has the source's modification time, in place or as a copy; without,
// a fresh one.
TEST_F(FileWorkTest, KeepTimesGivesTheSourcesModificationTime)
{
    for (bool inPlace : {true, false}) {
        for (bool keepTimes : {true, false}) {
            const std::string source = makeWorkbook("Book.xlsx");
            // Access time 1e9 seconds, and modification time 1e9 seconds plus 123456789 ns. The
            // nonzero nanoseconds tell a kept time apart from a fresh one.
            const struct timespec old[2] = {{1000000000, 0}, {1000000000, 123456789}};
            ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), old, 0), 0);
            const std::string target = inPlace ? source : output() + "/Book.xlsx";
            // Removes the copy left by the previous round, so every copy save makes a new file.
            std::filesystem::remove(output() + "/Book.xlsx");
            FilePlan plan;
            plan.choices[BuiltinProperty::Title] = {ChoiceMode::ChangeTo, "New"};
            FileResult result;
            // A fresh run each round. A shared one would refuse the second save onto out/Book.xlsx
            // as already written.
            RunSaves run;
            const SaveTo saveTo{target, &run, inPlace, keepTimes};

            work_.apply(source, plan, &saveTo, result);

            const struct stat saved = statusOf(target);
            EXPECT_TRUE(result.saved);
            EXPECT_EQ(work_.read(target)[0], "New");
            // The time counts as kept only if both the seconds and the nanoseconds equal the
            // source's modification time.
            const bool kept = saved.st_mtim.tv_sec == old[1].tv_sec && saved.st_mtim.tv_nsec == old[1].tv_nsec;
            EXPECT_EQ(kept, keepTimes) << "in place " << inPlace;
        }
    }
}

// A save killed once its copy has its name leaves that copy with the kept time: the time goes on
// before the name, not after.
engine::SaveStep killStep = engine::SaveStep::Begun;

TEST_F(FileWorkTest, KeepTimesHoldsForACopyKilledOnceItHasItsName)
{
    struct Case {
        const char* name;
        bool inPlace;
        engine::SaveStep step;
    };
    const Case cases[] = {
        {"in place, killed after the rename", true, engine::SaveStep::Renamed},
        {"new copy, killed once linked", false, engine::SaveStep::Linked},
        {"new copy, killed after it was named", false, engine::SaveStep::Renamed},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        const std::string source = makeWorkbook("Book.xlsx");
        const struct timespec old[2] = {{1000000000, 0}, {1000000000, 123456789}};
        ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), old, 0), 0);
        const std::string target = row.inPlace ? source : output() + "/Book.xlsx";
        std::filesystem::remove(output() + "/Book.xlsx");
        // Set before fork, so the child sees the chosen step in its copy of the global.
        killStep = row.step;
        // Flushes stdio buffers first, so output buffered before fork is not written twice, once
        // by each process.
        std::fflush(nullptr);
        const pid_t child = ::fork();
        // Only the child sets the observer, so the parent's saves run without one. SIGKILL ends
        // the child at the chosen step without any cleanup.
        if (child == 0) {
            engine::AtomicOutput::setStepObserver([](engine::SaveStep step) {
                if (step == killStep)
                    ::raise(SIGKILL);
            });
            FilePlan plan;
            plan.choices[BuiltinProperty::Title] = {ChoiceMode::ChangeTo, "New"};
            FileResult result;
            RunSaves run;
            const SaveTo saveTo{target, &run, row.inPlace, true};
            work_.apply(source, plan, &saveTo, result);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // If the step were never reached, the child would reach _exit and not die by a signal.
        ASSERT_TRUE(WIFSIGNALED(status)) << "the save was not stopped there";
        // Even though the child died at the step, the target already holds the new copy with the
        // source's modification time.
        EXPECT_EQ(work_.read(target)[0], "New");
        const struct stat saved = statusOf(target);
        EXPECT_EQ(saved.st_mtim.tv_sec, old[1].tv_sec);
        EXPECT_EQ(saved.st_mtim.tv_nsec, old[1].tv_nsec);
    }
}

// Saves of one file over itself at the same time, each setting its own custom property: they take
// turns, so each reads what the others wrote and no change is lost (nor refused as a source that
// changed meanwhile). With three, two may wait on a file that the first replaces: each must then wait
// for the new one, not save beside a later save.
TEST_F(FileWorkTest, SavesOfOneFileOverItselfTakeTurns)
{
    const std::string source = makeWorkbook("Book.xlsx");
    // 100 rounds to give the three savers many chances to interleave.
    constexpr int kRounds = 100;
    const std::vector<std::string> names{"First", "Second", "Third"};
    for (int round = 0; round < kRounds; ++round) {
        std::atomic<int> ready = 0;
        std::vector<std::string> failures(names.size());
        auto saver = [&](std::size_t which) {
            // Each saver has its own factory, FileWork and run, so only the file on disk is shared
            // between them.
            EngineApplicationFactory factory;
            FileWork work(factory);
            FilePlan plan;
            plan.custom.push_back({names[which], std::to_string(round)});
            FileResult result;
            RunSaves run;
            // In place, and into the file's own folder.
            const SaveTo saveTo{source, &run, which % 2 == 0, false, false};
            // Each saver counts itself in and spins until all three are ready, so that the three
            // applies start together.
            ready.fetch_add(1);
            while (ready.load() < int(names.size()))
                std::this_thread::yield();
            try {
                work.apply(source, plan, &saveTo, result);
            } catch (const std::exception& error) {
                failures[which] = error.what();
            }
        };
        std::vector<std::thread> savers;
        for (std::size_t which = 0; which < names.size(); ++which)
            savers.emplace_back(saver, which);
        std::vector<std::string> expected;
        for (std::size_t which = 0; which < names.size(); ++which) {
            savers[which].join();
            expected.push_back(names[which] + "=" + std::to_string(round));
        }
        // No saver may fail, whether refused or for any other reason.
        ASSERT_EQ(failures, std::vector<std::string>(names.size())) << "round " << round;
        std::vector<std::string> found;
        // The file must hold all three custom properties from this round, so no save overwrote
        // another's change.
        for (const engine::CustomProperty& property : work_.inspect(source).custom)
            found.push_back(property.name + "=" + property.value);
        std::ranges::sort(found);
        ASSERT_EQ(found, expected) << "round " << round;
    }
    // After all rounds only the workbook and out remain, with no temporary file left behind.
    EXPECT_EQ(sources_.names(), (std::vector<std::string>{"Book.xlsx", "out"}));
}

// Another file takes the copy's place right after the rename: the copy no longer reads back as
// planned, and the work says so instead of counting it written.
std::string swappedTarget;
// The source's unchanged bytes, written over the copy. Both are globals because the observer
// lambda has no captures.
std::string swappedBytes;

TEST_F(FileWorkTest, ACopyThatReadsBackOtherwiseFails)
{
    const std::string source = makeWorkbook("Book.xlsx");
    swappedTarget = output() + "/Book.xlsx";
    swappedBytes = test::readFile(source);
    // Right after the rename, the observer puts the unchanged workbook at the target, so reading
    // it back finds "Old title".
    engine::AtomicOutput::setStepObserver([](engine::SaveStep step) {
        if (step == engine::SaveStep::Renamed)
            test::writeFile(swappedTarget, swappedBytes);
    });
    FilePlan plan;
    plan.choices[BuiltinProperty::Title] = {ChoiceMode::ChangeTo, "New"};
    FileResult result;
    const SaveTo saveTo{swappedTarget, &run_, false, false};

    std::string thrown;
    try {
        work_.apply(source, plan, &saveTo, result);
    } catch (const Failure& mismatch) {
        EXPECT_EQ(mismatch.kind(), FailureKind::ReadBackMismatch);
        thrown = mismatch.what();
    }
    // Cleared here, so that saves after this test run without the observer.
    engine::AtomicOutput::setStepObserver(nullptr);

    // The message names the copy, the property, what it reads back and what was planned.
    EXPECT_EQ(thrown, "The copy \"" + swappedTarget + "\" reads back Title as \"Old title\", not \"New\"");
    // A copy that does not read back as planned is not counted as saved.
    EXPECT_FALSE(result.saved);
}

} // namespace
} // namespace quillset::job
