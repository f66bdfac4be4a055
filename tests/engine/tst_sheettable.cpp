// Tables of texts as workbooks: written and read back, and read from packages made here the way other
// programs write them (shared and inline strings, numbers, sparse and repeated cells).
#include "engine/SheetTable.h"

#include "engine/EngineError.h"
#include "support/TestPackage.h"

#include <gtest/gtest.h>

namespace quillset::engine {
// Found by argument-dependent lookup because it sits in SheetRow's namespace, so gtest prints
// failing rows as "row N: [cell] …" instead of raw bytes.
void PrintTo(const SheetRow& row, std::ostream* out)
{
    *out << "row " << row.number << ":";
    for (const std::string& cell : row.cells)
        *out << " [" << cell << "]";
}
} // namespace quillset::engine

using namespace quillset::engine;
using quillset::test::buildArchive;
using quillset::test::entryData;
using quillset::test::TestArchive;
using quillset::test::TestEntry;

namespace {

using Rows = std::vector<std::vector<std::string>>;

// Texts a spreadsheet program would turn into numbers, dates, formulas or booleans, and texts XML or
// the formats treat specially.
const Rows kTable = {
    {"Path", "Title", "custom:Reviewed (boolean)"},
    {"a.xlsx", "00123", "TRUE"},
    {"b.xlsx", "1/2", "=1+1"},
    {"c.xlsx", "2024-01-05", "1e5"},
    {"d.xlsx", "  two  spaces\tand a tab ", "line\nbreak"},
    {"e.xlsx", "", "last"},
    {"f.xlsx", "Übersicht 見出し & <b>", std::string("ctrl\x18z", 6)},
    {"g.xlsx", "_x0041_ stays", "14.0300"},
};

// Numbers the rows 1, 2, … in order, which fits only tables where no row is dropped; kTable's
// eight rows become rows 1 to 8.
std::vector<SheetRow> expectedRows(const Rows& rows)
{
    std::vector<SheetRow> expected;
    for (std::size_t r = 0; r < rows.size(); ++r)
        expected.push_back({r + 1, rows[r]});
    return expected;
}

// Each test runs for both kinds through the instantiation below.
class Written : public testing::TestWithParam<SheetKind> {};

TEST_P(Written, ReadsBackEveryText)
{
    // Every text in kTable, including numbers, formulas, leading zeros and control characters,
    // must come back as the same text.
    EXPECT_EQ(readSheet(sheetBytes(kTable, GetParam())), expectedRows(kTable));
}

TEST_P(Written, DropsEmptyRowsAndTrailingCellsButKeepsNumbers)
{
    const Rows rows = {{"Path", "Title"}, {"", ""}, {"a", "", ""}};
    // Row 2 holds only empty cells and is dropped, but row 3 keeps its number 3; its trailing
    // empty cells are cut, leaving {"a"}.
    EXPECT_EQ(readSheet(sheetBytes(rows, GetParam())), (std::vector<SheetRow>{{1, {"Path", "Title"}}, {3, {"a"}}}));
}

// Either kind shows a control character as _xHHHH_, so a literal one naming such a character would read
// back as the character: refused rather than changed.
TEST_P(Written, RefusesALiteralEscapeOfAControlCharacter)
{
    // The description names the row by its first cell and the column by its header.
    try {
        sheetBytes({{"Path", "Title"}, {"/docs/a.xlsx", "a_x0018_b"}}, GetParam());
        ADD_FAILURE() << "a literal escape of a control character was written";
    } catch (const EngineError& e) {
        EXPECT_NE(e.description().find("\"/docs/a.xlsx\" under \"Title\""), std::string::npos) << e.description();
    }
    // An escape of a printable character is allowed and read back exactly as written; at(1) is the
    // second row.
    EXPECT_EQ(readSheet(sheetBytes({{"Title"}, {"a_x0041_b"}}, GetParam())).at(1).cells,
              std::vector<std::string>{"a_x0041_b"});
}

INSTANTIATE_TEST_SUITE_P(Kinds, Written, testing::Values(SheetKind::Xlsx, SheetKind::Ods),
                         [](const auto& info) { return info.param == SheetKind::Xlsx ? "xlsx" : "ods"; });

TEST(SheetTable, XlsxKeepsLineEndsAndOdsMakesParagraphsOfThem)
{
    // Xlsx keeps both "\r\n" and the lone "\r". Ods turns each into a paragraph break, read back
    // as "\n", which gives "a\nb\nc".
    const Rows rows = {{"Comments"}, {"a\r\nb\rc"}};
    EXPECT_EQ(readSheet(sheetBytes(rows, SheetKind::Xlsx)).at(1).cells.at(0), "a\r\nb\rc");
    EXPECT_EQ(readSheet(sheetBytes(rows, SheetKind::Ods)).at(1).cells.at(0), "a\nb\nc");
}

// Every cell is text with the text format, the header bold and frozen, the columns as wide as their text.
TEST(SheetTable, XlsxHasTextCellsABoldFrozenHeaderAndSizedColumns)
{
    // The 30 x's make the first column the widest; "00123" would become 123 if it were written as
    // a number.
    const std::string bytes = sheetBytes({{"Path", "Title"}, {std::string(30, 'x'), "00123"}}, SheetKind::Xlsx);
    const std::string sheet = entryData(bytes, "xl/worksheets/sheet1.xml");
    EXPECT_NE(sheet.find("ySplit=\"1\""), std::string::npos) << sheet;
    EXPECT_NE(sheet.find("state=\"frozen\""), std::string::npos) << sheet;
    EXPECT_NE(sheet.find("width=\"32.7"), std::string::npos) << sheet; // 30 characters and a margin
    EXPECT_EQ(sheet.find("<v>123</v>"), std::string::npos) << sheet;   // no number cell
    // t="s" marks a shared-string cell.
    EXPECT_NE(sheet.find("t=\"s\""), std::string::npos) << sheet;
    const std::string styles = entryData(bytes, "xl/styles.xml");
    // "@" is the text number format.
    EXPECT_NE(styles.find("formatCode=\"@\""), std::string::npos) << styles;
    EXPECT_NE(styles.find("<b/>"), std::string::npos) << styles;
}

TEST(SheetTable, OdsIsAValidPackageWithTextCellsABoldFrozenHeaderAndSizedColumns)
{
    // In a zip local file header the fixed part is 30 bytes, so the first entry's name starts at
    // offset 30. With no extra field, its stored data follows right after the 8-byte name, at
    // offset 38.
    const std::string bytes = sheetBytes({{"Path", "Title"}, {std::string(30, 'x'), "00123"}}, SheetKind::Ods);
    // The package's kind stored first, uncompressed and without extra fields.
    EXPECT_EQ(bytes.substr(30, 8), "mimetype");
    // 46 is the length of the media type string.
    EXPECT_EQ(bytes.substr(38, 46), "application/vnd.oasis.opendocument.spreadsheet");
    const std::string content = entryData(bytes, "content.xml");
    EXPECT_NE(content.find("<table:table-header-rows>"), std::string::npos) << content;
    EXPECT_NE(content.find("fo:font-weight=\"bold\""), std::string::npos) << content;
    EXPECT_NE(content.find("<number:text-content"), std::string::npos) << content;
    EXPECT_NE(content.find("style:column-width=\"6.72"), std::string::npos) << content;
    // No cell is written as a number, "00123" included.
    EXPECT_EQ(content.find("office:value-type=\"float\""), std::string::npos) << content;
    // The settings hold the split that freezes the header.
    EXPECT_NE(entryData(bytes, "settings.xml").find("VerticalSplitMode"), std::string::npos);
    const std::string manifest = entryData(bytes, "META-INF/manifest.xml");
    // The manifest must list every part of the package.
    for (const char* part : {"content.xml", "styles.xml", "settings.xml"})
        EXPECT_NE(manifest.find(part), std::string::npos) << part;
}

TEST(SheetTable, RefusesWhatIsNoWorkbook)
{
    // Comma-separated text, an OpenDocument text package, a zip without a workbook, and the first
    // half of a valid .xlsx must all throw.
    EXPECT_THROW(readSheet("Path,Title\r\n"), EngineError);
    TestArchive other;
    other.entries = {{.name = "mimetype", .data = "application/vnd.oasis.opendocument.text", .method = 0}};
    EXPECT_THROW(readSheet(buildArchive(other).bytes), EngineError);
    other.entries = {{.name = "readme.txt", .data = "hello"}};
    EXPECT_THROW(readSheet(buildArchive(other).bytes), EngineError);
    const std::string whole = sheetBytes({{"Path"}}, SheetKind::Xlsx);
    EXPECT_THROW(readSheet(whole.substr(0, whole.size() / 2)), EngineError);
}

TestEntry entry(const std::string& name, const std::string& data)
{
    // The entry keeps the archive builder's default method.
    return {.name = name, .data = data};
}

// The first sheet is found through the relationships, whatever its part's name.
std::string otherXlsx()
{
    // The workbook part is found through _rels/.rels at book/main.xml rather than the usual path.
    // The first sheet, rId3, resolves relative to book/ to book/sheets/data.xml. rId9 has an
    // absolute target, and "../strings.xml" resolves to strings.xml at the root.
    const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
    TestArchive archive;
    archive.entries = {
        entry("[Content_Types].xml", "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>"),
        entry("_rels/.rels", "<Relationships><Relationship Id=\"rId1\" Type=\"" + rel +
                                 "officeDocument\" Target=\"book/main.xml\"/></Relationships>"),
        entry("book/main.xml", "<workbook xmlns:r=\"" + rel.substr(0, rel.size() - 1) +
                                   "\"><sheets><sheet name=\"First\" r:id=\"rId3\"/><sheet name=\"Second\" "
                                   "r:id=\"rId9\"/></sheets></workbook>"),
        entry("book/_rels/main.xml.rels",
              "<Relationships><Relationship Id=\"rId3\" Type=\"" + rel +
                  "worksheet\" Target=\"sheets/data.xml\"/><Relationship Id=\"rId9\" Type=\"" + rel +
                  "worksheet\" Target=\"/book/sheets/other.xml\"/><Relationship Id=\"rId4\" Type=\"" + rel +
                  "sharedStrings\" Target=\"../strings.xml\"/></Relationships>"),
        entry("strings.xml", "<sst><si><t>Path</t></si><si><r><t>Ti</t></r><r><t xml:space=\"preserve\">tle "
                             "</t></r><rPh><t>x</t></rPh></si><si><t>a_x000D_b</t></si></sst>"),
        entry("book/sheets/other.xml", "<worksheet><sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>"
                                       "Second</t></is></c></row></sheetData></worksheet>"),
        entry("book/sheets/data.xml",
              "<worksheet><sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"C1\" t=\"s\"><v>1</v></c>"
              "</row><row r=\"4\"><c r=\"A4\" t=\"inlineStr\"><is><t> x </t></is></c><c r=\"B4\"><v>14.0300</v>"
              "</c><c r=\"C4\" t=\"b\"><v>1</v></c><c r=\"D4\" t=\"s\"><v>2</v></c><c r=\"AA4\" t=\"b\"><v>0</v>"
              "</c></row><row r=\"5\"><c r=\"A5\" t=\"str\"><f>1+1</f><v>2</v></c></row></sheetData></worksheet>"),
    };
    return buildArchive(archive).bytes;
}

TEST(SheetTable, ReadsTheFirstSheetOfAnXlsxAsOtherProgramsWriteIt)
{
    std::vector<std::string> fourth(27);
    // Row 4 traced: A4 keeps its spaces and B4 keeps the number as stored. C4 and AA4 are
    // booleans, read as TRUE and FALSE. D4 is shared string 2, whose _x000D_ becomes "\r". AA is
    // column 27, so the row has 27 cells.
    fourth[0] = " x ", fourth[1] = "14.0300", fourth[2] = "TRUE", fourth[3] = "a\rb", fourth[26] = "FALSE";
    // Row 1: shared string 1 joins its runs "Ti" and "tle " but leaves out the phonetic run, and
    // the missing B1 reads as "". Row 5 gives the formula's cached value.
    EXPECT_EQ(readSheet(otherXlsx()), (std::vector<SheetRow>{{1, {"Path", "", "Title "}}, {4, fourth}, {5, {"2"}}}));
}

// A control character is held as the same visible _xHHHH_ in both kinds, since a spreadsheet program keeps
// that text when it saves either kind but drops the character itself from an .ods. Read from an .xlsx:
// the text as stored (first) and as the cell shows it (second).
TEST(SheetTable, AControlCharacterIsHeldAsTheSameVisibleTextInBothKinds)
{
    // A 4-byte text whose third byte is the control character 0x18.
    const std::string text("SM\x18r", 4);
    // In an .xlsx, the underscore of the visible escape is itself escaped as _x005F_.
    EXPECT_NE(entryData(sheetBytes({{text}}, SheetKind::Xlsx), "xl/sharedStrings.xml").find(">SM_x005F_x0018_r<"),
              std::string::npos);
    EXPECT_NE(entryData(sheetBytes({{text}}, SheetKind::Ods), "content.xml").find(">SM_x0018_r<"), std::string::npos);
    const std::vector<std::pair<std::string, std::string>> stored = {
        {"SM_x005F_x0018_r", text},        // the visible _x0018_, as saved from an .ods table
        {"SM_x0018_r", text},              // the character itself
        {"a_x005F_x0041_b", "a_x0041_b"}}; // a literal escape of a printable character
    for (const auto& [xml, expected] : stored) {
        // A minimal package: the relationship types only end in the usual names, the r: prefix is
        // undeclared, and neither the row nor the cells carry references. The reader must still
        // find the sheet and place the cells in A1 and B1.
        TestArchive archive;
        archive.entries = {entry("[Content_Types].xml", "<Types/>"),
                           entry("xl/workbook.xml", "<workbook><sheets><sheet r:id=\"rId1\"/></sheets></workbook>"),
                           entry("xl/_rels/workbook.xml.rels",
                                 "<Relationships><Relationship Id=\"rId1\" Type=\"x/worksheet\" "
                                 "Target=\"sheet.xml\"/><Relationship Id=\"rId2\" Type=\"x/sharedStrings\" "
                                 "Target=\"strings.xml\"/></Relationships>"),
                           entry("xl/strings.xml", "<sst><si><t>" + xml + "</t></si></sst>"),
                           entry("xl/sheet.xml", "<worksheet><sheetData><row><c t=\"s\"><v>0</v></c><c t=\"str\"><v>" +
                                                     xml + "</v></c></row></sheetData></worksheet>")};
        // The shared string and the t="str" cell hold the same text and must read the same.
        EXPECT_EQ(readSheet(buildArchive(archive).bytes), (std::vector<SheetRow>{{1, {expected, expected}}})) << xml;
    }
}

std::string ods(const std::string& table)
{
    // A second table follows the given one, so reading it would add "no" to the result; only the
    // first table is read.
    const std::string content =
        "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
        "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
        "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\"><office:body><office:spreadsheet>" +
        table +
        "<table:table table:name=\"Second\"><table:table-row><table:table-cell office:value-type=\"string\">"
        "<text:p>no</text:p></table:table-cell></table:table-row></table:table>"
        "</office:spreadsheet></office:body></office:document-content>";
    TestArchive archive;
    archive.entries = {{.name = "mimetype", .data = "application/vnd.oasis.opendocument.spreadsheet", .method = 0},
                       entry("content.xml", content)};
    return buildArchive(archive).bytes;
}

// A string cell unless other attributes are given.
std::string cell(const std::string& inside, const std::string& attributes = " office:value-type=\"string\"")
{
    return "<table:table-cell" + attributes + ">" + inside + "</table:table-cell>";
}

// Repeated empty cells and rows up to the sheet's edge, as spreadsheet programs save them, cost nothing;
// repeated cells with text are repeated.
TEST(SheetTable, ReadsTheFirstTableOfAnOdsWithItsRepeats)
{
    // Header row: Title repeated twice gives two cells, and the 16381 trailing empty cells are
    // dropped. The empty row repeated 1048000 times takes rows 2 to 1048001, so the next row is
    // 1048002.
    const std::string table =
        "<table:table table:name=\"First\"><table:table-column table:number-columns-repeated=\"3\"/>"
        "<table:table-header-rows><table:table-row>" +
        cell("<text:p>Path</text:p>") + cell("<text:p>Title</text:p>", " table:number-columns-repeated=\"2\"") +
        cell("", " table:number-columns-repeated=\"16381\"") +
        "</table:table-row></table:table-header-rows>"
        "<table:table-row table:number-rows-repeated=\"1048000\">" +
        cell("", " table:number-columns-repeated=\"16384\"") + "</table:table-row><table:table-row>" +
        cell("<text:p><text:s text:c=\"2\"/>a<text:tab/>b<text:line-break/>c</text:p><text:p>"
             "<text:span>d</text:span> e</text:p>") +
        cell("") + cell("<text:p>14.0300</text:p>", " office:value-type=\"float\" office:value=\"14.03\"") +
        cell("<text:p>WAHR</text:p>", " office:value-type=\"boolean\" office:boolean-value=\"true\"") +
        cell("", " table:number-columns-repeated=\"16000\"") +
        "</table:table-row><table:table-row table:number-rows-repeated=\"2\">" + cell("<text:p>r</text:p>") +
        "</table:table-row></table:table>";
    // Row 1048002's first cell: text:s c="2" gives two spaces and text:tab a tab, while
    // text:line-break and the second paragraph each give a "\n". The float cell reads as its
    // office:value 14.03, and the boolean as TRUE rather than the displayed WAHR. The last row is
    // repeated twice, giving rows 1048003 and 1048004.
    EXPECT_EQ(readSheet(ods(table)), (std::vector<SheetRow>{{1, {"Path", "Title", "Title"}},
                                                            {1048002, {"  a\tb\nc\nd e", "", "14.03", "TRUE"}},
                                                            {1048003, {"r"}},
                                                            {1048004, {"r"}}}));
}

TEST(SheetTable, RefusesARowRepeatedBeyondAnyTable)
{
    // A million rows of 100 copies of "x" would make 100,000,000 non-empty cells; the reader must
    // throw rather than build them.
    const std::string table = "<table:table><table:table-row table:number-rows-repeated=\"1000000\">" +
                              cell("<text:p>x</text:p>", " table:number-columns-repeated=\"100\"") +
                              "</table:table-row></table:table>";
    EXPECT_THROW(readSheet(ods(table)), EngineError);
}

} // namespace

namespace {

// A .xlsx cell holds 32,767 characters; an .ods one has no such limit.
TEST(SheetTable, ATextTooLongForAnXlsxCellIsRefused)
{
    // 40,000 characters is more than the 32,767 an .xlsx cell holds.
    const Rows rows = {{"Title"}, {std::string(40000, 'x')}};
    EXPECT_THROW(sheetBytes(rows, SheetKind::Xlsx), EngineError);
    EXPECT_EQ(readSheet(sheetBytes(rows, SheetKind::Ods)), expectedRows(rows));
}

} // namespace
