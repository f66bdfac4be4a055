#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillset::test {

std::string readFile(const std::string& path);
// Throws when the file cannot be written whole.
void writeFile(const std::string& path, std::string_view bytes);

// A fresh folder under the system's temporary folder, removed with the object (read-only entries too).
class TemporaryFolder {
public:
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    std::vector<std::string> names() const; // what the folder holds now, sorted

private:
    std::string path_;
};

} // namespace quillset::test
