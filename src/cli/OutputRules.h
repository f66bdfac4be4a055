#pragma once

#include <string>
#include <string_view>

namespace quillset::cli {

// Escapes tab, newline, carriage return and backslash as \t \n \r \\, so that one value stays one field,
// and every other control character (C0, DEL, the C1 controls) and every byte that is not valid UTF-8 as
// \xHH, so that no name or value sends a command to the terminal.
std::string escapeField(std::string_view text);

} // namespace quillset::cli
