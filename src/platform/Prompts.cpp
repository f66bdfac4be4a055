/*
 * Gives Prompts' message box its default title and turns the files chosen in an open-file dialog
 * into one result text per folder.
 */
#include "platform/Prompts.h"

#include "platform/AppError.h"

#include <QFileInfo>

namespace quillset {

int Prompts::messageBox(const QString& text, int style, const QString& title)
{
    // An empty title falls back to the application title.
    return showMessage(text, style, title.isEmpty() ? applicationTitle() : title);
}

QStringList openFileResultTexts(const QStringList& chosenPaths, int maxFileSize)
{
    QStringList folders;
    QList<QStringList> pathsByFolder;
    for (const QString& path : chosenPaths) {
        const QString folder = QFileInfo(path).path();
        qsizetype at = folders.indexOf(folder);
        // Folders keep the order in which they first appear.
        if (at < 0) {
            at = folders.size();
            folders << folder;
            pathsByFolder.append(QStringList());
        }
        pathsByFolder[at] << path;
    }
    QStringList results;
    qsizetype total = 0;
    for (qsizetype i = 0; i < folders.size(); ++i) {
        const QStringList& paths = pathsByFolder[i];
        // "/a/x" alone gives "/a/x"; "/a/x" with "/a/y" gives "/a", then NUL and "x", then NUL and
        // "y".
        QString result = paths.size() == 1 ? paths.front() : folders[i];
        if (paths.size() > 1) {
            for (const QString& path : paths)
                result += QChar(0) + QFileInfo(path).fileName();
        }
        total += result.size();
        results << result;
    }
    // The total counts every character, NULs included, and is checked only after all texts are
    // built, so an overflow returns no texts at all.
    if (total > maxFileSize)
        throw AppError(kFileNameBufferTooSmall, QStringLiteral("The file name buffer is too small."));
    return results;
}

} // namespace quillset
