// The target path rule: into an output folder under the source's file name, or in place.
#include "job/Target.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quillset::job {
namespace {

// One row of the table: a folder, or none for the in-place target, then a source path and the path
// that the target must give for it.
struct TargetCase {
    const char* name;
    std::optional<std::string> folder; // none: in place
    std::string source;
    std::string target;
};

class TargetPath : public testing::TestWithParam<TargetCase> {};

TEST_P(TargetPath, IsFolderSlashFileNameOrTheSourceItself)
{
    const TargetCase& row = GetParam();
    // A row with a folder builds an into-folder target and a row without one builds the in-place
    // target, so isInPlace must be true exactly when the row has no folder.
    const Target target = row.folder ? Target::intoFolder(*row.folder) : Target::inPlace();
    EXPECT_EQ(target.isInPlace(), !row.folder);
    EXPECT_EQ(target.pathFor(row.source), row.target);
    // targetPathFor needs a folder, so it is checked only on rows that have one, and there it must
    // agree with Target::pathFor.
    if (row.folder) {
        EXPECT_EQ(targetPathFor(*row.folder, row.source), row.target);
    }
}

// The folder's trailing slashes fold into one separator, so "/out///" with "/data/Book1.xlsx"
// gives "/out/Book1.xlsx", and the root gives "/Book1.xlsx". A backslash is kept as part of the
// file name. In place, the source comes back unchanged, with "//" and ".." left as they are.
INSTANTIATE_TEST_SUITE_P(
    Target, TargetPath,
    testing::Values(TargetCase{"Plain", "/out", "/data/Book1.xlsx", "/out/Book1.xlsx"},
                    TargetCase{"TrailingSlash", "/out/", "/data/Book1.xlsx", "/out/Book1.xlsx"},
                    TargetCase{"TrailingSlashes", "/out///", "/data/Book1.xlsx", "/out/Book1.xlsx"},
                    TargetCase{"Root", "/", "/data/Book1.xlsx", "/Book1.xlsx"},
                    TargetCase{"RelativeFolder", "out", "Book1.xlsx", "out/Book1.xlsx"},
                    TargetCase{"SourceWithoutFolder", "/out", "Q3 Report.xlsx", "/out/Q3 Report.xlsx"},
                    TargetCase{"BackslashIsPartOfTheName", "/out", "/data/a\\b.xlsx", "/out/a\\b.xlsx"},
                    TargetCase{"InPlace", std::nullopt, "/data/Book1.xlsx", "/data/Book1.xlsx"},
                    TargetCase{"InPlaceWithoutFolder", std::nullopt, "Book1.xlsx", "Book1.xlsx"},
                    TargetCase{"InPlaceKeepsThePathAsGiven", std::nullopt, "/data//x/../Book1.xlsx",
                               "/data//x/../Book1.xlsx"}),
    [](const testing::TestParamInfo<TargetCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace quillset::job
