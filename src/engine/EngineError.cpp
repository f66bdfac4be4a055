/*
 * Gives each error kind a short lower-case name; a value outside the enumerators falls through the
 * switch to "unknown".
 */
#include "engine/EngineError.h"

namespace quillset::engine {

const char* nameOf(ErrorKind kind)
{
    switch (kind) {
    case ErrorKind::NotFound: return "not found";
    case ErrorKind::NotADocument: return "not a document";
    case ErrorKind::Encrypted: return "encrypted";
    case ErrorKind::Damaged: return "damaged";
    case ErrorKind::Unsupported: return "unsupported";
    case ErrorKind::RefusedTarget: return "refused target";
    case ErrorKind::InputOutput: return "input/output";
    case ErrorKind::Signed: return "signed";
    }
    return "unknown";
}

} // namespace quillset::engine
