#include "job/ValuesTable.h"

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

// Custom names as the engine matches them, without regard to ASCII case: two columns of one key would
// set one property twice, and only the later value would stay.
std::string keyOfColumn(const std::string& name)
{
    if (!name.starts_with(kCustomPrefix))
        return name;
    std::string key = name;
    for (char& c : key)
        c = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
    return key;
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
        if (name == "Path") {
            columns.push_back({Column::Kind::Path, {}, {}});
            path = true;
        } else if (name.starts_with(kCustomPrefix)) {
            // An empty name is taken too: --show lists a custom property whose name is empty.
            std::string custom = name.substr(kCustomPrefix.size());
            columns.push_back({Column::Kind::Custom, {}, custom});
            table.customColumns.push_back(custom);
        } else if (auto property = engine::builtinPropertyNamed(name); property && engine::nameOf(*property) == name) {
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
    const std::vector<CsvRow> rows = readCsv(csvText);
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
