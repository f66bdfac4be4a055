#pragma once

#include "engine/Text.h"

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

// Text of an OpenDocument element or attribute. OpenDocument has no escape of its own: tab, line feed and
// carriage return stay characters (the XML writer makes references of them where needed), a literal
// _xHHHH_ stays literal, and only a character XML 1.0 cannot hold at all (a control character, U+FFFE,
// U+FFFF) is written as _xHHHH_, so that the engine reads back what it wrote. Throws EngineError for text
// that is not UTF-8, and for a literal _xHHHH_ naming such a character, which would read back as it.
std::string encodeOpenDocumentText(std::string_view utf8Text);

// The reverse: an _xHHHH_ naming a character XML cannot hold becomes that character, any other stays as
// it is; bytes that are not UTF-8 become U+FFFD.
std::string decodeOpenDocumentText(std::string_view text);

} // namespace quillset::engine
