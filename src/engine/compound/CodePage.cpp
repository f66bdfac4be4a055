#include "engine/compound/CodePage.h"

#include <cerrno>
#include <iconv.h>
#include <map>
#include <vector>

namespace quillset::engine::compound {

namespace {

std::string converterName(std::uint16_t codePage)
{
    switch (codePage) {
    case kCodePageUtf16: return "UTF-16LE";
    case kCodePageUtf8: return "UTF-8";
    case 10000: return "MACINTOSH";
    case 20127: return "ASCII";
    case 28591: return "ISO-8859-1";
    case kCodePageUtf16BigEndian: return "UTF-16BE";
    default: return "CP" + std::to_string(codePage);
    }
}

// Opening a converter costs far more than converting a property's few bytes (the library looks its
// modules up by name each time), so each thread keeps the ones it opened, refused pairs included.
iconv_t cachedHandle(const std::string& to, const std::string& from)
{
    struct Cache {
        std::map<std::string, iconv_t> handles;
        Cache() = default;
        Cache(const Cache&) = delete;
        Cache& operator=(const Cache&) = delete;
        ~Cache()
        {
            for (auto& [key, handle] : handles) {
                if (handle != reinterpret_cast<iconv_t>(-1))
                    ::iconv_close(handle);
            }
        }
    };
    thread_local Cache cache;
    std::string key = to + '\n' + from;
    auto found = cache.handles.find(key);
    if (found == cache.handles.end())
        found = cache.handles.emplace(std::move(key), ::iconv_open(to.c_str(), from.c_str())).first;
    return found->second;
}

class Converter {
public:
    Converter(const std::string& to, const std::string& from)
        : handle_(cachedHandle(to, from))
    {
        if (valid())
            ::iconv(handle_, nullptr, nullptr, nullptr, nullptr); // back to the initial shift state
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    bool valid() const { return handle_ != reinterpret_cast<iconv_t>(-1); }

    // Converts all of input; on a character the target cannot take, either stops (nullopt) or, with a
    // replacement, emits it and skips one input byte.
    std::optional<std::string> convert(std::string_view input, std::string_view replacement, bool lenient)
    {
        std::string out;
        std::vector<char> buffer(4 * input.size() + 16);
        char* in = const_cast<char*>(input.data());
        std::size_t inLeft = input.size();
        while (true) {
            char* outPtr = buffer.data();
            std::size_t outLeft = buffer.size();
            std::size_t rc = ::iconv(handle_, inLeft ? &in : nullptr, &inLeft, &outPtr, &outLeft);
            out.append(buffer.data(), buffer.size() - outLeft);
            if (rc != static_cast<std::size_t>(-1)) {
                if (inLeft == 0)
                    break;
                continue;
            }
            if (errno == E2BIG)
                continue;
            if (!lenient)
                return std::nullopt;
            // EILSEQ or EINVAL (truncated sequence): skip one byte.
            out += replacement;
            ++in;
            --inLeft;
            if (inLeft == 0)
                break;
        }
        char* outPtr = buffer.data();
        std::size_t outLeft = buffer.size();
        ::iconv(handle_, nullptr, nullptr, &outPtr, &outLeft);
        out.append(buffer.data(), buffer.size() - outLeft);
        return out;
    }

private:
    iconv_t handle_;
};

} // namespace

std::string decodeText(std::string_view bytes, std::uint16_t codePage)
{
    // A code page the system cannot convert is read as Windows Latin 1, the common default.
    Converter wanted("UTF-8", converterName(codePage));
    if (wanted.valid())
        return wanted.convert(bytes, "\xEF\xBF\xBD", true).value_or(std::string());
    Converter fallback("UTF-8", "CP1252");
    return fallback.convert(bytes, "\xEF\xBF\xBD", true).value_or(std::string());
}

std::optional<std::string> decodeNamed(std::string_view bytes, const std::string& encodingName)
{
    Converter converter("UTF-8", encodingName);
    if (!converter.valid())
        return std::nullopt;
    return converter.convert(bytes, {}, false);
}

std::optional<std::string> encodeText(std::string_view utf8, std::uint16_t codePage)
{
    Converter converter(converterName(codePage), "UTF-8");
    if (!converter.valid())
        return std::nullopt;
    auto encoded = converter.convert(utf8, {}, false);
    // Some converters map a character to a look-alike; only an exact round trip counts.
    if (encoded && codePage != kCodePageUtf16 && codePage != kCodePageUtf8 && decodeText(*encoded, codePage) != utf8)
        return std::nullopt;
    return encoded;
}

} // namespace quillset::engine::compound
