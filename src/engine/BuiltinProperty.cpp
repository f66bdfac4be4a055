#include "engine/BuiltinProperty.h"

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

} // namespace quillset::engine
