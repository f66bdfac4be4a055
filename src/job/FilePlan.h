#pragma once

#include "engine/PropertyKey.h"
#include "job/Choices.h"
#include "job/Template.h"

#include <optional>
#include <string>
#include <vector>

namespace quillset::job {

// A custom property to set to a text (created when absent) or, without a text, to remove. With
// keepEmpty a property that reads as empty is kept: a values table's empty cell asks only that the
// property read as empty, and an empty one (or one of a type shown as "") already does.
struct CustomChoice {
    std::string name;
    std::optional<std::string> text;
    bool keepEmpty = false;

    bool operator==(const CustomChoice&) const = default;
};

// What to do with one file: its choices for the built-in properties, its custom properties in order, and
// how the texts are taken. With removeEveryCustom, every custom property the file holds is removed
// first, those that custom sets excepted (they are set after). With templates on, every text is expanded for the file
// (Template.h); with onlyEmpty, a property is set only where the file has it empty or lacks it (removals still happen).
struct FilePlan {
    Choices choices;
    std::vector<CustomChoice> custom;
    bool removeEveryCustom = false;
    bool templates = false;
    bool onlyEmpty = false;
    TemplateFields fields;
    // Values as a values table shows them (ValueCompare.h): a value counts as a change only when it
    // differs after the table's rules, and a typed custom property keeps its type: a changed one is written
    // as a value of that type. A cell that does not read as its property's type fails the file, unless
    // retype makes such a property text (as it does a changed one).
    bool asShown = false;
    bool retype = false;
    // A save that would invalidate a digital signature goes ahead; otherwise it is refused
    // (ErrorKind::Signed), and a dry run reports that refusal.
    bool allowBreakingSignatures = false;
};

// One planned property of a file: its key, its value before and the value it is to have; removed for a
// property to remove or unset (after is then ""). change says whether the file differs from the plan,
// i.e. whether anything is written for it. keepType: a typed custom property set keeping its type, after
// then its value as the file gives it back once set (the cell's text normalised: "TRUE" becomes "true").
struct PlannedProperty {
    engine::PropertyKey property;
    std::string before;
    std::string after;
    bool removed = false;
    bool change = false;
    bool keepType = false;

    bool operator==(const PlannedProperty&) const = default;
};

// A property as the output names it: "Title", or "custom:NAME" for a custom one.
inline std::string propertyLabel(const engine::PropertyKey& key)
{
    if (std::optional<engine::BuiltinProperty> builtin = key.builtin())
        return std::string(engine::nameOf(*builtin));
    return "custom:" + key.customName();
}

// The planned properties of a file in the plan's order, filled as the work goes on so that a failure
// halfway leaves what was found.
struct FileResult {
    std::vector<PlannedProperty> properties;
    bool written = false; // the target was replaced by the copy, whatever failed after that
    bool saved = false;   // a copy was written and read back as planned
};

} // namespace quillset::job
