/*
 * Converts between a property's stored bytes (a 16-bit VARIANT type, two bytes of padding, then
 * the data) and a typed text. typedText reads the type tag and hands the data to a decoder for its
 * kind. It gives "other" with an empty text for unknown types or data too short for the type.
 * typedValue goes the other way: it parses the text as the type's kind with the engine's text
 * readers and builds bytes padded to four. Where the type cannot hold the text, it returns nullopt
 * and sets a reason.
 */
#include "engine/compound/TypedValue.h"

#include "engine/ValueText.h"
#include "engine/common/LittleEndian.h"
#include "engine/compound/CodePage.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace quillset::engine::compound {

namespace {

// Strips every trailing NUL, so stored terminators never reach the text; a value made only of NULs
// becomes empty.
std::string withoutTrailingNuls(std::string text)
{
    while (!text.empty() && text.back() == '\0')
        text.pop_back();
    return text;
}

// The shortest text that reads back to the same value, or an empty text if to_chars reports an
// error.
template <typename Float>
std::string shortest(Float value)
{
    char buffer[64];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return error == std::errc() ? std::string(buffer, end) : std::string();
}

// Float and Bits must have the same size, since memcpy copies sizeof(Float) bytes from bits.
template <typename Float, typename Bits>
Float floatFrom(Bits bits)
{
    Float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Currency: a count of ten-thousandths, written exactly.
std::string currency(std::int64_t units)
{
    bool negative = units < 0;
    // The magnitude is taken in unsigned arithmetic, so the smallest int64 negates without
    // overflow.
    std::uint64_t magnitude = negative ? 0 - std::uint64_t(units) : std::uint64_t(units);
    // Appended rather than prefixed: GCC 12's -O3 warns falsely about the prefixing insert.
    std::string text = negative ? "-" : "";
    text += std::to_string(magnitude / 10000);
    // Adding 10000 and dropping the leading digit zero-pads the remainder to four digits. For
    // example, 12345 units gives "1" and "2345", so "1.2345"; 10050 gives "0050", trimmed to
    // "005", so "1.005".
    std::string fraction = std::to_string(10000 + magnitude % 10000).substr(1);
    while (!fraction.empty() && fraction.back() == '0')
        fraction.pop_back();
    return fraction.empty() ? text : text + "." + fraction;
}

std::string codePageText(std::string_view data, std::uint16_t codePage)
{
    // The first four bytes count the bytes that follow; the count is clipped to what the data
    // holds. Callers ensure at least four bytes, so size() - 4 cannot wrap.
    std::uint32_t count = get32(data, 0);
    std::string_view bytes = data.substr(4, std::min<std::size_t>(count, data.size() - 4));
    // UTF-16 code pages need whole code units, so an odd final byte is dropped.
    if ((codePage == kCodePageUtf16 || codePage == kCodePageUtf16BigEndian) && bytes.size() % 2)
        bytes.remove_suffix(1);
    return withoutTrailingNuls(decodeText(bytes, codePage));
}

std::string unicodeText(std::string_view data)
{
    std::size_t count = get32(data, 0);
    // The count is of UTF-16 units, so it is doubled, and the bytes present are rounded down to
    // even. For example, count 3 with 5 bytes left gives min(6, 4) = 4 bytes.
    std::string_view bytes = data.substr(4, std::min<std::size_t>(2 * count, (data.size() - 4) & ~std::size_t(1)));
    return withoutTrailingNuls(decodeText(bytes, kCodePageUtf16));
}

// Integer types: their size and whether they are signed.
bool integerType(std::uint16_t type, std::size_t& size, bool& isSigned)
{
    switch (type) {
    case 0x10: size = 1, isSigned = true; return true;  // VT_I1
    case 0x11: size = 1, isSigned = false; return true; // VT_UI1
    case 0x02: size = 2, isSigned = true; return true;  // VT_I2
    case 0x12: size = 2, isSigned = false; return true; // VT_UI2
    case 0x03:
    case 0x16: size = 4, isSigned = true; return true; // VT_I4, VT_INT
    case 0x13:
    case 0x17: size = 4, isSigned = false; return true; // VT_UI4, VT_UINT
    case 0x14: size = 8, isSigned = true; return true;  // VT_I8
    case 0x15: size = 8, isSigned = false; return true; // VT_UI8
    default: return false;
    }
}

std::string integerText(std::string_view data, std::size_t size, bool isSigned)
{
    // Assembles size little-endian bytes; typedText checks beforehand that data holds them.
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < size; ++i)
        bits |= std::uint64_t(static_cast<unsigned char>(data[i])) << (8 * i);
    // Unsigned values and 8-byte signed ones print directly from the 64-bit pattern.
    if (!isSigned || size == 8)
        return isSigned ? std::to_string(std::int64_t(bits)) : std::to_string(bits);
    // For narrower signed values, flipping the sign bit and subtracting it sign-extends. For
    // example, the one byte 0xFF gives (0xFF ^ 0x80) - 0x80 = 127 - 128 = -1.
    std::uint64_t sign = std::uint64_t(1) << (8 * size - 1);
    return std::to_string(std::int64_t(bits ^ sign) - std::int64_t(sign));
}

// A typed value's bytes: the type, two bytes of padding, the data, padded to four bytes.
std::string valueBytes(std::uint16_t type, std::uint64_t data, std::size_t size)
{
    std::string out;
    append16(out, type);
    append16(out, 0);
    for (std::size_t i = 0; i < size; ++i)
        out += char((data >> (8 * i)) & 0xFF);
    // Rounds up to a multiple of four: a VT_BOOL is 4 + 2 bytes and becomes 8.
    out.resize((out.size() + 3) / 4 * 4, '\0');
    return out;
}

// A number as VT_R4, VT_R8 or VT_CY holds it, or nullopt where it does not fit.
std::optional<std::string> numberValue(std::uint16_t type, double number)
{
    if (type == 0x04) { // VT_R4
        // Finite values beyond float's range are refused; the rest round to the nearest float.
        if (std::fabs(number) > double(std::numeric_limits<float>::max()))
            return std::nullopt;
        const float narrow = float(number);
        std::uint32_t bits = 0;
        std::memcpy(&bits, &narrow, sizeof bits);
        return valueBytes(type, bits, 4);
    }
    if (type == 0x05) { // VT_R8
        std::uint64_t bits = 0;
        std::memcpy(&bits, &number, sizeof bits);
        return valueBytes(type, bits, 8);
    }
    // The largest int64 is about 922337203685477.58 ten-thousandths, so magnitudes at or above
    // this are refused before scaling, keeping llround in range.
    if (std::fabs(number) >= 922337203685477.0) // VT_CY: ten-thousandths in a signed 64-bit integer
        return std::nullopt;
    // A negative result keeps its two's-complement pattern through the unsigned cast, and
    // valueBytes writes its low eight bytes.
    return valueBytes(type, std::uint64_t(std::llround(number * 10000)), 8);
}

} // namespace

std::optional<std::string> typedValue(std::uint16_t type, std::string_view text, std::string& reason)
{
    const std::string quoted = "\"" + std::string(text) + "\"";
    std::size_t size = 0;
    bool isSigned = false;
    // The text is read as an integer only for integer types; integerOfText is called again to take
    // the value.
    if (integerType(type, size, isSigned) && integerOfText(text)) {
        const std::string whole = *integerOfText(text);
        if (integerFits(whole, int(size), isSigned)) {
            std::uint64_t bits = 0;
            // Negative texts go through stoll, and their two's-complement bits are cut to size
            // bytes by valueBytes. For example, -1 as VT_I2 stores FF FF.
            if (whole.front() == '-')
                bits = std::uint64_t(std::stoll(whole));
            else
                bits = std::stoull(whole);
            return valueBytes(type, bits, size);
        }
        reason =
            quoted + " does not fit this property's type (whole numbers " + rangeOfInteger(int(size), isSigned) + ")";
    } else if ((type == 0x04 || type == 0x05 || type == 0x06) && numberOfText(text)) {
        if (std::optional<std::string> value = numberValue(type, *numberOfText(text)))
            return value;
        reason = quoted + " is too large for this property's type";
    } else if (type == 0x0B && booleanOfText(text)) { // VT_BOOL
        // True is stored as 0xFFFF and false as 0.
        return valueBytes(type, *booleanOfText(text) ? 0xFFFF : 0, 2);
    } else if (type == 0x40 && instantOfText(text)) { // VT_FILETIME
        // Adding kFileTimeAt1970 moves the instant to FILETIME's count from 1601; a negative sum
        // falls before 1601 and is refused.
        const Ticks since1601 = *instantOfText(text) + kFileTimeAt1970;
        if (since1601 >= 0)
            return valueBytes(type, std::uint64_t(since1601), 8);
        reason = quoted + " is before 1601, which this property's type cannot hold";
    } else {
        reason = "its stored type cannot be given a value from a text";
    }
    return std::nullopt;
}

TypedText typedText(std::string_view value, std::uint16_t codePage)
{
    // Fewer than four bytes cannot hold even the type and its padding.
    if (value.size() < 4)
        return {"other", ""};
    std::uint16_t type = get16(value, 0);
    std::string_view data = value.substr(4);
    std::size_t size = 0;
    bool isSigned = false;
    // VT_BSTR is decoded like VT_LPSTR, through the section's code page.
    if ((type == 0x1E || type == 0x08) && data.size() >= 4) // VT_LPSTR, VT_BSTR
        return {"text", codePageText(data, codePage)};
    if (type == 0x1F && data.size() >= 4) // VT_LPWSTR
        return {"text", unicodeText(data)};
    if (integerType(type, size, isSigned) && data.size() >= size)
        return {"integer", integerText(data, size, isSigned)};
    if (type == 0x04 && data.size() >= 4) // VT_R4
        return {"number", shortest(floatFrom<float>(get32(data, 0)))};
    if (type == 0x05 && data.size() >= 8) // VT_R8
        return {"number", shortest(floatFrom<double>(get64(reinterpret_cast<const unsigned char*>(data.data()))))};
    if (type == 0x06 && data.size() >= 8) // VT_CY
        return {"number", currency(std::int64_t(get64(reinterpret_cast<const unsigned char*>(data.data()))))};
    // Any nonzero VT_BOOL reads as true.
    if (type == 0x0B && data.size() >= 2) // VT_BOOL
        return {"boolean", get16(data, 0) ? "true" : "false"};
    if (type == 0x40 && data.size() >= 8) // VT_FILETIME
        return {"date", textOfInstant(instantOfFileTime(get64(reinterpret_cast<const unsigned char*>(data.data()))))};
    return {"other", ""};
}

} // namespace quillset::engine::compound
