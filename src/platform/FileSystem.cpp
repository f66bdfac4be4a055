/*
 * Implements the FileSystem seam with POSIX calls, converting paths with QFile's file-name
 * encoding both ways. lstat and stat fill a PathStatus with type, device and inode. opendir and
 * readdir list a folder with the type each directory entry reports. system() hands out one
 * instance, made on first use.
 */
#include "platform/FileSystem.h"

#include <QFile>

#include <cerrno>
#include <dirent.h>
#include <sys/stat.h>

namespace quillset {

namespace {

PathStatus::Type typeOfMode(mode_t mode)
{
    if (S_ISREG(mode))
        return PathStatus::Type::Regular;
    if (S_ISDIR(mode))
        return PathStatus::Type::Directory;
    if (S_ISLNK(mode))
        return PathStatus::Type::SymLink;
    return PathStatus::Type::Other;
}

PathStatus::Type typeOfEntry(unsigned char direntType)
{
    switch (direntType) {
    case DT_REG: return PathStatus::Type::Regular;
    case DT_DIR: return PathStatus::Type::Directory;
    case DT_LNK: return PathStatus::Type::SymLink;
    default: return PathStatus::Type::Other; // DT_UNKNOWN too: the caller asks again when it matters
    }
}

// On failure, returns the errno the stat call left and leaves status as it was; errno is read
// first, before anything else could change it.
int fill(int result, const struct stat& info, PathStatus& status)
{
    if (result != 0)
        return errno;
    status.type = typeOfMode(info.st_mode);
    status.device = std::uint64_t(info.st_dev);
    status.inode = std::uint64_t(info.st_ino);
    return 0;
}

class SystemFileSystem : public FileSystem {
public:
    int linkStatus(const QString& path, PathStatus& status) override
    {
        struct stat info {};
        return fill(::lstat(QFile::encodeName(path).constData(), &info), info, status);
    }

    int status(const QString& path, PathStatus& status) override
    {
        struct stat info {};
        return fill(::stat(QFile::encodeName(path).constData(), &info), info, status);
    }

    int readDirectory(const QString& path, std::vector<DirectoryEntry>& entries) override
    {
        entries.clear();
        DIR* dir = ::opendir(QFile::encodeName(path).constData());
        if (!dir)
            return errno;
        int error = 0;
        for (;;) {
            // readdir returns null both at the end and on error, so errno is cleared first; only a
            // nonzero errno afterwards marks a failure.
            errno = 0;
            const dirent* entry = ::readdir(dir);
            if (!entry) {
                error = errno;
                break;
            }
            const char* name = entry->d_name;
            // Skips exactly "." and ".."; names such as "..x" or ".hidden" are kept.
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
                continue;
            entries.push_back({QFile::decodeName(name), typeOfEntry(entry->d_type)});
        }
        ::closedir(dir);
        // On an error, the names read before it stay in entries, and the folder is closed either
        // way.
        return error;
    }
};

} // namespace

FileSystem& FileSystem::system()
{
    // A function-local static is constructed once, on the first call, even with several threads.
    static SystemFileSystem instance;
    return instance;
}

} // namespace quillset
