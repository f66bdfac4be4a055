/*
 * Tracks what one run has saved so that a later save cannot replace a copy it already wrote or
 * another workbook of the run. addListed is called for every workbook first. Before each save,
 * checkTarget throws SaveRefused, and after the save succeeds, recordSaved keeps the target both
 * by its resolved path and by device and inode. Resolved folders are cached in resolvedFolders_,
 * which the const checkTarget may still fill.
 */
#include "job/RunSaves.h"

#include <cstdlib>
#include <memory>
#include <sys/stat.h>

namespace quillset {

namespace {

std::string quoted(const std::string& path)
{
    return "\"" + path + "\"";
}

} // namespace

bool RunSaves::identityOf(const std::string& path, Identity& identity)
{
    struct stat status {};
    // A path that cannot be stat'ed has no identity, and callers treat it as not existing.
    if (::stat(path.c_str(), &status) != 0)
        return false;
    identity = {status.st_dev, status.st_ino};
    return true;
}

// A rename replaces the name in the resolved folder, even when the name is a link.
std::string RunSaves::resolvedTarget(const std::string& target, std::map<std::string, std::string>* folders)
{
    const auto slash = target.find_last_of('/');
    // A bare name resolves against "."; "dir/a.xlsx" keeps the folder "dir/" with its slash.
    const std::string folder = slash == std::string::npos ? std::string(".") : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    std::map<std::string, std::string> once;
    // Without a cache the folder goes into once, which is thrown away, so it is resolved afresh
    // each call.
    auto [known, added] = (folders ? *folders : once).try_emplace(folder);
    if (added) {
        std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(folder.c_str(), nullptr), &std::free);
        if (resolved) {
            known->second = resolved.get();
            // The realpath of "/" already ends in a slash; any other result gets one so the name
            // can be appended.
            if (known->second.back() != '/')
                known->second += '/';
        }
    }
    return known->second.empty() ? target : known->second + name; // the save reports a missing folder
}

void RunSaves::addListed(const std::string& path)
{
    Identity identity;
    if (identityOf(path, identity))
        listed_.emplace(identity, path);
}

void RunSaves::checkTarget(const std::string& source, const std::string& target, bool keepExisting) const
{
    Identity targetIdentity;
    const bool targetExists = identityOf(target, targetIdentity);
    const std::string* firstSource = nullptr;
    // A target is matched first by resolved name, then by identity, but only when it exists.
    if (auto written = writtenTargets_.find(resolvedTarget(target, &resolvedFolders_));
        written != writtenTargets_.end())
        firstSource = &written->second;
    else if (auto copy = writtenCopies_.find(targetIdentity); targetExists && copy != writtenCopies_.end())
        firstSource = &copy->second;
    if (firstSource)
        throw SaveRefused(SaveRefused::Kind::AlreadyWritten,
                          "Cannot save " + quoted(target) + " from " + quoted(source) +
                              ": this run has already saved it from " + quoted(*firstSource));
    if (!targetExists)
        return;
    Identity sourceIdentity;
    // When source and target are one file the save is allowed, even with keepExisting.
    if (identityOf(source, sourceIdentity) && sourceIdentity == targetIdentity)
        return; // a workbook saved over itself
    if (auto listed = listed_.find(targetIdentity); listed != listed_.end())
        throw SaveRefused(SaveRefused::Kind::ListedWorkbook,
                          "Cannot save " + quoted(target) + " from " + quoted(source) + ": it would replace " +
                              quoted(listed->second) + ", a workbook listed in this run");
    if (keepExisting)
        throw SaveRefused(SaveRefused::Kind::ExistingFile,
                          "Cannot save " + quoted(target) + " from " + quoted(source) + ": the file exists");
}

void RunSaves::recordSaved(const std::string& source, const std::string& target)
{
    // emplace keeps the first source recorded for a resolved target.
    writtenTargets_.emplace(resolvedTarget(target, &resolvedFolders_), source);
    Identity identity;
    if (identityOf(target, identity))
        writtenCopies_.insert_or_assign(identity, source); // an inode freed earlier in the run may be reused
}

} // namespace quillset
