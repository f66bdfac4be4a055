#pragma once

#include <stdexcept>
#include <string>

namespace quillset::engine {

// What kind of failure an EngineError is, so that callers decide by it rather than by the words.
enum class ErrorKind {
    NotFound,      // the file, workbook or property asked for does not exist
    NotADocument,  // the file is not a document of a format the engine reads
    Encrypted,     // the document is password-protected
    Damaged,       // the document's structure or property parts cannot be read
    Unsupported,   // a document, or a value in it, of a kind the engine does not handle
    RefusedTarget, // a save's target may not or cannot be written or replaced
    InputOutput,   // a system call failed (errno says which), or memory ran out
    Signed,        // a save would invalidate the document's digital signature, and that was not allowed
};

// Every failure of the engine: the description says what failed and for which file.
class EngineError : public std::runtime_error {
public:
    EngineError(ErrorKind kind, const std::string& description, int systemError = 0)
        : std::runtime_error(description)
        , kind_(kind)
        , systemError_(systemError)
    {
    }
    // For stand-ins above the engine that only describe a failure: an input/output error without errno.
    explicit EngineError(const std::string& description)
        : EngineError(ErrorKind::InputOutput, description)
    {
    }

    ErrorKind kind() const { return kind_; }
    int systemError() const { return systemError_; } // errno of the failed system call, 0 when none
    std::string description() const { return what(); }

private:
    ErrorKind kind_;
    int systemError_;
};

// The kind's name, for messages of tests and logs.
const char* nameOf(ErrorKind kind);

} // namespace quillset::engine
