#pragma once

#include "platform/FileSystem.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

class QWidget;

namespace quillset {

class ProgramEnding;
class Prompts;

// Attribute values in the Windows manner, computed from lstat.
namespace Attribute {
inline constexpr int Hidden = 2; // the name begins with "."
inline constexpr int System = 4; // never set here
inline constexpr int Directory = 16;
inline constexpr int Archive = 32;                     // every regular file
inline constexpr int Alias = 1024;                     // a symbolic link; a link to a folder is Alias + Directory
inline constexpr int HiddenArchive = Hidden + Archive; // 34: a file to skip
inline constexpr int HiddenSystemFolder = Directory + System + Hidden;              // 22
inline constexpr int HiddenSystemAliasFolder = Alias + Directory + System + Hidden; // 1046
inline constexpr int FolderLink = Alias + Directory;                                // 1040
} // namespace Attribute

// Folder picker through the prompts; "" when cancelled.
QString BrowseForFolder(Prompts& prompts, QWidget* owner, const QString& title, const QString& startFolder);

// The path's attribute value; throws AppError (53, or 70 when permission is denied) when it cannot be read.
int FileAttributes(const QString& path, FileSystem& fileSystem = FileSystem::system());

// The path names an existing regular file (links followed). Never fails.
bool FileExistsOnDisk(const QString& path, FileSystem& fileSystem = FileSystem::system());
// FileExistsOnDisk and then FileAttributes other than HiddenArchive, as a folder's file is tested before
// it is listed; one look at the file itself answers both for a regular file that is not a link.
bool IsFileToList(const QString& path, FileSystem& fileSystem = FileSystem::system());
// The path's attributes can be read and carry the directory bit. Never fails.
bool IsDirectory(const QString& path, FileSystem& fileSystem = FileSystem::system());
// The path's attributes cannot be read. Never fails.
bool PathIsMissing(const QString& path, FileSystem& fileSystem = FileSystem::system());

// A file name against a pattern of "*" and "?", without regard to case; "*.*" matches every name.
bool MatchesWildcard(const QString& name, const QString& pattern);
// Whether any of several patterns separated by ";" matches the name.
bool MatchesAnyWildcard(const QString& name, const QString& patterns);

// The names of the folder's regular files (hidden ones included) that match the pattern (or any of
// the patterns separated by ";"), in the order the file system returns them; empty when none match. Throws AppError 70
// or 76 when the folder cannot be read.
QStringList GetFilesInFolder(const QString& folder, const QString& pattern,
                             FileSystem& fileSystem = FileSystem::system());

// The full paths of the folder's files that the list takes from a folder: those GetFilesInFolder finds,
// without names beginning with "~", that IsFileToList accepts. A name the listing itself gives as a
// regular file is judged by its name alone, without a second look at the file.
QStringList FilesToListInFolder(const QString& folder, const QString& pattern,
                                FileSystem& fileSystem = FileSystem::system());

// One scan's view of a file system: each path's own status is looked at once and each folder's
// listing is read once, however often the scan and the listing of its files ask. A scan looks at a
// folder up to five times (is it a folder, its attributes, listed yet, and again as it joins the
// list) and lists it twice (its subfolders, then its files); a snapshot of one click is what the user
// asked for. A listing is handed over to its second reader and forgotten.
class RememberingFileSystem : public FileSystem {
public:
    explicit RememberingFileSystem(FileSystem& real)
        : real_(real)
    {
    }
    int linkStatus(const QString& path, PathStatus& status) override;
    int status(const QString& path, PathStatus& status) override { return real_.status(path, status); }
    int readDirectory(const QString& path, std::vector<DirectoryEntry>& entries) override;

private:
    FileSystem& real_;
    QHash<QString, std::pair<int, PathStatus>> linkStatuses_;
    QHash<QString, std::vector<DirectoryEntry>> listings_;
};

// Extends the folder list (each entry ending in "/") with every folder below its entries, level by
// level. Yields to window events as it goes, and stops when the program ends meanwhile. Folders that
// cannot be listed (70, 76) are removed; other failures are reported through the prompts as the scan's
// own and the scan goes on.
void GetSubDirectories2016(Prompts& prompts, QStringList& folders, bool recurse,
                           FileSystem& fileSystem = FileSystem::system(), const ProgramEnding* ending = nullptr);

} // namespace quillset
