#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillset::engine::compound {

inline constexpr std::uint16_t kCodePageUtf16 = 1200;
inline constexpr std::uint16_t kCodePageUtf16BigEndian = 1201;
inline constexpr std::uint16_t kCodePageUtf8 = 65001;

// Text in a property set's code page to UTF-8; undecodable bytes become U+FFFD.
std::string decodeText(std::string_view bytes, std::uint16_t codePage);

// UTF-8 to the code page (UTF-16LE for 1200), without terminator; nullopt when the code page cannot
// hold every character exactly (never a substitute character).
std::optional<std::string> encodeText(std::string_view utf8, std::uint16_t codePage);

} // namespace quillset::engine::compound
