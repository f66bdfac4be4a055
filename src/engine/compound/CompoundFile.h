#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quillset::engine {
class AtomicOutput;
}

namespace quillset::engine::compound {

// Our own reader of OLE compound files (versions 3 and 4); CompoundWriter writes them again. The
// libraries Debian offers either read only or write a whole new file from their own model, losing state bits, times,
// CLSIDs and the header version; editing two small streams faithfully needs direct control of the sectors.

// A file that does not start with the compound-file signature.
class NotCompoundFile : public std::runtime_error {
public:
    NotCompoundFile()
        : std::runtime_error("not a compound file")
    {
    }
};

// A compound file that cannot be read safely; what() says which structure is broken.
class DamagedCompoundFile : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A file that differs from what was read at open: shorter than its size then, or changed since.
class ChangedCompoundFile : public DamagedCompoundFile {
public:
    using DamagedCompoundFile::DamagedCompoundFile;
};

inline constexpr std::uint32_t kNoStream = 0xFFFFFFFF;

// Sector numbers of the allocation tables above the regular ones.
inline constexpr std::uint32_t kMaxRegSect = 0xFFFFFFFA;
inline constexpr std::uint32_t kDifSect = 0xFFFFFFFC;
inline constexpr std::uint32_t kFatSect = 0xFFFFFFFD;
inline constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
inline constexpr std::uint32_t kFreeSect = 0xFFFFFFFF;
// FAT sectors the header itself lists; the DIFAT chain lists the rest.
inline constexpr std::size_t kHeaderDifatCount = 109;

enum class EntryType : std::uint8_t { Unused = 0, Storage = 1, Stream = 2, Root = 5 };

struct DirectoryEntry {
    std::array<unsigned char, 128> raw{}; // as found; the writer patches only what it must
    std::u16string name;
    EntryType type = EntryType::Unused;
    std::uint32_t left = kNoStream;
    std::uint32_t right = kNoStream;
    std::uint32_t child = kNoStream;
    std::uint32_t start = 0;
    std::uint64_t size = 0;
    bool reachable = false; // part of the tree below the root entry
};

// Orders sibling names as the format requires: shorter first, then by upper-cased UTF-16 code units.
int compareEntryNames(std::u16string_view a, std::u16string_view b);

std::u16string utf16FromAscii(std::string_view ascii);
// A name for messages: printable ASCII as it is, other units as \xHH (or ? above 0xFF).
std::string printableEntryName(std::u16string_view name);

class CompoundFile {
public:
    // Reads the header, allocation tables and directory tree.
    // Throws NotCompoundFile, DamagedCompoundFile, or std::system_error when the file cannot be read.
    explicit CompoundFile(const std::string& path);
    // The same on a descriptor open for reading, which it takes over (closes).
    explicit CompoundFile(int fd);
    // Checks every stream's chain (and the mini stream's); required before any stream is read, kept
    // apart so that a caller can first look at the names. Throws DamagedCompoundFile.
    void verifyStreams();
    ~CompoundFile();
    CompoundFile(const CompoundFile&) = delete;
    CompoundFile& operator=(const CompoundFile&) = delete;

    static bool hasSignature(std::string_view firstBytes);

    std::uint16_t majorVersion() const { return major_; }
    std::uint32_t sectorSize() const { return sectorSize_; }
    unsigned sectorShift() const { return shift_; }
    const std::array<unsigned char, 512>& header() const { return header_; }
    std::uint64_t fileSize() const { return fileSize_; }
    const std::vector<DirectoryEntry>& entries() const { return entries_; }

    // Children of a storage (or the root, id 0) in tree order.
    std::vector<std::uint32_t> children(std::uint32_t storage) const;
    // A child whose name matches without regard to case.
    std::optional<std::uint32_t> findChild(std::uint32_t storage, std::u16string_view name) const;

    // Delivers a stream's bytes in order, in pieces of at most about a megabyte.
    void readStream(std::uint32_t entry, const std::function<void(const char*, std::size_t)>& sink) const;
    std::string readSmallStream(std::uint32_t entry, std::uint64_t limit) const; // throws Damaged above limit
    // The first bytes of a stream (fewer when it is shorter).
    std::string readPrefix(std::uint32_t entry, std::uint64_t count) const;
    // Random access for record scanners: reads up to count bytes at offset.
    std::string readAt(std::uint32_t entry, std::uint64_t offset, std::size_t count) const;

    // Copies the file as it is.
    void copyVerbatim(AtomicOutput& out) const;
    // Throws ChangedCompoundFile when the file's size or time of change differs from those at open,
    // so that a copy never mixes two versions of it.
    void checkUnchanged() const;

    // Streams shorter than this live in the mini stream.
    static constexpr std::uint64_t kMiniCutoff = 4096;

private:
    // The header's table locations and counts.
    struct TableCounts {
        std::uint32_t fatCount;
        std::uint32_t firstDirectory;
        std::uint32_t firstMiniFat;
        std::uint32_t miniFatCount;
        std::uint32_t firstDifat;
        std::uint32_t difatCount;
    };
    TableCounts readHeader();
    TableCounts checkedCounts() const;
    std::vector<std::uint32_t> fatSectorList(const TableCounts& tables);
    void readFat(const std::vector<std::uint32_t>& fatSectors);
    void readDirectory(std::uint32_t firstDirectory);
    void readEntry(const unsigned char* bytes, DirectoryEntry& entry) const;
    void readMiniAt(const DirectoryEntry& e, std::uint64_t offset, std::string& out) const;
    void readRegularAt(const DirectoryEntry& e, std::uint64_t offset, std::string& out) const;
    std::uint64_t sectorOffset(std::uint32_t sector) const { return (std::uint64_t(sector) + 1) << shift_; }
    void readExact(std::uint64_t offset, void* buffer, std::size_t size) const; // zeros only past the end
    std::vector<std::uint32_t> followChain(std::uint32_t start, std::uint64_t neededSectors, const std::string& what,
                                           bool untilEnd);
    std::vector<std::uint32_t> regularChain(std::uint32_t start, std::uint64_t count) const;
    void claim(std::uint32_t sector, const std::string& what);
    void walkTree();
    void readMiniFat();
    void claimMiniChain(std::uint32_t id);
    bool isMini(const DirectoryEntry& entry) const { return entry.size < kMiniCutoff; }
    std::string describe(std::uint32_t entry) const;

    int fd_ = -1;
    std::uint64_t fileSize_ = 0;
    struct timespec modified_ {};
    std::array<unsigned char, 512> header_{};
    std::uint16_t major_ = 3;
    unsigned shift_ = 9;
    std::uint32_t sectorSize_ = 512;
    std::uint32_t sectorCount_ = 0;
    std::uint32_t firstMiniFat_ = 0;
    std::uint32_t miniFatCount_ = 0;
    bool verified_ = false;
    std::vector<std::uint32_t> fat_;
    std::vector<std::uint32_t> miniFat_;
    std::vector<std::uint32_t> miniStreamSectors_; // regular sectors holding the mini stream
    std::uint64_t miniStreamSize_ = 0;
    std::vector<DirectoryEntry> entries_;
    std::vector<std::uint8_t> claimed_;
    std::vector<std::uint8_t> miniClaimed_;
};

} // namespace quillset::engine::compound
