// The values table of --values: its columns, its rows per file, and its faults with their lines.
#include "job/ValuesTable.h"

#include <gtest/gtest.h>

#include <array>
#include <stdexcept>
#include <string>

namespace quillset::job {
namespace {

using engine::BuiltinProperty;

// Path is no property and appears in neither column list. builtinColumns keeps the header's order,
// Author then Title.
TEST(ValuesTable, ColumnsPresentGiveValuesAbsentOnesNothing)
{
    // Relative paths are joined to "/lists", while "/abs/b.xls" stays as it is. A quoted cell may
    // hold a line break, and the CRLF record ends do not become part of any value.
    const ValuesTable table = readValuesTable("Path,Author,Title,custom:Dept\r\n"
                                              "a.xlsx,Ada,,Sales\r\n"
                                              "/abs/b.xls,\"Two\nlines\",T,\r\n",
                                              "/lists", false);
    EXPECT_EQ(table.builtinColumns, (std::vector<BuiltinProperty>{BuiltinProperty::Author, BuiltinProperty::Title}));
    EXPECT_EQ(table.customColumns, std::vector<std::string>{"Dept"});
    ASSERT_EQ(table.rows.size(), 2u);

    const ValuesRow& first = table.rows[0];
    EXPECT_EQ(first.line, 2u);
    EXPECT_EQ(first.path, "/lists/a.xlsx");
    EXPECT_EQ(first.builtin[static_cast<std::size_t>(BuiltinProperty::Author)], "Ada");
    EXPECT_EQ(first.builtin[static_cast<std::size_t>(BuiltinProperty::Title)], ""); // an empty cell empties
    // A property without a column stays nullopt, unlike Title, whose present but empty cell gives
    // "".
    EXPECT_EQ(first.builtin[static_cast<std::size_t>(BuiltinProperty::Subject)], std::nullopt);
    // Each row has one CustomChoice for each custom column, in column order, even when its cell is
    // empty.
    EXPECT_EQ(first.custom, (std::vector<CustomChoice>{{"Dept", "Sales", true}}));

    const ValuesRow& second = table.rows[1];
    EXPECT_EQ(second.line, 3u);
    EXPECT_EQ(second.path, "/abs/b.xls");
    EXPECT_EQ(second.builtin[static_cast<std::size_t>(BuiltinProperty::Author)], "Two\nlines");
    EXPECT_EQ(second.custom, (std::vector<CustomChoice>{{"Dept", std::nullopt, true}})); // an empty cell removes
}

// Any built-in property may have a column, named in any case, as --show --properties writes it.
TEST(ValuesTable, EveryBuiltinPropertyMayHaveAColumn)
{
    // Built-in names match in any letter case, as "lastModifiedBy" shows, and bare LF line ends
    // are read as well.
    const ValuesTable table =
        readValuesTable("Path,lastModifiedBy,Created,TotalEditingTime\na,Ada,2024-05-01T09:30:00Z,\n", "", false);
    EXPECT_EQ(table.builtinColumns,
              (std::vector<BuiltinProperty>{BuiltinProperty::LastModifiedBy, BuiltinProperty::Created,
                                            BuiltinProperty::TotalEditingTime}));
    const ValuesRow row = table.rows.at(0);
    EXPECT_EQ(row.builtin[static_cast<std::size_t>(BuiltinProperty::LastModifiedBy)], "Ada");
    EXPECT_EQ(row.builtin[static_cast<std::size_t>(BuiltinProperty::Created)], "2024-05-01T09:30:00Z");
    EXPECT_EQ(row.builtin[static_cast<std::size_t>(BuiltinProperty::TotalEditingTime)], "");
    EXPECT_EQ(row.builtin[static_cast<std::size_t>(BuiltinProperty::Title)], std::nullopt);
    const std::array columns{BuiltinProperty::Created, BuiltinProperty::PrintedBy};
    // Given explicit built-in columns, valuesHeader writes Path, then those columns in the order
    // given, then each custom name after "custom:".
    EXPECT_EQ(valuesHeader({"Dept"}, columns),
              (std::vector<std::string>{"Path", "Created", "PrintedBy", "custom:Dept"}));
}

// --show lists a custom property whose name is empty under "custom:", so the table takes it back.
TEST(ValuesTable, ACustomColumnWithAnEmptyNameIsTaken)
{
    // An empty custom name is a column of its own, apart from "Ref".
    const ValuesTable table = readValuesTable("Path,custom:,custom:Ref\na,x,\n", "", false);
    EXPECT_EQ(table.customColumns, (std::vector<std::string>{"", "Ref"}));
    EXPECT_EQ(table.rows.at(0).custom, (std::vector<CustomChoice>{{"", "x", true}, {"Ref", std::nullopt, true}}));
}

TEST(ValuesTable, RelativePathsWithoutAFolderStayRelative)
{
    // With an empty folder a relative path stays as written; with "/" it is joined to the root.
    EXPECT_EQ(readValuesTable("Path\nsub/a.xlsx\n", "", false).rows.at(0).path, "sub/a.xlsx");
    EXPECT_EQ(readValuesTable("Path\nsub/a.xlsx\n", "/", false).rows.at(0).path, "/sub/a.xlsx");
}

TEST(ValuesTable, HeaderIsWhatShowWrites)
{
    // Without a column list, valuesHeader writes Path, eight built-in properties from Title to
    // Comments, and then the custom names in the order given.
    EXPECT_EQ(valuesHeader({"Dept", "Ref no"}),
              (std::vector<std::string>{"Path", "Title", "Subject", "Author", "Manager", "Company", "Category",
                                        "Keywords", "Comments", "custom:Dept", "custom:Ref no"}));
}

// A custom column's header may carry the property's type, which is no part of its name; a name that
// itself ends as such a suffix does is written with its type, so that it reads back whole.
TEST(ValuesTable, CustomHeadersCarryTypesThatReadBackAsTheName)
{
    // types holds the type words to write, and typed asks for them to be written.
    struct Case {
        std::string name;
        std::vector<std::string> types;
        bool typed;
        std::string header;
    };
    // Several types are joined by "/", and no types at all writes "(text)". "Note (date)" already
    // ends in a type word, so its type is written even when typed is false; reading back strips
    // only the last suffix and gives "Note (date)". "Size (cm)" needs no suffix, since "cm" is no
    // type word.
    const Case cases[] = {
        {"Reviewed", {"boolean"}, true, "custom:Reviewed (boolean)"},
        {"Reviewed", {"boolean"}, false, "custom:Reviewed"},
        {"Mixed", {"integer", "text"}, true, "custom:Mixed (integer/text)"},
        {"Unknown", {}, true, "custom:Unknown (text)"},
        {"Note (date)", {"text"}, false, "custom:Note (date) (text)"},
        {"Note (date)", {"text"}, true, "custom:Note (date) (text)"},
        {"Size (cm)", {"number"}, false, "custom:Size (cm)"},
        {"Size (cm)", {"number"}, true, "custom:Size (cm) (number)"},
        {"", {"text"}, true, "custom: (text)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        EXPECT_EQ(customHeader(c.name, c.types, c.typed), c.header);
        // Each header must read back as a table whose only custom column is exactly the original
        // name.
        EXPECT_EQ(readValuesTable("Path," + c.header + "\na,x\n", "", false).customColumns,
                  std::vector<std::string>{c.name});
    }
    // Only the engine's own words, as it spells them, are types; anything else stays in the name.
    EXPECT_EQ(readValuesTable("Path,custom:A (Boolean/TEXT),custom:B (bool)\na,x,y\n", "", false).customColumns,
              (std::vector<std::string>{"A (Boolean/TEXT)", "B (bool)"}));
}

// A sheet's rows are read as a CSV table's lines are; its faults name the row.
TEST(ValuesTable, SheetRowsAreReadLikeLinesAndFaultsNameTheRow)
{
    // Each SheetRow is a row number and its cells. Row 2 is missing, so the numbers need not
    // follow on, and row 3 has fewer cells than the header.
    const std::vector<engine::SheetRow> sheet = {
        {1, {"Path", "Title", "custom:Reviewed (boolean)"}}, {3, {"a.xlsx"}}, {4, {"b.xlsx", "T", "TRUE"}}};
    const ValuesTable table = readValuesSheet(sheet, "/lists", false);
    EXPECT_EQ(table.customColumns, std::vector<std::string>{"Reviewed"});
    ASSERT_EQ(table.rows.size(), 2u);
    // line takes the sheet's row number, not the row's place in the vector.
    EXPECT_EQ(table.rows[0].line, 3u);
    EXPECT_EQ(table.rows[0].path, "/lists/a.xlsx");
    // A cell missing from a short row reads as an empty cell, not as an absent column.
    EXPECT_EQ(table.rows[0].builtin[static_cast<std::size_t>(BuiltinProperty::Title)], "");
    EXPECT_EQ(table.rows[1].custom, (std::vector<CustomChoice>{{"Reviewed", "TRUE", true}}));

    // faultOf gives the CsvError message, or "(no fault)" when the sheet reads without one.
    const auto faultOf = [](const std::vector<engine::SheetRow>& rows) {
        try {
            readValuesSheet(rows, "", false);
        } catch (const CsvError& error) {
            return std::string(error.what());
        }
        return std::string("(no fault)");
    };
    // Sheet faults say "row" where a CSV table's faults say "line". A cell beyond the header's
    // last column is a fault, while a short row is not.
    EXPECT_EQ(faultOf({{2, {"Path", "Title"}}, {7, {"a", "T", "extra"}}}),
              "row 7: a cell lies outside the header's columns");
    EXPECT_EQ(
        faultOf({{1, {"Path", "Colour"}}}),
        "row 1: unknown column \"Colour\" (the columns are Path, the built-in properties' names and custom:NAME)");
    EXPECT_EQ(faultOf({{1, {"Path"}}, {2, {"a"}}, {9, {"./a"}}}),
              "row 9: the file \"./a\" is given again (first on line 2)");
    // An empty sheet reports its missing header on row 1.
    EXPECT_EQ(faultOf({}), "row 1: the table has no header");
}

// Spreadsheet programs of many locales separate by semicolons, others by tabs; the header tells which,
// and its names are taken in any case.
TEST(ValuesTable, TheHeaderChoosesTheSeparatorAndNamesMatchInAnyCase)
{
    // Each text is one table with its own separator: a semicolon, a tab or a comma. Only the
    // chosen separator splits cells, so "x,y" is one cell after a semicolon header and "T;1" is
    // one cell in the tab and comma texts. All three must read the same.
    for (const char* text :
         {"PATH;title;Custom:Dept\na.xlsx;\"T;1\";x,y\n", "path\tTITLE\tcustom:Dept\na.xlsx\tT;1\tx,y\n",
          "Path,Title,custom:Dept\na.xlsx,T;1,\"x,y\"\n"}) {
        SCOPED_TRACE(text);
        const ValuesTable table = readValuesTable(text, "", false);
        EXPECT_EQ(table.builtinColumns, std::vector<BuiltinProperty>{BuiltinProperty::Title});
        EXPECT_EQ(table.customColumns, std::vector<std::string>{"Dept"});
        ASSERT_EQ(table.rows.size(), 1u);
        EXPECT_EQ(table.rows[0].path, "a.xlsx");
        EXPECT_EQ(table.rows[0].builtin[static_cast<std::size_t>(BuiltinProperty::Title)], "T;1");
        EXPECT_EQ(table.rows[0].custom, (std::vector<CustomChoice>{{"Dept", "x,y", true}}));
    }
}

TEST(ValuesTable, TablesInOtherEncodingsAreDecoded)
{
    // Each case pairs raw bytes with the encoding named for them; "" means no name is given.
    struct Case {
        std::string bytes;
        std::string encoding;
    };
    const std::string text = "Path,Author\na,Ren\xC3\xA9 \xE2\x82\xAC\n"; // "René €"
    // The cases are windows-1252, where 0xE9 is é and 0x80 is €; UTF-16LE with its byte-order mark
    // and no encoding named; UTF-16BE with its mark under "utf-16"; and UTF-8 that passes through
    // unchanged. The length 44 is given because the UTF-16 literals hold NUL bytes, which would
    // end a plain C string.
    for (const Case& given :
         {Case{"Path,Author\na,Ren\xE9 \x80\n", "windows-1252"},
          Case{std::string("\xFF\xFEP\0a\0t\0h\0,\0A\0u\0t\0h\0o\0r\0\n\0a\0,\0R\0e\0n\0\xE9\0 \0\xAC\x20\n\0", 44),
               ""},
          Case{std::string("\xFE\xFF\0P\0a\0t\0h\0,\0A\0u\0t\0h\0o\0r\0\n\0a\0,\0R\0e\0n\0\xE9\0 \x20\xAC\0\n", 44),
               "utf-16"},
          Case{text, ""}}) {
        SCOPED_TRACE(given.encoding);
        EXPECT_EQ(decodeValuesTable(given.bytes, given.encoding), text);
    }
    // "latin-1" is taken as a name too, and there 0xE9 becomes the UTF-8 bytes C3 A9.
    EXPECT_EQ(decodeValuesTable("a,\xE9\n", "latin-1"), "a,\xC3\xA9\n");
}

// templates says whether cells are checked as templates, and error is the exact message expected.
struct FaultCase {
    const char* name;
    std::string text;
    bool templates;
    std::string error;
};

class ValuesTableFaults : public testing::TestWithParam<FaultCase> {};

TEST_P(ValuesTableFaults, AreFoundWithTheirLine)
{
    try {
        // decodeValuesTable runs first with no encoding named, so stray non-UTF-8 bytes are caught
        // there with the line they are on.
        readValuesTable(decodeValuesTable(GetParam().text, ""), "/lists", GetParam().templates);
        ADD_FAILURE() << "nothing thrown";
    } catch (const CsvError& error) {
        EXPECT_EQ(std::string(error.what()), GetParam().error);
    }
}

INSTANTIATE_TEST_SUITE_P(
    ValuesTable, ValuesTableFaults,
    testing::Values(
        FaultCase{"NoHeader", "", false, "line 1: the table has no header"},
        FaultCase{"NoPathColumn", "Title,Author\nT,A\n", false, "line 1: there is no column \"Path\""},
        FaultCase{
            "UnknownColumn", "Path,Titel\na,T\n", false,
            "line 1: unknown column \"Titel\" (the columns are Path, the built-in properties' names and custom:NAME)"},
        FaultCase{"NameInTwoCases", "Path,title,TITLE\na,T,U\n", false,
                  "line 1: the columns \"title\" and \"TITLE\" name one property"},
        FaultCase{"NotUtf8OnItsLine", "Path,Author\na,Ada\nb,Ren\xE9\n", false,
                  "line 3: the table is not UTF-8 text; give its encoding with --values-encoding (windows-1252, "
                  "latin-1 or utf-16)"},
        FaultCase{"RepeatedColumn", "Path,Title,Title\na,T,U\n", false, "line 1: the column \"Title\" is given twice"},
        FaultCase{"CustomNameInOtherCase", "Path,custom:Name,Title,custom:NAME\na,x,T,y\n", false,
                  "line 1: the columns \"custom:Name\" and \"custom:NAME\" name one property"},
        FaultCase{"CustomNameRepeated", "Path,custom:Ref,custom:Ref\na,x,y\n", false,
                  "line 1: the column \"custom:Ref\" is given twice"},
        FaultCase{"EmptyCustomNameTwice", "Path,custom:,custom:\na,x,y\n", false,
                  "line 1: the column \"custom:\" is given twice"},
        FaultCase{"EmptyPath", "Path,Title\na,T\n,U\n", false, "line 3: the path is empty"},
        FaultCase{"DuplicatePath", "Path,Title\na.xlsx,T\n\"b\nc\",U\n./a.xlsx,V\n", false,
                  "line 5: the file \"/lists/./a.xlsx\" is given again (first on line 2)"},
        FaultCase{"UnbalancedQuote", "Path,Title\na,\"T\nb,U\n", false, "line 2: a quoted field is not closed"},
        FaultCase{"BadTemplate", "Path,Title\na,{stem}\nb,{titel}\n", true, "line 3: unknown placeholder {titel}"},
        // Whichever fault comes first in the table is the one given.
        FaultCase{"RepeatedFileBeforeAFault", "Path,Title\na,T\nb,U\n/lists/a,V\nb,\"W\n", false,
                  "line 4: the file \"/lists/a\" is given again (first on line 2)"},
        FaultCase{"FaultBeforeARepeatedFile", "Path,Title\na,T\n,U\na,V\n", false, "line 3: the path is empty"},
        FaultCase{"FaultOnTheLineOfARepeatedFile", "Path,Title\na,{stem}\na,{titel}\n", true,
                  "line 3: unknown placeholder {titel}"}),
    [](const testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// A long table keeps every row's values, and a file given again at its end is still found.
TEST(ValuesTable, ALongTableKeepsEveryRow)
{
    // Every odd row leaves N empty, so those rows carry a nullopt custom value.
    std::string text = "Path,custom:N,Title\n";
    for (int i = 0; i < 100'000; ++i)
        text += "f" + std::to_string(i) + ".docx," + (i % 2 ? "" : std::to_string(i)) + ",T" + std::to_string(i) + "\n";
    const ValuesTable table = readValuesTable(text, "/d", false);
    ASSERT_EQ(table.rows.size(), 100'000u);
    for (int i : {0, 1, 54'321, 99'999}) {
        const ValuesRow row = table.rows.at(std::size_t(i));
        EXPECT_EQ(row.line, std::size_t(i) + 2);
        EXPECT_EQ(row.path, "/d/f" + std::to_string(i) + ".docx");
        EXPECT_EQ(row.builtin[static_cast<std::size_t>(BuiltinProperty::Title)], "T" + std::to_string(i));
        EXPECT_EQ(row.custom,
                  (std::vector<CustomChoice>{{"N", i % 2 ? std::nullopt : std::optional(std::to_string(i)), true}}));
    }
    // Exactly 100000 rows are kept, so index 100000 lies past the end.
    EXPECT_THROW(table.rows.at(100'000), std::out_of_range);
    try {
        readValuesTable(text + "./f777.docx,,\n", "/d", false);
        ADD_FAILURE() << "nothing thrown";
    } catch (const CsvError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "line 100002: the file \"/d/./f777.docx\" is given again (first on line 779)");
    }
}

TEST(ValuesTable, BracesAreLiteralWithoutTemplates)
{
    // With templates false, braces are not parsed at all, so even an unknown placeholder stays as
    // literal text.
    EXPECT_EQ(readValuesTable("Path,Title\na,{titel}\n", "", false).rows.at(0).builtin[0], "{titel}");
}

} // namespace
} // namespace quillset::job
