#include "cli/RunOutput.h"

#include "cli/OutputRules.h"
#include "engine/EngineError.h"
#include "job/RunReport.h"
#include "job/Target.h"

#include <cerrno>
#include <cstring>
#include <ostream>
#include <utility>

namespace quillset::cli {

void RunOutput::write(std::string_view text)
{
    if (outFailed_)
        return;
    errno = 0;
    out_ << text;
    checkOut();
}

void RunOutput::flush()
{
    if (outFailed_)
        return;
    errno = 0;
    out_.flush();
    checkOut();
}

// Called right after a write, so errno is the failed write's.
void RunOutput::checkOut()
{
    if (out_)
        return;
    const int error = errno;
    outFailed_ = true;
    clearProgress();
    errors_ << "quillset-cli: cannot write to standard output" << (error ? ": " : "")
            << (error ? std::strerror(error) : "") << '\n';
}

void RunOutput::writeFileOutput(std::string_view text)
{
    if (text.empty())
        return;
    clearProgress(); // a row never follows the progress text on the same line
    if (wroteOutput_)
        write(separator_);
    write(text);
    wroteOutput_ = true;
}

void RunOutput::progress(std::size_t done, std::size_t total, const std::string& path)
{
    if (!showProgress_)
        return;
    // Rows waiting for standard output go out first: on one terminal they would land in the progress text.
    flush();
    // Carriage return and erase-to-end-of-line: the line is rewritten in place on a terminal.
    errors_ << "\r\x1b[K[" << done + 1 << "/" << total << "] " << escapeField(job::fileNameOf(path)) << std::flush;
    progressShown_ = true;
}

void RunOutput::clearProgress()
{
    if (progressShown_)
        errors_ << "\r\x1b[K" << std::flush;
    progressShown_ = false;
}

void RunOutput::failure(const std::string& path, std::string_view description)
{
    clearProgress();
    // The description names the file too: both are escaped, so one failure stays one line.
    errors_ << escapeField(path) << ": " << escapeField(description) << '\n';
}

void RunOutput::problem(std::string_view message)
{
    clearProgress();
    errors_ << "quillset-cli: " << escapeField(message) << '\n';
}

std::optional<std::string> RunOutput::beginReport(const std::string& file)
{
    reporting_ = true;
    reportText_ = job::reportHeader();
    reportToOut_ = file == "-";
    if (reportToOut_)
        return std::nullopt;
    // Saved whole at the end like a copy, so that a killed run leaves the old report or none.
    try {
        report_ = std::make_unique<engine::AtomicOutput>(file);
    } catch (const engine::EngineError& error) {
        return "cannot write the report: " + std::string(error.what());
    }
    return std::nullopt;
}

void RunOutput::addReportRows(const std::string& path, const std::vector<job::PlannedProperty>& rows,
                              const FileOutcome& outcome, bool dryRun, bool all)
{
    if (reporting_)
        reportText_ += job::reportRows(path, rows, outcome.failure, outcome.result.written, dryRun, all);
}

int RunOutput::finish(int result)
{
    flush();
    const bool reportSaved = saveReport();
    return outFailed_ || !reportSaved ? ExitSomeFailed : result;
}

bool RunOutput::saveReport()
{
    if (reportToOut_) {
        write(reportText_);
        flush();
        return !outFailed_;
    }
    if (!report_)
        return true;
    std::unique_ptr<engine::AtomicOutput> report = std::move(report_);
    try {
        report->write(reportText_);
        report->commit();
        return true;
    } catch (const engine::EngineError& error) {
        clearProgress();
        errors_ << "quillset-cli: cannot write the report: " << escapeField(error.what()) << '\n';
        return false;
    }
}

void RunOutput::count(const FileOutcome& outcome, bool dryRun)
{
    counts_.count(outcome.result, outcome.failure.has_value(), dryRun);
}

void RunOutput::summary(bool dryRun)
{
    errors_ << "quillset-cli: " << counts_.text(dryRun) << '\n';
}

std::string RunOutput::dryRunCounts() const
{
    return "files to change: " + std::to_string(counts_.written) +
           ", properties to change: " + std::to_string(counts_.properties) +
           ", files unchanged: " + std::to_string(counts_.unchanged) +
           ", files failing: " + std::to_string(counts_.failed) + "\n";
}

std::string dryRunLines(const std::string& path, const job::FileResult& result, bool all)
{
    std::string lines;
    for (const job::PlannedProperty& planned : result.properties)
        if (all || planned.change)
            lines += escapeField(path) + '\t' + escapeField(job::propertyLabel(planned.property)) + '\t' +
                     escapeField(planned.before) + '\t' +
                     (planned.removed && planned.change ? std::string("(removed)") : escapeField(planned.after)) + '\n';
    return lines;
}

std::string dryRunFailure(const std::string& path, const std::string& reason)
{
    return escapeField(path) + "\t(failed)\t\t" + escapeField(reason) + '\n';
}

} // namespace quillset::cli
