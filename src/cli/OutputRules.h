#pragma once

#include "job/FileWork.h"

#include <span>
#include <string>
#include <string_view>

namespace quillset::cli {

// Escapes tab, newline, carriage return and backslash as \t \n \r \\, so that one value stays one field,
// and every other control character (C0, DEL, the C1 controls) and every byte that is not valid UTF-8 as
// \xHH, so that no name or value sends a command to the terminal.
std::string escapeField(std::string_view text);

// A JSON string in quotes: quote, backslash and control characters escaped (\n \t \r \b \f, else
// \u00XX), and each byte that is not part of valid UTF-8 written as U+FFFD, since JSON holds only
// Unicode text. Valid UTF-8 is kept as it is.
std::string jsonString(std::string_view text);

// One file as --show --format json writes it, on one line: path, format, the eight properties, the
// custom properties with their types (and customError where the format cannot read them yet).
// Of the built-in properties only the columns', and of those only the ones the format has a place for.
std::string jsonObject(const std::string& path, const job::FileDetails& details,
                       std::span<const engine::BuiltinProperty> columns = engine::kBuiltinProperties);
// A file that could not be read: path and error, the error's kind ("encrypted"...) and message.
std::string jsonFailure(const std::string& path, std::string_view kind, std::string_view message);

} // namespace quillset::cli
