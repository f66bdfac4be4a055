#pragma once

#include "engine/BuiltinProperty.h"
#include "engine/Document.h"
#include "engine/common/CustomEdits.h"

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillset::engine {

// What one format refuses beyond the rules every format keeps; each gives the reason, "" when it accepts.
struct FormatRules {
    // Whether the format has a place for a built-in property; none given: the first eight only.
    std::function<bool(BuiltinProperty property)> holds;
    // A text (a built-in value, a custom property's name or text) the format could not give back.
    std::function<std::string(std::string_view text)> text;
    // A custom property's name that the format keeps for something else.
    std::function<std::string(std::string_view name)> customName;
    // A built-in value (as set: an instant or a duration already in its one form) the format could not
    // give back.
    std::function<std::string(BuiltinProperty property, std::string_view text)> value;
};

// How a format stores a typed value: value, as the engine reads the property's type, is rewritten to what
// the stored value will read back as; gives why the stored value cannot hold it, "" when it can.
using StoredForm = std::function<std::string(std::string_view name, std::string_view type, std::string& value)>;

// A document's changes until its save, whatever the format: the built-in values set and the custom edits
// in their order, each checked when it is made, by the same rules and with the same failure everywhere:
// EngineError (Unsupported) "Cannot set Title of "<path>": <reason>", "Cannot set the custom property
// "<name>" of "<path>": <reason>" (or remove) for an empty name, a name or text that is not valid UTF-8,
// or what the format's rules refuse.
class PendingEdits {
public:
    explicit PendingEdits(std::string path, FormatRules rules = {});

    // Also refuses a property the format has no place for, and an instant or a duration that is not
    // ISO 8601; one that is is kept in the form the engine shows it (textOfInstant, textOfDuration), so
    // that what was set reads back the same from every format.
    void setBuiltin(BuiltinProperty property, const std::string& text);
    // Sets the property to "" and marks it for removal where the format can remove it.
    void unsetBuiltin(BuiltinProperty property);
    bool unsets(BuiltinProperty property) const { return removed_[std::size_t(property)]; }
    bool holds(BuiltinProperty property) const;
    // The value set, nullopt when none was.
    const std::optional<std::string>& builtin(BuiltinProperty property) const
    {
        return builtin_[std::size_t(property)];
    }
    // What readers see: the value set over the one read.
    std::string builtinOver(BuiltinProperty property, const std::string& read) const;
    // Whether a value set differs from the one a part holds.
    bool changesBuiltin(BuiltinProperty property, std::string_view held) const;

    // Checks the edit (throws as above) and adds it after the others.
    void editCustom(CustomEdit edit);
    // A set that keeps the type the property of the name has after the edits so far (read: as the file
    // holds them): the text is read as that type (a boolean from true/TRUE/True/1, an integer, a number,
    // an ISO 8601 instant) and refused, as above, when it does not read as one or storedForm refuses it.
    // A name not listed, or listed as text, is set as text; one of an "other" type is refused.
    void editCustomKeepingType(const std::string& name, const std::string& text,
                               const std::vector<CustomProperty>& read, const StoredForm& storedForm);
    const std::vector<CustomEdit>& custom() const { return custom_; }
    // The custom properties read, after the edits (see CustomEdits.h).
    std::vector<CustomProperty> customOver(std::vector<CustomProperty> read) const;
    // Whether the edits change what readers list.
    bool changesCustom(const std::vector<CustomProperty>& read) const;

    const std::string& path() const { return path_; }
    // How a failed custom edit is described before its reason: "Cannot set the custom property "<name>"
    // of "<path>"" (or remove); the formats' own failures of an edit begin the same way.
    std::string customFailure(const CustomEdit& edit) const;

private:
    void checkCustom(const CustomEdit& edit) const;
    [[noreturn]] void refuse(const std::string& what, const std::string& reason) const;
    std::string formatRefusal(const std::function<std::string(std::string_view)>& rule, std::string_view text) const;

    std::string path_;
    FormatRules rules_;
    std::array<std::optional<std::string>, kEveryProperty.size()> builtin_;
    std::array<bool, kEveryProperty.size()> removed_{};
    std::vector<CustomEdit> custom_;
};

} // namespace quillset::engine
