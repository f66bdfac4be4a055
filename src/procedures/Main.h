#pragma once

#include <QString>

namespace quillset {

struct AppContext;
class Environment;
class Prompts;

inline const QString kDisplayName = QStringLiteral("Quillset Software");

// The display name without its last word, shortened word by word to at most 40 characters.
QString applicationTitleFor(const QString& displayName);
// Gives every box without a title of its own the program's title.
void SetApplicationTitle(Prompts& prompts);

// Whether the file system reports a last-modified time for the path; never fails.
bool HasFileDate(const QString& path);

// The user's desktop folder and one "/"; throws AppError when none can be had.
QString DesktopFolderPath(Environment& environment);

// Closes every window and ends the event loop (through the context's end action); later code can ask
// whether the program is ending.
void EndProgram(AppContext& context);
bool ProgramIsEnding(const AppContext& context);

} // namespace quillset
