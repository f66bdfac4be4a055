#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace quillset::engine {

// The built-in document properties. The first eight are the ones people type, in the order the writer
// applies them (kBuiltinProperties); the rest are the ones a file records about itself, which people
// mostly need to correct or clear.
enum class BuiltinProperty {
    Title,
    Subject,
    Author,
    Manager,
    Company,
    Category,
    Keywords,
    Comments,
    LastModifiedBy,
    Revision,
    Created,
    Modified,
    LastPrinted,
    TotalEditingTime,
    Template,
    HyperlinkBase,
    Application,
    PrintedBy,
    ContentStatus,
    ContentType,
    Identifier,
    Language,
    Version,
};

inline constexpr std::array<BuiltinProperty, 8> kBuiltinProperties{
    BuiltinProperty::Title,   BuiltinProperty::Subject,  BuiltinProperty::Author,   BuiltinProperty::Manager,
    BuiltinProperty::Company, BuiltinProperty::Category, BuiltinProperty::Keywords, BuiltinProperty::Comments};

// Every built-in property, the eight first.
inline constexpr std::array<BuiltinProperty, 23> kEveryProperty{
    BuiltinProperty::Title,         BuiltinProperty::Subject,          BuiltinProperty::Author,
    BuiltinProperty::Manager,       BuiltinProperty::Company,          BuiltinProperty::Category,
    BuiltinProperty::Keywords,      BuiltinProperty::Comments,         BuiltinProperty::LastModifiedBy,
    BuiltinProperty::Revision,      BuiltinProperty::Created,          BuiltinProperty::Modified,
    BuiltinProperty::LastPrinted,   BuiltinProperty::TotalEditingTime, BuiltinProperty::Template,
    BuiltinProperty::HyperlinkBase, BuiltinProperty::Application,      BuiltinProperty::PrintedBy,
    BuiltinProperty::ContentStatus, BuiltinProperty::ContentType,      BuiltinProperty::Identifier,
    BuiltinProperty::Language,      BuiltinProperty::Version};

// What a property's text means: a text, an instant (ISO 8601, see IsoTime.h) or a duration (ISO 8601).
enum class ValueKind { Text, Instant, Duration };
ValueKind kindOf(BuiltinProperty property);

// The property's own name, as the command line and the tables spell it: "Title", "LastModifiedBy"...
std::string_view nameOf(BuiltinProperty property);
// The property of that name, matched without regard to ASCII case; nullopt for none.
std::optional<BuiltinProperty> propertyNamed(std::string_view name);

} // namespace quillset::engine
