#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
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
    std::uint64_t position() const { return position_; }
    void commit(); // flush, sync, rename over the target; throws EngineError

private:
    std::string target_;
    std::string temporary_;
    std::FILE* file_ = nullptr;
    std::uint64_t position_ = 0;
    bool committed_ = false;
};

} // namespace quillset::engine
