#pragma once

#include "engine/Document.h"
#include "engine/PropertyKey.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

// Custom-property changes as every format applies them, so that what a file lists after a save is what
// customProperties() listed before it. PendingEdits holds a document's edits and checks each one.
namespace quillset::engine {

struct CustomEdit {
    std::string name;
    std::optional<std::string> text; // nullopt: remove
    // What a set makes the property: "text", or the stored type kept ("integer", "number", "boolean",
    // "date"), its text then in the form a reader of that stored value gives back.
    std::string type = "text";
};

// How custom names match (sameCustomName, foldedCustomName) is public: PropertyKey.h.
// What edits do, in their order, to the properties a file lists: a set replaces the first property of
// that name (its name kept, made the edit's type) and drops any later one of that name, or appends one;
// a removal drops every property of that name. Worked out for all the edits at once, in time linear in the
// properties and the edits, so that a format can apply them in one walk over what it stores.
struct CustomEditOutcome {
    struct Listed {
        bool kept = true;
        std::optional<std::string> text; // kept and given this value
        std::string type = "text";       // of this type (see CustomEdit)
    };
    std::vector<Listed> listed;             // one for each listed property, in its order
    std::vector<CustomEdit> added;          // appended after them, in order, each with its text
    std::unordered_set<std::string> edited; // the folded names the edits name

    bool edits(std::string_view name) const { return edited.contains(foldedCustomName(name)); }
};
CustomEditOutcome planCustomEdits(const std::vector<std::string_view>& listedNames,
                                  const std::vector<CustomEdit>& edits);

std::vector<CustomProperty> withCustomEdits(std::vector<CustomProperty> properties,
                                            const std::vector<CustomEdit>& edits);

} // namespace quillset::engine
