#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// What the zip reader and writer share: the record signatures, an entry as the central directory
// describes it, and the extra field's blocks.
namespace quillset::engine::zip {

inline constexpr std::uint32_t kLocalSignature = 0x04034b50;
inline constexpr std::uint32_t kCentralSignature = 0x02014b50;
inline constexpr std::uint32_t kEndSignature = 0x06054b50;
inline constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
inline constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
inline constexpr std::uint32_t kDescriptorSignature = 0x08074b50;
inline constexpr std::uint16_t kZip64ExtraId = 0x0001;
inline constexpr std::size_t kLocalHeaderSize = 30;
inline constexpr std::size_t kCentralHeaderSize = 46;
inline constexpr std::size_t kEndRecordSize = 22;

// A defect found in the archive; the package layer adds which file it was.
class ZipError : public std::runtime_error {
public:
    explicit ZipError(const std::string& reason, bool encrypted = false)
        : std::runtime_error(reason)
        , encrypted_(encrypted)
    {
    }
    bool encrypted() const { return encrypted_; }

private:
    bool encrypted_;
};

// One entry as its central directory record describes it, plus where its local record lies.
struct Entry {
    std::string name;
    std::uint16_t versionMadeBy = 20;
    std::uint16_t versionNeeded = 20;
    std::uint16_t flags = 0;
    std::uint16_t method = 8;
    std::uint16_t time = 0;
    std::uint16_t date = 0;
    std::uint32_t crc = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t uncompressedSize = 0;
    std::uint64_t localOffset = 0;
    std::uint16_t internalAttributes = 0;
    std::uint32_t externalAttributes = 0;
    std::string centralExtra;
    std::string comment;

    // Which 32-bit central fields were 0xFFFFFFFF (their value lives in the ZIP64 extra field).
    bool zip64Uncompressed = false;
    bool zip64Compressed = false;
    bool zip64Offset = false;
    bool zip64Disk = false;

    std::uint64_t dataOffset = 0; // first byte of the compressed data
    std::uint64_t recordEnd = 0;  // one past the local header, the data and any data descriptor
};

struct ExtraBlock {
    std::uint16_t id;
    std::string data;
};

// Splits an extra field into its blocks; a malformed field is a defect of the archive (ZipError).
std::vector<ExtraBlock> splitExtra(const std::string& extra, const std::string& entryName);

std::uint32_t crc32Of(const std::string& data);

} // namespace quillset::engine::zip
