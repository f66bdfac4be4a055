#include "engine/package/CopyAlignment.h"

#include "engine/common/LittleEndian.h"

namespace quillset::engine::zip {

namespace {

constexpr std::uint64_t kAlignment = 64 * 1024;
constexpr std::uint64_t kPageSize = 4 * 1024;
constexpr std::uint64_t kAlignedRunMinimum = 2u << 20;
constexpr std::uint16_t kPaddingExtraId = 0xd935; // the id used for alignment padding

} // namespace

std::size_t alignmentPadding(std::uint64_t unpaddedStart, std::uint64_t sourceOffset, std::uint64_t runLength)
{
    if (runLength < kAlignedRunMinimum)
        return 0;
    auto pad = std::size_t((sourceOffset - unpaddedStart) % kAlignment);
    if (pad > 0 && pad < 4)
        pad += kPageSize; // too small for a block: the same offset within a page then
    if (pad > runLength / 32)
        pad = 0; // not worth the room
    return pad;
}

std::string paddingBlock(std::size_t size)
{
    std::string block;
    append16(block, kPaddingExtraId);
    append16(block, std::uint16_t(size - 4));
    block.resize(size, '\0');
    return block;
}

} // namespace quillset::engine::zip
