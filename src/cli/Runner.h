#pragma once

#include "cli/CommandLine.h"
#include "job/FileWork.h"

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace quillset::engine {
class ApplicationFactory;
}

namespace quillset::cli {

enum ExitCode { ExitSuccess = 0, ExitSomeFailed = 1, ExitUsage = 2 };

// Carries out a parsed command line, each file through the job library's work on one file (as the
// window's writer does it); failures go to `errors` as one "FILE: description" line each. With more
// than one job the workbooks are handled on worker threads, but everything written keeps the order
// of the files, byte for byte as with one job.
class Runner {
public:
    Runner(engine::ApplicationFactory& factory, std::ostream& out, std::ostream& errors, bool showProgress)
        : work_(factory)
        , out_(out)
        , errors_(errors)
        , showProgress_(showProgress)
    {
    }

    int run(const Options& options);

private:
    int writeProperties(const Options& options);
    int show(const Options& options);
    // The work on one file gives the text for standard output, or throws for a failed file.
    using Work = std::function<std::string(const std::string&)>;
    std::string showOne(const std::string& path);
    // Runs the work on each file; a failure is reported and the next file follows. Files of one
    // group are handled in their order by one job; groups are empty for one group per file.
    int forEachFile(const Options& options, const Work& work, const std::vector<std::vector<std::size_t>>& groups);
    int forEachFileInTurn(const Options& options, const Work& work);
    void progress(std::size_t done, std::size_t total, const std::string& path);
    void clearProgress();
    void report(const std::string& path, std::string_view description);

    job::FileWork work_; // safe to share between the jobs
    std::ostream& out_;
    std::ostream& errors_;
    bool showProgress_;
    bool progressShown_ = false;
};

} // namespace quillset::cli
