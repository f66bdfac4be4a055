#pragma once

#include "engine/SheetTable.h"
#include "job/FileWork.h"

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quillset::cli {

// --show's formats besides JSON (OutputRules): the tab-separated lines and the CSV table.

// "Path", then the columns' names, tab-separated.
std::string tsvHeader(std::span<const engine::BuiltinProperty> columns);
// One file's line, every field escaped ("" where the format has no place for the property); built
// whole, so a failure halfway prints nothing of it.
std::string tsvLine(const std::string& path, const job::EveryValue& values,
                    std::span<const engine::BuiltinProperty> columns);
// --audit's header, and a file's lines: each column's value that is not empty, then with every
// property asked for (every column), each custom property's; "" when there is none.
std::string auditHeader();
std::string auditLines(const std::string& path, const job::FileDetails& details,
                       std::span<const engine::BuiltinProperty> columns);
// The whole table: a header of Path, the columns and one custom:NAME column per custom property of any file, in the
// order of their names, then a row for each file that could be read, each cell as job::protectedCell gives it. files
// and details go together.
std::string csvTable(const std::vector<std::string>& files, const std::vector<std::optional<job::FileDetails>>& details,
                     std::span<const engine::BuiltinProperty> columns);
// The same as a workbook's bytes, every custom column's header with its type (job::customHeader).
std::string sheetTable(const std::vector<std::string>& files,
                       const std::vector<std::optional<job::FileDetails>>& details,
                       std::span<const engine::BuiltinProperty> columns, engine::SheetKind kind);
// The table's rows, the header first; typed as for job::customHeader.
std::vector<std::vector<std::string>> valuesTableRows(const std::vector<std::string>& files,
                                                      const std::vector<std::optional<job::FileDetails>>& details,
                                                      std::span<const engine::BuiltinProperty> columns, bool typed);

} // namespace quillset::cli
