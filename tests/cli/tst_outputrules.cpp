/*
 * Tests the escaping used in output. escapeField() makes any text safe to place in one
 * tab-separated field on one line. jsonString() makes a valid JSON string. jsonObject() and
 * jsonFailure() build the JSON line for one file or for one failure. The two escapers are
 * table-driven: each case's name becomes its gtest name through the naming lambda, so a failing
 * case is reported by name. The names must therefore be unique and made of identifier characters.
 */
#include "cli/OutputRules.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace quillset::cli {
namespace {

// One row of the escapeField table: the case name, the input text, and the exact expected output.
struct EscapeCase {
    const char* name;
    std::string text;
    std::string escaped;
};

class EscapeField : public testing::TestWithParam<EscapeCase> {};

// As the cases require, tab, newline and carriage return become backslash letters, and a backslash
// is doubled, so an escaped "\t" can never be mistaken for an original one. Other control bytes,
// and every byte of an ill-formed or cut UTF-8 sequence, become a lowercase "\xNN". Well-formed
// multibyte characters pass through unchanged.
TEST_P(EscapeField, KeepsOneValueInOneField)
{
    EXPECT_EQ(escapeField(GetParam().text), GetParam().escaped);
}

// Some literals are split in two because a hex escape takes every hex digit that follows it.
// Written as one literal, "\x01b" would be a single char rather than 0x01 followed by the letter
// b.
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

// One row of the jsonString table, with its expected output including the surrounding quotes.
struct JsonCase {
    const char* name;
    std::string text;
    std::string json;
};

class JsonString : public testing::TestWithParam<JsonCase> {};

TEST_P(JsonString, IsValidJsonOfTheText)
{
    EXPECT_EQ(jsonString(GetParam().text), GetParam().json);
}

INSTANTIATE_TEST_SUITE_P(OutputRules, JsonString,
                         testing::Values(JsonCase{"Empty", "", "\"\""}, JsonCase{"Plain", "Q3 Report", "\"Q3 Report\""},
                                         JsonCase{"QuoteAndBackslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
                                         JsonCase{"ShortEscapes", "\n\t\r\b\f", "\"\\n\\t\\r\\b\\f\""},
                                         JsonCase{"OtherControls", std::string("\x01\x1f\0", 3),
                                                  "\"\\u0001\\u001f\\u0000\""},
                                         JsonCase{"DeleteAndC1Kept", "\x7f\xc2\x85", "\"\x7f\xc2\x85\""},
                                         JsonCase{"Unicode", "Über – 日本 😀", "\"Über – 日本 😀\""},
                                         JsonCase{"InvalidUtf8", "a\xff\xc3(", "\"a\xef\xbf\xbd\xef\xbf\xbd(\""},
                                         JsonCase{"Slash", "a/b", "\"a/b\""}),
                         [](const testing::TestParamInfo<JsonCase>& info) { return std::string(info.param.name); });

// Checks that properties are written in built-in order, that empty values appear as "", and that
// custom entries appear as objects with name, type and value, in their own order.
TEST(OutputRules, JsonObjectsOfAFileAndOfAFailure)
{
    job::FileDetails details;
    details.format = "Office Open XML workbook";
    const std::array<std::string, 8> eight{"T", "", "A\"", "", "", "", "", "two\nlines"};
    // `every` is indexed by the enum's numeric value, so the cast places each text at its
    // property's slot.
    for (std::size_t i = 0; i < eight.size(); ++i)
        details.every[static_cast<std::size_t>(engine::kBuiltinProperties[i])] = eight[i];
    details.custom = {{"Dept", "text", "Sales"}, {"Count", "integer", "42"}};
    EXPECT_EQ(jsonObject("/d/a.xlsx", details),
              "{\"path\": \"/d/a.xlsx\", \"format\": \"Office Open XML workbook\", \"properties\": {\"Title\": \"T\", "
              "\"Subject\": \"\", \"Author\": \"A\\\"\", \"Manager\": \"\", \"Company\": \"\", \"Category\": \"\", "
              "\"Keywords\": \"\", \"Comments\": \"two\\nlines\"}, \"custom\": [{\"name\": \"Dept\", \"type\": "
              "\"text\", \"value\": \"Sales\"}, {\"name\": \"Count\", \"type\": \"integer\", \"value\": \"42\"}]}");
    // Only the columns asked for, and of those only the ones the format has a place for.
    details.every[static_cast<std::size_t>(engine::BuiltinProperty::Created)] = "2024-05-01T09:30:00Z";
    // Resetting the optional makes Manager absent, which is not the same as present and empty.
    details.every[static_cast<std::size_t>(engine::BuiltinProperty::Manager)].reset();
    const std::array columns{engine::BuiltinProperty::Created, engine::BuiltinProperty::Manager,
                             engine::BuiltinProperty::Title, engine::BuiltinProperty::PrintedBy};
    // With columns given, properties follow the columns' order, so Created comes before Title.
    // Manager, now absent, and PrintedBy, never set, produce no member at all.
    EXPECT_TRUE(jsonObject("a", details, columns)
                    .starts_with("{\"path\": \"a\", \"format\": \"Office Open XML workbook\", \"properties\": "
                                 "{\"Created\": \"2024-05-01T09:30:00Z\", \"Title\": \"T\"}, \"custom\": ["));
    details.custom.clear();
    // When reading the custom properties failed, "custom" stays an empty array and a "customError"
    // member carries the reason.
    details.customFault = "not handled";
    EXPECT_TRUE(jsonObject("a", details).ends_with("\"custom\": [], \"customError\": \"not handled\"}"));
    // The path of a failure is escaped like any other string, so its tab appears as \t.
    EXPECT_EQ(jsonFailure("a\tb", "not-found", "Cannot \"x\""),
              "{\"path\": \"a\\tb\", \"error\": {\"kind\": \"not-found\", \"message\": \"Cannot \\\"x\\\"\"}}");
}

} // namespace
} // namespace quillset::cli
