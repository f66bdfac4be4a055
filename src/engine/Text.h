#pragma once

#include <optional>
#include <string>
#include <string_view>

// The engine's text routines for callers above it that take text from elsewhere (a values table).
namespace quillset::engine {

bool isValidUtf8(std::string_view text);

// Text in the encoding of this name ("WINDOWS-1252", "UTF-16"...) to UTF-8, through iconv; nullopt when
// the system does not know the encoding or the bytes are not in it.
std::optional<std::string> decodeNamedEncoding(std::string_view bytes, const std::string& encodingName);

} // namespace quillset::engine
