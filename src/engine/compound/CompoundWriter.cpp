// Writing a compound file again: unchanged streams keep their bytes and directory fields, replaced and
// added ones get new contents, and the tables and directory are laid out anew.
#include "engine/compound/CompoundWriter.h"

#include "engine/common/LittleEndian.h"

#include "engine/AtomicOutput.h"

#include <algorithm>
#include <cstring>

namespace quillset::engine::compound {

namespace {

// Rounds a division up, so a partial sector still takes a whole one: ceilDiv(100, 64) is 2 and
// ceilDiv(128, 64) is 2.
std::uint64_t ceilDiv(std::uint64_t a, std::uint64_t b)
{
    return (a + b - 1) / b;
}

// Lays out a balanced red-black tree over sorted ids: every level but the deepest is full and black,
// the deepest level is red, so all paths hold the same number of black nodes.
std::uint32_t buildTree(std::vector<DirectoryEntry>& entries, const std::vector<std::uint32_t>& sorted,
                        std::size_t begin, std::size_t end, int depth, int deepest)
{
    // An empty range gives kNoStream, which becomes the parent's left or right sibling link.
    if (begin >= end)
        return kNoStream;
    // Taking the middle of the sorted range keeps the two halves within one of each other in size,
    // so only the deepest level can be partly filled.
    std::size_t middle = begin + (end - begin) / 2;
    std::uint32_t id = sorted[middle];
    DirectoryEntry& entry = entries[id];
    entry.left = buildTree(entries, sorted, begin, middle, depth + 1, deepest);
    entry.right = buildTree(entries, sorted, middle + 1, end, depth + 1, deepest);
    // Byte 67 is the colour flag, 0 for red and 1 for black. A lone node at depth 0 stays black
    // even though it is also the deepest level.
    entry.raw[67] = depth == deepest && depth > 0 ? 0 : 1;
    put32(&entry.raw[68], entry.left);
    put32(&entry.raw[72], entry.right);
    return id;
}

// Gives floor(log2(count)), the depth of the deepest level that buildTree fills: 1 gives 0, 5
// gives 2 (5, 2, 1) and 8 gives 3. An empty count gives -1, so no node ever matches it.
int treeDepth(std::size_t count)
{
    int depth = -1;
    while (count > 0) {
        ++depth;
        count /= 2;
    }
    return depth;
}

// An entry no stream or storage uses: no siblings, no child.
void markUnused(std::array<unsigned char, 128>& raw)
{
    // Bytes 68, 72 and 76 hold the left sibling, right sibling and child ids.
    put32(&raw[68], kNoStream);
    put32(&raw[72], kNoStream);
    put32(&raw[76], kNoStream);
}

// Builds the whole copy in memory except for stream contents, then writes it front to back in one
// pass. Every sector's place is therefore fixed by the order of writing, and it must match the
// order in which allocate hands out sectors.
class CopyWriter {
public:
    CopyWriter(const CompoundFile& source, AtomicOutput& out, const std::map<std::uint32_t, std::string>& replaced,
               const std::vector<NewStream>& added)
        : source_(source)
        , out_(out)
        , added_(added)
        , entries_(source.entries())
        , sectorSize_(source.sectorSize())
        , perSector_(sectorSize_ / 4)
    {
        // Only pointers are kept, so the caller's replacement strings and added streams must
        // outlive write().
        for (const auto& [id, bytes] : replaced)
            contents_[id] = &bytes;
    }

    void write()
    {
        // The order matters. New entries change the directory's size, which measure needs.
        // allocate needs measure's counts. The header written first needs the start sectors that
        // allocate picks.
        placeEntries();
        measure();
        allocate();
        writeHeader();
        writeTables();
        writeDirectory();
        writeStreams();
    }

private:
    void placeEntries();
    std::uint32_t addStream(const NewStream& stream);
    void rebuildRootTree();
    std::uint64_t sizeOf(std::uint32_t id) const;
    void measure();
    void countFatSectors();
    void allocate();
    std::uint32_t allocate(std::uint64_t count);
    void setStart(std::uint32_t id, std::uint32_t start, std::uint64_t size);
    void writeHeader();
    void writeTables();
    void writeDirectory();
    void writeStreams();
    void writeWords(const std::vector<std::uint32_t>& words);
    void pad(std::uint64_t written, std::uint64_t unit);

    const CompoundFile& source_;
    AtomicOutput& out_;
    const std::vector<NewStream>& added_;
    // A copy of the source's entries, so patching ids, links and starts never alters the
    // CompoundFile being read.
    std::vector<DirectoryEntry> entries_;
    std::map<std::uint32_t, const std::string*> contents_;
    const std::uint32_t sectorSize_;
    const std::uint64_t perSector_;

    // What the copy holds, in sectors.
    std::vector<std::uint32_t> miniStreams_, regularStreams_;
    // miniSectors_ counts 64-byte mini sectors. The others count regular sectors.
    std::uint64_t miniSectors_ = 0, regularSectors_ = 0;
    std::uint64_t directorySectors_ = 0, miniFatSectors_ = 0, miniStreamBytes_ = 0, miniStreamSectors_ = 0;
    // countFatSectors searches upward from one FAT sector.
    std::uint64_t fatSectors_ = 1, difatSectors_ = 0;

    // Where it goes.
    std::vector<std::uint32_t> fat_, miniFat_;
    std::uint32_t next_ = 0;
    std::uint32_t firstDifat_ = kEndOfChain, firstDirectory_ = kEndOfChain, firstMiniFat_ = kEndOfChain;
};

// Entries outside the tree hold nothing reachable: written as unused, and free for new streams.
void CopyWriter::placeEntries()
{
    for (DirectoryEntry& entry : entries_) {
        // Entries of the source tree keep their raw bytes. Only their start and size are patched
        // later, plus their links when the root's tree is rebuilt.
        if (entry.reachable)
            continue;
        entry = DirectoryEntry{};
        markUnused(entry.raw);
    }
    // With no additions, the root's tree is kept exactly as the source had it.
    if (added_.empty())
        return;
    for (const NewStream& stream : added_) {
        // Names are matched without regard to case, so a new "DATA" is refused when the root
        // already holds "Data".
        if (source_.findChild(0, stream.name))
            throw DamagedCompoundFile("the root already holds an entry named \"" + printableEntryName(stream.name) +
                                      "\"");
        // Added streams are then treated like replaced ones: sizeOf and writeStreams take their
        // bytes from contents_.
        contents_[addStream(stream)] = &stream.bytes;
    }
    rebuildRootTree();
}

std::uint32_t CopyWriter::addStream(const NewStream& stream)
{
    // The search starts after entry 0, the root, and skips slots already taken by earlier
    // additions, which are now marked reachable.
    auto slot =
        std::find_if(entries_.begin() + 1, entries_.end(), [](const DirectoryEntry& e) { return !e.reachable; });
    std::uint32_t id;
    if (slot == entries_.end()) {
        id = static_cast<std::uint32_t>(entries_.size());
        entries_.emplace_back();
    } else {
        id = static_cast<std::uint32_t>(slot - entries_.begin());
    }
    DirectoryEntry& entry = entries_[id];
    entry = DirectoryEntry{};
    entry.name = stream.name;
    entry.type = EntryType::Stream;
    entry.reachable = true;
    // Only the first 31 UTF-16 units fit into the 64-byte name field. The rest of the field stays
    // zero, which ends the name.
    std::size_t units = std::min<std::size_t>(stream.name.size(), 31);
    for (std::size_t i = 0; i < units; ++i)
        put16(&entry.raw[2 * i], stream.name[i]);
    // The stored length counts bytes including the terminating zero: a 4-unit name gives 10.
    put16(&entry.raw[64], static_cast<std::uint16_t>(2 * (units + 1)));
    entry.raw[66] = static_cast<unsigned char>(EntryType::Stream);
    put32(&entry.raw[76], kNoStream);
    return id;
}

// The root's children: old and new, placed again by the ordering rule.
void CopyWriter::rebuildRootTree()
{
    const std::vector<DirectoryEntry>& before = source_.entries();
    std::vector<std::uint32_t> siblings = source_.children(0);
    // New siblings are either appended past the source's entries or reuse a slot that was
    // unreachable in the source but is reachable now.
    for (std::uint32_t id = 0; id < entries_.size(); ++id)
        if (id >= before.size() || (!before[id].reachable && entries_[id].reachable))
            siblings.push_back(id);
    std::sort(siblings.begin(), siblings.end(), [&](std::uint32_t a, std::uint32_t b) {
        return compareEntryNames(entries_[a].name, entries_[b].name) < 0;
    });
    std::uint32_t top = buildTree(entries_, siblings, 0, siblings.size(), 0, treeDepth(siblings.size()));
    entries_[0].child = top;
    // The root's child field at byte 76 must point at the new top of the sibling tree, because
    // every sibling link below it was rewritten.
    put32(&entries_[0].raw[76], top);
}

std::uint64_t CopyWriter::sizeOf(std::uint32_t id) const
{
    auto it = contents_.find(id);
    // Replaced and added streams are measured by their new bytes. Every other stream keeps the
    // size recorded in its entry.
    return it != contents_.end() ? it->second->size() : entries_[id].size;
}

void CopyWriter::measure()
{
    // Id 0 is the root. Storages and unreachable entries take no stream sectors.
    for (std::uint32_t id = 1; id < entries_.size(); ++id) {
        if (!entries_[id].reachable || entries_[id].type != EntryType::Stream)
            continue;
        std::uint64_t size = sizeOf(id);
        // Empty streams take no sectors at all. allocate gives them kEndOfChain as their start.
        if (size == 0)
            continue;
        // A 100-byte stream takes 2 mini sectors. A 5000-byte stream with 512-byte sectors takes
        // 10 regular sectors.
        if (size < CompoundFile::kMiniCutoff) {
            miniStreams_.push_back(id);
            miniSectors_ += ceilDiv(size, 64);
        } else {
            regularStreams_.push_back(id);
            regularSectors_ += ceilDiv(size, sectorSize_);
        }
    }
    // Each entry is 128 bytes: 9 entries with 512-byte sectors fill 1152 bytes, which is 3
    // sectors.
    directorySectors_ = ceilDiv(entries_.size() * 128, sectorSize_);
    miniFatSectors_ = ceilDiv(miniSectors_ * 4, sectorSize_);
    miniStreamBytes_ = miniSectors_ * 64;
    miniStreamSectors_ = ceilDiv(miniStreamBytes_, sectorSize_);
    countFatSectors();
}

// The FAT covers every sector, its own and the DIFAT's included.
void CopyWriter::countFatSectors()
{
    const std::uint64_t content = directorySectors_ + miniFatSectors_ + miniStreamSectors_ + regularSectors_;
    while (true) {
        // Each DIFAT sector lists perSector_ - 1 FAT sectors, because its last word links to the
        // next DIFAT sector.
        difatSectors_ = fatSectors_ > kHeaderDifatCount ? ceilDiv(fatSectors_ - kHeaderDifatCount, perSector_ - 1) : 0;
        // FAT sectors and DIFAT sectors need FAT entries of their own. With 200 content sectors
        // and 128 words per sector, one FAT sector covers 128 < 201, so the loop stops at two FAT
        // sectors (256 >= 202).
        if (fatSectors_ * perSector_ >= content + fatSectors_ + difatSectors_)
            break;
        ++fatSectors_;
    }
    const std::uint64_t totalSectors = content + fatSectors_ + difatSectors_;
    const std::uint16_t major = source_.majorVersion();
    const std::uint64_t limit =
        major == 3 ? (std::uint64_t(1) << 31) : (std::uint64_t(kMaxRegSect) << source_.sectorShift());
    // The +1 counts the header, which takes one sector's worth of bytes.
    if ((totalSectors + 1) * sectorSize_ > limit)
        throw DamagedCompoundFile("the copy would be too large for compound-file version " + std::to_string(major));
}

// Layout: FAT, DIFAT, directory, mini FAT, mini stream, then the regular streams.
void CopyWriter::allocate()
{
    fat_.assign(fatSectors_ * perSector_, kFreeSect);
    // FAT sectors take numbers 0, 1, 2 and on, which is what writeHeader and writeTables list for
    // them.
    for (std::uint64_t i = 0; i < fatSectors_; ++i)
        fat_[next_++] = kFatSect;
    // DIFAT sectors are consecutive, so writeTables links each one to the next by adding one.
    firstDifat_ = difatSectors_ ? next_ : kEndOfChain;
    for (std::uint64_t i = 0; i < difatSectors_; ++i)
        fat_[next_++] = kDifSect;
    firstDirectory_ = allocate(directorySectors_);
    firstMiniFat_ = allocate(miniFatSectors_);
    const std::uint32_t miniStreamStart = allocate(miniStreamSectors_);

    miniFat_.assign(miniFatSectors_ * perSector_, kFreeSect);
    std::uint32_t nextMini = 0;
    // Mini streams are packed in measure's order, the same order writeStreams emits them. For
    // streams of 100 and 30 bytes, the first gets mini sectors 0 then 1, and the second gets 2.
    for (std::uint32_t id : miniStreams_) {
        std::uint64_t count = ceilDiv(sizeOf(id), 64);
        setStart(id, nextMini, sizeOf(id));
        for (std::uint64_t i = 0; i < count; ++i, ++nextMini)
            miniFat_[nextMini] = i + 1 < count ? nextMini + 1 : kEndOfChain;
    }
    for (std::uint32_t id : regularStreams_)
        setStart(id, allocate(ceilDiv(sizeOf(id), sectorSize_)), sizeOf(id));
    for (std::uint32_t id = 1; id < entries_.size(); ++id)
        if (entries_[id].reachable && entries_[id].type == EntryType::Stream && sizeOf(id) == 0)
            setStart(id, kEndOfChain, 0);
    // The root entry describes the mini stream. With no mini streams its start is kEndOfChain and
    // its size is 0.
    setStart(0, miniStreamStart, miniStreamBytes_);
}

std::uint32_t CopyWriter::allocate(std::uint64_t count)
{
    if (count == 0)
        return kEndOfChain;
    // Chains are always consecutive: 3 sectors from next_ 5 give 5 -> 6 -> 7 -> end, and next_
    // becomes 8.
    std::uint32_t first = next_;
    for (std::uint64_t i = 0; i < count; ++i, ++next_)
        fat_[next_] = i + 1 < count ? next_ + 1 : kEndOfChain;
    return first;
}

void CopyWriter::setStart(std::uint32_t id, std::uint32_t start, std::uint64_t size)
{
    DirectoryEntry& entry = entries_[id];
    // Bytes 116, 120 and 124 hold the start sector and the low and high halves of the stream size.
    put32(&entry.raw[116], start);
    put32(&entry.raw[120], static_cast<std::uint32_t>(size));
    put32(&entry.raw[124], static_cast<std::uint32_t>(size >> 32));
}

// Everything as found but the table locations and counts.
void CopyWriter::writeHeader()
{
    // The header takes one whole sector. Past its 512 bytes it is zero-filled.
    std::vector<unsigned char> header(sectorSize_, 0);
    std::memcpy(header.data(), source_.header().data(), 0x4C);
    // Only version 4 records the directory's sector count here. Version 3 writes 0.
    put32(&header[0x28], source_.majorVersion() == 4 ? static_cast<std::uint32_t>(directorySectors_) : 0);
    put32(&header[0x2C], static_cast<std::uint32_t>(fatSectors_));
    put32(&header[0x30], firstDirectory_);
    put32(&header[0x3C], miniFatSectors_ ? firstMiniFat_ : kEndOfChain);
    put32(&header[0x40], static_cast<std::uint32_t>(miniFatSectors_));
    put32(&header[0x44], firstDifat_);
    put32(&header[0x48], static_cast<std::uint32_t>(difatSectors_));
    // The FAT's sectors come first, so the DIFAT lists 0, 1, 2 and on.
    for (std::size_t i = 0; i < kHeaderDifatCount; ++i)
        put32(&header[0x4C + 4 * i], i < fatSectors_ ? static_cast<std::uint32_t>(i) : kFreeSect);
    out_.write(header.data(), header.size());
}

void CopyWriter::writeTables()
{
    writeWords(fat_);
    if (difatSectors_ == 0)
        return;
    // Each DIFAT sector holds perSector_ - 1 FAT sector numbers after the header's 109. With 128
    // words, the first one lists FAT sectors 109 to 235.
    std::vector<std::uint32_t> words(difatSectors_ * perSector_, kFreeSect);
    std::uint64_t fatSector = kHeaderDifatCount;
    for (std::uint64_t s = 0; s < difatSectors_; ++s) {
        for (std::uint64_t j = 0; j + 1 < perSector_; ++j)
            if (fatSector < fatSectors_)
                words[s * perSector_ + j] = static_cast<std::uint32_t>(fatSector++);
        words[s * perSector_ + perSector_ - 1] = s + 1 < difatSectors_ ? firstDifat_ + s + 1 : kEndOfChain;
    }
    writeWords(words);
}

void CopyWriter::writeDirectory()
{
    for (const DirectoryEntry& entry : entries_)
        out_.write(entry.raw.data(), entry.raw.size());
    // Leftover slots in the last directory sector are filled with unused entries, so the mini FAT
    // begins on a sector boundary.
    for (std::uint64_t i = entries_.size(); i < directorySectors_ * (sectorSize_ / 128); ++i) {
        std::array<unsigned char, 128> unused{};
        markUnused(unused);
        out_.write(unused.data(), unused.size());
    }
    // The mini FAT directly follows the directory, as allocate placed it. Its length is a whole
    // number of sectors.
    writeWords(miniFat_);
}

void CopyWriter::writeStreams()
{
    // The bytes emitted must match what measure counted, since every later sector's place follows
    // only from how much came before it. Reading an unchanged stream relies on the source having
    // passed verifyStreams.
    auto emit = [&](std::uint32_t id) {
        auto it = contents_.find(id);
        if (it != contents_.end())
            out_.write(it->second->data(), it->second->size());
        else
            source_.readStream(id, [&](const char* data, std::size_t size) { out_.write(data, size); });
    };
    for (std::uint32_t id : miniStreams_) {
        emit(id);
        // Each mini stream is padded to whole 64-byte mini sectors, and the mini stream as a whole
        // is then padded to a full sector.
        pad(sizeOf(id), 64);
    }
    pad(miniStreamBytes_, sectorSize_);
    for (std::uint32_t id : regularStreams_) {
        emit(id);
        pad(sizeOf(id), sectorSize_);
    }
}

void CopyWriter::writeWords(const std::vector<std::uint32_t>& words)
{
    std::vector<unsigned char> bytes(words.size() * 4);
    for (std::size_t i = 0; i < words.size(); ++i)
        put32(&bytes[4 * i], words[i]);
    out_.write(bytes.data(), bytes.size());
}

void CopyWriter::pad(std::uint64_t written, std::uint64_t unit)
{
    // 100 bytes in 64-byte units need 28 zeros. An exact multiple needs none.
    std::uint64_t rest = written % unit;
    if (rest) {
        std::vector<char> zeros(unit - rest, 0);
        out_.write(zeros.data(), zeros.size());
    }
}

} // namespace

// replaced is keyed by existing entry id. added streams go directly under the root, and a name
// clash there throws DamagedCompoundFile before anything is written.
void writeCopy(const CompoundFile& source, AtomicOutput& out, const std::map<std::uint32_t, std::string>& replaced,
               const std::vector<NewStream>& added)
{
    CopyWriter(source, out, replaced, added).write();
}

} // namespace quillset::engine::compound
