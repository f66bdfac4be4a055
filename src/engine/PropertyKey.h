#pragma once

#include "engine/BuiltinProperty.h"

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quillset::engine {

// How the public API addresses a property: one of the eight built-in ones, or a custom one by its name.
class PropertyKey {
public:
    PropertyKey(BuiltinProperty property) // implicit: a built-in property is its own key
        : key_(property)
    {
    }
    static PropertyKey custom(std::string name) { return PropertyKey(std::move(name)); }

    bool isCustom() const { return std::holds_alternative<std::string>(key_); }
    std::optional<BuiltinProperty> builtin() const
    {
        return isCustom() ? std::nullopt : std::optional(std::get<BuiltinProperty>(key_));
    }
    // The custom property's name as given; "" for a built-in one.
    const std::string& customName() const
    {
        static const std::string none;
        return isCustom() ? std::get<std::string>(key_) : none;
    }

    bool operator==(const PropertyKey&) const = default;

private:
    explicit PropertyKey(std::string name)
        : key_(std::move(name))
    {
    }
    std::variant<BuiltinProperty, std::string> key_;
};

// Custom property names match without regard to ASCII case, as the office programs match them (the
// rule every format's custom edits follow).
bool sameCustomName(std::string_view a, std::string_view b);
// The name as names are matched: ASCII letters in lower case.
std::string foldedCustomName(std::string_view name);

} // namespace quillset::engine
