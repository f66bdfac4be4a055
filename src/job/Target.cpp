/*
 * Builds the path a copy is saved as, from the output folder and the source's file name.
 */
#include "job/Target.h"

namespace quillset::job {

std::string fileNameOf(const std::string& path)
{
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string targetPathFor(const std::string& outputFolder, const std::string& sourcePath)
{
    std::string folder = outputFolder;
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    // After trimming, "/" is cleared so that "/" and "a/b.xlsx" give "/b.xlsx", not "//b.xlsx".
    if (folder == "/")
        folder.clear();
    return folder + "/" + fileNameOf(sourcePath);
}

} // namespace quillset::job
