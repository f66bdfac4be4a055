#pragma once

#include "engine/EngineError.h"

#include <stdexcept>
#include <string>

namespace quillset::job {

// What kind of failure ended a file's work: the engine's kinds, then the job's own.
enum class FailureKind {
    NotFound,
    NotADocument,
    Encrypted,
    Damaged,
    Unsupported,
    RefusedTarget,
    InputOutput,
    Signed,
    RefusedByRun,     // the run's record of saves refused the target (a copy it wrote, a listed document...)
    ReadBackMismatch, // the copy was saved but does not read back as planned
};

// The one failure that leaves FileWork: its kind and the message, which is the engine's description or
// the run's refusal word for word.
class Failure : public std::runtime_error {
public:
    Failure(FailureKind kind, const std::string& message, int systemError = 0)
        : std::runtime_error(message)
        , kind_(kind)
        , systemError_(systemError)
    {
    }

    FailureKind kind() const { return kind_; }
    int systemError() const { return systemError_; } // errno of the failed system call, 0 when none
    std::string message() const { return what(); }

private:
    FailureKind kind_;
    int systemError_;
};

FailureKind failureKindOf(engine::ErrorKind kind);

// The kind as machines read it: "not-found", "not-a-document", ..., "refused-by-run", "read-back-mismatch".
const char* nameOf(FailureKind kind);

// Called in a catch block: throws what is being handled as a Failure where it is an engine error, and as
// it is otherwise (a Failure already, such as the run's SaveRefused, or a lack of memory).
[[noreturn]] void rethrowAsFailure();

} // namespace quillset::job
