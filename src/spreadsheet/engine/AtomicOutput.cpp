#include "AtomicOutput.h"

#include "EngineError.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace quillset::engine {

namespace {

constexpr std::size_t kBufferSize = 64 * 1024;

std::string folderOf(const std::string& path)
{
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string systemReason()
{
    return std::strerror(errno);
}

// A random name for the temporary file. Not mkstemp: that creates the file with mode 0600, and
// giving a saved workbook the mode any new file would get then takes two umask calls and an fchmod
// per save; opening with 0666 lets the kernel apply the umask (and any default ACL) itself.
std::string randomSuffix()
{
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937_64 generator{(std::uint64_t(std::random_device{}()) << 32) ^ std::random_device{}() ^
                                           std::uint64_t(::getpid())};
    std::uint64_t bits = generator();
    std::string suffix(8, ' ');
    for (char& c : suffix) {
        c = kLetters[bits % (sizeof kLetters - 1)];
        bits /= sizeof kLetters - 1;
    }
    return suffix;
}

} // namespace

AtomicOutput::AtomicOutput(std::string targetPath)
    : target_(std::move(targetPath))
{
    std::string folder = folderOf(target_);
    std::string stem = folder + (folder == "/" ? "" : "/") + ".quillset-save-";
    for (int attempt = 0; fd_ < 0; ++attempt) {
        std::string candidate = stem + randomSuffix();
        fd_ = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ >= 0)
            temporary_ = std::move(candidate);
        else if (errno != EEXIST || attempt >= 100)
            throw EngineError("Cannot save \"" + target_ + "\": cannot create a file in folder \"" + folder + "\" (" +
                              systemReason() + ")");
    }
}

AtomicOutput::~AtomicOutput()
{
    if (fd_ >= 0)
        ::close(fd_);
    if (!committed_ && !temporary_.empty())
        ::unlink(temporary_.c_str());
}

void AtomicOutput::fail(const std::string& what) const
{
    throw EngineError("Cannot save \"" + target_ + "\": " + what + " (" + systemReason() + ")");
}

void AtomicOutput::writeOut(const char* data, std::size_t size)
{
    while (size > 0) {
        ssize_t n = ::write(fd_, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            fail("write failed");
        }
        data += n;
        size -= std::size_t(n);
    }
}

void AtomicOutput::flush()
{
    if (buffered_ == 0)
        return;
    std::size_t size = buffered_;
    buffered_ = 0;
    writeOut(buffer_.get(), size);
}

void AtomicOutput::write(const void* data, std::size_t size)
{
    if (size == 0)
        return;
    if (fd_ < 0) {
        errno = EBADF;
        fail("write failed");
    }
    const auto* bytes = static_cast<const char*>(data);
    if (buffered_ + size > kBufferSize) {
        flush();
        if (size >= kBufferSize) {
            writeOut(bytes, size);
            position_ += size;
            return;
        }
    }
    if (!buffer_)
        buffer_ = std::make_unique_for_overwrite<char[]>(kBufferSize);
    std::memcpy(buffer_.get() + buffered_, bytes, size);
    buffered_ += size;
    position_ += size;
}

std::uint64_t AtomicOutput::copyFrom(int sourceFd, std::uint64_t offset, std::uint64_t length)
{
    if (!kernelCopy_ || length == 0 || fd_ < 0)
        return 0;
    flush();
    std::uint64_t copied = 0;
    auto from = off_t(offset);
    while (copied < length) {
        auto chunk = std::size_t(std::min<std::uint64_t>(length - copied, 1u << 30));
        ssize_t n = ::copy_file_range(sourceFd, &from, fd_, nullptr, chunk, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP && errno != EBADF &&
            errno != EPERM)
            fail("write failed");
        if (n <= 0) {
            // Not between these files (or nothing more to copy): the caller writes the rest.
            kernelCopy_ = false;
            break;
        }
        copied += std::uint64_t(n);
    }
    position_ += copied;
    return copied;
}

void AtomicOutput::commit()
{
    // No fsync: it costs more than the whole copy of a small workbook (about 7 ms each here, so a
    // batch of 500 would take seconds where copying takes tenths), and a plain copy gives no more.
    // Write errors, a full disk included, still surface from the writes and the close, and the
    // rename makes the result appear whole or not at all.
    flush();
    int closed = ::close(fd_);
    fd_ = -1;
    if (closed != 0)
        fail("write failed");
    if (::rename(temporary_.c_str(), target_.c_str()) != 0)
        throw EngineError("Cannot save \"" + target_ + "\": " + systemReason());
    committed_ = true;
}

} // namespace quillset::engine
