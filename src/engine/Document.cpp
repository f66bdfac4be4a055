/*
 * Opens a document by its content and passes it to the reader for its format, and implements the
 * key-based property calls through the format's virtual ones. openDocument checks the path with
 * stat, opens one descriptor and reads its first 8 bytes. On a zip or compound signature, that
 * descriptor goes to the matching opener; otherwise it is closed and the most specific refusal is
 * thrown. A zip archive is split again by isOpenDocument into an OpenDocument package or an Office
 * Open XML one.
 */
#include "engine/Document.h"

#include "engine/EngineError.h"
#include "engine/common/Signatures.h"
#include "engine/compound/CompoundDocument.h"
#include "engine/opendocument/OpenDocumentFile.h"
#include "engine/package/PackageDocument.h"
#include "engine/package/PackageParts.h"
#include "engine/package/ZipReader.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace quillset::engine {

namespace {

constexpr unsigned char kZipSignature[] = {'P', 'K', 3, 4};
constexpr unsigned char kEmptyZipSignature[] = {'P', 'K', 5, 6};
constexpr unsigned char kCompoundSignature[] = {0xd0, 0xcf, 0x11, 0xe0, 0xa1, 0xb1, 0x1a, 0xe1};

// An XML file whose root is office:document: its beginning names the namespace.
bool isFlatOpenDocument(int fd)
{
    char start[4096];
    // pread reads from offset 0 without moving the descriptor's position, and only the first 4096
    // bytes are examined, so both strings must appear within them.
    ssize_t got = ::pread(fd, start, sizeof start, 0);
    if (got <= 0)
        return false;
    std::string_view text(start, std::size_t(got));
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    return text.starts_with("<") && text.find("office:document") != std::string_view::npos &&
           text.find("urn:oasis:names:tc:opendocument:xmlns:office:1.0") != std::string_view::npos;
}

// A zip archive is an OpenDocument package or an Office Open XML one.
std::unique_ptr<Document> openZipDocument(const std::string& path, int fd, const OpenOptions& options)
{
    // The reader is built on the descriptor that is already open and is moved into whichever
    // opener takes it.
    std::unique_ptr<zip::Reader> reader = package::PackageParts::openArchive(path, fd);
    if (isOpenDocument(*reader))
        return openOpenDocument(path, std::move(reader), options);
    return openPackageDocument(path, std::move(reader));
}

} // namespace

std::unique_ptr<Document> openDocument(const std::string& path)
{
    return openDocument(path, OpenOptions{});
}

std::unique_ptr<Document> openDocument(const std::string& path, const OpenOptions& options)
{
    auto refuse = [&](ErrorKind kind, const std::string& reason, int systemError = 0) {
        return EngineError(kind, "Cannot open \"" + path + "\": " + reason, systemError);
    };
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        // ENOTDIR covers a path with a regular file where a folder should be, which is reported as
        // missing as well.
        if (errno == ENOENT || errno == ENOTDIR)
            throw refuse(ErrorKind::NotFound, "the file does not exist", errno);
        throw refuse(ErrorKind::InputOutput, std::strerror(errno), errno);
    }
    if (S_ISDIR(info.st_mode))
        throw refuse(ErrorKind::NotADocument, "it is a folder, not an office document");
    if (!S_ISREG(info.st_mode))
        throw refuse(ErrorKind::NotADocument, "it is not a regular file");

    unsigned char head[8] = {};
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw refuse(ErrorKind::InputOutput, std::strerror(errno), errno);
    ssize_t got = ::read(fd, head, sizeof head);
    // Saved now because the close below can change errno before a read error is reported.
    int readErrno = errno;
    auto startsWith = [&](const unsigned char* signature, std::size_t size) {
        // got is checked for being non-negative first, since a -1 converted to size_t would pass
        // the length test.
        return got >= 0 && std::size_t(got) >= size && std::memcmp(head, signature, size) == 0;
    };
    // A workbook reads on through the same descriptor: one open per file, not two.
    if (startsWith(kZipSignature, sizeof kZipSignature) || startsWith(kEmptyZipSignature, sizeof kEmptyZipSignature))
        return openZipDocument(path, fd, options);
    // Compound files: legacy workbooks, documents and presentations, and Office Open XML packages after
    // password protection.
    if (startsWith(kCompoundSignature, sizeof kCompoundSignature))
        return openCompoundDocument(path, fd, options);
    // Tried only when some bytes were read; it rereads from offset 0 on its own, independent of
    // the read above.
    bool flat = got > 0 && isFlatOpenDocument(fd);
    ::close(fd);
    if (flat)
        throw refuse(ErrorKind::Unsupported, "it is a flat OpenDocument XML file (.fods, .fodt, .fodp), a format "
                                             "that is not supported: save it as a packaged OpenDocument file");
    if (got < 0)
        throw refuse(ErrorKind::InputOutput, std::string("read error (") + std::strerror(readErrno) + ")", readErrno);
    if (got == 0)
        throw refuse(ErrorKind::NotADocument, "the file is empty, not an office document");

    // A beginning-of-file record of BIFF2 to BIFF4: an early workbook, not inside a compound file.
    if (got >= 4 && head[0] == 0x09 && (head[1] == 0x00 || head[1] == 0x02 || head[1] == 0x04) && head[3] == 0)
        throw refuse(ErrorKind::Unsupported,
                     "it is an early spreadsheet file (BIFF2 to BIFF4), a format that is not supported");
    // Any other content reaches here, such as a file of 1 to 7 bytes or one with no known
    // beginning.
    throw refuse(ErrorKind::NotADocument, "it is not an office document");
}

std::optional<std::string> Document::value(const PropertyKey& key) const
{
    // A built-in property the format has no place for gives nullopt; one it has a place for gives
    // property()'s text.
    if (std::optional<BuiltinProperty> builtin = key.builtin())
        return holds(*builtin) ? std::optional(property(*builtin)) : std::nullopt;
    // customProperties() already includes the changes made so far, and the first listed property
    // with a matching name wins.
    for (const CustomProperty& custom : customProperties()) {
        if (sameCustomName(custom.name, key.customName()))
            return custom.value;
    }
    return std::nullopt;
}

void Document::set(const PropertyKey& key, const std::string& utf8Text)
{
    // Both branches set text: a custom property goes through setCustomProperty, not
    // setCustomValue, so its listed type becomes text.
    if (std::optional<BuiltinProperty> builtin = key.builtin())
        setProperty(*builtin, utf8Text);
    else
        setCustomProperty(key.customName(), utf8Text);
}

void Document::remove(const PropertyKey& key)
{
    if (std::optional<BuiltinProperty> builtin = key.builtin())
        unsetProperty(*builtin);
    else
        removeCustomProperty(key.customName());
}

EngineError signatureRefusal(const std::string& sourcePath)
{
    // Built from the source path alone, so no document has to be opened for it.
    return signatures::refusal(sourcePath);
}

} // namespace quillset::engine
