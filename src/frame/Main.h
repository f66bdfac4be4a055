#pragma once

#include <QCursor>
#include <QString>

namespace quillset {

class Environment;

inline const QString kDisplayName = QStringLiteral("Quillset Software");

// The display name without its last word, shortened word by word to at most 40 characters.
QString applicationTitleFor(const QString& displayName);
void SetApplicationTitle();

// Whether the file system reports a last-modified time for the path; never fails.
bool HasFileDate(const QString& path);

// The user's desktop folder and one "/"; throws AppError when none can be had.
QString DesktopFolderPath(Environment& environment);

// A cursor file (.cur, or any image format Qt reads) with its hot spot; throws AppError when unreadable.
QCursor loadCursorFile(const QString& path);

// Closes every window and ends the event loop; later code can ask whether the program is ending.
void EndProgram();
bool ProgramIsEnding();
void resetProgramEndingForTests();

} // namespace quillset
