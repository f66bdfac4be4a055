#pragma once

#include "engine/BuiltinProperty.h"

#include <array>
#include <cstddef>
#include <string>

namespace quillset::job {

enum class ChoiceMode {
    DoNotChange, // the workbook keeps its value
    ChangeTo,    // the text, the empty text included
    UseFileName, // the workbook's file name, extension included (offered for Title)
    Unset        // removed where the format allows, otherwise emptied; skipped where it has no place
};

// One property's choice: the mode and the UTF-8 text, which matters only for ChangeTo.
struct Choice {
    ChoiceMode mode = ChoiceMode::DoNotChange;
    std::string text;

    bool operator==(const Choice&) const = default;
};

// The choices for every built-in property, by property; the order of engine::kEveryProperty is also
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
    std::array<Choice, engine::kEveryProperty.size()> choices_;
};

} // namespace quillset::job
