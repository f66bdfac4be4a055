#pragma once

#include "engine/Document.h"

#include <memory>
#include <string>

namespace quillset::engine {

namespace zip {
class Reader;
}

// Whether a zip archive is an OpenDocument package: a mimetype entry of that family, or a manifest
// without Office Open XML content types.
bool isOpenDocument(const zip::Reader& reader);

// Opens an OpenDocument package (.odt .ott .ods .ots .odp .otp) whose archive is already open. Throws
// EngineError "Cannot open ..." for another kind of OpenDocument file, an encrypted or damaged one.
std::unique_ptr<Document> openOpenDocument(const std::string& path, std::unique_ptr<zip::Reader> reader);

} // namespace quillset::engine
