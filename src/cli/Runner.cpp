#include "cli/Runner.h"

#include "cli/OutputRules.h"
#include "engine/AsciiCase.h"
#include "engine/EngineError.h"
#include "engine/PropertyKey.h"
#include "job/Csv.h"
#include "job/Failure.h"
#include "job/RunSaves.h"
#include "job/Target.h"
#include "job/Template.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <numeric>
#include <optional>
#include <ostream>
#include <sys/stat.h>
#include <thread>
#include <utility>

namespace quillset::cli {

namespace {

using engine::BuiltinProperty;

// The files whose saves may decide each other's, grouped, each group in the order of the files; the
// record of saves then meets each group's files in the same order as with one job, and a file of one
// group can neither read nor replace a file another group touches. Two files go together when a
// source or target of one is a source or target of the other, by resolved name or by device and
// inode. Names are compared by hash, a few bytes a file: two names that only share a hash put their
// files in one group, which costs only their running side by side. A link that leads nowhere yet may
// come to lead to a file the run saves, so with one such the whole run goes in turn (nothing is
// returned).
std::optional<Runner::Groups> saveGroups(const Options& options, const job::Target& target)
{
    const std::size_t count = options.files.size();
    std::vector<std::size_t> leader(count);
    std::iota(leader.begin(), leader.end(), std::size_t(0));
    auto find = [&](std::size_t i) {
        while (leader[i] != i)
            i = leader[i] = leader[leader[i]];
        return i;
    };
    std::vector<std::pair<std::size_t, std::size_t>> names; // hash of the resolved name, file
    std::vector<std::pair<std::pair<dev_t, ino_t>, std::size_t>> identities;
    names.reserve(2 * count);
    std::map<std::string, std::string> folders;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string& source = options.files[i];
        for (const std::string& path : {source, target.pathFor(source)}) {
            names.emplace_back(std::hash<std::string>{}(RunSaves::resolvedTarget(path, &folders)), i);
            struct stat status {};
            if (::stat(path.c_str(), &status) == 0)
                identities.push_back({{status.st_dev, status.st_ino}, i});
            else if (::lstat(path.c_str(), &status) == 0)
                return std::nullopt;
        }
    }
    auto joinEqual = [&](auto& keys) {
        std::ranges::sort(keys);
        for (std::size_t k = 1; k < keys.size(); ++k) {
            if (keys[k - 1].first == keys[k].first) {
                const std::size_t a = find(keys[k - 1].second), b = find(keys[k].second);
                leader[std::max(a, b)] = std::min(a, b);
            }
        }
    };
    joinEqual(names);
    joinEqual(identities);
    Runner::Groups groups{std::vector<bool>(count, false), std::vector<std::size_t>(count)};
    std::vector<std::size_t> last(count); // the last file so far of each group, by its first
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t first = find(i);
        if (first == i)
            groups.starts[i] = true;
        else
            groups.next[last[first]] = i;
        groups.next[i] = i;
        last[first] = i;
    }
    return groups;
}

// A failed allocation's what() names no reason: the file's failure says what happened instead.
std::string failureText(const std::string& path, const std::exception& failure)
{
    if (dynamic_cast<const std::bad_alloc*>(&failure))
        return "Cannot handle \"" + path + "\": out of memory";
    return failure.what();
}

// The failure's kind as --format json names it; a lack of memory is an input/output failure.
const char* failureKind(const std::exception& failure)
{
    const auto* known = dynamic_cast<const job::Failure*>(&failure);
    return job::nameOf(known ? known->kind() : job::FailureKind::InputOutput);
}

unsigned jobsFor(const Options& options)
{
    if (options.jobs != 0)
        return options.jobs;
    return std::max(1u, std::thread::hardware_concurrency());
}

// The names and identity under which a path meets another: its folder resolved through links with the
// name as it is (where a rename lands), the whole path resolved when the name is a link, and the
// device and inode of the file it leads to.
struct PathKeys {
    std::vector<std::string> names;
    std::optional<std::pair<dev_t, ino_t>> identity;
};

PathKeys keysOf(const std::string& path, std::map<std::string, std::string>& folders)
{
    PathKeys keys;
    keys.names.push_back(RunSaves::resolvedTarget(path, &folders));
    struct stat status {};
    if (::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) {
        std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
        if (resolved)
            keys.names.emplace_back(resolved.get());
    }
    if (::stat(path.c_str(), &status) == 0)
        keys.identity = std::pair(status.st_dev, status.st_ino);
    return keys;
}

bool meet(const PathKeys& a, const PathKeys& b)
{
    if (a.identity && a.identity == b.identity)
        return true;
    return std::ranges::any_of(a.names, [&](const std::string& name) { return std::ranges::count(b.names, name) > 0; });
}

// The files a run writes besides its copies: option and path. Any output option belongs here, so that
// outputOverlap checks it.
std::vector<std::pair<std::string, std::string>> outputsOfRun(const Options& options)
{
    std::vector<std::pair<std::string, std::string>> outputs;
    if (!options.reportFile.empty() && options.reportFile != "-")
        outputs.emplace_back("--report", options.reportFile);
    return outputs;
}

// An output that is a file the run reads or writes would destroy it: the usage error that says so,
// before anything is touched. An output (the report) may be no FILE, copy, table, list or other
// output; a copy may be no table or list (copies over FILEs are the record of saves' to refuse). Each
// file is compared with the few outputs and lists, so a long run costs no memory here.
std::optional<std::string> outputOverlap(const Options& options)
{
    const auto outputs = outputsOfRun(options);
    const bool copies = options.action == Action::WriteProperties && !options.dryRun;
    std::vector<std::pair<std::string, std::string>> lists;
    if (!options.valuesFile.empty() && options.valuesFile != "-")
        lists.emplace_back("the --values table", options.valuesFile);
    if (!options.filesFrom.empty() && options.filesFrom != "-")
        lists.emplace_back("the --files-from list", options.filesFrom);
    if (outputs.empty() && !(copies && !lists.empty()))
        return std::nullopt;

    std::map<std::string, std::string> folders;
    auto keysOfAll = [&](const auto& files) {
        std::vector<PathKeys> keys;
        for (const auto& file : files)
            keys.push_back(keysOf(file.second, folders));
        return keys;
    };
    const std::vector<PathKeys> outputKeys = keysOfAll(outputs), listKeys = keysOfAll(lists);
    auto named = [](const std::pair<std::string, std::string>& file) {
        return file.first + " \"" + file.second + "\"";
    };
    auto overwrites = [](const std::string& output, const std::string& what) {
        return output + " is " + what + ": the run would overwrite it";
    };
    // The first output that the file with these keys is, and the overlap said from the output's side.
    auto check = [&](const PathKeys& keys, const std::function<std::string()>& what) -> std::optional<std::string> {
        for (std::size_t i = 0; i < outputs.size(); ++i) {
            if (meet(keys, outputKeys[i]))
                return overwrites(named(outputs[i]), what());
        }
        return std::nullopt;
    };
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        for (std::size_t earlier = 0; earlier < i; ++earlier) {
            if (meet(outputKeys[i], outputKeys[earlier]))
                return overwrites(named(outputs[i]), "the file of " + outputs[earlier].first + " too");
        }
    }
    for (std::size_t i = 0; i < lists.size(); ++i) {
        if (auto fault = check(listKeys[i], [&] { return named(lists[i]); }))
            return fault;
    }
    for (const std::string& path : options.files) {
        if (!outputs.empty())
            if (auto fault = check(keysOf(path, folders), [&] { return "the FILE \"" + path + "\""; }))
                return fault;
        if (!copies)
            continue;
        const std::string target = options.inPlace ? path : job::targetPathFor(options.outputFolder, path);
        const PathKeys targetKeys = keysOf(target, folders);
        auto copy = [&] { return "the copy \"" + target + "\" of \"" + path + "\""; };
        if (auto fault = check(targetKeys, copy))
            return fault;
        for (std::size_t i = 0; i < lists.size(); ++i) {
            if (meet(targetKeys, listKeys[i]))
                return overwrites(copy(), named(lists[i]));
        }
    }
    return std::nullopt;
}

} // namespace

int Runner::run(const Options& options)
{
    switch (options.action) {
    case Action::WriteProperties:
    case Action::Show: break;
    case Action::Help:
    case Action::Version: return ExitUsage;
    }
    // Nothing of an earlier run on this object carries over.
    rows_ = {};
    separator_.clear();
    wroteOutput_ = false;
    reportText_.clear();
    report_.reset();
    outFailed_ = false;
    counts_ = {};
    Options prepared = options;
    if (std::optional<std::string> fault = prepare(prepared))
        return usageError(*fault);
    date_ = job::todayIsoDate();
    return prepared.action == Action::Show ? show(prepared) : writeProperties(prepared);
}

int Runner::usageError(const std::string& message)
{
    errors_ << "quillset-cli: " << escapeField(message) << "\n";
    return ExitUsage;
}

std::optional<std::string> Runner::prepare(Options& options)
{
    if (auto fault = readFilesFrom(options))
        return fault;
    if (auto fault = readValues(options))
        return fault;
    if (options.files.empty())
        return std::string("no document given");
    if (auto fault = outputOverlap(options))
        return fault;
    reportToOut_ = options.reportFile == "-";
    if (!options.reportFile.empty()) {
        reportText_ = job::csvRow({"Path", "Property", "Before", "After", "Outcome"});
        if (reportToOut_)
            return std::nullopt;
        // Begun now, so that a report that cannot be written stops the run before any file; saved
        // whole at the end like a copy, so that a killed run leaves the old report or none.
        try {
            report_ = std::make_unique<engine::AtomicOutput>(options.reportFile);
        } catch (const engine::EngineError& error) {
            return "cannot write the report: " + std::string(error.what());
        }
    }
    return std::nullopt;
}

namespace {

std::optional<std::string> readWhole(const std::string& path, std::string& text)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return "cannot read \"" + path + "\": " + std::strerror(errno);
    text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    if (file.bad())
        return "cannot read \"" + path + "\"";
    return std::nullopt;
}

} // namespace

std::optional<std::string> Runner::readFilesFrom(Options& options)
{
    if (options.filesFrom.empty())
        return std::nullopt;
    std::string text;
    if (options.filesFrom == "-") {
        if (!in_)
            return std::string("--files-from -: there is no standard input to read");
        text.assign(std::istreambuf_iterator<char>(*in_), std::istreambuf_iterator<char>());
    } else if (auto fault = readWhole(options.filesFrom, text)) {
        return "--files-from: " + *fault;
    }
    const char separator = options.nulSeparated ? '\0' : '\n';
    options.files.reserve(options.files.size() + std::size_t(std::ranges::count(text, separator)) + 1);
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find(separator, at);
        if (end == std::string::npos)
            end = text.size();
        if (end > at)
            options.files.push_back(text.substr(at, end - at)); // an empty entry is no file
        at = end + 1;
    }
    return std::nullopt;
}

std::optional<std::string> Runner::readValues(Options& options)
{
    if (options.valuesFile.empty())
        return std::nullopt;
    std::string bytes;
    if (options.valuesFile == "-") {
        if (!in_)
            return std::string("--values -: there is no standard input to read");
        bytes.assign(std::istreambuf_iterator<char>(*in_), std::istreambuf_iterator<char>());
    } else if (auto fault = readWhole(options.valuesFile, bytes)) {
        return "--values: " + *fault;
    }
    // A table from standard input takes relative paths from the current folder.
    const auto slash = options.valuesFile == "-" ? std::string::npos : options.valuesFile.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string()
                               : slash == 0               ? std::string("/")
                                                          : options.valuesFile.substr(0, slash);
    job::ValuesTable table;
    try {
        table = job::readValuesTable(job::decodeValuesTable(std::move(bytes), options.valuesEncoding), folder,
                                     options.templates);
    } catch (const job::CsvError& error) {
        return options.valuesFile + ": " + error.what();
    }
    for (BuiltinProperty property : table.builtinColumns) {
        if (options.choices[property].mode != job::ChoiceMode::DoNotChange)
            return options.valuesFile + ": the column \"" + std::string(engine::nameOf(property)) +
                   "\" and its option are both given";
    }
    for (const std::string& name : table.customColumns) {
        for (const job::CustomChoice& custom : options.custom) {
            if (engine::sameCustomName(custom.name, name))
                return options.valuesFile + ": the column \"custom:" + name + "\" and --custom or --remove-custom " +
                       name + " are both given";
        }
    }
    options.files.reserve(options.files.size() + table.rows.size());
    for (std::size_t i = 0; i < table.rows.size(); ++i)
        options.files.push_back(table.rows.path(i));
    rows_ = std::move(table.rows);
    return std::nullopt;
}

job::FilePlan Runner::planFor(const Options& options, std::size_t index) const
{
    job::FilePlan plan;
    plan.choices = options.choices;
    plan.custom = options.custom;
    plan.templates = options.templates;
    plan.onlyEmpty = options.onlyEmpty;
    plan.allowBreakingSignatures = options.allowBreakingSignatures;
    plan.fields = {options.files[index], index + 1, date_};
    if (index < rows_.size()) {
        const job::ValuesRow row = rows_[index];
        for (BuiltinProperty property : engine::kBuiltinProperties) {
            if (const auto& cell = row.builtin[static_cast<std::size_t>(property)])
                plan.choices[property] = {job::ChoiceMode::ChangeTo, *cell};
        }
        plan.custom.insert(plan.custom.end(), row.custom.begin(), row.custom.end());
    }
    return plan;
}

int Runner::writeProperties(const Options& options)
{
    // Found before any workbook is touched, so a mistyped folder changes nothing.
    std::error_code error;
    if (!options.inPlace && !options.outputFolder.empty() &&
        !std::filesystem::is_directory(options.outputFolder, error)) {
        errors_ << "quillset-cli: output folder \"" << escapeField(options.outputFolder) << "\" "
                << (std::filesystem::exists(options.outputFolder, error) ? "is not a folder" : "does not exist")
                << "\n";
        return ExitUsage;
    }

    // Every listed workbook is known before the first save, so that none is replaced by another's copy.
    RunSaves run;
    for (const std::string& path : options.files)
        run.addListed(path);
    const job::Target target = options.inPlace ? job::Target::inPlace() : job::Target::intoFolder(options.outputFolder);
    if (options.dryRun)
        write("Path\tProperty\tCurrent\tNew\n");
    // A dry run without --output or --in-place has no target to check.
    const bool hasTarget = options.inPlace || !options.outputFolder.empty();
    // Unlike the window's writer the first failure ends the file: one line per file is all a script
    // wants to read. A dry run takes the run's steps up to the save, so it meets the same refusals.
    Work work = [&](std::size_t index, FileOutcome& outcome) {
        const std::string& path = options.files[index];
        const job::FilePlan plan = planFor(options, index);
        // Read back as proof for the report; the engine checks every part it writes either way.
        job::SaveTo saveTo{target.pathFor(path),  &run, options.inPlace, options.keepTimes, !options.reportFile.empty(),
                           options.breakHardLinks};
        saveTo.dryRun = options.dryRun;
        saveTo.noClobber = options.noClobber;
        work_.apply(path, plan, hasTarget ? &saveTo : nullptr, outcome.result);
        if (options.dryRun)
            outcome.output = dryRunLines(path, outcome.result);
    };
    int result = 0;
    if (options.dryRun && !hasTarget)
        result = forEachFile(options, work, {}); // reading only: every file may go on its own
    else if (jobsFor(options) == 1 || options.files.size() < 2)
        result = forEachFileInTurn(options, work);
    else if (std::optional<Groups> groups = saveGroups(options, target))
        result = forEachFile(options, work, *groups);
    else
        result = forEachFileInTurn(options, work);
    result = finishRun(result);
    if (!options.quiet) {
        errors_ << "quillset-cli: " << counts_.written << (options.dryRun ? " to write, " : " written, ")
                << counts_.unchanged << " unchanged, " << counts_.failed << " failed\n";
    }
    return result;
}

int Runner::finishRun(int result)
{
    flushOut();
    const bool reportSaved = saveReport();
    return outFailed_ || !reportSaved ? ExitSomeFailed : result;
}

bool Runner::saveReport()
{
    if (reportToOut_) {
        write(reportText_);
        flushOut();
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

void Runner::write(std::string_view text)
{
    if (outFailed_)
        return;
    errno = 0;
    out_ << text;
    checkOut();
}

void Runner::flushOut()
{
    if (outFailed_)
        return;
    errno = 0;
    out_.flush();
    checkOut();
}

// Called right after a write, so errno is the failed write's.
void Runner::checkOut()
{
    if (out_)
        return;
    const int error = errno;
    outFailed_ = true;
    clearProgress();
    errors_ << "quillset-cli: cannot write to standard output" << (error ? ": " : "")
            << (error ? std::strerror(error) : "") << '\n';
}

std::string Runner::dryRunLines(const std::string& path, const job::FileResult& result) const
{
    std::string lines;
    for (const job::PlannedProperty& planned : result.properties)
        lines += escapeField(path) + '\t' + escapeField(job::propertyLabel(planned.property)) + '\t' +
                 escapeField(planned.before) + '\t' +
                 (planned.removed && planned.change ? std::string("(removed)") : escapeField(planned.after)) + '\n';
    return lines;
}

void Runner::addReportRows(const Options& options, std::size_t index, const FileOutcome& outcome)
{
    if (options.reportFile.empty())
        return;
    const std::string& path = options.files[index];
    std::vector<job::PlannedProperty> rows = outcome.result.properties;
    if (outcome.failure && rows.empty()) {
        // The file failed before its values were read: the properties it was to get, nothing known.
        const job::FilePlan plan = planFor(options, index);
        for (BuiltinProperty property : engine::kBuiltinProperties) {
            if (plan.choices[property].mode != job::ChoiceMode::DoNotChange)
                rows.push_back({property, {}, {}, false, true});
        }
        for (const job::CustomChoice& custom : plan.custom)
            rows.push_back({engine::PropertyKey::custom(custom.name), {}, {}, !custom.text, true});
    }
    for (const job::PlannedProperty& row : rows) {
        std::string result = "unchanged";
        if (row.change && outcome.failure && outcome.result.written)
            result = "written, but: " + *outcome.failure; // the file was replaced: never "failed"
        else if (row.change && outcome.failure)
            result = "failed: " + *outcome.failure;
        else if (row.change && options.dryRun)
            result = "dry run";
        else if (row.change)
            result = row.removed ? "removed" : "written";
        reportText_ += job::csvRow({path, job::propertyLabel(row.property), row.before, row.after, result});
    }
}

int Runner::forEachFileInTurn(const Options& options, const Work& work)
{
    bool anyFailed = false;
    for (std::size_t i = 0; i < options.files.size() && !outFailed_; ++i) {
        progress(i, options.files.size(), options.files[i]);
        FileOutcome outcome;
        try {
            work(i, outcome);
        } catch (const std::exception& failure) {
            outcome.failure = failureText(options.files[i], failure);
        }
        anyFailed = finish(options, i, outcome) || anyFailed;
    }
    clearProgress();
    return anyFailed ? ExitSomeFailed : ExitSuccess;
}

// Writes out one file's outcome in its turn; whether the file failed.
bool Runner::finish(const Options& options, std::size_t index, FileOutcome& outcome)
{
    if (outcome.failure)
        ++counts_.failed;
    else if (outcome.result.written ||
             (options.dryRun && std::ranges::any_of(outcome.result.properties, [](const auto& p) { return p.change; })))
        ++counts_.written;
    else
        ++counts_.unchanged;
    if (!outcome.output.empty()) {
        clearProgress(); // a row never follows the progress text on the same line
        if (wroteOutput_)
            write(separator_);
        write(outcome.output);
        wroteOutput_ = true;
    }
    if (outcome.failure)
        report(options.files[index], *outcome.failure);
    addReportRows(options, index, outcome);
    return outcome.failure.has_value();
}

int Runner::forEachFile(const Options& options, const Work& work, const Groups& groups)
{
    const std::size_t count = options.files.size();
    const bool grouped = !groups.next.empty();
    const std::size_t groupCount = grouped ? std::size_t(std::ranges::count(groups.starts, true)) : count;
    const std::size_t jobs = std::min<std::size_t>(jobsFor(options), groupCount);
    if (jobs <= 1)
        return forEachFileInTurn(options, work);

    // Each file's outcome waits in its slot until every file before it has been written out; a slot
    // is made only when its file is done and freed once written, so waiting costs a pointer a file.
    struct Slot {
        FileOutcome outcome;
        std::exception_ptr unexpected; // not a failure the engine reports: it ends the run, as with one job
    };
    std::vector<std::unique_ptr<Slot>> slots(count);
    std::mutex lock;
    std::condition_variable finished;
    std::atomic<std::size_t> nextFile = 0;
    std::atomic<bool> stop = false;
    std::exception_ptr broken; // what ended a worker (memory to record a failure, say): it ends the run

    auto handle = [&](std::size_t i) {
        auto slot = std::make_unique<Slot>();
        try {
            work(i, slot->outcome);
        } catch (const std::exception& failure) {
            slot->outcome.failure = failureText(options.files[i], failure);
        } catch (...) {
            slot->unexpected = std::current_exception();
        }
        std::lock_guard guard(lock);
        slots[i] = std::move(slot);
        finished.notify_all();
    };
    auto worker = [&] {
        try {
            for (std::size_t f = nextFile++; f < count && !stop; f = nextFile++) {
                if (!grouped)
                    handle(f);
                for (std::size_t i = f; grouped && groups.starts[f]; i = groups.next[i]) {
                    handle(i);
                    if (groups.next[i] == i)
                        break;
                }
            }
        } catch (...) {
            std::lock_guard guard(lock);
            broken = broken ? broken : std::current_exception();
            stop = true;
            finished.notify_all();
        }
    };

    std::vector<std::jthread> workers;
    bool anyFailed = false;
    std::exception_ptr unexpected;
    try {
        workers.reserve(jobs);
        for (std::size_t j = 0; j < jobs; ++j)
            workers.emplace_back(worker);
        for (std::size_t i = 0; i < count && !unexpected && !outFailed_; ++i) {
            std::unique_ptr<Slot> slot;
            {
                std::unique_lock guard(lock);
                finished.wait(guard, [&] { return slots[i] || broken; });
                if (!slots[i]) {
                    unexpected = broken;
                    break;
                }
                slot = std::move(slots[i]);
            }
            progress(i, count, options.files[i]);
            if (slot->unexpected)
                unexpected = slot->unexpected;
            else
                anyFailed = finish(options, i, slot->outcome) || anyFailed;
        }
    } catch (...) {
        stop = true; // the workers take no further file; leaving joins them
        throw;
    }
    stop = true;
    workers.clear(); // joins
    if (unexpected)
        std::rethrow_exception(unexpected);
    clearProgress();
    return anyFailed ? ExitSomeFailed : ExitSuccess;
}

int Runner::show(const Options& options)
{
    if (options.format == ShowFormat::Csv)
        return showTable(options);
    if (options.format == ShowFormat::Json) {
        write("[\n");
        separator_ = ",\n";
        int result = forEachFile(options,
                                 [&](std::size_t index, FileOutcome& outcome) {
                                     const std::string& path = options.files[index];
                                     try {
                                         outcome.output = jsonObject(path, work_.inspect(path));
                                     } catch (const std::exception& failure) {
                                         outcome.failure = failureText(path, failure);
                                         outcome.output = jsonFailure(path, failureKind(failure), *outcome.failure);
                                     }
                                 },
                                 {});
        write(wroteOutput_ ? "\n]\n" : "]\n");
        return finishRun(result);
    }

    std::string header = "Path";
    for (BuiltinProperty property : engine::kBuiltinProperties)
        header += '\t' + std::string(engine::nameOf(property));
    write(header + '\n');

    // Reading changes nothing, so every file may go on its own.
    int result = forEachFile(
        options, [&](std::size_t index, FileOutcome& outcome) { outcome.output = showOne(options.files[index]); }, {});
    return finishRun(result);
}

// The custom columns are known only when every file has been read: the table is written at the end.
int Runner::showTable(const Options& options)
{
    std::vector<std::optional<job::FileDetails>> details(options.files.size());
    int result = forEachFile(
        options, [&](std::size_t index, FileOutcome&) { details[index] = work_.inspect(options.files[index]); }, {});
    // The columns in the order of their names (without regard to case), so that a column added to the
    // table by hand comes back where a sorted table has it, whichever file holds it first.
    std::vector<std::string> names;
    for (const auto& file : details) {
        for (const engine::CustomProperty& custom : file ? file->custom : std::vector<engine::CustomProperty>{}) {
            if (std::ranges::none_of(
                    names, [&](const std::string& name) { return engine::sameCustomName(name, custom.name); }))
                names.push_back(custom.name);
        }
    }
    std::ranges::stable_sort(names, [](const std::string& a, const std::string& b) {
        return engine::asciiLowered(a) < engine::asciiLowered(b);
    });
    write(job::csvRow(job::valuesHeader(names)));
    for (std::size_t i = 0; i < details.size(); ++i) {
        if (!details[i])
            continue;
        std::vector<std::string> row{options.files[i]};
        row.insert(row.end(), details[i]->values.begin(), details[i]->values.end());
        for (const std::string& name : names) {
            auto found = std::ranges::find_if(details[i]->custom, [&](const engine::CustomProperty& c) {
                return engine::sameCustomName(c.name, name);
            });
            row.push_back(found == details[i]->custom.end() ? std::string() : found->value);
        }
        write(job::csvRow(row));
    }
    return finishRun(result);
}

std::string Runner::showOne(const std::string& path)
{
    const job::PropertyValues values = work_.read(path);
    // The whole line is built first, so a failure halfway prints nothing of it.
    std::string line = escapeField(path);
    for (const std::string& value : values)
        line += '\t' + escapeField(value);
    return line + '\n';
}

void Runner::progress(std::size_t done, std::size_t total, const std::string& path)
{
    if (!showProgress_)
        return;
    // Rows waiting for standard output go out first: on one terminal they would land in the progress text.
    flushOut();
    // Carriage return and erase-to-end-of-line: the line is rewritten in place on a terminal.
    errors_ << "\r\x1b[K[" << done + 1 << "/" << total << "] " << escapeField(job::fileNameOf(path)) << std::flush;
    progressShown_ = true;
}

void Runner::clearProgress()
{
    if (progressShown_)
        errors_ << "\r\x1b[K" << std::flush;
    progressShown_ = false;
}

void Runner::report(const std::string& path, std::string_view description)
{
    clearProgress();
    // The description names the file too: both are escaped, so one failure stays one line.
    errors_ << escapeField(path) << ": " << escapeField(description) << '\n';
}

} // namespace quillset::cli
