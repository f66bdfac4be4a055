#include "job/ValuesTable.h"

#include "engine/AsciiCase.h"
#include "engine/Text.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <utility>

namespace quillset::job {

namespace {

constexpr std::string_view kCustomPrefix = "custom:";

using Column = ValuesRows::Column;

// Column names are matched without regard to ASCII case, custom names too as the engine matches them:
// two columns of one key would set one property twice, and only the later value would stay.
std::string keyOfColumn(const std::string& name)
{
    return engine::asciiLowered(name);
}

constexpr std::array<std::string_view, 6> kTypeWords{"text", "integer", "number", "boolean", "date", "other"};

// Where a trailing " (TYPE/TYPE...)" of known type words begins, npos without one.
std::size_t typeSuffixAt(std::string_view name)
{
    const std::size_t open = name.rfind(" (");
    if (open == std::string_view::npos || !name.ends_with(')'))
        return std::string_view::npos;
    std::string_view words = name.substr(open + 2, name.size() - open - 3);
    for (;;) {
        const std::size_t slash = words.find('/');
        if (std::ranges::find(kTypeWords, words.substr(0, slash)) == kTypeWords.end())
            return std::string_view::npos;
        if (slash == std::string_view::npos)
            return open;
        words.remove_prefix(slash + 1);
    }
}

// The header's first comma, semicolon or tab outside quotes: a table of one column has none.
char separatorOf(std::string_view text)
{
    bool quoted = false;
    for (char c : text) {
        if (c == '"')
            quoted = !quoted;
        else if (c == '\n' && !quoted)
            break;
        else if ((c == ',' || c == ';' || c == '\t') && !quoted)
            return c;
    }
    return ',';
}

std::vector<Column> readHeader(const CsvRow& header, ValuesTable& table)
{
    std::vector<Column> columns;
    std::map<std::string, std::string> seen; // key -> the column as first given
    bool path = false;
    for (const std::string& name : header.fields) {
        if (auto [first, added] = seen.emplace(keyOfColumn(name), name); !added)
            throw CsvError(header.line, first->second == name ? "the column \"" + name + "\" is given twice"
                                                              : "the columns \"" + first->second + "\" and \"" + name +
                                                                    "\" name one property");
        if (engine::asciiLowered(name) == "path") {
            columns.push_back({Column::Kind::Path, {}, {}});
            path = true;
        } else if (engine::asciiLowered(name.substr(0, kCustomPrefix.size())) == kCustomPrefix) {
            // An empty name is taken too: --show lists a custom property whose name is empty.
            std::string custom = name.substr(kCustomPrefix.size());
            custom = custom.substr(0, std::min(custom.size(), typeSuffixAt(custom)));
            columns.push_back({Column::Kind::Custom, {}, custom});
            table.customColumns.push_back(custom);
        } else if (auto property = engine::propertyNamed(name)) {
            columns.push_back({Column::Kind::Builtin, *property, {}});
            table.builtinColumns.push_back(*property);
        } else {
            throw CsvError(header.line,
                           "unknown column \"" + name +
                               "\" (the columns are Path, the built-in properties' names and custom:NAME)");
        }
    }
    if (!path)
        throw CsvError(header.line, "there is no column \"Path\"");
    return columns;
}

std::string keyOf(const std::string& path)
{
    std::error_code error;
    return std::filesystem::absolute(path, error).lexically_normal().string();
}

std::string joinedPath(const std::string& folder, std::string_view cell)
{
    if (cell.empty() || cell.front() == '/' || folder.empty())
        return std::string(cell);
    return folder + (folder.back() == '/' ? "" : "/") + std::string(cell);
}

// The rows' files by a hash of their resolved names (16 bytes a row); only rows whose hashes meet are
// compared by name, once the table has been read.
class PathKeys {
public:
    void add(const std::string& path, std::size_t row)
    {
        keys_.emplace_back(std::hash<std::string>{}(keyOf(path)), row);
    }

    // Throws for the first row, before the one on line `before`, that names a file an earlier row named.
    void throwRepeated(const ValuesRows& rows, std::size_t before = std::size_t(-1))
    {
        std::sort(keys_.begin(), keys_.end());
        std::optional<std::pair<std::size_t, std::size_t>> found; // row again, row first
        for (std::size_t i = 0; i < keys_.size();) {
            std::size_t end = i + 1;
            while (end < keys_.size() && keys_[end].first == keys_[i].first)
                ++end;
            for (std::size_t later = i + 1; later < end; ++later) {
                for (std::size_t earlier = i; earlier < later; ++earlier) {
                    const std::size_t again = keys_[later].second, first = keys_[earlier].second;
                    if ((!found || again < found->first) && keyOf(rows.path(again)) == keyOf(rows.path(first))) {
                        found = std::pair(again, first);
                        break;
                    }
                }
            }
            i = end;
        }
        if (found && rows.line(found->first) < before)
            throw CsvError(rows.line(found->first), "the file \"" + rows.path(found->first) +
                                                        "\" is given again (first on line " +
                                                        std::to_string(rows.line(found->second)) + ")");
    }

private:
    std::vector<std::pair<std::size_t, std::size_t>> keys_;
};

// Whether the text, after apostrophes (at least `least` of them), begins with what a spreadsheet
// program would take for a formula.
bool formulaLike(std::string_view text, std::size_t least)
{
    const std::size_t quotes = std::min(text.find_first_not_of('\''), text.size());
    return quotes >= least && quotes < text.size() &&
           std::string_view("=+-@\t\r").find(text[quotes]) != std::string_view::npos;
}

// Checks a row's cells: a path, and templates that can be expanded.
void checkRow(const CsvRow& row, const std::vector<Column>& columns, bool templates)
{
    for (std::size_t c = 0; c < columns.size(); ++c) {
        const std::string& cell = row.fields[c];
        if (columns[c].kind == Column::Kind::Path) {
            if (cell.empty())
                throw CsvError(row.line, "the path is empty");
        } else if (templates) {
            if (auto fault = templateFault(cell))
                throw CsvError(row.line, *fault);
        }
    }
}

} // namespace

ValuesRows::ValuesRows(std::vector<Column> columns, std::string folder)
    : columns_(std::move(columns))
    , folder_(std::move(folder))
{
    for (std::size_t c = 0; c < columns_.size(); ++c)
        if (columns_[c].kind == Column::Kind::Path)
            pathColumn_ = c;
}

void ValuesRows::add(std::size_t line, const std::vector<std::string>& cells)
{
    for (const std::string& cell : cells) {
        cells_ += cell;
        ends_.push_back(cells_.size());
    }
    lines_.push_back(line);
}

std::string_view ValuesRows::cell(std::size_t index, std::size_t column) const
{
    const std::size_t at = index * columns_.size() + column;
    const std::size_t start = at == 0 ? 0 : ends_[at - 1];
    return std::string_view(cells_).substr(start, ends_[at] - start);
}

std::string ValuesRows::path(std::size_t index) const
{
    return joinedPath(folder_, cell(index, pathColumn_));
}

ValuesRow ValuesRows::operator[](std::size_t index) const
{
    ValuesRow row;
    row.line = lines_[index];
    for (std::size_t c = 0; c < columns_.size(); ++c) {
        const Column& column = columns_[c];
        const std::string_view text = cell(index, c);
        if (column.kind == Column::Kind::Path)
            row.path = path(index);
        else if (column.kind == Column::Kind::Builtin)
            row.builtin[static_cast<std::size_t>(column.property)] = std::string(text);
        else
            row.custom.push_back(
                {column.customName, text.empty() ? std::nullopt : std::optional(std::string(text)), true});
    }
    return row;
}

ValuesRow ValuesRows::at(std::size_t index) const
{
    if (index >= size())
        throw std::out_of_range("the values table has no row " + std::to_string(index + 1));
    return (*this)[index];
}

namespace {

// Read a row at a time: only the cells are kept, so a long table costs little more than its text.
ValuesTable readRows(const std::function<std::optional<CsvRow>()>& next, const std::string& folder, bool templates)
{
    ValuesTable table;
    PathKeys keys;
    try {
        const std::optional<CsvRow> header = next();
        if (!header)
            throw CsvError(1, "the table has no header");
        const std::vector<Column> columns = readHeader(*header, table);
        table.rows = ValuesRows(columns, folder);
        while (const std::optional<CsvRow> row = next()) {
            checkRow(*row, columns, templates);
            table.rows.add(row->line, row->fields);
            keys.add(table.rows.path(table.rows.size() - 1), table.rows.size() - 1);
        }
    } catch (const CsvError& error) {
        keys.throwRepeated(table.rows, error.line()); // a repeated file on an earlier line comes first
        throw;
    }
    keys.throwRepeated(table.rows);
    return table;
}

// A sheet's row as wide as its header: the cells a sheet leaves out are empty.
CsvRow widened(const engine::SheetRow& row, std::size_t width)
{
    CsvRow widened{row.number, row.cells};
    for (std::size_t c = width; c < widened.fields.size(); ++c)
        if (!widened.fields[c].empty())
            throw CsvError(row.number, "a cell lies outside the header's columns");
    widened.fields.resize(width);
    return widened;
}

} // namespace

ValuesTable readValuesTable(std::string_view csvText, const std::string& folder, bool templates)
{
    CsvReader reader(csvText, separatorOf(csvText));
    bool header = true;
    return readRows(
        [&] {
            std::optional<CsvRow> row = reader.next();
            // The cells below the header as --show protected them (protectedCell).
            if (row && !std::exchange(header, false)) {
                for (std::string& cell : row->fields)
                    cell = std::string(valueOfCell(cell));
            }
            return row;
        },
        folder, templates);
}

ValuesTable readValuesSheet(const std::vector<engine::SheetRow>& sheet, const std::string& folder, bool templates)
{
    std::size_t at = 0;
    const std::size_t width = sheet.empty() ? 0 : sheet.front().cells.size();
    const auto next = [&]() -> std::optional<CsvRow> {
        if (at == sheet.size())
            return std::nullopt;
        return widened(sheet[at++], width);
    };
    try {
        return readRows(next, folder, templates);
    } catch (const CsvError& error) {
        throw CsvError(error.line(), error.reason(), "row");
    }
}

std::string decodeValuesTable(std::string bytes, const std::string& encoding)
{
    const bool byteOrderMark = bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF");
    const std::string name = encoding == "windows-1252"                                    ? "WINDOWS-1252"
                             : encoding == "latin-1"                                       ? "ISO-8859-1"
                             : encoding == "utf-16" || (encoding.empty() && byteOrderMark) ? "UTF-16"
                                                                                           : "";
    std::string text;
    if (!name.empty()) {
        std::optional<std::string> decoded = engine::decodeNamedEncoding(bytes, name);
        if (!decoded)
            throw CsvError(1, "the table is not " + (encoding.empty() ? std::string("utf-16") : encoding) + " text");
        text = std::move(*decoded);
    } else {
        text = std::move(bytes); // a large table is not copied
    }
    // Text in another encoding, read as UTF-8, would be written into every file garbled.
    std::size_t line = 1;
    for (std::size_t at = 0; at < text.size(); ++line) {
        std::size_t end = std::min(text.find('\n', at), text.size());
        if (!engine::isValidUtf8(std::string_view(text).substr(at, end - at)))
            throw CsvError(line, "the table is not UTF-8 text; give its encoding with --values-encoding "
                                 "(windows-1252, latin-1 or utf-16)");
        at = end + 1;
    }
    return text;
}

std::string protectedCell(std::string_view value)
{
    return formulaLike(value, 0) ? "'" + std::string(value) : std::string(value);
}

std::string_view valueOfCell(std::string_view cell)
{
    return formulaLike(cell, 1) ? cell.substr(1) : cell;
}

std::vector<std::string> valuesHeader(const std::vector<std::string>& customNames,
                                      std::span<const engine::BuiltinProperty> columns)
{
    std::vector<std::string> header{"Path"};
    for (engine::BuiltinProperty property : columns)
        header.emplace_back(engine::nameOf(property));
    for (const std::string& name : customNames)
        header.push_back(customHeader(name, {}, false));
    return header;
}

std::string customHeader(const std::string& name, const std::vector<std::string>& types, bool typed)
{
    std::string header = std::string(kCustomPrefix) + name;
    if (!typed && typeSuffixAt(name) == std::string_view::npos)
        return header;
    std::string words;
    for (const std::string& type : types)
        words += (words.empty() ? "" : "/") + type;
    return header + " (" + (words.empty() ? "text" : words) + ")";
}

} // namespace quillset::job
