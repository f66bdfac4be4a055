#pragma once

#include "engine/SheetTable.h"
#include "job/FileWork.h"

#include <optional>
#include <string>
#include <vector>

namespace quillset::cli {

// --show's formats besides JSON (OutputRules): the tab-separated lines and the CSV table.

// "Path", then the eight properties' names, tab-separated.
std::string tsvHeader();
// One file's line, every field escaped; built whole, so a failure halfway prints nothing of it.
std::string tsvLine(const std::string& path, const job::PropertyValues& values);
// The whole table: a header with one custom:NAME column per custom property of any file, in the order
// of their names, then a row for each file that could be read, each cell as job::protectedCell gives it.
// files and details go together.
std::string csvTable(const std::vector<std::string>& files,
                     const std::vector<std::optional<job::FileDetails>>& details);
// The same as a workbook's bytes, every custom column's header with its type (job::customHeader).
std::string sheetTable(const std::vector<std::string>& files,
                       const std::vector<std::optional<job::FileDetails>>& details, engine::SheetKind kind);
// The table's rows, the header first; typed as for job::customHeader.
std::vector<std::vector<std::string>> valuesTableRows(const std::vector<std::string>& files,
                                                      const std::vector<std::optional<job::FileDetails>>& details,
                                                      bool typed);

} // namespace quillset::cli
