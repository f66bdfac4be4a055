#include "cli/Scheduling.h"

#include "job/Failure.h"
#include "job/RunSaves.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <numeric>
#include <sys/stat.h>
#include <thread>
#include <utility>

namespace quillset::cli {

// A failed allocation's what() names no reason: the file's failure says what happened instead.
std::string failureText(const std::string& path, const std::exception& failure)
{
    if (dynamic_cast<const std::bad_alloc*>(&failure))
        return "Cannot handle \"" + path + "\": out of memory";
    return failure.what();
}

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

// The files whose saves may decide each other's, grouped, each group in the order of the files; the
// record of saves then meets each group's files in the same order as with one job, and a file of one
// group can neither read nor replace a file another group touches. Two files go together when a
// source or target of one is a source or target of the other, by resolved name or by device and
// inode. Names are compared by hash, a few bytes a file: two names that only share a hash put their
// files in one group, which costs only their running side by side. A link that leads nowhere yet may
// come to lead to a file the run saves, so with one such the whole run goes in turn (nothing is
// returned).
std::optional<Groups> saveGroups(const Options& options, const job::Target& target)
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
            // The name itself first: a missing one needs no second look, nor one that is not a link.
            struct stat status {};
            if (::lstat(path.c_str(), &status) != 0)
                continue;
            if (S_ISLNK(status.st_mode) && ::stat(path.c_str(), &status) != 0)
                return std::nullopt;
            identities.push_back({{status.st_dev, status.st_ino}, i});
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
    Groups groups{std::vector<bool>(count, false), std::vector<std::size_t>(count)};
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

int forEachFileInTurn(const std::vector<std::string>& files, const Work& work, const Turns& turns)
{
    bool anyFailed = false;
    for (std::size_t i = 0; i < files.size() && !turns.stopped(); ++i) {
        turns.begin(i);
        FileOutcome outcome;
        try {
            work(i, outcome);
        } catch (const std::exception& failure) {
            outcome.failure = failureText(files[i], failure);
        }
        anyFailed = turns.finish(i, outcome) || anyFailed;
    }
    turns.end();
    return anyFailed ? ExitSomeFailed : ExitSuccess;
}

namespace {

// Worker threads that take the files (or groups) in turn. Each file's outcome waits in its slot until
// the run takes it; a slot is made only when its file is done and freed once taken, so waiting costs a
// pointer a file.
class Workers {
public:
    struct Slot {
        FileOutcome outcome;
        std::exception_ptr unexpected; // not a failure the engine reports: it ends the run, as with one job
    };

    Workers(const std::vector<std::string>& files, const Work& work, const Groups& groups)
        : files_(files)
        , work_(work)
        , groups_(groups)
        , slots_(files.size())
    {
    }
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;
    ~Workers() { stop(); }

    void start(std::size_t jobs)
    {
        threads_.reserve(jobs);
        for (std::size_t j = 0; j < jobs; ++j)
            threads_.emplace_back([this] { work(); });
    }

    // The file's outcome once it is done; nothing when a worker broke down (broken() says why).
    std::unique_ptr<Slot> take(std::size_t index)
    {
        std::unique_lock guard(lock_);
        finished_.wait(guard, [&] { return slots_[index] || broken_; });
        return std::move(slots_[index]);
    }

    std::exception_ptr broken() const
    {
        std::lock_guard guard(lock_);
        return broken_;
    }

    // The workers take no further file; returns once they are done.
    void stop()
    {
        stop_ = true;
        threads_.clear(); // joins
    }

private:
    void handle(std::size_t i)
    {
        auto slot = std::make_unique<Slot>();
        try {
            work_(i, slot->outcome);
        } catch (const std::exception& failure) {
            slot->outcome.failure = failureText(files_[i], failure);
        } catch (...) {
            slot->unexpected = std::current_exception();
        }
        std::lock_guard guard(lock_);
        slots_[i] = std::move(slot);
        finished_.notify_all();
    }

    void work()
    {
        const bool grouped = !groups_.next.empty();
        try {
            for (std::size_t f = nextFile_++; f < files_.size() && !stop_; f = nextFile_++) {
                if (!grouped)
                    handle(f);
                for (std::size_t i = f; grouped && groups_.starts[f]; i = groups_.next[i]) {
                    handle(i);
                    if (groups_.next[i] == i)
                        break;
                }
            }
        } catch (...) {
            // What ended a worker (memory to record a failure, say) ends the run.
            std::lock_guard guard(lock_);
            broken_ = broken_ ? broken_ : std::current_exception();
            stop_ = true;
            finished_.notify_all();
        }
    }

    const std::vector<std::string>& files_;
    const Work& work_;
    const Groups& groups_;
    std::vector<std::unique_ptr<Slot>> slots_;
    mutable std::mutex lock_;
    std::condition_variable finished_;
    std::atomic<std::size_t> nextFile_ = 0;
    std::atomic<bool> stop_ = false;
    std::exception_ptr broken_;
    std::vector<std::jthread> threads_; // last: joined before anything they use goes
};

} // namespace

int forEachFile(const std::vector<std::string>& files, unsigned jobsWanted, const Work& work, const Groups& groups,
                const Turns& turns)
{
    const std::size_t count = files.size();
    const bool grouped = !groups.next.empty();
    const std::size_t groupCount = grouped ? std::size_t(std::ranges::count(groups.starts, true)) : count;
    const std::size_t jobs = std::min<std::size_t>(jobsWanted, groupCount);
    if (jobs <= 1)
        return forEachFileInTurn(files, work, turns);

    Workers workers(files, work, groups);
    workers.start(jobs);
    bool anyFailed = false;
    std::exception_ptr unexpected;
    for (std::size_t i = 0; i < count && !unexpected && !turns.stopped(); ++i) {
        std::unique_ptr<Workers::Slot> slot = workers.take(i);
        if (!slot) {
            unexpected = workers.broken();
            break;
        }
        turns.begin(i);
        if (slot->unexpected)
            unexpected = slot->unexpected;
        else
            anyFailed = turns.finish(i, slot->outcome) || anyFailed;
    }
    workers.stop();
    if (unexpected)
        std::rethrow_exception(unexpected);
    turns.end();
    return anyFailed ? ExitSomeFailed : ExitSuccess;
}

} // namespace quillset::cli
