#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace quillset::engine {

// The eight built-in document properties the program can set, in the order the writer applies them.
enum class BuiltinProperty { Title, Subject, Author, Manager, Company, Category, Keywords, Comments };

inline constexpr std::array<BuiltinProperty, 8> kBuiltinProperties{
    BuiltinProperty::Title,   BuiltinProperty::Subject,  BuiltinProperty::Author,   BuiltinProperty::Manager,
    BuiltinProperty::Company, BuiltinProperty::Category, BuiltinProperty::Keywords, BuiltinProperty::Comments};

std::string_view nameOf(BuiltinProperty property);

} // namespace quillset::engine
