#pragma once

#include "engine/Document.h"
#include "engine/Password.h"

#include <memory>
#include <string>

namespace quillset::engine {

// Opens a file that starts with the compound-file signature: a legacy workbook (.xls, .xlt, .xla; a
// Workbook or Book stream in the root), Word document (.doc, .dot; WordDocument) or presentation (.ppt,
// .pps, .pot; PowerPoint Document). A password-protected Office Open XML package, an encrypted workbook,
// document or presentation, any other compound file and a damaged one fail here with an EngineError
// saying which.
std::unique_ptr<Document> openCompoundDocument(const std::string& path);
// The same on a descriptor already open for reading at path, which it takes over (closes); an encrypted
// package is opened with the first of the options' passwords that opens it.
std::unique_ptr<Document> openCompoundDocument(const std::string& path, int fd, const OpenOptions& options);

} // namespace quillset::engine
