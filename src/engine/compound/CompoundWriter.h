#pragma once

#include "engine/compound/CompoundFile.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace quillset::engine {
class AtomicOutput;
}

namespace quillset::engine::compound {

struct NewStream {
    std::u16string name;
    std::string bytes;
};

// Writes source again: streams in `replaced` (by entry id) get new contents, `added` streams become new
// children of the root; every other stream and storage keeps its bytes and directory fields. Throws
// DamagedCompoundFile when the copy cannot be made (a name taken, too large for the version), and what
// reading the source or writing out throws.
void writeCopy(const CompoundFile& source, AtomicOutput& out, const std::map<std::uint32_t, std::string>& replaced,
               const std::vector<NewStream>& added);

} // namespace quillset::engine::compound
