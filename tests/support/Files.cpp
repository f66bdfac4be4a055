/*
 * Small file helpers for tests: whole-file reads and writes, and a temporary folder that removes
 * itself along with everything in it.
 */
#include "support/Files.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace quillset::test {

std::string readFile(const std::string& path)
{
    // A file that cannot be opened gives an empty string, not an error.
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

void writeFile(const std::string& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    out.close();
    // Checked after close, which flushes, so a failed final write also throws.
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

TemporaryFolder::TemporaryFolder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "quillset-test-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, so pattern then holds the created folder's path.
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a temporary folder");
    path_ = pattern;
}

TemporaryFolder::~TemporaryFolder()
{
    // A test may leave the folder without write permission; removing needs it back.
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
    // Errors go into ignored, so the destructor never throws.
    std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> TemporaryFolder::names() const
{
    std::vector<std::string> names;
    for (const auto& item : std::filesystem::directory_iterator(path_))
        names.push_back(item.path().filename().string());
    // Sorted so that results do not depend on the order in which the file system lists entries.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace quillset::test
