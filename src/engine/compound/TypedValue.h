#pragma once

#include <cstdint>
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

} // namespace quillset::engine::compound
