#pragma once

#include "engine/BuiltinProperty.h"
#include "job/Choices.h"

#include <string>
#include <vector>

namespace quillset::cli {

enum class Action { WriteProperties, Show, Help, Version };

struct Options {
    Action action = Action::WriteProperties;
    std::string outputFolder;
    job::Choices choices; // a property without an option is left unchanged
    std::vector<std::string> files;
    // Workbooks handled at the same time; 0 stands for one per processor.
    unsigned jobs = 0;

    const job::Choice& choice(engine::BuiltinProperty property) const { return choices[property]; }
};

struct ParseResult {
    Options options;
    std::string usageError; // empty when the command line is usable

    bool ok() const { return usageError.empty(); }
};

// Arguments without the program name. Touches no file: whether the output folder exists is checked
// by the caller before the first workbook.
ParseResult parseCommandLine(const std::vector<std::string>& arguments);

std::string usageText();
std::string helpText();

// The most --jobs accepts: more threads than this only cost memory.
inline constexpr unsigned kMostJobs = 1024;

} // namespace quillset::cli
