#pragma once

#include <QStringList>

namespace quillset {

struct AppContext;
class FileList;
class FileSystem;
class OwnerWindow;

// What the main window's list procedures work on: the program's services, the window whose pointer
// shows the busy state, and the list.
struct FileListSite {
    AppContext& context;
    OwnerWindow& window;
    FileList& list;
};

// "Add Excel File(s)": the open dialog, one file or several, each in its own folder.
void AddExcelFiles(const FileListSite& site);
// "Add All Excel File(s) In Folder": an extension, a folder, and every matching file below it.
void AddAllExcelFilesInFolder(const FileListSite& site);
// "Clear List", refused while the window is busy.
void ClearList(const FileListSite& site);
// Paths dropped on the list: files as they are, folders expanded. Ends quietly on a failure.
void AddDroppedPaths(const FileListSite& site, const QStringList& paths);

// Appends the admitted files of one folder-list entry (ending in "/") that match the pattern.
// Throws when the folder's files cannot be listed or examined.
void AddFilesOfFolderEntry(FileList& list, const QString& entry, const QString& pattern);
// The same through a given view of the file system.
void AddFilesOfFolderEntry(FileList& list, const QString& entry, const QString& pattern, FileSystem& fileSystem);

} // namespace quillset
