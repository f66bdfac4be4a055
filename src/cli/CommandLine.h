#pragma once

#include "engine/BuiltinProperty.h"

#include <array>
#include <string>
#include <vector>

namespace quillset::cli {

enum class Action { WriteProperties, Show, Help, Version };

// One property's choice, as on the property page: leave it, set it to a text, or (Title only) to
// the workbook's name.
struct PropertyChoice {
    enum class Mode { DoNotChange, ChangeTo, UseFileName };
    Mode mode = Mode::DoNotChange;
    std::string text;
};

struct Options {
    Action action = Action::WriteProperties;
    std::string outputFolder;
    // Indexed like engine::kBuiltinProperties, which is also the order of writing.
    std::array<PropertyChoice, engine::kBuiltinProperties.size()> choices;
    std::vector<std::string> files;
    // Workbooks handled at the same time; 0 stands for one per processor.
    unsigned jobs = 0;

    const PropertyChoice& choice(engine::BuiltinProperty property) const
    {
        return choices[static_cast<std::size_t>(property)];
    }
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
