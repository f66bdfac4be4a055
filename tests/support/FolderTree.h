#pragma once

#include "platform/FileSystem.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QStringList>
#include <QTemporaryDir>

#include <cerrno>
#include <map>

namespace quillset::test {

// A real folder tree made at test time under a temporary folder.
class FolderTree {
public:
    QString root() const { return dir_.path(); }
    QString path(const QString& relative) const { return dir_.path() + QLatin1Char('/') + relative; }

    void file(const QString& relative, const QByteArray& content = "x")
    {
        QDir().mkpath(QFileInfo(path(relative)).absolutePath());
        QFile f(path(relative));
        if (f.open(QIODevice::WriteOnly))
            f.write(content);
    }
    void folder(const QString& relative) { QDir().mkpath(path(relative)); }
    // A symbolic link at relative pointing to target (as given: relative targets stay relative).
    bool link(const QString& target, const QString& relative) { return QFile::link(target, path(relative)); }

    // The folder's names in the order the file system returns them, read independently of the program.
    static QStringList readOrder(const QString& folder, QDir::Filters filters)
    {
        return QDir(folder).entryList(filters | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    }

private:
    QTemporaryDir dir_;
};

// The real file system, except for folders told to fail when read or examined.
class FailingFileSystem : public FileSystem {
public:
    std::map<QString, int> readFailures;   // folder path (with trailing "/") -> errno for readDirectory
    std::map<QString, int> statusFailures; // path -> errno for linkStatus, after failAfter successful calls
    int failAfter = 0;
    QStringList reads; // the folders read, in order
    QStringList looks; // the paths whose own status was asked, in order

    int linkStatus(const QString& path, PathStatus& status) override
    {
        looks << path;
        if (auto it = statusFailures.find(path); it != statusFailures.end() && calls_[path]++ >= failAfter)
            return it->second;
        return FileSystem::system().linkStatus(path, status);
    }
    int status(const QString& path, PathStatus& status) override { return FileSystem::system().status(path, status); }
    int readDirectory(const QString& path, std::vector<DirectoryEntry>& entries) override
    {
        reads << path;
        if (auto it = readFailures.find(path); it != readFailures.end())
            return it->second;
        return FileSystem::system().readDirectory(path, entries);
    }

private:
    std::map<QString, int> calls_;
};

// The real file system with one folder mounted a second time inside the tree, as a bind mount does:
// every path under the mount point is the same path under the mounted folder.
class MountedFileSystem : public FileSystem {
public:
    MountedFileSystem(QString mountPoint, QString mounted)
        : mountPoint_(std::move(mountPoint))
        , mounted_(std::move(mounted))
    {
    }

    int linkStatus(const QString& path, PathStatus& status) override
    {
        return FileSystem::system().linkStatus(resolve(path), status);
    }
    int status(const QString& path, PathStatus& status) override
    {
        return FileSystem::system().status(resolve(path), status);
    }
    int readDirectory(const QString& path, std::vector<DirectoryEntry>& entries) override
    {
        return FileSystem::system().readDirectory(resolve(path), entries);
    }

private:
    QString resolve(const QString& path) const
    {
        return path.startsWith(mountPoint_) ? mounted_ + path.mid(mountPoint_.size()) : path;
    }

    QString mountPoint_;
    QString mounted_;
};

} // namespace quillset::test
