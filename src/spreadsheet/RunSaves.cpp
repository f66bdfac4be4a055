/*
 * Keeps track, for one run, of the workbooks it lists and the copies it saves, so that a save can
 * be refused before it happens. Files are identified by device and inode through stat, which
 * follows links. Saved targets are also identified by their path with the folder resolved.
 * checkTarget throws SaveRefused to stop a save. recordSaved takes the target's identity as it
 * stands when called, so it identifies the saved file only once that file exists.
 */
#include "RunSaves.h"

#include <climits>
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

// Returns false when stat fails, for a missing file among others, and leaves identity unset.
bool RunSaves::identityOf(const std::string& path, Identity& identity)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return false;
    identity = {status.st_dev, status.st_ino};
    return true;
}

// The folder resolved through its links, the name as it is: a rename replaces the name in that folder,
// even when the name is a link.
std::string RunSaves::resolvedTarget(const std::string& target)
{
    const auto slash = target.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    // realpath allocates its result, which std::free releases. A folder that cannot be resolved
    // leaves the target as given, so such a path matches only by its own spelling.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(folder.c_str(), nullptr), &std::free);
    if (!resolved)
        return target; // the save itself will report the missing folder
    std::string path = resolved.get();
    if (path.back() != '/')
        path += '/';
    return path + name;
}

void RunSaves::addListed(const std::string& path)
{
    Identity identity;
    if (identityOf(path, identity))
        listed_.push_back({identity, path});
}

void RunSaves::checkTarget(const std::string& source, const std::string& target) const
{
    const std::string resolved = resolvedTarget(target);
    Identity targetIdentity;
    const bool targetExists = identityOf(target, targetIdentity);

    for (const Written& copy : written_) {
        // A target matches an earlier copy by resolved path, or by file identity when both exist.
        // So two spellings of one file, through a link or a relative folder, are still caught.
        if (copy.target == resolved || (targetExists && copy.exists && copy.identity == targetIdentity))
            throw SaveRefused(SaveRefused::Kind::AlreadyWritten,
                              "Cannot save " + quoted(target) + " from " + quoted(source) +
                                  ": this run has already saved it from " + quoted(copy.source));
    }
    if (!targetExists)
        return;
    Identity sourceIdentity;
    // Source and target being one file skips the listed check, which would otherwise refuse it
    // whenever the source is listed.
    if (identityOf(source, sourceIdentity) && sourceIdentity == targetIdentity)
        return; // a workbook saved over itself
    for (const Listed& workbook : listed_) {
        if (workbook.identity == targetIdentity)
            throw SaveRefused(SaveRefused::Kind::ListedWorkbook,
                              "Cannot save " + quoted(target) + " from " + quoted(source) + ": it would replace " +
                                  quoted(workbook.path) + ", a workbook listed in this run");
    }
}

void RunSaves::recordSaved(const std::string& source, const std::string& target)
{
    Written copy;
    copy.target = resolvedTarget(target);
    // When the target cannot be stat'ed, exists is false, and such a copy matches later targets
    // only by path.
    copy.exists = identityOf(target, copy.identity);
    copy.source = source;
    written_.push_back(std::move(copy));
}

} // namespace quillset
