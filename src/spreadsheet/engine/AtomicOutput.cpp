#include "AtomicOutput.h"

#include "EngineError.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillset::engine {

namespace {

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

} // namespace

AtomicOutput::AtomicOutput(std::string targetPath)
    : target_(std::move(targetPath))
{
    std::string folder = folderOf(target_);
    std::string pattern = folder + (folder == "/" ? "" : "/") + ".quillset-save-XXXXXX";
    int fd = ::mkstemp(pattern.data());
    if (fd < 0)
        throw EngineError("Cannot save \"" + target_ + "\": cannot create a file in folder \"" + folder + "\" (" +
                          systemReason() + ")");
    // mkstemp gives 0600; a saved workbook gets the mode any new file would get.
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    temporary_ = pattern;
    file_ = ::fdopen(fd, "wb");
    if (!file_) {
        ::close(fd);
        ::unlink(temporary_.c_str());
        throw EngineError("Cannot save \"" + target_ + "\": " + systemReason());
    }
    std::setvbuf(file_, nullptr, _IOFBF, 64 * 1024);
}

AtomicOutput::~AtomicOutput()
{
    if (file_)
        std::fclose(file_);
    if (!committed_ && !temporary_.empty())
        ::unlink(temporary_.c_str());
}

void AtomicOutput::write(const void* data, std::size_t size)
{
    if (size == 0)
        return;
    if (std::fwrite(data, 1, size, file_) != size)
        throw EngineError("Cannot save \"" + target_ + "\": write failed (" + systemReason() + ")");
    position_ += size;
}

void AtomicOutput::commit()
{
    // No fsync: it costs more than the whole copy of a small workbook (about 7 ms each here, so a
    // batch of 500 would take seconds where copying takes tenths), and a plain copy gives no more.
    // Write errors, a full disk included, still surface from the writes, the flush and the close,
    // and the rename makes the result appear whole or not at all.
    bool ok = std::fflush(file_) == 0;
    int closed = std::fclose(file_);
    file_ = nullptr;
    if (!ok || closed != 0)
        throw EngineError("Cannot save \"" + target_ + "\": write failed (" + systemReason() + ")");
    if (::rename(temporary_.c_str(), target_.c_str()) != 0)
        throw EngineError("Cannot save \"" + target_ + "\": " + systemReason());
    committed_ = true;
}

} // namespace quillset::engine
