#pragma once

#include "engine/EngineError.h"

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

namespace quillset::engine {

// A part (or stream) a save is about to write, named for its refusals: "Cannot save "<targetPath>": the
// new <what> ...".
struct WrittenPart {
    const std::string& targetPath;
    std::string what;
    std::size_t maxBytes;  // what an open reads of such a part
    const char* limitName; // "a property part may have"
};

[[noreturn]] inline void refuseWrittenPart(const WrittenPart& part, const std::string& reason)
{
    throw EngineError(ErrorKind::Unsupported,
                      "Cannot save \"" + part.targetPath + "\": the new " + part.what + " " + reason);
}

// Serialise, bound, prove, compare: the bytes a save writes for a part, refused unless a later open
// reads them, and reads the values set. serialise() gives the bytes; prove(bytes) reads them as an open
// would, giving what that open would refuse them for (nullopt: they read back); compare() then says what
// they would not give back ("the Title set"; empty: nothing). Refusals are ErrorKind::Unsupported.
template <class Serialise, class Prove, class Compare>
std::string provedPart(const WrittenPart& part, Serialise&& serialise, Prove&& prove, Compare&& compare)
{
    std::string bytes = std::forward<Serialise>(serialise)();
    if (bytes.size() > part.maxBytes)
        refuseWrittenPart(part, "would be " + std::to_string(bytes.size()) + " bytes, more than the " +
                                    std::to_string(part.maxBytes) + " " + part.limitName);
    if (std::optional<std::string> unreadable = std::forward<Prove>(prove)(std::as_const(bytes)))
        refuseWrittenPart(part, "could not be read back: " + *unreadable);
    if (std::string missing = std::forward<Compare>(compare)(); !missing.empty())
        refuseWrittenPart(part, "would not give back the " + missing);
    return bytes;
}

} // namespace quillset::engine
