/*
 * Builds the text forms of --show's output: tab-separated lines, --audit lines, and a values table
 * as CSV or as workbook bytes. valuesTableRows is the shared core. It gathers the custom property
 * names of all readable files, makes a header of Path, the built-in columns and one column per
 * custom name, then adds one row per file that has details. csvTable passes each data cell through
 * job::protectedCell before joining the rows. sheetTable hands the same rows, built with typed
 * headers, to the engine's sheet writer.
 */
#include "cli/ShowFormats.h"

#include "cli/OutputRules.h"
#include "engine/AsciiCase.h"
#include "engine/PropertyKey.h"
#include "job/Csv.h"
#include "job/ValuesTable.h"

#include <algorithm>

namespace quillset::cli {

namespace {

// The custom columns in the order of their names (without regard to case), so that a column added to
// the table by hand comes back where a sorted table has it, whichever file holds it first.
std::vector<std::string> customColumns(const std::vector<std::optional<job::FileDetails>>& details)
{
    // A name the list already holds by engine::sameCustomName is skipped, so the spelling of the
    // first file that has it becomes the column's name.
    std::vector<std::string> names;
    for (const auto& file : details) {
        // A file without details is walked as an empty list, so unreadable files add no names.
        for (const engine::CustomProperty& custom : file ? file->custom : std::vector<engine::CustomProperty>{}) {
            if (std::ranges::none_of(
                    names, [&](const std::string& name) { return engine::sameCustomName(name, custom.name); }))
                names.push_back(custom.name);
        }
    }
    // Stable, so names that lower to the same text keep their first-seen order; "Zeta" and "alpha"
    // come out as "alpha", "Zeta", since "alpha" < "zeta".
    std::ranges::stable_sort(names, [](const std::string& a, const std::string& b) {
        return engine::asciiLowered(a) < engine::asciiLowered(b);
    });
    return names;
}

// The types the files give a custom property, in the order of their words.
std::vector<std::string> typesOf(const std::vector<std::optional<job::FileDetails>>& details, const std::string& name)
{
    std::vector<std::string> types;
    for (const auto& file : details) {
        for (const engine::CustomProperty& custom : file ? file->custom : std::vector<engine::CustomProperty>{}) {
            if (engine::sameCustomName(custom.name, name) && std::ranges::find(types, custom.type) == types.end())
                types.push_back(custom.type);
        }
    }
    // Sorted plainly, so the header's list of types does not depend on which file came first.
    std::ranges::sort(types);
    return types;
}

} // namespace

std::string tsvHeader(std::span<const engine::BuiltinProperty> columns)
{
    std::string header = "Path";
    for (engine::BuiltinProperty property : columns)
        header += '\t' + std::string(engine::nameOf(property));
    return header + '\n';
}

std::string tsvLine(const std::string& path, const job::EveryValue& values,
                    std::span<const engine::BuiltinProperty> columns)
{
    std::string line = escapeField(path);
    for (engine::BuiltinProperty property : columns)
        line += '\t' + escapeField(values[static_cast<std::size_t>(property)].value_or(std::string()));
    return line + '\n';
}

std::string auditHeader()
{
    return "Path\tProperty\tValue\n";
}

std::string auditLines(const std::string& path, const job::FileDetails& details,
                       std::span<const engine::BuiltinProperty> columns)
{
    std::string lines;
    auto line = [&](std::string_view name, const std::string& value) {
        lines += escapeField(path) + '\t' + escapeField(name) + '\t' + escapeField(value) + '\n';
    };
    for (engine::BuiltinProperty property : columns) {
        const std::optional<std::string>& value = details.every[static_cast<std::size_t>(property)];
        // Absent and empty values alike give no line.
        if (value && !value->empty())
            line(engine::nameOf(property), *value);
    }
    // Custom properties are listed only when the columns' count equals the count of every
    // property.
    if (columns.size() == engine::kEveryProperty.size()) {
        for (const engine::CustomProperty& custom : details.custom)
            line("custom:" + custom.name, custom.value);
    }
    return lines;
}

std::vector<std::vector<std::string>> valuesTableRows(const std::vector<std::string>& files,
                                                      const std::vector<std::optional<job::FileDetails>>& details,
                                                      std::span<const engine::BuiltinProperty> columns, bool typed)
{
    const std::vector<std::string> names = customColumns(details);
    // The header row is built first; its custom columns are appended next, in the same order as
    // each row's custom cells below.
    std::vector<std::vector<std::string>> rows{job::valuesHeader({}, columns)};
    for (const std::string& name : names)
        rows.front().push_back(job::customHeader(name, typesOf(details, name), typed));
    for (std::size_t i = 0; i < details.size(); ++i) {
        // A file that could not be read gets no row; files[i] and details[i] are paired by index,
        // so both vectors must match.
        if (!details[i])
            continue;
        std::vector<std::string>& row = rows.emplace_back(std::vector<std::string>{files[i]});
        for (engine::BuiltinProperty property : columns)
            row.push_back(details[i]->every[static_cast<std::size_t>(property)].value_or(std::string()));
        for (const std::string& name : names) {
            auto found = std::ranges::find_if(details[i]->custom, [&](const engine::CustomProperty& c) {
                return engine::sameCustomName(c.name, name);
            });
            // A file lacking that custom property gets an empty cell, keeping every row as wide as
            // the header.
            row.push_back(found == details[i]->custom.end() ? std::string() : found->value);
        }
    }
    return rows;
}

std::string csvTable(const std::vector<std::string>& files, const std::vector<std::optional<job::FileDetails>>& details,
                     std::span<const engine::BuiltinProperty> columns)
{
    std::string table;
    std::vector<std::vector<std::string>> rows = valuesTableRows(files, details, columns, false);
    // The header row goes out as it is; only data cells are passed through protectedCell.
    table += job::csvRow(rows.front());
    // Only a CSV table is protected: a sheet's cells are text cells, which no spreadsheet program evaluates.
    for (std::size_t i = 1; i < rows.size(); ++i) {
        for (std::string& cell : rows[i])
            cell = job::protectedCell(cell);
        table += job::csvRow(rows[i]);
    }
    return table;
}

std::string sheetTable(const std::vector<std::string>& files,
                       const std::vector<std::optional<job::FileDetails>>& details,
                       std::span<const engine::BuiltinProperty> columns, engine::SheetKind kind)
{
    return engine::sheetBytes(valuesTableRows(files, details, columns, true), kind);
}

} // namespace quillset::cli
