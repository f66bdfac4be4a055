#include "engine/compound/CompoundFile.h"

#include "engine/LittleEndian.h"

#include "engine/AtomicOutput.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace quillset::engine::compound {

namespace {

constexpr std::uint32_t kMaxRegSect = 0xFFFFFFFA;
constexpr std::uint32_t kDifSect = 0xFFFFFFFC;
constexpr std::uint32_t kFatSect = 0xFFFFFFFD;
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kFreeSect = 0xFFFFFFFF;
constexpr unsigned char kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr std::size_t kHeaderDifatCount = 109;
constexpr std::size_t kCopyChunk = 1 << 20;

char16_t upper(char16_t c)
{
    if (c >= u'a' && c <= u'z')
        return char16_t(c - 32);
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7)
        return char16_t(c - 32);
    return c;
}

std::string printable(std::u16string_view name)
{
    std::string out;
    for (char16_t c : name) {
        if (c >= 0x20 && c < 0x7F)
            out += char(c);
        else {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\x%02X", unsigned(c));
            out += c < 0x100 ? buffer : "?";
        }
    }
    return out;
}

std::uint64_t ceilDiv(std::uint64_t a, std::uint64_t b)
{
    return (a + b - 1) / b;
}

} // namespace

int compareEntryNames(std::u16string_view a, std::u16string_view b)
{
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char16_t x = upper(a[i]), y = upper(b[i]);
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

std::u16string utf16FromAscii(std::string_view ascii)
{
    return std::u16string(ascii.begin(), ascii.end());
}

bool CompoundFile::hasSignature(std::string_view firstBytes)
{
    return firstBytes.size() >= 8 && std::memcmp(firstBytes.data(), kSignature, 8) == 0;
}

CompoundFile::CompoundFile(const std::string& path)
    : CompoundFile(::open(path.c_str(), O_RDONLY | O_CLOEXEC))
{
}

CompoundFile::CompoundFile(int fd)
    : fd_(fd)
{
    if (fd_ < 0)
        throw std::system_error(errno, std::generic_category());
    struct stat info {};
    if (::fstat(fd_, &info) != 0) {
        int error = errno;
        ::close(fd_);
        throw std::system_error(error, std::generic_category());
    }
    fileSize_ = static_cast<std::uint64_t>(info.st_size);
    modified_ = info.st_mtim;
    try {
        std::size_t headerBytes = std::min<std::uint64_t>(fileSize_, header_.size());
        readExact(0, header_.data(), headerBytes);
        if (!hasSignature(std::string_view(reinterpret_cast<const char*>(header_.data()), headerBytes)))
            throw NotCompoundFile();
        if (fileSize_ < 512)
            throw DamagedCompoundFile("the file is shorter than a compound-file header");
        if (get16(&header_[0x1C]) != 0xFFFE)
            throw DamagedCompoundFile("the header's byte-order mark is wrong");
        major_ = get16(&header_[0x1A]);
        shift_ = get16(&header_[0x1E]);
        if (major_ != 3 && major_ != 4)
            throw DamagedCompoundFile("unsupported compound-file version " + std::to_string(major_));
        if ((major_ == 3 && shift_ != 9) || (major_ == 4 && shift_ != 12))
            throw DamagedCompoundFile("the sector size does not match version " + std::to_string(major_));
        if (get16(&header_[0x20]) != 6)
            throw DamagedCompoundFile("the mini sector size is not 64 bytes");
        if (get32(&header_[0x38]) != kMiniCutoff)
            throw DamagedCompoundFile("the mini stream cutoff is not 4096 bytes");
        sectorSize_ = 1u << shift_;
        std::uint64_t sectors = fileSize_ > sectorSize_ ? ceilDiv(fileSize_ - sectorSize_, sectorSize_) : 0;
        if (sectors > kMaxRegSect)
            throw DamagedCompoundFile("the file is too large for a compound file");
        sectorCount_ = static_cast<std::uint32_t>(sectors);
        claimed_.assign(sectorCount_, 0);

        std::uint32_t fatCount = get32(&header_[0x2C]);
        std::uint32_t firstDirectory = get32(&header_[0x30]);
        std::uint32_t firstMiniFat = get32(&header_[0x3C]);
        std::uint32_t miniFatCount = get32(&header_[0x40]);
        std::uint32_t firstDifat = get32(&header_[0x44]);
        std::uint32_t difatCount = get32(&header_[0x48]);
        if (fatCount == 0 || fatCount > sectorCount_)
            throw DamagedCompoundFile("the header gives an impossible number of FAT sectors (" +
                                      std::to_string(fatCount) + ")");
        if (difatCount > sectorCount_)
            throw DamagedCompoundFile("the header gives an impossible number of DIFAT sectors (" +
                                      std::to_string(difatCount) + ")");
        if (miniFatCount > sectorCount_)
            throw DamagedCompoundFile("the header gives an impossible number of mini FAT sectors (" +
                                      std::to_string(miniFatCount) + ")");

        // The FAT's own sectors: 109 in the header, the rest in a chain of DIFAT sectors.
        std::vector<std::uint32_t> fatSectors;
        fatSectors.reserve(fatCount);
        for (std::size_t i = 0; i < kHeaderDifatCount && fatSectors.size() < fatCount; ++i)
            fatSectors.push_back(get32(&header_[0x4C + 4 * i]));
        std::uint32_t difat = firstDifat;
        std::vector<unsigned char> sector(sectorSize_);
        const std::uint32_t perSector = sectorSize_ / 4;
        for (std::uint32_t i = 0; i < difatCount && fatSectors.size() < fatCount; ++i) {
            if (difat >= sectorCount_)
                throw DamagedCompoundFile("the DIFAT chain points to sector " + std::to_string(difat) +
                                          ", beyond the end of the file");
            claim(difat, "the DIFAT");
            readExact(sectorOffset(difat), sector.data(), sectorSize_);
            for (std::uint32_t j = 0; j + 1 < perSector && fatSectors.size() < fatCount; ++j)
                fatSectors.push_back(get32(&sector[4 * j]));
            difat = get32(&sector[4 * (perSector - 1)]);
        }
        if (fatSectors.size() < fatCount)
            throw DamagedCompoundFile("the DIFAT lists fewer FAT sectors than the header announces");
        fat_.resize(std::size_t(fatCount) * perSector);
        for (std::uint32_t i = 0; i < fatCount; ++i) {
            std::uint32_t s = fatSectors[i];
            if (s >= sectorCount_)
                throw DamagedCompoundFile("FAT sector " + std::to_string(i) + " lies beyond the end of the file");
            claim(s, "the FAT");
            readExact(sectorOffset(s), sector.data(), sectorSize_);
            for (std::uint32_t j = 0; j < perSector; ++j)
                fat_[std::size_t(i) * perSector + j] = get32(&sector[4 * j]);
        }

        // Directory.
        std::vector<std::uint32_t> directorySectors = followChain(firstDirectory, 1, "the directory", true);
        const std::uint32_t entriesPerSector = sectorSize_ / 128;
        entries_.resize(directorySectors.size() * entriesPerSector);
        for (std::size_t i = 0; i < directorySectors.size(); ++i) {
            readExact(sectorOffset(directorySectors[i]), sector.data(), sectorSize_);
            for (std::uint32_t j = 0; j < entriesPerSector; ++j) {
                DirectoryEntry& entry = entries_[i * entriesPerSector + j];
                std::memcpy(entry.raw.data(), &sector[128 * j], 128);
                const unsigned char* p = entry.raw.data();
                std::size_t nameUnits = std::min<std::size_t>(get16(p + 64) / 2, 32);
                for (std::size_t k = 0; k < nameUnits; ++k)
                    entry.name.push_back(char16_t(get16(p + 2 * k)));
                while (!entry.name.empty() && entry.name.back() == 0)
                    entry.name.pop_back();
                entry.type = static_cast<EntryType>(p[66]);
                entry.left = get32(p + 68);
                entry.right = get32(p + 72);
                entry.child = get32(p + 76);
                entry.start = get32(p + 116);
                // Version 3 writers may leave garbage in the upper half of the size.
                entry.size = major_ == 3 ? get32(p + 120) : (std::uint64_t(get32(p + 124)) << 32 | get32(p + 120));
            }
        }
        if (entries_.empty() || entries_[0].type != EntryType::Root)
            throw DamagedCompoundFile("the directory has no root entry");
        walkTree();

        firstMiniFat_ = firstMiniFat;
        miniFatCount_ = miniFatCount;
    } catch (...) {
        ::close(fd_);
        fd_ = -1;
        throw;
    }
}

CompoundFile::~CompoundFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

// Only what lies past the size seen at open, within the last sector, may read as zeros; a file that
// ends sooner than that was shortened after it was opened, and a copy of it would be zeros.
void CompoundFile::readExact(std::uint64_t offset, void* buffer, std::size_t size) const
{
    auto* out = static_cast<char*>(buffer);
    const std::uint64_t lastSectorEnd = sectorOffset(sectorCount_);
    if (offset + size > std::max(fileSize_, lastSectorEnd))
        throw DamagedCompoundFile("a read beyond the end of the file, at byte " + std::to_string(offset + size));
    const std::size_t expected =
        offset < fileSize_ ? static_cast<std::size_t>(std::min<std::uint64_t>(size, fileSize_ - offset)) : 0;
    std::size_t done = 0;
    while (done < expected) {
        ssize_t got = ::pread(fd_, out + done, expected - done, static_cast<off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw std::system_error(errno, std::generic_category());
        }
        if (got == 0)
            throw ChangedCompoundFile("the file ends at byte " + std::to_string(offset + done) + ", though it had " +
                                      std::to_string(fileSize_) + " bytes when it was opened");
        done += static_cast<std::size_t>(got);
    }
    std::memset(out + done, 0, size - done);
}

void CompoundFile::checkUnchanged() const
{
    struct stat info {};
    if (::fstat(fd_, &info) != 0)
        throw std::system_error(errno, std::generic_category());
    if (static_cast<std::uint64_t>(info.st_size) != fileSize_ || info.st_mtim.tv_sec != modified_.tv_sec ||
        info.st_mtim.tv_nsec != modified_.tv_nsec)
        throw ChangedCompoundFile("its size or time of change differs from when it was opened");
}

void CompoundFile::claim(std::uint32_t sector, const std::string& what)
{
    if (claimed_[sector])
        throw DamagedCompoundFile("sector " + std::to_string(sector) + " of " + what +
                                  " is already in use (a loop or crossed chains)");
    claimed_[sector] = 1;
}

std::vector<std::uint32_t> CompoundFile::followChain(std::uint32_t start, std::uint64_t neededSectors,
                                                     const std::string& what, bool untilEnd)
{
    std::vector<std::uint32_t> chain;
    std::uint32_t sector = start;
    while (untilEnd || chain.size() < neededSectors) {
        if (sector == kEndOfChain) {
            if (chain.size() < neededSectors)
                throw DamagedCompoundFile("the chain of " + what + " ends after " + std::to_string(chain.size()) +
                                          " of " + std::to_string(neededSectors) + " sectors");
            break;
        }
        if (sector == kFreeSect || sector == kFatSect || sector == kDifSect || sector > kMaxRegSect)
            throw DamagedCompoundFile("the chain of " + what + " runs into a free or reserved sector");
        if (sector >= sectorCount_ || sector >= fat_.size())
            throw DamagedCompoundFile("the chain of " + what + " points to sector " + std::to_string(sector) +
                                      ", beyond the end of the file");
        claim(sector, what);
        chain.push_back(sector);
        sector = fat_[sector];
    }
    return chain;
}

std::vector<std::uint32_t> CompoundFile::regularChain(std::uint32_t start, std::uint64_t count) const
{
    // Checked when the file was opened.
    std::vector<std::uint32_t> chain;
    chain.reserve(count);
    for (std::uint32_t sector = start; chain.size() < count; sector = fat_[sector])
        chain.push_back(sector);
    return chain;
}

std::string CompoundFile::describe(std::uint32_t entry) const
{
    return "stream \"" + printable(entries_[entry].name) + "\"";
}

void CompoundFile::walkTree()
{
    std::vector<std::uint8_t> visited(entries_.size(), 0);
    visited[0] = 1;
    entries_[0].reachable = true;
    std::vector<std::uint32_t> storages{0};
    while (!storages.empty()) {
        std::uint32_t storage = storages.back();
        storages.pop_back();
        std::vector<std::uint32_t> pending;
        if (entries_[storage].child != kNoStream)
            pending.push_back(entries_[storage].child);
        while (!pending.empty()) {
            std::uint32_t id = pending.back();
            pending.pop_back();
            if (id >= entries_.size())
                throw DamagedCompoundFile("a directory entry refers to entry " + std::to_string(id) +
                                          ", beyond the directory");
            if (visited[id])
                throw DamagedCompoundFile("the directory tree has a cycle through entry " + std::to_string(id));
            visited[id] = 1;
            DirectoryEntry& entry = entries_[id];
            if (entry.type != EntryType::Storage && entry.type != EntryType::Stream)
                throw DamagedCompoundFile("directory entry " + std::to_string(id) + " is in the tree but has type " +
                                          std::to_string(int(entry.type)));
            entry.reachable = true;
            if (entry.left != kNoStream)
                pending.push_back(entry.left);
            if (entry.right != kNoStream)
                pending.push_back(entry.right);
            if (entry.type == EntryType::Storage)
                storages.push_back(id);
        }
    }
}

void CompoundFile::verifyStreams()
{
    if (verified_)
        return;
    std::vector<unsigned char> sector(sectorSize_);
    const std::uint32_t perSector = sectorSize_ / 4;
    // Mini FAT and the mini stream held by the root entry.
    std::vector<std::uint32_t> miniFatSectors = firstMiniFat_ == kEndOfChain || miniFatCount_ == 0
                                                    ? std::vector<std::uint32_t>{}
                                                    : followChain(firstMiniFat_, 1, "the mini FAT", true);
    miniFat_.resize(miniFatSectors.size() * perSector);
    for (std::size_t i = 0; i < miniFatSectors.size(); ++i) {
        readExact(sectorOffset(miniFatSectors[i]), sector.data(), sectorSize_);
        for (std::uint32_t j = 0; j < perSector; ++j)
            miniFat_[i * perSector + j] = get32(&sector[4 * j]);
    }
    const DirectoryEntry& root = entries_[0];
    miniStreamSize_ = root.size;
    if (miniStreamSize_ > fileSize_)
        throw DamagedCompoundFile("the mini stream claims " + std::to_string(miniStreamSize_) + " bytes in a file of " +
                                  std::to_string(fileSize_));
    if (miniStreamSize_ > 0) {
        std::uint64_t needed = ceilDiv(miniStreamSize_, sectorSize_);
        miniStreamSectors_ = followChain(root.start, needed, "the mini stream", false);
    }
    miniClaimed_.assign(miniStreamSize_ / 64, 0);
    for (std::uint32_t id = 0; id < entries_.size(); ++id) {
        const DirectoryEntry& entry = entries_[id];
        if (!entry.reachable || entry.type != EntryType::Stream || entry.size == 0)
            continue;
        if (entry.size > fileSize_)
            throw DamagedCompoundFile(describe(id) + " claims " + std::to_string(entry.size) + " bytes in a file of " +
                                      std::to_string(fileSize_));
        if (!isMini(entry)) {
            std::uint64_t needed = ceilDiv(entry.size, sectorSize_);
            std::vector<std::uint32_t> chain = followChain(entry.start, needed, describe(id), false);
            std::uint64_t lastByte = sectorOffset(chain.back()) + (entry.size - (needed - 1) * sectorSize_);
            if (lastByte > fileSize_)
                throw DamagedCompoundFile(describe(id) + " extends past the end of the file");
            continue;
        }
        std::uint64_t needed = ceilDiv(entry.size, 64);
        std::uint32_t sector = entry.start;
        for (std::uint64_t i = 0; i < needed; ++i) {
            if (sector == kEndOfChain)
                throw DamagedCompoundFile("the chain of " + describe(id) + " ends after " + std::to_string(i) + " of " +
                                          std::to_string(needed) + " mini sectors");
            if (sector >= miniClaimed_.size() || sector >= miniFat_.size())
                throw DamagedCompoundFile("the chain of " + describe(id) + " points to mini sector " +
                                          std::to_string(sector) + ", beyond the mini stream");
            if (miniClaimed_[sector])
                throw DamagedCompoundFile("mini sector " + std::to_string(sector) + " of " + describe(id) +
                                          " is already in use (a loop or crossed chains)");
            miniClaimed_[sector] = 1;
            sector = miniFat_[sector];
        }
    }
    verified_ = true;
}

std::vector<std::uint32_t> CompoundFile::children(std::uint32_t storage) const
{
    std::vector<std::uint32_t> result;
    std::vector<std::uint32_t> stack;
    std::uint32_t node = entries_[storage].child;
    // In-order walk; the tree was checked to be acyclic at open.
    while (node != kNoStream || !stack.empty()) {
        while (node != kNoStream) {
            stack.push_back(node);
            node = entries_[node].left;
        }
        node = stack.back();
        stack.pop_back();
        result.push_back(node);
        node = entries_[node].right;
    }
    return result;
}

std::optional<std::uint32_t> CompoundFile::findChild(std::uint32_t storage, std::u16string_view name) const
{
    for (std::uint32_t id : children(storage))
        if (compareEntryNames(entries_[id].name, name) == 0)
            return id;
    return std::nullopt;
}

void CompoundFile::readStream(std::uint32_t entry, const std::function<void(const char*, std::size_t)>& sink) const
{
    const DirectoryEntry& e = entries_[entry];
    if (e.size == 0)
        return;
    if (isMini(e)) {
        std::string bytes = readAt(entry, 0, static_cast<std::size_t>(e.size));
        sink(bytes.data(), bytes.size());
        return;
    }
    std::vector<std::uint32_t> chain = regularChain(e.start, ceilDiv(e.size, sectorSize_));
    std::vector<char> buffer;
    std::uint64_t remaining = e.size;
    const std::size_t maxRun = kCopyChunk / sectorSize_;
    for (std::size_t i = 0; i < chain.size();) {
        std::size_t run = 1; // contiguous sectors are read at once
        while (i + run < chain.size() && run < maxRun && chain[i + run] == chain[i] + run)
            ++run;
        std::size_t bytes = std::min<std::uint64_t>(std::uint64_t(run) * sectorSize_, remaining);
        buffer.resize(bytes);
        readExact(sectorOffset(chain[i]), buffer.data(), bytes);
        sink(buffer.data(), bytes);
        remaining -= bytes;
        i += run;
    }
}

std::string CompoundFile::readSmallStream(std::uint32_t entry, std::uint64_t limit) const
{
    if (entries_[entry].size > limit)
        throw DamagedCompoundFile(describe(entry) + " is implausibly large (" + std::to_string(entries_[entry].size) +
                                  " bytes)");
    std::string bytes;
    readStream(entry, [&](const char* data, std::size_t size) { bytes.append(data, size); });
    return bytes;
}

std::string CompoundFile::readAt(std::uint32_t entry, std::uint64_t offset, std::size_t count) const
{
    const DirectoryEntry& e = entries_[entry];
    if (offset >= e.size)
        return {};
    count = static_cast<std::size_t>(std::min<std::uint64_t>(count, e.size - offset));
    std::string out;
    out.resize(count);
    std::size_t done = 0;
    if (isMini(e)) {
        // Mini sectors sit inside regular sectors: each regular sector is read once.
        std::uint32_t sector = e.start;
        for (std::uint64_t i = 0; i < offset / 64; ++i)
            sector = miniFat_[sector];
        std::uint64_t within = offset % 64;
        std::vector<char> host(sectorSize_);
        std::uint32_t cached = kNoStream;
        while (done < count) {
            std::uint64_t miniOffset = std::uint64_t(sector) * 64;
            std::uint32_t hostSector = miniStreamSectors_[miniOffset >> shift_];
            if (hostSector != cached) {
                readExact(sectorOffset(hostSector), host.data(), sectorSize_);
                cached = hostSector;
            }
            std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(64 - within, count - done));
            std::memcpy(out.data() + done, host.data() + (miniOffset & (sectorSize_ - 1)) + within, take);
            done += take;
            within = 0;
            if (done < count)
                sector = miniFat_[sector];
        }
        return out;
    }
    std::uint32_t sector = e.start;
    for (std::uint64_t i = 0; i < (offset >> shift_); ++i)
        sector = fat_[sector];
    std::uint64_t within = offset & (sectorSize_ - 1);
    while (done < count) {
        // Contiguous sectors are read at once; the chain was checked up to the stream's size.
        std::uint32_t last = sector;
        std::uint64_t span = sectorSize_ - within;
        while (span < count - done && fat_[last] == last + 1) {
            last = fat_[last];
            span += sectorSize_;
        }
        std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(span, count - done));
        readExact(sectorOffset(sector) + within, out.data() + done, take);
        done += take;
        within = 0;
        if (done < count)
            sector = fat_[last];
    }
    return out;
}

std::string CompoundFile::readPrefix(std::uint32_t entry, std::uint64_t count) const
{
    return readAt(entry, 0, static_cast<std::size_t>(count));
}

void CompoundFile::copyVerbatim(AtomicOutput& out) const
{
    std::vector<char> buffer(kCopyChunk);
    for (std::uint64_t offset = 0; offset < fileSize_;) {
        std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), fileSize_ - offset));
        readExact(offset, buffer.data(), take);
        out.write(buffer.data(), take);
        offset += take;
    }
}

namespace {

// Lays out a balanced red-black tree over sorted ids: every level but the deepest is full and black,
// the deepest level is red, so all paths hold the same number of black nodes.
std::uint32_t buildTree(std::vector<DirectoryEntry>& entries, const std::vector<std::uint32_t>& sorted,
                        std::size_t begin, std::size_t end, int depth, int deepest)
{
    if (begin >= end)
        return kNoStream;
    std::size_t middle = begin + (end - begin) / 2;
    std::uint32_t id = sorted[middle];
    DirectoryEntry& entry = entries[id];
    entry.left = buildTree(entries, sorted, begin, middle, depth + 1, deepest);
    entry.right = buildTree(entries, sorted, middle + 1, end, depth + 1, deepest);
    entry.raw[67] = depth == deepest && depth > 0 ? 0 : 1;
    put32(&entry.raw[68], entry.left);
    put32(&entry.raw[72], entry.right);
    return id;
}

int treeDepth(std::size_t count)
{
    int depth = -1;
    while (count > 0) {
        ++depth;
        count /= 2;
    }
    return depth;
}

} // namespace

void CompoundFile::writeCopy(AtomicOutput& out, const std::map<std::uint32_t, std::string>& replaced,
                             const std::vector<NewStream>& added) const
{
    std::vector<DirectoryEntry> entries = entries_;
    std::map<std::uint32_t, const std::string*> contents;
    for (const auto& [id, bytes] : replaced)
        contents[id] = &bytes;

    // Entries outside the tree hold nothing reachable: written as unused, and free for new streams.
    for (DirectoryEntry& entry : entries) {
        if (entry.reachable)
            continue;
        entry = DirectoryEntry{};
        put32(&entry.raw[68], kNoStream);
        put32(&entry.raw[72], kNoStream);
        put32(&entry.raw[76], kNoStream);
    }
    if (!added.empty()) {
        for (const NewStream& stream : added) {
            if (findChild(0, stream.name))
                throw DamagedCompoundFile("the root already holds an entry named \"" + printable(stream.name) + "\"");
            auto slot =
                std::find_if(entries.begin() + 1, entries.end(), [](const DirectoryEntry& e) { return !e.reachable; });
            std::uint32_t id;
            if (slot == entries.end()) {
                id = static_cast<std::uint32_t>(entries.size());
                entries.emplace_back();
            } else {
                id = static_cast<std::uint32_t>(slot - entries.begin());
            }
            DirectoryEntry& entry = entries[id];
            entry = DirectoryEntry{};
            entry.name = stream.name;
            entry.type = EntryType::Stream;
            entry.reachable = true;
            std::size_t units = std::min<std::size_t>(stream.name.size(), 31);
            for (std::size_t i = 0; i < units; ++i)
                put16(&entry.raw[2 * i], stream.name[i]);
            put16(&entry.raw[64], static_cast<std::uint16_t>(2 * (units + 1)));
            entry.raw[66] = static_cast<unsigned char>(EntryType::Stream);
            put32(&entry.raw[76], kNoStream);
            contents[id] = &stream.bytes;
        }
        // The root's children: old and new, placed again by the ordering rule.
        std::vector<std::uint32_t> siblings = children(0);
        for (std::uint32_t id = 0; id < entries.size(); ++id)
            if (id >= entries_.size() || (!entries_[id].reachable && entries[id].reachable))
                siblings.push_back(id);
        std::sort(siblings.begin(), siblings.end(), [&](std::uint32_t a, std::uint32_t b) {
            return compareEntryNames(entries[a].name, entries[b].name) < 0;
        });
        std::uint32_t top = buildTree(entries, siblings, 0, siblings.size(), 0, treeDepth(siblings.size()));
        entries[0].child = top;
        put32(&entries[0].raw[76], top);
    }

    // Sizes of every stream in the copy.
    auto sizeOf = [&](std::uint32_t id) -> std::uint64_t {
        auto it = contents.find(id);
        return it != contents.end() ? it->second->size() : entries[id].size;
    };
    std::vector<std::uint32_t> miniStreams, regularStreams;
    std::uint64_t miniSectors = 0, regularSectors = 0;
    for (std::uint32_t id = 1; id < entries.size(); ++id) {
        if (!entries[id].reachable || entries[id].type != EntryType::Stream)
            continue;
        std::uint64_t size = sizeOf(id);
        if (size == 0)
            continue;
        if (size < kMiniCutoff) {
            miniStreams.push_back(id);
            miniSectors += ceilDiv(size, 64);
        } else {
            regularStreams.push_back(id);
            regularSectors += ceilDiv(size, sectorSize_);
        }
    }
    const std::uint64_t perSector = sectorSize_ / 4;
    const std::uint64_t directorySectors = ceilDiv(entries.size() * 128, sectorSize_);
    const std::uint64_t miniFatSectors = ceilDiv(miniSectors * 4, sectorSize_);
    const std::uint64_t miniStreamBytes = miniSectors * 64;
    const std::uint64_t miniStreamSectors = ceilDiv(miniStreamBytes, sectorSize_);
    const std::uint64_t content = directorySectors + miniFatSectors + miniStreamSectors + regularSectors;
    std::uint64_t fatSectors = 1, difatSectors = 0;
    while (true) {
        difatSectors = fatSectors > kHeaderDifatCount ? ceilDiv(fatSectors - kHeaderDifatCount, perSector - 1) : 0;
        std::uint64_t total = content + fatSectors + difatSectors;
        if (fatSectors * perSector >= total)
            break;
        ++fatSectors;
    }
    const std::uint64_t totalSectors = content + fatSectors + difatSectors;
    const std::uint64_t limit = major_ == 3 ? (std::uint64_t(1) << 31) : (std::uint64_t(kMaxRegSect) << shift_);
    if ((totalSectors + 1) * sectorSize_ > limit)
        throw DamagedCompoundFile("the copy would be too large for compound-file version " + std::to_string(major_));

    // Layout: FAT, DIFAT, directory, mini FAT, mini stream, then the regular streams.
    std::vector<std::uint32_t> fat(fatSectors * perSector, kFreeSect);
    std::uint32_t next = 0;
    for (std::uint64_t i = 0; i < fatSectors; ++i)
        fat[next++] = kFatSect;
    const std::uint32_t firstDifat = difatSectors ? next : kEndOfChain;
    for (std::uint64_t i = 0; i < difatSectors; ++i)
        fat[next++] = kDifSect;
    auto allocate = [&](std::uint64_t count) -> std::uint32_t {
        if (count == 0)
            return kEndOfChain;
        std::uint32_t first = next;
        for (std::uint64_t i = 0; i < count; ++i, ++next)
            fat[next] = i + 1 < count ? next + 1 : kEndOfChain;
        return first;
    };
    const std::uint32_t firstDirectory = allocate(directorySectors);
    const std::uint32_t firstMiniFat = allocate(miniFatSectors);
    const std::uint32_t miniStreamStart = allocate(miniStreamSectors);

    std::vector<std::uint32_t> miniFat(miniFatSectors * perSector, kFreeSect);
    std::uint32_t nextMini = 0;
    auto setStart = [&](std::uint32_t id, std::uint32_t start, std::uint64_t size) {
        DirectoryEntry& entry = entries[id];
        put32(&entry.raw[116], start);
        put32(&entry.raw[120], static_cast<std::uint32_t>(size));
        put32(&entry.raw[124], static_cast<std::uint32_t>(size >> 32));
    };
    for (std::uint32_t id : miniStreams) {
        std::uint64_t count = ceilDiv(sizeOf(id), 64);
        setStart(id, nextMini, sizeOf(id));
        for (std::uint64_t i = 0; i < count; ++i, ++nextMini)
            miniFat[nextMini] = i + 1 < count ? nextMini + 1 : kEndOfChain;
    }
    for (std::uint32_t id : regularStreams)
        setStart(id, allocate(ceilDiv(sizeOf(id), sectorSize_)), sizeOf(id));
    for (std::uint32_t id = 1; id < entries.size(); ++id)
        if (entries[id].reachable && entries[id].type == EntryType::Stream && sizeOf(id) == 0)
            setStart(id, kEndOfChain, 0);
    setStart(0, miniStreamStart, miniStreamBytes);

    // Header: everything as found but the table locations and counts.
    std::vector<unsigned char> header(sectorSize_, 0);
    std::memcpy(header.data(), header_.data(), 0x4C);
    put32(&header[0x28], major_ == 4 ? static_cast<std::uint32_t>(directorySectors) : 0);
    put32(&header[0x2C], static_cast<std::uint32_t>(fatSectors));
    put32(&header[0x30], firstDirectory);
    put32(&header[0x3C], miniFatSectors ? firstMiniFat : kEndOfChain);
    put32(&header[0x40], static_cast<std::uint32_t>(miniFatSectors));
    put32(&header[0x44], firstDifat);
    put32(&header[0x48], static_cast<std::uint32_t>(difatSectors));
    std::vector<std::uint32_t> difatList;
    for (std::uint32_t i = 0; i < fatSectors; ++i)
        difatList.push_back(i);
    for (std::size_t i = 0; i < kHeaderDifatCount; ++i)
        put32(&header[0x4C + 4 * i], i < difatList.size() ? difatList[i] : kFreeSect);
    out.write(header.data(), header.size());

    auto writeWords = [&](const std::vector<std::uint32_t>& words) {
        std::vector<unsigned char> bytes(words.size() * 4);
        for (std::size_t i = 0; i < words.size(); ++i)
            put32(&bytes[4 * i], words[i]);
        out.write(bytes.data(), bytes.size());
    };
    auto pad = [&](std::uint64_t written, std::uint64_t unit) {
        std::uint64_t rest = written % unit;
        if (rest) {
            std::vector<char> zeros(unit - rest, 0);
            out.write(zeros.data(), zeros.size());
        }
    };
    writeWords(fat);
    if (difatSectors) {
        std::vector<std::uint32_t> words(difatSectors * perSector, kFreeSect);
        std::size_t index = kHeaderDifatCount;
        for (std::uint64_t s = 0; s < difatSectors; ++s) {
            for (std::uint64_t j = 0; j + 1 < perSector; ++j)
                if (index < difatList.size())
                    words[s * perSector + j] = difatList[index++];
            words[s * perSector + perSector - 1] = s + 1 < difatSectors ? firstDifat + s + 1 : kEndOfChain;
        }
        writeWords(words);
    }
    for (const DirectoryEntry& entry : entries)
        out.write(entry.raw.data(), entry.raw.size());
    for (std::uint64_t i = entries.size(); i < directorySectors * (sectorSize_ / 128); ++i) {
        std::array<unsigned char, 128> unused{};
        put32(&unused[68], kNoStream);
        put32(&unused[72], kNoStream);
        put32(&unused[76], kNoStream);
        out.write(unused.data(), unused.size());
    }
    writeWords(miniFat);

    auto emit = [&](std::uint32_t id) {
        auto it = contents.find(id);
        if (it != contents.end())
            out.write(it->second->data(), it->second->size());
        else
            readStream(id, [&](const char* data, std::size_t size) { out.write(data, size); });
    };
    for (std::uint32_t id : miniStreams) {
        emit(id);
        pad(sizeOf(id), 64);
    }
    pad(miniStreamBytes, sectorSize_);
    for (std::uint32_t id : regularStreams) {
        emit(id);
        pad(sizeOf(id), sectorSize_);
    }
}

} // namespace quillset::engine::compound
