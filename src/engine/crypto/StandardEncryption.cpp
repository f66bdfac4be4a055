/*
 * Reads and builds the standard AES package encryption. The constructor parses the EncryptionInfo
 * stream's header and password verifier, and unlock derives a key from the password and proves it
 * on the verifier. A proved key becomes a StandardKey, which decrypts the package with AES-ECB and
 * encrypts a copy under the same key with the original info bytes unchanged. newStandardKey writes
 * a new info stream with a random salt and verifier, then unlocks it through the same parser.
 */
#include "engine/common/LittleEndian.h"
#include "engine/crypto/PackageEncryption.h"
#include "engine/crypto/Primitives.h"

#include <openssl/crypto.h>

namespace quillset::engine::crypto {

namespace {

constexpr std::uint32_t kFlagCryptoApi = 0x04;
constexpr std::uint32_t kFlagExternal = 0x10;
constexpr std::uint32_t kFlagAes = 0x20;
constexpr std::uint32_t kSpinCount = 50000;
constexpr std::size_t kBlock = 16;
constexpr std::size_t kSaltSize = 16;
constexpr std::size_t kSha1Size = 20;

[[noreturn]] void damaged(const std::string& what)
{
    throw EncryptionFault(ErrorKind::Damaged, "its encryption information is damaged (" + what + ")");
}

[[noreturn]] void unsupported(const std::string& what)
{
    throw EncryptionFault(ErrorKind::Unsupported, "its encryption is not supported (" + what + ")");
}

// Runs AES-ECB over the first size bytes of in; size must be a whole number of blocks, and in must
// hold at least that many bytes.
std::string ecb(bool encrypt, const SecretBytes& key, std::string_view in, std::size_t size)
{
    std::string out(size, '\0');
    aes(encrypt, Chaining::Ecb, key, {}, reinterpret_cast<const unsigned char*>(in.data()), size,
        reinterpret_cast<unsigned char*>(out.data()));
    return out;
}

// Standard encryption keeps its EncryptionInfo: the key comes from the password and the salt alone, and
// the package has no vector, so the copy is encrypted under the source's key and verifier.
class StandardKey : public PackageKey {
public:
    StandardKey(std::string info, SecretBytes key)
        : info_(std::move(info))
        , key_(std::move(key))
    {
    }
    std::string decrypt(std::string_view encryptedPackage) const override
    {
        // The stream starts with the 8-byte plain size, and the rest is decrypted rounded up to
        // whole blocks, then cut back: a size of 100 decrypts 112 bytes and keeps 100.
        std::uint64_t size = encryptedPackageSize(encryptedPackage, kBlock);
        std::string out =
            ecb(false, key_, encryptedPackage.substr(8), std::size_t((size + kBlock - 1) / kBlock * kBlock));
        out.resize(std::size_t(size));
        return out;
    }
    Streams encrypt(std::string_view package) const override
    {
        Streams out{info_, {}};
        append64(out.encryptedPackage, package.size());
        std::string padded(package);
        // Zeros pad the package to a whole number of blocks after the 64-bit size is written, e.g.
        // 100 bytes become 112.
        padded.resize((padded.size() + kBlock - 1) / kBlock * kBlock, '\0');
        out.encryptedPackage += ecb(true, key_, padded, padded.size());
        return out;
    }

private:
    std::string info_;
    SecretBytes key_;
};

class StandardEncryption : public PackageEncryption {
public:
    explicit StandardEncryption(std::string_view stream);
    std::unique_ptr<PackageKey> unlock(std::string_view password) const override;
    std::string describe() const override
    {
        return "Standard encryption (AES-" + std::to_string(keyBytes_ * 8) + ", SHA1, " + std::to_string(kSpinCount) +
               " rounds)";
    }

private:
    std::string info_;
    std::size_t keyBytes_ = 16;
    Bytes salt_, verifier_, verifierHash_;
};

StandardEncryption::StandardEncryption(std::string_view stream)
    : info_(stream)
{
    // The version comes first, then flags at 4 and the header size at 8. The size is checked
    // against the stream before substr, so every later read stays inside it, and 32 bytes cover
    // the fields read at offsets up to 16.
    if (stream.size() < 12)
        damaged("cut short");
    std::uint32_t headerSize = get32(stream, 8);
    if (headerSize < 32 || headerSize > stream.size() - 12)
        damaged("a header larger than the stream");
    std::string_view header = stream.substr(12, headerSize);
    std::uint32_t flags = get32(header, 0);
    std::uint32_t algorithm = get32(header, 8);
    std::uint32_t hash = get32(header, 12);
    std::uint32_t keyBits = get32(header, 16);
    // Needs both the CryptoAPI and AES flags, and refuses the external flag.
    if ((flags & kFlagExternal) || !(flags & kFlagCryptoApi) || !(flags & kFlagAes))
        unsupported("not AES");
    if (hash != 0 && hash != 0x8004)
        unsupported("a hash other than SHA-1");
    // The accepted pairs of algorithm id and key bits. Id 0 takes 128 bits, and through the
    // special case, a keyBits of 0; any other id must come with its own size.
    const std::uint32_t kAlgorithms[][2] = {{0x660E, 128}, {0x660F, 192}, {0x6610, 256}, {0, 128}};
    bool known = false;
    for (const auto& [id, bits] : kAlgorithms)
        known = known || (algorithm == id && (keyBits == bits || (id == 0 && keyBits == 0)));
    if (!known)
        unsupported("algorithm " + std::to_string(algorithm) + " with " + std::to_string(keyBits) + " bits");
    // A keyBits of 0 means the 16-byte default; 256 bits give 32.
    keyBytes_ = keyBits == 0 ? 16 : keyBits / 8;
    std::string_view verifier = stream.substr(12 + headerSize);
    // A 4-byte salt size, a 16-byte salt, a 16-byte encrypted verifier, a 4-byte hash size and a
    // 32-byte encrypted hash make 72 bytes; the salt size must be 16.
    if (verifier.size() < 4 + kSaltSize + kBlock + 4 + 32 || get32(verifier, 0) != kSaltSize)
        damaged("its password verifier is cut short");
    auto bytesAt = [&](std::size_t at, std::size_t size) {
        const auto* from = reinterpret_cast<const unsigned char*>(verifier.data() + at);
        return Bytes(from, from + size);
    };
    salt_ = bytesAt(4, kSaltSize);
    verifier_ = bytesAt(4 + kSaltSize, kBlock);
    if (get32(verifier, 4 + kSaltSize + kBlock) != kSha1Size)
        damaged("its verifier hash is not SHA-1's size");
    // The hash is stored as 32 bytes, two AES blocks, of which unlock compares only the first 20.
    verifierHash_ = bytesAt(8 + kSaltSize + kBlock, 32);
}

// The key from the password's hash: two hashes of the final hash XORed into 64 bytes of 0x36 and of
// 0x5C, of which the key is the start.
SecretBytes derivedKey(const Bytes& salt, std::string_view password, std::size_t keyBytes, bool& valid)
{
    SecretBytes utf16;
    valid = passwordUtf16(password, utf16);
    SecretBytes base = spunPasswordHash(Hash::Sha1, salt, utf16, kSpinCount);
    const unsigned char block[4] = {0, 0, 0, 0};
    // A 32-bit block number of zero is appended to the spun hash before the final hash.
    SecretBytes final(digest(Hash::Sha1, {view(base), {block, 4}}));
    SecretBytes derived;
    // Two 20-byte halves join into 40 bytes, enough for a 32-byte AES-256 key; AES-128 keeps the
    // first 16.
    for (unsigned char fill : {0x36, 0x5C}) {
        SecretBytes buffer(Bytes(64, fill));
        for (std::size_t i = 0; i < final.size(); ++i)
            buffer.data()[i] ^= final.data()[i];
        SecretBytes half(digest(Hash::Sha1, {view(buffer)}));
        Bytes joined = derived.bytes();
        joined.insert(joined.end(), half.bytes().begin(), half.bytes().end());
        derived = SecretBytes(std::move(joined));
    }
    derived.resize(keyBytes, 0);
    return derived;
}

std::string asText(const Bytes& bytes)
{
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::unique_ptr<PackageKey> StandardEncryption::unlock(std::string_view password) const
{
    bool valid = false;
    SecretBytes key = derivedKey(salt_, password, keyBytes_, valid);
    if (!valid)
        return nullptr;
    // A right key decrypts the verifier and its hash so that the SHA-1 of the one equals the first
    // 20 bytes of the other. CRYPTO_memcmp takes the same time wherever the bytes differ, and a
    // mismatch returns nullptr like invalid UTF-8 does.
    std::string verifier = ecb(false, key, asText(verifier_), kBlock);
    std::string hash = ecb(false, key, asText(verifierHash_), 32);
    Bytes expected = digest(Hash::Sha1, {view(verifier)});
    if (CRYPTO_memcmp(expected.data(), hash.data(), kSha1Size) != 0)
        return nullptr;
    return std::make_unique<StandardKey>(info_, std::move(key));
}

} // namespace

std::unique_ptr<PackageEncryption> readStandardEncryption(std::string_view stream)
{
    return std::make_unique<StandardEncryption>(stream);
}

} // namespace quillset::engine::crypto

namespace quillset::engine::crypto {

std::unique_ptr<PackageKey> newStandardKey(unsigned keyBits, std::string_view password)
{
    const std::uint32_t algorithm = keyBits == 256 ? 0x6610 : keyBits == 192 ? 0x660F : 0x660E;
    std::string header;
    // Eight 32-bit header fields, with flags at 0, algorithm at 8, hash at 12 and key bits at 16,
    // as the constructor reads them; then the provider name as UTF-16LE, each char widened, ending
    // in a zero unit.
    for (std::uint32_t field : {kFlagCryptoApi | kFlagAes, 0u, algorithm, 0x8004u, keyBits, 0x18u, 0u, 0u})
        append32(header, field);
    for (char c : std::string_view("Microsoft Enhanced RSA and AES Cryptographic Provider"))
        append16(header, std::uint16_t(c));
    append16(header, 0);
    Bytes salt = randomBytes(kSaltSize);
    bool valid = false;
    SecretBytes key = derivedKey(salt, password, keyBits / 8, valid);
    if (!valid)
        throw EncryptionFault(ErrorKind::Unsupported, "the password is not valid UTF-8");
    Bytes verifier = randomBytes(kBlock);
    std::string hash = asText(digest(Hash::Sha1, {view(verifier)}));
    // SHA-1's 20 bytes are padded with zeros to two AES blocks.
    hash.resize(32, '\0');
    std::string info;
    // Version fields, flags, header size, header, salt size, salt, encrypted verifier, hash size
    // and encrypted hash, in the layout the constructor parses.
    for (std::uint16_t field : {4, 2})
        append16(info, field);
    append32(info, kFlagCryptoApi | kFlagAes);
    append32(info, std::uint32_t(header.size()));
    info += header;
    append32(info, kSaltSize);
    info += asText(salt) + ecb(true, key, asText(verifier), kBlock);
    append32(info, kSha1Size);
    info += ecb(true, key, hash, 32);
    // Parsing and unlocking the stream just built checks it and yields the StandardKey that holds
    // it.
    return readStandardEncryption(info)->unlock(password);
}

} // namespace quillset::engine::crypto
