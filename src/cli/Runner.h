#pragma once

#include "cli/CommandLine.h"
#include "job/FileWork.h"

#include <iosfwd>

namespace quillset::engine {
class ApplicationFactory;
}

namespace quillset::cli {

// Carries out a parsed command line, each file through the job library's work on one file (as the
// window's writer does it); failures go to `errors` as one "FILE: description" line each. With more
// than one job the workbooks are handled on worker threads, but everything written keeps the order
// of the files, byte for byte as with one job. Lists (--files-from), the values table (--values) and
// the report's file are read or opened before the first workbook; a fault there is a usage error, and
// so is an output (the report) that is a file the run reads or writes. Every write to standard output
// and the report is checked: one that fails is a failure line and exit 1.
class Runner {
public:
    // in: standard input, for "--files-from -" and "--values -"; without it that is a usage error.
    Runner(job::ApplicationFactory& factory, std::ostream& out, std::ostream& errors, bool showProgress,
           std::istream* in = nullptr)
        : work_(factory)
        , out_(out)
        , errors_(errors)
        , in_(in)
        , showProgress_(showProgress)
    {
    }

    // Each run is made afresh: nothing of an earlier run on this object carries over.
    int run(const Options& options);

private:
    job::FileWork work_; // safe to share between the jobs
    std::ostream& out_;
    std::ostream& errors_;
    std::istream* in_;
    bool showProgress_;
};

} // namespace quillset::cli
