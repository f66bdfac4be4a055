/*
 * Chooses a reader for an EncryptionInfo stream from its version numbers and checks the size that
 * heads an EncryptedPackage stream; both throw EncryptionFault when the stream is shorter than its
 * eight-byte header.
 */
#include "engine/crypto/PackageEncryption.h"

#include "engine/common/LittleEndian.h"

namespace quillset::engine::crypto {

std::unique_ptr<PackageEncryption> readEncryptionInfo(std::string_view stream)
{
    if (stream.size() < 8)
        throw EncryptionFault(ErrorKind::Damaged, "its encryption information is cut short");
    // The first two 16-bit values are major and minor version: 4.4 is Agile, minor 2 with major 2
    // to 4 is Standard, and minor 3 is the extensible form, which is refused.
    unsigned major = get16(stream, 0);
    unsigned minor = get16(stream, 2);
    if (major == 4 && minor == 4)
        return readAgileEncryption(stream);
    if ((major == 2 || major == 3 || major == 4) && minor == 2)
        return readStandardEncryption(stream);
    if ((major == 3 || major == 4) && minor == 3)
        throw EncryptionFault(ErrorKind::Unsupported,
                              "it is encrypted by an extension of its writer's own, which is not supported");
    throw EncryptionFault(ErrorKind::Unsupported, "its encryption (version " + std::to_string(major) + "." +
                                                      std::to_string(minor) + ") is not supported");
}

std::uint64_t encryptedPackageSize(std::string_view stream, std::size_t blockSize)
{
    if (stream.size() < 8)
        throw EncryptionFault(ErrorKind::Damaged, "its encrypted package is cut short");
    std::uint64_t size = get64(reinterpret_cast<const unsigned char*>(stream.data()));
    // The size rounded up to a whole block must fit after the eight-byte prefix: 100 bytes with
    // 16-byte blocks need 112 bytes after it.
    std::uint64_t padded = size + (blockSize - size % blockSize) % blockSize;
    if (size > kMaxEncryptedPackage || padded > stream.size() - 8)
        throw EncryptionFault(ErrorKind::Damaged, "its encrypted package is shorter than the size it gives");
    return size;
}

} // namespace quillset::engine::crypto
