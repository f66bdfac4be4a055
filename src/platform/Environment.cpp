/*
 * Answers the Environment questions from the running Linux system. The desktop folder comes from
 * Qt's standard locations, with the home folder as the fallback. The current user's processes come
 * from reading the status file of each numeric entry under /proc.
 */
#include "platform/Environment.h"

#include "platform/AppError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <unistd.h>

namespace quillset {

QString SystemEnvironment::desktopFolder()
{
    // The desktop folder is named even on an account that has none; the home folder is there instead.
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    // An empty location is passed on as the "" the interface promises; a desktop path that is
    // named but not an existing folder falls back to the home folder.
    if (desktop.isEmpty() || QFileInfo(desktop).isDir())
        return desktop;
    return QDir::homePath();
}

QStringList SystemEnvironment::runningProcessNames()
{
    // Without /proc no process can be listed, so the call fails rather than reporting none.
    QDir proc(QStringLiteral("/proc"));
    if (!proc.exists())
        throw AppError::pathNotFound();
    const QString me = QString::number(::getuid());
    QStringList names;
    for (const QString& pid : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        pid.toInt(&numeric);
        if (!numeric)
            continue;
        QFile status(proc.filePath(pid + QStringLiteral("/status")));
        if (!status.open(QIODevice::ReadOnly))
            continue; // the process ended meanwhile
        QString name;
        bool mine = false;
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("Name:"))
                name = QString::fromUtf8(line.mid(5).trimmed());
            else if (line.startsWith("Uid:"))
                mine = QString::fromUtf8(line.mid(4).trimmed()).section(QLatin1Char('\t'), 0, 0) == me;
        }
        // Processes of other users, and status files without a name, are left out.
        if (mine && !name.isEmpty())
            names << name;
    }
    return names;
}

} // namespace quillset
