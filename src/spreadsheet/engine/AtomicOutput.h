#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace quillset::engine {

// A file written next to its target and renamed into place on commit, so that a failed save leaves
// nothing behind and an existing target is replaced whole or not at all. Not committed: removed.
class AtomicOutput {
public:
    explicit AtomicOutput(std::string targetPath); // throws EngineError when the folder refuses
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
    void commit(); // flush, close, rename over the target; throws EngineError

private:
    void flush();
    void writeOut(const char* data, std::size_t size);
    [[noreturn]] void fail(const std::string& what) const;

    std::string target_;
    std::string temporary_;
    int fd_ = -1;
    std::unique_ptr<char[]> buffer_;
    std::size_t buffered_ = 0;
    std::uint64_t position_ = 0;
    bool kernelCopy_ = true;
    bool committed_ = false;
};

} // namespace quillset::engine
