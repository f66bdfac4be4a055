/*
 * Converts text between UTF-8 and two forms that use _xHHHH_ escapes: property element text, where
 * every character XML 1.0 cannot carry, carriage return, and an underscore that would begin an
 * escape are escaped, and OpenDocument text, where only control characters, U+FFFE and U+FFFF are.
 * Both encoders run through encodeWith, which decodes each code point with nextCodePoint and
 * throws on invalid UTF-8. Both decoders find escapes with escapeAt and pass everything else
 * through copyCodePoint, which turns stray bytes into U+FFFD rather than failing. appendEscape and
 * appendUtf8 write the two output forms.
 */
#include "engine/package/XmlText.h"

#include "engine/EngineError.h"

#include <cstdint>
#include <optional>

namespace quillset::engine {

namespace {

// Decodes one UTF-8 sequence at pos; nullopt when the bytes there are not valid UTF-8.
std::optional<char32_t> nextCodePoint(std::string_view text, std::size_t& pos)
{
    // Bytes are read as unsigned char so that comparisons with 0x80 and above hold where char is
    // signed.
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(pos);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    // A lead of 0x80 to 0xBF is a continuation byte and gets length 0; a lead above 0xF4 could
    // only encode values beyond U+10FFFF.
    std::size_t length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 0;
    if (length == 0 || lead > 0xf4 || pos + length > text.size())
        return std::nullopt;
    // 0x7f >> length keeps the payload bits of the lead: 0x1F for two bytes, 0x0F for three, 0x07
    // for four. For C3 A9 that gives (0x03 << 6) | 0x29 = 0xE9.
    char32_t cp = lead & (0x7f >> length);
    for (std::size_t i = 1; i < length; ++i) {
        unsigned char c = byte(pos + i);
        if ((c & 0xc0) != 0x80)
            return std::nullopt;
        cp = (cp << 6) | (c & 0x3f);
    }
    // kMinimum is indexed by length and refuses overlong forms: C0 80 decodes to 0, which is below
    // 0x80. On any failure pos is left unmoved.
    static constexpr char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMinimum[length] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
        return std::nullopt;
    pos += length;
    return cp;
}

// Picks the shortest form for the range; U+20AC becomes E2 82 AC. cp must be at most 0x10FFFF,
// which every caller here ensures.
void appendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out.push_back(char(cp));
    } else if (cp < 0x800) {
        out.push_back(char(0xc0 | (cp >> 6)));
        out.push_back(char(0x80 | (cp & 0x3f)));
    } else if (cp < 0x10000) {
        out.push_back(char(0xe0 | (cp >> 12)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3f)));
        out.push_back(char(0x80 | (cp & 0x3f)));
    } else {
        out.push_back(char(0xf0 | (cp >> 18)));
        out.push_back(char(0x80 | ((cp >> 12) & 0x3f)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3f)));
        out.push_back(char(0x80 | (cp & 0x3f)));
    }
}

// Carriage return is not in this set, so the element encoder escapes it. There is no upper bound,
// because nextCodePoint never yields values above 0x10FFFF.
bool carriedByXml(char32_t cp)
{
    return cp == 0x9 || cp == 0xa || (cp >= 0x20 && cp <= 0xd7ff) || (cp >= 0xe000 && cp <= 0xfffd) || cp >= 0x10000;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // -1 makes escapeAt and startsOpenDocumentEscape treat the sequence as no escape.
    return -1;
}

// The code unit of an _xHHHH_ at pos, or -1.
long escapeAt(std::string_view text, std::size_t pos)
{
    // Needs all seven bytes: '_', a lowercase 'x', four hex digits in either case, and '_'. The
    // result lies in 0..0xFFFF, so -1 cannot be mistaken for a value.
    if (pos + 7 > text.size() || text[pos] != '_' || text[pos + 1] != 'x' || text[pos + 6] != '_')
        return -1;
    long value = 0;
    for (std::size_t i = pos + 2; i < pos + 6; ++i) {
        int digit = hexValue(text[i]);
        if (digit < 0)
            return -1;
        value = value * 16 + digit;
    }
    return value;
}

void appendEscape(std::string& out, unsigned value)
{
    // Always writes four uppercase digits of the low 16 bits: '_' becomes _x005F_. Every value
    // passed here is below 0x10000.
    static constexpr char kDigits[] = "0123456789ABCDEF";
    out += "_x";
    for (int shift = 12; shift >= 0; shift -= 4)
        out.push_back(kDigits[(value >> shift) & 0xf]);
    out.push_back('_');
}

// A character the OpenDocument escape stands for: one XML 1.0 cannot hold (surrogates are no characters).
bool escapedInOpenDocument(long unit)
{
    // A negative unit (escapeAt's -1) gives false, so callers can pass escapeAt's result without
    // checking it first.
    return (unit >= 0 && unit < 0x20 && unit != 0x9 && unit != 0xa && unit != 0xd) || unit == 0xfffe || unit == 0xffff;
}

// Whether the literal underscore at pos would start an escape once the text is written: its closing
// underscore may also come from the escape of the character that follows.
bool startsOpenDocumentEscape(std::string_view text, std::size_t pos)
{
    // The caller guarantees text[pos] is '_'. The seventh position is read as a whole code point
    // rather than a byte. For example, "_x0001" followed by U+0002 is written as "_x0001_x0002_",
    // and that reads back as U+0001.
    if (pos + 7 > text.size() || text[pos + 1] != 'x')
        return false;
    long value = 0;
    for (std::size_t i = pos + 2; i < pos + 6; ++i) {
        int digit = hexValue(text[i]);
        if (digit < 0)
            return false;
        value = value * 16 + digit;
    }
    std::size_t next = pos + 6;
    std::optional<char32_t> closing = nextCodePoint(text, next);
    return escapedInOpenDocument(value) && closing && (*closing == '_' || escapedInOpenDocument(long(*closing)));
}

// Walks UTF-8 text a code point at a time: escape(cp, start, out) writes what stands for the code point
// that begins at start and says so, or returns false for the code point to be copied as it is.
template <typename Escape>
std::string encodeWith(std::string_view utf8Text, Escape escape)
{
    std::string out;
    out.reserve(utf8Text.size());
    std::size_t pos = 0;
    while (pos < utf8Text.size()) {
        std::size_t start = pos;
        // On success, start..pos covers exactly the bytes of this code point, and they are copied
        // unchanged when escape declines.
        std::optional<char32_t> cp = nextCodePoint(utf8Text, pos);
        if (!cp)
            throw EngineError(ErrorKind::Unsupported, "the text is not valid UTF-8");
        if (!escape(*cp, start, out))
            out.append(utf8Text.substr(start, pos - start));
    }
    return out;
}

// Copies the code point at pos, or U+FFFD for a byte that begins none, and moves past it.
void copyCodePoint(std::string_view text, std::size_t& pos, std::string& out)
{
    std::size_t start = pos;
    // A failed decode leaves pos at start, so only one byte is skipped. A truncated E2 82
    // therefore yields two U+FFFD, one for each byte.
    if (nextCodePoint(text, pos)) {
        out.append(text.substr(start, pos - start));
    } else {
        appendUtf8(out, 0xfffd);
        pos = start + 1;
    }
}

} // namespace

std::string encodeOpenDocumentText(std::string_view utf8Text)
{
    return encodeWith(utf8Text, [&](char32_t cp, std::size_t start, std::string& out) {
        // This format cannot escape the underscore itself, so a literal that would read back as an
        // escape has to be refused.
        if (cp == '_' && startsOpenDocumentEscape(utf8Text, start))
            throw EngineError(ErrorKind::Unsupported,
                              "the text holds \"" + std::string(utf8Text.substr(start, 6)) +
                                  "_\", which this format would read back as the character it names");
        // Tab, line feed and carriage return are returned as not escaped and are copied as they
        // are.
        if (!escapedInOpenDocument(long(cp)))
            return false;
        appendEscape(out, unsigned(cp));
        return true;
    });
}

std::string decodeOpenDocumentText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Only escapes that name a character XML cannot hold are decoded; _x0041_ stays literal,
        // just as the encoder left it.
        if (long unit = escapeAt(text, pos); escapedInOpenDocument(unit)) {
            appendUtf8(out, char32_t(unit));
            pos += 7;
        } else {
            copyCodePoint(text, pos, out);
        }
    }
    return out;
}

bool isValidUtf8(std::string_view text)
{
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (!nextCodePoint(text, pos))
            return false;
    }
    return true;
}

std::string encodeElementText(std::string_view utf8Text)
{
    return encodeWith(utf8Text, [&](char32_t cp, std::size_t start, std::string& out) {
        // Any well-formed _xHHHH_ has its underscore escaped: "_x0041_" becomes "_x005F_x0041_",
        // which decodes back to "_x0041_".
        if (cp == '_' && escapeAt(utf8Text, start) >= 0)
            appendEscape(out, '_');
        else if (!carriedByXml(cp) || cp == '\r')
            appendEscape(out, unsigned(cp));
        else
            return false;
        return true;
    });
}

std::string decodeElementText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Here every escape is decoded, whatever its value, so _x0041_ yields 'A'.
        long unit = escapeAt(text, pos);
        if (unit < 0) {
            copyCodePoint(text, pos, out);
            continue;
        }
        pos += 7;
        char32_t cp = char32_t(unit);
        // A high surrogate followed by a low one is joined: _xD83D__xDE00_ gives 0x10000 + (0x3D
        // << 10) + 0x200 = U+1F600. A lone surrogate becomes U+FFFD, and the escape after it is
        // left for the next pass.
        if (unit >= 0xd800 && unit <= 0xdbff) {
            long low = escapeAt(text, pos);
            if (low >= 0xdc00 && low <= 0xdfff) {
                cp = 0x10000 + ((char32_t(unit) - 0xd800) << 10) + (char32_t(low) - 0xdc00);
                pos += 7;
            } else {
                cp = 0xfffd;
            }
        } else if (unit >= 0xdc00 && unit <= 0xdfff) {
            cp = 0xfffd;
        }
        // cp is at most 0x10FFFF here: a single escape yields at most 0xFFFF and a joined pair at
        // most 0x10FFFF.
        appendUtf8(out, cp);
    }
    return out;
}

} // namespace quillset::engine
