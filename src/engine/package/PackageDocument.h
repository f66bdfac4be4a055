#pragma once

#include "engine/Document.h"

#include <memory>
#include <string>

namespace quillset::engine {

class AtomicOutput;
namespace zip {
class Reader;
}

// Opens an Office Open XML package: a workbook (xlsx, xlsm, xltx, xltm, xlam, xlsb), a word-processing
// document (docx, docm, dotx, dotm) or a presentation (pptx, pptm, potx, potm, ppsx, ppsm), transitional or
// strict, as its main part says. Throws EngineError naming the file and the reason.
std::unique_ptr<Document> openPackageDocument(const std::string& path);
// The same on a descriptor already open for reading at path, which it takes over (closes).
std::unique_ptr<Document> openPackageDocument(const std::string& path, int fd);
// The same on an archive already open (see package::PackageParts::openArchive).
std::unique_ptr<Document> openPackageDocument(const std::string& path, std::unique_ptr<zip::Reader> reader);

// Writes what a save of package (opened by the calls above) would write into out, which the caller
// commits: the package of an encrypted file, which is encrypted again before it is saved.
void writePackage(const Document& package, AtomicOutput& out, const std::string& targetPath);

} // namespace quillset::engine
