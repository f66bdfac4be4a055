#pragma once

#include "job/FilePlan.h"
#include "job/RunReport.h"

#include <QString>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace quillset {

// What "Start Changing" did to one listed file: each property it set (the value before and the one
// set), whether the copy was saved, and the first of its failed steps, which says why.
struct FileRecord {
    QString path;
    job::FileResult result;
    std::optional<std::string> failure;
    bool started = false; // false: the run ended before this file (a stop, the program ending)
};

// One run of "Start Changing": its files in list order and the folder the copies went to.
struct RunRecord {
    QString outputFolder;
    std::vector<FileRecord> files;

    bool anyFailed() const;
    std::size_t notStarted() const;
    // The started files counted as the command line counts them.
    job::RunCounts counts() const;
    // The run's report, as the command line's --report writes it.
    std::string report() const;
};

// A failure's description on one line, naming the file when it does not already.
QString failureLine(const FileRecord& file);

} // namespace quillset
