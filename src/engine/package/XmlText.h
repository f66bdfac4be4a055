#pragma once

#include <string>
#include <string_view>

namespace quillset::engine {

// Text of a property element in the form Office uses: characters XML 1.0 cannot carry (and carriage
// return, which parsers would normalise away) become _xHHHH_, and a literal _xHHHH_ in the text gets
// its underscore written as _x005F_. Throws EngineError for text that is not UTF-8.
std::string encodeElementText(std::string_view utf8Text);

// The reverse: every _xHHHH_ becomes the character it names (surrogate pairs joined). A byte that is
// not part of valid UTF-8 (pugixml passes such bytes on unchecked) becomes U+FFFD, so what is read is
// always text that can be shown and set again.
std::string decodeElementText(std::string_view text);

bool isValidUtf8(std::string_view text);

} // namespace quillset::engine
