#pragma once

#include "cli/CommandLine.h"
#include "job/FilePlan.h"
#include "job/ValuesTable.h"

#include <cstddef>
#include <iosfwd>
#include <optional>
#include <string>

namespace quillset::cli {

// What a run reads before its first document. Each returns a usage error's message, or nothing.

// The FILEs of --files-from (lines or NUL-separated, from a file or `in`) added to the options.
std::optional<std::string> readFilesFrom(Options& options, std::istream* in);
// The table of --values (from a file or `in`): its paths added to the options' files, its rows (one a
// file) into rows.
std::optional<std::string> readValues(Options& options, std::istream* in, job::ValuesRows& rows);
// An output that is a file the run reads or writes would destroy it: the usage error that says so,
// before anything is touched. An output (the report) may be no FILE, copy, table, list or other
// output; a copy may be no table or list (copies over FILEs are the record of saves' to refuse).
std::optional<std::string> outputOverlap(const Options& options);

// A file's plan: the command line's choices with its row of the table laid over them.
job::FilePlan planFor(const Options& options, const job::ValuesRows& rows, const std::string& date, std::size_t index);

} // namespace quillset::cli
