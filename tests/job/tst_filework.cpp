// The work on one file over the real engine, on small workbooks the tests make.
#include "job/FileWork.h"

#include "engine/Application.h"
#include "engine/EngineError.h"
#include "job/RunSaves.h"
#include "job/Target.h"
#include "support/TestPackage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace quillset::job {
namespace {

using engine::BuiltinProperty;
using test::TemporaryFolder;

std::vector<std::string> namesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& item : std::filesystem::directory_iterator(folder))
        names.push_back(item.path().filename().string());
    std::ranges::sort(names);
    return names;
}

// The real engine, counting the objects made and noticing two creations at the same time.
class CountingFactory : public engine::ApplicationFactory {
public:
    std::unique_ptr<engine::Application> create() override
    {
        if (inside.fetch_add(1) != 0)
            overlapped = true;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        ++created;
        inside.fetch_sub(1);
        return std::make_unique<engine::Application>();
    }
    std::atomic<int> inside = 0;
    std::atomic<int> created = 0;
    std::atomic<bool> overlapped = false;
};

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

    TemporaryFolder sources_;
    CountingFactory factory_;
    FileWork work_{factory_};
    RunSaves run_;
};

TEST_F(FileWorkTest, SavesTheChosenPropertiesAndKeepsTheRest)
{
    const std::string source = makeWorkbook("Q3 Report.xlsx");
    Choices choices;
    choices[BuiltinProperty::Title] = {ChoiceMode::UseFileName, "typed but not chosen"};
    choices[BuiltinProperty::Subject] = {ChoiceMode::ChangeTo, "Überblick – März\ttab"};
    choices[BuiltinProperty::Author] = {ChoiceMode::ChangeTo, ""};
    choices[BuiltinProperty::Company] = {ChoiceMode::DoNotChange, "typed but not chosen"};
    choices[BuiltinProperty::Comments] = {ChoiceMode::ChangeTo, "bell \x07 inside"};
    const std::string target = Target::intoFolder(output()).pathFor(source);

    work_.save(source, choices, target, run_);

    const PropertyValues before{"Old title", "", "Old author", "", "Old company", "", "", ""};
    const PropertyValues after{"Q3 Report.xlsx",  "Überblick – März\ttab", "", "", "Old company", "", "",
                               "bell \x07 inside"};
    EXPECT_EQ(work_.read(target), after);
    EXPECT_EQ(work_.read(source), before);
    EXPECT_EQ(factory_.created, 3);
}

// The copy is recorded in the run: no later save of the run may replace it.
TEST_F(FileWorkTest, TheRunRecordsEachCopy)
{
    const std::string first = makeWorkbook("First.xlsx");
    const std::string second = makeWorkbook("Second.xlsx");
    const std::string target = output() + "/Book.xlsx";
    work_.save(first, {}, target, run_);
    try {
        work_.save(second, {}, target, run_);
        ADD_FAILURE() << "not refused";
    } catch (const SaveRefused& refused) {
        EXPECT_EQ(refused.kind(), SaveRefused::Kind::AlreadyWritten);
    }
    EXPECT_EQ(work_.read(target)[0], "Old title");
}

TEST_F(FileWorkTest, InPlaceSavesAListedWorkbookOverItself)
{
    const std::string source = makeWorkbook("Book.xlsx");
    run_.addListed(source);
    Choices choices;
    choices[BuiltinProperty::Keywords] = {ChoiceMode::ChangeTo, "in place"};

    work_.save(source, choices, Target::inPlace().pathFor(source), run_);

    EXPECT_EQ(work_.read(source)[static_cast<std::size_t>(BuiltinProperty::Keywords)], "in place");
    EXPECT_EQ(sources_.names(), (std::vector<std::string>{"Book.xlsx", "out"}));
}

struct FailureCase {
    const char* name;
    const char* fault; // "missing", "not a workbook", "listed target", "no output folder"
    const char* description;
};

class FileWorkFailures : public FileWorkTest, public testing::WithParamInterface<FailureCase> {};

// The first failure ends the file and is thrown as it is, an engine error or a refusal of the run.
TEST_P(FileWorkFailures, AreThrownAndLeaveNoCopy)
{
    const std::string fault = GetParam().fault;
    std::string source = sources_.file("Book.xlsx");
    std::string target = output() + "/Book.xlsx";
    if (fault == "not a workbook")
        test::writeFile(source, "just text");
    else if (fault != "missing")
        makeWorkbook("Book.xlsx");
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
        work_.save(source, choices, target, run_);
    } catch (const engine::EngineError& error) {
        thrown = "engine: " + error.description();
    } catch (const SaveRefused& refused) {
        thrown = "refused: " + std::string(refused.what());
    }

    // DIR in a description stands for the folder of the source.
    std::string expected = GetParam().description;
    for (auto at = expected.find("DIR"); at != std::string::npos; at = expected.find("DIR", at))
        expected.replace(at, 3, sources_.path());
    EXPECT_EQ(thrown, expected);
    EXPECT_EQ(factory_.created, 1);
    EXPECT_EQ(namesIn(output()),
              fault == "listed target" ? std::vector<std::string>{"Book.xlsx"} : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    FileWork, FileWorkFailures,
    testing::Values(
        FailureCase{"Missing", "missing", "engine: Cannot open \"DIR/Book.xlsx\": the file does not exist"},
        FailureCase{"NotAWorkbook", "not a workbook", "engine: Cannot open \"DIR/Book.xlsx\": it is not a workbook"},
        FailureCase{"ListedTarget", "listed target",
                    "refused: Cannot save \"DIR/out/Book.xlsx\" from \"DIR/Book.xlsx\": it would replace "
                    "\"DIR/out/Book.xlsx\", a workbook listed in this run"},
        FailureCase{"NoOutputFolder", "no output folder",
                    "engine: Cannot save \"DIR/gone/Book.xlsx\": cannot create a file in folder \"DIR/gone\" (No "
                    "such file or directory)"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// Several threads share one object: the factory is asked by one at a time, every copy is made and
// recorded.
TEST_F(FileWorkTest, CallsFromSeveralThreadsShareTheFactoryOneAtATime)
{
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
            for (int i = next++; i < kFiles; i = next++)
                work_.save(sources[i], choices, target.pathFor(sources[i]), run_);
        });
    threads.clear();

    EXPECT_FALSE(factory_.overlapped);
    EXPECT_EQ(factory_.created, kFiles);
    for (const std::string& source : sources) {
        EXPECT_EQ(work_.read(target.pathFor(source))[0], fileNameOf(source));
        EXPECT_THROW(run_.checkTarget(sources_.file("other.xlsx"), target.pathFor(source)), SaveRefused);
    }
}

} // namespace
} // namespace quillset::job
