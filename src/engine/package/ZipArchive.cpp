// Our own small zip layer over zlib. libzip (1.7) rewrites each copied entry's local header and drops
// data descriptors, so it cannot give a byte-for-byte copy of the unchanged entries; it also passes
// the file through twice. Here unchanged records are streamed as they are and only the central
// directory is written anew.
#include "engine/package/ZipArchive.h"

#include "engine/LittleEndian.h"

#include "engine/AtomicOutput.h"
#include "engine/EngineError.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace quillset::engine::zip {

namespace {

// These are the standard zip record signatures: local header, central directory record, end
// record, ZIP64 end record and locator, and data descriptor. All are read and written
// little-endian.
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kDescriptorSignature = 0x08074b50;
// This id marks the ZIP64 extended information block, which holds the 64-bit sizes, offset and
// disk number for fields that carry the all-ones marker.
constexpr std::uint16_t kZip64ExtraId = 0x0001;
// The buffer size used both for inflate input and for the copyRange fallback.
constexpr std::size_t kChunk = 64 * 1024;
// Parts of at most this many bytes are deflated at level 0 (see add).
constexpr std::size_t kStoredPartLimit = 4 * 1024;
// These three values govern the padding in flushPending: runs of at least 2 MiB (2u << 20) are
// aligned to 64 KiB, or to 4 KiB when the pad would be too small.
constexpr std::uint64_t kAlignment = 64 * 1024;
constexpr std::uint64_t kPageSize = 4 * 1024;
constexpr std::uint64_t kAlignedRunMinimum = 2u << 20;
constexpr std::uint16_t kPaddingExtraId = 0xd935; // the id used for alignment padding

// get16 and get32 read unsigned bytes, so string data is viewed as unsigned char.
const unsigned char* bytes(std::string_view s)
{
    return reinterpret_cast<const unsigned char*>(s.data());
}

// Splits an extra field into its blocks; a malformed field is a defect of the archive.
struct ExtraBlock {
    std::uint16_t id;
    // Holds the block's payload without its four-byte id and length header.
    std::string data;
};

std::vector<ExtraBlock> splitExtra(const std::string& extra, const std::string& entryName)
{
    std::vector<ExtraBlock> blocks;
    std::size_t pos = 0;
    // Each block is id (2 bytes), length (2 bytes), then length bytes. A leftover of fewer than 4
    // bytes ends the loop without an error.
    while (pos + 4 <= extra.size()) {
        std::uint16_t id = get16(bytes(extra) + pos);
        std::uint16_t length = get16(bytes(extra) + pos + 2);
        if (pos + 4 + length > extra.size())
            throw ZipError("the extra field of entry \"" + entryName + "\" is damaged");
        blocks.push_back({id, extra.substr(pos + 4, length)});
        pos += 4 + length;
    }
    // Some writers pad the extra field with a few zero bytes; tolerate what cannot hold a block.
    return blocks;
}

} // namespace

std::uint32_t crc32Of(const std::string& data)
{
    // zlib takes uInt lengths, so data is fed in pieces of at most 1 GiB; chained calls give the
    // same CRC as a single call would.
    uLong crc = ::crc32(0L, Z_NULL, 0);
    std::size_t pos = 0;
    while (pos < data.size()) {
        auto n = static_cast<uInt>(std::min<std::size_t>(data.size() - pos, 1u << 30));
        crc = ::crc32(crc, reinterpret_cast<const Bytef*>(data.data() + pos), n);
        pos += n;
    }
    return std::uint32_t(crc);
}

// A failed open yields -1. The delegated constructor then reads errno, which nothing has changed
// in between.
Reader::Reader(const std::string& path)
    : Reader(::open(path.c_str(), O_RDONLY | O_CLOEXEC))
{
}

// Takes ownership of fd: it is closed on every failure after the first check, and in the
// destructor.
Reader::Reader(int fd)
    : fd_(fd)
{
    if (fd_ < 0) {
        int error = errno;
        // A missing file or path component maps to NotFound; any other open error maps to
        // InputOutput.
        throw EngineError(error == ENOENT || error == ENOTDIR ? ErrorKind::NotFound : ErrorKind::InputOutput,
                          std::strerror(error), error);
    }
    struct stat info {};
    // Directories, pipes and devices are refused, since the reader needs a fixed size and
    // positioned reads.
    if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd_);
        fd_ = -1;
        throw EngineError(ErrorKind::NotADocument, "it is not a regular file");
    }
    size_ = std::uint64_t(info.st_size);
    try {
        // Files up to kWholeFileLimit are read into memory once, and later reads memcpy from it.
        // whole_ is set only after the read, because readAt must use pread while the buffer is
        // being filled.
        if (size_ <= kWholeFileLimit) {
            auto whole = std::make_unique_for_overwrite<char[]>(std::size_t(size_));
            readAt(0, whole.get(), std::size_t(size_));
            whole_ = std::move(whole);
        }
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
    // Written as size > size_ - offset so that offset + size cannot overflow.
    if (offset > size_ || size > size_ - offset)
        throw ZipError("the archive is truncated");
    auto* out = static_cast<char*>(buffer);
    if (whole_) {
        std::memcpy(out, whole_.get() + offset, size);
        return;
    }
    while (size > 0) {
        // pread leaves the file position alone, so reads stay const and independent. Short reads
        // loop, EINTR retries, and 0 means the file ended early.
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

void Reader::parse()
{
    // The end record sits in the last 22 + 65535 bytes; search backwards for one that fits.
    std::uint64_t tailSize = std::min<std::uint64_t>(size_, 22 + 0xffff);
    // 22 bytes is the fixed size of the end record; a smaller file cannot hold one.
    if (tailSize < 22)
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
    std::uint64_t endPos = 0;
    bool found = false;
    // Scans backwards from the last position where 22 bytes fit. A candidate is accepted only if
    // its comment fits in what follows, and trailing bytes are tolerated. For a 100-byte file with
    // no comment, i starts at 78 and 78 + 22 ≤ 100 holds.
    for (std::size_t i = tail.size() - 22 + 1; i-- > 0;) {
        if (get32(bytes(tail) + i) != kEndSignature)
            continue;
        std::uint16_t commentLength = get16(bytes(tail) + i + 20);
        if (i + 22 + commentLength <= tail.size()) {
            endPos = size_ - tailSize + i;
            comment_ = std::string(tail.substr(i + 22, commentLength));
            found = true;
            break;
        }
    }
    if (!found)
        throw ZipError("the archive is truncated or damaged (no end of central directory)");

    // endPos - (size_ - tailSize) is the end record's index within tail.
    const unsigned char* end = bytes(tail) + (endPos - (size_ - tailSize));
    std::uint16_t disk = get16(end + 4);
    std::uint16_t centralDisk = get16(end + 6);
    std::uint64_t countOnDisk = get16(end + 8);
    std::uint64_t count = get16(end + 10);
    std::uint64_t centralSize = get32(end + 12);
    std::uint64_t centralOffset = get32(end + 16);
    std::uint64_t centralLimit = endPos; // the central directory ends before this

    // Without ZIP64 records, 0xFFFF entries and the like are taken at face value; the checks below
    // catch an archive that needed them.
    if (endPos >= 20) {
        unsigned char locator[20];
        readAt(endPos - 20, locator, sizeof locator);
        if (get32(locator) == kZip64LocatorSignature) {
            std::uint64_t zip64EndPos = get64(locator + 8);
            // The ZIP64 end record (56 bytes) must end before the locator. The checks subtract so
            // that nothing overflows.
            if (zip64EndPos > endPos - 20 || endPos - 20 - zip64EndPos < 56)
                throw ZipError("the ZIP64 end of central directory is damaged");
            unsigned char record[56];
            readAt(zip64EndPos, record, sizeof record);
            if (get32(record) != kZip64EndSignature)
                throw ZipError("the ZIP64 end of central directory is damaged");
            // Clamping to 0xFFFF keeps any nonzero disk number nonzero, so the split-archive check
            // below still trips.
            disk = std::uint16_t(std::min<std::uint32_t>(get32(record + 16), 0xffff));
            centralDisk = std::uint16_t(std::min<std::uint32_t>(get32(record + 20), 0xffff));
            countOnDisk = get64(record + 24);
            count = get64(record + 32);
            centralSize = get64(record + 40);
            centralOffset = get64(record + 48);
            // With ZIP64, the central directory must end before the ZIP64 end record, not before
            // the classic one.
            centralLimit = zip64EndPos;
        }
    }
    // Only single-disk archives are read: both disk numbers must be 0, and every entry must be on
    // this disk.
    if (disk != 0 || centralDisk != 0 || countOnDisk != count)
        throw ZipError("it is a multi-part (split) archive");
    // Counts and sizes are bounded before anything is allocated from them.
    if (count > kMaxEntries)
        throw ZipError("the central directory lists an absurd number of entries (" + std::to_string(count) + ")");
    if (centralSize > kMaxCentralDirectory)
        throw ZipError("the central directory is of absurd size (" + std::to_string(centralSize) + " bytes)");
    if (centralOffset > centralLimit || centralSize > centralLimit - centralOffset)
        throw ZipError("the central directory lies outside the file (truncated or damaged archive)");
    // Every central record has 46 fixed bytes, so a count that cannot fit in centralSize is
    // refused before reserve(count).
    if (count * 46 > centralSize)
        throw ZipError("the central directory is shorter than its entries need (damaged archive)");

    std::string central(centralSize, '\0');
    readAt(centralOffset, central.data(), central.size());
    std::size_t pos = 0;
    entries_.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        if (pos + 46 > central.size() || get32(bytes(central) + pos) != kCentralSignature)
            throw ZipError("the central directory is damaged (entry " + std::to_string(i + 1) + ")");
        // Field offsets follow the fixed 46-byte central record layout.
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
        std::uint16_t entryDisk = get16(p + 34);
        entry.internalAttributes = get16(p + 36);
        entry.externalAttributes = get32(p + 38);
        entry.localOffset = get32(p + 42);
        if (pos + 46 + nameLength + extraLength + commentLength > central.size())
            throw ZipError("the central directory is damaged (entry " + std::to_string(i + 1) + ")");
        entry.name = central.substr(pos + 46, nameLength);
        entry.centralExtra = central.substr(pos + 46 + nameLength, extraLength);
        entry.comment = central.substr(pos + 46 + nameLength + extraLength, commentLength);
        pos += 46 + nameLength + extraLength + commentLength;

        // An all-ones field means the real value is in the ZIP64 block. The flags are kept so that
        // finish writes the same markers back.
        entry.zip64Uncompressed = entry.uncompressedSize == 0xffffffffu;
        entry.zip64Compressed = entry.compressedSize == 0xffffffffu;
        entry.zip64Offset = entry.localOffset == 0xffffffffu;
        entry.zip64Disk = entryDisk == 0xffff;
        if (entry.zip64Uncompressed || entry.zip64Compressed || entry.zip64Offset || entry.zip64Disk) {
            bool done = false;
            // Only the first ZIP64 block is used. Its values appear in fixed order (uncompressed,
            // compressed, offset, disk) and only for marked fields; if only the offset is marked,
            // the offset is its first 8 bytes.
            for (const ExtraBlock& block : splitExtra(entry.centralExtra, entry.name)) {
                if (block.id != kZip64ExtraId)
                    continue;
                std::size_t at = 0;
                auto take = [&](std::uint64_t& field) {
                    if (at + 8 > block.data.size())
                        throw ZipError("the ZIP64 field of entry \"" + entry.name + "\" is damaged");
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
                    if (at + 4 > block.data.size())
                        throw ZipError("the ZIP64 field of entry \"" + entry.name + "\" is damaged");
                    entryDisk = std::uint16_t(std::min<std::uint32_t>(get32(bytes(block.data) + at), 0xffff));
                }
                done = true;
                break;
            }
            if (!done)
                throw ZipError("entry \"" + entry.name + "\" lacks its ZIP64 field");
        }
        if (entryDisk != 0)
            throw ZipError("it is a multi-part (split) archive");
        // General purpose flag bits 0 and 6 (0x0001, 0x0040) mark encryption.
        if (entry.flags & 0x0041)
            throw ZipError("entry \"" + entry.name + "\" is encrypted", true);
        // This sets dataOffset and recordEnd, which the overlap check below relies on.
        locateRecord(entry, centralOffset);
        entries_.push_back(std::move(entry));
    }

    // Records must not overlap: overlapping entries are a known way to build zip bombs.
    std::vector<const Entry*> byOffset;
    for (const Entry& entry : entries_)
        byOffset.push_back(&entry);
    // entries_ no longer grows at this point, so pointers into it stay valid while they are
    // sorted.
    std::sort(byOffset.begin(), byOffset.end(),
              [](const Entry* a, const Entry* b) { return a->localOffset < b->localOffset; });
    for (std::size_t i = 1; i < byOffset.size(); ++i) {
        // Each record must start at or after the previous one's end. Two entries at the same
        // offset also fail, because a record is at least 30 bytes long.
        if (byOffset[i]->localOffset < byOffset[i - 1]->recordEnd)
            throw ZipError("entries \"" + byOffset[i - 1]->name + "\" and \"" + byOffset[i]->name +
                           "\" overlap (damaged archive)");
    }
}

void Reader::locateRecord(Entry& entry, std::uint64_t centralStart)
{
    unsigned char header[30];
    // The 30-byte local header must lie wholly before the central directory.
    if (entry.localOffset > centralStart || centralStart - entry.localOffset < 30)
        throw ZipError("the local header of entry \"" + entry.name + "\" lies outside the archive");
    readAt(entry.localOffset, header, sizeof header);
    if (get32(header) != kLocalSignature)
        throw ZipError("the local header of entry \"" + entry.name + "\" is damaged");
    // The local flags are checked for encryption too, since they can differ from the central ones.
    std::uint16_t flags = get16(header + 6);
    if (flags & 0x0041)
        throw ZipError("entry \"" + entry.name + "\" is encrypted", true);
    std::uint64_t nameLength = get16(header + 26);
    std::uint64_t extraLength = get16(header + 28);
    // The data follows the local name and local extra field; the local extra may differ in length
    // from the central one. The compressed size is the central directory's.
    entry.dataOffset = entry.localOffset + 30 + nameLength + extraLength;
    if (entry.dataOffset > centralStart || entry.compressedSize > centralStart - entry.dataOffset)
        throw ZipError("the data of entry \"" + entry.name + "\" lies outside the archive (truncated or damaged)");
    std::string localName(nameLength, '\0');
    readAt(entry.localOffset + 30, localName.data(), localName.size());
    // A local header naming a different entry means the central offset is wrong.
    if (localName != entry.name)
        throw ZipError("the local header of entry \"" + entry.name + "\" names another entry (damaged archive)");
    entry.recordEnd = entry.dataOffset + entry.compressedSize;
    // Flag bit 3 means a data descriptor follows the data; recordEnd must include it so that
    // copies carry it along.
    if (!(flags & 0x0008))
        return;

    // A data descriptor follows the data: with or without its signature, 32- or 64-bit sizes.
    unsigned char d[24] = {};
    // At most 24 bytes are read, stopping at the central directory. d starts zeroed, and matches
    // checks available before it trusts any bytes.
    std::uint64_t available = std::min<std::uint64_t>(24, centralStart - entry.recordEnd);
    readAt(entry.recordEnd, d, std::size_t(available));
    auto matches = [&](const unsigned char* p, bool wide, std::uint64_t need) {
        if (available < need || get32(p) != entry.crc)
            return false;
        if (wide)
            return get64(p + 4) == entry.compressedSize && get64(p + 12) == entry.uncompressedSize;
        return get32(p + 4) == std::uint32_t(entry.compressedSize) &&
               get32(p + 8) == std::uint32_t(entry.uncompressedSize);
    };
    // Four layouts are tried: signed 32-bit (16 bytes), signed 64-bit (24), unsigned 32-bit (12)
    // and unsigned 64-bit (20). A layout is accepted only if its CRC and sizes equal the central
    // directory's, which is what tells them apart.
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
    // The declared size is checked against sizeLimit before any allocation.
    if (entry.uncompressedSize > sizeLimit)
        throw ZipError("part \"" + entry.name + "\" is of absurd size (" + std::to_string(entry.uncompressedSize) +
                       " bytes)");
    std::string out;
    if (entry.method == 0) {
        // A stored entry's two sizes must agree, and its bytes are read directly.
        if (entry.compressedSize != entry.uncompressedSize)
            throw ZipError("the sizes of part \"" + entry.name + "\" disagree (damaged archive)");
        out.resize(entry.compressedSize);
        readAt(entry.dataOffset, out.data(), out.size());
    } else if (entry.method == 8) {
        out.resize(entry.uncompressedSize);
        z_stream z{};
        // Negative window bits select raw deflate with no zlib header, as zip stores it.
        if (::inflateInit2(&z, -MAX_WBITS) != Z_OK)
            throw ZipError("out of memory");
        std::array<unsigned char, kChunk> in;
        std::uint64_t consumed = 0;
        std::size_t produced = 0;
        int status = Z_OK;
        unsigned char spare = 0;
        while (status != Z_STREAM_END) {
            // Input is refilled in kChunk pieces only once the previous piece is used up, and
            // never past compressedSize. A read failure ends the stream before it propagates.
            if (z.avail_in == 0 && consumed < entry.compressedSize) {
                auto n = std::size_t(std::min<std::uint64_t>(in.size(), entry.compressedSize - consumed));
                try {
                    readAt(entry.dataOffset + consumed, in.data(), n);
                } catch (...) {
                    ::inflateEnd(&z);
                    throw;
                }
                consumed += n;
                z.next_in = in.data();
                z.avail_in = uInt(n);
            }
            // One byte of room past the declared size reveals data that is longer than declared.
            bool full = produced == out.size();
            z.next_out = full ? &spare : reinterpret_cast<Bytef*>(out.data() + produced);
            // avail_out is a uInt, so each step offers at most 1 GiB of the output buffer.
            z.avail_out = full ? 1 : uInt(std::min<std::size_t>(out.size() - produced, 1u << 30));
            uInt before = z.avail_out;
            status = ::inflate(&z, Z_NO_FLUSH);
            std::size_t made = before - z.avail_out;
            // Any byte written into spare means the data is longer than declared.
            if (full && made > 0)
                status = Z_DATA_ERROR;
            else
                produced += made;
            if (status == Z_BUF_ERROR && z.avail_in == 0 && consumed == entry.compressedSize)
                status = Z_DATA_ERROR;
            if (status != Z_OK && status != Z_STREAM_END) {
                ::inflateEnd(&z);
                throw ZipError("the compressed data of part \"" + entry.name + "\" is damaged");
            }
        }
        ::inflateEnd(&z);
        // Ending short of the declared size is also damage. With the spare byte, the output is
        // exactly the declared size.
        if (produced != out.size())
            throw ZipError("the compressed data of part \"" + entry.name + "\" is damaged");
    } else {
        throw ZipError("part \"" + entry.name + "\" uses compression method " + std::to_string(entry.method) +
                       ", which is not supported");
    }
    // Both methods are checked against the central CRC before the data is returned.
    if (crc32Of(out) != entry.crc)
        throw ZipError("part \"" + entry.name + "\" fails its checksum (damaged archive)");
    return out;
}

void Reader::copyRange(std::uint64_t offset, std::uint64_t length, AtomicOutput& out) const
{
    // Same overflow-free bounds check as readAt.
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
    // Copies the whole source file unchanged.
    copyRange(0, size_, out);
}

void Writer::copy(const Reader& reader, const Entry& entry)
{
    // Records that follow each other in the source are copied as one range.
    if (pendingLength_ > 0 && (pendingReader_ != &reader || entry.localOffset != pendingOffset_ + pendingLength_))
        flushPending();
    if (pendingLength_ == 0) {
        pendingReader_ = &reader;
        pendingOffset_ = entry.localOffset;
        pendingFirst_ = written_.size();
    }
    // The offset stored is relative to the run's start and is made absolute in flushPending.
    // Entries at 0 (100 bytes) and 100 (50 bytes) get 0 and 100; if the run lands at 4096, they
    // become 4096 and 4196.
    written_.push_back({&entry, pendingLength_});
    pendingLength_ += entry.recordEnd - entry.localOffset;
}

void Writer::flushPending()
{
    if (held_) {
        // The kernel copies a long range from file to file markedly faster when it lands at the
        // same offset within 64 KiB as it had in the source (whole page-cache folios instead of
        // pieces of two). A block of zero bytes in the held record's local extra field, which
        // readers skip, shifts the range there; the central directory does not repeat it.
        std::size_t pad = 0;
        // Padding is only considered for runs of at least 2 MiB from a reader that copies file to
        // file.
        if (pendingLength_ >= kAlignedRunMinimum && pendingReader_->copiesFromFile()) {
            std::uint64_t unpaddedEnd = out_.position() + heldHeader_.size() + heldData_.size();
            // Unsigned wraparound keeps the modulo right even when the source offset is smaller.
            // Source 0x30064 and unpadded end 0x12028 give 0x1E03C % 0x10000 = 57404 bytes.
            pad = std::size_t((pendingOffset_ - unpaddedEnd) % kAlignment);
            // 1 to 3 bytes cannot hold the 4-byte block header. Adding 4096 keeps the same
            // remainder modulo 4096, so the range is page-aligned instead.
            if (pad > 0 && pad < 4)
                pad += kPageSize; // too small for a block: the same offset within a page then
            if (pad > pendingLength_ / 32)
                pad = 0; // not worth the room
        }
        if (pad > 0) {
            std::string block;
            append16(block, kPaddingExtraId);
            append16(block, std::uint16_t(pad - 4));
            block.resize(pad, '\0');
            // Bytes 28 and 29 are the local extra length, which add wrote as 0. pad is below 65536
            // in both cases, so it fits.
            heldHeader_[28] = char(pad & 0xff);
            heldHeader_[29] = char(pad >> 8);
            heldHeader_ += block;
        }
        // The held record was added before any copy in the pending run, so writing it first keeps
        // call order.
        out_.write(heldHeader_);
        out_.write(heldData_);
        heldHeader_.clear();
        heldData_.clear();
        held_ = false;
    }
    if (pendingLength_ > 0) {
        std::uint64_t start = out_.position();
        // start is taken after the held record and its padding are written, so the run's offsets
        // account for both.
        for (std::size_t i = pendingFirst_; i < written_.size(); ++i)
            written_[i].localOffset += start;
        pendingReader_->copyRange(pendingOffset_, pendingLength_, out_);
    }
    pendingReader_ = nullptr;
    pendingOffset_ = 0;
    pendingLength_ = 0;
}

void Writer::add(const Entry& templateEntry, const std::string& data)
{
    Entry entry;
    entry.name = templateEntry.name;
    entry.versionMadeBy = templateEntry.versionMadeBy;
    // Bit 11 marks UTF-8 names. Dropping the other bits also drops data-descriptor use, because
    // sizes and CRC go straight into the header.
    entry.flags = templateEntry.flags & 0x0800; // keep only the UTF-8 name flag
    // Stored stays stored; every other method is rewritten as deflate.
    entry.method = templateEntry.method == 0 ? 0 : 8;
    entry.time = templateEntry.time;
    entry.date = templateEntry.date;
    entry.internalAttributes = templateEntry.internalAttributes;
    entry.externalAttributes = templateEntry.externalAttributes;
    entry.comment = templateEntry.comment;
    entry.crc = crc32Of(data);
    entry.uncompressedSize = data.size();
    // The previous held record and pending run must be written first, so that position() is where
    // this header will land.
    flushPending();
    entry.localOffset = out_.position();

    std::string compressed;
    if (entry.method == 8) {
        z_stream z{};
        // Property parts are small: a window and hash no larger than the data save most of zlib's
        // quarter megabyte of state, which dominates the cost of a save of a small workbook.
        int windowBits = 9;
        // The window is the smallest power of two of at least the data size, from 9 to 15 bits.
        // 3000 bytes gives 12 and memLevel 5; 100 bytes gives 9 and memLevel 2.
        while (windowBits < MAX_WBITS && (std::size_t(1) << windowBits) < data.size())
            ++windowBits;
        int memLevel = std::max(1, windowBits - 7);
        // A part of a few kilobytes goes into stored deflate blocks: compressing it would save a few
        // hundred bytes, but zlib builds its Huffman trees for every compressed block, which costs
        // more than all the rest of a small workbook's save.
        int level = data.size() <= kStoredPartLimit ? 0 : Z_DEFAULT_COMPRESSION;
        if (::deflateInit2(&z, level, Z_DEFLATED, -windowBits, memLevel, Z_DEFAULT_STRATEGY) != Z_OK)
            throw EngineError(ErrorKind::InputOutput, "out of memory");
        // deflateBound is enough room for one Z_FINISH call to finish the stream; any other status
        // throws below.
        compressed.resize(::deflateBound(&z, uLong(data.size())));
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        z.avail_in = uInt(data.size());
        z.next_out = reinterpret_cast<Bytef*>(compressed.data());
        z.avail_out = uInt(compressed.size());
        int status = ::deflate(&z, Z_FINISH);
        compressed.resize(z.total_out);
        ::deflateEnd(&z);
        if (status != Z_STREAM_END)
            throw EngineError(ErrorKind::InputOutput, "compression failed");
    } else {
        compressed = data;
    }
    entry.compressedSize = compressed.size();
    // The header fields are 32-bit, and an all-ones value would read as the ZIP64 marker, so that
    // value is refused as well.
    if (entry.compressedSize >= 0xffffffffu || entry.uncompressedSize >= 0xffffffffu)
        throw EngineError(ErrorKind::Unsupported, "a property part is too large to write");
    entry.versionNeeded = 20;

    std::string header;
    header.reserve(30 + entry.name.size());
    append32(header, kLocalSignature);
    append16(header, entry.versionNeeded);
    append16(header, entry.flags);
    append16(header, entry.method);
    append16(header, entry.time);
    append16(header, entry.date);
    append32(header, entry.crc);
    append32(header, std::uint32_t(entry.compressedSize));
    append32(header, std::uint32_t(entry.uncompressedSize));
    append16(header, std::uint16_t(entry.name.size()));
    // The local extra field starts empty; flushPending may put padding there.
    append16(header, 0);
    header += entry.name;
    heldHeader_ = std::move(header);
    heldData_ = std::move(compressed);
    held_ = true;
    added_.push_back(std::move(entry));
    written_.push_back({&added_.back(), added_.back().localOffset});
}

void Writer::finish(const std::string& comment)
{
    flushPending();
    std::uint64_t centralOffset = out_.position();
    for (const auto& [written, localOffset] : written_) {
        const Entry& entry = *written;
        // Copied entries keep their ZIP64 fields; an offset beyond 4 GiB adds one.
        bool offset64 = entry.zip64Offset || localOffset >= 0xffffffffu;
        std::string extra = entry.centralExtra;
        if (offset64) {
            extra.clear();
            // The old ZIP64 block is dropped and rebuilt at the front, keeping the field order the
            // reader expects: marked sizes, then the offset (always present here), then the disk
            // when marked. Other blocks are kept as they were.
            for (const ExtraBlock& block : splitExtra(entry.centralExtra, entry.name)) {
                if (block.id == kZip64ExtraId)
                    continue;
                append16(extra, block.id);
                append16(extra, std::uint16_t(block.data.size()));
                extra += block.data;
            }
            std::string zip64;
            if (entry.zip64Uncompressed)
                append64(zip64, entry.uncompressedSize);
            if (entry.zip64Compressed)
                append64(zip64, entry.compressedSize);
            append64(zip64, localOffset);
            if (entry.zip64Disk)
                append32(zip64, 0);
            std::string block;
            append16(block, kZip64ExtraId);
            append16(block, std::uint16_t(zip64.size()));
            extra = block + zip64 + extra;
        }
        // The extra length is a 16-bit field.
        if (extra.size() > 0xffff)
            throw EngineError(ErrorKind::Unsupported, "an extra field is too large");

        std::string record;
        record.reserve(46 + entry.name.size() + extra.size() + entry.comment.size());
        append32(record, kCentralSignature);
        append16(record, entry.versionMadeBy);
        // Version 4.5 is the minimum for ZIP64 fields, so it is raised to 45 when the offset needs
        // one.
        append16(record, offset64 && entry.versionNeeded < 45 ? std::uint16_t(45) : entry.versionNeeded);
        append16(record, entry.flags);
        append16(record, entry.method);
        append16(record, entry.time);
        append16(record, entry.date);
        append32(record, entry.crc);
        append32(record, entry.zip64Compressed ? 0xffffffffu : std::uint32_t(entry.compressedSize));
        append32(record, entry.zip64Uncompressed ? 0xffffffffu : std::uint32_t(entry.uncompressedSize));
        append16(record, std::uint16_t(entry.name.size()));
        append16(record, std::uint16_t(extra.size()));
        append16(record, std::uint16_t(entry.comment.size()));
        append16(record, entry.zip64Disk ? 0xffff : 0);
        append16(record, entry.internalAttributes);
        append32(record, entry.externalAttributes);
        // The record carries the offset the entry has in the new file, from written_, not the
        // source's.
        append32(record, offset64 ? 0xffffffffu : std::uint32_t(localOffset));
        record += entry.name;
        record += extra;
        record += entry.comment;
        out_.write(record);
    }
    std::uint64_t centralSize = out_.position() - centralOffset;
    std::uint64_t count = written_.size();

    // The classic end record cannot hold these values, so it gets all-ones markers, and the ZIP64
    // end record and locator carry them.
    bool needZip64 = count >= 0xffff || centralSize >= 0xffffffffu || centralOffset >= 0xffffffffu;
    if (needZip64) {
        std::uint64_t zip64EndPos = out_.position();
        std::string record;
        append32(record, kZip64EndSignature);
        // The record size excludes the 12 bytes of signature and size field, so 44 makes 56 bytes
        // in all. Then come version 4.5 twice, disk numbers 0, and the locator (disk 0, record
        // offset, one disk in total).
        append64(record, 44);
        append16(record, 45);
        append16(record, 45);
        append32(record, 0);
        append32(record, 0);
        append64(record, count);
        append64(record, count);
        append64(record, centralSize);
        append64(record, centralOffset);
        append32(record, kZip64LocatorSignature);
        append32(record, 0);
        append64(record, zip64EndPos);
        append32(record, 1);
        out_.write(record);
    }
    std::string end;
    append32(end, kEndSignature);
    append16(end, 0);
    append16(end, 0);
    append16(end, needZip64 ? 0xffff : std::uint16_t(count));
    append16(end, needZip64 ? 0xffff : std::uint16_t(count));
    append32(end, needZip64 ? 0xffffffffu : std::uint32_t(centralSize));
    append32(end, needZip64 ? 0xffffffffu : std::uint32_t(centralOffset));
    // The comment length is 16 bits, so longer comments are cut to 65535 bytes.
    append16(end, std::uint16_t(std::min<std::size_t>(comment.size(), 0xffff)));
    end += comment.substr(0, 0xffff);
    out_.write(end);
}

} // namespace quillset::engine::zip
