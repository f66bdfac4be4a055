#pragma once

#include "engine/WorkbookFile.h"

#include <memory>
#include <string>

namespace quillset::engine {

// Opens an Office Open XML workbook package (xlsx, xlsm, xltx, xltm, xlam, xlsb; transitional or
// strict). Throws EngineError naming the file and the reason.
std::unique_ptr<WorkbookFile> openPackageWorkbook(const std::string& path);
// The same on a descriptor already open for reading at path, which it takes over (closes).
std::unique_ptr<WorkbookFile> openPackageWorkbook(const std::string& path, int fd);

} // namespace quillset::engine
