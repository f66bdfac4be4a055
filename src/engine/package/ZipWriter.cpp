// Unchanged records are streamed as they are and only the central directory is written anew.
#include "engine/package/ZipWriter.h"

#include "engine/common/LittleEndian.h"

#include "engine/AtomicOutput.h"
#include "engine/EngineError.h"
#include "engine/package/CopyAlignment.h"
#include "engine/package/ZipReader.h"

#include <algorithm>
#include <zlib.h>

namespace quillset::engine::zip {

namespace {

constexpr std::size_t kStoredPartLimit = 4 * 1024;

// Property parts are small: a window and hash no larger than the data save most of zlib's quarter
// megabyte of state, which dominates the cost of a save of a small workbook. A part of a few kilobytes
// goes into stored deflate blocks: compressing it would save a few hundred bytes, but zlib builds its
// Huffman trees for every compressed block, which costs more than all the rest of a small workbook's save.
std::string deflated(const std::string& data)
{
    int windowBits = 9;
    while (windowBits < MAX_WBITS && (std::size_t(1) << windowBits) < data.size())
        ++windowBits;
    int memLevel = std::max(1, windowBits - 7);
    int level = data.size() <= kStoredPartLimit ? 0 : Z_DEFAULT_COMPRESSION;
    z_stream z{};
    if (::deflateInit2(&z, level, Z_DEFLATED, -windowBits, memLevel, Z_DEFAULT_STRATEGY) != Z_OK)
        throw EngineError(ErrorKind::InputOutput, "out of memory");
    std::string compressed(::deflateBound(&z, uLong(data.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef*>(compressed.data());
    z.avail_out = uInt(compressed.size());
    int status = ::deflate(&z, Z_FINISH);
    compressed.resize(z.total_out);
    ::deflateEnd(&z);
    if (status != Z_STREAM_END)
        throw EngineError(ErrorKind::InputOutput, "compression failed");
    return compressed;
}

std::string localHeader(const Entry& entry)
{
    std::string header;
    header.reserve(kLocalHeaderSize + entry.name.size());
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
    append16(header, 0);
    header += entry.name;
    return header;
}

// Copied entries keep their extra field, ZIP64 block included; an offset beyond 4 GiB puts the offset
// into a ZIP64 block, which then comes first.
std::string centralExtra(const Entry& entry, std::uint64_t localOffset, bool offset64)
{
    if (!offset64)
        return entry.centralExtra;
    std::string others;
    for (const ExtraBlock& block : splitExtra(entry.centralExtra, entry.name)) {
        if (block.id == kZip64ExtraId)
            continue;
        append16(others, block.id);
        append16(others, std::uint16_t(block.data.size()));
        others += block.data;
    }
    std::string zip64;
    if (entry.zip64Uncompressed)
        append64(zip64, entry.uncompressedSize);
    if (entry.zip64Compressed)
        append64(zip64, entry.compressedSize);
    append64(zip64, localOffset);
    if (entry.zip64Disk)
        append32(zip64, 0);
    std::string extra;
    append16(extra, kZip64ExtraId);
    append16(extra, std::uint16_t(zip64.size()));
    return extra + zip64 + others;
}

std::string centralRecord(const Entry& entry, std::uint64_t localOffset)
{
    bool offset64 = entry.zip64Offset || localOffset >= 0xffffffffu;
    std::string extra = centralExtra(entry, localOffset, offset64);
    if (extra.size() > 0xffff)
        throw EngineError(ErrorKind::Unsupported, "an extra field is too large");
    std::string record;
    record.reserve(kCentralHeaderSize + entry.name.size() + extra.size() + entry.comment.size());
    append32(record, kCentralSignature);
    append16(record, entry.versionMadeBy);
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
    append32(record, offset64 ? 0xffffffffu : std::uint32_t(localOffset));
    record += entry.name;
    record += extra;
    record += entry.comment;
    return record;
}

std::string zip64EndRecords(std::uint64_t count, std::uint64_t centralSize, std::uint64_t centralOffset,
                            std::uint64_t position)
{
    std::string record;
    append32(record, kZip64EndSignature);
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
    append64(record, position);
    append32(record, 1);
    return record;
}

} // namespace

std::string rawDeflated(const std::string& data)
{
    return deflated(data);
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
    written_.push_back({&entry, pendingLength_});
    pendingLength_ += entry.recordEnd - entry.localOffset;
}

void Writer::flushPending()
{
    if (held_)
        writeHeld();
    if (pendingLength_ > 0) {
        std::uint64_t start = out_.position();
        for (std::size_t i = pendingFirst_; i < written_.size(); ++i)
            written_[i].localOffset += start;
        pendingReader_->copyRange(pendingOffset_, pendingLength_, out_);
    }
    pendingReader_ = nullptr;
    pendingOffset_ = 0;
    pendingLength_ = 0;
}

// The held record, padded so that the run of copied records after it keeps its alignment; the
// central directory does not repeat the padding.
void Writer::writeHeld()
{
    std::size_t pad = 0;
    if (pendingLength_ > 0 && pendingReader_->copiesFromFile())
        pad = alignmentPadding(out_.position() + heldHeader_.size() + heldData_.size(), pendingOffset_, pendingLength_);
    if (pad > 0) {
        heldHeader_[28] = char(pad & 0xff);
        heldHeader_[29] = char(pad >> 8);
        heldHeader_ += paddingBlock(pad);
    }
    out_.write(heldHeader_);
    out_.write(heldData_);
    heldHeader_.clear();
    heldData_.clear();
    held_ = false;
}

void Writer::add(const Entry& templateEntry, const std::string& data)
{
    Entry entry;
    entry.name = templateEntry.name;
    entry.versionMadeBy = templateEntry.versionMadeBy;
    entry.flags = templateEntry.flags & 0x0800; // keep only the UTF-8 name flag
    entry.method = templateEntry.method == 0 ? 0 : 8;
    entry.time = templateEntry.time;
    entry.date = templateEntry.date;
    entry.internalAttributes = templateEntry.internalAttributes;
    entry.externalAttributes = templateEntry.externalAttributes;
    entry.comment = templateEntry.comment;
    entry.crc = crc32Of(data);
    entry.uncompressedSize = data.size();
    flushPending();
    entry.localOffset = out_.position();

    std::string compressed = entry.method == 8 ? deflated(data) : data;
    entry.compressedSize = compressed.size();
    if (entry.compressedSize >= 0xffffffffu || entry.uncompressedSize >= 0xffffffffu)
        throw EngineError(ErrorKind::Unsupported, "a property part is too large to write");
    entry.versionNeeded = 20;
    heldHeader_ = localHeader(entry);
    heldData_ = std::move(compressed);
    held_ = true;
    added_.push_back(std::move(entry));
    written_.push_back({&added_.back(), added_.back().localOffset});
}

void Writer::finish(const std::string& comment)
{
    flushPending();
    std::uint64_t centralOffset = out_.position();
    std::string record;
    for (const auto& [entry, localOffset] : written_) {
        record = centralRecord(*entry, localOffset);
        out_.write(record);
    }
    // A last name whose end begins with the ZIP64 locator's signature would sit where readers look for
    // a locator, and some take it for one: real ZIP64 end records put a real locator there.
    const bool lookalike = record.size() >= 20 && get32(record, record.size() - 20) == kZip64LocatorSignature;
    writeEndRecords(written_.size(), centralOffset, comment, lookalike);
}

void Writer::writeEndRecords(std::uint64_t count, std::uint64_t centralOffset, const std::string& comment,
                             bool forceZip64)
{
    std::uint64_t centralSize = out_.position() - centralOffset;
    bool needZip64 = forceZip64 || count >= 0xffff || centralSize >= 0xffffffffu || centralOffset >= 0xffffffffu;
    if (needZip64)
        out_.write(zip64EndRecords(count, centralSize, centralOffset, out_.position()));
    std::string end;
    append32(end, kEndSignature);
    append16(end, 0);
    append16(end, 0);
    append16(end, needZip64 ? 0xffff : std::uint16_t(count));
    append16(end, needZip64 ? 0xffff : std::uint16_t(count));
    append32(end, needZip64 ? 0xffffffffu : std::uint32_t(centralSize));
    append32(end, needZip64 ? 0xffffffffu : std::uint32_t(centralOffset));
    append16(end, std::uint16_t(std::min<std::size_t>(comment.size(), 0xffff)));
    end += comment.substr(0, 0xffff);
    out_.write(end);
}

} // namespace quillset::engine::zip
