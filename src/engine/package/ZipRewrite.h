#pragma once

#include "engine/SaveOptions.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace quillset::engine {
class AtomicOutput;
}

// The save of a zip package (Office Open XML and OpenDocument alike): a copy of the source archive with
// some entries written anew and some added.
namespace quillset::engine::zip {

class Reader;

struct Rewrite {
    std::map<int, std::string> replaced;                    // entry index to its new data
    std::vector<std::pair<std::string, std::string>> added; // name and data, after every entry

    bool empty() const { return replaced.empty() && added.empty(); }
};

// Every entry stays in its place, copied byte for byte or, where replaced, written anew under its own
// name, times and method; added entries follow, deflated and dated now. So an entry a format needs first
// stays first as it was (OpenDocument's mimetype, stored). Without changes the archive is copied whole.
void rewrite(const Reader& reader, AtomicOutput& out, const Rewrite& changes);

// Now in the local time, as a zip entry holds it: {time, date}.
std::pair<std::uint16_t, std::uint16_t> dosNow();

// Writes target atomically from source through write, then commits it. A source archive that cannot be
// read, or a part that cannot be written, fails with EngineError (Damaged) naming target.
// The same write into an output already open (one in memory, say), without the commit.
void writeArchive(const std::string& source, const std::string& target, AtomicOutput& out,
                  const std::function<void(AtomicOutput&)>& write);
void saveArchive(const std::string& source, const std::string& target, const SaveOptions& options,
                 const std::function<void(AtomicOutput&)>& write);

} // namespace quillset::engine::zip
