#pragma once

#include "engine/SaveOptions.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace quillset::engine {

// The points of a save that fault-injection tests stop or disturb it at, in order. Wrote comes after
// every block that reaches the temporary file; Linked once the file has a name (a new target's own,
// or a temporary one that is then renamed); Renamed once the target is the new file.
enum class SaveStep { Begun, Created, Wrote, Written, Linked, Renamed };

// A file written next to its target and renamed into place on commit, so that a failed save leaves
// nothing behind and an existing target is replaced whole or not at all. Not committed: removed.
//
// The file is made without a name where the file system allows (O_TMPFILE) and named only at the end:
// a new target gets its name directly, a replaced one through a temporary name and a rename, so a
// killed save leaves nothing, or at most a file named in the moment before a rename. A temporary file
// is locked while its save lives; a save first removes the unlocked temporary files of this program
// from its folder, which are those whose save was killed.
//
// A new file takes the permission bits and the access ACL of the source (as the umask allows, never
// wider); a replaced target keeps its mode, its group, where the system allows its owner, its ACL and
// every extended attribute the process may set. A target that the user may not write, or that is
// read-only for everyone, is refused before anything is written. The commit fails when the source
// changed, or another file took its name, while the copy was being written.
//
// A target that is the source itself (the same directory entry) is saved where it leads when it is a
// symbolic link: the file it resolves to is replaced, in that file's own folder, and the link stays. Such
// a target with other hard links is refused unless the options allow separating them. Any other link
// in the target's place is replaced, not followed.
class AtomicOutput {
public:
    // sourcePath: the file being saved, whose permissions a new target takes; "" gives the mode any new
    // file gets. Throws EngineError when the target is refused or the folder refuses a file.
    explicit AtomicOutput(std::string targetPath, const std::string& sourcePath = {}, const SaveOptions& options = {});
    // An output into an anonymous file in memory instead (what is encrypted before it reaches a disk);
    // target names the save in messages. commit() only flushes: descriptor() then reads it.
    struct InMemory {
        std::string target;
    };
    explicit AtomicOutput(InMemory memory);
    int descriptor() const { return fd_; }
    ~AtomicOutput();
    AtomicOutput(const AtomicOutput&) = delete;
    AtomicOutput& operator=(const AtomicOutput&) = delete;

    void write(const void* data, std::size_t size); // throws EngineError (disk full, I/O error)
    void write(std::string_view bytes) { write(bytes.data(), bytes.size()); }
    // Appends up to length bytes of the open file sourceFd from offset, copied by the kernel
    // (copy_file_range) without passing through this process. Returns how many bytes it copied,
    // fewer (down to 0) where the kernel cannot copy between these files: the caller appends the
    // rest itself. Throws EngineError on a write error.
    std::uint64_t copyFrom(int sourceFd, std::uint64_t offset, std::uint64_t length);
    std::uint64_t position() const { return position_; }
    void commit(); // flush, name, rename over the target; throws EngineError

    // Throws the EngineError a save to targetPath would be refused with before anything is written (a
    // folder or read-only file of that name, a source with other hard links saved over itself...), and
    // makes nothing: what a dry run needs to fail as the save would.
    static void checkSave(std::string targetPath, const std::string& sourcePath = {}, const SaveOptions& options = {});

    // For fault-injection tests: called at every step of every save (nullptr: none), and a switch that
    // makes saves name their temporary file from the start, as on a file system without O_TMPFILE.
    static void setStepObserver(void (*observer)(SaveStep));
    static void setUnnamedTemporaryAllowed(bool allowed);

private:
    struct CheckOnly {};
    AtomicOutput(CheckOnly, std::string targetPath, const SaveOptions& options);
    void resolveTarget(const std::string& sourcePath);
    void checkTarget(const std::string& sourcePath);
    bool sourceChanged() const;
    void create();
    bool createUnnamed();
    void createNamed();
    mode_t creationMode() const;
    bool modeAtCreation() const;
    void applyAttributes();
    void copyExtendedAttributes(bool withAcl);
    bool linkAs(const std::string& name); // false where the name exists
    void nameTemporary();
    void flush();
    void writeOut(const char* data, std::size_t size);
    [[noreturn]] void fail(const std::string& what) const;
    [[noreturn]] void failWriting() const;

    std::string target_; // as given, for messages
    std::string path_;   // the file replaced or made: the target, or where it leads
    std::string folder_;
    SaveOptions options_;
    bool overSource_ = false;    // the target is the source's own directory entry
    bool targetMissing_ = false; // nothing had the target's name when the save began
    std::string temporary_;      // empty while the file has no name
    int fd_ = -1;
    bool replacing_ = false;
    mode_t mode_ = 0; // of the replaced target, or the source's bits for a new file
    uid_t owner_ = 0; // of the replaced target
    gid_t group_ = 0; // of the replaced target
    // Extended attributes (names and values) the new file takes: every one of a replaced target, the
    // access ACL of the source for a new file.
    std::vector<std::pair<std::string, std::string>> attributes_;
    std::string source_;
    struct SourceState {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        long modifiedSeconds = 0;
        long modifiedNanoseconds = 0;
        bool operator==(const SourceState&) const = default;
    };
    static std::optional<SourceState> stateOf(const std::string& path);
    std::optional<SourceState> sourceState_; // as found when the save began
    std::unique_ptr<char[]> buffer_;
    std::size_t buffered_ = 0;
    std::uint64_t position_ = 0;
    bool kernelCopy_ = true;
    bool linkByProc_ = false;
    bool committed_ = false;
    bool inFolder_ = false; // counted among this process's saves into the folder
    bool inMemory_ = false;
};

} // namespace quillset::engine
