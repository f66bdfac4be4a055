#pragma once

#include "platform/FileSystem.h"

#include <QString>
#include <QStringList>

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

// The names of the folder's regular files (hidden ones included) that match the pattern, in the order
// the file system returns them; empty when none match. Throws AppError 70 or 76 when the folder
// cannot be read.
QStringList GetFilesInFolder(const QString& folder, const QString& pattern,
                             FileSystem& fileSystem = FileSystem::system());

// Extends the folder list (each entry ending in "/") with every folder below its entries, level by
// level. Yields to window events as it goes, and stops when the program ends meanwhile. Folders that
// cannot be listed (70, 76) are removed; other failures are reported through the prompts as the scan's
// own and the scan goes on.
void GetSubDirectories2016(Prompts& prompts, QStringList& folders, bool recurse,
                           FileSystem& fileSystem = FileSystem::system(), const ProgramEnding* ending = nullptr);

} // namespace quillset
