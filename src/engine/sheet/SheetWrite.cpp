/*
 * Turns rows of cell texts into the bytes of a one-sheet workbook, as .xlsx or .ods. sheetBytes
 * first runs every cell through encodeOpenDocumentText so a rejected text is reported by row and
 * column, then builds the chosen format. The .xlsx path drives libxlsxwriter through a temporary
 * file read back after closing; the .ods path builds content, styles, settings and manifest XML
 * with pugixml and packs them with libzip in memory. In both, the first row is a bold frozen
 * header, every cell is formatted as text, and widths come from columnWidths.
 */
#include "engine/EngineError.h"
#include "engine/SheetTable.h"
#include "engine/package/XmlText.h"

#include <pugixml.hpp>
#include <xlsxwriter.h>
#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <unistd.h>

namespace quillset::engine {

namespace {

// Widths are in characters; see columnWidths for how they bound a column.
constexpr std::size_t kMinWidth = 8;
constexpr std::size_t kMaxWidth = 80;

// Characters (not bytes) of the longest line, within the limits a readable column keeps.
std::size_t widthOf(const std::string& text)
{
    std::size_t widest = 0, line = 0;
    // A byte whose top two bits are not 10 starts a UTF-8 character, so the six bytes of héllo
    // count as five; CR and LF restart the count, so the widest line decides.
    for (unsigned char c : text) {
        if (c == '\n' || c == '\r')
            line = 0;
        else if ((c & 0xC0) != 0x80)
            widest = std::max(widest, ++line);
    }
    return widest;
}

std::vector<std::size_t> columnWidths(const std::vector<std::vector<std::string>>& rows)
{
    // Each cell asks for its width plus 2, capped at 80; a column takes the largest ask and never
    // less than 8. A Title heading asks 5 + 2 = 7 and leaves 8; a 100-character text gives 80.
    std::vector<std::size_t> widths;
    for (const auto& row : rows) {
        widths.resize(std::max(widths.size(), row.size()), kMinWidth);
        for (std::size_t c = 0; c < row.size(); ++c)
            widths[c] = std::max(widths[c], std::min(widthOf(row[c]) + 2, kMaxWidth));
    }
    return widths;
}

// libxlsxwriter writes to a named file: a private temporary one, read back and removed.
class TemporaryFile {
public:
    TemporaryFile()
    {
        const char* folder = std::getenv("TMPDIR");
        // mkstemp fills in the six X and creates the file in one step, so the name cannot be taken
        // between; TMPDIR is used only when set and non-empty.
        path_ = std::string(folder && *folder ? folder : "/tmp") + "/quillset-sheet-XXXXXX";
        const int fd = mkstemp(path_.data());
        if (fd < 0)
            throw EngineError(ErrorKind::InputOutput, "cannot make a temporary file for the workbook", errno);
        // Only the name is kept: libxlsxwriter opens the file itself.
        close(fd);
    }
    ~TemporaryFile() { unlink(path_.c_str()); }
    // Copying is deleted so only one owner unlinks the file.
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    const std::string& path() const { return path_; }
    std::string bytes() const
    {
        std::ifstream in(path_, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        // The stream state after the read tells whether opening or reading failed.
        if (!in)
            throw EngineError(ErrorKind::InputOutput, "cannot read back the workbook written");
        return text.str();
    }

private:
    std::string path_;
};

void checkXlsx(lxw_error error)
{
    // The string length limit gets its own message naming a cell's capacity; every other failure
    // carries libxlsxwriter's description.
    if (error == LXW_ERROR_MAX_STRING_LENGTH_EXCEEDED)
        throw EngineError(ErrorKind::Unsupported, "the table cannot be written as .xlsx: a text is longer than the "
                                                  "32,767 characters a cell holds");
    if (error != LXW_NO_ERROR)
        throw EngineError(ErrorKind::Unsupported,
                          std::string("the table cannot be written as .xlsx: ") + lxw_strerror(error));
}

// A control character is held as the visible _xHHHH_ an .ods cell holds too: LibreOffice drops the
// character itself when it saves an .ods, but keeps the visible text in either format.
std::string xlsxCellText(const std::string& text)
{
    return encodeElementText(encodeOpenDocumentText(text));
}

void writeXlsxCells(lxw_worksheet* sheet, const std::vector<std::vector<std::string>>& rows, lxw_format* header,
                    lxw_format* text)
{
    // Counts are checked before the casts to lxw_row_t and lxw_col_t, which would otherwise wrap.
    if (rows.size() > LXW_ROW_MAX)
        throw EngineError(ErrorKind::Unsupported, "the table has more rows than a .xlsx sheet holds");
    for (std::size_t r = 0; r < rows.size(); ++r) {
        if (rows[r].size() > LXW_COL_MAX)
            throw EngineError(ErrorKind::Unsupported, "the table has more columns than a .xlsx sheet holds");
        for (std::size_t c = 0; c < rows[r].size(); ++c)
            checkXlsx(worksheet_write_string(sheet, static_cast<lxw_row_t>(r), static_cast<lxw_col_t>(c),
                                             xlsxCellText(rows[r][c]).c_str(), r == 0 ? header : text));
    }
}

std::string xlsxBytes(const std::vector<std::vector<std::string>>& rows)
{
    TemporaryFile file;
    lxw_workbook* book = workbook_new(file.path().c_str());
    if (!book)
        throw EngineError(ErrorKind::InputOutput, "cannot begin the workbook");
    // The sheet gets the same name as the .ods table.
    lxw_worksheet* sheet = workbook_add_worksheet(book, "Properties");
    lxw_format* text = workbook_add_format(book);
    // Number format @ marks cells as text, so a value such as 007 is shown as written rather than
    // as a number.
    format_set_num_format(text, "@");
    lxw_format* header = workbook_add_format(book);
    format_set_num_format(header, "@");
    format_set_bold(header);
    try {
        const std::vector<std::size_t> widths = columnWidths(rows);
        // Each column also takes the text format as its default, so cells entered later below the
        // data are text too.
        for (std::size_t c = 0; c < widths.size(); ++c)
            checkXlsx(worksheet_set_column(sheet, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c),
                                           static_cast<double>(widths[c]), text));
        // Freezing at row 1, column 0 keeps the header row in view while scrolling.
        worksheet_freeze_panes(sheet, 1, 0);
        writeXlsxCells(sheet, rows, header, text);
    } catch (...) {
        // The workbook is closed on failure too so its memory is released; the first error is the
        // one rethrown.
        workbook_close(book);
        throw;
    }
    // The file holds the workbook only once workbook_close has written it, so it is read back
    // after; file removes it on leaving scope.
    checkXlsx(workbook_close(book));
    return file.bytes();
}

// Every part's root declares all these prefixes, used there or not.
constexpr const char* kOdsNamespaces[][2] = {
    {"xmlns:office", "urn:oasis:names:tc:opendocument:xmlns:office:1.0"},
    {"xmlns:style", "urn:oasis:names:tc:opendocument:xmlns:style:1.0"},
    {"xmlns:text", "urn:oasis:names:tc:opendocument:xmlns:text:1.0"},
    {"xmlns:table", "urn:oasis:names:tc:opendocument:xmlns:table:1.0"},
    {"xmlns:fo", "urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"},
    {"xmlns:number", "urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0"},
    {"xmlns:config", "urn:oasis:names:tc:opendocument:xmlns:config:1.0"},
    {"xmlns:manifest", "urn:oasis:names:tc:opendocument:xmlns:manifest:1.0"},
};

pugi::xml_node odsRoot(pugi::xml_document& document, const char* name)
{
    pugi::xml_node declaration = document.append_child(pugi::node_declaration);
    declaration.append_attribute("version") = "1.0";
    declaration.append_attribute("encoding") = "UTF-8";
    pugi::xml_node root = document.append_child(name);
    for (const auto& [attribute, uri] : kOdsNamespaces)
        root.append_attribute(attribute) = uri;
    // The manifest root carries manifest:version, every other root office:version.
    root.append_attribute(std::string_view(name).starts_with("manifest") ? "manifest:version" : "office:version") =
        "1.2";
    return root;
}

std::string xmlText(const pugi::xml_document& document)
{
    std::ostringstream out;
    // format_raw adds no indentation or line breaks, which inside a text:p would become part of
    // the cell text.
    document.save(out, "", pugi::format_raw);
    return out.str();
}

// A paragraph's text as ODF keeps it: a space that would be collapsed or dropped is a text:s, a tab a
// text:tab.
void appendParagraphText(pugi::xml_node paragraph, std::string_view line)
{
    std::string run;
    for (std::size_t i = 0; i < line.size();) {
        // ODF collapses runs of spaces and drops them at a paragraph's ends, so only a single
        // space between two non-spaces stays plain text; any other run becomes text:s with its
        // count. Example: a, two spaces, b gives a, text:s c=2, b; a leading single space becomes
        // text:s c=1.
        const bool lone = line[i] == ' ' && i > 0 && line[i - 1] != ' ' && i + 1 < line.size() && line[i + 1] != ' ';
        if (line[i] != ' ' && line[i] != '\t') {
            run += line[i++];
            continue;
        }
        if (lone) {
            run += line[i++];
            continue;
        }
        if (!run.empty())
            paragraph.append_child(pugi::node_pcdata).set_value(run.c_str());
        run.clear();
        if (line[i] == '\t') {
            paragraph.append_child("text:tab");
            ++i;
            continue;
        }
        std::size_t count = 0;
        while (i < line.size() && line[i] == ' ')
            ++count, ++i;
        paragraph.append_child("text:s").append_attribute("text:c") = count;
    }
    if (!run.empty())
        paragraph.append_child(pugi::node_pcdata).set_value(run.c_str());
}

void appendOdsCell(pugi::xml_node row, const std::string& cellText, const char* style)
{
    // An empty encoded text leaves a cell with only its style and no value type, which reads back
    // as empty.
    const std::string text = encodeOpenDocumentText(cellText);
    pugi::xml_node cell = row.append_child("table:table-cell");
    cell.append_attribute("table:style-name") = style;
    if (text.empty())
        return;
    cell.append_attribute("office:value-type") = "string";
    // Any line end starts a paragraph: CR LF, LF and CR alike.
    for (std::size_t at = 0;;) {
        // Example: a, CR LF, b, CR, c gives paragraphs a, b and c; a text ending in a line end
        // ends with an empty paragraph, which the reader turns back into that line end.
        const std::size_t end = std::min(text.find_first_of("\r\n", at), text.size());
        appendParagraphText(cell.append_child("text:p"), std::string_view(text).substr(at, end - at));
        if (end == text.size())
            break;
        at = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    }
}

void appendOdsStyles(pugi::xml_node root, const std::vector<std::size_t>& widths)
{
    pugi::xml_node styles = root.append_child("office:automatic-styles");
    pugi::xml_node textStyle = styles.append_child("number:text-style");
    // Ntext is a data style made only of text:content, showing a cell's text as it is; both cell
    // styles below use it.
    textStyle.append_attribute("style:name") = "Ntext";
    textStyle.append_child("number:text-content");
    // One style per column, named co1, co2 and so on, as odsContent refers to them. The width is
    // to_string's six-decimal form cut to five characters: 8 gives 1.680000, written as 1.680cm;
    // 80 gives 16.80cm.
    for (std::size_t c = 0; c < widths.size(); ++c) {
        pugi::xml_node column = styles.append_child("style:style");
        column.append_attribute("style:name") = ("co" + std::to_string(c + 1)).c_str();
        column.append_attribute("style:family") = "table-column";
        // About a fifth of a centimetre a character, as the default font's digits take.
        column.append_child("style:table-column-properties").append_attribute("style:column-width") =
            (std::to_string(widths[c] * 0.21).substr(0, 5) + "cm").c_str();
    }
    // ceText and ceHeader differ only in the header's bold weight.
    for (const char* name : {"ceText", "ceHeader"}) {
        pugi::xml_node cell = styles.append_child("style:style");
        cell.append_attribute("style:name") = name;
        cell.append_attribute("style:family") = "table-cell";
        cell.append_attribute("style:data-style-name") = "Ntext";
        if (std::string_view(name) == "ceHeader")
            cell.append_child("style:text-properties").append_attribute("fo:font-weight") = "bold";
    }
}

std::string odsContent(const std::vector<std::vector<std::string>>& rows)
{
    pugi::xml_document document;
    pugi::xml_node root = odsRoot(document, "office:document-content");
    const std::vector<std::size_t> widths = columnWidths(rows);
    appendOdsStyles(root, widths);
    pugi::xml_node table =
        root.append_child("office:body").append_child("office:spreadsheet").append_child("table:table");
    // The name Properties also keys this table's view settings in odsSettings.
    table.append_attribute("table:name") = "Properties";
    for (std::size_t c = 0; c < widths.size(); ++c) {
        pugi::xml_node column = table.append_child("table:table-column");
        column.append_attribute("table:style-name") = ("co" + std::to_string(c + 1)).c_str();
        column.append_attribute("table:default-cell-style-name") = "ceText";
    }
    for (std::size_t r = 0; r < rows.size(); ++r) {
        // The first row goes into table-header-rows, which marks it as the header; the reader
        // descends into that element, so it reads back as row 1.
        pugi::xml_node parent = r == 0 ? table.append_child("table:table-header-rows") : table;
        pugi::xml_node row = parent.append_child("table:table-row");
        for (const std::string& text : rows[r])
            appendOdsCell(row, text, r == 0 ? "ceHeader" : "ceText");
    }
    return xmlText(document);
}

std::string odsStyles()
{
    pugi::xml_document document;
    // The styles part holds only an empty office:styles; the formatting lives in content.xml's
    // automatic styles.
    odsRoot(document, "office:document-styles").append_child("office:styles");
    return xmlText(document);
}

void appendConfigItem(pugi::xml_node parent, const char* name, const char* type, const char* value)
{
    pugi::xml_node item = parent.append_child("config:config-item");
    item.append_attribute("config:name") = name;
    item.append_attribute("config:type") = type;
    item.text() = value;
}

// The view's settings freeze the first row: the sheet's rows split after row 1.
std::string odsSettings()
{
    pugi::xml_document document;
    pugi::xml_node set = odsRoot(document, "office:document-settings")
                             .append_child("office:settings")
                             .append_child("config:config-item-set");
    set.append_attribute("config:name") = "ooo:view-settings";
    pugi::xml_node views = set.append_child("config:config-item-map-indexed");
    views.append_attribute("config:name") = "Views";
    pugi::xml_node view = views.append_child("config:config-item-map-entry");
    appendConfigItem(view, "ViewId", "string", "view1");
    pugi::xml_node tables = view.append_child("config:config-item-map-named");
    tables.append_attribute("config:name") = "Tables";
    pugi::xml_node table = tables.append_child("config:config-item-map-entry");
    // The map entry is keyed by the table name odsContent gives the sheet.
    table.append_attribute("config:name") = "Properties";
    appendConfigItem(table, "VerticalSplitMode", "short", "2");
    appendConfigItem(table, "VerticalSplitPosition", "int", "1");
    appendConfigItem(table, "ActiveSplitRange", "short", "2");
    appendConfigItem(table, "PositionTop", "int", "0");
    appendConfigItem(table, "PositionBottom", "int", "1");
    return xmlText(document);
}

std::string odsManifest()
{
    pugi::xml_document document;
    pugi::xml_node root = odsRoot(document, "manifest:manifest");
    // Each XML part is listed; the root entry carries the package's media type and version.
    const std::pair<const char*, const char*> entries[] = {
        {"/", "application/vnd.oasis.opendocument.spreadsheet"},
        {"content.xml", "text/xml"},
        {"styles.xml", "text/xml"},
        {"settings.xml", "text/xml"},
    };
    for (const auto& [path, type] : entries) {
        pugi::xml_node entry = root.append_child("manifest:file-entry");
        entry.append_attribute("manifest:full-path") = path;
        if (std::string_view(path) == "/")
            entry.append_attribute("manifest:version") = "1.2";
        entry.append_attribute("manifest:media-type") = type;
    }
    return xmlText(document);
}

// Owns what odsBytes opens: an archive still open at destruction is discarded unwritten, and the
// source is freed. closedBytes clears archive after closing so it is not discarded too.
struct ZipArchive {
    zip_source_t* source = nullptr;
    zip_t* archive = nullptr;
    ~ZipArchive()
    {
        if (archive)
            zip_discard(archive);
        if (source)
            zip_source_free(source);
    }
};

[[noreturn]] void zipFailed()
{
    throw EngineError(ErrorKind::InputOutput, "cannot pack the .ods table");
}

void addEntry(zip_t* archive, const char* name, const std::string& data, bool stored)
{
    // With freep 0 the buffer source neither copies nor frees data, so each string must outlive
    // zip_close; odsBytes keeps all parts as locals until closedBytes has run.
    zip_source_t* source = zip_source_buffer(archive, data.data(), data.size(), 0);
    if (!source)
        zipFailed();
    const zip_int64_t index = zip_file_add(archive, name, source, ZIP_FL_ENC_UTF_8);
    // A failed add leaves the source with the caller, so it is freed here.
    if (index < 0) {
        zip_source_free(source);
        zipFailed();
    }
    if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE,
                                 0) != 0)
        zipFailed();
}

// The archive's bytes once closed, read back from the buffer source.
std::string closedBytes(ZipArchive& zip)
{
    // zip_close writes the archive into the buffer source; the handle is gone afterwards, hence
    // archive is cleared.
    if (zip_close(zip.archive) != 0)
        zipFailed();
    zip.archive = nullptr;
    zip_stat_t stat;
    // The stat size is the archive's full length; the source must be opened before reading.
    if (zip_source_stat(zip.source, &stat) != 0 || zip_source_open(zip.source) != 0)
        zipFailed();
    std::string bytes(stat.size, '\0');
    const zip_int64_t read = zip_source_read(zip.source, bytes.data(), bytes.size());
    zip_source_close(zip.source);
    // A short read counts as a failure.
    if (read != static_cast<zip_int64_t>(bytes.size()))
        zipFailed();
    return bytes;
}

// mimetype first and stored, as readers find the package's kind by its first bytes.
std::string odsBytes(const std::vector<std::vector<std::string>>& rows)
{
    const std::string mimetype = "application/vnd.oasis.opendocument.spreadsheet";
    const std::string content = odsContent(rows), styles = odsStyles(), settings = odsSettings(),
                      manifest = odsManifest();
    ZipArchive zip;
    zip_error_t error;
    zip_error_init(&error);
    // The archive is written into a growable memory buffer that starts empty, so no file is
    // touched.
    zip.source = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_error_fini(&error);
    if (!zip.source || !(zip.archive = zip_open_from_source(zip.source, ZIP_TRUNCATE, nullptr)))
        zipFailed();
    // Without this extra reference, closing the archive would free the source before closedBytes
    // reads it back.
    zip_source_keep(zip.source); // the archive holds the source too: each lets go of it once
    addEntry(zip.archive, "mimetype", mimetype, true);
    addEntry(zip.archive, "content.xml", content, false);
    addEntry(zip.archive, "styles.xml", styles, false);
    addEntry(zip.archive, "settings.xml", settings, false);
    addEntry(zip.archive, "META-INF/manifest.xml", manifest, false);
    return closedBytes(zip);
}

} // namespace

std::string sheetBytes(const std::vector<std::vector<std::string>>& rows, SheetKind kind)
{
    // Every cell is checked first, so that a failure names the row and the column of the text.
    for (std::size_t r = 0; r < rows.size(); ++r) {
        for (std::size_t c = 0; c < rows[r].size(); ++c) {
            try {
                encodeOpenDocumentText(rows[r][c]);
            } catch (const EngineError& e) {
                // The row is named by its first cell and the column by its header; past the
                // header's width the column gets its one-based number, so c = 3 under a two-cell
                // header reads as 4.
                const std::string column = rows[0].size() > c ? rows[0][c] : std::to_string(c + 1);
                throw EngineError(e.kind(), "the cell of \"" + rows[r][0] + "\" under \"" + column +
                                                "\" cannot go into a workbook table: " + e.description());
            }
        }
    }
    // Any kind other than Xlsx is written as .ods.
    return kind == SheetKind::Xlsx ? xlsxBytes(rows) : odsBytes(rows);
}

bool looksLikeZip(std::string_view bytes)
{
    // Checks for the ZIP local file header signature at the start; input shorter than four bytes
    // fails.
    return bytes.starts_with("PK\x03\x04");
}

} // namespace quillset::engine
