/*
 * Makes field text safe to print. escapeField spells tabs, newlines, backslashes, control bytes
 * and invalid UTF-8 as escapes for plain lines. jsonString quotes text as a JSON string and puts
 * U+FFFD in place of each byte that starts no valid UTF-8 sequence. Both walk the text one UTF-8
 * sequence at a time through utf8Length. jsonObject and jsonFailure build one JSON object per file
 * from jsonString, holding either its properties or an error's kind and message.
 */
#include "cli/OutputRules.h"

namespace quillset::cli {

namespace {

// Length of the valid UTF-8 sequence at the start of text, 0 when it does not start with one.
std::size_t utf8Length(std::string_view text)
{
    // Reads text[0] unchecked, so text must not be empty; both callers loop only while text is
    // non-empty.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF; // the range of the second byte
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // E0 needs a second byte of A0 or more, so overlong forms are rejected: E0 80 80 returns
        // 0. F0 does the same for 4-byte forms, and F4's upper bound stops code points above
        // U+10FFFF. Lead bytes C0, C1 and F5 up fail the range checks above.
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else
        return 0;
    // The size check comes before byte(1) is read, so a sequence cut off at the end returns 0
    // instead of reading past the text.
    if (text.size() < length || byte(1) < low || byte(1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF)
            return 0;
    }
    return length;
}

void appendHex(std::string& out, unsigned char byte)
{
    static const char digits[] = "0123456789abcdef";
    out += "\\x";
    out += digits[byte >> 4];
    out += digits[byte & 0xF];
}

} // namespace

std::string escapeField(std::string_view text)
{
    std::string escaped;
    escaped.reserve(text.size());
    while (!text.empty()) {
        const char c = text.front();
        const std::size_t length = utf8Length(text);
        // An invalid byte is consumed alone. A C1 control consumes both of its bytes, so C2 9B is
        // written as \xc2\x9b.
        const std::size_t taken = length == 0 ? 1 : length;
        // U+0080 to U+009F: the C1 controls, which terminals take as escapes (CSI among them).
        const bool c1Control =
            length == 2 && static_cast<unsigned char>(c) == 0xC2 && static_cast<unsigned char>(text[1]) <= 0x9F;
        if (length == 0 || c1Control) {
            for (std::size_t i = 0; i < taken; ++i)
                appendHex(escaped, static_cast<unsigned char>(text[i]));
            text.remove_prefix(taken);
            continue;
        }
        switch (c) {
        case '\t': escaped += "\\t"; break;
        case '\n': escaped += "\\n"; break;
        case '\r': escaped += "\\r"; break;
        case '\\': escaped += "\\\\"; break;
        default:
            // DEL and the C0 controls without a short escape become hex, e.g. 0x1B gives \x1b.
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
                appendHex(escaped, static_cast<unsigned char>(c));
            else
                escaped.append(text.substr(0, length));
        }
        text.remove_prefix(length);
    }
    return escaped;
}

std::string jsonString(std::string_view text)
{
    static const char digits[] = "0123456789abcdef";
    std::string json = "\"";
    while (!text.empty()) {
        const std::size_t length = utf8Length(text);
        if (length == 0) {
            // One replacement per invalid byte, so FF FE becomes two U+FFFD characters.
            json += "\uFFFD";
            text.remove_prefix(1);
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(text.front());
        switch (c) {
        case '"': json += "\\\""; break;
        case '\\': json += "\\\\"; break;
        case '\n': json += "\\n"; break;
        case '\t': json += "\\t"; break;
        case '\r': json += "\\r"; break;
        case '\b': json += "\\b"; break;
        case '\f': json += "\\f"; break;
        default:
            if (c < 0x20) {
                json += "\\u00";
                json += digits[c >> 4];
                json += digits[c & 0xF];
            } else {
                json.append(text.substr(0, length));
            }
        }
        text.remove_prefix(length);
    }
    return json + '"';
}

std::string jsonObject(const std::string& path, const job::FileDetails& details,
                       std::span<const engine::BuiltinProperty> columns)
{
    std::string json =
        "{\"path\": " + jsonString(path) + ", \"format\": " + jsonString(details.format) + ", \"properties\": {";
    bool first = true;
    for (engine::BuiltinProperty property : columns) {
        // details.every is indexed by the property's enum value. A property with no value is left
        // out of the object, so the order of the columns alone sets the key order.
        const std::optional<std::string>& value = details.every[static_cast<std::size_t>(property)];
        if (!value)
            continue;
        json += (first ? "" : ", ") + jsonString(engine::nameOf(property)) + ": " + jsonString(*value);
        first = false;
    }
    json += "}, \"custom\": [";
    for (std::size_t i = 0; i < details.custom.size(); ++i) {
        const engine::CustomProperty& custom = details.custom[i];
        json += std::string(i ? ", " : "") + "{\"name\": " + jsonString(custom.name) +
                ", \"type\": " + jsonString(custom.type) + ", \"value\": " + jsonString(custom.value) + "}";
    }
    json += "]";
    // The customError key appears only when reading the custom properties reported a fault.
    if (details.customFault)
        json += ", \"customError\": " + jsonString(*details.customFault);
    return json + "}";
}

// The shape is {"path": ..., "error": {"kind": ..., "message": ...}}, with every part quoted
// through jsonString.
std::string jsonFailure(const std::string& path, std::string_view kind, std::string_view message)
{
    return "{\"path\": " + jsonString(path) + ", \"error\": {\"kind\": " + jsonString(kind) +
           ", \"message\": " + jsonString(message) + "}}";
}

} // namespace quillset::cli
