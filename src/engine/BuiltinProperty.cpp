#include "engine/BuiltinProperty.h"

#include "engine/AsciiCase.h"

#include <algorithm>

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
    }
    return {};
}

std::optional<BuiltinProperty> builtinPropertyNamed(std::string_view name)
{
    for (BuiltinProperty property : kBuiltinProperties) {
        if (equalIgnoringAsciiCase(nameOf(property), name))
            return property;
    }
    return std::nullopt;
}

} // namespace quillset::engine
