// The run's record of saves on real files: names reached through links to folders, hard links.
#include "job/RunSaves.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace quillset {
namespace {

namespace fs = std::filesystem;

// Each case runs its steps, then asks checkTarget about source and target. An empty refused means
// the target must be accepted.
struct RunSavesCase {
    const char* name;
    // Steps, paths below a fresh folder with a/, out/ and outlink (a link to out): "file PATH", "list PATH",
    // "saved SOURCE TARGET" (writes the copy), "hardlink EXISTING NEW".
    std::vector<std::string> steps;
    std::string source;
    std::string target;
    std::optional<SaveRefused::Kind> refused;
};

// Each test works in a new real folder, so links to folders and hard links behave as on disk.
// TearDown removes the whole folder.
class RunSavesTest : public testing::TestWithParam<RunSavesCase> {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the XXXXXX in the buffer it is given, so pattern must be a writable
        // string. Afterwards it holds the created folder's path.
        std::string pattern = (fs::temp_directory_path() / "quillset-runsaves-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        fs::create_directories(root_ / "a");
        fs::create_directories(root_ / "out");
        // outlink is a link to out, so the same file can be reached under two paths.
        fs::create_directory_symlink(root_ / "out", root_ / "outlink");
    }
    void TearDown() override { fs::remove_all(root_); }

    std::string at(const std::string& relative) const { return (root_ / relative).string(); }

    fs::path root_;
};

TEST_P(RunSavesTest, RefusesOnlyOwnCopiesAndListedWorkbooks)
{
    RunSaves run;
    for (const std::string& step : GetParam().steps) {
        // A step splits at its first two spaces. For example, "saved b.xlsx out/B.xlsx" gives verb
        // saved, one b.xlsx and two out/B.xlsx. A one-path step leaves two empty, and paths cannot
        // hold spaces.
        const auto first = step.find(' ');
        const auto second = step.find(' ', first + 1);
        const std::string verb = step.substr(0, first);
        const std::string one =
            step.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
        const std::string two = second == std::string::npos ? std::string() : step.substr(second + 1);
        if (verb == "file")
            std::ofstream(at(one)) << one;
        else if (verb == "list")
            run.addListed(at(one));
        else if (verb == "saved") {
            // The copy is written before it is recorded, as a save would leave it on disk.
            std::ofstream(at(two)) << "copy of " << one;
            run.recordSaved(at(one), at(two));
        } else if (verb == "hardlink")
            fs::create_hard_link(at(one), at(two));
        else
            FAIL() << "unknown step " << step;
    }
    const std::string source = at(GetParam().source);
    const std::string target = at(GetParam().target);
    if (!GetParam().refused) {
        EXPECT_NO_THROW(run.checkTarget(source, target));
        return;
    }
    try {
        run.checkTarget(source, target);
        ADD_FAILURE() << "not refused";
    } catch (const SaveRefused& refused) {
        // A refusal must give the case's kind, count as RefusedByRun and quote the source path.
        EXPECT_EQ(refused.refusal(), *GetParam().refused);
        EXPECT_EQ(refused.kind(), job::FailureKind::RefusedByRun);
        const std::string description = refused.what();
        EXPECT_NE(description.find("\"" + source + "\""), std::string::npos) << description;
    }
}

using Kind = SaveRefused::Kind;
// A target is accepted when it is new, when it is an unlisted file from before, or when it is a
// listed workbook saved over itself through the link. It is refused when it is the run's own copy
// (directly, through the linked folder or by a hard link) or when it is a listed workbook, even
// one reached under another name. Each case is named after its name field.
INSTANTIATE_TEST_SUITE_P(
    RunSaves, RunSavesTest,
    testing::Values(RunSavesCase{"NewTarget", {"file a/B.xlsx", "list a/B.xlsx"}, "a/B.xlsx", "out/B.xlsx", {}},
                    RunSavesCase{"UnlistedFileFromBefore",
                                 {"file a/B.xlsx", "file out/B.xlsx", "list a/B.xlsx"},
                                 "a/B.xlsx",
                                 "out/B.xlsx",
                                 {}},
                    RunSavesCase{"WorkbookOverItselfThroughALink",
                                 {"file out/B.xlsx", "list out/B.xlsx"},
                                 "out/B.xlsx",
                                 "outlink/B.xlsx",
                                 {}},
                    RunSavesCase{"OwnCopy",
                                 {"file a/B.xlsx", "file b.xlsx", "saved b.xlsx out/B.xlsx"},
                                 "a/B.xlsx",
                                 "out/B.xlsx",
                                 Kind::AlreadyWritten},
                    RunSavesCase{"OwnCopyThroughALinkedFolder",
                                 {"file a/B.xlsx", "file b.xlsx", "saved b.xlsx out/B.xlsx"},
                                 "a/B.xlsx",
                                 "outlink/B.xlsx",
                                 Kind::AlreadyWritten},
                    RunSavesCase{
                        "OwnCopyUnderAnotherName",
                        {"file a/B.xlsx", "file b.xlsx", "saved b.xlsx out/B.xlsx", "hardlink out/B.xlsx out/C.xlsx"},
                        "a/B.xlsx",
                        "out/C.xlsx",
                        Kind::AlreadyWritten},
                    RunSavesCase{"ListedWorkbook",
                                 {"file a/B.xlsx", "file out/B.xlsx", "list a/B.xlsx", "list out/B.xlsx"},
                                 "a/B.xlsx",
                                 "out/B.xlsx",
                                 Kind::ListedWorkbook},
                    RunSavesCase{"ListedWorkbookUnderAnotherName",
                                 {"file a/B.xlsx", "file a/Other.xlsx", "hardlink a/Other.xlsx out/B.xlsx",
                                  "list a/B.xlsx", "list a/Other.xlsx"},
                                 "a/B.xlsx",
                                 "out/B.xlsx",
                                 Kind::ListedWorkbook}),
    [](const testing::TestParamInfo<RunSavesCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace quillset
