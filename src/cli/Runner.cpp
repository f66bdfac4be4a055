#include "cli/Runner.h"

#include "cli/OutputRules.h"
#include "job/RunSaves.h"
#include "job/Target.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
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
// inode. A link that leads nowhere yet may come to lead to a file the run saves, so with one such
// the whole run goes in turn (nothing is returned).
std::optional<std::vector<std::vector<std::size_t>>> saveGroups(const Options& options, const job::Target& target)
{
    const std::size_t count = options.files.size();
    std::vector<std::size_t> leader(count);
    std::iota(leader.begin(), leader.end(), std::size_t(0));
    auto find = [&](std::size_t i) {
        while (leader[i] != i)
            i = leader[i] = leader[leader[i]];
        return i;
    };
    std::map<std::string, std::size_t> byName;
    std::map<std::pair<dev_t, ino_t>, std::size_t> byIdentity;
    std::map<std::string, std::string> folders;
    auto join = [&](auto& keys, const auto& key, std::size_t i) {
        auto [found, added] = keys.emplace(key, i);
        if (!added) {
            std::size_t a = find(found->second), b = find(i);
            leader[std::max(a, b)] = std::min(a, b);
        }
    };
    for (std::size_t i = 0; i < count; ++i) {
        const std::string& source = options.files[i];
        for (const std::string& path : {source, target.pathFor(source)}) {
            join(byName, RunSaves::resolvedTarget(path, &folders), i);
            struct stat status {};
            if (::stat(path.c_str(), &status) == 0)
                join(byIdentity, std::pair(status.st_dev, status.st_ino), i);
            else if (::lstat(path.c_str(), &status) == 0)
                return std::nullopt;
        }
    }
    std::vector<std::vector<std::size_t>> groups;
    std::vector<std::size_t> groupOf(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t first = find(i);
        if (first == i) {
            groupOf[i] = groups.size();
            groups.emplace_back();
        }
        groups[groupOf[first]].push_back(i);
    }
    return groups;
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
    case Action::WriteProperties: return writeProperties(options);
    case Action::Show: return show(options);
    case Action::Help:
    case Action::Version: break;
    }
    return ExitUsage;
}

int Runner::writeProperties(const Options& options)
{
    // Found before any workbook is touched, so a mistyped folder changes nothing.
    std::error_code error;
    if (!std::filesystem::is_directory(options.outputFolder, error)) {
        errors_ << "quillset-cli: output folder \"" << escapeField(options.outputFolder) << "\" "
                << (std::filesystem::exists(options.outputFolder, error) ? "is not a folder" : "does not exist")
                << "\n";
        return ExitUsage;
    }

    // Every listed workbook is known before the first save, so that none is replaced by another's copy.
    RunSaves run;
    for (const std::string& path : options.files)
        run.addListed(path);
    const job::Target target = job::Target::intoFolder(options.outputFolder);
    // Unlike the window's writer the first failure ends the file: one line per file is all a script
    // wants to read.
    Work work = [&](const std::string& path) {
        work_.save(path, options.choices, target.pathFor(path), run);
        return std::string();
    };
    if (jobsFor(options) == 1 || options.files.size() < 2)
        return forEachFileInTurn(options, work);
    std::optional<std::vector<std::vector<std::size_t>>> groups = saveGroups(options, target);
    if (!groups)
        return forEachFileInTurn(options, work);
    return forEachFile(options, work, *groups);
}

int Runner::forEachFileInTurn(const Options& options, const Work& work)
{
    bool anyFailed = false;
    for (std::size_t i = 0; i < options.files.size(); ++i) {
        const std::string& path = options.files[i];
        progress(i, options.files.size(), path);
        try {
            out_ << work(path);
        } catch (const std::exception& failure) {
            report(path, failure.what());
            anyFailed = true;
        }
    }
    clearProgress();
    return anyFailed ? ExitSomeFailed : ExitSuccess;
}

int Runner::forEachFile(const Options& options, const Work& work, const std::vector<std::vector<std::size_t>>& groups)
{
    const std::size_t count = options.files.size();
    const std::size_t groupCount = groups.empty() ? count : groups.size();
    const std::size_t jobs = std::min<std::size_t>(jobsFor(options), groupCount);
    if (jobs <= 1)
        return forEachFileInTurn(options, work);

    // Each file's outcome waits in its slot until every file before it has been written out.
    struct Outcome {
        bool done = false;
        std::string output;
        std::optional<std::string> failure;
        std::exception_ptr unexpected; // not a failure the engine reports: it ends the run, as with one job
    };
    std::vector<Outcome> outcomes(count);
    std::mutex lock;
    std::condition_variable finished;
    std::atomic<std::size_t> nextGroup = 0;
    std::atomic<bool> stop = false;

    auto handle = [&](std::size_t i) {
        Outcome outcome;
        try {
            outcome.output = work(options.files[i]);
        } catch (const std::exception& failure) {
            outcome.failure = failure.what();
        } catch (...) {
            outcome.unexpected = std::current_exception();
        }
        outcome.done = true;
        std::lock_guard guard(lock);
        outcomes[i] = std::move(outcome);
        finished.notify_all();
    };
    auto worker = [&] {
        for (std::size_t g = nextGroup++; g < groupCount && !stop; g = nextGroup++) {
            if (groups.empty()) {
                handle(g);
                continue;
            }
            for (std::size_t i : groups[g])
                handle(i);
        }
    };

    std::vector<std::jthread> workers;
    workers.reserve(jobs);
    for (std::size_t j = 0; j < jobs; ++j)
        workers.emplace_back(worker);

    bool anyFailed = false;
    std::exception_ptr unexpected;
    for (std::size_t i = 0; i < count && !unexpected; ++i) {
        Outcome outcome;
        {
            std::unique_lock guard(lock);
            finished.wait(guard, [&] { return outcomes[i].done; });
            outcome = std::move(outcomes[i]);
        }
        const std::string& path = options.files[i];
        progress(i, count, path);
        if (outcome.unexpected) {
            unexpected = outcome.unexpected;
        } else if (outcome.failure) {
            report(path, *outcome.failure);
            anyFailed = true;
        } else {
            out_ << outcome.output;
        }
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
    out_ << "Path";
    for (BuiltinProperty property : engine::kBuiltinProperties)
        out_ << '\t' << engine::nameOf(property);
    out_ << '\n';

    // Reading changes nothing, so every file may go on its own.
    int result = forEachFile(options, [&](const std::string& path) { return showOne(path); }, {});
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
