// The temporary-file-and-rename output every save goes through.
#include "AtomicOutput.h"
#include "EngineError.h"
#include "TestPackage.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using quillset::engine::AtomicOutput;
using namespace quillset::test;

// Each test gets its own temporary folder, so the checks on the folder's names see only the files
// that test made, including any temporary file an output left behind.
class AtomicOutputTest : public testing::Test {
protected:
    TemporaryFolder folder_;
};

// Owns a file descriptor and closes it when the test ends; -1 means none, so a failed open that
// returns -1 is left alone, and the assertion that follows stops the test.
struct Descriptor {
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Builds deterministic bytes by joining the decimal text of i times the constant for i = 0, 1, 2
// and so on, then cutting to the exact size; pattern(5) joins "0" and "2654435761" and keeps
// "02654".
std::string pattern(std::size_t size)
{
    std::string bytes;
    for (std::size_t i = 0; bytes.size() < size; ++i)
        bytes += std::to_string(i * 2654435761u);
    bytes.resize(size);
    return bytes;
}

TEST_F(AtomicOutputTest, KernelCopiedRangesAndWritesKeepTheirOrder)
{
    // Bigger than the output's buffer on both sides, so that buffered bytes must be flushed first.
    std::string source = pattern(300000);
    writeFile(folder_.file("source.bin"), source);
    Descriptor in{::open(folder_.file("source.bin").c_str(), O_RDONLY | O_CLOEXEC)};
    ASSERT_GE(in.fd, 0);

    std::string expected;
    {
        AtomicOutput out(folder_.file("target.bin"));
        out.write("head");
        expected += "head";
        // The kernel may copy fewer bytes than asked, so the test takes the returned count as the
        // truth and appends exactly that slice of the source to what it expects.
        std::uint64_t copied = out.copyFrom(in.fd, 1000, 200000);
        expected += source.substr(1000, std::size_t(copied));
        // The position must count the kernel-copied bytes as well as the buffered "head".
        EXPECT_EQ(out.position(), expected.size());
        // The caller writes the rest of the 200000 requested bytes itself, plus 70000 more, so the
        // file is the same whatever count the copy returned.
        std::string tail = source.substr(1000 + std::size_t(copied), 200000 - std::size_t(copied)) + pattern(70000);
        out.write(tail);
        expected += tail;
        EXPECT_EQ(out.position(), expected.size());
        out.commit();
    }
    EXPECT_EQ(readFile(folder_.file("target.bin")), expected);
    // Only the source and the renamed target remain; a temporary file left after commit would show
    // up here.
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
        // A pipe gives the kernel nothing to copy from at an offset, so the call returns 0, the
        // position stays at the one byte already written, and the caller's own writes carry on
        // from there.
        EXPECT_EQ(out.copyFrom(reading.fd, 0, 3), 0u);
        EXPECT_EQ(out.position(), 1u);
        out.write("yz");
        out.commit();
    }
    EXPECT_EQ(readFile(folder_.file("target.bin")), "xyz");
}

TEST_F(AtomicOutputTest, ASavedFileGetsTheModeTheUmaskGives)
{
    // With a umask of 027 a new file gets 0666 minus 027, which is 0640. The old mask is restored
    // before the assertions, so a failing ASSERT cannot leave the process with 027.
    mode_t previous = ::umask(027);
    {
        AtomicOutput out(folder_.file("target.bin"));
        out.write("x");
        out.commit();
    }
    ::umask(previous);
    struct stat info {};
    ASSERT_EQ(::stat(folder_.file("target.bin").c_str(), &info), 0);
    // The mask keeps only the permission bits of st_mode, dropping the file type bits.
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST_F(AtomicOutputTest, AnUncommittedOutputLeavesNothingAndKeepsTheTarget)
{
    writeFile(folder_.file("target.bin"), "old");
    {
        AtomicOutput out(folder_.file("target.bin"));
        // The output is destroyed without commit, with more bytes written than its buffer holds.
        out.write(pattern(100000));
    }
    EXPECT_EQ(readFile(folder_.file("target.bin")), "old");
    // Neither the old target nor any temporary file is disturbed: the folder holds only the
    // original file.
    EXPECT_EQ(folder_.names(), (std::vector<std::string>{"target.bin"}));
}

} // namespace
