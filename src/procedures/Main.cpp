/*
 * Program-wide helpers: the title cut from the display name, a stat-based existence test for
 * paths, the desktop folder ending in one slash, and ending the program through the context's
 * shared ProgramEnding state.
 */
#include "procedures/Main.h"

#include "platform/AppError.h"
#include "platform/Environment.h"
#include "platform/Prompts.h"
#include "procedures/AppContext.h"

#include <QFile>

#include <sys/stat.h>

namespace quillset {

QString applicationTitleFor(const QString& displayName)
{
    QString title = displayName;
    // At least one word is dropped before the length is tested: "Quillset Software" loses
    // "Software" at blank 8 and returns "Quillset", already within 40. A name still too long once
    // one word remains throws.
    do {
        qsizetype blank = title.lastIndexOf(QLatin1Char(' '));
        if (blank < 0)
            throw AppError::invalidArgument(); // a one-word name cannot lose its last word
        title = title.left(blank);
    } while (title.size() > 40);
    return title;
}

void SetApplicationTitle(Prompts& prompts)
{
    prompts.setApplicationTitle(applicationTitleFor(kDisplayName));
}

bool HasFileDate(const QString& path)
{
    if (path.isEmpty())
        return false;
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0;
}

QString DesktopFolderPath(Environment& environment)
{
    QString folder = environment.desktopFolder();
    if (folder.isEmpty())
        throw AppError::invalidArgument();
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

void EndProgram(AppContext& context)
{
    context.ending.end();
}

bool ProgramIsEnding(const AppContext& context)
{
    return context.ending.isEnding();
}

} // namespace quillset
