#pragma once

#include "engine/package/ZipRecords.h"

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace quillset::engine {
class AtomicOutput;
}

namespace quillset::engine::zip {

class Reader;

// data as a raw deflate stream (small data in stored blocks, which is quicker to make).
std::string rawDeflated(const std::string& data);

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
    void writeHeld();
    void writeEndRecords(std::uint64_t count, std::uint64_t centralOffset, const std::string& comment,
                         bool forceZip64 = false);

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

} // namespace quillset::engine::zip
