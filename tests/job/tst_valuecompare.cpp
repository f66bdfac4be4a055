// How a values table's cell compares with a file's value, and the apostrophe that keeps a spreadsheet
// program from evaluating a cell.
#include "job/ValueCompare.h"
#include "job/ValuesTable.h"

#include <gtest/gtest.h>

#include <string>

namespace quillset::job {
namespace {

// sameTextAsShown takes CRLF, a lone CR and LF as one line break each, and only the kind of break
// may differ. "x\r\r\ny" is a CR then a CRLF, two breaks, so it equals "x\n\ny". "a\n\n" has one
// break more than "a\n" and differs. Spaces and letter case must match exactly.
TEST(ValueCompare, LineEndsCompareEqualAndNothingElseDoes)
{
    struct Case {
        std::string a, b;
        bool same;
    };
    const Case cases[] = {
        {"one\r\ntwo", "one\ntwo", true},
        {"one\rtwo", "one\ntwo", true},
        {"a\r\n\r\nb", "a\n\nb", true},
        {"end\r", "end\n", true},
        {"a\r\n", "a\r\n", true},
        {"a\n\n", "a\n", false},
        {"a\r\n", "a", false},
        {"a b", "a  b", false},
        {"Title", "title", false},
        {"", "", true},
        {"x\r\r\ny", "x\n\ny", true},
        {"x", "x\r", false},
    };
    // Each pair is checked in both orders, so the comparison must not depend on which side is
    // which.
    for (const Case& c : cases) {
        EXPECT_EQ(sameTextAsShown(c.a, c.b), c.same) << c.a << " | " << c.b;
        EXPECT_EQ(sameTextAsShown(c.b, c.a), c.same) << c.b << " | " << c.a;
    }
}

// compareCell reads the cell as the type of the stored value: Same or Differs when it reads,
// NotOfType when it does not.
TEST(ValueCompare, TypedValuesCompareByValue)
{
    struct Case {
        std::string type, stored, cell;
        CellMatch match;
    };
    using enum CellMatch;
    // Booleans take TRUE, True and 1, or FALSE and 0, but not "yes" or an empty cell. Numbers
    // compare as values, so "1e5" equals "100000", while "14,03" is no number. Integers ignore
    // leading zeros and the sign of zero, take "1e5" but not "4.5", and still tell
    // "18446744073709551615" from one less. Dates compare as instants: "12:30:00+02:00" equals
    // "10:30:00Z", and a bare date means midnight UTC.
    const Case cases[] = {
        {"boolean", "true", "TRUE", Same},
        {"boolean", "true", "True", Same},
        {"boolean", "true", "1", Same},
        {"boolean", "false", "FALSE", Same},
        {"boolean", "false", "0", Same},
        {"boolean", "false", "true", Differs},
        {"boolean", "true", "yes", NotOfType},
        {"boolean", "true", "", NotOfType},
        {"number", "14.0300", "14.03", Same},
        {"number", "100000", "1e5", Same},
        {"number", "-2.5", "-2.50", Same},
        {"number", "14.03", "14.031", Differs},
        {"number", "14.03", "14,03", NotOfType},
        {"number", "1", "one", NotOfType},
        {"integer", "4", "04", Same},
        {"integer", "123", "00123", Same},
        {"integer", "4", "5", Differs},
        {"integer", "4", "4.5", NotOfType},
        {"integer", "100000", "1e5", Same},
        {"integer", "-7", "-007", Same},
        {"integer", "0", "-0", Same},
        {"integer", "18446744073709551615", "18446744073709551614", Differs},
        {"integer", "9223372036854775807", "+9223372036854775807", Same},
        {"date", "2024-01-05T00:00:00Z", "2024-01-05", Same},
        {"date", "2024-01-05T10:30:00Z", "2024-01-05T12:30:00+02:00", Same},
        {"date", "2024-01-05T10:30:00Z", "2024-01-05T10:30:00.000Z", Same},
        {"date", "2024-01-05T10:30:00Z", "2024-01-05T10:30:01Z", Differs},
        {"date", "2024-01-05T00:00:00Z", "2024-01-06", Differs},
        {"date", "2024-01-05T00:00:00Z", "01/05/24", NotOfType},
        {"date", "2024-01-05T00:00:00Z", "2024-13-05", NotOfType},
        {"text", "a\r\nb", "a\nb", Same},
        {"text", "14.0300", "14.03", Differs},
        {"text", "TRUE", "true", Differs},
        {"other", "", "", Same},
        {"other", "", "x", Differs},
        // A stored value that does not read as its type compares as exact text.
        {"number", "n/a", "n/a", Same},
        {"number", "n/a", "1", Differs},
    };
    // The failure message gives the type, the stored value and the cell.
    for (const Case& c : cases)
        EXPECT_EQ(compareCell(c.type, c.stored, c.cell), c.match) << c.type << ": " << c.stored << " | " << c.cell;
}

// protectedCell puts one apostrophe before a value that starts with "=", "+", "-", "@", a tab or a
// CR, or that starts with apostrophes followed by one of those. Other values, such as "'quoted'",
// "1-2" or lone apostrophes, stay as they are. valueOfCell removes that one apostrophe again.
TEST(ValueCompare, FormulaLikeCellsAreProtectedAndReadBackAsTheyWere)
{
    struct Case {
        std::string value, cell;
    };
    const Case cases[] = {
        {"=1+1", "'=1+1"},
        {"+49 30", "'+49 30"},
        {"-5", "'-5"},
        {"@home", "'@home"},
        {"\tx", "'\tx"},
        {"\rx", "'\rx"},
        {"'=x", "''=x"},
        {"''-1", "'''-1"},
        {"'quoted'", "'quoted'"},
        {"a=b", "a=b"},
        {"", ""},
        {"'", "'"},
        {"''", "''"},
        {"1-2", "1-2"},
    };
    // Both directions are checked, so a protected cell must read back as exactly the original
    // value.
    for (const Case& c : cases) {
        EXPECT_EQ(protectedCell(c.value), c.cell) << c.value;
        EXPECT_EQ(valueOfCell(c.cell), c.value) << c.cell;
    }
}

// A table read back gives the values, not the protected cells, the path included.
TEST(ValueCompare, TheValuesTableReadsProtectedCellsAsTheirValues)
{
    // Protection is undone in every column, the Path column included. "'''@x" loses one apostrophe
    // and becomes "''@x", but "'plain" keeps its apostrophe because "plain" needs no protection.
    const ValuesTable table =
        readValuesTable("Path,Title,custom:Ref\r\n'-dash.xlsx,'=1+1,'''@x\r\nb.xlsx,'plain,\r\n", "", false);
    ASSERT_EQ(table.rows.size(), 2u);
    const ValuesRow first = table.rows[0];
    EXPECT_EQ(first.path, "-dash.xlsx");
    // Index 0 of builtin is the slot that the Title column fills here.
    EXPECT_EQ(first.builtin[0], "=1+1");
    EXPECT_EQ(first.custom[0].text, "''@x");
    EXPECT_EQ(table.rows[1].builtin[0], "'plain");
}

} // namespace
} // namespace quillset::job
