#pragma once

#include "cli/Scheduling.h"
#include "engine/AtomicOutput.h"
#include "job/FileWork.h"
#include "job/RunReport.h"

#include <cstddef>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillset::cli {

// What one run writes: standard output (checked after every write: a table cut short must not pass
// for a whole one), the progress line, the failure lines, the report and the summary. Made for each
// run, so nothing of one run reaches the next.
class RunOutput {
public:
    RunOutput(std::ostream& out, std::ostream& errors, bool showProgress)
        : out_(out)
        , errors_(errors)
        , showProgress_(showProgress)
    {
    }

    void write(std::string_view text);
    void flush();
    bool failed() const { return outFailed_; }

    // A file's output in its turn, after the separator when an output went before it.
    void writeFileOutput(std::string_view text);
    void setSeparator(std::string separator) { separator_ = std::move(separator); }
    bool wroteFileOutput() const { return wroteOutput_; }

    void progress(std::size_t done, std::size_t total, const std::string& path);
    void clearProgress();
    // "FILE: description" on standard error.
    void failure(const std::string& path, std::string_view description);
    // "quillset-cli: message" on standard error.
    void problem(std::string_view message);

    // The report to `file` ("-": standard output at the end), begun before the first file so that a
    // report that cannot be written stops the run first; a usage error's message, or nothing.
    std::optional<std::string> beginReport(const std::string& file);
    // A file's rows: those whose value changes, or a failed file's one row with its reason; with all,
    // every row given, unchanged ones too.
    void addReportRows(const std::string& path, const std::vector<job::PlannedProperty>& rows,
                       const FileOutcome& outcome, bool dryRun, bool all);
    // Standard output flushed and the report saved: result, or a failure's exit code.
    int finish(int result);

    void count(const FileOutcome& outcome, bool dryRun);
    void summary(bool dryRun);
    // A dry run's last line: files to change, properties to change, files unchanged, files failing.
    std::string dryRunCounts() const;

private:
    void checkOut();
    bool saveReport();

    std::ostream& out_;
    std::ostream& errors_;
    bool showProgress_;
    bool progressShown_ = false;
    bool outFailed_ = false;
    std::string separator_; // between two outputs (JSON's comma)
    bool wroteOutput_ = false;
    bool reporting_ = false;
    bool reportToOut_ = false; // --report -: the report goes to standard output at the end
    std::string reportText_;
    std::unique_ptr<engine::AtomicOutput> report_; // committed at the end
    job::RunCounts counts_;
};

// --dry-run's lines of a file: path, property, current and new value of each property that changes
// (with all, of each planned one).
std::string dryRunLines(const std::string& path, const job::FileResult& result, bool all);
// --dry-run's line of a file that failed: path, "(failed)", nothing and the reason.
std::string dryRunFailure(const std::string& path, const std::string& reason);

} // namespace quillset::cli
