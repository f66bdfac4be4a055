#include "engine/AtomicOutput.h"

#include "engine/EngineError.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <random>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace quillset::engine {

namespace {

constexpr std::size_t kBufferSize = 64 * 1024;
constexpr std::string_view kTemporaryPrefix = ".quillset-save-";
constexpr std::size_t kSuffixLength = 8;

void (*stepObserver)(SaveStep) = nullptr;
bool unnamedTemporaryAllowed = true;

void observe(SaveStep step)
{
    if (stepObserver)
        stepObserver(step);
}

std::string folderOf(const std::string& path)
{
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string inFolder(const std::string& folder, std::string_view name)
{
    return folder + (folder == "/" ? "" : "/") + std::string(name);
}

std::string systemReason()
{
    return std::strerror(errno);
}

// A folder or file that refuses the save (permission, read-only file system, gone) refuses the target;
// anything else is the system failing.
ErrorKind kindOfSystemError(int error)
{
    switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
    case ENOENT:
    case ENOTDIR: return ErrorKind::RefusedTarget;
    default: return ErrorKind::InputOutput;
    }
}

bool isLetterOrDigit(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

std::string randomName()
{
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937_64 generator{(std::uint64_t(std::random_device{}()) << 32) ^ std::random_device{}() ^
                                           std::uint64_t(::getpid())};
    std::uint64_t bits = generator();
    std::string suffix(kSuffixLength, ' ');
    for (char& c : suffix) {
        c = kLetters[bits % (sizeof kLetters - 1)];
        bits /= sizeof kLetters - 1;
    }
    return std::string(kTemporaryPrefix) + suffix;
}

bool isTemporaryName(std::string_view name)
{
    if (name.size() != kTemporaryPrefix.size() + kSuffixLength || !name.starts_with(kTemporaryPrefix))
        return false;
    for (char c : name.substr(kTemporaryPrefix.size()))
        if (!isLetterOrDigit(c))
            return false;
    return true;
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The access ACL is kept by the kernel as this extended attribute.
constexpr std::string_view kAccessAcl = "system.posix_acl_access";

// Calls get (listxattr, getxattr and kin: they report the size they need when given none) until the
// text holds what it gives, which may grow meanwhile. -1 with errno when it fails.
template <class Get>
ssize_t readSized(std::string& into, Get get)
{
    for (int attempt = 0; attempt < 8; ++attempt) {
        ssize_t size = get(nullptr, 0);
        if (size < 0)
            return -1;
        into.resize(std::size_t(size) + 1);
        ssize_t got = get(into.data(), into.size());
        if (got >= 0) {
            into.resize(std::size_t(got));
            return got;
        }
        if (errno != ERANGE)
            return -1;
    }
    errno = ERANGE;
    return -1;
}

// The names of a list of extended attributes, each ended by a NUL as the kernel gives them.
std::vector<std::string> namesIn(const std::string& list)
{
    std::vector<std::string> names;
    for (std::size_t at = 0; at < list.size();) {
        std::size_t end = std::min(list.find('\0', at), list.size());
        if (end > at)
            names.push_back(list.substr(at, end - at));
        at = end + 1;
    }
    return names;
}

using Attributes = std::vector<std::pair<std::string, std::string>>;

// The extended attributes of the file at path (only the access ACL, if aclOnly), none where its file
// system keeps none. False, with errno, where one cannot be read.
bool readAttributes(const std::string& path, bool aclOnly, Attributes& found)
{
    std::string list = std::string(kAccessAcl) + '\0';
    if (!aclOnly &&
        readSized(list, [&](char* into, std::size_t size) { return ::listxattr(path.c_str(), into, size); }) < 0)
        return errno == EOPNOTSUPP;
    for (const std::string& name : namesIn(list)) {
        std::string value;
        if (readSized(value, [&](char* into, std::size_t size) {
                return ::getxattr(path.c_str(), name.c_str(), into, size);
            }) < 0) {
            if (errno == ENODATA || errno == EOPNOTSUPP)
                continue; // gone meanwhile, or no ACLs here
            return false;
        }
        found.emplace_back(name, std::move(value));
    }
    return true;
}

// A save holds a lock on its temporary file from before the file has a name until the rename, and
// the kernel drops it when the process dies however it dies. So an unlocked temporary file of this
// program is one whose save was killed, and any save may remove it.
void removeStaleTemporaries(const std::string& folder)
{
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    while (const dirent* entry = ::readdir(dir)) {
        if (!isTemporaryName(entry->d_name))
            continue;
        std::string path = inFolder(folder, entry->d_name);
        int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat byFd {};
        struct stat byName {};
        if (::fstat(fd, &byFd) == 0 && S_ISREG(byFd.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::lstat(path.c_str(), &byName) == 0 && sameFile(byFd, byName))
            ::unlink(path.c_str());
        ::close(fd);
    }
    ::closedir(dir);
}

// Folders as this process left them after its last save into them. Such a folder holds no file of a
// killed save unless it changed since, so the next save into it need not read it. While saves of this
// process are under way in a folder, its changes are theirs: saves on several threads into one folder
// would otherwise each find it changed and read it whole. (Only a save killed within that time, or
// within the same tick of the folder's clock as one of ours, could slip by; the next run removes it.)
struct CleanFolder {
    dev_t device;
    ino_t inode;
    struct timespec modified;
    int saving = 0; // saves of this process into it under way
};
std::mutex cleanFoldersLock;
std::vector<CleanFolder> cleanFolders;
constexpr std::size_t kCleanFoldersKept = 64;

bool sameTime(const struct timespec& a, const struct timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

CleanFolder* knownFolder(const struct stat& info)
{
    for (CleanFolder& known : cleanFolders)
        if (known.device == info.st_dev && known.inode == info.st_ino)
            return &known;
    return nullptr;
}

// A save begins in the folder: whether the folder is known to hold no file of a killed save.
bool enterFolder(const std::string& folder)
{
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0)
        return false;
    std::lock_guard lock(cleanFoldersLock);
    CleanFolder* known = knownFolder(info);
    if (!known) {
        if (cleanFolders.size() >= kCleanFoldersKept) {
            auto idle = std::find_if(cleanFolders.begin(), cleanFolders.end(),
                                     [](const CleanFolder& folder) { return folder.saving == 0; });
            if (idle == cleanFolders.end())
                return false;
            cleanFolders.erase(idle);
        }
        // Not clean yet: this save reads it, and saves beginning meanwhile may count on that.
        cleanFolders.push_back({info.st_dev, info.st_ino, info.st_mtim, 1});
        return false;
    }
    const bool clean = known->saving > 0 || sameTime(known->modified, info.st_mtim);
    ++known->saving;
    return clean;
}

// The save has ended; the folder is as this process left it.
void leaveFolder(const std::string& folder)
{
    struct stat info {};
    const bool seen = ::stat(folder.c_str(), &info) == 0;
    std::lock_guard lock(cleanFoldersLock);
    if (CleanFolder* known = seen ? knownFolder(info) : nullptr) {
        known->saving = std::max(0, known->saving - 1);
        known->modified = info.st_mtim;
    }
}

} // namespace

void AtomicOutput::setStepObserver(void (*observer)(SaveStep))
{
    stepObserver = observer;
}

void AtomicOutput::setUnnamedTemporaryAllowed(bool allowed)
{
    unnamedTemporaryAllowed = allowed;
}

AtomicOutput::AtomicOutput(std::string targetPath, const std::string& sourcePath, const SaveOptions& options)
    : target_(std::move(targetPath))
    , options_(options)
{
    resolveTarget(sourcePath);
    folder_ = folderOf(path_);
    checkTarget(sourcePath);
    source_ = sourcePath;
    if (!sourceState_)
        sourceState_ = stateOf(source_);
    inFolder_ = true;
    try {
        if (!enterFolder(folder_))
            removeStaleTemporaries(folder_);
        observe(SaveStep::Begun);
        create();
        observe(SaveStep::Created);
    } catch (...) {
        leaveFolder(folder_);
        throw;
    }
}

AtomicOutput::AtomicOutput(InMemory memory)
    : target_(std::move(memory.target))
    , inMemory_(true)
{
    fd_ = ::memfd_create("quillset-package", MFD_CLOEXEC);
    if (fd_ < 0)
        fail("cannot make a file in memory");
}

// Nothing is made: no temporary file, no count among the folder's saves.
AtomicOutput::AtomicOutput(CheckOnly, std::string targetPath, const SaveOptions& options)
    : target_(std::move(targetPath))
    , options_(options)
{
}

void AtomicOutput::checkSave(std::string targetPath, const std::string& sourcePath, const SaveOptions& options)
{
    AtomicOutput check(CheckOnly{}, std::move(targetPath), options);
    check.resolveTarget(sourcePath);
    check.folder_ = folderOf(check.path_);
    check.checkTarget(sourcePath);
}

AtomicOutput::~AtomicOutput()
{
    // The name goes before the lock, so that no other save sees it unlocked.
    if (!committed_ && !temporary_.empty())
        ::unlink(temporary_.c_str());
    if (fd_ >= 0)
        ::close(fd_);
    if (inFolder_)
        leaveFolder(folder_);
}

void AtomicOutput::fail(const std::string& what) const
{
    int error = errno;
    throw EngineError(kindOfSystemError(error),
                      "Cannot save \"" + target_ + "\": " + what + " (" + std::strerror(error) + ")", error);
}

void AtomicOutput::failWriting() const
{
    int error = errno;
    throw EngineError(ErrorKind::InputOutput,
                      "Cannot save \"" + target_ + "\": write failed (" + std::strerror(error) + ")", error);
}

// Saving a link over itself means the file it leads to: replacing the link would leave that file as it
// was and turn the link into a copy. A link that is not the source is the target's name, as any file is.
void AtomicOutput::resolveTarget(const std::string& sourcePath)
{
    path_ = target_;
    struct stat target {};
    struct stat source {};
    bool targetFound = sourcePath.empty() || ::lstat(target_.c_str(), &target) == 0;
    // Nothing of that name, not even a dangling link: the check of the target need not look again.
    targetMissing_ = !targetFound && errno == ENOENT;
    overSource_ =
        !sourcePath.empty() && targetFound && ::lstat(sourcePath.c_str(), &source) == 0 && sameFile(target, source);
    if (!overSource_ || !S_ISLNK(target.st_mode))
        return;
    char* resolved = ::realpath(target_.c_str(), nullptr);
    if (!resolved)
        fail("cannot follow the symbolic link to its file");
    path_ = resolved;
    std::free(resolved);
}

// The rename needs only the folder's permission, so without this a save would replace files the user
// may not change. The spreadsheet application refuses a read-only file even to an administrator, and
// so does this: root passes every permission check, but not a file with no write bit at all.
void AtomicOutput::checkTarget(const std::string& sourcePath)
{
    auto refuse = [&](const std::string& reason, int error = 0) {
        return EngineError(ErrorKind::RefusedTarget, "Cannot save \"" + target_ + "\": " + reason, error);
    };
    struct stat info {};
    if (!targetMissing_ && ::stat(path_.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode))
            throw refuse("a folder of that name exists");
        if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
            throw refuse("the existing file is read-only, so it is not replaced");
        if (::faccessat(AT_FDCWD, path_.c_str(), W_OK, AT_EACCESS) != 0) {
            int error = errno;
            throw refuse("the existing file may not be changed by this user (" + systemReason() +
                             "), so it is not replaced",
                         error);
        }
        // Its other names would keep the old file.
        if (overSource_ && info.st_nlink > 1 && !options_.breakHardLinks)
            throw refuse("it has " + std::to_string(info.st_nlink) +
                         " hard links; an in-place save would separate them");
        replacing_ = true;
        mode_ = info.st_mode & 07777;
        owner_ = info.st_uid;
        group_ = info.st_gid;
        if (!readAttributes(path_, false, attributes_))
            fail("cannot read the extended attributes of the existing file");
        return;
    }
    // A new file: the source's permission bits and ACL, or private where the source is gone. An ACL
    // that cannot be read is left out: narrower, never wider.
    mode_ = 0666;
    if (!sourcePath.empty() && ::stat(sourcePath.c_str(), &info) == 0) {
        mode_ = info.st_mode & 0777;
        // The state a change of the source is measured from, without a second look.
        sourceState_ = SourceState{info.st_dev, info.st_ino, info.st_size, info.st_mtim.tv_sec, info.st_mtim.tv_nsec};
    } else if (!sourcePath.empty()) {
        mode_ = 0600;
    }
    if (!sourcePath.empty() && !readAttributes(sourcePath, true, attributes_))
        attributes_.clear();
}

std::optional<AtomicOutput::SourceState> AtomicOutput::stateOf(const std::string& path)
{
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) != 0)
        return std::nullopt;
    return AtomicOutput::SourceState{info.st_dev, info.st_ino, info.st_size, info.st_mtim.tv_sec, info.st_mtim.tv_nsec};
}

bool AtomicOutput::sourceChanged() const
{
    std::optional<SourceState> now = stateOf(source_);
    return sourceState_ && now != sourceState_;
}

void AtomicOutput::create()
{
    if (!unnamedTemporaryAllowed || !createUnnamed())
        createNamed();
    try {
        applyAttributes();
    } catch (...) {
        // The constructor fails: no destructor will clean up.
        if (!temporary_.empty())
            ::unlink(temporary_.c_str());
        ::close(fd_);
        throw;
    }
}

bool AtomicOutput::createUnnamed()
{
    fd_ = ::open(folder_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, creationMode());
    if (fd_ < 0) {
        if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)
            return false; // the file system (or kernel) has no unnamed files
        fail("cannot create a file in folder \"" + folder_ + "\"");
    }
    // Naming it needs the descriptor's entry in /proc, unless the process may link any descriptor.
    std::string byDescriptor = "/proc/self/fd/" + std::to_string(fd_);
    static const bool administrator = ::geteuid() == 0;
    if (!administrator && ::faccessat(AT_FDCWD, byDescriptor.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) != 0) {
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    // Not locked yet: without a name nobody else can open it. It is locked before it gets a temporary one.
    return true;
}

void AtomicOutput::createNamed()
{
    for (int attempt = 0; fd_ < 0; ++attempt) {
        if (attempt >= 100)
            fail("cannot create a file in folder \"" + folder_ + "\"");
        std::string candidate = inFolder(folder_, randomName());
        int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, creationMode());
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            fail("cannot create a file in folder \"" + folder_ + "\"");
        }
        // Another save that is clearing the folder may have locked the new name first and removed it.
        struct stat byFd {};
        struct stat byName {};
        if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &byFd) == 0 && ::lstat(candidate.c_str(), &byName) == 0 &&
            sameFile(byFd, byName)) {
            fd_ = fd;
            temporary_ = std::move(candidate);
        } else {
            ::close(fd);
        }
    }
}

// Opened with 0666 so that the kernel applies the umask (and any default ACL), the mode then narrowed
// before a byte is written; a new file with no ACL to take is created with its mode narrowed already.
mode_t AtomicOutput::creationMode() const
{
    return modeAtCreation() ? mode_ & 0666 : 0666;
}

bool AtomicOutput::modeAtCreation() const
{
    return !replacing_ && attributes_.empty();
}

void AtomicOutput::applyAttributes()
{
    if (modeAtCreation())
        return;
    struct stat created {};
    if (::fstat(fd_, &created) != 0)
        fail("cannot create a file in folder \"" + folder_ + "\"");
    mode_t mode = created.st_mode & mode_ & 0777;
    bool groupKept = true;
    if (replacing_) {
        mode = mode_;
        // Only an administrator may give a file away; anyone may keep the group of their own file if
        // they belong to it. Where the group cannot be kept, no other group is let in (nor, through
        // the ACL, anyone else).
        if ((created.st_uid != owner_ || created.st_gid != group_) && ::fchown(fd_, owner_, group_) != 0 &&
            ::fchown(fd_, uid_t(-1), group_) != 0) {
            mode &= ~mode_t(S_IRWXG | S_ISGID);
            groupKept = false;
        }
    }
    // Before the mode: setting it afterwards narrows the ACL's owner, mask and other entries to it.
    copyExtendedAttributes(groupKept);
    // Some file systems keep no modes at all (those of removable disks): nothing to narrow there.
    if (::fchmod(fd_, mode) != 0 && errno != EPERM && errno != EOPNOTSUPP)
        fail("cannot set the permissions of the new file");
}

void AtomicOutput::copyExtendedAttributes(bool withAcl)
{
    auto taken = [&](const std::string& name) {
        return (withAcl || name != kAccessAcl) &&
               std::ranges::any_of(attributes_, [&](const auto& attribute) { return attribute.first == name; });
    };
    // What the new file got from its folder (a default ACL) gives way to what the replaced one had. A
    // label the system insists on stays.
    std::string list;
    if (replacing_ && readSized(list, [&](char* into, std::size_t size) { return ::flistxattr(fd_, into, size); }) >= 0)
        for (const std::string& name : namesIn(list))
            if (!taken(name))
                ::fremovexattr(fd_, name.c_str());
    for (const auto& [name, value] : attributes_) {
        if (!taken(name) || ::fsetxattr(fd_, name.c_str(), value.data(), value.size(), 0) == 0)
            continue;
        // The user's own attributes and the ACL of a replaced file must come along; the others (security
        // labels, a new copy's ACL) as far as the system lets this process set them.
        if (replacing_ && (name.starts_with("user.") || name.starts_with("system.posix_acl_")))
            fail("cannot keep the extended attribute \"" + name + "\" of the existing file");
    }
}

bool AtomicOutput::linkAs(const std::string& name)
{
    int linked = -1;
    if (!linkByProc_) {
        linked = ::linkat(fd_, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH);
        // Linking a descriptor directly needs a capability; its entry in /proc does not.
        linkByProc_ = linked != 0 && errno != EEXIST;
    }
    if (linkByProc_) {
        std::string byDescriptor = "/proc/self/fd/" + std::to_string(fd_);
        linked = ::linkat(AT_FDCWD, byDescriptor.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
    }
    if (linked != 0 && errno != EEXIST)
        fail("cannot name the new file in folder \"" + folder_ + "\"");
    return linked == 0;
}

void AtomicOutput::nameTemporary()
{
    if (temporary_.empty())
        ::flock(fd_, LOCK_EX); // new and unnamed: nobody else can hold it
    for (int attempt = 0; temporary_.empty(); ++attempt) {
        if (attempt >= 100)
            fail("cannot name the new file in folder \"" + folder_ + "\"");
        std::string candidate = inFolder(folder_, randomName());
        if (linkAs(candidate))
            temporary_ = std::move(candidate);
    }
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
            failWriting();
        }
        data += n;
        size -= std::size_t(n);
        observe(SaveStep::Wrote);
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
        failWriting();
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
            failWriting();
        if (n <= 0) {
            // Not between these files (or nothing more to copy): the caller writes the rest.
            kernelCopy_ = false;
            break;
        }
        copied += std::uint64_t(n);
        observe(SaveStep::Wrote);
    }
    position_ += copied;
    return copied;
}

void AtomicOutput::commit()
{
    // No fsync: it costs more than the whole copy of a small workbook (about 7 ms each here, so a
    // batch of 500 would take seconds where copying takes tenths), and a plain copy gives no more.
    // Write errors, a full disk included, still surface from the writes, and from closing: a
    // duplicate is closed, so that the descriptor keeps the lock until the rename is done.
    flush();
    if (inMemory_) {
        committed_ = true;
        return;
    }
    observe(SaveStep::Written);
    int probe = ::dup(fd_);
    if (probe < 0 || ::close(probe) != 0)
        failWriting();
    // What was copied may mix two versions of a source that changed meanwhile (a replaced one is
    // refused too: the user asked for the file of that name).
    if (sourceChanged()) {
        throw EngineError(ErrorKind::InputOutput, "Cannot save \"" + target_ + "\": the source \"" + source_ +
                                                      "\" changed while it was being saved");
    }
    // The kept time goes on before the name, so that the copy is never seen with the time of the save.
    if (options_.modified || options_.accessed) {
        const struct timespec omit {
            0, UTIME_OMIT
        };
        const struct timespec times[2] = {options_.accessed.value_or(omit), options_.modified.value_or(omit)};
        if (::futimens(fd_, times) != 0)
            fail("cannot set the times of the new file");
    }
    // A new target is named at once: whole, and never over a file that appeared meanwhile.
    if (temporary_.empty() && !replacing_ && linkAs(path_)) {
        observe(SaveStep::Linked);
    } else {
        nameTemporary();
        observe(SaveStep::Linked);
        if (::rename(temporary_.c_str(), path_.c_str()) != 0) {
            int error = errno;
            throw EngineError(kindOfSystemError(error), "Cannot save \"" + target_ + "\": " + systemReason(), error);
        }
    }
    committed_ = true;
    ::close(fd_);
    fd_ = -1;
    inFolder_ = false;
    leaveFolder(folder_);
    observe(SaveStep::Renamed);
}

} // namespace quillset::engine
