/*
 * Turns an OpenDocument manifest entry's encryption attributes into an EntryEncryption, refusing
 * unsupported methods and unreadable values, then decrypts or encrypts one entry with it. The
 * entry key is PBKDF2-SHA1 of the start key with the entry's salt, iteration count and key size,
 * and the data runs in place through AES-CBC or Blowfish CFB. Decryption strips AES padding and
 * compares a hash of the first kilobyte with the stored checksum to tell a wrong password;
 * encryption draws a fresh vector and salt and records the new checksum.
 */
#include "engine/crypto/OpenDocumentEncryption.h"

#include "engine/crypto/PackageEncryption.h"

#include <algorithm>
#include <charconv>

namespace quillset::engine::crypto {

namespace {

constexpr std::string_view kManifestNs = "urn:oasis:names:tc:opendocument:xmlns:manifest:1.0#";
// The checksum covers at most the first 1024 bytes of the plain data; substr keeps shorter data
// whole.
constexpr std::size_t kChecksummed = 1024;
constexpr std::size_t kAesBlock = 16;
// More rounds than any writer uses: a hostile file could otherwise hold an open for hours.
constexpr std::uint32_t kMaxIterations = 10000000;

[[noreturn]] void unsupported(const std::string& what)
{
    throw EncryptionFault(ErrorKind::Unsupported, "it is encrypted with " + what + ", which is not supported");
}

[[noreturn]] void damaged(const std::string& what)
{
    throw EncryptionFault(ErrorKind::Damaged, "the file is damaged: the manifest's " + what + " cannot be read");
}

bool manifestNamed(std::string_view name, std::string_view local)
{
    // Manifest names are matched as the namespace followed by the local name, e.g. kManifestNs
    // plus "sha256-1k".
    return name == std::string(kManifestNs) + std::string(local);
}

Hash checksumHash(std::string_view name)
{
    // The short name "SHA1/1K" is accepted alongside the namespaced sha1-1k.
    if (name == "SHA1/1K" || manifestNamed(name, "sha1-1k"))
        return Hash::Sha1;
    if (manifestNamed(name, "sha256-1k"))
        return Hash::Sha256;
    unsupported("the checksum \"" + std::string(name) + "\"");
}

Hash startKeyHash(std::string_view name)
{
    // An absent start key name means SHA-1.
    if (name.empty() || name == "SHA1" || name == "http://www.w3.org/2000/09/xmldsig#sha1")
        return Hash::Sha1;
    if (name == "SHA256" || name == "http://www.w3.org/2000/09/xmldsig#sha256" ||
        name == "http://www.w3.org/2001/04/xmlenc#sha256")
        return Hash::Sha256;
    unsupported("the start key \"" + std::string(name) + "\"");
}

EntryCipher cipherNamed(std::string_view name, std::size_t keySize)
{
    if (name == "Blowfish CFB" || manifestNamed(name, "blowfish")) {
        // Blowfish is accepted only with a 16-byte, 128-bit key.
        if (keySize != 16)
            unsupported("Blowfish with a key of " + std::to_string(keySize * 8) + " bits");
        return EntryCipher::BlowfishCfb;
    }
    static constexpr std::pair<std::string_view, std::size_t> kAes[] = {
        {"http://www.w3.org/2001/04/xmlenc#aes128-cbc", 16},
        {"http://www.w3.org/2001/04/xmlenc#aes192-cbc", 24},
        {"http://www.w3.org/2001/04/xmlenc#aes256-cbc", 32}};
    // The AES name must agree with the key size: aes256-cbc with a keySize of 16 is refused.
    for (const auto& [known, size] : kAes) {
        if (name == known && size == keySize)
            return EntryCipher::AesCbc;
    }
    unsupported("the cipher \"" + std::string(name) + "\" and a key of " + std::to_string(keySize * 8) + " bits");
}

std::uint64_t numberIn(const std::string& text, const std::string& what)
{
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be an unsigned decimal number: "12a", "-1" and "" all count as damaged.
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        damaged(what);
    return value;
}

Bytes base64In(const std::string& text, const std::string& what)
{
    Bytes out;
    if (!fromBase64(text, out))
        damaged(what);
    return out;
}

SecretBytes entryKey(const EntryEncryption& encryption, const SecretBytes& startKey)
{
    return pbkdf2Sha1(startKey, encryption.salt, encryption.iterations, encryption.keySize);
}

void run(bool encrypt, const EntryEncryption& encryption, const SecretBytes& key, std::string& data)
{
    auto* bytes = reinterpret_cast<unsigned char*>(data.data());
    if (encryption.cipher == EntryCipher::BlowfishCfb)
        blowfishCfb(encrypt, key, encryption.iv, bytes, data.size(), bytes);
    else
        aes(encrypt, Chaining::Cbc, key, encryption.iv, bytes, data.size(), bytes);
}

Bytes checksumOf(const EntryEncryption& encryption, std::string_view plain)
{
    return digest(encryption.checksumHash, {view(plain.substr(0, kChecksummed))});
}

} // namespace

EntryEncryption readEntryEncryption(const EncryptionAttributes& attributes)
{
    EntryEncryption encryption;
    if (attributes.derivation != "PBKDF2" && !manifestNamed(attributes.derivation, "pbkdf2"))
        unsupported("the key derivation \"" + attributes.derivation + "\"");
    // An absent key size means 16 bytes; sizes are in bytes, so 32 selects AES-256.
    encryption.keySize = attributes.keySize.empty() ? 16 : std::size_t(numberIn(attributes.keySize, "key size"));
    encryption.cipher = cipherNamed(attributes.algorithm, encryption.keySize);
    encryption.startKeyHash = startKeyHash(attributes.startKeyName);
    encryption.checksumHash = checksumHash(attributes.checksumType);
    std::uint64_t iterations = numberIn(attributes.iterations, "iteration count");
    // Zero rounds, or more than kMaxIterations, count as damaged, which also keeps the value
    // within std::uint32_t for the cast.
    if (iterations == 0 || iterations > kMaxIterations)
        damaged("iteration count");
    encryption.iterations = std::uint32_t(iterations);
    encryption.checksum = base64In(attributes.checksum, "checksum");
    encryption.iv = base64In(attributes.iv, "initialisation vector");
    encryption.salt = base64In(attributes.salt, "salt");
    // Blowfish vectors are 8 bytes, AES ones a single 16-byte block.
    std::size_t ivSize = encryption.cipher == EntryCipher::BlowfishCfb ? 8 : kAesBlock;
    if (encryption.iv.size() != ivSize)
        damaged("initialisation vector");
    if (encryption.salt.empty())
        damaged("salt");
    return encryption;
}

SecretBytes startKey(Hash hash, std::string_view password)
{
    return SecretBytes(digest(hash, {view(password)}));
}

std::optional<std::string> decryptEntry(const EntryEncryption& encryption, const SecretBytes& startKey,
                                        std::string_view stored)
{
    std::string plain(stored);
    // CBC needs whole blocks, so an empty or ragged AES entry is damaged; Blowfish CFB takes any
    // length.
    if (encryption.cipher == EntryCipher::AesCbc && (plain.empty() || plain.size() % kAesBlock != 0))
        throw EncryptionFault(ErrorKind::Damaged, "the file is damaged: an encrypted entry is not whole blocks");
    run(false, encryption, entryKey(encryption, startKey), plain);
    // The padding's last byte says how long it is; the others may be anything.
    if (encryption.cipher == EntryCipher::AesCbc) {
        // A wrong key usually leaves a last byte outside 1 to 16, reported as a wrong password
        // rather than as damage; a final byte of 4 drops four bytes.
        auto padding = std::size_t(static_cast<unsigned char>(plain.back()));
        if (padding == 0 || padding > kAesBlock)
            return std::nullopt;
        plain.resize(plain.size() - padding);
    }
    // The checksum is compared after padding is removed, matching encryptEntry, which takes it
    // before padding.
    if (checksumOf(encryption, plain) != encryption.checksum)
        return std::nullopt;
    return plain;
}

std::string encryptEntry(EntryEncryption& encryption, const SecretBytes& startKey, std::string_view data)
{
    // Fresh vector and salt keep the sizes already held; the checksum is taken over the unpadded
    // data.
    encryption.iv = randomBytes(encryption.iv.size());
    encryption.salt = randomBytes(encryption.salt.size());
    encryption.checksum = checksumOf(encryption, data);
    std::string out(data);
    if (encryption.cipher == EntryCipher::AesCbc)
        out.append(kAesBlock - out.size() % kAesBlock, char(kAesBlock - out.size() % kAesBlock));
    run(true, encryption, entryKey(encryption, startKey), out);
    return out;
}

} // namespace quillset::engine::crypto
