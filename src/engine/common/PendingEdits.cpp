/*
 * Holds the property edits made to an open document before a save. Each edit is checked when it is
 * made, and a refusal throws an Unsupported EngineError that names the file. Built-in edits are
 * normalized, stored per property and later overlaid on what was read. Custom edits are kept in
 * order and replayed through withCustomEdits whenever the listing after them or a change test is
 * needed. Format-specific checks come from the FormatRules callbacks, where an empty reason means
 * accepted.
 */
#include "engine/common/PendingEdits.h"

#include "engine/EngineError.h"
#include "engine/ValueText.h"
#include "engine/package/XmlText.h"

#include <algorithm>

namespace quillset::engine {

PendingEdits::PendingEdits(std::string path, FormatRules rules)
    : path_(std::move(path))
    , rules_(std::move(rules))
{
}

void PendingEdits::refuse(const std::string& what, const std::string& reason) const
{
    throw EngineError(ErrorKind::Unsupported, "Cannot " + what + " of \"" + path_ + "\": " + reason);
}

std::string PendingEdits::formatRefusal(const std::function<std::string(std::string_view)>& rule,
                                        std::string_view text) const
{
    return rule ? rule(text) : std::string();
}

bool PendingEdits::holds(BuiltinProperty property) const
{
    // Without a holds rule, every built-in property is accepted.
    if (rules_.holds)
        return rules_.holds(property);
    return std::ranges::find(kBuiltinProperties, property) != kBuiltinProperties.end();
}

void PendingEdits::setBuiltin(BuiltinProperty property, const std::string& text)
{
    std::string what = "set " + std::string(nameOf(property));
    if (!holds(property))
        refuse(what, "this format has no place for it");
    if (!isValidUtf8(text))
        refuse(what, "the text is not valid UTF-8");
    std::string value = text;
    // Empty text skips normalization, so an instant or duration can be set empty. Otherwise
    // 2024-05-01 09:30+02:00 is stored as 2024-05-01T07:30:00Z.
    if (kindOf(property) == ValueKind::Instant && !text.empty()) {
        std::optional<Ticks> instant = instantOfText(text);
        if (!instant)
            refuse(what, "\"" + text + "\" is not a date and time in ISO 8601 form (2024-05-01T09:30:00Z)");
        value = textOfInstant(*instant);
    }
    if (kindOf(property) == ValueKind::Duration && !text.empty()) {
        std::optional<Ticks> duration = durationOfText(text);
        if (!duration)
            refuse(what, "\"" + text + "\" is not a duration in ISO 8601 form (PT2H30M)");
        // PT90M is stored as PT1H30M.
        value = textOfDuration(*duration);
    }
    // Format rules see the normalized text, not the text the caller passed.
    if (std::string reason = formatRefusal(rules_.text, value); !reason.empty())
        refuse(what, reason);
    if (std::string reason = rules_.value ? rules_.value(property, value) : std::string(); !reason.empty())
        refuse(what, reason);
    // Storing clears any earlier removal of the same property.
    builtin_[std::size_t(property)] = std::move(value);
    removed_[std::size_t(property)] = false;
}

void PendingEdits::unsetBuiltin(BuiltinProperty property)
{
    if (!holds(property))
        refuse("remove " + std::string(nameOf(property)), "this format has no place for it");
    // A removal stores an empty text, so builtinOver then gives "" instead of what was read.
    builtin_[std::size_t(property)] = std::string();
    removed_[std::size_t(property)] = true;
}

std::string PendingEdits::builtinOver(BuiltinProperty property, const std::string& read) const
{
    const std::optional<std::string>& set = builtin(property);
    return set ? *set : read;
}

bool PendingEdits::changesBuiltin(BuiltinProperty property, std::string_view held) const
{
    const std::optional<std::string>& set = builtin(property);
    // Setting a property to the value it already holds is not a change.
    return set && *set != held;
}

std::string PendingEdits::customFailure(const CustomEdit& edit) const
{
    return "Cannot " + std::string(edit.text ? "set" : "remove") + " the custom property \"" + edit.name + "\" of \"" +
           path_ + "\"";
}

void PendingEdits::checkCustom(const CustomEdit& edit) const
{
    auto refuseEdit = [&](const std::string& reason) {
        throw EngineError(ErrorKind::Unsupported, customFailure(edit) + ": " + reason);
    };
    if (edit.name.empty())
        refuseEdit("a custom property needs a name");
    if (!isValidUtf8(edit.name))
        refuseEdit("the name is not valid UTF-8");
    if (edit.text && !isValidUtf8(*edit.text))
        refuseEdit("the text is not valid UTF-8");
    // Removals need only a valid name. For sets, the format checks the name as a name and as text,
    // then checks the value, and the first reason found is thrown.
    if (edit.text) {
        for (const std::string& reason :
             {formatRefusal(rules_.customName, edit.name), formatRefusal(rules_.text, edit.name),
              formatRefusal(rules_.text, *edit.text)})
            if (!reason.empty())
                refuseEdit(reason);
    }
}

void PendingEdits::editCustom(CustomEdit edit)
{
    checkCustom(edit);
    // Order matters: when replayed, later edits of the same name override earlier ones.
    custom_.push_back(std::move(edit));
}

namespace {

// A text as a value of the type, in the form readers give that type; nullopt, with the reason, when it
// reads as none.
std::optional<std::string> typedValue(std::string_view type, const std::string& text, std::string& reason)
{
    const std::string quoted = "\"" + text + "\"";
    // Each type's text is rewritten in the form its reader gives: 1 becomes true, 007 becomes 7,
    // and 1.50 becomes 1.5.
    if (type == "boolean") {
        if (std::optional<bool> value = booleanOfText(text))
            return *value ? "true" : "false";
        reason = quoted + " is not a boolean (true, false, 1 or 0)";
    } else if (type == "integer") {
        if (std::optional<std::string> value = integerOfText(text))
            return value;
        reason = quoted + " is not a whole number";
    } else if (type == "number") {
        if (std::optional<double> value = numberOfText(text))
            return textOfNumber(*value);
        reason = quoted + " is not a number";
    } else if (type == "date") {
        if (std::optional<Ticks> value = instantOfText(text))
            return textOfInstant(*value);
        reason = quoted + " is not a date and time in ISO 8601 form (2024-05-01T09:30:00Z)";
    } else {
        reason = "its stored type cannot be given a value from a text";
    }
    return std::nullopt;
}

} // namespace

void PendingEdits::editCustomKeepingType(const std::string& name, const std::string& text,
                                         const std::vector<CustomProperty>& read, const StoredForm& storedForm)
{
    CustomEdit edit{name, text};
    checkCustom(edit);
    // The type is looked up in the listing as earlier pending edits leave it, so a name just set
    // as text stays text.
    const std::vector<CustomProperty> listed = customOver(read);
    auto found = std::ranges::find_if(listed, [&](const CustomProperty& p) { return sameCustomName(p.name, name); });
    if (found != listed.end() && found->type != "text") {
        std::string reason;
        std::optional<std::string> value = typedValue(found->type, text, reason);
        // storedForm may still refuse a normalized value, returning its reason.
        if (value && storedForm)
            reason = storedForm(name, found->type, *value);
        if (!value || !reason.empty())
            throw EngineError(ErrorKind::Unsupported, customFailure(edit) + ": " + reason);
        edit.text = std::move(value);
        edit.type = found->type;
    }
    // A name that is not listed, or is listed as text, goes in as a plain text edit; a typed one
    // carries the converted value and the stored type.
    custom_.push_back(std::move(edit));
}

std::vector<CustomProperty> PendingEdits::customOver(std::vector<CustomProperty> read) const
{
    return withCustomEdits(std::move(read), custom_);
}

bool PendingEdits::changesCustom(const std::vector<CustomProperty>& read) const
{
    // No edits means no change, without replaying anything; otherwise the replayed listing is
    // compared with what was read.
    return !custom_.empty() && customOver(read) != read;
}

} // namespace quillset::engine
