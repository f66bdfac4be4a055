// The temporary-file-and-rename output every save goes through.
#include "engine/AtomicOutput.h"
#include "engine/EngineError.h"
#include "support/TestPackage.h"

#include <algorithm>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <iterator>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using quillset::engine::AtomicOutput;
using namespace quillset::test;

// Checks AtomicOutput, which collects a save's bytes in a temporary file and places them under the
// target name only on commit. The tests cover several rules: buffered writes and kernel-copied
// ranges keep their order, position counts both, an uncommitted output leaves the target and the
// folder as they were, and the saved file gets the umask's mode. With unnamed temporaries turned
// off, the temporary has a name from the start, and each new output removes the leftovers of
// killed saves, which it tells apart by whether anyone holds their lock. TearDown turns unnamed
// temporaries back on, because the setting is static and would otherwise reach later tests.
class AtomicOutputTest : public testing::Test {
protected:
    void TearDown() override { AtomicOutput::setUnnamedTemporaryAllowed(true); }

    TemporaryFolder folder_;
};

// Closes its descriptor when it goes out of scope, so a failed assertion does not leak it.
struct Descriptor {
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

TEST_F(AtomicOutputTest, KernelCopiedRangesAndWritesKeepTheirOrder)
{
    // Bigger than the output's buffer on both sides, so that buffered bytes must be flushed first.
    std::string source = patternBytes(300000);
    writeFile(folder_.file("source.bin"), source);
    Descriptor in{::open(folder_.file("source.bin").c_str(), O_RDONLY | O_CLOEXEC)};
    ASSERT_GE(in.fd, 0);

    std::string expected;
    {
        AtomicOutput out(folder_.file("target.bin"));
        out.write("head");
        expected += "head";
        // copyFrom may copy fewer bytes than asked, so the test takes what it returns and writes
        // the rest itself. The buffered "head" must land in front of the copied range.
        std::uint64_t copied = out.copyFrom(in.fd, 1000, 200000);
        expected += source.substr(1000, std::size_t(copied));
        // The position counts written and copied bytes alike.
        EXPECT_EQ(out.position(), expected.size());
        std::string tail =
            source.substr(1000 + std::size_t(copied), 200000 - std::size_t(copied)) + patternBytes(70000);
        out.write(tail);
        expected += tail;
        EXPECT_EQ(out.position(), expected.size());
        out.commit();
    }
    EXPECT_EQ(readFile(folder_.file("target.bin")), expected);
    // After the commit, no temporary file is left beside the target.
    EXPECT_EQ(folder_.names(), (std::vector<std::string>{"source.bin", "target.bin"}));
}

TEST_F(AtomicOutputTest, ASourceTheKernelCannotCopyFromLeavesTheCopyToTheCaller)
{
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    Descriptor reading{pipeEnds[0]};
    Descriptor writing{pipeEnds[1]};
    ASSERT_EQ(::write(writing.fd, "abc", 3), 3);
    {
        AtomicOutput out(folder_.file("target.bin"));
        out.write("x");
        // The kernel cannot copy from a pipe here, so copyFrom returns 0 and leaves the position
        // unchanged. The caller then writes the bytes itself, which in this test are different
        // ones.
        EXPECT_EQ(out.copyFrom(reading.fd, 0, 3), 0u);
        EXPECT_EQ(out.position(), 1u);
        out.write("yz");
        out.commit();
    }
    EXPECT_EQ(readFile(folder_.file("target.bin")), "xyz");
}

TEST_F(AtomicOutputTest, ASavedFileGetsTheModeTheUmaskGives)
{
    // With umask 027, a new file gets 0666 & ~027 = 0640.
    mode_t previous = ::umask(027);
    {
        AtomicOutput out(folder_.file("target.bin"));
        out.write("x");
        out.commit();
    }
    ::umask(previous);
    struct stat info {};
    ASSERT_EQ(::stat(folder_.file("target.bin").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST_F(AtomicOutputTest, AnUncommittedOutputLeavesNothingAndKeepsTheTarget)
{
    writeFile(folder_.file("target.bin"), "old");
    {
        AtomicOutput out(folder_.file("target.bin"));
        // The output goes out of scope without a commit.
        out.write(patternBytes(100000));
    }
    EXPECT_EQ(readFile(folder_.file("target.bin")), "old");
    EXPECT_EQ(folder_.names(), (std::vector<std::string>{"target.bin"}));
}

TEST_F(AtomicOutputTest, AFileBeingWrittenHasNoNameUntilTheCommit)
{
    AtomicOutput out(folder_.file("target.bin"));
    out.write(patternBytes(200000));
    // While unnamed temporaries are allowed, nothing shows in the folder until the commit.
    EXPECT_EQ(folder_.names(), std::vector<std::string>{});
    out.commit();
    EXPECT_EQ(folder_.names(), std::vector<std::string>{"target.bin"});
}

// Where the temporary file has a name from the start, a save removes those of killed saves (nobody
// holds their lock) and keeps those of saves still running, and nothing else.
TEST_F(AtomicOutputTest, ASaveRemovesOnlyTheTemporaryFilesOfKilledSaves)
{
    AtomicOutput::setUnnamedTemporaryAllowed(false);
    // This name fits the program's pattern and has no lock on it, so it belongs to a killed save
    // and must be removed.
    writeFile(folder_.file(".quillset-save-Killed01"), "left by a killed save");
    // Names outside the pattern, such as this short one and the one with a dash below, are kept
    // even though they share the prefix.
    writeFile(folder_.file(".quillset-save-short"), "not a name this program makes");
    writeFile(folder_.file(".quillset-save-Wrong-01"), "not a name this program makes");
    writeFile(folder_.file("Book.xlsx"), "the user's");
    // A link with a valid name is kept, and the file it points to is left alone.
    ASSERT_EQ(::symlink("Book.xlsx", folder_.file(".quillset-save-Link0001").c_str()), 0);
    // A save running elsewhere holds its lock (here through its own open file).
    writeFile(folder_.file(".quillset-save-Running1"), "being written");
    // flock locks belong to the open file, so this lock keeps the save from taking the lock
    // through its own open of the same file.
    Descriptor running{::open(folder_.file(".quillset-save-Running1").c_str(), O_RDONLY | O_CLOEXEC)};
    ASSERT_EQ(::flock(running.fd, LOCK_EX), 0);

    AtomicOutput first(folder_.file("first.bin"));
    first.write("one");
    std::vector<std::string> names = folder_.names();
    // The list is in byte order, as set_difference requires of both of its ranges.
    std::vector<std::string> kept{".quillset-save-Link0001", ".quillset-save-Running1", ".quillset-save-Wrong-01",
                                  ".quillset-save-short", "Book.xlsx"};
    std::vector<std::string> others;
    std::set_difference(names.begin(), names.end(), kept.begin(), kept.end(), std::back_inserter(others));
    ASSERT_EQ(others.size(), 1u) << "only this save's own file besides those kept";
    // The only new name is this save's own temporary file, and Killed01 is gone.
    EXPECT_TRUE(others[0].starts_with(".quillset-save-") && others[0] != ".quillset-save-Killed01") << others[0];

    // A second save while the first is still writing leaves the first one's file alone.
    {
        // The second output runs its cleanup as well and must find the first output's temporary
        // locked.
        AtomicOutput second(folder_.file("second.bin"));
        second.write("two");
        second.commit();
    }
    first.commit();
    EXPECT_EQ(readFile(folder_.file("first.bin")), "one");
    EXPECT_EQ(readFile(folder_.file("second.bin")), "two");
    EXPECT_EQ(folder_.names(),
              (std::vector<std::string>{".quillset-save-Link0001", ".quillset-save-Running1", ".quillset-save-Wrong-01",
                                        ".quillset-save-short", "Book.xlsx", "first.bin", "second.bin"}));
    EXPECT_EQ(readFile(folder_.file("Book.xlsx")), "the user's");
}

TEST_F(AtomicOutputTest, ANamedTemporaryFileIsRemovedWhenNotCommitted)
{
    AtomicOutput::setUnnamedTemporaryAllowed(false);
    writeFile(folder_.file("target.bin"), "old");
    {
        AtomicOutput out(folder_.file("target.bin"));
        out.write(patternBytes(1000));
        // The folder holds the target plus this output's named temporary.
        EXPECT_EQ(folder_.names().size(), 2u);
    }
    EXPECT_EQ(folder_.names(), std::vector<std::string>{"target.bin"});
    EXPECT_EQ(readFile(folder_.file("target.bin")), "old");
}

} // namespace
