#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace quillset::engine {
class AtomicOutput;
}

namespace quillset::engine::zip {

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

// Reads an archive in place: the central directory is held in memory, entry data is read on demand.
// The file stays open, so a save onto the source path still reads the original bytes.
class Reader {
public:
    explicit Reader(const std::string& path); // throws ZipError (or EngineError when unreadable)
    // The same on a descriptor open for reading, which it takes over (closes).
    explicit Reader(int fd);
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    const std::vector<Entry>& entries() const { return entries_; }
    const std::string& comment() const { return comment_; }
    std::uint64_t size() const { return size_; }

    // The uncompressed data, checked against its size and CRC; refuses more than sizeLimit bytes.
    std::string read(const Entry& entry, std::uint64_t sizeLimit) const;

    // Appends the whole file byte for byte.
    void copyAll(AtomicOutput& out) const;

    static constexpr std::uint64_t kMaxCentralDirectory = 64u << 20;
    static constexpr std::uint64_t kMaxEntries = 200000;
    static constexpr std::uint64_t kWholeFileLimit = 512 * 1024;

    // Appends length bytes from offset byte for byte.
    void copyRange(std::uint64_t offset, std::uint64_t length, AtomicOutput& out) const;
    // Whether copies come from the file (by the kernel where it can) rather than from memory.
    bool copiesFromFile() const { return !whole_; }

private:
    void readAt(std::uint64_t offset, void* buffer, std::size_t size) const;
    void parse();
    void locateRecord(Entry& entry, std::uint64_t centralStart);

    int fd_ = -1;
    // A small file is read once and served from memory: a few hundred kilobytes at most, so memory
    // stays bounded while many small workbooks cost one read each.
    std::unique_ptr<char[]> whole_;
    std::uint64_t size_ = 0;
    std::vector<Entry> entries_;
    std::string comment_;
};

// Writes a new archive: copied records and new entries in any order, then the central directory.
class Writer {
public:
    explicit Writer(AtomicOutput& out)
        : out_(out)
    {
    }

    // entry is one of reader.entries(): it is referred to, not copied, until finish.
    void copy(const Reader& reader, const Entry& entry);
    // A new entry, deflated (method 8) or stored (method 0). Takes name, times, attributes and
    // the UTF-8 flag from the template; sizes, CRC and offsets are computed.
    void add(const Entry& templateEntry, const std::string& data);
    // Writes the central directory and its end records; ZIP64 records only where sizes need them.
    void finish(const std::string& comment);

private:
    void flushPending();

    AtomicOutput& out_;
    // Each written record's entry and where its local header now lies. Copied entries stay the
    // reader's: a copy of each would double the memory of a directory of 200,000 entries.
    struct Written {
        const Entry* entry;
        std::uint64_t localOffset;
    };
    std::vector<Written> written_;
    std::deque<Entry> added_;
    // The last added record, held back until what follows it is known (see flushPending).
    std::string heldHeader_;
    std::string heldData_;
    bool held_ = false;
    // The run of copied records not yet written: consecutive in reader's file. Their entries in
    // written_, from pendingFirst_ on, hold offsets relative to the run's start until it is written.
    const Reader* pendingReader_ = nullptr;
    std::uint64_t pendingOffset_ = 0;
    std::uint64_t pendingLength_ = 0;
    std::size_t pendingFirst_ = 0;
};

std::uint32_t crc32Of(const std::string& data);

} // namespace quillset::engine::zip
