#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// The few cryptographic operations the encrypted formats need, each a thin call into OpenSSL's libcrypto:
// no cipher or hash is written here.
namespace quillset::engine::crypto {

using Bytes = std::vector<unsigned char>;

// Bytes that held a key or a password: wiped when they go.
class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(std::size_t size)
        : bytes_(size)
    {
    }
    explicit SecretBytes(Bytes bytes)
        : bytes_(std::move(bytes))
    {
    }
    ~SecretBytes();
    SecretBytes(SecretBytes&& other) noexcept;
    SecretBytes& operator=(SecretBytes&& other) noexcept;
    SecretBytes(const SecretBytes& other)
        : bytes_(other.bytes_)
    {
    }
    SecretBytes& operator=(const SecretBytes&) = delete;

    unsigned char* data() { return bytes_.data(); }
    const unsigned char* data() const { return bytes_.data(); }
    std::size_t size() const { return bytes_.size(); }
    const Bytes& bytes() const { return bytes_; }
    // Shortens to size bytes, or lengthens with fill.
    void resize(std::size_t size, unsigned char fill);

private:
    Bytes bytes_;
};

// A failure of libcrypto itself (not of a file): an algorithm missing, memory exhausted.
class CryptoFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class Hash { Sha1, Sha256, Sha384, Sha512 };

// The hash named as Office names it ("SHA512"), or false.
bool hashByName(std::string_view name, Hash& hash);
std::size_t hashSize(Hash hash);

// The hash of the pieces, one after another.
Bytes digest(Hash hash, std::initializer_list<std::basic_string_view<unsigned char>> pieces);
// The password hash both ECMA-376 methods start from: H(salt + password), then spinCount rounds of
// H(round number as 32-bit little-endian + hash before).
SecretBytes spunPasswordHash(Hash hash, const Bytes& salt, const SecretBytes& passwordUtf16, std::uint32_t spinCount);
Bytes hmac(Hash hash, const SecretBytes& key, std::basic_string_view<unsigned char> message);

inline std::basic_string_view<unsigned char> view(const Bytes& bytes)
{
    return {bytes.data(), bytes.size()};
}
inline std::basic_string_view<unsigned char> view(const SecretBytes& bytes)
{
    return {bytes.data(), bytes.size()};
}
inline std::basic_string_view<unsigned char> view(std::string_view text)
{
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

enum class Chaining { Cbc, Ecb };

// AES with a key of 16, 24 or 32 bytes over whole blocks, without padding (callers pad as the format
// says); iv is unused for ECB. out receives as many bytes as in holds.
void aes(bool encrypt, Chaining chaining, const SecretBytes& key, const Bytes& iv, const unsigned char* in,
         std::size_t size, unsigned char* out);

// PBKDF2 with HMAC-SHA1: a key of size bytes from secret and salt.
SecretBytes pbkdf2Sha1(const SecretBytes& secret, const Bytes& salt, std::uint32_t iterations, std::size_t size);

// Blowfish in 64-bit CFB with a key of 16 bytes and a vector of 8; any length, no padding. OpenSSL 3
// keeps Blowfish in its legacy provider, which is loaded for it alone (a library context of its own).
void blowfishCfb(bool encrypt, const SecretBytes& key, const Bytes& iv, const unsigned char* in, std::size_t size,
                 unsigned char* out);

Bytes randomBytes(std::size_t size);

// Base64 as the encryption descriptors hold it; false for text that is not.
bool fromBase64(std::string_view text, Bytes& out);
std::string toBase64(const Bytes& bytes);

// A password (UTF-8) as UTF-16LE, the form its hashes take; false when it is not valid UTF-8.
bool passwordUtf16(std::string_view utf8, SecretBytes& out);

} // namespace quillset::engine::crypto
