#include "procedures/AddFolder.h"

#include "platform/AppError.h"
#include "platform/Prompts.h"
#include "procedures/ErrorReport.h"
#include "procedures/PathHelpers.h"
#include "procedures/ProgramEnding.h"

#include <QCoreApplication>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <utility>

namespace quillset {

namespace {

constexpr QChar kSeparator = QLatin1Char('/');
constexpr qsizetype kMaxPath = 260;

// lstat must see the path itself: a trailing separator would make it follow a link.
QString withoutTrailingSeparators(const QString& path)
{
    qsizetype end = path.size();
    while (end > 1 && path[end - 1] == kSeparator)
        --end;
    return path.left(end);
}

bool isRootPath(const QString& path)
{
    return !path.isEmpty() && withoutTrailingSeparators(path) == QString(kSeparator);
}

QString systemDescription(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The folder object's errors: 70 and 76 by the system's reason.
AppError folderError(int error)
{
    if (error == EACCES || error == EPERM)
        return AppError::permissionDenied();
    if (error == ENOENT || error == ENOTDIR)
        return AppError::pathNotFound();
    return {error, systemDescription(error)};
}

// The attribute read's errors.
AppError attributeError(int error)
{
    if (error == ENOENT)
        return AppError::fileNotFound();
    return folderError(error);
}

int attributesOf(const QString& path, const PathStatus& status, FileSystem& fileSystem)
{
    int value = 0;
    switch (status.type) {
    case PathStatus::Type::Regular: value = Attribute::Archive; break;
    case PathStatus::Type::Directory: value = Attribute::Directory; break;
    case PathStatus::Type::SymLink: {
        value = Attribute::Alias;
        PathStatus target;
        if (fileSystem.status(path, target) == 0 && target.type == PathStatus::Type::Directory)
            value |= Attribute::Directory;
        break;
    }
    case PathStatus::Type::Other: break;
    }
    if (!isRootPath(path) && FileNameOf(path, kSeparator).startsWith(QLatin1Char('.')))
        value |= Attribute::Hidden;
    return value;
}

// A folder whose value marks it as one the scan must not enter. A link to a folder met below the
// chosen folder is never entered: it could lead back up the tree.
bool isFolderToSkip(int attributes)
{
    return attributes == Attribute::HiddenSystemFolder || attributes == Attribute::HiddenSystemAliasFolder ||
           (attributes & Attribute::FolderLink) == Attribute::FolderLink;
}

bool isSubfolderEntry(const QString& folder, const DirectoryEntry& entry, FileSystem& fileSystem)
{
    if (entry.type == PathStatus::Type::Directory)
        return true;
    if (entry.type == PathStatus::Type::Regular)
        return false;
    PathStatus status;
    return fileSystem.status(folder + entry.name, status) == 0 && status.type == PathStatus::Type::Directory;
}

bool isFileEntry(const QString& folder, const DirectoryEntry& entry, FileSystem& fileSystem)
{
    if (entry.type == PathStatus::Type::Regular)
        return true;
    if (entry.type == PathStatus::Type::Directory)
        return false;
    PathStatus status;
    return fileSystem.status(folder + entry.name, status) == 0 && status.type == PathStatus::Type::Regular;
}

bool foldedEqual(QChar a, QChar b)
{
    return a == b || a.toCaseFolded() == b.toCaseFolded();
}

// One scan: the report it shows, the folders it has listed, and whether the program ended meanwhile.
class FolderScan {
public:
    FolderScan(Prompts& prompts, FileSystem& fileSystem, const ProgramEnding* ending)
        : report_(prompts, folderScanLocation("AddFolder", "GetSubDirectories2016"))
        , fileSystem_(fileSystem)
        , ending_(ending)
    {
    }

    // The folders given are the ones the user chose or dropped: each is entered even when it is a
    // link, and counts as listed under the folder it leads to.
    void run(QStringList& folders, bool recurse)
    {
        for (const QString& folder : std::as_const(folders))
            markListed(folder, Follow::Link);
        scan(folders, recurse, Follow::Link);
    }

private:
    enum class Follow { Link, NotLink };
    void scan(QStringList& folders, bool recurse, Follow links);
    bool listSubfolders(const QString& folder, QStringList& newFolders);

    // Lets the window repaint and take input; a closed program stops the scan.
    void yield()
    {
        QCoreApplication::processEvents();
        if (ending_ && ending_->isEnding())
            stopped_ = true;
    }

    // Marks a real folder (or, when links are followed, the folder a link leads to) as listed; false
    // when this scan has been there already.
    bool markListed(const QString& folder, Follow links = Follow::NotLink)
    {
        PathStatus status;
        const QString itself = withoutTrailingSeparators(folder);
        int error = fileSystem_.linkStatus(itself, status);
        if (error == 0 && status.type == PathStatus::Type::SymLink && links == Follow::Link)
            error = fileSystem_.status(itself, status);
        if (error != 0 || status.type != PathStatus::Type::Directory)
            return true;
        return listed_.insert({status.device, status.inode}).second;
    }

    Guarded report_;
    FileSystem& fileSystem_;
    const ProgramEnding* ending_;
    std::set<std::pair<std::uint64_t, std::uint64_t>> listed_;
    bool stopped_ = false;
};

void FolderScan::scan(QStringList& folders, bool recurse, Follow links)
{
    QStringList newFolders;

    // List: the subfolders of every folder, in order.
    bool listingBegun = false;
    for (qsizetype i = 0; i < folders.size() && !stopped_;) {
        const QString folder = folders[i];
        if (!IsDirectory(folder, fileSystem_) || folder.size() >= kMaxPath) {
            ++i;
            continue;
        }
        PathStatus status;
        int error = fileSystem_.linkStatus(withoutTrailingSeparators(folder), status);
        if (error != 0) {
            AppError failure = folderError(error);
            if (listingBegun && (failure.number() == 70 || failure.number() == 76)) {
                folders.removeAt(folders.indexOf(folder));
                continue;
            }
            report_.line(104, [&] { throw failure; });
            ++i;
            continue;
        }
        yield();
        int attributes = 0;
        if (!report_.line(106, [&] { attributes = attributesOf(folder, status, fileSystem_); })) {
            ++i;
            continue;
        }
        const bool chosenLink = links == Follow::Link && (attributes & Attribute::Alias) != 0;
        if (!isRootPath(folder) && !chosenLink && isFolderToSkip(attributes)) {
            ++i;
            continue;
        }
        listingBegun = true;
        if (!listSubfolders(folder, newFolders)) {
            folders.removeAt(folders.indexOf(folder));
            continue;
        }
        ++i;
    }

    // Descend: the new folders gain everything below them.
    if (recurse && !newFolders.isEmpty() && !stopped_)
        scan(newFolders, true, Follow::NotLink);

    // Merge: the new folders join the list, level by level.
    for (const QString& folder : std::as_const(newFolders)) {
        if (stopped_)
            return;
        if (!IsDirectory(folder, fileSystem_))
            continue;
        yield();
        report_.line(116, [&] {
            if (isRootPath(folder) || !isFolderToSkip(FileAttributes(folder, fileSystem_)))
                folders.append(folder);
        });
    }
}

// Appends the folder's acceptable subfolders to newFolders; false when the folder must leave the list
// because it cannot be listed (70 or 76). Other failures end its listing and keep it.
bool FolderScan::listSubfolders(const QString& folder, QStringList& newFolders)
{
    std::vector<DirectoryEntry> entries;
    int error = fileSystem_.readDirectory(folder, entries);
    if (error != 0) {
        int number = folderError(error).number();
        return number != 70 && number != 76;
    }
    for (const DirectoryEntry& entry : entries) {
        if (stopped_)
            break;
        if (!isSubfolderEntry(folder, entry, fileSystem_))
            continue;
        yield();
        const QString& name = entry.name;
        if (name.size() >= kMaxPath || HasBadCharacters(name) || name.contains(QLatin1Char('?')) ||
            name == QLatin1String(".") || name == QLatin1String(".."))
            continue;
        QString path = folder + name + kSeparator;
        if (markListed(path))
            newFolders.append(path);
    }
    return true;
}

} // namespace

QString BrowseForFolder(Prompts& prompts, QWidget* owner, const QString& title, const QString& startFolder)
{
    return prompts.browseForFolder(owner, title, startFolder);
}

int FileAttributes(const QString& path, FileSystem& fileSystem)
{
    const QString itself = withoutTrailingSeparators(path);
    PathStatus status;
    if (int error = fileSystem.linkStatus(itself, status); error != 0)
        throw attributeError(error);
    return attributesOf(itself, status, fileSystem);
}

bool FileExistsOnDisk(const QString& path, FileSystem& fileSystem)
{
    PathStatus status;
    return !path.isEmpty() && fileSystem.status(path, status) == 0 && status.type == PathStatus::Type::Regular;
}

bool IsFileToList(const QString& path, FileSystem& fileSystem)
{
    const QString itselfPath = withoutTrailingSeparators(path);
    PathStatus itself;
    if (!path.isEmpty() && fileSystem.linkStatus(itselfPath, itself) == 0 && itself.type == PathStatus::Type::Regular)
        return attributesOf(itselfPath, itself, fileSystem) != Attribute::HiddenArchive;
    return FileExistsOnDisk(path, fileSystem) && FileAttributes(path, fileSystem) != Attribute::HiddenArchive;
}

bool IsDirectory(const QString& path, FileSystem& fileSystem)
{
    try {
        return (FileAttributes(path, fileSystem) & Attribute::Directory) != 0;
    } catch (const AppError&) {
        return false;
    }
}

bool PathIsMissing(const QString& path, FileSystem& fileSystem)
{
    PathStatus status;
    return path.isEmpty() || fileSystem.linkStatus(withoutTrailingSeparators(path), status) != 0;
}

// Windows wildcards know only "*" and "?", so a general glob (with its classes) would misread names.
bool MatchesWildcard(const QString& name, const QString& pattern)
{
    if (pattern == QLatin1String("*.*") || pattern == QLatin1String("*"))
        return true;
    qsizetype n = 0;
    qsizetype p = 0;
    qsizetype starAt = -1;
    qsizetype resumeAt = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == QLatin1Char('*')) {
            starAt = p++;
            resumeAt = n;
        } else if (p < pattern.size() && (pattern[p] == QLatin1Char('?') || foldedEqual(pattern[p], name[n]))) {
            ++p;
            ++n;
        } else if (starAt >= 0) {
            p = starAt + 1;
            n = ++resumeAt;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == QLatin1Char('*'))
        ++p;
    return p == pattern.size();
}

bool MatchesAnyWildcard(const QString& name, const QString& patterns)
{
    const QStringList each = patterns.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    return std::ranges::any_of(each, [&](const QString& pattern) { return MatchesWildcard(name, pattern); });
}

namespace {

// The folder's regular files that match the pattern, as the folder lists them.
std::vector<DirectoryEntry> filesInFolder(const QString& base, const QString& pattern, FileSystem& fileSystem)
{
    std::vector<DirectoryEntry> entries;
    if (int error = fileSystem.readDirectory(base, entries); error != 0)
        throw folderError(error);
    std::erase_if(entries, [&](const DirectoryEntry& entry) {
        // The listing's own word that an entry is a regular file needs no second look.
        return !MatchesAnyWildcard(entry.name, pattern) || !isFileEntry(base, entry, fileSystem) ||
               (entry.type != PathStatus::Type::Regular && !FileExistsOnDisk(base + entry.name, fileSystem));
    });
    return entries;
}

QString withSeparator(const QString& folder)
{
    return folder.endsWith(kSeparator) ? folder : folder + kSeparator;
}

} // namespace

QStringList GetFilesInFolder(const QString& folder, const QString& pattern, FileSystem& fileSystem)
{
    QStringList names;
    for (DirectoryEntry& entry : filesInFolder(withSeparator(folder), pattern, fileSystem))
        names.append(std::move(entry.name));
    return names;
}

QStringList FilesToListInFolder(const QString& folder, const QString& pattern, FileSystem& fileSystem)
{
    const QString base = withSeparator(folder);
    QStringList paths;
    for (const DirectoryEntry& entry : filesInFolder(base, pattern, fileSystem)) {
        if (entry.name.startsWith(QLatin1Char('~')))
            continue;
        QString path = base + entry.name;
        const bool take =
            entry.type == PathStatus::Type::Regular
                ? attributesOf(path, PathStatus{PathStatus::Type::Regular}, fileSystem) != Attribute::HiddenArchive
                : IsFileToList(path, fileSystem);
        if (take)
            paths.append(std::move(path));
    }
    return paths;
}

int RememberingFileSystem::linkStatus(const QString& path, PathStatus& status)
{
    auto known = linkStatuses_.constFind(path);
    if (known == linkStatuses_.cend()) {
        PathStatus found;
        const int error = real_.linkStatus(path, found);
        known = linkStatuses_.insert(path, {error, found});
    }
    status = known->second;
    return known->first;
}

int RememberingFileSystem::readDirectory(const QString& path, std::vector<DirectoryEntry>& entries)
{
    // The second reader (the files after the subfolders) takes the listing over.
    if (auto known = listings_.find(path); known != listings_.end()) {
        entries = std::move(*known);
        listings_.erase(known);
        return 0;
    }
    const int error = real_.readDirectory(path, entries);
    if (error == 0)
        listings_.insert(path, entries);
    return error;
}

void GetSubDirectories2016(Prompts& prompts, QStringList& folders, bool recurse, FileSystem& fileSystem,
                           const ProgramEnding* ending)
{
    FolderScan(prompts, fileSystem, ending).run(folders, recurse);
}

} // namespace quillset
