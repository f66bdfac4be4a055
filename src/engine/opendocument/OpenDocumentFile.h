#pragma once

#include "engine/Document.h"
#include "engine/Password.h"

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
// EngineError "Cannot open ..." for another kind of OpenDocument file, a damaged one, or an encrypted one
// that none of options.passwords opens.
std::unique_ptr<Document> openOpenDocument(const std::string& path, std::unique_ptr<zip::Reader> reader,
                                           const OpenOptions& options = {});

} // namespace quillset::engine
