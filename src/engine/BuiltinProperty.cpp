#include "engine/BuiltinProperty.h"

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
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    for (BuiltinProperty property : kBuiltinProperties) {
        std::string_view candidate = nameOf(property);
        if (std::ranges::equal(candidate, name, [&](char a, char b) { return lower(a) == lower(b); }))
            return property;
    }
    return std::nullopt;
}

} // namespace quillset::engine
