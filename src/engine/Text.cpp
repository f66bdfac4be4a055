/*
 * Forwards decoding of bytes in a named encoding to the compound layer's decodeNamed.
 */
#include "engine/Text.h"

#include "engine/compound/CodePage.h"

namespace quillset::engine {

std::optional<std::string> decodeNamedEncoding(std::string_view bytes, const std::string& encodingName)
{
    return compound::decodeNamed(bytes, encodingName);
}

} // namespace quillset::engine
