#pragma once

#include <string>
#include <string_view>

namespace quillset::engine {

// Custom property names match without regard to ASCII case, as the office programs match them (the
// rule every format's custom edits follow).
bool sameCustomName(std::string_view a, std::string_view b);
// The name as names are matched: ASCII letters in lower case.
std::string foldedCustomName(std::string_view name);

} // namespace quillset::engine
