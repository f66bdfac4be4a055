#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace quillset::engine {

// The formats match names (custom properties, content types, encodings, column headers) without regard
// to ASCII case only: every other byte compares as it is, whatever the locale.
constexpr char lowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

inline std::string asciiLowered(std::string_view text)
{
    std::string lowered(text);
    std::ranges::transform(lowered, lowered.begin(), lowerAscii);
    return lowered;
}

inline bool equalIgnoringAsciiCase(std::string_view a, std::string_view b)
{
    return std::ranges::equal(a, b, [](char x, char y) { return lowerAscii(x) == lowerAscii(y); });
}

} // namespace quillset::engine
