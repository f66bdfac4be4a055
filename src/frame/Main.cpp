/*
 * Holds program-wide helpers: building the application title from the display name, probing files,
 * finding the desktop folder, loading cursor files and ending the program. A file-local flag
 * records that ending has begun; EndProgram sets it, ProgramIsEnding reads it, and only the test
 * reset clears it.
 */
#include "frame/Main.h"

#include "platform/AppError.h"
#include "platform/Environment.h"
#include "platform/Prompts.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPixmap>
#include <QWidget>

#include <sys/stat.h>

namespace quillset {

namespace {
bool programEnding = false;
}

QString applicationTitleFor(const QString& displayName)
{
    QString title = displayName;
    // The last word is always dropped once, then further words while the title is over 40
    // characters: "Alpha Beta" gives "Alpha". A name with no blank, or one that runs out of blanks
    // while still too long, throws.
    do {
        qsizetype blank = title.lastIndexOf(QLatin1Char(' '));
        if (blank < 0)
            throw AppError::invalidArgument(); // a one-word name cannot lose its last word
        title = title.left(blank);
    } while (title.size() > 40);
    return title;
}

void SetApplicationTitle()
{
    setApplicationTitle(applicationTitleFor(kDisplayName));
}

bool HasFileDate(const QString& path)
{
    if (path.isEmpty())
        return false;
    struct stat info {};
    // Only the success of stat counts; any failure, missing file or otherwise, gives false.
    return ::stat(QFile::encodeName(path).constData(), &info) == 0;
}

QString DesktopFolderPath(Environment& environment)
{
    QString folder = environment.desktopFolder();
    if (folder.isEmpty())
        throw AppError::invalidArgument();
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

QCursor loadCursorFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw AppError(53, QStringLiteral("File not found: %1").arg(path));
    QByteArray bytes = file.readAll();
    QImage image;
    if (!image.loadFromData(bytes))
        throw AppError(481, QStringLiteral("Invalid picture: %1").arg(path));
    int hotX = -1;
    int hotY = -1;
    // A .cur file (type 2) keeps the hot spot of its first image in the directory entry.
    auto u16 = [&](int at) { return quint16(quint8(bytes[at]) | (quint8(bytes[at + 1]) << 8)); };
    // Offsets follow the .cur layout: a 6-byte header (reserved 0, type 2, count), then 16-byte
    // entries whose bytes 4 to 7 hold the hot spot, so 22 bytes cover the first entry. Other
    // images keep -1, which QCursor takes as the centre.
    if (bytes.size() >= 22 && u16(0) == 0 && u16(2) == 2) {
        hotX = u16(10);
        hotY = u16(12);
    }
    return QCursor(QPixmap::fromImage(image), hotX, hotY);
}

void EndProgram()
{
    if (programEnding)
        return;
    // Set before any window closes, so a call made while they close returns at once instead of
    // closing them again.
    programEnding = true;
    for (QWidget* window : QApplication::topLevelWidgets())
        window->close();
    QCoreApplication::exit(0);
}

bool ProgramIsEnding()
{
    return programEnding;
}
void resetProgramEndingForTests()
{
    programEnding = false;
}

} // namespace quillset
