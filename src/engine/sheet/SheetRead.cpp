/*
 * Reads the first sheet of an .xlsx or .ods workbook, given as bytes, into rows of cell texts.
 * readSheet copies the bytes into an in-memory file for zip::Reader, then tells the formats apart
 * by their parts: a mimetype entry means OpenDocument, a [Content_Types].xml entry means Office
 * Open XML. The .xlsx path follows relationship parts from the package root to the workbook, its
 * first sheet and its shared strings; the .ods path walks content.xml's first table. Both hand
 * each row to addRow, which trims it and keeps one running cell count for the whole sheet.
 */
#include "engine/EngineError.h"
#include "engine/SheetTable.h"
#include "engine/package/XmlText.h"
#include "engine/package/ZipReader.h"

#include <pugixml.hpp>

#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <sys/mman.h>
#include <unistd.h>

namespace quillset::engine {

namespace {

// Past these a sheet is no table of document properties but a hostile or unrelated file.
constexpr std::uint64_t kPartLimit = 256u << 20;
// kCellLimit bounds the cells kept over all rows together (see addRow); kColumnLimit bounds one
// cell's zero-based column index, so 16383 is the last allowed.
constexpr std::size_t kCellLimit = 20'000'000;
constexpr std::size_t kColumnLimit = 16384;

// Every failure past the format check ends here, as ErrorKind::Damaged with the reason appended.
[[noreturn]] void damaged(const std::string& what)
{
    throw EngineError(ErrorKind::Damaged, "the table cannot be read: " + what);
}

// The zip reader works on a descriptor: the bytes go to an anonymous file in memory.
int memoryFile(std::string_view bytes)
{
    // MFD_CLOEXEC keeps the descriptor out of processes started by exec.
    const int fd = memfd_create("quillset-table", MFD_CLOEXEC);
    if (fd < 0)
        throw EngineError(ErrorKind::InputOutput, "cannot hold the table in memory", errno);
    // write may take fewer bytes than asked, so the loop resumes from at until all are in; a zero
    // or negative result closes the descriptor and throws.
    for (std::size_t at = 0; at < bytes.size();) {
        const ssize_t wrote = write(fd, bytes.data() + at, bytes.size() - at);
        if (wrote <= 0) {
            // errno is saved first because close may overwrite it.
            const int error = errno;
            close(fd);
            throw EngineError(ErrorKind::InputOutput, "cannot hold the table in memory", error);
        }
        at += static_cast<std::size_t>(wrote);
    }
    return fd;
}

// The first entry with exactly this name wins, compared byte for byte. A missing part is nullopt
// rather than an error, so each caller decides whether it is required.
std::optional<std::string> part(const zip::Reader& reader, std::string_view name)
{
    for (const zip::Entry& entry : reader.entries())
        if (entry.name == name)
            return reader.read(entry, kPartLimit);
    return std::nullopt;
}

pugi::xml_document parsed(const std::string& text, const std::string& name)
{
    pugi::xml_document document;
    // parse_ws_pcdata keeps text nodes made only of whitespace, so a cell whose text is a single
    // space reads back as that space rather than as empty.
    if (!document.load_buffer(text.data(), text.size(), pugi::parse_default | pugi::parse_ws_pcdata))
        damaged(name + " is not well-formed XML");
    return document;
}

// Element names without their prefixes: producers pick their own.
std::string_view localName(pugi::xml_node node)
{
    std::string_view name = node.name();
    const std::size_t colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// No match gives a null node, which pugixml answers every further child, attribute or text query
// on with nothing, so lookups chain without checks.
pugi::xml_node child(pugi::xml_node parent, std::string_view local)
{
    for (pugi::xml_node node : parent.children())
        if (node.type() == pugi::node_element && localName(node) == local)
            return node;
    return {};
}

// Matches by local name like child, so r and x:r are the same attribute; a missing one is an empty
// view.
std::string_view attribute(pugi::xml_node node, std::string_view local)
{
    for (pugi::xml_attribute a : node.attributes()) {
        std::string_view name = a.name();
        const std::size_t colon = name.find(':');
        if ((colon == std::string_view::npos ? name : name.substr(colon + 1)) == local)
            return a.value();
    }
    return {};
}

// Cuts trailing empty cells; a row without text is left out.
void addRow(std::vector<SheetRow>& rows, std::size_t number, std::vector<std::string> cells, std::size_t& count)
{
    // Trailing empties are dropped before counting, so padding never uses up the limit; empties
    // inside the row stay so later cells keep their columns.
    while (!cells.empty() && cells.back().empty())
        cells.pop_back();
    if (cells.empty())
        return;
    count += cells.size();
    if (count > kCellLimit)
        damaged("it has more cells than a table of properties may");
    rows.push_back({number, std::move(cells)});
}

// ---- .xlsx

// A stored text as the cell shows it, and then a control character shown as _xHHHH_ as that character,
// as in an .ods cell (the written table holds them so; see SheetWrite).
std::string xlsxText(std::string_view stored)
{
    return decodeOpenDocumentText(decodeElementText(stored));
}

// A string item's text: its t, or its runs' t (phonetic runs left out).
std::string itemText(pugi::xml_node item)
{
    std::string text;
    // The pieces are joined raw and decoded once at the end, so decoding sees the item's whole
    // text.
    for (pugi::xml_node node : item.children()) {
        if (localName(node) == "t")
            text += node.text().get();
        else if (localName(node) == "r")
            text += child(node, "t").text().get();
    }
    return xlsxText(text);
}

// Resolves a relationship target against its source part's folder; a leading slash means
// package-absolute. Each ../ drops the folder's last segment: for xl/worksheets/ and
// ../sharedStrings.xml the search starts before the trailing slash, finds the slash after xl, and
// gives xl/sharedStrings.xml.
std::string joined(const std::string& folder, std::string_view target)
{
    if (target.starts_with("/"))
        return std::string(target.substr(1));
    std::string path = folder;
    while (target.starts_with("../")) {
        target.remove_prefix(3);
        const std::size_t slash = path.find_last_of('/', path.size() < 2 ? 0 : path.size() - 2);
        path = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    }
    return path + std::string(target);
}

// Relationship targets of a part by id and by the type's last word.
struct Relations {
    std::map<std::string, std::string, std::less<>> byId, byType;
};

// A part's relationships sit in _rels/<name>.rels beside it: xl/_rels/workbook.xml.rels for
// xl/workbook.xml, and _rels/.rels for the empty name used for the package root. No such part
// gives empty maps.
Relations relations(const zip::Reader& reader, const std::string& partName)
{
    const std::size_t slash = partName.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "" : partName.substr(0, slash + 1);
    const std::string name = folder + "_rels/" + partName.substr(slash == std::string::npos ? 0 : slash + 1) + ".rels";
    Relations found;
    const std::optional<std::string> text = part(reader, name);
    if (!text)
        return found;
    const pugi::xml_document document = parsed(*text, name);
    for (pugi::xml_node relation : document.document_element().children()) {
        const std::string target = joined(folder, attribute(relation, "Target"));
        found.byId.emplace(std::string(attribute(relation, "Id")), target);
        std::string_view type = attribute(relation, "Type");
        // emplace keeps the first target per id or type; a Type with no slash is used whole, as
        // npos plus one wraps to 0.
        found.byType.emplace(std::string(type.substr(type.find_last_of('/') + 1)), target);
    }
    return found;
}

// "BC12" -> column 54 (from 0); nothing for a reference without letters.
std::optional<std::size_t> columnOf(std::string_view reference)
{
    // Only uppercase ASCII letters count, up to the first other character, as base-26 digits with
    // A as 1: B then C gives 2 * 26 + 3 = 55, less one is 54. A fourth letter gives nothing.
    std::size_t column = 0, letters = 0;
    for (char c : reference) {
        if (c >= 'A' && c <= 'Z')
            column = column * 26 + static_cast<std::size_t>(c - 'A' + 1);
        else
            break;
        if (++letters > 3)
            return std::nullopt;
    }
    return letters == 0 ? std::nullopt : std::optional(column - 1);
}

std::string xlsxCellText(pugi::xml_node cell, const std::vector<std::string>& shared)
{
    // inlineStr holds its text in is, s indexes the shared table by v, b maps 1 to TRUE and
    // anything else to FALSE, and str is decoded like stored text; any other type, numbers
    // included, returns v unchanged.
    const std::string_view type = attribute(cell, "t");
    if (type == "inlineStr")
        return itemText(child(cell, "is"));
    const std::string value = child(cell, "v").text().get();
    if (type == "s") {
        char* end = nullptr;
        const unsigned long index = std::strtoul(value.c_str(), &end, 10);
        // The index must be all digits and inside the table; a negative one wraps to a huge
        // unsigned value and fails the range check.
        if (value.empty() || *end || index >= shared.size())
            damaged("a cell refers to a shared string that does not exist");
        return shared[index];
    }
    if (type == "b")
        return value == "1" ? "TRUE" : "FALSE";
    return type == "str" ? xlsxText(value) : value;
}

std::vector<SheetRow> xlsxRows(const pugi::xml_node sheetData, const std::vector<std::string>& shared)
{
    std::vector<SheetRow> rows;
    std::size_t number = 0, count = 0;
    for (pugi::xml_node row : sheetData.children()) {
        if (localName(row) != "row")
            continue;
        const std::string_view r = attribute(row, "r");
        // A row without r takes the number after the previous row; an r not starting with digits
        // gives 0.
        number = r.empty() ? number + 1 : std::strtoul(std::string(r).c_str(), nullptr, 10);
        std::vector<std::string> cells;
        for (pugi::xml_node cell : row.children()) {
            if (localName(cell) != "c")
                continue;
            const std::optional<std::size_t> column = columnOf(attribute(cell, "r"));
            // A cell without a usable reference goes right after the row's cells so far; a later
            // referenced cell may overwrite an earlier one, and resize fills gaps with empty
            // strings.
            const std::size_t at = column ? *column : cells.size();
            if (at >= kColumnLimit)
                damaged("a cell lies beyond the last column");
            cells.resize(std::max(cells.size(), at + 1));
            cells[at] = xlsxCellText(cell, shared);
        }
        addRow(rows, number, std::move(cells), count);
    }
    return rows;
}

std::vector<SheetRow> xlsxSheet(const zip::Reader& reader)
{
    // The root relationships name the main workbook part; without one, xl/workbook.xml is tried.
    const std::string workbookName = [&] {
        Relations top = relations(reader, "");
        auto found = top.byType.find("officeDocument");
        return found == top.byType.end() ? std::string("xl/workbook.xml") : found->second;
    }();
    const std::optional<std::string> workbookText = part(reader, workbookName);
    if (!workbookText)
        damaged("it has no workbook");
    const pugi::xml_document workbook = parsed(*workbookText, workbookName);
    // Only the first sheet listed is read; its id attribute, matched by local name, picks the part
    // from the workbook's relationships.
    const pugi::xml_node first = child(child(workbook.document_element(), "sheets"), "sheet");
    const Relations links = relations(reader, workbookName);
    const auto sheetName = links.byId.find(attribute(first, "id"));
    if (!first || sheetName == links.byId.end())
        damaged("its workbook lists no sheet");
    std::vector<std::string> shared;
    // Shared strings are optional; without them any s cell fails, as the table is empty. Items are
    // indexed in document order.
    if (auto sharedName = links.byType.find("sharedStrings"); sharedName != links.byType.end()) {
        if (std::optional<std::string> text = part(reader, sharedName->second)) {
            const pugi::xml_document strings = parsed(*text, sharedName->second);
            for (pugi::xml_node item : strings.document_element().children())
                if (localName(item) == "si")
                    shared.push_back(itemText(item));
        }
    }
    const std::optional<std::string> sheetText = part(reader, sheetName->second);
    if (!sheetText)
        damaged("its first sheet is missing");
    const pugi::xml_document sheet = parsed(*sheetText, sheetName->second);
    return xlsxRows(child(sheet.document_element(), "sheetData"), shared);
}

// ---- .ods

void appendOdsText(pugi::xml_node parent, std::string& text)
{
    // text:s adds c spaces (one when absent, at most 65535), tab and line-break add their
    // characters, annotations and notes are skipped, and other elements such as spans are
    // descended into.
    for (pugi::xml_node node : parent.children()) {
        if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) {
            text += node.value();
            continue;
        }
        const std::string_view name = localName(node);
        if (name == "s") {
            const std::string_view count = attribute(node, "c");
            text.append(
                count.empty() ? 1 : std::min<std::size_t>(std::strtoul(std::string(count).c_str(), nullptr, 10), 65535),
                ' ');
        } else if (name == "tab") {
            text += '\t';
        } else if (name == "line-break") {
            text += '\n';
        } else if (name != "annotation" && name != "note") {
            appendOdsText(node, text);
        }
    }
}

// A cell's value as stored: numbers, dates and booleans by their value, anything else by its paragraphs.
std::string odsCellText(pugi::xml_node cell)
{
    // Typed cells are read from their stored value attributes, not their shown text; a boolean is
    // TRUE only for exactly true.
    const std::string_view type = attribute(cell, "value-type");
    if (type == "float" || type == "percentage" || type == "currency")
        return std::string(attribute(cell, "value"));
    if (type == "date")
        return std::string(attribute(cell, "date-value"));
    if (type == "time")
        return std::string(attribute(cell, "time-value"));
    if (type == "boolean")
        return attribute(cell, "boolean-value") == "true" ? "TRUE" : "FALSE";
    std::string text;
    bool first = true;
    // Each text:p or text:h starts a new line, so paragraphs a and b read as a, LF, b, matching
    // how SheetWrite splits cell lines.
    for (pugi::xml_node node : cell.children()) {
        if (localName(node) != "p" && localName(node) != "h")
            continue;
        if (!first)
            text += '\n';
        first = false;
        appendOdsText(node, text);
    }
    return decodeOpenDocumentText(text);
}

// A missing, zero or non-numeric count means 1.
std::size_t repeats(pugi::xml_node node, std::string_view name)
{
    const std::string_view value = attribute(node, name);
    const unsigned long count = value.empty() ? 1 : std::strtoul(std::string(value).c_str(), nullptr, 10);
    return count == 0 ? 1 : count;
}

// Empty cells repeated to the sheet's edge are only counted, never made.
std::vector<std::string> odsCells(pugi::xml_node row)
{
    std::vector<std::string> cells;
    std::size_t column = 0;
    for (pugi::xml_node cell : row.children()) {
        if (localName(cell) != "table-cell" && localName(cell) != "covered-table-cell")
            continue;
        // Example: a repeated twice, three empty cells, then b give a, a, three empty strings and
        // b. Empty runs only move column, so thousands of repeated empties at a row's end allocate
        // nothing.
        const std::size_t count = repeats(cell, "number-columns-repeated");
        std::string text = odsCellText(cell);
        if (!text.empty()) {
            if (column + count > kColumnLimit)
                damaged("a cell lies beyond the last column");
            cells.resize(column);
            cells.resize(column + count, text);
        }
        column += std::min(count, kColumnLimit);
    }
    return cells;
}

void odsRows(pugi::xml_node parent, std::vector<SheetRow>& rows, std::size_t& number, std::size_t& count)
{
    for (pugi::xml_node node : parent.children()) {
        const std::string_view name = localName(node);
        // Header rows and row groups nest rows, so they are walked with the same number and count;
        // SheetWrite's header row is read this way.
        if (name == "table-header-rows" || name == "table-row-group" || name == "table-rows") {
            odsRows(node, rows, number, count);
            continue;
        }
        if (name != "table-row")
            continue;
        const std::size_t times = repeats(node, "number-rows-repeated");
        std::vector<std::string> cells = odsCells(node);
        // Each repeat becomes its own row with a one-based number; a repeated empty row adds
        // nothing yet still advances number, so later rows keep their positions.
        for (std::size_t i = 0; i < times && !cells.empty(); ++i)
            addRow(rows, number + i + 1, cells, count);
        number += times;
    }
}

std::vector<SheetRow> odsSheet(const zip::Reader& reader)
{
    const std::optional<std::string> content = part(reader, "content.xml");
    if (!content)
        damaged("it has no content.xml");
    const pugi::xml_document document = parsed(*content, "content.xml");
    const pugi::xml_node table = child(child(child(document.document_element(), "body"), "spreadsheet"), "table");
    if (!table)
        damaged("it holds no sheet");
    std::vector<SheetRow> rows;
    std::size_t number = 0, count = 0;
    odsRows(table, rows, number, count);
    return rows;
}

} // namespace

std::vector<SheetRow> readSheet(std::string_view bytes)
{
    // A signature check rejects non-ZIP input before any file is made.
    if (!looksLikeZip(bytes))
        throw EngineError(ErrorKind::NotADocument, "the table is neither a .xlsx nor a .ods workbook");
    try {
        const zip::Reader reader(memoryFile(bytes));
        // A mimetype entry decides the package is OpenDocument: a non-spreadsheet type is refused
        // even if [Content_Types].xml is present too.
        if (const std::optional<std::string> mimetype = part(reader, "mimetype")) {
            if (mimetype->starts_with("application/vnd.oasis.opendocument.spreadsheet"))
                return odsSheet(reader);
            throw EngineError(ErrorKind::NotADocument, "the table's package is not a spreadsheet");
        }
        if (part(reader, "[Content_Types].xml"))
            return xlsxSheet(reader);
    } catch (const zip::ZipError& error) {
        damaged(error.what());
    }
    // Reached when the archive has neither a mimetype nor a [Content_Types].xml part.
    throw EngineError(ErrorKind::NotADocument, "the table is neither a .xlsx nor a .ods workbook");
}

} // namespace quillset::engine
