#include "cli/Runner.h"

#include "cli/OutputRules.h"
#include "cli/Passwords.h"
#include "cli/RunInputs.h"
#include "cli/RunOutput.h"
#include "cli/Scheduling.h"
#include "cli/ShowFormats.h"
#include "engine/AtomicOutput.h"
#include "engine/EngineError.h"
#include "engine/PropertyKey.h"
#include "job/Failure.h"
#include "job/RunSaves.h"
#include "job/Target.h"
#include "job/Template.h"
#include "job/ValuesTable.h"

#include <atomic>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace quillset::cli {

namespace {

using engine::BuiltinProperty;

// One run of a command line: its options with the lists and table read, its table rows, its {date}
// and what it writes. Made for each run and dropped after it.
class Run {
public:
    // shown: where --show's output waits for --output-file, null without one.
    Run(job::FileWork& work, RunOutput& output, std::istream* in, const Options& options, std::ostringstream* shown)
        : work_(work)
        , output_(output)
        , in_(in)
        , options_(options)
        , shown_(shown)
    {
    }
    ~Run() { work_.usePasswords(nullptr); }
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    int execute()
    {
        if (std::optional<std::string> fault = prepare()) {
            output_.problem(*fault);
            return ExitUsage;
        }
        date_ = job::todayIsoDate();
        if (options_.action == Action::Audit)
            return audit();
        return options_.action == Action::Show ? saveShown(show()) : writeProperties();
    }

private:
    // Reads --files-from and --values into the options and begins the report; a usage error's
    // message, or nothing.
    std::optional<std::string> prepare()
    {
        if (auto fault = readFilesFrom(options_, in_))
            return fault;
        if (auto fault = readValues(options_, in_, rows_))
            return fault;
        if (auto fault = readPasswords(options_, in_, passwords_))
            return fault;
        work_.usePasswords(passwords_.empty() ? nullptr : &passwords_);
        if (options_.files.empty())
            return std::string("no document given");
        if (auto fault = outputOverlap(options_))
            return fault;
        if (!options_.reportFile.empty())
            return output_.beginReport(options_.reportFile);
        if (shown_) {
            // Begun now, so that a file that cannot be written stops the run before any document.
            try {
                showFile_ = std::make_unique<engine::AtomicOutput>(options_.showFile);
            } catch (const engine::EngineError& error) {
                return "cannot write --output-file: " + std::string(error.what());
            }
        }
        return std::nullopt;
    }

    // --output-file replaced whole by what --show wrote, so that a failed run leaves the old file.
    int saveShown(int result)
    {
        if (!showFile_)
            return result;
        try {
            showFile_->write(shown_->view());
            showFile_->commit();
        } catch (const engine::EngineError& error) {
            output_.problem("cannot write --output-file: " + std::string(error.what()));
            return ExitSomeFailed;
        }
        return result;
    }

    job::FilePlan planOf(std::size_t index) const { return planFor(options_, rows_, date_, index); }

    // The turns of the scheduling: progress, then the file's outcome written out in its turn.
    Turns turns()
    {
        const std::size_t total = options_.files.size();
        return {[this, total](std::size_t index) { output_.progress(index, total, options_.files[index]); },
                [this](std::size_t index, FileOutcome& outcome) { return finish(index, outcome); },
                [this] { return output_.failed(); }, [this] { output_.clearProgress(); }};
    }

    // Writes out one file's outcome in its turn; whether the file failed.
    bool finish(std::size_t index, const FileOutcome& outcome)
    {
        output_.count(outcome, options_.dryRun);
        output_.writeFileOutput(outcome.output);
        if (outcome.failure && options_.dryRun && !options_.reportAll)
            output_.writeFileOutput(dryRunFailure(options_.files[index], *outcome.failure));
        if (outcome.failure)
            output_.failure(options_.files[index], *outcome.failure);
        output_.addReportRows(options_.files[index], reportRows(index, outcome), outcome, options_.dryRun,
                              options_.reportAll);
        return outcome.failure.has_value();
    }

    // The report's rows of a file: its plan's; with --report-all, for a file that failed before its
    // values were read, the properties it was to get, nothing known.
    std::vector<job::PlannedProperty> reportRows(std::size_t index, const FileOutcome& outcome) const
    {
        if (options_.reportFile.empty() || !options_.reportAll || !outcome.failure ||
            !outcome.result.properties.empty())
            return outcome.result.properties;
        std::vector<job::PlannedProperty> rows;
        const job::FilePlan plan = planOf(index);
        for (BuiltinProperty property : engine::kEveryProperty) {
            const job::ChoiceMode mode = plan.choices[property].mode;
            if (mode != job::ChoiceMode::DoNotChange)
                rows.push_back({property, {}, {}, mode == job::ChoiceMode::Unset, true});
        }
        for (const job::CustomChoice& custom : plan.custom)
            rows.push_back({engine::PropertyKey::custom(custom.name), {}, {}, !custom.text, true});
        return rows;
    }

    // Found before any document is touched, so a mistyped folder changes nothing.
    bool outputFolderExists()
    {
        std::error_code error;
        const std::string& folder = options_.outputFolder;
        if (options_.inPlace || folder.empty() || std::filesystem::is_directory(folder, error))
            return true;
        output_.problem("output folder \"" + folder + "\" " +
                        (std::filesystem::exists(folder, error) ? "is not a folder" : "does not exist"));
        return false;
    }

    int writeProperties()
    {
        if (!outputFolderExists())
            return ExitUsage;
        // Every listed document is known before the first save, so that none is replaced by another's copy.
        RunSaves saves;
        for (const std::string& path : options_.files)
            saves.addListed(path);
        const job::Target target =
            options_.inPlace ? job::Target::inPlace() : job::Target::intoFolder(options_.outputFolder);
        if (options_.dryRun)
            output_.write("Path\tProperty\tCurrent\tNew\n");
        // A dry run without --output or --in-place has no target to check.
        const bool hasTarget = options_.inPlace || !options_.outputFolder.empty();
        // Unlike the window's writer the first failure ends the file: one line per file is all a script
        // wants to read. A dry run takes the run's steps up to the save, so it meets the same refusals.
        const Work work = [&](std::size_t index, FileOutcome& outcome) {
            const std::string& path = options_.files[index];
            // Read back as proof for the report; the engine checks every part it writes either way.
            job::SaveTo saveTo{
                target.pathFor(path),   &saves, options_.inPlace, options_.keepTimes, !options_.reportFile.empty(),
                options_.breakHardLinks};
            saveTo.dryRun = options_.dryRun;
            saveTo.noClobber = options_.noClobber;
            work_.apply(path, planOf(index), hasTarget ? &saveTo : nullptr, outcome.result);
            if (options_.dryRun)
                outcome.output = dryRunLines(path, outcome.result, options_.reportAll);
        };
        const int scheduled = schedule(work, target, options_.dryRun && !hasTarget);
        if (options_.dryRun)
            output_.write(output_.dryRunCounts());
        const int result = output_.finish(scheduled);
        if (!options_.quiet)
            output_.summary(options_.dryRun);
        return result;
    }

    // Reading only, every file may go on its own; saves go in their groups, or all in turn.
    int schedule(const Work& work, const job::Target& target, bool readingOnly)
    {
        const std::vector<std::string>& files = options_.files;
        const unsigned jobs = jobsFor(options_);
        if (readingOnly)
            return forEachFile(files, jobs, work, {}, turns());
        if (jobs == 1 || files.size() < 2)
            return forEachFileInTurn(files, work, turns());
        if (std::optional<Groups> groups = saveGroups(options_, target))
            return forEachFile(files, jobs, work, *groups, turns());
        return forEachFileInTurn(files, work, turns());
    }

    int show()
    {
        if (options_.format == ShowFormat::Csv || options_.format == ShowFormat::Xlsx ||
            options_.format == ShowFormat::Ods)
            return showTable();
        if (options_.format == ShowFormat::Json)
            return showJson();
        output_.write(tsvHeader(options_.columns));
        // Reading changes nothing, so every file may go on its own.
        const Work work = [&](std::size_t index, FileOutcome& outcome) {
            const std::string& path = options_.files[index];
            outcome.output = tsvLine(path, work_.readEvery(path), options_.columns);
        };
        return output_.finish(forEachFile(options_.files, jobsFor(options_), work, {}, turns()));
    }

    // The values asked for that each file holds; 1 when any file holds one, as when any fails.
    int audit()
    {
        std::atomic<bool> found = false;
        const Work work = [&](std::size_t index, FileOutcome& outcome) {
            const std::string& path = options_.files[index];
            job::FileDetails details;
            if (options_.everyProperty) {
                details = work_.inspect(path);
                if (details.customFault)
                    throw job::Failure(job::FailureKind::Unsupported, *details.customFault);
            } else {
                details.every = work_.readEvery(path);
            }
            outcome.output = auditLines(path, details, options_.columns);
            if (!outcome.output.empty())
                found = true;
        };
        output_.write(auditHeader());
        const int result = output_.finish(forEachFile(options_.files, jobsFor(options_), work, {}, turns()));
        return result == ExitSuccess && found ? ExitSomeFailed : result;
    }

    // One object per file, written as it goes.
    int showJson()
    {
        output_.write("[\n");
        output_.setSeparator(",\n");
        const Work work = [&](std::size_t index, FileOutcome& outcome) {
            const std::string& path = options_.files[index];
            try {
                outcome.output = jsonObject(path, work_.inspect(path), options_.columns);
            } catch (const std::exception& failure) {
                outcome.failure = failureText(path, failure);
                outcome.output = jsonFailure(path, failureKind(failure), *outcome.failure);
            }
        };
        const int result = forEachFile(options_.files, jobsFor(options_), work, {}, turns());
        output_.write(output_.wroteFileOutput() ? "\n]\n" : "]\n");
        return output_.finish(result);
    }

    // The custom columns are known only when every file has been read: the table is written at the end.
    int showTable()
    {
        std::vector<std::optional<job::FileDetails>> details(options_.files.size());
        const Work work = [&](std::size_t index, FileOutcome&) {
            details[index] = work_.inspect(options_.files[index]);
        };
        const int result = forEachFile(options_.files, jobsFor(options_), work, {}, turns());
        if (options_.format == ShowFormat::Csv)
            output_.write(csvTable(options_.files, details, options_.columns));
        else
            output_.write(
                sheetTable(options_.files, details, options_.columns,
                           options_.format == ShowFormat::Xlsx ? engine::SheetKind::Xlsx : engine::SheetKind::Ods));
        return output_.finish(result);
    }

    job::FileWork& work_;
    RunOutput& output_;
    std::istream* in_;
    Options options_;
    std::ostringstream* shown_;
    std::unique_ptr<engine::AtomicOutput> showFile_;
    job::ValuesRows rows_;           // of --values, one a file
    engine::PasswordList passwords_; // wiped when the run ends
    std::string date_;               // the run's {date}
};

} // namespace

int Runner::run(const Options& options)
{
    switch (options.action) {
    case Action::WriteProperties:
    case Action::Show:
    case Action::Audit: break;
    case Action::Help:
    case Action::Version: return ExitUsage;
    }
    std::ostringstream shown;
    const bool toFile = options.action == Action::Show && !options.showFile.empty();
    RunOutput output(toFile ? shown : out_, errors_, showProgress_);
    return Run(work_, output, in_, options, toFile ? &shown : nullptr).execute();
}

} // namespace quillset::cli
