#include "cli/OutputRules.h"

#include <gtest/gtest.h>

#include <string>

namespace quillset::cli {
namespace {

struct EscapeCase {
    const char* name;
    std::string text;
    std::string escaped;
};

class EscapeField : public testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeField, KeepsOneValueInOneField)
{
    EXPECT_EQ(escapeField(GetParam().text), GetParam().escaped);
}

INSTANTIATE_TEST_SUITE_P(OutputRules, EscapeField,
                         testing::Values(EscapeCase{"Empty", "", ""}, EscapeCase{"Plain", "Q3 Report", "Q3 Report"},
                                         EscapeCase{"Tab", "a\tb", "a\\tb"}, EscapeCase{"Newline", "a\nb", "a\\nb"},
                                         EscapeCase{"CarriageReturn", "a\r\nb", "a\\r\\nb"},
                                         EscapeCase{"Backslash", "C:\\Data\\", "C:\\\\Data\\\\"},
                                         EscapeCase{"EscapeLookalike", "\\t", "\\\\t"},
                                         EscapeCase{"OtherControl",
                                                    "a\x01"
                                                    "b\x7f",
                                                    "a\\x01b\\x7f"},
                                         EscapeCase{"TerminalSequence", "\x1b]0;title\x07\x1b[2J",
                                                    "\\x1b]0;title\\x07\\x1b[2J"},
                                         EscapeCase{"C1Control",
                                                    "a\xc2\x9b"
                                                    "31mb",
                                                    "a\\xc2\\x9b"
                                                    "31mb"},
                                         EscapeCase{"Utf8Kept", "\xc2\xa0\xc3\x9c \xe2\x9c\x93 \xf0\x9f\x98\x80",
                                                    "\xc2\xa0\xc3\x9c \xe2\x9c\x93 \xf0\x9f\x98\x80"},
                                         EscapeCase{"InvalidByte",
                                                    "a\xff"
                                                    "b",
                                                    "a\\xffb"},
                                         EscapeCase{"Overlong", "\xc0\x80", "\\xc0\\x80"},
                                         EscapeCase{"Surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
                                         EscapeCase{"CutSequence", "\xe2\x9c", "\\xe2\\x9c"}),
                         [](const testing::TestParamInfo<EscapeCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace quillset::cli
