/*
 * Reads and writes little-endian 16-, 32- and 64-bit integers in raw bytes and strings, low byte
 * first.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Little-endian integers as the zip and compound-file formats store them.
namespace quillset::engine {

inline std::uint16_t get16(const unsigned char* p)
{
    return std::uint16_t(p[0] | (p[1] << 8));
}
inline std::uint32_t get32(const unsigned char* p)
{
    // Each byte is widened to 32 bits before shifting, so the top byte cannot reach an int's sign
    // bit.
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}
inline std::uint64_t get64(const unsigned char* p)
{
    // Reads the low word first, then shifts the high word up by 32.
    return get32(p) | (std::uint64_t(get32(p + 4)) << 32);
}
// The string-view forms do no bounds check; at plus the width must lie within the view.
inline std::uint16_t get16(std::string_view s, std::size_t at)
{
    return get16(reinterpret_cast<const unsigned char*>(s.data() + at));
}
inline std::uint32_t get32(std::string_view s, std::size_t at)
{
    return get32(reinterpret_cast<const unsigned char*>(s.data() + at));
}

inline void put16(unsigned char* p, std::uint16_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}
inline void put32(unsigned char* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}
inline void put32(std::string& s, std::size_t at, std::uint32_t v)
{
    put32(reinterpret_cast<unsigned char*>(s.data() + at), v);
}

inline void append16(std::string& s, std::uint16_t v)
{
    // Appends the low byte first: 0x1234 appends 0x34 then 0x12.
    const char b[2] = {char(v & 0xff), char(v >> 8)};
    s.append(b, sizeof b);
}
inline void append32(std::string& s, std::uint32_t v)
{
    const char b[4] = {char(v & 0xff), char((v >> 8) & 0xff), char((v >> 16) & 0xff), char(v >> 24)};
    s.append(b, sizeof b);
}
inline void append64(std::string& s, std::uint64_t v)
{
    append32(s, std::uint32_t(v & 0xffffffffu));
    append32(s, std::uint32_t(v >> 32));
}

} // namespace quillset::engine
