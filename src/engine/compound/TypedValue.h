#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillset::engine::compound {

// A property value (type, padding, data) in the project's own words: type "text", "integer",
// "number", "boolean", "date" (ISO 8601 UTC) or "other" (with an empty text), and its text. Texts of
// code-page strings are read in codePage.
struct TypedText {
    std::string type;
    std::string text;
};
TypedText typedText(std::string_view value, std::uint16_t codePage);

// A value (type, padding, data, padding) of the given type for a text as the engine reads the type's
// kind ("true", "-12", "14.03", an ISO 8601 instant); nullopt, with the reason, where the type cannot
// hold it or has no text form.
std::optional<std::string> typedValue(std::uint16_t type, std::string_view text, std::string& reason);

} // namespace quillset::engine::compound
