#include "job/ValuesTable.h"

#include "engine/compound/CodePage.h"
#include "engine/package/XmlText.h"

#include <filesystem>
#include <map>

namespace quillset::job {

namespace {

constexpr std::string_view kCustomPrefix = "custom:";

struct Column {
    enum class Kind { Path, Builtin, Custom } kind;
    engine::BuiltinProperty property = engine::BuiltinProperty::Title;
    std::string customName;
};

std::string lowered(std::string text)
{
    for (char& c : text)
        c = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
    return text;
}

// Column names are matched without regard to ASCII case, custom names too as the engine matches them:
// two columns of one key would set one property twice, and only the later value would stay.
std::string keyOfColumn(const std::string& name)
{
    return lowered(name);
}

std::optional<engine::BuiltinProperty> builtinColumn(const std::string& name)
{
    for (engine::BuiltinProperty property : engine::kBuiltinProperties) {
        if (lowered(std::string(engine::nameOf(property))) == lowered(name))
            return property;
    }
    return std::nullopt;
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
        if (lowered(name) == "path") {
            columns.push_back({Column::Kind::Path, {}, {}});
            path = true;
        } else if (lowered(name.substr(0, kCustomPrefix.size())) == kCustomPrefix) {
            // An empty name is taken too: --show lists a custom property whose name is empty.
            std::string custom = name.substr(kCustomPrefix.size());
            columns.push_back({Column::Kind::Custom, {}, custom});
            table.customColumns.push_back(custom);
        } else if (auto property = builtinColumn(name)) {
            columns.push_back({Column::Kind::Builtin, *property, {}});
            table.builtinColumns.push_back(*property);
        } else {
            throw CsvError(header.line, "unknown column \"" + name +
                                            "\" (the columns are Path, the eight property names and custom:NAME)");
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

} // namespace

ValuesTable readValuesTable(std::string_view csvText, const std::string& folder, bool templates)
{
    const std::vector<CsvRow> rows = readCsv(csvText, separatorOf(csvText));
    ValuesTable table;
    if (rows.empty())
        throw CsvError(1, "the table has no header");
    const std::vector<Column> columns = readHeader(rows.front(), table);
    std::map<std::string, std::size_t> lineOfPath;
    for (std::size_t r = 1; r < rows.size(); ++r) {
        const CsvRow& row = rows[r];
        ValuesRow values;
        values.line = row.line;
        for (std::size_t c = 0; c < columns.size(); ++c) {
            const Column& column = columns[c];
            const std::string& cell = row.fields[c];
            if (column.kind == Column::Kind::Path) {
                if (cell.empty())
                    throw CsvError(row.line, "the path is empty");
                if (cell.front() == '/' || folder.empty())
                    values.path = cell;
                else
                    values.path = folder + (folder.back() == '/' ? "" : "/") + cell;
                continue;
            }
            if (templates) {
                if (auto fault = templateFault(cell))
                    throw CsvError(row.line, *fault);
            }
            if (column.kind == Column::Kind::Builtin)
                values.builtin[static_cast<std::size_t>(column.property)] = cell;
            else
                values.custom.push_back({column.customName, cell.empty() ? std::nullopt : std::optional(cell), true});
        }
        auto [known, added] = lineOfPath.emplace(keyOf(values.path), row.line);
        if (!added)
            throw CsvError(row.line, "the file \"" + values.path + "\" is given again (first on line " +
                                         std::to_string(known->second) + ")");
        table.rows.push_back(std::move(values));
    }
    return table;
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
        std::optional<std::string> decoded = engine::compound::decodeNamed(bytes, name);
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

std::vector<std::string> valuesHeader(const std::vector<std::string>& customNames)
{
    std::vector<std::string> header{"Path"};
    for (engine::BuiltinProperty property : engine::kBuiltinProperties)
        header.emplace_back(engine::nameOf(property));
    for (const std::string& name : customNames)
        header.push_back(std::string(kCustomPrefix) + name);
    return header;
}

} // namespace quillset::job
