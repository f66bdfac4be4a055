#pragma once

#include "job/FilePlan.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace quillset::job {

// A run's report as both front ends write it: a CSV of Path, Property, Before, After and Outcome.
std::string reportHeader();

// A file's rows of the report: those whose value changes, or a failed file's one row with its reason;
// with all, every planned row, unchanged ones too. A file written and then failed is "written, but:".
std::string reportRows(const std::string& path, const std::vector<PlannedProperty>& rows,
                       const std::optional<std::string>& failure, bool written, bool dryRun, bool all);

// The files of a run by outcome, counted as each file ends.
struct RunCounts {
    std::size_t written = 0; // or to write, in a dry run
    std::size_t unchanged = 0;
    std::size_t failed = 0;
    std::size_t properties = 0; // changed (or to change) in files that did not fail

    void count(const FileResult& result, bool failed, bool dryRun);
    // "N written, M unchanged, K failed" ("to write" in a dry run).
    std::string text(bool dryRun) const;
};

} // namespace quillset::job
