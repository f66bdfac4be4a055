/*
 * Splits an entry's extra field into its id-tagged blocks and computes the CRC-32 of part data
 * through zlib. The reader uses splitExtra to find an entry's ZIP64 values and crc32Of to check
 * what it read or inflated; the writer uses splitExtra to rebuild a copied entry's extra field and
 * crc32Of to label the data of a part it writes.
 */
#include "engine/package/ZipRecords.h"

#include "engine/common/LittleEndian.h"

#include <algorithm>
#include <zlib.h>

namespace quillset::engine::zip {

std::vector<ExtraBlock> splitExtra(const std::string& extra, const std::string& entryName)
{
    std::vector<ExtraBlock> blocks;
    std::size_t pos = 0;
    // Each block is a 2-byte id, a 2-byte length and that many data bytes, so the loop runs while
    // a block header still fits. For example, a ZIP64 block with length 8 takes 12 bytes and moves
    // pos from 0 to 12.
    while (pos + 4 <= extra.size()) {
        std::uint16_t id = get16(extra, pos);
        std::uint16_t length = get16(extra, pos + 2);
        // A length that runs past the field's end is damage rather than padding, because the
        // header claims data that is not there.
        if (pos + 4 + length > extra.size())
            throw ZipError("the extra field of entry \"" + entryName + "\" is damaged");
        blocks.push_back({id, extra.substr(pos + 4, length)});
        pos += 4 + length;
    }
    // Some writers pad the extra field with a few zero bytes; tolerate what cannot hold a block.
    return blocks;
}

std::uint32_t crc32Of(const std::string& data)
{
    // zlib returns the initial CRC value when given a null buffer, so the checksum starts from the
    // library's own seed.
    uLong crc = ::crc32(0L, Z_NULL, 0);
    std::size_t pos = 0;
    while (pos < data.size()) {
        // Each call takes at most 1 GiB because zlib's length is a uInt; a 3 GiB part would be
        // summed in three calls, each continuing the running CRC.
        auto n = static_cast<uInt>(std::min<std::size_t>(data.size() - pos, 1u << 30));
        crc = ::crc32(crc, reinterpret_cast<const Bytef*>(data.data() + pos), n);
        pos += n;
    }
    return std::uint32_t(crc);
}

} // namespace quillset::engine::zip
