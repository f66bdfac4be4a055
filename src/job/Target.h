#pragma once

#include <string>
#include <utility>

namespace quillset::job {

// The part after the last "/"; the whole path when there is none.
std::string fileNameOf(const std::string& path);

// Output folder, "/", the source's file name; the folder's trailing separators are dropped first.
std::string targetPathFor(const std::string& outputFolder, const std::string& sourcePath);

// Where a run saves each workbook: into an output folder under the workbook's own file name, or in
// place, over the workbook itself.
class Target {
public:
    static Target intoFolder(std::string outputFolder) { return Target(false, std::move(outputFolder)); }
    static Target inPlace() { return Target(true, {}); }

    bool isInPlace() const { return inPlace_; }
    const std::string& outputFolder() const { return outputFolder_; } // empty in place

    // The path the copy of the workbook at sourcePath is saved as.
    std::string pathFor(const std::string& sourcePath) const
    {
        return inPlace_ ? sourcePath : targetPathFor(outputFolder_, sourcePath);
    }

private:
    Target(bool inPlace, std::string outputFolder)
        : inPlace_(inPlace)
        , outputFolder_(std::move(outputFolder))
    {
    }

    bool inPlace_;
    std::string outputFolder_;
};

} // namespace quillset::job
