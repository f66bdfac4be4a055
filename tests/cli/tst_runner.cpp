#include "cli/Runner.h"
#include "engine/Application.h"
#include "engine/EngineError.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace quillset::cli {
namespace {

// Fails every creation, as when no engine application object can be made.
class FailingFactory : public engine::ApplicationFactory {
public:
    std::unique_ptr<engine::Application> create() override
    {
        // Uneven delays, so that with several jobs the files finish out of their order.
        int call = ++calls;
        std::this_thread::sleep_for(std::chrono::microseconds(call % 7 == 0 ? 3000 : 50 * (call % 3)));
        throw engine::EngineError("no application object can be created");
    }
    std::atomic<int> calls = 0;
};

class RunnerTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "quillset-runner-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    Options writeOptions(std::string outputFolder)
    {
        Options options;
        options.action = Action::WriteProperties;
        options.outputFolder = std::move(outputFolder);
        options.choices[engine::BuiltinProperty::Title] = {job::ChoiceMode::ChangeTo, "T"};
        options.files = {"/data/a.xlsx", "/data/b.xlsx"};
        return options;
    }

    std::filesystem::path folder_;
    FailingFactory factory_;
    std::ostringstream out_;
    std::ostringstream errors_;
};

TEST_F(RunnerTest, EveryFailedFileGivesOneLineAndExitOne)
{
    Runner runner(factory_, out_, errors_, false);
    EXPECT_EQ(runner.run(writeOptions(folder_.string())), ExitSomeFailed);
    EXPECT_EQ(errors_.str(), "/data/a.xlsx: no application object can be created\n"
                             "/data/b.xlsx: no application object can be created\n");
    EXPECT_EQ(factory_.calls, 2);
    EXPECT_TRUE(std::filesystem::is_empty(folder_));
}

TEST_F(RunnerTest, MissingOutputFolderIsAUsageErrorBeforeAnyFile)
{
    Runner runner(factory_, out_, errors_, false);
    EXPECT_EQ(runner.run(writeOptions((folder_ / "missing").string())), ExitUsage);
    EXPECT_EQ(errors_.str(), "quillset-cli: output folder \"" + (folder_ / "missing").string() + "\" does not exist\n");
    EXPECT_EQ(factory_.calls, 0);
}

TEST_F(RunnerTest, OutputFolderThatIsAFileIsAUsageError)
{
    std::filesystem::path file = folder_ / "file";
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
    EXPECT_EQ(errors_.str(), "\r\x1b[K[1/2] a.xlsx\r\x1b[K/data/a.xlsx: no application object can be created\n"
                             "\r\x1b[K[2/2] b.xlsx\r\x1b[K/data/b.xlsx: no application object can be created\n");
}

// A name may hold a line break or a terminal command: the line stays one line and the command text.
TEST_F(RunnerTest, NamesInProgressAndFailureLinesAreEscaped)
{
    Options options = writeOptions(folder_.string());
    options.files = {"/data/two\nlines\t\x1b[2J\x1b]0;owned\x07.xlsx"};
    Runner runner(factory_, out_, errors_, true);
    EXPECT_EQ(runner.run(options), ExitSomeFailed);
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
    EXPECT_EQ(out_.str(), "Path\tTitle\tSubject\tAuthor\tManager\tCompany\tCategory\tKeywords\tComments\n");
    EXPECT_EQ(errors_.str(), "a.xlsx: no application object can be created\n");
}

// Whatever the number of jobs, what is written is the same bytes in the same order as with one.
TEST_F(RunnerTest, SeveralJobsWriteWhatOneJobWrites)
{
    for (Action action : {Action::WriteProperties, Action::Show}) {
        Options options = writeOptions(folder_.string());
        options.action = action;
        options.files.clear();
        for (int i = 0; i < 60; ++i)
            options.files.push_back("/data/" + std::to_string(i) + (i % 5 == 0 ? "/same.xlsx" : ".xlsx"));

        std::string expectedOut, expectedErrors;
        for (unsigned jobs : {1u, 4u, 16u}) {
            options.jobs = jobs;
            FailingFactory factory;
            std::ostringstream out, errors;
            Runner runner(factory, out, errors, true);
            EXPECT_EQ(runner.run(options), ExitSomeFailed);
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

} // namespace
} // namespace quillset::cli
