/*
 * Maps the engine's error kinds onto the job's failure kinds, names each kind for machine-readable
 * output, and turns a caught engine error into a Failure that carries its message and system
 * error.
 */
#include "job/Failure.h"

namespace quillset::job {

FailureKind failureKindOf(engine::ErrorKind kind)
{
    switch (kind) {
    case engine::ErrorKind::NotFound: return FailureKind::NotFound;
    case engine::ErrorKind::NotADocument: return FailureKind::NotADocument;
    case engine::ErrorKind::Encrypted: return FailureKind::Encrypted;
    case engine::ErrorKind::Damaged: return FailureKind::Damaged;
    case engine::ErrorKind::Unsupported: return FailureKind::Unsupported;
    case engine::ErrorKind::RefusedTarget: return FailureKind::RefusedTarget;
    case engine::ErrorKind::InputOutput: return FailureKind::InputOutput;
    case engine::ErrorKind::Signed: return FailureKind::Signed;
    }
    // Reached only for a value outside the listed enumerators, which is then reported as an input
    // or output failure.
    return FailureKind::InputOutput;
}

const char* nameOf(FailureKind kind)
{
    switch (kind) {
    case FailureKind::NotFound: return "not-found";
    case FailureKind::NotADocument: return "not-a-document";
    case FailureKind::Encrypted: return "encrypted";
    case FailureKind::Damaged: return "damaged";
    case FailureKind::Unsupported: return "unsupported";
    case FailureKind::RefusedTarget: return "refused-target";
    case FailureKind::InputOutput: return "input-output";
    case FailureKind::Signed: return "signed";
    case FailureKind::RefusedByRun: return "refused-by-run";
    case FailureKind::ReadBackMismatch: return "read-back-mismatch";
    }
    return "input-output";
}

void rethrowAsFailure()
{
    try {
        // Rethrows the exception being handled. Only an EngineError is converted; anything else, a
        // Failure included, leaves unchanged.
        throw;
    } catch (const engine::EngineError& error) {
        throw Failure(failureKindOf(error.kind()), error.what(), error.systemError());
    }
}

} // namespace quillset::job
