#include "cli/Runner.h"

#include "cli/OutputRules.h"
#include "job/Csv.h"
#include "job/RunSaves.h"
#include "job/Target.h"
#include "job/Template.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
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

// Custom property names are matched without regard to ASCII case, as the engine matches them.
bool sameName(std::string_view a, std::string_view b)
{
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return std::ranges::equal(a, b, [&](char x, char y) { return lower(x) == lower(y); });
}

std::string lowered(std::string text)
{
    for (char& c : text)
        c = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
    return text;
}

// A failed allocation's what() names no reason: the file's failure says what happened instead.
std::string failureText(const std::string& path, const std::exception& failure)
{
    if (dynamic_cast<const std::bad_alloc*>(&failure))
        return "Cannot handle \"" + path + "\": out of memory";
    return failure.what();
}

unsigned jobsFor(const Options& options)
{
    if (options.jobs != 0)
        return options.jobs;
    return std::max(1u, std::thread::hardware_concurrency());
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
        return std::string("no workbook given");
    if (!options.reportFile.empty()) {
        // Made now, so that a report that cannot be written stops the run before any file.
        std::ofstream report(options.reportFile, std::ios::binary | std::ios::trunc);
        if (!report)
            return "cannot write the report \"" + options.reportFile + "\": " + std::strerror(errno);
        reportText_ = job::csvRow({"Path", "Property", "Before", "After", "Outcome"});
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
    std::string text;
    if (auto fault = readWhole(options.valuesFile, text))
        return "--values: " + *fault;
    const auto slash = options.valuesFile.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string()
                               : slash == 0               ? std::string("/")
                                                          : options.valuesFile.substr(0, slash);
    job::ValuesTable table;
    try {
        table = job::readValuesTable(text, folder, options.templates);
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
            if (custom.name == name)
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
        out_ << "Path\tProperty\tCurrent\tNew\n";
    // Unlike the window's writer the first failure ends the file: one line per file is all a script
    // wants to read.
    Work work = [&](std::size_t index, FileOutcome& outcome) {
        const std::string& path = options.files[index];
        const job::FilePlan plan = planFor(options, index);
        if (options.dryRun) {
            work_.apply(path, plan, nullptr, outcome.result);
            outcome.output = dryRunLines(path, outcome.result);
            return;
        }
        // Read back as proof for the report; the engine checks every part it writes either way.
        const job::SaveTo saveTo{target.pathFor(path), &run, options.inPlace, options.keepTimes,
                                 !options.reportFile.empty()};
        work_.apply(path, plan, &saveTo, outcome.result);
    };
    int result = 0;
    if (options.dryRun)
        result = forEachFile(options, work, {}); // reading only: every file may go on its own
    else if (jobsFor(options) == 1 || options.files.size() < 2)
        result = forEachFileInTurn(options, work);
    else if (std::optional<Groups> groups = saveGroups(options, target))
        result = forEachFile(options, work, *groups);
    else
        result = forEachFileInTurn(options, work);
    out_.flush();
    if (!options.reportFile.empty()) {
        std::ofstream report(options.reportFile, std::ios::binary | std::ios::trunc);
        report << reportText_;
        report.flush();
        if (!report) {
            errors_ << "quillset-cli: cannot write the report \"" << escapeField(options.reportFile) << "\"\n";
            return ExitSomeFailed;
        }
    }
    return result;
}

std::string Runner::dryRunLines(const std::string& path, const job::FileResult& result) const
{
    std::string lines;
    for (const job::PlannedProperty& planned : result.properties)
        lines += escapeField(path) + '\t' + escapeField(planned.property) + '\t' + escapeField(planned.before) + '\t' +
                 (planned.removed ? std::string("(removed)") : escapeField(planned.after)) + '\n';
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
                rows.push_back({std::string(engine::nameOf(property)), {}, {}, false, true});
        }
        for (const job::CustomChoice& custom : plan.custom)
            rows.push_back({"custom:" + custom.name, {}, {}, !custom.text, true});
    }
    for (const job::PlannedProperty& row : rows) {
        std::string result = "unchanged";
        if (row.change && outcome.failure)
            result = "failed: " + *outcome.failure;
        else if (row.change && options.dryRun)
            result = "dry run";
        else if (row.change)
            result = row.removed ? "removed" : "written";
        reportText_ += job::csvRow({path, row.property, row.before, row.after, result});
    }
}

int Runner::forEachFileInTurn(const Options& options, const Work& work)
{
    bool anyFailed = false;
    for (std::size_t i = 0; i < options.files.size(); ++i) {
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
    if (!outcome.output.empty()) {
        if (wroteOutput_)
            out_ << separator_;
        out_ << outcome.output;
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
        for (std::size_t i = 0; i < count && !unexpected; ++i) {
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
        out_ << "[\n";
        separator_ = ",\n";
        int result = forEachFile(options,
                                 [&](std::size_t index, FileOutcome& outcome) {
                                     const std::string& path = options.files[index];
                                     try {
                                         outcome.output = jsonObject(path, work_.inspect(path));
                                     } catch (const std::exception& failure) {
                                         outcome.failure = failureText(path, failure);
                                         outcome.output = jsonFailure(path, *outcome.failure);
                                     }
                                 },
                                 {});
        out_ << (wroteOutput_ ? "\n]\n" : "]\n");
        out_.flush();
        return result;
    }

    out_ << "Path";
    for (BuiltinProperty property : engine::kBuiltinProperties)
        out_ << '\t' << engine::nameOf(property);
    out_ << '\n';

    // Reading changes nothing, so every file may go on its own.
    int result = forEachFile(
        options, [&](std::size_t index, FileOutcome& outcome) { outcome.output = showOne(options.files[index]); }, {});
    out_.flush();
    return result;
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
            if (std::ranges::none_of(names, [&](const std::string& name) { return sameName(name, custom.name); }))
                names.push_back(custom.name);
        }
    }
    std::ranges::stable_sort(names, [](const std::string& a, const std::string& b) { return lowered(a) < lowered(b); });
    out_ << job::csvRow(job::valuesHeader(names));
    for (std::size_t i = 0; i < details.size(); ++i) {
        if (!details[i])
            continue;
        std::vector<std::string> row{options.files[i]};
        row.insert(row.end(), details[i]->values.begin(), details[i]->values.end());
        for (const std::string& name : names) {
            auto found = std::ranges::find_if(details[i]->custom,
                                              [&](const engine::CustomProperty& c) { return sameName(c.name, name); });
            row.push_back(found == details[i]->custom.end() ? std::string() : found->value);
        }
        out_ << job::csvRow(row);
    }
    out_.flush();
    return result;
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
