#pragma once

#include "engine/Document.h"

#include <cstddef>
#include <cstdint>
#include <optional>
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

// Custom-property changes and the list they should give, worked out here rather than by the engine: a
// set replaces the first property of the name (made text) and drops later ones, or appends; a removal
// drops every one of the name; names match without regard to ASCII case.
struct CustomChange {
    std::string name;
    std::optional<std::string> text; // nullopt: remove
};
std::vector<CustomChange> customChangesFor(const std::vector<engine::CustomProperty>& current);
std::vector<engine::CustomProperty> expectedCustom(std::vector<engine::CustomProperty> current,
                                                   const std::vector<CustomChange>& changes);
std::string shown(const std::vector<engine::CustomProperty>& properties);

// Opens the workbook in bytes from a file, reads every property, sets some (one needs Unicode, one
// holds characters XML escapes), saves and opens the copy again. A save that reports success must give
// a copy with exactly the values set, and no value read before may be lost; a failed save must leave
// the folder as it was. Custom properties are changed too (customChangesFor) and must read back as
// expectedCustom says, or be refused alike for reading and changing. Ends the run through fail() otherwise.
// Both opens try the options' passwords.
void checkWholeCycle(std::string_view bytes, const engine::OpenOptions& options = {});

} // namespace quillset::fuzz
