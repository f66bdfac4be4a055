#pragma once

#include <ctime>
#include <optional>

namespace quillset::engine {

// What a save is asked besides its target.
struct SaveOptions {
    // A target that is the source itself and has other hard links is refused unless this is set: the
    // save replaces it with a new file, which its other names would not see.
    bool breakHardLinks = false;
    // The modification time the new file gets before it takes its name, so that no one sees the copy
    // with another time; none: the time of the save.
    std::optional<struct timespec> modified;
    // The access time it gets with it; none: left as the save leaves it.
    std::optional<struct timespec> accessed;
};

} // namespace quillset::engine
