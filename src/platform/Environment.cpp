#include "Environment.h"

#include "AppError.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <unistd.h>

namespace quillset {

QString SystemEnvironment::desktopFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
}

QStringList SystemEnvironment::runningProcessNames()
{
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
        if (mine && !name.isEmpty())
            names << name;
    }
    return names;
}

} // namespace quillset
