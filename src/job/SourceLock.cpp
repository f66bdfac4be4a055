#include "job/SourceLock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillset::job {

namespace {

struct flock wholeFile(short type)
{
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0; // to the end, however long it grows
    return lock;
}

// Whether a lock that another holds is one of the older, per-process kind (which gives its owner's
// process id; an open file description lock gives -1), as programs that are not saves of ours take.
bool heldByAnotherProgram(int fd)
{
    struct flock probe = wholeFile(F_WRLCK);
    return ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK && probe.l_pid > 0;
}

bool waitForLock(int fd)
{
    struct flock lock = wholeFile(F_WRLCK);
    if (::fcntl(fd, F_OFD_SETLK, &lock) == 0)
        return true;
    if ((errno != EAGAIN && errno != EACCES) || heldByAnotherProgram(fd))
        return false;
    while (::fcntl(fd, F_OFD_SETLKW, &lock) != 0)
        if (errno != EINTR)
            return false;
    return true;
}

} // namespace

SourceLock::SourceLock(const std::string& path)
{
    // A few rounds at most: each one means another save replaced the file while this one waited.
    for (int round = 0; round < 1000; ++round) {
        struct stat byName {};
        if (::stat(path.c_str(), &byName) != 0 || !S_ISREG(byName.st_mode))
            return;
        int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return;
        struct stat byFd {};
        if (!waitForLock(fd) || ::fstat(fd, &byFd) != 0) {
            ::close(fd);
            return;
        }
        if (::stat(path.c_str(), &byName) == 0 && byName.st_dev == byFd.st_dev && byName.st_ino == byFd.st_ino) {
            fd_ = fd;
            return;
        }
        ::close(fd); // replaced meanwhile: the lock is on a file no longer named so
    }
}

SourceLock::~SourceLock()
{
    if (fd_ >= 0)
        ::close(fd_);
}

} // namespace quillset::job
