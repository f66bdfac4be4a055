#pragma once

#include <QString>

#include <cstdint>
#include <vector>

namespace quillset {

// What the file system says about one path.
struct PathStatus {
    enum class Type { Regular, Directory, SymLink, Other };
    Type type = Type::Other;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

// One name of a folder as the folder lists it. Type is Other when the listing does not say.
struct DirectoryEntry {
    QString name;
    PathStatus::Type type = PathStatus::Type::Other;
};

// The file-system calls the folder routines make, behind one seam so that tests can make a folder fail.
// Every call returns 0 or the system's error number (errno).
class FileSystem {
public:
    virtual ~FileSystem() = default;

    // The path itself; a symbolic link is not followed.
    virtual int linkStatus(const QString& path, PathStatus& status) = 0;
    // The path with symbolic links followed.
    virtual int status(const QString& path, PathStatus& status) = 0;
    // The folder's names in the order the file system returns them, without "." and "..".
    virtual int readDirectory(const QString& path, std::vector<DirectoryEntry>& entries) = 0;

    // The real one.
    static FileSystem& system();
};

} // namespace quillset
