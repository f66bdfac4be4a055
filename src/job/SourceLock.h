#pragma once

#include <string>

namespace quillset::job {

// An exclusive lock on the file at a path, held from before it is read until it has been replaced, so
// that saves of one file over itself (from any number of processes) take turns and each one reads what
// the one before it wrote. It is an open file description lock: threads of one process exclude each
// other too, and the kernel drops it when its holder dies.
//
// A save replaces the file by a rename, so a saver that waited holds the lock on a file the path no
// longer names: it then locks the file the path names now. Only regular files are locked; a path that
// cannot be opened for writing is left unlocked (its save is refused anyway), and a file that another
// program holds with a lock of the older, per-process kind is not waited for (as before this lock).
class SourceLock {
public:
    explicit SourceLock(const std::string& path);
    ~SourceLock();
    SourceLock(const SourceLock&) = delete;
    SourceLock& operator=(const SourceLock&) = delete;

    bool locked() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

} // namespace quillset::job
