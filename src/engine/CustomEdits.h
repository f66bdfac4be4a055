#pragma once

#include "engine/WorkbookFile.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Custom-property changes as both formats apply them, so that what a file lists after a save is what
// customProperties() listed before it.
namespace quillset::engine {

struct CustomEdit {
    std::string name;
    std::optional<std::string> text; // nullopt: remove
};

// Names match without regard to ASCII case, as the office programs match them.
bool sameCustomName(std::string_view a, std::string_view b);

// A set replaces the first property of that name (its name kept, made text) and drops any later one of
// that name, or appends one; a removal drops every property of that name.
void applyCustomEdit(std::vector<CustomProperty>& properties, const CustomEdit& edit);
std::vector<CustomProperty> withCustomEdits(std::vector<CustomProperty> properties,
                                            const std::vector<CustomEdit>& edits);

// Throws EngineError (Unsupported) for an empty name, or a name or text that is not valid UTF-8.
void checkCustomEdit(const std::string& path, const CustomEdit& edit);

} // namespace quillset::engine
