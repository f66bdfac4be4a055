#pragma once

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

} // namespace quillset::cli
