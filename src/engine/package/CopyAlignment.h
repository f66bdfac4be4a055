#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quillset::engine::zip {

// Where a long run of copied records should land. The kernel copies a long range from file to file
// markedly faster when it lands at the same offset within 64 KiB as it had in the source (whole
// page-cache folios instead of pieces of two). The writer shifts the run by a block of zero bytes in
// the local extra field of the record before it, which readers skip.

// The bytes of padding that bring a run starting at sourceOffset in the source, to be written at
// unpaddedStart, to its source's alignment: 0 when the run is short, the pad would be too large for
// what it gains, or nothing needs moving. Never 1 to 3: a block needs four bytes of its own.
std::size_t alignmentPadding(std::uint64_t unpaddedStart, std::uint64_t sourceOffset, std::uint64_t runLength);

// An extra-field block of exactly size bytes (at least 4) that readers skip.
std::string paddingBlock(std::size_t size);

} // namespace quillset::engine::zip
