#pragma once

#include "cli/CommandLine.h"
#include "job/FileWork.h"
#include "job/Target.h"

#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillset::cli {

// What the work on one file gives: the text for standard output, the failure, the plan's outcome.
struct FileOutcome {
    std::string output;
    std::optional<std::string> failure;
    job::FileResult result;
};

// Files handled together, each group in the order of the files: a group begins at a file that starts
// one and goes on through next (next[i] == i at its last file). Empty: a group per file.
struct Groups {
    std::vector<bool> starts;
    std::vector<std::size_t> next;
};

// Does the work on one file; throws for a failed file, or records the failure in the outcome.
using Work = std::function<void(std::size_t, FileOutcome&)>;

// What the scheduling asks of the run, always on the calling thread and in the order of the files.
struct Turns {
    std::function<void(std::size_t)> begin;                // a file's turn begins (the progress line)
    std::function<bool(std::size_t, FileOutcome&)> finish; // writes its outcome out; whether it failed
    std::function<bool()> stopped;                         // no further file (standard output failed)
    std::function<void()> end;                             // every file had its turn
};

// A file's failure as its failure line says it: what the engine said, or what happened instead.
std::string failureText(const std::string& path, const std::exception& failure);
// The failure's kind as --format json names it; a lack of memory is an input/output failure.
const char* failureKind(const std::exception& failure);

unsigned jobsFor(const Options& options);

// The files whose saves may decide each other's, grouped; nothing when the whole run must go in turn.
std::optional<Groups> saveGroups(const Options& options, const job::Target& target);

// Runs the work on each file, one after the other; exit code 1 when any failed.
int forEachFileInTurn(const std::vector<std::string>& files, const Work& work, const Turns& turns);
// The same with up to `jobs` worker threads; files of one group are handled in their order by one
// job. Every turn still comes in the order of the files.
int forEachFile(const std::vector<std::string>& files, unsigned jobs, const Work& work, const Groups& groups,
                const Turns& turns);

} // namespace quillset::cli
