/*
 * Tests Runner, which takes parsed Options and checks the output folder, the values table, the
 * report target and standard input before any file is touched. It then handles each file through
 * an ApplicationFactory. Table or JSON output goes to one stream; progress and one failure line
 * per file go to the other. The result is ExitSuccess, ExitSomeFailed or ExitUsage. Most tests use
 * FailingFactory, so every file fails without being opened, and the count of create() calls shows
 * how many files were attempted. The rest build workbooks in a per-test temporary folder and hook
 * AtomicOutput's global step observer, resetting it after each run.
 */
#include "cli/Runner.h"
#include "engine/AtomicOutput.h"
#include "engine/Document.h"
#include "engine/EngineError.h"
#include "job/Application.h"
#include "job/Csv.h"
#include "support/CompoundTestFiles.h"
#include "support/Files.h"
#include "support/TestPackage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quillset::cli {
namespace {

// Fails every creation, as when no engine application object can be made.
class FailingFactory : public job::ApplicationFactory {
public:
    // `calls` is atomic because with more than one job create() may be called from several threads
    // at once.
    std::unique_ptr<job::Application> create() override
    {
        // Uneven delays, so that with several jobs the files finish out of their order.
        int call = ++calls;
        // Delays by call number: calls 7, 14 and so on wait 3000 µs; the others wait 50 × (call %
        // 3) µs. Example: call 1 waits 50 µs, call 3 waits 0 µs, call 7 waits 3000 µs.
        std::this_thread::sleep_for(std::chrono::microseconds(call % 7 == 0 ? 3000 : 50 * (call % 3)));
        // A std::bad_alloc reaches the runner as an allocation failure, which the runner reports
        // as "out of memory" for that file.
        if (outOfMemory)
            throw std::bad_alloc();
        throw engine::EngineError("no application object can be created");
    }
    std::atomic<int> calls = 0;
    bool outOfMemory = false;
};

class RunnerTest : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the Xs and creates a uniquely named folder. std::string::data() is
        // writable since C++17. A failed ASSERT here stops the test before the body runs.
        std::string pattern = (std::filesystem::temp_directory_path() / "quillset-runner-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    // Sets Title to "T" for two paths that do not exist. With FailingFactory they fail before
    // anything reads them.
    Options writeOptions(std::string outputFolder)
    {
        Options options;
        options.action = Action::WriteProperties;
        options.outputFolder = std::move(outputFolder);
        options.choices[engine::BuiltinProperty::Title] = {job::ChoiceMode::ChangeTo, "T"};
        options.files = {"/data/a.xlsx", "/data/b.xlsx"};
        options.quiet = true; // the summary line has a test of its own
        return options;
    }

    std::filesystem::path folder_;
    FailingFactory factory_;
    std::ostringstream out_;
    std::ostringstream errors_;
};

TEST_F(RunnerTest, EveryFailedFileGivesOneLineAndExitOne)
{
    // The last argument turns progress lines on or off. Here they are off, so the failure lines
    // alone make up the error stream.
    Runner runner(factory_, out_, errors_, false);
    EXPECT_EQ(runner.run(writeOptions(folder_.string())), ExitSomeFailed);
    EXPECT_EQ(errors_.str(), "/data/a.xlsx: no application object can be created\n"
                             "/data/b.xlsx: no application object can be created\n");
    // One create() per file, and the output folder stays empty, because nothing is saved for a
    // file that fails.
    EXPECT_EQ(factory_.calls, 2);
    EXPECT_TRUE(std::filesystem::is_empty(folder_));
}

// A failed allocation in one file's work fails that file with a reason, with one job or several; the
// run goes on to the next file.
TEST_F(RunnerTest, AnAllocationFailureIsTheFilesFailureWithAReason)
{
    factory_.outOfMemory = true;
    // The same two failure lines are expected with one job and with two. The error stream is
    // cleared between rounds.
    for (unsigned jobs : {1u, 2u}) {
        SCOPED_TRACE(jobs);
        errors_.str("");
        Options options = writeOptions(folder_.string());
        options.jobs = jobs;
        Runner runner(factory_, out_, errors_, false);
        EXPECT_EQ(runner.run(options), ExitSomeFailed);
        EXPECT_EQ(errors_.str(), "/data/a.xlsx: Cannot handle \"/data/a.xlsx\": out of memory\n"
                                 "/data/b.xlsx: Cannot handle \"/data/b.xlsx\": out of memory\n");
    }
}

TEST_F(RunnerTest, MissingOutputFolderIsAUsageErrorBeforeAnyFile)
{
    Runner runner(factory_, out_, errors_, false);
    // Zero create() calls prove the folder is checked before the first file.
    EXPECT_EQ(runner.run(writeOptions((folder_ / "missing").string())), ExitUsage);
    EXPECT_EQ(errors_.str(), "quillset-cli: output folder \"" + (folder_ / "missing").string() + "\" does not exist\n");
    EXPECT_EQ(factory_.calls, 0);
}

TEST_F(RunnerTest, OutputFolderThatIsAFileIsAUsageError)
{
    std::filesystem::path file = folder_ / "file";
    // The temporary stream writes "x" and closes the file at the end of the statement.
    std::ofstream(file) << "x";
    Runner runner(factory_, out_, errors_, false);
    EXPECT_EQ(runner.run(writeOptions(file.string())), ExitUsage);
    EXPECT_EQ(errors_.str(), "quillset-cli: output folder \"" + file.string() + "\" is not a folder\n");
    EXPECT_EQ(factory_.calls, 0);
}

TEST_F(RunnerTest, ProgressIsRewrittenInPlaceAndClearedBeforeAReport)
{
    Runner runner(factory_, out_, errors_, true);
    EXPECT_EQ(runner.run(writeOptions(folder_.string())), ExitSomeFailed);
    // Each progress line is "\r\x1b[K[n/total] base name", with no newline. The next "\r\x1b[K"
    // returns to the start of the line and erases it before the failure line is printed.
    EXPECT_EQ(errors_.str(), "\r\x1b[K[1/2] a.xlsx\r\x1b[K/data/a.xlsx: no application object can be created\n"
                             "\r\x1b[K[2/2] b.xlsx\r\x1b[K/data/b.xlsx: no application object can be created\n");
}

// A name may hold a line break or a terminal command: the line stays one line and the command text.
TEST_F(RunnerTest, NamesInProgressAndFailureLinesAreEscaped)
{
    Options options = writeOptions(folder_.string());
    // A path holding a newline, a tab and terminal sequences.
    options.files = {"/data/two\nlines\t\x1b[2J\x1b]0;owned\x07.xlsx"};
    Runner runner(factory_, out_, errors_, true);
    EXPECT_EQ(runner.run(options), ExitSomeFailed);
    // Both the progress line and the failure line show the name in escapeField() form, so neither
    // breaks the line nor sends a sequence to the terminal.
    EXPECT_EQ(errors_.str(),
              "\r\x1b[K[1/1] two\\nlines\\t\\x1b[2J\\x1b]0;owned\\x07.xlsx\r\x1b[K"
              "/data/two\\nlines\\t\\x1b[2J\\x1b]0;owned\\x07.xlsx: no application object can be created\n");
}

TEST_F(RunnerTest, ShowPrintsTheHeaderAndReportsEachFailedFile)
{
    Options options;
    options.action = Action::Show;
    options.files = {"a.xlsx"};
    Runner runner(factory_, out_, errors_, false);
    EXPECT_EQ(runner.run(options), ExitSomeFailed);
    // The header line is printed even when every file fails. With no columns chosen, it is Path
    // followed by eight built-in properties.
    EXPECT_EQ(out_.str(), "Path\tTitle\tSubject\tAuthor\tManager\tCompany\tCategory\tKeywords\tComments\n");
    EXPECT_EQ(errors_.str(), "a.xlsx: no application object can be created\n");
}

TEST_F(RunnerTest, AuditAndShowWithColumnsPrintTheirHeaderAndReportEachFailedFile)
{
    Options options;
    options.action = Action::Audit;
    options.files = {"a.xlsx"};
    Runner audit(factory_, out_, errors_, false);
    EXPECT_EQ(audit.run(options), ExitSomeFailed);
    // An audit prints its own three-column header. Show with columns prints the columns in the
    // order they were given.
    EXPECT_EQ(out_.str(), "Path\tProperty\tValue\n");
    EXPECT_EQ(errors_.str(), "a.xlsx: no application object can be created\n");

    out_.str("");
    options.action = Action::Show;
    options.columns = {engine::BuiltinProperty::Created, engine::BuiltinProperty::Title};
    Runner show(factory_, out_, errors_, false);
    EXPECT_EQ(show.run(options), ExitSomeFailed);
    EXPECT_EQ(out_.str(), "Path\tCreated\tTitle\n");
}

// Whatever the number of jobs, what is written is the same bytes in the same order as with one.
TEST_F(RunnerTest, SeveralJobsWriteWhatOneJobWrites)
{
    for (Action action : {Action::WriteProperties, Action::Show}) {
        Options options = writeOptions(folder_.string());
        options.action = action;
        options.files.clear();
        // Every fifth file is "same.xlsx" in a folder named after its number, so base names repeat
        // among the 60 files.
        for (int i = 0; i < 60; ++i)
            options.files.push_back("/data/" + std::to_string(i) + (i % 5 == 0 ? "/same.xlsx" : ".xlsx"));

        std::string expectedOut, expectedErrors;
        // The single-job run sets the expected bytes. Runs with 4 and 16 jobs must then match them
        // exactly, progress lines included, even though FailingFactory's delays make the files
        // finish out of order.
        for (unsigned jobs : {1u, 4u, 16u}) {
            options.jobs = jobs;
            FailingFactory factory;
            std::ostringstream out, errors;
            Runner runner(factory, out, errors, true);
            EXPECT_EQ(runner.run(options), ExitSomeFailed);
            // Every file is attempted once, whatever the number of jobs.
            EXPECT_EQ(factory.calls, 60);
            if (jobs == 1) {
                expectedOut = out.str();
                expectedErrors = errors.str();
                EXPECT_TRUE(expectedErrors.starts_with("\r\x1b[K[1/60] same.xlsx\r\x1b[K/data/0/same.xlsx: "));
                EXPECT_TRUE(expectedErrors.ends_with("\r\x1b[K[60/60] 59.xlsx\r\x1b[K/data/59.xlsx: "
                                                     "no application object can be created\n"));
                continue;
            }
            EXPECT_EQ(out.str(), expectedOut) << jobs << " jobs";
            EXPECT_EQ(errors.str(), expectedErrors) << jobs << " jobs";
        }
    }
}

// A values table that cannot be used stops the run before any workbook, with its line.
TEST_F(RunnerTest, AFaultyValuesTableIsAUsageErrorBeforeAnyFile)
{
    struct Case {
        std::string table;
        std::string error;
        // Custom choices given on the command line, empty for all but the last case.
        std::vector<job::CustomChoice> custom = {};
    };
    // Each table triggers exactly one error: an unclosed quote, an unknown column, a repeated
    // file, a clash with the Title option, two custom columns that differ only by case, or a clash
    // with a custom option.
    const Case cases[] = {
        {"Path,Title\na,\"T\nb,U\n", "line 2: a quoted field is not closed"},
        {"Path,Colour\na,red\n", "line 1: unknown column \"Colour\" (the columns are Path, the built-in "
                                 "properties' names and custom:NAME)"},
        {"Path,Title\na,T\nb,U\na,V\n", "line 4: the file \"DIR/a\" is given again (first on line 2)"},
        {"Path,Title\na,T\n", "the column \"Title\" and its option are both given"},
        // Custom names match without regard to case, as the engine matches them.
        {"Path,custom:Name,custom:NAME\na,1,2\n", "line 1: the columns \"custom:Name\" and \"custom:NAME\" name one "
                                                  "property"},
        {"Path,custom:Dept\na,x\n",
         "the column \"custom:Dept\" and --custom or --remove-custom Dept are both given",
         {{"DEPT", "y"}}},
    };
    for (const Case& c : cases) {
        const std::string table = (folder_ / "values.csv").string();
        std::ofstream(table) << c.table;
        Options options = writeOptions(folder_.string());
        options.files.clear();
        options.valuesFile = table;
        options.custom = c.custom;
        // For the custom case, the Title choice is cleared so that only the custom clash can be
        // reported.
        if (!c.custom.empty())
            options.choices = {};
        std::ostringstream out, errors;
        Runner runner(factory_, out, errors, false);
        EXPECT_EQ(runner.run(options), ExitUsage);
        // Errors are prefixed with the program name and the table's path. "DIR" in a message
        // stands for the table's folder, because a file named in the table is resolved against the
        // table's folder, so "a" is reported as "<folder>/a".
        std::string expected = "quillset-cli: " + table + ": " + c.error + "\n";
        for (auto at = expected.find("DIR"); at != std::string::npos; at = expected.find("DIR", at))
            expected.replace(at, 3, folder_.string());
        EXPECT_EQ(errors.str(), expected);
        EXPECT_EQ(out.str(), "");
    }
    // No case reached a workbook: the table is checked before the first file.
    EXPECT_EQ(factory_.calls, 0);
}

TEST_F(RunnerTest, FilesFromStandardInputOneALineOrSeparatedByNul)
{
    for (bool nul : {false, true}) {
        // sizeof counts the literal's final NUL, so the - 1 drops it while the embedded NULs stay
        // in the text. The empty entry in each form (a blank line, or two NULs in a row) is
        // skipped.
        std::istringstream in(
            nul ? std::string("/d/a b.xlsx\0/d/two\nlines.xlsx\0\0", sizeof "/d/a b.xlsx\0/d/two\nlines.xlsx\0\0" - 1)
                : std::string("/d/a b.xlsx\n\n/d/\"q\".xlsx\n"));
        Options options;
        options.action = Action::Show;
        options.filesFrom = "-";
        options.nulSeparated = nul;
        // Files given on the command line come before those read from the stream.
        options.files = {"/d/first.xlsx"};
        std::ostringstream out, errors;
        // The fifth argument is the stream read for "-". Without it, as in the next test, there is
        // no standard input to read.
        Runner runner(factory_, out, errors, false, &in);
        EXPECT_EQ(runner.run(options), ExitSomeFailed);
        EXPECT_EQ(errors.str(), nul ? "/d/first.xlsx: no application object can be created\n"
                                      "/d/a b.xlsx: no application object can be created\n"
                                      "/d/two\\nlines.xlsx: no application object can be created\n"
                                    : "/d/first.xlsx: no application object can be created\n"
                                      "/d/a b.xlsx: no application object can be created\n"
                                      "/d/\"q\".xlsx: no application object can be created\n");
    }
}

TEST_F(RunnerTest, StandardInputThatIsNotGivenIsAUsageError)
{
    Options options;
    options.action = Action::Show;
    options.filesFrom = "-";
    Runner runner(factory_, out_, errors_, false);
    EXPECT_EQ(runner.run(options), ExitUsage);
    EXPECT_EQ(errors_.str(), "quillset-cli: --files-from -: there is no standard input to read\n");
}

// A file that fails has one row with its reason; with --report-all, a file that fails before its
// values are known still has a row for each property it was to get.
TEST_F(RunnerTest, AFailedFileHasOneReportRowOrWithReportAllOneForEachPlannedProperty)
{
    // Report rows end with CRLF, and the path is quoted because it holds a comma.
    const std::string failed = "failed: no application object can be created\r\n";
    for (bool all : {false, true}) {
        SCOPED_TRACE(all ? "report-all" : "report");
        Options options = writeOptions(folder_.string());
        options.files = {"/data/a,b.xlsx"};
        // Custom choices: Dept gets the value "x", and Old is given no value.
        options.custom = {{"Dept", "x"}, {"Old", std::nullopt}};
        options.reportFile = (folder_ / "report.csv").string();
        options.reportAll = all;
        Runner runner(factory_, out_, errors_, false);
        EXPECT_EQ(runner.run(options), ExitSomeFailed);
        std::ifstream report(options.reportFile, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(report)), std::istreambuf_iterator<char>());
        // With --report-all, each planned property (Title, custom:Dept, custom:Old) gets its own
        // failed row with empty Before and After. Without it, one row carries the failure.
        if (all)
            EXPECT_EQ(text, "Path,Property,Before,After,Outcome\r\n"
                            "\"/data/a,b.xlsx\",Title,,," +
                                failed + "\"/data/a,b.xlsx\",custom:Dept,,," + failed +
                                "\"/data/a,b.xlsx\",custom:Old,,," + failed);
        else
            EXPECT_EQ(text, "Path,Property,Before,After,Outcome\r\n\"/data/a,b.xlsx\",,,," + failed);
    }
}

TEST_F(RunnerTest, AReportThatCannotBeWrittenIsAUsageErrorBeforeAnyFile)
{
    Options options = writeOptions(folder_.string());
    options.reportFile = (folder_ / "missing" / "report.csv").string();
    Runner runner(factory_, out_, errors_, false);
    EXPECT_EQ(runner.run(options), ExitUsage);
    // The report target is tried before the first file. The message passes on the save's own
    // reason, including the folder that cannot hold the file.
    EXPECT_EQ(errors_.str(), "quillset-cli: cannot write the report: Cannot save \"" + options.reportFile +
                                 "\": cannot create a file in folder \"" + (folder_ / "missing").string() +
                                 "\" (No such file or directory)\n");
    EXPECT_EQ(factory_.calls, 0);
}

// Reads the whole file as bytes. A missing file yields an empty string.
std::string contentOf(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Reads the report at each file: what a run killed there would leave.
class ReportWatchingFactory : public job::ApplicationFactory {
public:
    // Records the report's content at each file's start, which is the point where a killed run
    // would stop.
    explicit ReportWatchingFactory(std::filesystem::path report)
        : report_(std::move(report))
    {
    }
    std::unique_ptr<job::Application> create() override
    {
        // The report file is read when each file's create() is called.
        seen.push_back(contentOf(report_));
        throw engine::EngineError("no application object can be created");
    }
    std::vector<std::string> seen;

private:
    std::filesystem::path report_;
};

// The report is saved whole at the end, as a copy is: until then the old one stays, and a report that
// cannot be saved is a failure line and exit 1, the old one kept.
TEST_F(RunnerTest, TheReportIsSavedWholeAtTheEndOrNotAtAll)
{
    const std::filesystem::path report = folder_ / "report.csv";
    for (bool failingSave : {false, true}) {
        SCOPED_TRACE(failingSave ? "failing save" : "save");
        // The old report is rewritten each round, so the previous round's report does not carry
        // over.
        std::ofstream(report, std::ios::binary | std::ios::trunc) << "old report\n";
        Options options = writeOptions(folder_.string());
        options.reportFile = report.string();
        ReportWatchingFactory factory(report);
        std::ostringstream out, errors;
        Runner runner(factory, out, errors, false);
        if (failingSave)
            engine::AtomicOutput::setStepObserver([](engine::SaveStep step) {
                if (step == engine::SaveStep::Written)
                    throw engine::EngineError(engine::ErrorKind::InputOutput, "the disk is full");
            });
        const int result = runner.run(options);
        engine::AtomicOutput::setStepObserver(nullptr);

        EXPECT_EQ(result, ExitSomeFailed);
        // Both files still saw the old report: nothing is written to it until the run ends.
        EXPECT_EQ(factory.seen, (std::vector<std::string>{"old report\n", "old report\n"}));
        const std::string failures = "/data/a.xlsx: no application object can be created\n"
                                     "/data/b.xlsx: no application object can be created\n";
        if (failingSave) {
            // The exit code stays ExitSomeFailed, and the failed save adds one line after the
            // files' failure lines.
            EXPECT_EQ(errors.str(), failures + "quillset-cli: cannot write the report: the disk is full\n");
            EXPECT_EQ(contentOf(report), "old report\n");
        } else {
            EXPECT_EQ(errors.str(), failures);
            EXPECT_TRUE(contentOf(report).starts_with("Path,Property,Before,After,Outcome\r\n/data/a.xlsx,,"));
        }
        // Only report.csv remains, so no temporary file from the save is left behind in either
        // case.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_), {}), 1) << "nothing else left";
    }
}

// A copy that was written but reads back otherwise fails the file, yet the report says it was written.
TEST_F(RunnerTest, TheReportNeverCallsAWrittenFileFailed)
{
    const std::string source = (folder_ / "Book.xlsx").string();
    test::writeFile(source, test::buildArchive({.entries = test::workbookEntries()}).bytes);
    std::filesystem::create_directory(folder_ / "out");
    // The observer lambda captures nothing, so the path and the bytes it needs are kept in statics
    // that are set before each use.
    static std::string swapped, swappedBytes;
    swapped = (folder_ / "out" / "Book.xlsx").string();
    swappedBytes = test::readFile(source);
    Options options = writeOptions((folder_ / "out").string());
    options.files = {source};
    options.reportFile = (folder_ / "report.csv").string();
    job::EngineApplicationFactory factory;
    Runner runner(factory, out_, errors_, false);
    engine::AtomicOutput::setStepObserver([](engine::SaveStep step) {
        if (step == engine::SaveStep::Renamed && swapped != "")
            test::writeFile(std::exchange(swapped, ""), swappedBytes); // the copy's place taken, once
    });
    const int result = runner.run(options);
    engine::AtomicOutput::setStepObserver(nullptr);

    EXPECT_EQ(result, ExitSomeFailed);
    const std::string mismatch =
        "The copy \"" + (folder_ / "out" / "Book.xlsx").string() + "\" reads back Title as \"Old title\", not \"T\"";
    EXPECT_EQ(errors_.str(), source + ": " + mismatch + "\n");
    // The file is counted as failed and gets a failure line, yet its report row's outcome begins
    // "written, but:", since the copy was saved.
    EXPECT_EQ(contentOf(options.reportFile),
              job::csvRow({"Path", "Property", "Before", "After", "Outcome"}) +
                  job::csvRow({source, "Title", "Old title", "T", "written, but: " + mismatch}));
}

// Each run is a run of its own: after any other run on the same Runner, a command line writes exactly
// what it writes on a fresh one (its table rows, separators, report, counts and summary its own).
TEST_F(RunnerTest, ARunIsUnaffectedByAnEarlierRunOnTheSameRunner)
{
    const std::string a = (folder_ / "A.xlsx").string(), b = (folder_ / "B.xlsx").string();
    for (const std::string& path : {a, b})
        test::writeFile(path, test::buildArchive({.entries = test::workbookEntries()}).bytes);
    const std::string table = (folder_ / "values.csv").string(), out = (folder_ / "out").string();
    // The values table gives A.xlsx a Subject and a Dept, and gives B.xlsx empty cells.
    std::ofstream(table) << "Path,Subject,custom:Dept\nA.xlsx,S,D\nB.xlsx,,\n";
    std::filesystem::create_directory(out);
    auto commandLine = [](const std::vector<std::string>& arguments) {
        const ParseResult parsed = parseCommandLine(arguments);
        EXPECT_TRUE(parsed.ok()) << parsed.usageError;
        return parsed.options;
    };
    // Six runs: JSON show, a templated values table with a report, a dry run, writing into a
    // folder with the report on standard output, CSV show, and a show that includes a missing
    // file.
    const std::vector<Options> runs{
        commandLine({"--show", "--format", "json", a, b}),
        commandLine({"--values", table, "--output", out, "--report", (folder_ / "report.csv").string(), "--templates",
                     "--keywords", "{index}"}),
        commandLine({"--dry-run", "--title", "T", a, b}),
        commandLine({"--output", out, "--report", "-", "--author", "X", b, a}),
        commandLine({"--show", "--format", "csv", b}),
        commandLine({"--show", a, (folder_ / "missing.xlsx").string()}),
    };
    struct Outcome {
        int code;
        std::string out, errors;
    };
    job::EngineApplicationFactory factory;
    // A fresh Runner per pair, over one shared factory. The first run's output is thrown away, and
    // only the second run's code and streams are compared.
    auto runAfter = [&](const Options* first, const Options& second) {
        std::ostringstream output, errors;
        Runner runner(factory, output, errors, false);
        if (first)
            runner.run(*first);
        output.str("");
        errors.str("");
        const int code = runner.run(second);
        return Outcome{code, output.str(), errors.str()};
    };
    for (std::size_t second = 0; second < runs.size(); ++second) {
        const Outcome alone = runAfter(nullptr, runs[second]);
        // Each run must write something; otherwise equal outputs would prove nothing.
        EXPECT_FALSE(alone.out.empty() && alone.errors.empty());
        // All 36 pairs are tried, including each run after itself.
        for (std::size_t first = 0; first < runs.size(); ++first) {
            const Outcome after = runAfter(&runs[first], runs[second]);
            EXPECT_EQ(after.code, alone.code) << "run " << second << " after run " << first;
            EXPECT_EQ(after.out, alone.out) << "run " << second << " after run " << first;
            EXPECT_EQ(after.errors, alone.errors) << "run " << second << " after run " << first;
        }
    }
}

// A signed file (a compound workbook with a signature storage) fails with the reason and is left as it is,
// in place, into a folder or in a dry run, unless breaking its signature is allowed.
TEST_F(RunnerTest, SignedFilesAreRefusedUnlessBreakingTheirSignatureIsAllowed)
{
    using namespace engine::testing;
    // A compound workbook whose "_signatures/s" entry marks it as signed, with a summary whose
    // Title is "Before".
    std::string summary = buildPropertySet({{kSummaryId, {{1, i2Value(1252)}, {2, lpstrValue("Before")}}}});
    const std::string signedFile =
        buildCompound({3, {{"Workbook", biffStream()}, {"\005SummaryInformation", summary}, {"_signatures/s", "sig"}}})
            .bytes;
    enum class Mode { IntoFolder, InPlace, DryRun };
    for (Mode mode : {Mode::IntoFolder, Mode::InPlace, Mode::DryRun}) {
        for (bool allow : {false, true}) {
            SCOPED_TRACE(std::to_string(int(mode)) + (allow ? ", allowed" : ""));
            // The output folder is recreated each round, so the emptiness check below sees only
            // this round's writes.
            std::filesystem::remove_all(folder_ / "out");
            std::filesystem::create_directories(folder_ / "out");
            const std::string source = (folder_ / "signed.xls").string();
            writeFile(source, signedFile);
            // Only the into-folder mode gets an output folder. In-place and dry-run modes get an
            // empty one.
            Options options = writeOptions(mode == Mode::IntoFolder ? (folder_ / "out").string() : "");
            options.inPlace = mode == Mode::InPlace;
            options.dryRun = mode == Mode::DryRun;
            options.files = {source};
            options.allowBreakingSignatures = allow;
            job::EngineApplicationFactory engineFactory;
            std::ostringstream out, errors;
            Runner runner(engineFactory, out, errors, false);
            const int code = runner.run(options);
            // In place, the target is the source itself. In the other modes it is the same name
            // inside "out".
            const std::string target = mode == Mode::InPlace ? source : (folder_ / "out" / "signed.xls").string();
            if (allow) {
                EXPECT_EQ(code, ExitSuccess);
                EXPECT_EQ(errors.str(), "");
                // A dry run prints the planned change and the summary counts instead of writing.
                if (mode == Mode::DryRun)
                    EXPECT_EQ(out.str(), "Path\tProperty\tCurrent\tNew\n" + source +
                                             "\tTitle\tBefore\tT\nfiles to change: 1, properties to change: 1, "
                                             "files unchanged: 0, files failing: 0\n");
                else
                    EXPECT_EQ(engine::openDocument(target)->property(engine::BuiltinProperty::Title), "T");
            } else {
                EXPECT_EQ(code, ExitSomeFailed);
                EXPECT_EQ(errors.str(), source + ": Cannot change \"" + source +
                                            "\": it is digitally signed; changing its properties would invalidate "
                                            "the signature\n");
            }
            // Whether refused or only dry-run, the source is left byte for byte as it was, and
            // nothing appears in the output folder.
            if (mode == Mode::DryRun || !allow) {
                EXPECT_EQ(readFile(source), signedFile);
                EXPECT_TRUE(std::filesystem::is_empty(folder_ / "out"));
            }
        }
    }
}

} // namespace
} // namespace quillset::cli
