// Our own small zip layer over zlib. libzip (1.7) rewrites each copied entry's local header and drops
// data descriptors, so it cannot give a byte-for-byte copy of the unchanged entries; it also passes
// the file through twice. Here the archive is read in place and unchanged records are copied as they are.
#include "engine/package/ZipReader.h"

#include "engine/common/LittleEndian.h"

#include "engine/AtomicOutput.h"
#include "engine/EngineError.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace quillset::engine::zip {

namespace {

// Size of the buffer for pread-based reads and copies when the file is not held in memory; it also
// bounds each slice of compressed input fed to inflate.
constexpr std::size_t kChunk = 64 * 1024;
constexpr std::uint16_t kEncryptedFlags = 0x0041; // encrypted, strongly encrypted
// This flag bit means the CRC and sizes follow the data in a descriptor; locateRecord then calls
// skipDataDescriptor so that recordEnd covers those bytes too.
constexpr std::uint16_t kDescriptorFlag = 0x0008;

// Views a string's chars as unsigned bytes for get16, get32 and get64, which read little-endian
// values from such a pointer.
const unsigned char* bytes(std::string_view s)
{
    return reinterpret_cast<const unsigned char*>(s.data());
}

} // namespace

// Opens read-only with close-on-exec and delegates. A failed open passes -1, which the other
// constructor reports using the errno that open left.
Reader::Reader(const std::string& path)
    : Reader(::open(path.c_str(), O_RDONLY | O_CLOEXEC))
{
}

Reader::Reader(int fd)
    : fd_(fd)
{
    // A negative descriptor means the open failed. A missing file or a path component that is not
    // a directory maps to NotFound, and any other errno maps to InputOutput.
    if (fd_ < 0) {
        int error = errno;
        throw EngineError(error == ENOENT || error == ENOTDIR ? ErrorKind::NotFound : ErrorKind::InputOutput,
                          std::strerror(error), error);
    }
    // Directories, pipes and devices are refused. The descriptor is closed by hand because a throw
    // from the constructor body never runs the destructor.
    struct stat info {};
    if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd_);
        fd_ = -1;
        throw EngineError(ErrorKind::NotADocument, "it is not a regular file");
    }
    // size_ is fixed here, and every later bound check compares against it, so a file that shrinks
    // afterwards shows up as a truncated read in readAt.
    size_ = std::uint64_t(info.st_size);
    try {
        // A file of at most kWholeFileLimit bytes is loaded once. whole_ is set only after that
        // read succeeds, so the read itself still goes through pread.
        if (size_ <= kWholeFileLimit) {
            auto whole = std::make_unique_for_overwrite<char[]>(std::size_t(size_));
            readAt(0, whole.get(), std::size_t(size_));
            whole_ = std::move(whole);
        }
        // parse throws ZipError or EngineError on a bad archive. The catch closes the descriptor
        // for the same reason as the stat failure above, then rethrows.
        parse();
    } catch (...) {
        ::close(fd_);
        fd_ = -1;
        throw;
    }
}

Reader::~Reader()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void Reader::readAt(std::uint64_t offset, void* buffer, std::size_t size) const
{
    // The check is written so that it cannot overflow. With size_ 100, offset 90 and size 20, 20 >
    // 100 - 90 refuses the read; offset + size is never computed.
    if (offset > size_ || size > size_ - offset)
        throw ZipError("the archive is truncated");
    auto* out = static_cast<char*>(buffer);
    // When the file is held whole, the bound check above is all the protection the memcpy needs.
    if (whole_) {
        std::memcpy(out, whole_.get() + offset, size);
        return;
    }
    // pread may return fewer bytes than asked, so the loop continues from where it stopped. EINTR
    // is retried, and a zero return means the file ended before the range did.
    while (size > 0) {
        ssize_t n = ::pread(fd_, out, size, off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            int error = errno;
            throw EngineError(ErrorKind::InputOutput, std::string("read error (") + std::strerror(error) + ")", error);
        }
        if (n == 0)
            throw ZipError("the archive is truncated");
        out += n;
        offset += std::uint64_t(n);
        size -= std::size_t(n);
    }
}

// The order matters. The end record and any ZIP64 override must be known before checkDirectoryEnd
// caps sizes. The directory is read only after that cap. The overlap check needs every entry's
// recordEnd, which locateRecord sets.
void Reader::parse()
{
    DirectoryEnd end = findDirectoryEnd();
    readZip64End(end);
    checkDirectoryEnd(end);
    readDirectory(end);
    checkNoOverlap();
}

// The end record sits in the last 22 + 65535 bytes; search backwards for one whose comment fits.
Reader::DirectoryEnd Reader::findDirectoryEnd()
{
    // The tail is at most 22 + 65535 = 65557 bytes, which is room for the fixed record plus the
    // longest comment. A smaller file is searched whole.
    std::uint64_t tailSize = std::min<std::uint64_t>(size_, kEndRecordSize + 0xffff);
    if (tailSize < kEndRecordSize)
        throw ZipError("the archive is truncated (no end of central directory)");
    std::unique_ptr<char[]> buffer;
    std::string_view tail;
    if (whole_) {
        tail = std::string_view(whole_.get() + (size_ - tailSize), std::size_t(tailSize));
    } else {
        buffer = std::make_unique_for_overwrite<char[]>(std::size_t(tailSize));
        readAt(size_ - tailSize, buffer.get(), std::size_t(tailSize));
        tail = std::string_view(buffer.get(), std::size_t(tailSize));
    }
    // i starts at the last offset where a 22-byte record fits and counts down to 0, so the
    // candidate nearest the end of the file is tried first. For a 100-byte tail, i runs from 78
    // down.
    for (std::size_t i = tail.size() - kEndRecordSize + 1; i-- > 0;) {
        if (get32(bytes(tail) + i) != kEndSignature)
            continue;
        // The comment length sits at offset 20 of the record. A candidate whose comment would run
        // past the end of the file is skipped, so a stray signature inside earlier data does not
        // end the search.
        std::uint16_t commentLength = get16(bytes(tail) + i + 20);
        if (i + kEndRecordSize + commentLength > tail.size())
            continue;
        comment_ = std::string(tail.substr(i + kEndRecordSize, commentLength));
        const unsigned char* record = bytes(tail) + i;
        DirectoryEnd end;
        // The tail's index i becomes an absolute file offset; readZip64End reads the locator
        // relative to it.
        end.position = size_ - tailSize + i;
        end.disk = get16(record + 4);
        end.centralDisk = get16(record + 6);
        end.countOnDisk = get16(record + 8);
        end.count = get16(record + 10);
        end.centralSize = get32(record + 12);
        end.centralOffset = get32(record + 16);
        // Without ZIP64, the central directory must end before the end record itself. readZip64End
        // narrows this to the ZIP64 end record when one is used.
        end.centralLimit = end.position;
        return end;
    }
    throw ZipError("the archive is truncated or damaged (no end of central directory)");
}

// Without ZIP64 records, 0xFFFF entries and the like are taken at face value; checkDirectoryEnd
// catches an archive that needed them. An end record whose every field holds its value needs no ZIP64
// record, and the 20 bytes before it may be anything, such as the end of an entry's name that happens
// to begin with the locator's signature: they are read only when a field points to them.
void Reader::readZip64End(DirectoryEnd& end) const
{
    // Only a field that holds its largest value can defer to a ZIP64 record, so only then is the
    // locator read.
    const bool needed = end.disk == 0xffff || end.centralDisk == 0xffff || end.countOnDisk == 0xffff ||
                        end.count == 0xffff || end.centralSize == 0xffffffff || end.centralOffset == 0xffffffff;
    // The locator occupies the 20 bytes just before the end record. An end record closer than 20
    // bytes to the file's start cannot have one.
    if (!needed || end.position < 20)
        return;
    unsigned char locator[20];
    readAt(end.position - 20, locator, sizeof locator);
    if (get32(locator) != kZip64LocatorSignature)
        return;
    // Offset 8 of the locator holds the ZIP64 end record's position. That record needs 56 bytes
    // before the locator. A position past the locator, or a gap under 56 bytes, is rejected before
    // the read.
    std::uint64_t zip64EndPos = get64(locator + 8);
    if (zip64EndPos > end.position - 20 || end.position - 20 - zip64EndPos < 56)
        throw ZipError("the ZIP64 end of central directory is damaged");
    unsigned char record[56];
    readAt(zip64EndPos, record, sizeof record);
    if (get32(record) != kZip64EndSignature)
        throw ZipError("the ZIP64 end of central directory is damaged");
    // The 32-bit disk numbers are clamped to 0xffff so that they fit the 16-bit fields; any
    // nonzero value stays nonzero, so checkDirectoryEnd still rejects a split archive.
    end.disk = std::uint16_t(std::min<std::uint32_t>(get32(record + 16), 0xffff));
    end.centralDisk = std::uint16_t(std::min<std::uint32_t>(get32(record + 20), 0xffff));
    end.countOnDisk = get64(record + 24);
    end.count = get64(record + 32);
    end.centralSize = get64(record + 40);
    end.centralOffset = get64(record + 48);
    // With a ZIP64 end record, the central directory must end before that record rather than
    // before the classic one.
    end.centralLimit = zip64EndPos;
}

void Reader::checkDirectoryEnd(const DirectoryEnd& end)
{
    // A single-file archive has everything on disk 0, so the entry count on this disk equals the
    // total count.
    if (end.disk != 0 || end.centralDisk != 0 || end.countOnDisk != end.count)
        throw ZipError("it is a multi-part (split) archive");
    // These caps bound the memory readDirectory reserves and allocates before any entry is parsed.
    if (end.count > kMaxEntries)
        throw ZipError("the central directory lists an absurd number of entries (" + std::to_string(end.count) + ")");
    if (end.centralSize > kMaxCentralDirectory)
        throw ZipError("the central directory is of absurd size (" + std::to_string(end.centralSize) + " bytes)");
    // The directory must lie wholly before centralLimit. The check is ordered so that the
    // subtraction cannot underflow.
    if (end.centralOffset > end.centralLimit || end.centralSize > end.centralLimit - end.centralOffset)
        throw ZipError("the central directory lies outside the file (truncated or damaged archive)");
    // Each central header takes at least 46 bytes, so 3 entries need at least 138. With count
    // capped at 200000, the product cannot overflow.
    if (end.count * kCentralHeaderSize > end.centralSize)
        throw ZipError("the central directory is shorter than its entries need (damaged archive)");
}

void Reader::readDirectory(const DirectoryEnd& end)
{
    // The whole directory, at most kMaxCentralDirectory bytes, is read once; entries are parsed
    // from this buffer.
    std::string central(end.centralSize, '\0');
    readAt(end.centralOffset, central.data(), central.size());
    std::size_t pos = 0;
    entries_.reserve(end.count);
    for (std::uint64_t i = 0; i < end.count; ++i) {
        // centralEntry advances pos past the record it parsed. locateRecord uses the directory's
        // start as the limit that local records and data must end before.
        Entry entry = centralEntry(central, pos, i);
        locateRecord(entry, end.centralOffset);
        entries_.push_back(std::move(entry));
    }
}

// The central record at pos, which moves past it.
Entry Reader::centralEntry(std::string_view central, std::size_t& pos, std::uint64_t index) const
{
    // Errors name the entry by its 1-based position in the directory, since a damaged record may
    // have no usable name.
    auto damaged = [&] {
        return ZipError("the central directory is damaged (entry " + std::to_string(index + 1) + ")");
    };
    // The fixed 46-byte part must fit and begin with the central signature before any field is
    // read.
    if (pos + kCentralHeaderSize > central.size() || get32(bytes(central) + pos) != kCentralSignature)
        throw damaged();
    const unsigned char* p = bytes(central) + pos;
    Entry entry;
    entry.versionMadeBy = get16(p + 4);
    entry.versionNeeded = get16(p + 6);
    entry.flags = get16(p + 8);
    entry.method = get16(p + 10);
    entry.time = get16(p + 12);
    entry.date = get16(p + 14);
    entry.crc = get32(p + 16);
    entry.compressedSize = get32(p + 20);
    entry.uncompressedSize = get32(p + 24);
    std::size_t nameLength = get16(p + 28);
    std::size_t extraLength = get16(p + 30);
    std::size_t commentLength = get16(p + 32);
    std::uint16_t disk = get16(p + 34);
    entry.internalAttributes = get16(p + 36);
    entry.externalAttributes = get32(p + 38);
    entry.localOffset = get32(p + 42);
    // The name, extra field and comment that follow the fixed part must also lie within the
    // directory buffer.
    if (pos + kCentralHeaderSize + nameLength + extraLength + commentLength > central.size())
        throw damaged();
    std::size_t at = pos + kCentralHeaderSize;
    entry.name = std::string(central.substr(at, nameLength));
    entry.centralExtra = std::string(central.substr(at + nameLength, extraLength));
    entry.comment = std::string(central.substr(at + nameLength + extraLength, commentLength));
    pos = at + nameLength + extraLength + commentLength;

    // A field at its largest value marks a value held in the ZIP64 block. The markers are kept on
    // the entry because the writer reproduces them when it writes the central record again.
    entry.zip64Uncompressed = entry.uncompressedSize == 0xffffffffu;
    entry.zip64Compressed = entry.compressedSize == 0xffffffffu;
    entry.zip64Offset = entry.localOffset == 0xffffffffu;
    entry.zip64Disk = disk == 0xffff;
    // disk is passed by reference so that a ZIP64 disk number replaces 0xffff before the
    // split-archive check below.
    readZip64Fields(entry, disk);
    if (disk != 0)
        throw ZipError("it is a multi-part (split) archive");
    // The ZipError carries encrypted = true so that callers can tell an encrypted entry from a
    // damaged one.
    if (entry.flags & kEncryptedFlags)
        throw ZipError("entry \"" + entry.name + "\" is encrypted", true);
    return entry;
}

// The values of the central fields that were 0xFFFFFFFF (0xFFFF for the disk), from the ZIP64 block.
void Reader::readZip64Fields(Entry& entry, std::uint16_t& disk)
{
    // An entry without markers needs no ZIP64 block, even if its extra field carries one.
    if (!entry.zip64Uncompressed && !entry.zip64Compressed && !entry.zip64Offset && !entry.zip64Disk)
        return;
    // The first ZIP64 block is used. It holds only the marked values, 8 bytes each, in the order
    // uncompressed, compressed, offset, then a 4-byte disk. If only the offset is marked, the
    // offset is the block's first 8 bytes.
    for (const ExtraBlock& block : splitExtra(entry.centralExtra, entry.name)) {
        if (block.id != kZip64ExtraId)
            continue;
        std::size_t at = 0;
        auto need = [&](std::size_t size) {
            if (at + size > block.data.size())
                throw ZipError("the ZIP64 field of entry \"" + entry.name + "\" is damaged");
        };
        auto take = [&](std::uint64_t& field) {
            need(8);
            field = get64(bytes(block.data) + at);
            at += 8;
        };
        if (entry.zip64Uncompressed)
            take(entry.uncompressedSize);
        if (entry.zip64Compressed)
            take(entry.compressedSize);
        if (entry.zip64Offset)
            take(entry.localOffset);
        if (entry.zip64Disk) {
            need(4);
            // The disk number is clamped like those in readZip64End, so any nonzero disk fails the
            // split check in centralEntry.
            disk = std::uint16_t(std::min<std::uint32_t>(get32(bytes(block.data) + at), 0xffff));
        }
        return;
    }
    // A marker without a ZIP64 block leaves a field at its placeholder value, so the entry is
    // refused.
    throw ZipError("entry \"" + entry.name + "\" lacks its ZIP64 field");
}

// Records must not overlap: overlapping entries are a known way to build zip bombs.
void Reader::checkNoOverlap() const
{
    // Pointers are sorted instead of entries_, so the entries keep their directory order, which
    // rewrite relies on for indices.
    std::vector<const Entry*> byOffset;
    for (const Entry& entry : entries_)
        byOffset.push_back(&entry);
    std::sort(byOffset.begin(), byOffset.end(),
              [](const Entry* a, const Entry* b) { return a->localOffset < b->localOffset; });
    for (std::size_t i = 1; i < byOffset.size(); ++i) {
        // Comparing sorted neighbours is enough: any overlap with an earlier record also overlaps
        // the record just before. Entries at 0 ending at 100 and at 80 fail, and so do two entries
        // at the same offset, since recordEnd always exceeds localOffset.
        if (byOffset[i]->localOffset < byOffset[i - 1]->recordEnd)
            throw ZipError("entries \"" + byOffset[i - 1]->name + "\" and \"" + byOffset[i]->name +
                           "\" overlap (damaged archive)");
    }
}

void Reader::locateRecord(Entry& entry, std::uint64_t centralStart) const
{
    unsigned char header[kLocalHeaderSize];
    // The 30-byte local header must lie wholly before the central directory.
    if (entry.localOffset > centralStart || centralStart - entry.localOffset < kLocalHeaderSize)
        throw ZipError("the local header of entry \"" + entry.name + "\" lies outside the archive");
    readAt(entry.localOffset, header, sizeof header);
    if (get32(header) != kLocalSignature)
        throw ZipError("the local header of entry \"" + entry.name + "\" is damaged");
    // The local header's own flags are checked as well as the central ones.
    std::uint16_t flags = get16(header + 6);
    if (flags & kEncryptedFlags)
        throw ZipError("entry \"" + entry.name + "\" is encrypted", true);
    // The local name and extra lengths may differ from the central ones, and only these give where
    // the data starts.
    std::uint64_t nameLength = get16(header + 26);
    std::uint64_t extraLength = get16(header + 28);
    entry.dataOffset = entry.localOffset + kLocalHeaderSize + nameLength + extraLength;
    // compressedSize comes from the central directory, with any ZIP64 value applied. The data must
    // end before the central directory starts.
    if (entry.dataOffset > centralStart || entry.compressedSize > centralStart - entry.dataOffset)
        throw ZipError("the data of entry \"" + entry.name + "\" lies outside the archive (truncated or damaged)");
    std::string localName(nameLength, '\0');
    readAt(entry.localOffset + kLocalHeaderSize, localName.data(), localName.size());
    // The local name must match the central name byte for byte.
    if (localName != entry.name)
        throw ZipError("the local header of entry \"" + entry.name + "\" names another entry (damaged archive)");
    // recordEnd is where this entry's copied bytes stop, and where checkNoOverlap expects the next
    // record at the earliest.
    entry.recordEnd = entry.dataOffset + entry.compressedSize;
    if (flags & kDescriptorFlag)
        skipDataDescriptor(entry, centralStart);
}

// A data descriptor follows the data: with or without its signature, 32- or 64-bit sizes.
void Reader::skipDataDescriptor(Entry& entry, std::uint64_t centralStart) const
{
    // Up to 24 bytes are read, fewer when the directory starts sooner. The rest stays zero, and
    // each layout below is tried only if its full length was read.
    unsigned char d[24] = {};
    std::uint64_t available = std::min<std::uint64_t>(24, centralStart - entry.recordEnd);
    readAt(entry.recordEnd, d, std::size_t(available));
    // A candidate layout counts only if its CRC and sizes equal those from the central directory;
    // need is that layout's length, including any signature.
    auto matches = [&](const unsigned char* p, bool wide, std::uint64_t need) {
        if (available < need || get32(p) != entry.crc)
            return false;
        if (wide)
            return get64(p + 4) == entry.compressedSize && get64(p + 12) == entry.uncompressedSize;
        return get32(p + 4) == std::uint32_t(entry.compressedSize) &&
               get32(p + 8) == std::uint32_t(entry.uncompressedSize);
    };
    // Layouts are tried in the order signed 32-bit (4+4+4+4 = 16 bytes), signed 64-bit (24),
    // unsigned 32-bit (12), then unsigned 64-bit (20). The match sets how far recordEnd moves.
    bool signed_ = available >= 4 && get32(d) == kDescriptorSignature;
    if (signed_ && matches(d + 4, false, 16))
        entry.recordEnd += 16;
    else if (signed_ && matches(d + 4, true, 24))
        entry.recordEnd += 24;
    else if (matches(d, false, 12))
        entry.recordEnd += 12;
    else if (matches(d, true, 20))
        entry.recordEnd += 20;
    else
        throw ZipError("the data descriptor of entry \"" + entry.name + "\" is damaged");
}

std::string Reader::read(const Entry& entry, std::uint64_t sizeLimit) const
{
    // The declared size is checked before any allocation. inflated then holds the output to
    // exactly this size, so the limit also bounds the actual data.
    if (entry.uncompressedSize > sizeLimit)
        throw ZipError("part \"" + entry.name + "\" is of absurd size (" + std::to_string(entry.uncompressedSize) +
                       " bytes)");
    std::string out;
    // A stored entry (method 0) is raw bytes, so both sizes must agree, and the bytes are read
    // straight into the result.
    if (entry.method == 0) {
        if (entry.compressedSize != entry.uncompressedSize)
            throw ZipError("the sizes of part \"" + entry.name + "\" disagree (damaged archive)");
        out.resize(entry.compressedSize);
        readAt(entry.dataOffset, out.data(), out.size());
    } else if (entry.method == 8) {
        out = inflated(entry);
    } else {
        throw ZipError("part \"" + entry.name + "\" uses compression method " + std::to_string(entry.method) +
                       ", which is not supported");
    }
    // Every successful read is checked against the central CRC, whatever the method.
    if (crc32Of(out) != entry.crc)
        throw ZipError("part \"" + entry.name + "\" fails its checksum (damaged archive)");
    return out;
}

// Deflated data, inflated into exactly its declared size: data that ends early or runs on is damaged.
// Inflating with Z_FINISH lets zlib skip its sliding window (its allocation and the copy of all output
// into it) when the stream ends within the call, which for a file read whole is the first call.
std::string Reader::inflated(const Entry& entry) const
{
    // The data range is checked against the file size before any reads or direct pointers into
    // whole_.
    if (entry.dataOffset > size_ || entry.compressedSize > size_ - entry.dataOffset)
        throw ZipError("the archive is truncated");
    // The output is allocated at its declared size, and inflate writes into it in place.
    std::string out(entry.uncompressedSize, '\0');
    z_stream z{};
    // Negative window bits select raw deflate, since zip entries carry no zlib header or trailer.
    if (::inflateInit2(&z, -MAX_WBITS) != Z_OK)
        throw ZipError("out of memory");
    std::unique_ptr<unsigned char[]> in;
    std::uint64_t consumed = 0;
    std::size_t produced = 0;
    int status = Z_OK;
    unsigned char spare = 0;
    while (status != Z_STREAM_END) {
        if (z.avail_in == 0 && consumed < entry.compressedSize) {
            // From memory the input slice can be up to 1 GiB, which for a file of at most 512 KiB
            // is all of it. From the file it is at most kChunk, filled by readAt.
            auto n = std::size_t(std::min<std::uint64_t>(whole_ ? 1u << 30 : kChunk, entry.compressedSize - consumed));
            if (whole_) {
                z.next_in = reinterpret_cast<Bytef*>(whole_.get() + entry.dataOffset + consumed);
            } else {
                // The input buffer is allocated once, on the first refill, and reused for later
                // chunks.
                if (!in)
                    in = std::make_unique<unsigned char[]>(kChunk);
                try {
                    readAt(entry.dataOffset + consumed, in.get(), n);
                } catch (...) {
                    ::inflateEnd(&z);
                    throw;
                }
                z.next_in = in.get();
            }
            consumed += n;
            z.avail_in = uInt(n);
        }
        // One byte of room past the declared size reveals data that is longer than declared.
        bool full = produced == out.size();
        // Once the declared size is reached, inflate writes into the one spare byte, so any
        // further output is caught.
        z.next_out = full ? &spare : reinterpret_cast<Bytef*>(out.data() + produced);
        // avail_out is a uInt, so each call offers at most 1 GiB of room.
        z.avail_out = full ? 1 : uInt(std::min<std::size_t>(out.size() - produced, 1u << 30));
        uInt before = z.avail_out;
        uInt inBefore = z.avail_in;
        status = ::inflate(&z, Z_FINISH);
        std::size_t made = before - z.avail_out;
        // Output after the declared size was reached means the data runs on, which is reported as
        // damage.
        if (full && made > 0)
            status = Z_DATA_ERROR;
        else
            produced += made;
        // Z_FINISH reports a stream that has not ended yet as a buffer error: more input or room to come.
        if (status == Z_BUF_ERROR)
            status = made > 0 || z.avail_in != inBefore ? Z_OK : Z_DATA_ERROR;
        // A buffer error without progress became Z_DATA_ERROR above. Input that runs out before
        // the stream's end therefore fails here instead of looping.
        if (status != Z_OK && status != Z_STREAM_END) {
            ::inflateEnd(&z);
            throw ZipError("the compressed data of part \"" + entry.name + "\" is damaged");
        }
    }
    ::inflateEnd(&z);
    // A stream that ends before filling the declared size is damaged as well.
    if (produced != out.size())
        throw ZipError("the compressed data of part \"" + entry.name + "\" is damaged");
    return out;
}

void Reader::copyRange(std::uint64_t offset, std::uint64_t length, AtomicOutput& out) const
{
    // The range must lie within the file as measured at open.
    if (offset > size_ || length > size_ - offset)
        throw ZipError("the archive is truncated");
    if (whole_) {
        out.write(whole_.get() + offset, std::size_t(length));
        return;
    }
    // The kernel copies file to file where it can, as cp does; what it cannot goes through here.
    std::uint64_t copied = out.copyFrom(fd_, offset, length);
    offset += copied;
    length -= copied;
    if (length == 0)
        return;
    // The buffer is no larger than what remains: 10 KiB left gives a 10 KiB buffer, and anything
    // over kChunk gives kChunk.
    auto size = std::size_t(std::min<std::uint64_t>(length, kChunk));
    auto buffer = std::make_unique_for_overwrite<char[]>(size);
    while (length > 0) {
        auto n = std::size_t(std::min<std::uint64_t>(length, size));
        readAt(offset, buffer.get(), n);
        out.write(buffer.get(), n);
        offset += n;
        length -= n;
    }
}

void Reader::copyAll(AtomicOutput& out) const
{
    // Used by rewrite when there are no changes, so the output equals the source byte for byte.
    copyRange(0, size_, out);
}

} // namespace quillset::engine::zip
