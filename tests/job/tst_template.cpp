// The placeholders of --templates, expanded for one file, and the faults found before any file.
#include "job/Template.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

namespace quillset::job {
namespace {

// One expansion row: the template text, the path of the file it is expanded for, and the text
// expected.
struct ExpandCase {
    const char* name;
    std::string text;
    std::string path;
    std::string expanded;
};

class TemplateExpansion : public testing::TestWithParam<ExpandCase> {};

TEST_P(TemplateExpansion, GivesTheFilesValues)
{
    // Every row shares index 7, one date and one modification time, so {index}, {date} and {mtime}
    // give the same text in each row. expandTemplate's third argument is what {old} becomes.
    const TemplateFields fields{GetParam().path, 7, "2024-03-05", "2024-05-01T09:30:00Z"};
    EXPECT_EQ(expandTemplate(GetParam().text, fields, "old value"), GetParam().expanded);
}

// A doubled brace stands for one brace, so "{{{ext}}}" gives "{xlsx}". The stem drops only the
// last extension, so "a.b.xls" gives "a.b", and a name that starts with a dot, such as ".hidden",
// has no extension. {folder} is the name of the folder that holds the file after "." steps are set
// aside, so "/data/x/./Book.xlsx" gives "x".
INSTANTIATE_TEST_SUITE_P(
    Template, TemplateExpansion,
    testing::Values(ExpandCase{"Name", "{name}", "/data/Q3 Report.xlsx", "Q3 Report.xlsx"},
                    ExpandCase{"Stem", "{stem}", "/data/Q3 Report.xlsx", "Q3 Report"},
                    ExpandCase{"StemOfTwoDots", "{stem}", "/data/a.b.xls", "a.b"},
                    ExpandCase{"Ext", "{ext}", "/data/a.b.xls", "xls"},
                    ExpandCase{"ExtOfNoExtension", "[{ext}]", "/data/README", "[]"},
                    ExpandCase{"LeadingDotIsNoExtension", "{stem}|{ext}", "/data/.hidden", ".hidden|"},
                    ExpandCase{"Folder", "{folder}", "/data/2024 Reports/Book.xlsx", "2024 Reports"},
                    ExpandCase{"FolderOfDotPath", "{folder}", "/data/x/./Book.xlsx", "x"},
                    ExpandCase{"Index", "#{index}", "/data/Book.xlsx", "#7"},
                    ExpandCase{"Date", "{date}", "/data/Book.xlsx", "2024-03-05"},
                    ExpandCase{"Mtime", "{mtime}", "/data/Book.xlsx", "2024-05-01T09:30:00Z"},
                    ExpandCase{"Old", "{old}; audited", "/data/Book.xlsx", "old value; audited"},
                    ExpandCase{"Braces", "{{name}} }}{{", "/data/Book.xlsx", "{name} }{"},
                    ExpandCase{"Several", "{stem} ({index}) {{{ext}}}", "/d/B.xlsx", "B (7) {xlsx}"},
                    ExpandCase{"NoPlaceholder", "plain ä text", "/d/B.xlsx", "plain ä text"}),
    [](const testing::TestParamInfo<ExpandCase>& info) { return std::string(info.param.name); });

// One bound row: the template, the length of the {old} value, and whether expansion must throw
// TemplateTooLong.
struct BoundCase {
    const char* name;
    std::string text;
    std::size_t oldSize;
    bool refused;
};

class TemplateBound : public testing::TestWithParam<BoundCase> {};

// A value may grow to what a property part may hold and no further; past that it is refused while it
// is expanded, before the whole of it is built.
TEST_P(TemplateBound, RefusesAValueNoPropertyPartCouldHold)
{
    // The old value is oldSize copies of 'o', so each {old} adds exactly oldSize bytes.
    const std::string old(GetParam().oldSize, 'o');
    const TemplateFields fields{"/data/Book.xlsx", 1, "2024-03-05", {}};
    if (!GetParam().refused) {
        // The limit is 4 << 20 = 4194304 bytes, and a value of exactly that size is accepted: four
        // {old} of 1 << 20 bytes fill it to the byte.
        EXPECT_EQ(expandTemplate(GetParam().text, fields, old).size(), std::size_t(4) << 20);
        return;
    }
    try {
        expandTemplate(GetParam().text, fields, old);
        // Reached only when expandTemplate returns instead of throwing.
        ADD_FAILURE() << "not refused";
    } catch (const TemplateTooLong& tooLong) {
        EXPECT_EQ(std::string(tooLong.what()), "the value would be more than 4194304 bytes (4 MiB) once expanded, "
                                               "the most a property part may hold");
    }
}

// Builds a long template from times copies of piece; when times is zero the result is the empty
// string.
std::string repeated(std::string_view piece, std::size_t times)
{
    std::string text;
    for (std::size_t i = 0; i < times; ++i)
        text += piece;
    return text;
}

// Each refused row passes the 4194304-byte limit in its own way. One literal byte follows four
// full {old}. 2000 {old} of 1 MiB would need 2000 MiB and must be refused before it is built. A
// single {old} is 4194305 bytes. 500000 copies of {name}, each 9 bytes for "Book.xlsx", make
// 4500000 bytes without {old}. The last row is one byte short of the limit, plus two literal
// braces.
INSTANTIATE_TEST_SUITE_P(Template, TemplateBound,
                         testing::Values(BoundCase{"OldToTheLimit", "{old}{old}{old}{old}", 1 << 20, false},
                                         BoundCase{"OneByteMore", "{old}{old}{old}{old}x", 1 << 20, true},
                                         BoundCase{"OldTwoThousandTimes", repeated("{old}", 2000), 1 << 20, true},
                                         BoundCase{"ALongOldAlone", "{old}", (4 << 20) + 1, true},
                                         BoundCase{"NamesWithoutOld", repeated("{name}", 500'000), 0, true},
                                         BoundCase{"LiteralBraces", "{old}" + repeated("{{", 2), (4 << 20) - 1, true}),
                         [](const testing::TestParamInfo<BoundCase>& info) { return std::string(info.param.name); });

TEST(Template, FolderOfARelativePathIsTheCurrentFoldersName)
{
    // A bare file name has no folder in its path, so {folder} must come from the working directory
    // of the process.
    const TemplateFields fields{"Book.xlsx", 1, "2024-01-01", {}};
    EXPECT_EQ(expandTemplate("{folder}", fields, ""), std::filesystem::current_path().filename().string());
}

struct FaultCase {
    const char* name;
    std::string text;
    std::string fault; // "" for none
};

class TemplateFaults : public testing::TestWithParam<FaultCase> {};

TEST_P(TemplateFaults, AreFoundBeforeAnyFile)
{
    // templateFault gives no value for a sound template, and value_or("") turns that into the
    // empty string that the "Fine", "Empty" and "Mtime" rows expect.
    EXPECT_EQ(templateFault(GetParam().text).value_or(""), GetParam().fault);
}

// Placeholder names match in one letter case only, so "{Name}" is unknown, and "{}" is an unknown
// empty name. Character positions count from 1: the "{" of "ab{name" is character 3 and the "}" of
// "a}b" is character 2.
INSTANTIATE_TEST_SUITE_P(
    Template, TemplateFaults,
    testing::Values(FaultCase{"Fine", "{stem} {{x}}", ""}, FaultCase{"Empty", "", ""},
                    FaultCase{"Mtime", "{mtime}", ""},
                    FaultCase{"Unknown", "{stem} {author}", "unknown placeholder {author}"},
                    FaultCase{"EmptyPlaceholder", "a{}b", "unknown placeholder {}"},
                    FaultCase{"CaseMatters", "{Name}", "unknown placeholder {Name}"},
                    FaultCase{"Unclosed", "ab{name",
                              "a \"{\" without its \"}\" at character 3 (write \"{{\" for a brace)"},
                    FaultCase{"LoneClose", "a}b", "a lone \"}\" at character 2 (write \"}}\" for a brace)"}),
    [](const testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

TEST(Template, TodayIsAnIsoDate)
{
    // The pattern checks only the YYYY-MM-DD shape with a year from 2000 to 2099, not a real
    // calendar date. The streamed value shows the actual date when the check fails.
    EXPECT_TRUE(std::regex_match(todayIsoDate(), std::regex("20[0-9]{2}-[01][0-9]-[0-3][0-9]"))) << todayIsoDate();
}

} // namespace
} // namespace quillset::job
