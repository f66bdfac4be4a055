/*
 * Runs the main window's list commands: add files picked in the open dialog, add every file
 * matching an extension below a chosen folder, clear the list, and add paths dropped on it. Each
 * command except the drop runs its steps through a Guarded procedure under numbered statements,
 * checking ended() between them. The settings store keeps the last open filter, extension and
 * folder between runs. Folder commands first expand the folder into a tree with
 * GetSubDirectories2016, then add each folder's matching files through AddFilesOfFolderEntry. The
 * folder scan and the file pass share one RememberingFileSystem, so the file pass reuses the
 * scan's folder listings.
 */
#include "procedures/AddFiles.h"

#include "platform/AppError.h"
#include "platform/Prompts.h"
#include "platform/SettingsStore.h"
#include "procedures/AddFolder.h"
#include "procedures/AppContext.h"
#include "procedures/ErrorReport.h"
#include "procedures/FileList.h"
#include "procedures/Main.h"
#include "procedures/OwnerWindow.h"
#include "procedures/PathHelpers.h"

namespace quillset {

namespace {

constexpr QChar kSeparator = QLatin1Char('/');

QString refusalText(const QString& path)
{
    // The two CRs show as a blank line between the path and the sentence once displayLineBreaks
    // has run. This text is shown whenever PathIsMissing reports the path.
    return path + QStringLiteral("\r\r") +
           QStringLiteral("was not added because it has bad characters in the filename.");
}

// The folder list of one chosen or dropped folder, expanded with everything below it.
QStringList folderTree(AppContext& context, FileSystem& fileSystem, const QString& folder)
{
    // Folder-list entries end in "/", which AddFilesOfFolderEntry strips again.
    QStringList folders{folder + kSeparator};
    // The ending pointer lets the scan stop when the program closes midway.
    GetSubDirectories2016(context.prompts, folders, true, fileSystem, &context.ending);
    return folders;
}

// Statements 116 to 150 for one result text of the open dialog: one path, or a folder and its names.
void addChosenFiles(Guarded& procedure, const FileListSite& site, const QString& fileName)
{
    Prompts& prompts = site.context.prompts;
    QStringList parts;
    // A result text is either one full path or a folder followed by names, all NUL-separated. For
    // "/d\0a.xls\0b.xls", parts are "/d", "a.xls" and "b.xls", so last is 2 and the loop adds
    // "/d/a.xls" and "/d/b.xls".
    procedure.line(116, [&] { parts = fileName.split(QChar(0)); });
    const qsizetype last = parts.size() - 1;
    // A single part means the text was already a full path.
    if (last == 0) { // 118
        QString path;
        procedure.line(120, [&] { path = parts[0]; });
        if (procedure.test(122, [&] { return !PathIsMissing(path, site.list.fileSystem()); }))
            procedure.line(124, [&] { site.list.addEntry(path); });
        else
            procedure.line(126, [&] { prompts.messageBox(refusalText(path), MsgBox::OkOnly); });
        return;
    }
    qsizetype first = 1;
    procedure.line(130, [&] { first = 1; });
    for (qsizetype i = first; i <= last && !procedure.ended(); ++i) { // 132, 138
        QString path;
        procedure.line(140, [&] { path = parts[0] + kSeparator + parts[i]; });
        procedure.line(142, [&] { path = CollapseBackslashes(path); });
        if (procedure.test(144, [&] { return !PathIsMissing(path, site.list.fileSystem()); }))
            procedure.line(146, [&] { site.list.addEntry(path); });
        else
            procedure.line(148, [&] { prompts.messageBox(refusalText(path), MsgBox::OkOnly); });
    } // 150
}

} // namespace

void AddFilesOfFolderEntry(FileList& list, const QString& entry, const QString& pattern)
{
    AddFilesOfFolderEntry(list, entry, pattern, list.fileSystem());
}

void AddFilesOfFolderEntry(FileList& list, const QString& entry, const QString& pattern, FileSystem& fileSystem)
{
    // The entry's trailing "/" is dropped before listing: "/d/sub/" is listed as "/d/sub".
    for (const QString& path : FilesToListInFolder(entry.left(entry.size() - 1), pattern, fileSystem))
        list.addEntry(CollapseBackslashes(path));
}

void AddExcelFiles(const FileListSite& site)
{
    Prompts& prompts = site.context.prompts;
    Guarded procedure(prompts, appLocation("Form1", "PushButton1_Click"));
    // Only the too-small file-name buffer error gets this message. Returning false leaves every
    // other error to the procedure's usual handling.
    procedure.setErrorHandler([&](const AppError& error) {
        if (error.number() != kFileNameBufferTooSmall)
            return false;
        prompts.messageBox(QStringLiteral("You've selected too many files to add.") + QStringLiteral("\r\r") +
                               QStringLiteral("Please try adding via the \"Add All\" button."),
                           MsgBox::OkOnly);
        return true;
    });

    OpenFileRequest dialog;
    QStringList fileNames;
    procedure.line(104, [&] { fileNames.clear(); });
    procedure.line(106, [&] { dialog.multiSelect = true; }); // the read-only box, Explorer style, long names
    procedure.line(108, [&] { dialog.title = QStringLiteral("Add File(s) - Hold Ctrl to select multiple files"); });
    // The workbooks' filter first, as ever; then every office document the engine edits.
    procedure.line(110, [&] {
        dialog.filter = QStringLiteral("Excel Files (*.xl*)|*.xl*|Office Documents|"
                                       "*.xl*;*.doc;*.docx;*.docm;*.dot;*.dotx;*.dotm;*.ppt;*.pptx;*.pptm;*.pot;"
                                       "*.potx;*.potm;*.pps;*.ppsx;*.ppsm;*.ods;*.ots;*.odt;*.ott;*.odp;*.otp|");
    });
    // The filter chosen last time is shown first again; a store that cannot be read shows the first.
    try {
        // An unreadable store leaves the name empty, and the dialog keeps its first filter.
        dialog.selectedFilter = site.context.settings.read(QStringLiteral("OpenFilter"), QString());
    } catch (const std::exception&) {
    }
    // openFileDialog writes the chosen filter's name back into dialog.selectedFilter.
    procedure.line(112, [&] { fileNames = prompts.openFileDialog(site.window.dialogOwner(), dialog); });
    try {
        // A cancelled dialog returns no names, so the filter saved last time stays. A failed write
        // is dropped so that the files chosen are still added.
        if (!fileNames.isEmpty() && !dialog.selectedFilter.isEmpty())
            site.context.settings.write(QStringLiteral("OpenFilter"), dialog.selectedFilter);
    } catch (const std::exception&) {
        // Only the next dialog's first filter depends on it.
    }
    if (procedure.ended() || fileNames.isEmpty()) // 114
        return;
    // The dialog gives one result text for each folder the files were chosen in.
    for (const QString& fileName : std::as_const(fileNames)) {
        // The procedure can end inside addChosenFiles, and the remaining result texts are then
        // skipped.
        if (procedure.ended())
            return;
        addChosenFiles(procedure, site, fileName);
    }
}

void AddAllExcelFilesInFolder(const FileListSite& site)
{
    AppContext& context = site.context;
    Guarded procedure(context.prompts, appLocation("Form1", "PushButton4_Click"));

    QString extension;
    procedure.line(100, [&] {
        // The first run offers "xl*"; later runs offer the extension last entered.
        extension = context.prompts.inputBox(QStringLiteral("Enter file extension to load:") + QStringLiteral("\r\r") +
                                                 QStringLiteral("(* for all files, txt for all txt files, doc for "
                                                                "all doc files, etc.)"),
                                             QString(),
                                             context.settings.read(QStringLiteral("Extension"), QStringLiteral("xl*")));
    });
    // A cancelled input box and an empty answer both return here.
    if (extension.isEmpty()) // 102
        return;
    procedure.line(104, [&] { context.settings.write(QStringLiteral("Extension"), extension); });

    QString folder;
    procedure.line(106, [&] {
        folder = BrowseForFolder(context.prompts, site.window.dialogOwner(), QStringLiteral("Please select folder:"),
                                 context.settings.read(QStringLiteral("LastFolder"), QString()));
    });
    if (folder.isEmpty()) // 108
        return;
    procedure.line(110, [&] { context.settings.write(QStringLiteral("LastFolder"), folder); });
    // The hourglass also marks the window as busy, and ClearList checks it.
    procedure.line(112, [&] { site.window.setMousePointer(Pointer::Hourglass); });

    QStringList folders;
    // The remembering view lets the file pass below reuse each folder's listing from the scan
    // instead of reading it twice.
    RememberingFileSystem fileSystem(site.list.fileSystem());
    procedure.line(114, [&] { folders = folderTree(context, fileSystem, folder); });
    // A program that ended during the scan adds nothing.
    if (ProgramIsEnding(context))
        return;
    // Several extensions may be given at once, separated by ";".
    QStringList patterns;
    // "xls; doc" becomes "*.xls;*.doc", and "*" becomes "*.*", which matches every name. An answer
    // of only ";" leaves an empty pattern, which matches no file.
    for (const QString& each : extension.split(QLatin1Char(';'), Qt::SkipEmptyParts))
        patterns << QStringLiteral("*.") + each.trimmed();
    const QString pattern = patterns.join(QLatin1Char(';'));
    for (const QString& entry : std::as_const(folders))
        procedure.line(116, [&] { AddFilesOfFolderEntry(site.list, entry, pattern, fileSystem); });
    procedure.line(118, [&] { site.window.setMousePointer(Pointer::Default); });
}

void ClearList(const FileListSite& site)
{
    Guarded procedure(site.context.prompts, appLocation("Form1", "PushButton8_Click"));
    procedure.line(100, [&] {
        // The list is cleared only when the window is not showing the hourglass.
        if (site.window.mousePointer() != Pointer::Hourglass)
            site.list.clearEntries();
    });
}

void AddDroppedPaths(const FileListSite& site, const QStringList& paths)
{
    FileSystem& fileSystem = site.list.fileSystem();
    try {
        for (const QString& path : paths) {
            // Anything that is not a folder is added as dropped, without a check that it exists.
            if (!IsDirectory(path, fileSystem)) {
                site.list.addEntry(path);
                continue;
            }
            // Each dropped folder gets its own remembering view, so each listing is taken over
            // once by its file pass.
            RememberingFileSystem scanned(fileSystem);
            for (const QString& entry : folderTree(site.context, scanned, path)) {
                // The check runs once per folder entry, so the files already added stay when the
                // program ends.
                if (ProgramIsEnding(site.context))
                    return;
                AddFilesOfFolderEntry(site.list, entry, QStringLiteral("*.*"), scanned);
            }
        }
    } catch (const std::exception&) {
        // A drop has no report of its own: an unreadable or vanished folder ends this drop, and what was
        // added so far stays.
    }
}

} // namespace quillset
