// What every save of each kind of file (workbooks of both formats, OpenDocument, Word) promises about
// the files around it: permissions kept, write-protected targets refused, and under faults (a kill at any
// step, a full disk, a source that changes) the target is the old file or the new one, whole, and no
// temporary file outlives the next save into the folder.
#include "engine/AtomicOutput.h"
#include "engine/Document.h"
#include "engine/EngineError.h"
#include "support/CompoundTestFiles.h"
#include "support/TestPackage.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <gtest/gtest.h>
#include <map>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

using quillset::engine::AtomicOutput;
using quillset::engine::BuiltinProperty;
using quillset::engine::EngineError;
using quillset::engine::ErrorKind;
using quillset::engine::openDocument;
using quillset::engine::SaveStep;
using quillset::test::engineErrorOf;
using quillset::test::engineFailure;
using quillset::test::patternBytes;
using quillset::test::readFile;
using quillset::test::TemporaryFolder;
using quillset::test::writeFile;

// Used both as the uid and the gid that child processes switch to, and as the id of the named user
// in the test ACLs, so files such a child creates carry this owner and group.
constexpr uid_t kNobody = 65534;
// A title with bytes outside ASCII, so a saved copy must carry multibyte UTF-8 through unchanged
// for the later equality checks to pass.
const std::string kTitle = "Saved \xE2\x9C\x93";
const std::string kCompany = "Tarnwick";

// One row of the parameter table: the extension picks the file type by name, and bytes builds a
// file of that type whose size grows with its argument.
struct Format {
    std::string extension;
    std::string (*bytes)(std::size_t bulk);
};

// A workbook of each format with about `bulk` bytes that a save copies unchanged, so that the copy
// takes many writes.
std::string packageBytes(std::size_t bulk)
{
    auto entries = quillset::test::workbookEntries();
    // Method 0 stores the entry uncompressed, so the bulk pattern lands in the archive as it is
    // and the file grows with bulk.
    entries.push_back({.name = "xl/media/image1.bin", .data = patternBytes(bulk), .method = 0});
    return quillset::test::buildArchive({.entries = entries}).bytes;
}

std::string compoundBytes(std::size_t bulk)
{
    namespace t = quillset::engine::testing;
    return t::buildCompound({4, {{"Workbook", t::biffStream(bulk)}}}).bytes; // version 4: room for megabytes
}

std::string openDocumentBytes(std::size_t bulk)
{
    const std::string office = "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\"";
    return quillset::test::buildArchive(
               {.entries = {{.name = "mimetype", .data = "application/vnd.oasis.opendocument.text", .method = 0},
                            {.name = "content.xml", .data = "<office:document-content " + office + "/>"},
                            {.name = "Pictures/image1.bin", .data = patternBytes(bulk), .method = 0},
                            {.name = "meta.xml",
                             .data = "<office:document-meta " + office +
                                     "><office:meta/>"
                                     "</office:document-meta>"},
                            {.name = "META-INF/manifest.xml",
                             .data = "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:"
                                     "manifest:1.0\"><manifest:file-entry manifest:full-path=\"/\" manifest:media-"
                                     "type=\"application/vnd.oasis.opendocument.text\"/></manifest:manifest>"}}})
        .bytes;
}

// A Word document: the file information block's flags word (offset 10) says it is not encrypted.
std::string wordBytes(std::size_t bulk)
{
    namespace t = quillset::engine::testing;
    // At least 64 bytes, so offsets 10 and 11 exist even for a small bulk; both are zeroed to
    // clear the flags word.
    std::string stream = patternBytes(std::max<std::size_t>(bulk, 64));
    stream[10] = stream[11] = '\0';
    return t::buildCompound({4, {{"WordDocument", stream}}}).bytes;
}

// SaveSafety and Faults are each instantiated over this table, so every test runs four times, once
// per extension.
const Format kFormats[] = {
    {".xlsx", packageBytes}, {".xls", compoundBytes}, {".odt", openDocumentBytes}, {".doc", wordBytes}};

// Opens the source, sets Title and Company, then saves, so every saved copy differs from its
// source in a way the checks can read back; Faults builds its reference bytes through this same
// function.
void saveWithValues(const std::string& source, const std::string& target)
{
    auto workbook = openDocument(source);
    workbook->setProperty(BuiltinProperty::Title, kTitle);
    workbook->setProperty(BuiltinProperty::Company, kCompany);
    workbook->saveAs(target);
}

// On failure it records a nonfatal failure and returns the zeroed struct, so the caller's
// comparisons fail too rather than reading stale fields.
struct stat statOf(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        ADD_FAILURE() << "no file " << path;
    return info;
}

// Runs action in a child process and gives its wait status; the action's result is the exit code.
int inChild(const std::function<int()>& action)
{
    // Flushing before the fork keeps stdio buffers from being written once by each process.
    std::fflush(nullptr);
    pid_t pid = ::fork();
    // The child ends through _exit, which runs no destructors or exit handlers, so it cannot
    // remove the parent's temporary folder or report test results of its own.
    if (pid == 0) {
        int code = 90;
        // No exception may leave the child and run on into its forked copy of the test runner; any
        // exception becomes exit code 91.
        try {
            code = action();
        } catch (...) {
            code = 91;
        }
        ::_exit(code);
    }
    // The status is returned raw; callers decode it with WIFEXITED and WEXITSTATUS, or WIFSIGNALED
    // and WTERMSIG.
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

bool dropToNobody()
{
    // The order matters: the supplementary groups and the gid must be changed while still root,
    // because once setresuid has dropped root both calls would be refused. Setting the real,
    // effective and saved ids leaves no way back to root. The && stops at the first call that
    // fails and returns false.
    return ::setgroups(0, nullptr) == 0 && ::setresgid(kNobody, kNobody, kNobody) == 0 &&
           ::setresuid(kNobody, kNobody, kNobody) == 0;
}

// Sets the process-wide umask for its own lifetime and restores the previous one on destruction,
// so one case's mask does not leak into the next.
class UmaskScope {
public:
    explicit UmaskScope(mode_t mask)
        : previous_(::umask(mask))
    {
    }
    ~UmaskScope() { ::umask(previous_); }

private:
    mode_t previous_;
};

class SaveSafety : public testing::TestWithParam<Format> {
protected:
    // Writes a fresh file of the current format into the test's folder, replacing any file with
    // the same stem; bulk is 2000 unless given.
    std::string book(const std::string& stem, std::size_t bulk = 2000)
    {
        std::string path = folder_.file(stem + GetParam().extension);
        writeFile(path, GetParam().bytes(bulk));
        return path;
    }
    // The bare file name, as folder_.names() lists it, used to check exactly which files the
    // folder holds.
    std::string name(const std::string& stem) const { return stem + GetParam().extension; }

    // One folder per test, so listing it shows every file a save left behind.
    TemporaryFolder folder_;
};

// --- Permissions --------------------------------------------------------------------------------

struct NewCopyMode {
    const char* name;
    mode_t source;
    mode_t umask;
    mode_t expected;
};

// Case "all writable, umask 027": 0666 & ~027 gives 0640. The read-only source still gives a 0444
// copy, because the target is new and nothing is being replaced.
TEST_P(SaveSafety, ANewCopyTakesTheSourcePermissionsWithinTheUmask)
{
    const NewCopyMode cases[] = {
        {"private", 0600, 022, 0600},
        {"group readable", 0640, 022, 0640},
        {"all writable, umask 027", 0666, 027, 0640},
        {"others but not group", 0604, 0, 0604},
        {"read-only source", 0444, 022, 0444},
    };
    for (const NewCopyMode& row : cases) {
        SCOPED_TRACE(row.name);
        // Each case unlinks both files at its end, so this makes a new source whose mode the chmod
        // below fully decides.
        std::string source = book("source");
        ASSERT_EQ(::chmod(source.c_str(), row.source), 0);
        std::string copy = folder_.file(name("copy"));
        {
            // The mask applies only while saving; it is restored before the mode is read.
            UmaskScope mask(row.umask);
            saveWithValues(source, copy);
        }
        // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file type bits.
        EXPECT_EQ(statOf(copy).st_mode & 07777, row.expected);
        ::unlink(copy.c_str());
        ::unlink(source.c_str());
    }
}

// The source is 0644 and the umask 022, yet the replaced target must keep its own 0660 and
// 1234:5678; those ids need not name real accounts.
TEST_P(SaveSafety, AReplacedTargetKeepsItsModeOwnerAndGroup)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a file to another owner needs root";
    std::string source = book("source");
    ASSERT_EQ(::chmod(source.c_str(), 0644), 0);
    std::string target = book("target");
    ASSERT_EQ(::chown(target.c_str(), 1234, 5678), 0);
    ASSERT_EQ(::chmod(target.c_str(), 0660), 0);
    {
        UmaskScope mask(022);
        saveWithValues(source, target);
    }
    struct stat info = statOf(target);
    EXPECT_EQ(info.st_mode & 07777, 0660u);
    EXPECT_EQ(info.st_uid, 1234u);
    EXPECT_EQ(info.st_gid, 5678u);
    // The content check shows the file was really replaced, not just left as it was.
    EXPECT_EQ(openDocument(target)->property(BuiltinProperty::Title), kTitle);
}

// Without root a save cannot give the file away: the owner becomes the user's, the group stays where
// the user belongs to it, and where it cannot stay no other group is let in.
TEST_P(SaveSafety, WithoutRootOwnerAndGroupAreKeptWherePossible)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "making files of other users needs root";
    struct Case {
        const char* name;
        uid_t owner;
        gid_t group;
        mode_t mode;
        uid_t expectedOwner;
        gid_t expectedGroup;
        mode_t expectedMode;
    };
    // First case traced: the target belongs to nobody, but its group 5678 is one nobody is not in.
    // The group therefore becomes nobody's and the group bits 6 drop to 0, turning 0664 into 0604.
    // Third case: a file of user 1234 that is writable by all is replaced by nobody, so the owner
    // becomes nobody while the mode 0666 stays.
    const Case cases[] = {
        {"own file, a group the user is not in", kNobody, 5678, 0664, kNobody, kNobody, 0604},
        {"own file, the user's group", kNobody, kNobody, 0640, kNobody, kNobody, 0640},
        {"another user's file writable by all", 1234, kNobody, 0666, kNobody, kNobody, 0666},
    };
    // Nobody must be able to create and rename files in the folder for the save to go ahead at
    // all.
    ASSERT_EQ(::chmod(folder_.path().c_str(), 0777), 0);
    std::string source = book("source");
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        std::string target = book("target");
        ASSERT_EQ(::chown(target.c_str(), row.owner, row.group), 0);
        ASSERT_EQ(::chmod(target.c_str(), row.mode), 0);
        // Dropping to nobody cannot be undone, so it happens in a child; the parent, still root,
        // then reads the result.
        int status = inChild([&] {
            if (!dropToNobody())
                return 10;
            saveWithValues(source, target);
            return 0;
        });
        ASSERT_TRUE(WIFEXITED(status));
        // Exit code 91 means the save threw; 0 means success.
        ASSERT_EQ(WEXITSTATUS(status), 0) << "10: could not become nobody; otherwise the save failed";
        struct stat info = statOf(target);
        EXPECT_EQ(info.st_uid, row.expectedOwner);
        EXPECT_EQ(info.st_gid, row.expectedGroup);
        EXPECT_EQ(info.st_mode & 07777, row.expectedMode);
        EXPECT_EQ(openDocument(target)->property(BuiltinProperty::Title), kTitle);
    }
}

// With umask 0, a save that took its mode from the umask would widen the file. It must stay 0600,
// and the folder must hold only the workbook, so no temporary file remains.
TEST_P(SaveSafety, SavingOverItselfKeepsTheMode)
{
    std::string source = book("book");
    ASSERT_EQ(::chmod(source.c_str(), 0600), 0);
    {
        UmaskScope mask(0);
        saveWithValues(source, source);
    }
    EXPECT_EQ(statOf(source).st_mode & 07777, 0600u);
    EXPECT_EQ(openDocument(source)->property(BuiltinProperty::Company), kCompany);
    EXPECT_EQ(folder_.names(), std::vector<std::string>{name("book")});
}

// --- ACLs and extended attributes -----------------------------------------------------------------

// An access ACL as the kernel keeps it in its extended attribute: a version, then (tag, permissions, id)
// entries in the order of their tags.
struct AclEntry {
    std::uint16_t tag; // 1 owner, 2 a user, 4 the group, 8 a group, 0x10 the mask, 0x20 others
    std::uint16_t permissions;
    std::uint32_t id;
};
// The id used by entries that name no particular user or group: owner, group, mask and others.
constexpr std::uint32_t kNoId = 0xFFFFFFFF;

// Little-endian throughout: a 4-byte header holding 2, then 8 bytes per entry. Five entries give 4
// + 5 × 8 = 44 bytes.
std::string aclBytes(const std::vector<AclEntry>& entries)
{
    std::string bytes;
    // Appends size bytes of value, lowest byte first.
    auto put = [&](std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i)
            bytes += char((value >> (8 * i)) & 0xFF);
    };
    put(2, 4);
    for (const AclEntry& entry : entries) {
        put(entry.tag, 2);
        put(entry.permissions, 2);
        put(entry.id, 4);
    }
    return bytes;
}

// Every extended attribute of the file (name and value), sorted by name; the kernel's view, not ours.
std::vector<std::pair<std::string, std::string>> attributesOf(const std::string& path)
{
    std::vector<std::pair<std::string, std::string>> found;
    char names[4096];
    // The names come as one buffer of NUL-terminated strings; on error size is negative and the
    // loop does not run.
    ssize_t size = ::listxattr(path.c_str(), names, sizeof names);
    for (ssize_t at = 0; at < size; at += ssize_t(std::strlen(names + at)) + 1) {
        char value[4096];
        // A failed read gives length -1, which is taken as an empty value.
        ssize_t length = ::getxattr(path.c_str(), names + at, value, sizeof value);
        found.emplace_back(names + at, std::string(value, std::size_t(std::max<ssize_t>(length, 0))));
    }
    // Sorting makes the comparison independent of the order in which the kernel lists names.
    std::sort(found.begin(), found.end());
    return found;
}

void setAttribute(const std::string& path, const std::string& name, const std::string& value)
{
    // An ASSERT in a void helper ends only this helper; streaming the name shows which attribute
    // failed.
    ASSERT_EQ(::setxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0), 0) << name;
}

// The owner reads and writes, the group nothing, nobody reads through a named entry.
const std::string kNarrowAcl =
    aclBytes({{1, 6, kNoId}, {2, 4, kNobody}, {4, 0, kNoId}, {0x10, 4, kNoId}, {0x20, 0, kNoId}});

TEST_P(SaveSafety, AReplacedFileKeepsItsAclAndExtendedAttributes)
{
    // A file in the test's folder probes for support of user attributes and ACLs; where either is
    // refused, the test is skipped rather than failed.
    std::string probe = book("probe");
    if (::setxattr(probe.c_str(), "user.probe", "1", 1, 0) != 0 ||
        ::setxattr(probe.c_str(), "system.posix_acl_access", kNarrowAcl.data(), kNarrowAcl.size(), 0) != 0)
        GTEST_SKIP() << "the file system of " << folder_.path() << " keeps no extended attributes or ACLs";
    ::unlink(probe.c_str());
    struct Case {
        const char* name;
        bool inPlace;
        bool unnamed;
        bool folderDefaultAcl; // the folder gives new files a wide ACL of its own
        bool targetAcl;
    };
    // In the last case, the file the save creates inherits the folder's wide default ACL as its
    // access ACL. Since the target had no ACL before, the save must leave it with none.
    const Case cases[] = {
        {"in place", true, true, false, true},
        {"in place, named temporary file", true, false, false, true},
        {"over another file", false, true, false, true},
        {"folder with a default ACL, target with an ACL", true, true, true, true},
        {"folder with a default ACL, target without one", true, true, true, false},
    };
    const std::string wideDefault =
        aclBytes({{1, 7, kNoId}, {2, 7, kNobody}, {4, 7, kNoId}, {0x10, 7, kNoId}, {0x20, 7, kNoId}});
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // A new folder per case, so one case's default ACL does not reach the next.
        TemporaryFolder folder;
        if (row.folderDefaultAcl)
            setAttribute(folder.path(), "system.posix_acl_default", wideDefault);
        std::string source = folder.file(name("source"));
        writeFile(source, GetParam().bytes(2000));
        std::string target = row.inPlace ? source : folder.file(name("target"));
        if (!row.inPlace)
            writeFile(target, GetParam().bytes(3000));
        // The mode is set before the ACL. kNarrowAcl's mask of 4 matches the group bits of 0640,
        // so the mode stays 0640.
        ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
        if (row.targetAcl)
            setAttribute(target, "system.posix_acl_access", kNarrowAcl);
        else
            ::removexattr(target.c_str(), "system.posix_acl_access"); // the one it took from its folder
        setAttribute(target, "user.tag", "1");
        // A value containing a NUL and a high byte, and an empty value, must both come back byte
        // for byte.
        setAttribute(target, "user.binary", std::string("\0\xFF\x10", 3));
        setAttribute(target, "user.empty", "");
        // Snapshot taken before the save; afterwards the attributes and mode must equal these.
        const auto before = attributesOf(target);
        const mode_t modeBefore = statOf(target).st_mode & 07777;
        // The setting is global, so it is put back to true right after the save and later cases
        // start from the default.
        AtomicOutput::setUnnamedTemporaryAllowed(row.unnamed);
        saveWithValues(source, target);
        AtomicOutput::setUnnamedTemporaryAllowed(true);
        EXPECT_EQ(openDocument(target)->property(BuiltinProperty::Title), kTitle);
        EXPECT_EQ(attributesOf(target), before);
        EXPECT_EQ(statOf(target).st_mode & 07777, modeBefore);
    }
}

// A new copy takes the source's ACL as it takes its mode: within the umask, so never wider.
TEST_P(SaveSafety, ANewCopyTakesTheSourcesAclWithinTheUmask)
{
    std::string source = book("source");
    // The mode is set to 0660 before the ACL, so the mode's group bits and the ACL's mask are both
    // 6.
    ASSERT_EQ(::chmod(source.c_str(), 0660), 0);
    const std::string sourceAcl =
        aclBytes({{1, 6, kNoId}, {2, 6, kNobody}, {4, 4, kNoId}, {0x10, 6, kNoId}, {0x20, 0, kNoId}});
    if (::setxattr(source.c_str(), "system.posix_acl_access", sourceAcl.data(), sourceAcl.size(), 0) != 0)
        GTEST_SKIP() << "the file system of " << folder_.path() << " keeps no ACLs";
    struct Case {
        mode_t umask;
        mode_t mode;
        std::uint16_t mask; // the ACL's mask: what the named user gets at most
    };
    // Case umask 027: 0660 & ~027 gives 0640, and the mask 6 loses its write bit to become 4. The
    // named user nobody may then read but no longer write. The group entry stays 4 in every case.
    for (const Case& row : {Case{002, 0660, 6}, Case{027, 0640, 4}, Case{077, 0600, 0}}) {
        SCOPED_TRACE(row.umask);
        std::string copy = folder_.file(name("copy"));
        {
            UmaskScope mask(row.umask);
            saveWithValues(source, copy);
        }
        EXPECT_EQ(statOf(copy).st_mode & 07777, row.mode);
        const auto attributes = attributesOf(copy);
        const std::string expected =
            aclBytes({{1, 6, kNoId}, {2, 6, kNobody}, {4, 4, kNoId}, {0x10, row.mask, kNoId}, {0x20, 0, kNoId}});
        // The source has no other attribute, so the copy must carry exactly one: the access ACL.
        ASSERT_EQ(attributes.size(), 1u);
        EXPECT_EQ(attributes[0].first, "system.posix_acl_access");
        EXPECT_TRUE(attributes[0].second == expected) << "not the source's ACL within the mode";
        ::unlink(copy.c_str());
    }
}

// --- Write-protected targets ------------------------------------------------------------------

TEST_P(SaveSafety, AReadOnlyTargetIsRefusedAndKept)
{
    // Mode 0 is included; none of these modes lets the owner write. The test also runs as root, so
    // the refusal must follow the mode's write bits, since root could still open such a file for
    // writing.
    const mode_t modes[] = {0444, 0400, 0};
    for (mode_t mode : modes) {
        SCOPED_TRACE(mode);
        std::string source = book("source");
        // 3000 bytes, so the old target differs from what a save of the source would write.
        std::string target = book("target", 3000);
        std::string old = readFile(target);
        ASSERT_EQ(::chmod(target.c_str(), mode), 0);
        EXPECT_EQ(
            engineErrorOf([&] { saveWithValues(source, target); }),
            engineFailure(ErrorKind::RefusedTarget,
                          "Cannot save \"" + target + "\": the existing file is read-only, so it is not replaced"));
        EXPECT_TRUE(readFile(target) == old) << "the target changed";
        // Both files and no temporary file, listed in that order.
        EXPECT_EQ(folder_.names(), (std::vector<std::string>{name("source"), name("target")}));
        ::unlink(target.c_str());
    }
}

TEST_P(SaveSafety, AReadOnlyWorkbookIsNotSavedOverItself)
{
    std::string source = book("book");
    std::string old = readFile(source);
    // Saving a workbook over its own read-only file is refused like any other read-only target,
    // and the folder keeps only that workbook.
    ASSERT_EQ(::chmod(source.c_str(), 0444), 0);
    EXPECT_EQ(engineErrorOf([&] { saveWithValues(source, source); }),
              engineFailure(ErrorKind::RefusedTarget,
                            "Cannot save \"" + source + "\": the existing file is read-only, so it is not replaced"));
    EXPECT_TRUE(readFile(source) == old) << "the workbook changed";
    EXPECT_EQ(folder_.names(), std::vector<std::string>{name("book")});
}

TEST_P(SaveSafety, AnotherUsersFileIsNotReplacedThroughAWritableFolder)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "making another user's file needs root";
    // The folder is writable by all and has no sticky bit, so nobody could rename a file over the
    // target; the save must still refuse, judging by the target itself.
    ASSERT_EQ(::chmod(folder_.path().c_str(), 0777), 0);
    std::string source = book("source");
    std::string target = book("target", 3000);
    std::string old = readFile(target);
    ASSERT_EQ(::chmod(target.c_str(), 0644), 0); // root's, readable by all, writable by root only
    int status = inChild([&] {
        if (!dropToNobody())
            return 10;
        std::string got = engineErrorOf([&] { saveWithValues(source, target); });
        // The expected message carries the system's text for the error in brackets.
        return got == engineFailure(ErrorKind::RefusedTarget,
                                    "Cannot save \"" + target +
                                        "\": the existing file may not be changed by this user (Permission denied), so "
                                        "it is not replaced")
                   ? 0
                   : 11;
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: could not become nobody; 11: not refused as expected";
    EXPECT_TRUE(readFile(target) == old) << "the target changed";
    // Still root's, so the file was neither replaced nor given away.
    EXPECT_EQ(statOf(target).st_uid, 0u);
    EXPECT_EQ(folder_.names(), (std::vector<std::string>{name("source"), name("target")}));
}

// --- Faults during a save ----------------------------------------------------------------------

struct KillPoint {
    const char* name;
    SaveStep step;
    // The stop comes at this step's occurrence-th report, counting from 1.
    int occurrence;
    // unnamed is passed to setUnnamedTemporaryAllowed; inPlace saves over the source instead of
    // into a new copy.
    bool unnamed;
    bool inPlace;
};

// Globals, because the observer is a plain function; they are only ever set in the forked child.
SaveStep killStep = SaveStep::Begun;
int killCountdown = 0;

void killAtStep(SaveStep step)
{
    // Example with occurrence 2 at Wrote: the first Wrote report takes the countdown to 1, and the
    // second takes it to 0 and kills. SIGKILL cannot be caught, so nothing in the save runs after
    // it.
    if (step == killStep && --killCountdown == 0)
        ::raise(SIGKILL);
}

// Whatever happened, the target is the old file or the copy asked for, and the next save into the
// folder leaves no temporary file of the interrupted one.
class Faults : public SaveSafety {
protected:
    void SetUp() override
    {
        // 3 << 20 is 3 MiB of bulk, large enough that a second Wrote report exists for the "second
        // write" point.
        source_ = book("book", 3 << 20);
        original_ = readFile(source_);
        // The reference is made in another folder, so folder_ holds only the workbook when each
        // test starts.
        TemporaryFolder elsewhere;
        std::string reference = elsewhere.file(name("reference"));
        saveWithValues(source_, reference);
        reference_ = readFile(reference);
        // Later checks compare whole files with reference_, which only works if two saves of the
        // same source give the same bytes.
        saveWithValues(source_, elsewhere.file(name("again")));
        ASSERT_TRUE(readFile(elsewhere.file(name("again"))) == reference_) << "a save must be repeatable";
    }
    void TearDown() override
    {
        // The hooks are process-wide; resetting them keeps one test's observer or setting from
        // reaching the next.
        AtomicOutput::setStepObserver(nullptr);
        AtomicOutput::setUnnamedTemporaryAllowed(true);
    }
    void expectOldOrNew(const std::string& path)
    {
        std::string now = readFile(path);
        // The file must equal either the untouched source or the reference, byte for byte, with
        // nothing in between.
        EXPECT_TRUE(now == original_ || now == reference_) << path << " is neither the old file nor the new one";
    }
    void expectNoTemporaryAfterNextSave(const std::vector<std::string>& others)
    {
        // A later save into the same folder; afterwards the folder must hold exactly others plus
        // next, so any leftovers of the interrupted save must be gone.
        saveWithValues(source_, folder_.file(name("next")));
        std::vector<std::string> expected = others;
        expected.push_back(name("next"));
        // Sorted, to match the order of the listing from folder_.names().
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(folder_.names(), expected);
    }

    std::string source_;
    std::string original_;
    std::string reference_;
};

TEST_P(Faults, AKillAtAnyStepLeavesTheTargetWholeAndNothingAfterTheNextSave)
{
    // In place (the target is replaced through a rename), and into a new target (linked directly).
    const KillPoint points[] = {
        {"begun", SaveStep::Begun, 1, true, true},
        {"created", SaveStep::Created, 1, true, true},
        {"first write", SaveStep::Wrote, 1, true, true},
        {"second write", SaveStep::Wrote, 2, true, true},
        {"written", SaveStep::Written, 1, true, true},
        {"linked", SaveStep::Linked, 1, true, true},
        {"renamed", SaveStep::Renamed, 1, true, true},
        {"named: created", SaveStep::Created, 1, false, true},
        {"named: first write", SaveStep::Wrote, 1, false, true},
        {"named: written", SaveStep::Written, 1, false, true},
        {"named: before the rename", SaveStep::Linked, 1, false, true},
        {"new target: written", SaveStep::Written, 1, true, false},
        {"new target: linked", SaveStep::Linked, 1, true, false},
        {"new target, named: written", SaveStep::Written, 1, false, false},
        {"new target, named: before the rename", SaveStep::Linked, 1, false, false},
    };
    for (const KillPoint& point : points) {
        SCOPED_TRACE(point.name);
        // Restores the source, since a kill after the rename may have left the new version in its
        // place.
        writeFile(source_, original_);
        std::string target = point.inPlace ? source_ : folder_.file(name("copy"));
        int status = inChild([&] {
            killStep = point.step;
            killCountdown = point.occurrence;
            // Set in the child, so the parent's own settings stay as they were.
            AtomicOutput::setUnnamedTemporaryAllowed(point.unnamed);
            AtomicOutput::setStepObserver(killAtStep);
            saveWithValues(source_, target);
            return 0;
        });
        // Death by SIGKILL proves the save reached the chosen step and occurrence; a save that
        // finished without it would exit with 0.
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the save was not stopped there";
        std::vector<std::string> whole{name("book")};
        if (point.inPlace) {
            expectOldOrNew(source_);
        } else if (::access(target.c_str(), F_OK) == 0) {
            EXPECT_TRUE(readFile(target) == reference_) << "a new target that is not the whole copy";
            whole.push_back(name("copy"));
        }
        // Once the step that gives the target its name has been reported, the new copy must be
        // there: Renamed when saving in place, or Linked for a new target made with an unnamed
        // temporary. A named new target is still waiting for its rename at Linked.
        if (point.step == SaveStep::Renamed || (!point.inPlace && point.unnamed && point.step == SaveStep::Linked)) {
            EXPECT_TRUE(readFile(target) == reference_) << "not the new copy once it has its name";
        }
        // whole lists what may stay: the workbook always, and the copy only if it was made.
        expectNoTemporaryAfterNextSave(whole);
        ::unlink(folder_.file(name("next")).c_str());
        ::unlink(folder_.file(name("copy")).c_str());
    }
}

TEST_P(Faults, AFullDiskFailsTheSaveAndKeepsTheTarget)
{
    // A file-size limit stands in for the disk: writes past it fail as on a full one (EFBIG).
    int status = inChild([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit {};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        // A limit of 1 MiB, below the 3 MiB copy, so a write fails partway. Ignoring SIGXFSZ above
        // makes that write return EFBIG instead of ending the process. Only the soft limit is
        // lowered, and only in the child.
        limit.rlim_cur = 1 << 20;
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 10;
        // Saved in place; starts_with allows more text after the expected message.
        std::string got = engineErrorOf([&] { saveWithValues(source_, source_); });
        return got.starts_with(engineFailure(ErrorKind::InputOutput,
                                             "Cannot save \"" + source_ + "\": write failed (File too large)"))
                   ? 0
                   : 11;
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no limit set; 11: the save did not fail as expected";
    EXPECT_TRUE(readFile(source_) == original_) << "the target changed";
    // Only the workbook remains: with no next save to clean up, the failed save must have removed
    // its own temporary file.
    EXPECT_EQ(folder_.names(), std::vector<std::string>{name("book")});
}

TEST_P(Faults, ARealFullDiskFailsTheSaveAndKeepsTheTarget)
{
    // A small memory file system of its own, mounted where only this child process sees it.
    std::string mountPoint = folder_.file("disk");
    ASSERT_EQ(::mkdir(mountPoint.c_str(), 0700), 0);
    int status = inChild([&] {
        // A private mount namespace, with / made private recursively so the tmpfs mount does not
        // propagate back to the parent; 77 marks missing permission and becomes a skip.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=4m") != 0)
            return 77;
        // 3 MiB of bulk written on a 4 MiB file system leaves no room for a second copy, so the
        // in-place save must fail for lack of space.
        std::string path = mountPoint + "/" + name("book");
        writeFile(path, original_);
        std::string got = engineErrorOf([&] { saveWithValues(path, path); });
        if (!got.starts_with(engineFailure(ErrorKind::InputOutput,
                                           "Cannot save \"" + path + "\": write failed (No space left on device)")))
            return 11;
        if (readFile(path) != original_)
            return 12;
        // The space of the failed copy is free again: a small save fits.
        writeFile(mountPoint + "/small" + GetParam().extension, GetParam().bytes(2000));
        saveWithValues(mountPoint + "/small" + GetParam().extension, mountPoint + "/next" + GetParam().extension);
        // Exactly book, small and next: no temporary file of the failed save is left.
        auto count = std::distance(std::filesystem::directory_iterator(mountPoint), {});
        return count == 3 ? 0 : 13;
    });
    ASSERT_TRUE(WIFEXITED(status));
    // 77 is checked first, so that a skip does not count as a failure.
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no permission to mount a file system here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "11: not refused as a full disk; 12: target changed; 13: files left";
}

struct Disturbance {
    const char* name;
    void (*act)(const std::string& source);
};

// Globals for a plain-function observer: the path to disturb and the action to run on it once.
std::string disturbedSource;
void (*disturb)(const std::string&) = nullptr;

void disturbWhenCreated(SaveStep step)
{
    // Acts at the first Created report and then clears disturb, so later reports, including
    // another Created, do nothing.
    if (step == SaveStep::Created && disturb) {
        disturb(disturbedSource);
        disturb = nullptr;
    }
}

TEST_P(Faults, ASourceThatChangesDuringTheSaveNeverGivesAWrongCopy)
{
    // Three ways the source can change after the save has begun: a shorter file, the same inode
    // holding other bytes, and a different file under the same name.
    const Disturbance cases[] = {
        {"truncated to half",
         [](const std::string& source) {
             struct stat info {};
             ::stat(source.c_str(), &info);
             ASSERT_EQ(::truncate(source.c_str(), info.st_size / 2), 0);
         }},
        {"rewritten in place",
         [](const std::string& source) {
             std::string bytes = readFile(source);
             // Flips 4096 bytes starting a third of the way in; the file is 3 MiB, so the range
             // stays inside it.
             for (std::size_t i = bytes.size() / 3; i < bytes.size() / 3 + 4096; ++i)
                 bytes[i] = char(bytes[i] ^ 0x5A);
             // Written through the same inode with the size unchanged, so only the contents and
             // times show the change.
             int fd = ::open(source.c_str(), O_WRONLY);
             ASSERT_GE(fd, 0);
             ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
             ::close(fd);
         }},
        {"replaced by another file",
         [](const std::string& source) {
             writeFile(source + ".new", "not the workbook that was opened");
             // rename puts a different file, with other contents and size, under the same name.
             ASSERT_EQ(::rename((source + ".new").c_str(), source.c_str()), 0);
         }},
    };
    std::string target = folder_.file(name("copy"));
    for (const Disturbance& row : cases) {
        SCOPED_TRACE(row.name);
        writeFile(source_, original_);
        // Older than the save, as a workbook usually is, so that a change shows in its time.
        const struct timespec past[2] = {{1600000000, 0}, {1600000000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, source_.c_str(), past, 0), 0);
        // The target starts as original_, so a failed save can be recognised by the target still
        // matching it.
        writeFile(target, original_);
        auto workbook = openDocument(source_);
        workbook->setProperty(BuiltinProperty::Title, kTitle);
        workbook->setProperty(BuiltinProperty::Company, kCompany);
        // The workbook was opened and edited before the observer was set, so the disturbance
        // happens during the save itself.
        disturbedSource = source_;
        disturb = row.act;
        AtomicOutput::setStepObserver(disturbWhenCreated);
        std::string got = engineErrorOf([&] { workbook->saveAs(target); });
        AtomicOutput::setStepObserver(nullptr);
        // engineErrorOf gives "(no error)" when nothing was thrown. Either outcome is allowed:
        // success with exactly the reference bytes, or failure with the target untouched.
        if (got == "(no error)") {
            EXPECT_TRUE(readFile(target) == reference_) << "success reported for a copy that differs";
        } else {
            EXPECT_TRUE(readFile(target) == original_) << "the target changed: " << got;
        }
        // No temporary file remains, whichever way the save ended.
        EXPECT_EQ(folder_.names(), (std::vector<std::string>{name("book"), name("copy")}));
    }
}

TEST_P(Faults, AnUnreadableSourceIsRefusedAndWritesNothing)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    ASSERT_EQ(::chmod(folder_.path().c_str(), 0777), 0);
    // The folder lets nobody write, but the source, owned by root with mode 0600, is unreadable to
    // nobody.
    ASSERT_EQ(::chmod(source_.c_str(), 0600), 0);
    std::string target = folder_.file(name("copy"));
    int status = inChild([&] {
        if (!dropToNobody())
            return 10;
        std::string got = engineErrorOf([&] { saveWithValues(source_, target); });
        return got == engineFailure(ErrorKind::InputOutput, "Cannot open \"" + source_ + "\": Permission denied") ? 0
                                                                                                                  : 11;
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: could not become nobody; 11: not refused as expected";
    // The refused save creates neither a copy nor a temporary file.
    EXPECT_EQ(folder_.names(), std::vector<std::string>{name("book")});
}

std::string formatName(const testing::TestParamInfo<Format>& info)
{
    // Suffixes for the instantiated test names; at() throws for an extension missing from this
    // map.
    const std::map<std::string, std::string> names = {
        {".xls", "Compound"}, {".xlsx", "Package"}, {".odt", "OpenDocument"}, {".doc", "WordDocument"}};
    return names.at(info.param.extension);
}

INSTANTIATE_TEST_SUITE_P(Formats, SaveSafety, testing::ValuesIn(kFormats), formatName);
INSTANTIATE_TEST_SUITE_P(Formats, Faults, testing::ValuesIn(kFormats), formatName);

} // namespace
