#pragma once

#include "engine/Document.h"
#include "engine/Password.h"

#include <memory>
#include <string>

namespace quillset::engine {

namespace compound {
class CompoundFile;
}

// Opens the Office Open XML package encrypted in a compound file (EncryptionInfo and EncryptedPackage in
// its root) with the first of the options' passwords that opens it: the package is decrypted into memory
// and opened as any package; a save encrypts the saved package again with the source's method and
// parameters into a copy of the compound file. Without passwords, or for other protection (rights
// management), it fails as password-protected (ErrorKind::Encrypted); when none of the passwords opens
// it, with "password-protected: none of the given passwords opens it".
std::unique_ptr<Document> openEncryptedPackage(const std::string& path, std::unique_ptr<compound::CompoundFile> file,
                                               const OpenOptions& options);

} // namespace quillset::engine
