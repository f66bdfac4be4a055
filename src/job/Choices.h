#pragma once

#include "engine/BuiltinProperty.h"

#include <array>
#include <cstddef>
#include <string>

namespace quillset::job {

enum class ChoiceMode {
    DoNotChange, // the workbook keeps its value
    ChangeTo,    // the text, the empty text included
    UseFileName  // the workbook's file name, extension included (offered for Title)
};

// One property's choice: the mode and the UTF-8 text, which matters only for ChangeTo.
struct Choice {
    ChoiceMode mode = ChoiceMode::DoNotChange;
    std::string text;

    bool operator==(const Choice&) const = default;
};

// The choices for the eight properties, by property; the order of engine::kBuiltinProperties is also
// the order in which they are written.
class Choices {
public:
    Choice& operator[](engine::BuiltinProperty property) { return choices_[static_cast<std::size_t>(property)]; }
    const Choice& operator[](engine::BuiltinProperty property) const
    {
        return choices_[static_cast<std::size_t>(property)];
    }

    bool operator==(const Choices&) const = default;

private:
    std::array<Choice, engine::kBuiltinProperties.size()> choices_;
};

} // namespace quillset::job
