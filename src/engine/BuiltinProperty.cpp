/*
 * Maps each built-in property to its spelled name and to the kind of value its text holds, and
 * maps a name back to its property. propertyNamed relies on nameOf: it walks kEveryProperty in
 * order and compares each nameOf result with the given name, so a property missing from that
 * array, or spelled otherwise in nameOf, can never be found by name.
 */
#include "engine/BuiltinProperty.h"

#include "engine/AsciiCase.h"

namespace quillset::engine {

std::string_view nameOf(BuiltinProperty property)
{
    switch (property) {
    case BuiltinProperty::Title: return "Title";
    case BuiltinProperty::Subject: return "Subject";
    case BuiltinProperty::Author: return "Author";
    case BuiltinProperty::Manager: return "Manager";
    case BuiltinProperty::Company: return "Company";
    case BuiltinProperty::Category: return "Category";
    case BuiltinProperty::Keywords: return "Keywords";
    case BuiltinProperty::Comments: return "Comments";
    case BuiltinProperty::LastModifiedBy: return "LastModifiedBy";
    case BuiltinProperty::Revision: return "Revision";
    case BuiltinProperty::Created: return "Created";
    case BuiltinProperty::Modified: return "Modified";
    case BuiltinProperty::LastPrinted: return "LastPrinted";
    case BuiltinProperty::TotalEditingTime: return "TotalEditingTime";
    case BuiltinProperty::Template: return "Template";
    case BuiltinProperty::HyperlinkBase: return "HyperlinkBase";
    case BuiltinProperty::Application: return "Application";
    case BuiltinProperty::PrintedBy: return "PrintedBy";
    case BuiltinProperty::ContentStatus: return "ContentStatus";
    case BuiltinProperty::ContentType: return "ContentType";
    case BuiltinProperty::Identifier: return "Identifier";
    case BuiltinProperty::Language: return "Language";
    case BuiltinProperty::Version: return "Version";
    }
    // Reached only for a value outside the listed enumerators, which gets an empty view.
    return {};
}

ValueKind kindOf(BuiltinProperty property)
{
    switch (property) {
    case BuiltinProperty::Created:
    case BuiltinProperty::Modified:
    case BuiltinProperty::LastPrinted: return ValueKind::Instant;
    case BuiltinProperty::TotalEditingTime: return ValueKind::Duration;
    // Every property not listed above, including all eight typed ones, is plain text.
    default: return ValueKind::Text;
    }
}

std::optional<BuiltinProperty> propertyNamed(std::string_view name)
{
    // A linear scan of the 23 properties with ASCII-only case folding: "lastmodifiedby" and
    // "LASTMODIFIEDBY" both give LastModifiedBy.
    for (BuiltinProperty property : kEveryProperty) {
        if (equalIgnoringAsciiCase(nameOf(property), name))
            return property;
    }
    return std::nullopt;
}

} // namespace quillset::engine
