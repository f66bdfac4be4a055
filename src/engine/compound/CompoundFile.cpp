/*
 * Parses a compound file read-only through one descriptor, without mapping it. The constructor
 * checks the header, gathers the FAT through the header and the DIFAT chain, reads the directory
 * and walks its tree, so a damaged file fails at open with DamagedCompoundFile. Stream chains and
 * the mini stream are checked lazily by verifyStreams. Every read goes through readExact, which
 * marks each sector with a claim so that loops or shared sectors are caught. The readers
 * (readStream, readAt, readPrefix, readSmallStream) then follow FAT or mini-FAT links without
 * rechecking them, and copyVerbatim copies the whole file byte for byte.
 */
#include "engine/compound/CompoundFile.h"

#include "engine/common/LittleEndian.h"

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

// The eight bytes every compound file starts with; hasSignature compares a file's first bytes
// against them.
constexpr unsigned char kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
// One mebibyte: the buffer size for copyVerbatim and the cap on how many contiguous sectors
// readStream reads in one call.
constexpr std::size_t kCopyChunk = 1 << 20;

// Upper-cases ASCII letters, and code units 0xE0 to 0xFE except 0xF7, by subtracting 32; every
// other unit is returned unchanged. compareEntryNames uses it to ignore case.
char16_t upper(char16_t c)
{
    if (c >= u'a' && c <= u'z')
        return char16_t(c - 32);
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7)
        return char16_t(c - 32);
    return c;
}

// Rounds the quotient up, for example ceilDiv(1000, 512) is 2. Callers pass a nonzero divisor.
std::uint64_t ceilDiv(std::uint64_t a, std::uint64_t b)
{
    return (a + b - 1) / b;
}

} // namespace

// Turns a UTF-16 entry name into text for error messages. Printable ASCII is kept as it is, other
// units below 0x100 become \xNN, and anything higher becomes "?". For example, the units 0x05, 'A'
// give "\x05A".
std::string printableEntryName(std::u16string_view name)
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

// Orders names by length first and only then by upper-cased unit. So "Book" sorts before
// "WORKBOOK" whatever their letters, and "book" equals "BOOK". findChild relies on this to match
// names without regard to case.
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

// Widens each char to one UTF-16 unit, so it gives a matching entry name only for ASCII input.
std::u16string utf16FromAscii(std::string_view ascii)
{
    return std::u16string(ascii.begin(), ascii.end());
}

bool CompoundFile::hasSignature(std::string_view firstBytes)
{
    return firstBytes.size() >= 8 && std::memcmp(firstBytes.data(), kSignature, 8) == 0;
}

// If open fails, the -1 goes to the descriptor constructor, which throws a system_error carrying
// open's errno.
CompoundFile::CompoundFile(const std::string& path)
    : CompoundFile(::open(path.c_str(), O_RDONLY | O_CLOEXEC))
{
}

// Takes ownership of fd and closes it on every failure path here, and in the destructor otherwise.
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
    // The size and modification time are recorded so that readExact and checkUnchanged can tell if
    // the file changed after opening.
    fileSize_ = static_cast<std::uint64_t>(info.st_size);
    modified_ = info.st_mtim;
    try {
        // The order matters: the directory chain can only be followed once the FAT is loaded, and
        // the tree walk needs the directory entries. The mini FAT location is only stored here;
        // verifyStreams reads it later.
        TableCounts tables = readHeader();
        readFat(fatSectorList(tables));
        readDirectory(tables.firstDirectory);
        walkTree();
        firstMiniFat_ = tables.firstMiniFat;
        miniFatCount_ = tables.miniFatCount;
    } catch (...) {
        ::close(fd_);
        fd_ = -1;
        throw;
    }
}

CompoundFile::TableCounts CompoundFile::readHeader()
{
    // Short files are read only up to their length, so a tiny file that is not a compound file
    // reports NotCompoundFile rather than damage.
    std::size_t headerBytes = std::min<std::uint64_t>(fileSize_, header_.size());
    readExact(0, header_.data(), headerBytes);
    if (!hasSignature(std::string_view(reinterpret_cast<const char*>(header_.data()), headerBytes)))
        throw NotCompoundFile();
    if (fileSize_ < 512)
        throw DamagedCompoundFile("the file is shorter than a compound-file header");
    if (get16(&header_[0x1C]) != 0xFFFE)
        throw DamagedCompoundFile("the header's byte-order mark is wrong");
    major_ = get16(&header_[0x1A]);
    // The sector shift gives the sector size as a power of two: 9 means 512 bytes for version 3,
    // and 12 means 4096 bytes for version 4.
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
    // The first sector-sized block holds the header, and the remaining bytes, rounded up, give the
    // sector count. For example, a 4608-byte version 3 file has ceil(4096 / 512) = 8 sectors, and
    // a file no larger than one sector has none.
    std::uint64_t sectors = fileSize_ > sectorSize_ ? ceilDiv(fileSize_ - sectorSize_, sectorSize_) : 0;
    if (sectors > kMaxRegSect)
        throw DamagedCompoundFile("the file is too large for a compound file");
    sectorCount_ = static_cast<std::uint32_t>(sectors);
    // One flag per sector, set by claim; it is sized before any chain is followed.
    claimed_.assign(sectorCount_, 0);
    return checkedCounts();
}

// The header's table locations and counts, each possible for a file of this size.
CompoundFile::TableCounts CompoundFile::checkedCounts() const
{
    TableCounts tables{.fatCount = get32(&header_[0x2C]),
                       .firstDirectory = get32(&header_[0x30]),
                       .firstMiniFat = get32(&header_[0x3C]),
                       .miniFatCount = get32(&header_[0x40]),
                       .firstDifat = get32(&header_[0x44]),
                       .difatCount = get32(&header_[0x48])};
    // Each table needs at least zero and at most sectorCount_ sectors. The FAT must have at least
    // one, since every chain lookup goes through it.
    if (tables.fatCount == 0 || tables.fatCount > sectorCount_)
        throw DamagedCompoundFile("the header gives an impossible number of FAT sectors (" +
                                  std::to_string(tables.fatCount) + ")");
    if (tables.difatCount > sectorCount_)
        throw DamagedCompoundFile("the header gives an impossible number of DIFAT sectors (" +
                                  std::to_string(tables.difatCount) + ")");
    if (tables.miniFatCount > sectorCount_)
        throw DamagedCompoundFile("the header gives an impossible number of mini FAT sectors (" +
                                  std::to_string(tables.miniFatCount) + ")");
    return tables;
}

// The FAT's own sectors: 109 in the header, the rest in a chain of DIFAT sectors.
std::vector<std::uint32_t> CompoundFile::fatSectorList(const TableCounts& tables)
{
    std::vector<std::uint32_t> fatSectors;
    fatSectors.reserve(tables.fatCount);
    // The header holds the first kHeaderDifatCount FAT sector numbers, taken from offset 0x4C
    // onward. It stops early once fatCount entries have been collected.
    for (std::size_t i = 0; i < kHeaderDifatCount && fatSectors.size() < tables.fatCount; ++i)
        fatSectors.push_back(get32(&header_[0x4C + 4 * i]));
    std::uint32_t difat = tables.firstDifat;
    std::vector<unsigned char> sector(sectorSize_);
    const std::uint32_t perSector = sectorSize_ / 4;
    // Every DIFAT sector lists perSector - 1 FAT sector numbers, 127 for 512-byte sectors, and its
    // last four bytes link to the next DIFAT sector. A DIFAT sector number is range-checked before
    // claim, because claimed_ is indexed by sector.
    for (std::uint32_t i = 0; i < tables.difatCount && fatSectors.size() < tables.fatCount; ++i) {
        if (difat >= sectorCount_)
            throw DamagedCompoundFile("the DIFAT chain points to sector " + std::to_string(difat) +
                                      ", beyond the end of the file");
        claim(difat, "the DIFAT");
        readExact(sectorOffset(difat), sector.data(), sectorSize_);
        for (std::uint32_t j = 0; j + 1 < perSector && fatSectors.size() < tables.fatCount; ++j)
            fatSectors.push_back(get32(&sector[4 * j]));
        difat = get32(&sector[4 * (perSector - 1)]);
    }
    if (fatSectors.size() < tables.fatCount)
        throw DamagedCompoundFile("the DIFAT lists fewer FAT sectors than the header announces");
    return fatSectors;
}

// Builds fat_ as the concatenation of every FAT sector's entries, perSector per sector (128 for
// 512-byte sectors). Entry n is the sector that follows sector n in its chain.
void CompoundFile::readFat(const std::vector<std::uint32_t>& fatSectors)
{
    std::vector<unsigned char> sector(sectorSize_);
    const std::uint32_t perSector = sectorSize_ / 4;
    fat_.resize(fatSectors.size() * perSector);
    for (std::uint32_t i = 0; i < fatSectors.size(); ++i) {
        std::uint32_t s = fatSectors[i];
        if (s >= sectorCount_)
            throw DamagedCompoundFile("FAT sector " + std::to_string(i) + " lies beyond the end of the file");
        claim(s, "the FAT");
        readExact(sectorOffset(s), sector.data(), sectorSize_);
        for (std::uint32_t j = 0; j < perSector; ++j)
            fat_[std::size_t(i) * perSector + j] = get32(&sector[4 * j]);
    }
}

// The directory chain is followed to its end-of-chain marker and must have at least one sector.
// Each sector holds sectorSize_ / 128 entries, 4 or 32, and entry 0 must be the root.
void CompoundFile::readDirectory(std::uint32_t firstDirectory)
{
    std::vector<std::uint32_t> directorySectors = followChain(firstDirectory, 1, "the directory", true);
    std::vector<unsigned char> sector(sectorSize_);
    const std::uint32_t entriesPerSector = sectorSize_ / 128;
    entries_.resize(directorySectors.size() * entriesPerSector);
    for (std::size_t i = 0; i < directorySectors.size(); ++i) {
        readExact(sectorOffset(directorySectors[i]), sector.data(), sectorSize_);
        for (std::uint32_t j = 0; j < entriesPerSector; ++j)
            readEntry(&sector[128 * j], entries_[i * entriesPerSector + j]);
    }
    if (entries_.empty() || entries_[0].type != EntryType::Root)
        throw DamagedCompoundFile("the directory has no root entry");
}

// Keeps the raw 128 bytes alongside the decoded fields.
void CompoundFile::readEntry(const unsigned char* bytes, DirectoryEntry& entry) const
{
    std::memcpy(entry.raw.data(), bytes, 128);
    const unsigned char* p = entry.raw.data();
    // The stored name length counts bytes including the terminator. It is halved to UTF-16 units
    // and capped at 32 so the read stays inside the 64-byte name field; trailing zero units are
    // then dropped.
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
            // An interrupted read is retried. Any other error is thrown with its errno, and a
            // zero-byte read before the expected count means the file shrank after it was opened.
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

// Throws ChangedCompoundFile if the file's current size or modification time, down to the
// nanosecond, differs from the values recorded at open.
void CompoundFile::checkUnchanged() const
{
    struct stat info {};
    if (::fstat(fd_, &info) != 0)
        throw std::system_error(errno, std::generic_category());
    if (static_cast<std::uint64_t>(info.st_size) != fileSize_ || info.st_mtim.tv_sec != modified_.tv_sec ||
        info.st_mtim.tv_nsec != modified_.tv_nsec)
        throw ChangedCompoundFile("its size or time of change differs from when it was opened");
}

// Each sector may belong to only one structure or chain. A second claim means a chain loops back
// on itself or two chains cross. Callers range-check the sector first, since claimed_ has
// sectorCount_ flags.
void CompoundFile::claim(std::uint32_t sector, const std::string& what)
{
    if (claimed_[sector])
        throw DamagedCompoundFile("sector " + std::to_string(sector) + " of " + what +
                                  " is already in use (a loop or crossed chains)");
    claimed_[sector] = 1;
}

// When untilEnd is set, the chain is followed to end-of-chain and must be at least neededSectors
// long. Otherwise it stops after exactly neededSectors, and any later links are not looked at.
// Special markers, sectors past the file and sectors past the FAT are all rejected, and every
// sector visited is claimed.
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

// Follows fat_ links blindly for count sectors, with no range or marker checks.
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
    return "stream \"" + printableEntryName(entries_[entry].name) + "\"";
}

// Depth-first walk from the root. Each storage's child is the top of a binary tree of its members,
// linked through left and right. A single visited array covers the whole directory, so an entry
// reached twice, including a link back to the root, counts as a cycle. Entries never reached keep
// reachable false, and verifyStreams skips them.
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
            // Only storages and streams may appear inside the tree. Storages are queued so their
            // own members are walked in turn.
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

// Runs its checks only once, because the claims it makes would collide if repeated. It reads the
// mini FAT, follows the root's chain that holds the mini stream, then checks the chain of every
// reachable non-empty stream.
void CompoundFile::verifyStreams()
{
    if (verified_)
        return;
    readMiniFat();
    const DirectoryEntry& root = entries_[0];
    miniStreamSize_ = root.size;
    if (miniStreamSize_ > fileSize_)
        throw DamagedCompoundFile("the mini stream claims " + std::to_string(miniStreamSize_) + " bytes in a file of " +
                                  std::to_string(fileSize_));
    if (miniStreamSize_ > 0) {
        std::uint64_t needed = ceilDiv(miniStreamSize_, sectorSize_);
        miniStreamSectors_ = followChain(root.start, needed, "the mini stream", false);
    }
    // One flag per whole 64-byte mini sector in the mini stream; claimMiniChain indexes it.
    miniClaimed_.assign(miniStreamSize_ / 64, 0);
    for (std::uint32_t id = 0; id < entries_.size(); ++id) {
        const DirectoryEntry& entry = entries_[id];
        if (!entry.reachable || entry.type != EntryType::Stream || entry.size == 0)
            continue;
        if (entry.size > fileSize_)
            throw DamagedCompoundFile(describe(id) + " claims " + std::to_string(entry.size) + " bytes in a file of " +
                                      std::to_string(fileSize_));
        // Mini streams live inside the mini stream, so their chains run through the mini FAT
        // rather than the FAT.
        if (isMini(entry)) {
            claimMiniChain(id);
            continue;
        }
        std::uint64_t needed = ceilDiv(entry.size, sectorSize_);
        std::vector<std::uint32_t> chain = followChain(entry.start, needed, describe(id), false);
        // The last sector holds only the stream's remaining bytes. For example, a 1000-byte stream
        // in 512-byte sectors needs 2 sectors, and the last holds 1000 - 512 = 488 bytes; that
        // sector's offset plus 488 must not pass the end of the file.
        std::uint64_t lastByte = sectorOffset(chain.back()) + (entry.size - (needed - 1) * sectorSize_);
        if (lastByte > fileSize_)
            throw DamagedCompoundFile(describe(id) + " extends past the end of the file");
    }
    verified_ = true;
}

// The mini FAT, whose chain the header starts.
void CompoundFile::readMiniFat()
{
    std::vector<unsigned char> sector(sectorSize_);
    const std::uint32_t perSector = sectorSize_ / 4;
    // No mini FAT is read when the header gives no first sector or a count of zero. Otherwise its
    // chain is followed to its end.
    std::vector<std::uint32_t> miniFatSectors = firstMiniFat_ == kEndOfChain || miniFatCount_ == 0
                                                    ? std::vector<std::uint32_t>{}
                                                    : followChain(firstMiniFat_, 1, "the mini FAT", true);
    miniFat_.resize(miniFatSectors.size() * perSector);
    for (std::size_t i = 0; i < miniFatSectors.size(); ++i) {
        readExact(sectorOffset(miniFatSectors[i]), sector.data(), sectorSize_);
        for (std::uint32_t j = 0; j < perSector; ++j)
            miniFat_[i * perSector + j] = get32(&sector[4 * j]);
    }
}

// Follows the stream's mini-FAT chain for ceil(size / 64) links. Each mini sector must lie inside
// the mini stream and inside the mini FAT, and must not already be claimed by another stream.
void CompoundFile::claimMiniChain(std::uint32_t id)
{
    std::uint64_t needed = ceilDiv(entries_[id].size, 64);
    std::uint32_t sector = entries_[id].start;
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

// An in-order walk of the storage's member tree, which lists members from the leftmost to the
// rightmost node. Each member's own subtree is not entered.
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

// A linear scan over the members, matching names by length and letters without regard to case.
std::optional<std::uint32_t> CompoundFile::findChild(std::uint32_t storage, std::u16string_view name) const
{
    for (std::uint32_t id : children(storage))
        if (compareEntryNames(entries_[id].name, name) == 0)
            return id;
    return std::nullopt;
}

// Mini streams are read whole and passed to sink in one call. Regular streams are read in runs of
// consecutive sector numbers, at most 2048 sectors of 512 bytes or 256 of 4096 bytes per run. For
// example, the chain 10, 11, 12, 20 is read as sectors 10 to 12, then sector 20, and the last run
// is trimmed to the bytes that remain.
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

// The size is checked against limit before anything is read, so an oversized stream never gets
// buffered in memory.
std::string CompoundFile::readSmallStream(std::uint32_t entry, std::uint64_t limit) const
{
    if (entries_[entry].size > limit)
        throw DamagedCompoundFile(describe(entry) + " is implausibly large (" + std::to_string(entries_[entry].size) +
                                  " bytes)");
    std::string bytes;
    readStream(entry, [&](const char* data, std::size_t size) { bytes.append(data, size); });
    return bytes;
}

// An offset at or past the end gives an empty string, and count is clamped to the bytes left after
// offset.
std::string CompoundFile::readAt(std::uint32_t entry, std::uint64_t offset, std::size_t count) const
{
    const DirectoryEntry& e = entries_[entry];
    if (offset >= e.size)
        return {};
    count = static_cast<std::size_t>(std::min<std::uint64_t>(count, e.size - offset));
    std::string out;
    out.resize(count);
    if (isMini(e))
        readMiniAt(e, offset, out);
    else
        readRegularAt(e, offset, out);
    return out;
}

// Mini sectors sit inside regular sectors: each regular sector is read once.
void CompoundFile::readMiniAt(const DirectoryEntry& e, std::uint64_t offset, std::string& out) const
{
    const std::size_t count = out.size();
    std::size_t done = 0;
    std::uint32_t sector = e.start;
    // Skips offset / 64 links to reach the mini sector that holds offset.
    for (std::uint64_t i = 0; i < offset / 64; ++i)
        sector = miniFat_[sector];
    std::uint64_t within = offset % 64;
    std::vector<char> host(sectorSize_);
    std::uint32_t cached = kNoStream;
    while (done < count) {
        // Mini sector n sits at byte n * 64 of the mini stream. Shifting that by shift_ picks the
        // host sector, and masking gives the position inside it. For example, mini sector 9 with
        // 512-byte sectors is at byte 576, which is host sector 1 at byte 64.
        std::uint64_t miniOffset = std::uint64_t(sector) * 64;
        std::uint32_t hostSector = miniStreamSectors_[miniOffset >> shift_];
        // The host sector is reread only when the chain moves to a different host sector.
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
}

void CompoundFile::readRegularAt(const DirectoryEntry& e, std::uint64_t offset, std::string& out) const
{
    const std::size_t count = out.size();
    std::size_t done = 0;
    std::uint32_t sector = e.start;
    // Skips offset >> shift_ links and keeps the remainder as the starting point inside that
    // sector. For example, offset 1300 in 512-byte sectors skips 2 links and starts at byte 276.
    for (std::uint64_t i = 0; i < (offset >> shift_); ++i)
        sector = fat_[sector];
    std::uint64_t within = offset & (sectorSize_ - 1);
    while (done < count) {
        // Contiguous sectors are read at once; the chain was checked up to the stream's size.
        std::uint32_t last = sector;
        std::uint64_t span = sectorSize_ - within;
        // The span grows while the FAT says the next sector follows right after the current one,
        // and it stops once the request is covered.
        while (span < count - done && fat_[last] == last + 1) {
            last = fat_[last];
            span += sectorSize_;
        }
        std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(span, count - done));
        readExact(sectorOffset(sector) + within, out.data() + done, take);
        done += take;
        within = 0;
        // After a run, the chain continues from the sector that follows the last sector read.
        if (done < count)
            sector = fat_[last];
    }
}

std::string CompoundFile::readPrefix(std::uint32_t entry, std::uint64_t count) const
{
    return readAt(entry, 0, static_cast<std::size_t>(count));
}

// Copies the file in one-mebibyte chunks through readExact. A file shortened since it was opened
// therefore throws ChangedCompoundFile instead of writing zeros into the copy.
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

} // namespace quillset::engine::compound
