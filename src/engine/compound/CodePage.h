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

// Text in the encoding of this name (as XML declarations name them) to UTF-8; nullopt when the system
// does not know the encoding or the bytes are not in it.
std::optional<std::string> decodeNamed(std::string_view bytes, const std::string& encodingName);

// UTF-8 to the code page (UTF-16LE for 1200), without terminator; nullopt when the code page cannot
// hold every character exactly (never a substitute character).
std::optional<std::string> encodeText(std::string_view utf8, std::uint16_t codePage);

} // namespace quillset::engine::compound
