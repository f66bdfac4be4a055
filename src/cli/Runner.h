#pragma once

#include "cli/CommandLine.h"
#include "engine/AtomicOutput.h"
#include "job/FilePlan.h"
#include "job/FileWork.h"
#include "job/ValuesTable.h"

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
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

    int run(const Options& options);

    // What the work on one file gives: the text for standard output, the failure, the plan's outcome.
    struct FileOutcome {
        std::string output;
        std::optional<std::string> failure;
        job::FileResult result;
    };

    // Files handled together, each group in the order of the files: a group begins at a file that
    // starts one and goes on through next (next[i] == i at its last file). Empty: a group per file.
    struct Groups {
        std::vector<bool> starts;
        std::vector<std::size_t> next;
    };

private:
    // Reads --files-from and --values into the options; a usage error's message, or nothing.
    std::optional<std::string> prepare(Options& options);
    std::optional<std::string> readFilesFrom(Options& options);
    std::optional<std::string> readValues(Options& options);
    job::FilePlan planFor(const Options& options, std::size_t index) const;

    int writeProperties(const Options& options);
    int show(const Options& options);
    int showTable(const Options& options);
    std::string showOne(const std::string& path);
    std::string dryRunLines(const std::string& path, const job::FileResult& result) const;
    // Standard output, checked after every write: a table cut short must not pass for a whole one.
    void write(std::string_view text);
    void flushOut();
    void checkOut();
    // The report saved, standard output flushed: result, or a failure's exit code.
    int finishRun(int result);
    bool saveReport();
    void addReportRows(const Options& options, std::size_t index, const FileOutcome& outcome);

    // Does the work on one file; throws for a failed file, or records the failure in the outcome.
    using Work = std::function<void(std::size_t, FileOutcome&)>;
    // Runs the work on each file; a failure is reported and the next file follows. Files of one
    // group are handled in their order by one job. Outputs are written in the order of the files,
    // separator between two that are not empty.
    int forEachFile(const Options& options, const Work& work, const Groups& groups);
    int forEachFileInTurn(const Options& options, const Work& work);
    bool finish(const Options& options, std::size_t index, FileOutcome& outcome);
    void progress(std::size_t done, std::size_t total, const std::string& path);
    void clearProgress();
    void report(const std::string& path, std::string_view description);
    int usageError(const std::string& message);

    job::FileWork work_; // safe to share between the jobs
    std::ostream& out_;
    std::ostream& errors_;
    std::istream* in_;
    bool showProgress_;
    bool progressShown_ = false;
    job::ValuesRows rows_;  // of --values, one a file
    std::string date_;      // the run's {date}
    std::string separator_; // between two outputs (JSON's comma)
    bool wroteOutput_ = false;
    std::string reportText_;
    std::unique_ptr<engine::AtomicOutput> report_; // made before the first file, committed at the end
    bool outFailed_ = false;
    bool reportToOut_ = false; // --report -: the report goes to standard output at the end
    struct Counts {
        std::size_t written = 0; // or to write, in a dry run
        std::size_t unchanged = 0;
        std::size_t failed = 0;
    } counts_; // for the summary of a run
};

} // namespace quillset::cli
