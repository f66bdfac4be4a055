/*
 * Wraps OpenSSL's libcrypto for the operations the encrypted formats use: hashing, the spun
 * password hash, HMAC, unpadded AES, PBKDF2-SHA1, Blowfish CFB, random bytes and Base64. It also
 * turns a UTF-8 password into the UTF-16LE bytes those hashes take. Keys and passwords travel in
 * SecretBytes, which wipes its storage on destruction, on move-assignment and when resize grows or
 * shrinks it. Each function makes its own OpenSSL context, checks every call and reports a failure
 * as CryptoFailure. The only state kept between calls is the Blowfish cipher, fetched once from a
 * library context of its own.
 */
#include "engine/crypto/Primitives.h"

#include "engine/Password.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

#include <memory>

namespace quillset::engine::crypto {

namespace {

// Maps the enum to an OpenSSL digest; the return after the switch is reached only for a value
// outside the four enumerators, which then hashes as SHA-1.
const EVP_MD* algorithm(Hash hash)
{
    switch (hash) {
    case Hash::Sha1: return EVP_sha1();
    case Hash::Sha256: return EVP_sha256();
    case Hash::Sha384: return EVP_sha384();
    case Hash::Sha512: return EVP_sha512();
    }
    return EVP_sha1();
}

// Chooses the AES variant from the key length in bytes, e.g. a 24-byte key with Cbc gives
// AES-192-CBC; any other length throws rather than cutting or padding the key.
const EVP_CIPHER* cipher(Chaining chaining, std::size_t keySize)
{
    bool cbc = chaining == Chaining::Cbc;
    switch (keySize) {
    case 16: return cbc ? EVP_aes_128_cbc() : EVP_aes_128_ecb();
    case 24: return cbc ? EVP_aes_192_cbc() : EVP_aes_192_ecb();
    case 32: return cbc ? EVP_aes_256_cbc() : EVP_aes_256_ecb();
    default: throw CryptoFailure("AES takes keys of 128, 192 or 256 bits");
    }
}

// Deleters for unique_ptr, so each OpenSSL context is freed on every path, including the throws
// between its creation and the end of the work.
struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
struct DigestContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

} // namespace

// Wipes the full capacity and not only the current size, so every byte the vector owns is cleared
// whatever size it last had.
SecretBytes::~SecretBytes()
{
    wipe(bytes_.data(), bytes_.capacity());
}

// The moved-from vector is cleared so that it ends empty, and its own destructor then has nothing
// left to wipe.
SecretBytes::SecretBytes(SecretBytes&& other) noexcept
    : bytes_(std::move(other.bytes_))
{
    other.bytes_.clear();
}

// The buffer about to be dropped is wiped before it is replaced; the self-check keeps a self-move
// from wiping the bytes it would keep.
SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept
{
    if (this != &other) {
        wipe(bytes_.data(), bytes_.capacity());
        bytes_ = std::move(other.bytes_);
        other.bytes_.clear();
    }
    return *this;
}

// A plain vector resize would copy into a new buffer and free the old one unwiped, so growth is
// done by hand: copy into a reserved buffer, wipe the old one, swap. Example: 10 bytes at capacity
// 10 resized to 20 are copied into a buffer of capacity 20, the old 10 are wiped, then 10 fill
// bytes are appended.
void SecretBytes::resize(std::size_t size, unsigned char fill)
{
    if (size > bytes_.capacity()) {
        // Grown into a buffer of its own, so that the old one can be wiped.
        Bytes grown;
        grown.reserve(size);
        grown.assign(bytes_.begin(), bytes_.end());
        wipe(bytes_.data(), bytes_.capacity());
        bytes_.swap(grown);
    }
    // vector::resize leaves the bytes past the new size in the buffer, so they are wiped first
    // when shrinking.
    if (size < bytes_.size())
        wipe(bytes_.data() + size, bytes_.size() - size);
    bytes_.resize(size, fill);
}

// Exact, case-sensitive match against the spellings listed; hash is left untouched when false is
// returned.
bool hashByName(std::string_view name, Hash& hash)
{
    static constexpr std::pair<std::string_view, Hash> kNames[] = {{"SHA1", Hash::Sha1},
                                                                   {"SHA-1", Hash::Sha1},
                                                                   {"SHA256", Hash::Sha256},
                                                                   {"SHA384", Hash::Sha384},
                                                                   {"SHA512", Hash::Sha512}};
    for (const auto& [known, value] : kNames) {
        if (name == known) {
            hash = value;
            return true;
        }
    }
    return false;
}

// The digest length in bytes: 20 for SHA-1, 64 for SHA-512.
std::size_t hashSize(Hash hash)
{
    return std::size_t(EVP_MD_get_size(algorithm(hash)));
}

// The pieces go into one digest in order, so digest(h, {a, b}) is the hash of a followed by b; an
// empty list hashes empty input.
Bytes digest(Hash hash, std::initializer_list<std::basic_string_view<unsigned char>> pieces)
{
    std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), algorithm(hash), nullptr) != 1)
        throw CryptoFailure("cannot start a hash");
    for (auto piece : pieces) {
        if (EVP_DigestUpdate(context.get(), piece.data(), piece.size()) != 1)
            throw CryptoFailure("cannot hash");
    }
    // Sized to the digest length beforehand, then trimmed to the length the final call reports.
    Bytes out(hashSize(hash));
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(context.get(), out.data(), &size) != 1)
        throw CryptoFailure("cannot finish a hash");
    out.resize(size);
    return out;
}

// One context is reinitialised for every round, and value is both the input and the output of each
// round. This works because a round reads all of value before its final call overwrites it.
SecretBytes spunPasswordHash(Hash hash, const Bytes& salt, const SecretBytes& passwordUtf16, std::uint32_t spinCount)
{
    std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
    SecretBytes value(hashSize(hash));
    unsigned int size = 0;
    auto round = [&](const unsigned char* number) {
        if (EVP_DigestInit_ex(context.get(), algorithm(hash), nullptr) != 1 ||
            EVP_DigestUpdate(context.get(), number, 4) != 1 ||
            EVP_DigestUpdate(context.get(), value.data(), value.size()) != 1 ||
            EVP_DigestFinal_ex(context.get(), value.data(), &size) != 1)
            throw CryptoFailure("cannot hash a password");
    };
    // Checked before any round runs, since the lambda above only captures the context and does not
    // test it.
    if (!context)
        throw CryptoFailure("cannot start a hash");
    // The first round hashes the salt and the password; the others the round number and the hash.
    if (EVP_DigestInit_ex(context.get(), algorithm(hash), nullptr) != 1 ||
        EVP_DigestUpdate(context.get(), salt.data(), salt.size()) != 1 ||
        EVP_DigestUpdate(context.get(), passwordUtf16.data(), passwordUtf16.size()) != 1 ||
        EVP_DigestFinal_ex(context.get(), value.data(), &size) != 1)
        throw CryptoFailure("cannot hash a password");
    // A spinCount of 0 returns the first hash alone. Round 258 feeds the bytes 02 01 00 00, least
    // significant first.
    for (std::uint32_t i = 0; i < spinCount; ++i) {
        const unsigned char number[4] = {static_cast<unsigned char>(i), static_cast<unsigned char>(i >> 8),
                                         static_cast<unsigned char>(i >> 16), static_cast<unsigned char>(i >> 24)};
        round(number);
    }
    return value;
}

// The buffer is sized for the largest digest OpenSSL supports, then cut to the length HMAC
// reports, e.g. 32 bytes for SHA-256.
Bytes hmac(Hash hash, const SecretBytes& key, std::basic_string_view<unsigned char> message)
{
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int size = 0;
    if (!HMAC(algorithm(hash), key.data(), int(key.size()), message.data(), message.size(), out.data(), &size))
        throw CryptoFailure("cannot compute an HMAC");
    out.resize(size);
    return out;
}

void aes(bool encrypt, Chaining chaining, const SecretBytes& key, const Bytes& iv, const unsigned char* in,
         std::size_t size, unsigned char* out)
{
    const EVP_CIPHER* type = cipher(chaining, key.size());
    // Only CBC uses a vector, and its length must equal the cipher's (16 for AES); ECB passes no
    // vector to OpenSSL and ignores iv.
    if (chaining == Chaining::Cbc && iv.size() != std::size_t(EVP_CIPHER_get_iv_length(type)))
        throw CryptoFailure("an AES initialisation vector has 16 bytes");
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> context(EVP_CIPHER_CTX_new());
    // Padding is switched off so the output is exactly as long as the input; input that is not a
    // multiple of 16 then makes the final call fail.
    if (!context ||
        EVP_CipherInit_ex(context.get(), type, nullptr, key.data(), chaining == Chaining::Cbc ? iv.data() : nullptr,
                          encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1)
        throw CryptoFailure("cannot start AES");
    std::size_t done = 0;
    while (done < size) {
        // EVP_CipherUpdate takes an int length, so the data goes in pieces of at most 2^30 bytes.
        // That limit is a multiple of 16, so every piece but the last stays block-aligned, and
        // each piece must come back whole.
        int piece = int(std::min<std::size_t>(size - done, 1u << 30));
        int written = 0;
        if (EVP_CipherUpdate(context.get(), out + done, &written, in + done, piece) != 1 || written != piece)
            throw CryptoFailure("AES failed");
        done += std::size_t(piece);
    }
    int last = 0;
    // With padding off, a final call that fails or writes any byte means size was not a whole
    // number of blocks.
    if (EVP_CipherFinal_ex(context.get(), out + done, &last) != 1 || last != 0)
        throw CryptoFailure("AES was given a partial block");
}

SecretBytes pbkdf2Sha1(const SecretBytes& secret, const Bytes& salt, std::uint32_t iterations, std::size_t size)
{
    SecretBytes key(size);
    // Iteration counts of 0 or above INT_MAX are refused before the int conversions the OpenSSL
    // call needs.
    if (iterations == 0 || iterations > 0x7FFFFFFF ||
        PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(secret.data()), int(secret.size()), salt.data(),
                          int(salt.size()), int(iterations), EVP_sha1(), int(size), key.data()) != 1)
        throw CryptoFailure("cannot derive a key (PBKDF2)");
    return key;
}

namespace {

// Blowfish from the legacy provider, fetched once into a library context of its own so that the rest
// of the process keeps the default provider alone; nullptr when the provider is not installed.
const EVP_CIPHER* blowfishCipher()
{
    // A function-local static is set up once, even under concurrent first calls, and a null result
    // is cached too, so a missing provider is not retried. The default provider is loaded
    // alongside legacy in the private context.
    static const EVP_CIPHER* const fetched = [] {
        OSSL_LIB_CTX* context = OSSL_LIB_CTX_new();
        EVP_CIPHER* cipher = nullptr;
        if (context && OSSL_PROVIDER_load(context, "legacy") && OSSL_PROVIDER_load(context, "default"))
            cipher = EVP_CIPHER_fetch(context, "BF-CFB", nullptr);
        // The context lives as long as the cipher fetched from it: for the process, or not at all.
        if (!cipher)
            OSSL_LIB_CTX_free(context);
        return cipher;
    }();
    return fetched;
}

} // namespace

void blowfishCfb(bool encrypt, const SecretBytes& key, const Bytes& iv, const unsigned char* in, std::size_t size,
                 unsigned char* out)
{
    const EVP_CIPHER* type = blowfishCipher();
    if (!type)
        throw CryptoFailure("Blowfish is not available (OpenSSL's legacy provider is missing)");
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> context(EVP_CIPHER_CTX_new());
    // The key length is set between two init calls: the first fixes the cipher with no key, then
    // the length is set, then the key and the 8-byte vector go in. This is how keys of other than
    // the cipher's default length are accepted.
    if (iv.size() != 8 || !context ||
        EVP_CipherInit_ex2(context.get(), type, nullptr, nullptr, encrypt ? 1 : 0, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_key_length(context.get(), int(key.size())) != 1 ||
        EVP_CipherInit_ex2(context.get(), nullptr, key.data(), iv.data(), encrypt ? 1 : 0, nullptr) != 1)
        throw CryptoFailure("cannot start Blowfish");
    std::size_t done = 0;
    // CFB works as a stream mode, so the same 2^30-byte chunking takes any length, and no final
    // call is needed.
    while (done < size) {
        int piece = int(std::min<std::size_t>(size - done, 1u << 30));
        int written = 0;
        if (EVP_CipherUpdate(context.get(), out + done, &written, in + done, piece) != 1 || written != piece)
            throw CryptoFailure("Blowfish failed");
        done += std::size_t(piece);
    }
}

Bytes randomBytes(std::size_t size)
{
    Bytes out(size);
    // A size of zero returns an empty vector without calling RAND_bytes.
    if (size > 0 && RAND_bytes(out.data(), int(size)) != 1)
        throw CryptoFailure("no random bytes");
    return out;
}

bool fromBase64(std::string_view text, Bytes& out)
{
    std::string compact;
    // Whitespace is stripped first because the block decoder does not skip it, and the remaining
    // length must be a multiple of 4.
    for (char c : text) {
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
            compact += c;
    }
    if (compact.size() % 4 != 0)
        return false;
    // Every 4 characters give 3 bytes, so 8 characters need a 6-byte buffer.
    out.assign(compact.size() / 4 * 3, 0);
    int size = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(compact.data()), int(compact.size()));
    if (size < 0)
        return false;
    // The block decoder counts the padding's bytes too.
    std::size_t padding = compact.ends_with("==") ? 2 : compact.ends_with("=") ? 1 : 0;
    out.resize(std::size_t(size) - padding);
    return true;
}

std::string toBase64(const Bytes& bytes)
{
    // (n + 2) / 3 * 4 characters plus one for the terminator EVP_EncodeBlock writes. For 5 bytes
    // that is 8 characters and a buffer of 9, cut back to the 8 returned.
    std::string out((bytes.size() + 2) / 3 * 4 + 1, '\0');
    int size = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), int(bytes.size()));
    out.resize(std::size_t(size));
    return out;
}

bool passwordUtf16(std::string_view utf8, SecretBytes& out)
{
    // Two bytes per input byte always suffice: a 1-byte sequence becomes one 2-byte unit, and a
    // 4-byte sequence becomes two units, 4 bytes.
    SecretBytes units(utf8.size() * 2);
    std::size_t used = 0;
    auto put = [&](unsigned unit) {
        units.data()[used++] = static_cast<unsigned char>(unit & 0xFF);
        units.data()[used++] = static_cast<unsigned char>(unit >> 8);
    };
    for (std::size_t i = 0; i < utf8.size();) {
        auto lead = static_cast<unsigned char>(utf8[i]);
        // The sequence length comes from the lead byte's high bits: 0xxxxxxx gives 1, 110xxxxx 2,
        // 1110xxxx 3, 11110xxx 4. Continuation bytes and longer leads give 0 and are rejected.
        std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
        if (length == 0 || i + length > utf8.size())
            return false;
        // Keeps the lead's payload bits: 0x7F >> 2 masks 5 bits for a 2-byte lead, >> 3 masks 4
        // bits and >> 4 masks 3 bits.
        unsigned point = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            auto next = static_cast<unsigned char>(utf8[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            point = (point << 6) | (next & 0x3F);
        }
        static constexpr unsigned kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
        // Rejects overlong forms (a code point below the least for its length), values past
        // U+10FFFF, and encoded surrogates.
        if (point < kLeast[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
            return false;
        // A surrogate pair for code points past the BMP, e.g. U+1F600 becomes 0xD83D then 0xDE00.
        if (point >= 0x10000) {
            put(0xD800 + ((point - 0x10000) >> 10));
            put(0xDC00 + ((point - 0x10000) & 0x3FF));
        } else {
            put(point);
        }
        i += length;
    }
    // Trimmed to the bytes written; out is replaced only on success and is left as it was on
    // invalid input.
    units.resize(used, 0);
    out = std::move(units);
    return true;
}

} // namespace quillset::engine::crypto
