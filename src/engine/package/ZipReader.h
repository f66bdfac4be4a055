#pragma once

#include "engine/package/ZipRecords.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quillset::engine {
class AtomicOutput;
}

namespace quillset::engine::zip {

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
    // The end of central directory record, with what a ZIP64 end record overrides.
    struct DirectoryEnd {
        std::uint64_t position = 0;
        std::uint16_t disk = 0;
        std::uint16_t centralDisk = 0;
        std::uint64_t countOnDisk = 0;
        std::uint64_t count = 0;
        std::uint64_t centralSize = 0;
        std::uint64_t centralOffset = 0;
        std::uint64_t centralLimit = 0; // the central directory ends before this
    };

    void readAt(std::uint64_t offset, void* buffer, std::size_t size) const;
    void parse();
    DirectoryEnd findDirectoryEnd();
    void readZip64End(DirectoryEnd& end) const;
    static void checkDirectoryEnd(const DirectoryEnd& end);
    void readDirectory(const DirectoryEnd& end);
    Entry centralEntry(std::string_view central, std::size_t& pos, std::uint64_t index) const;
    static void readZip64Fields(Entry& entry, std::uint16_t& disk);
    void checkNoOverlap() const;
    void locateRecord(Entry& entry, std::uint64_t centralStart) const;
    void skipDataDescriptor(Entry& entry, std::uint64_t centralStart) const;
    std::string inflated(const Entry& entry) const;

    int fd_ = -1;
    // A small file is read once and served from memory: a few hundred kilobytes at most, so memory
    // stays bounded while many small workbooks cost one read each.
    std::unique_ptr<char[]> whole_;
    std::uint64_t size_ = 0;
    std::vector<Entry> entries_;
    std::string comment_;
};

} // namespace quillset::engine::zip
