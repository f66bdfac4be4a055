#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillset::fuzz {

// A folder of this process under /dev/shm (memory, so that the file-based targets stay fast), made on
// first use and removed at exit.
class ScratchFolder {
public:
    static ScratchFolder& instance();
    std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }
    std::vector<std::string> names() const; // sorted, hidden names included
    void clear();                           // removes everything inside

private:
    ScratchFolder();
    ~ScratchFolder();
    std::string path_;
};

void writeFile(const std::string& path, std::string_view bytes);
std::string readFile(const std::string& path);

// A descriptor of an unnamed file in memory holding the bytes, for readers that take one.
int memoryFile(std::string_view bytes);

// A zip archive of stored entries, written here without the engine's zip code.
std::string storedZip(const std::vector<std::pair<std::string, std::string>>& entries);

// Bytes as C-like text in quotes, so that a failure message shows exactly what differed.
std::string shown(std::string_view text);

// Reports a broken promise of the engine and ends the run, so that libFuzzer keeps the input.
[[noreturn]] void fail(const std::string& what);

// Opens the workbook in bytes from a file, reads every property, sets some (one needs Unicode, one
// holds characters XML escapes), saves and opens the copy again. A save that reports success must give
// a copy with exactly the values set, and no value read before may be lost; a failed save must leave
// the folder as it was. Ends the run through fail() otherwise.
void checkWholeCycle(std::string_view bytes);

} // namespace quillset::fuzz
