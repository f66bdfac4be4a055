/*
 * Reads and writes agile package encryption: an eight-byte head followed by an XML descriptor of
 * AES-CBC key data and a password key encryptor. AgileEncryption parses the descriptor, and its
 * unlock derives keys from the spun password hash. It checks the password verifier and decrypts
 * the package key into an AgileKey, which shares the parsed descriptor. AgileKey decrypts the
 * package in 4096-byte segments after checking the package's HMAC. It re-encrypts with a fresh
 * salt, rewriting only the salt and integrity attributes of a copy of the descriptor. newAgileKey
 * builds a new descriptor and unlocks it through the same reader.
 */
#include "engine/Password.h"
#include "engine/common/LittleEndian.h"
#include "engine/crypto/PackageEncryption.h"
#include "engine/crypto/Primitives.h"

#include <openssl/crypto.h>
#include <pugixml.hpp>

#include <cstring>
#include <sstream>

namespace quillset::engine::crypto {

namespace {

// Only a keyEncryptor whose uri equals this text counts as a password encryptor. newAgileKey also
// binds this text to the p prefix.
constexpr std::string_view kPasswordEncryptor = "http://schemas.microsoft.com/office/2006/keyEncryptor/password";
// Package data is ciphered in segments of this many bytes, each with its own vector.
constexpr std::size_t kSegment = 4096;
// The block keys by which the password's hash becomes the keys of its three values, and by which the
// integrity key and value get their vectors.
constexpr unsigned char kVerifierInputBlock[] = {0xfe, 0xa7, 0xd2, 0x76, 0x3b, 0x4b, 0x9e, 0x79};
constexpr unsigned char kVerifierValueBlock[] = {0xd7, 0xaa, 0x0f, 0x6d, 0x30, 0x61, 0x34, 0x4e};
constexpr unsigned char kKeyValueBlock[] = {0x14, 0x6e, 0x0b, 0xe7, 0xab, 0xac, 0xd0, 0xd6};
constexpr unsigned char kIntegrityKeyBlock[] = {0x5f, 0xb2, 0xad, 0x01, 0x0c, 0xb9, 0xe1, 0xf6};
constexpr unsigned char kIntegrityValueBlock[] = {0xa0, 0x67, 0x7f, 0x02, 0xb2, 0x2c, 0x84, 0x33};

[[noreturn]] void damaged(const std::string& what)
{
    throw EncryptionFault(ErrorKind::Damaged, "its encryption information is damaged (" + what + ")");
}

[[noreturn]] void unsupported(const std::string& what)
{
    throw EncryptionFault(ErrorKind::Unsupported, "its encryption is not supported (" + what + ")");
}

// Drops any namespace prefix, so "p:encryptedKey" matches "encryptedKey" whatever prefix the
// descriptor uses.
std::string_view localName(const char* name)
{
    std::string_view text(name);
    auto colon = text.find(':');
    return colon == std::string_view::npos ? text : text.substr(colon + 1);
}

// Returns an empty node when no element child matches. pugixml lets callers test or chain on that
// node, and its children are then none.
pugi::xml_node child(pugi::xml_node parent, std::string_view name)
{
    for (pugi::xml_node node : parent.children())
        if (node.type() == pugi::node_element && localName(node.name()) == name)
            return node;
    return {};
}

// The cipher and hash of keyData or of the password's encryptedKey: the same attributes in both.
struct Params {
    std::size_t keyBytes = 0, blockSize = 0, saltSize = 0, hashSize = 0;
    Hash hash = Hash::Sha1;
    Bytes salt;
};

unsigned number(pugi::xml_node node, const char* name, unsigned least, unsigned most)
{
    pugi::xml_attribute attribute = node.attribute(name);
    std::string_view text = attribute.value();
    // Only one to nine decimal digits pass, so the value fits an unsigned long and stoul cannot
    // throw; a missing attribute fails the same way.
    if (!attribute || text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string_view::npos)
        damaged(std::string(name) + " missing or not a number");
    unsigned value = unsigned(std::stoul(std::string(text)));
    if (value < least || value > most)
        damaged(std::string(name) + " out of range");
    return value;
}

Bytes binary(pugi::xml_node node, const char* name)
{
    Bytes out;
    if (!node.attribute(name) || !fromBase64(node.attribute(name).value(), out))
        damaged(std::string(name) + " missing or not base64");
    return out;
}

Params readParams(pugi::xml_node node)
{
    if (std::string_view(node.attribute("cipherAlgorithm").value()) != "AES")
        unsupported(std::string("cipher ") + node.attribute("cipherAlgorithm").value());
    if (std::string_view(node.attribute("cipherChaining").value()) != "ChainingModeCBC")
        unsupported(std::string("chaining ") + node.attribute("cipherChaining").value());
    Params params;
    if (!hashByName(node.attribute("hashAlgorithm").value(), params.hash))
        unsupported(std::string("hash ") + node.attribute("hashAlgorithm").value());
    // keyBits is first read as any number up to 2^20, so a well-formed but unusual size reports as
    // unsupported rather than damaged.
    unsigned keyBits = number(node, "keyBits", 0, 1u << 20);
    if (keyBits != 128 && keyBits != 192 && keyBits != 256)
        unsupported("AES with a key of " + std::to_string(keyBits) + " bits");
    params.keyBytes = keyBits / 8;
    params.blockSize = number(node, "blockSize", 2, 4096);
    // An AES block is always 16 bytes, so any other blockSize marks the descriptor as damaged.
    if (params.blockSize != 16)
        damaged("an AES block has 16 bytes");
    params.saltSize = number(node, "saltSize", 1, 65536);
    params.hashSize = number(node, "hashSize", 1, 65536);
    if (params.hashSize != hashSize(params.hash))
        damaged("hashSize does not match the hash");
    params.salt = binary(node, "saltValue");
    if (params.salt.size() != params.saltSize)
        damaged("saltValue does not have saltSize bytes");
    return params;
}

// An initialisation vector: the salt, or the hash of the salt and a block key, cut or padded with 0x36
// to the cipher's block.
Bytes vector(const Params& params, const Bytes& salt, std::basic_string_view<unsigned char> blockKey)
{
    // An empty block key gives the salt itself; otherwise the vector is the hash of the salt
    // followed by the block key. resize cuts or pads with 0x36, so a 20-byte SHA1 hash becomes 16
    // bytes.
    Bytes iv = blockKey.empty() ? salt : digest(params.hash, {view(salt), blockKey});
    iv.resize(params.blockSize, 0x36);
    return iv;
}

Bytes segmentVector(const Params& params, const Bytes& salt, std::uint32_t segment)
{
    unsigned char index[4];
    // The segment index, as four little-endian bytes, is the block key, so segment 0 uses the hash
    // of the salt and 00 00 00 00.
    put32(index, segment);
    return vector(params, salt, {index, sizeof index});
}

// value decrypted or encrypted whole, padded with zeros to whole blocks when encrypted.
SecretBytes cipher(bool encrypt, const SecretBytes& key, const Bytes& iv, const Bytes& value, std::size_t blockSize)
{
    Bytes padded = value;
    // Decrypting demands whole, nonempty blocks. Encrypting pads with zeros, so 20 bytes with
    // 16-byte blocks become 32, and an empty value becomes one zero block.
    if (padded.empty() || padded.size() % blockSize != 0) {
        if (!encrypt)
            damaged("an encrypted value is not whole blocks");
        padded.resize(padded.size() + blockSize - padded.size() % blockSize, 0);
    }
    SecretBytes out(padded.size());
    aes(encrypt, Chaining::Cbc, key, iv, padded.data(), padded.size(), out.data());
    // The plaintext copy is wiped before it is freed.
    wipe(padded.data(), padded.size());
    return out;
}

class AgileKey : public PackageKey {
public:
    AgileKey(std::shared_ptr<const pugi::xml_document> descriptor, std::string head, std::string prolog, Params keyData,
             SecretBytes key)
        : descriptor_(std::move(descriptor))
        , head_(std::move(head))
        , prolog_(std::move(prolog))
        , keyData_(std::move(keyData))
        , key_(std::move(key))
    {
    }
    std::string decrypt(std::string_view encryptedPackage) const override;
    Streams encrypt(std::string_view package) const override;

private:
    std::string crypt(bool encrypt, const Bytes& salt, std::string_view in, std::uint64_t size) const;
    bool integrityHolds(std::string_view encryptedPackage) const;

    std::shared_ptr<const pugi::xml_document> descriptor_;
    std::string head_;   // the stream's version and reserved field
    std::string prolog_; // the descriptor's text before its root element
    Params keyData_;
    SecretBytes key_;
    // Set by integrityHolds so encrypt makes an HMAC key of the same length. It stays 0, meaning
    // saltSize, when no check matched or the descriptor has no dataIntegrity.
    mutable std::size_t hmacKeySize_ = 0; // as the source's, once known; else saltSize
};

// Segment after segment, each with its own vector; size bytes come out (or, encrypting, whole blocks).
std::string AgileKey::crypt(bool encrypt, const Bytes& salt, std::string_view in, std::uint64_t size) const
{
    // The size rounded up to whole blocks. For example, 5000 with 16-byte blocks gives 5008,
    // ciphered as segments of 4096 and 912 bytes.
    std::uint64_t padded = size + (keyData_.blockSize - size % keyData_.blockSize) % keyData_.blockSize;
    std::string out(padded, '\0');
    std::string last;
    for (std::uint64_t at = 0, segment = 0; at < padded; at += kSegment, ++segment) {
        std::size_t length = std::size_t(std::min<std::uint64_t>(kSegment, padded - at));
        const auto* from = reinterpret_cast<const unsigned char*>(in.data() + at);
        // When the input ends inside this segment, its rest is copied and zero-padded, so aes
        // never reads past the input.
        if (at + length > in.size()) {
            // The last piece of a package being encrypted, padded with zeros to whole blocks.
            last.assign(in.substr(std::size_t(at)));
            last.resize(length, '\0');
            from = reinterpret_cast<const unsigned char*>(last.data());
        }
        aes(encrypt, Chaining::Cbc, key_, segmentVector(keyData_, salt, std::uint32_t(segment)), from, length,
            reinterpret_cast<unsigned char*>(out.data() + at));
    }
    // Decrypting trims to the declared size, dropping the block padding.
    if (!encrypt)
        out.resize(std::size_t(size));
    return out;
}

bool AgileKey::integrityHolds(std::string_view encryptedPackage) const
{
    pugi::xml_node integrity = child(descriptor_->document_element(), "dataIntegrity");
    // A descriptor without the element has nothing to check (and its copy gets one).
    if (!integrity)
        return true;
    const Bytes& salt = keyData_.salt;
    // The HMAC key and the expected HMAC are decrypted with the package key. Each uses a vector
    // built from the keyData salt and its own block key.
    SecretBytes hmacKey = cipher(false, key_, vector(keyData_, salt, {kIntegrityKeyBlock, 8}),
                                 binary(integrity, "encryptedHmacKey"), keyData_.blockSize);
    SecretBytes expected = cipher(false, key_, vector(keyData_, salt, {kIntegrityValueBlock, 8}),
                                  binary(integrity, "encryptedHmacValue"), keyData_.blockSize);
    // The key has saltSize bytes as published; some writers use hashSize bytes. The copy follows the source.
    for (std::size_t size : {keyData_.saltSize, keyData_.hashSize}) {
        SecretBytes key = hmacKey;
        key.resize(std::min(key.size(), size), 0);
        Bytes actual = hmac(keyData_.hash, key, view(encryptedPackage));
        // A constant-time comparison over the HMAC's length; expected may carry block padding
        // beyond it.
        if (expected.size() >= actual.size() && CRYPTO_memcmp(expected.data(), actual.data(), actual.size()) == 0) {
            hmacKeySize_ = key.size();
            return true;
        }
    }
    return false;
}

std::string AgileKey::decrypt(std::string_view encryptedPackage) const
{
    // The size is read by encryptedPackageSize before the HMAC check. The HMAC covers the whole
    // stream, size field included, while the ciphertext starts after that eight-byte field.
    std::uint64_t size = encryptedPackageSize(encryptedPackage, keyData_.blockSize);
    if (!integrityHolds(encryptedPackage))
        throw EncryptionFault(ErrorKind::Damaged, "its encrypted package fails its integrity check");
    return crypt(false, keyData_.salt, encryptedPackage.substr(8), size);
}

} // namespace

namespace {

const char* hashName(Hash hash)
{
    switch (hash) {
    case Hash::Sha1: return "SHA1";
    case Hash::Sha256: return "SHA256";
    case Hash::Sha384: return "SHA384";
    case Hash::Sha512: return "SHA512";
    }
    // An empty name for a value outside the four handled hashes.
    return "";
}

// Sets an attribute, adding it where the element lacks it.
void setAttribute(pugi::xml_node node, const char* name, const std::string& value)
{
    pugi::xml_attribute attribute = node.attribute(name);
    if (!attribute)
        attribute = node.append_attribute(name);
    attribute.set_value(value.c_str());
}

} // namespace

PackageKey::Streams AgileKey::encrypt(std::string_view package) const
{
    // Each encryption gets a fresh salt; keyData's saltValue is rewritten to it below, so the
    // written descriptor matches the new vectors.
    Bytes salt = randomBytes(keyData_.saltSize);
    Streams out;
    append64(out.encryptedPackage, package.size());
    out.encryptedPackage += crypt(true, salt, package, package.size());
    SecretBytes hmacKey(randomBytes(hmacKeySize_ ? hmacKeySize_ : keyData_.saltSize));
    // The HMAC covers the size field and the ciphertext, as integrityHolds checks it.
    Bytes value = hmac(keyData_.hash, hmacKey, view(out.encryptedPackage));
    SecretBytes encryptedKey =
        cipher(true, key_, vector(keyData_, salt, {kIntegrityKeyBlock, 8}), hmacKey.bytes(), keyData_.blockSize);
    SecretBytes encryptedValue =
        cipher(true, key_, vector(keyData_, salt, {kIntegrityValueBlock, 8}), value, keyData_.blockSize);

    // The descriptor as it was but for the new salt and integrity values: every parameter is kept.
    pugi::xml_document copy;
    // reset copies the parsed document, so the shared descriptor_ stays unchanged for other uses.
    copy.reset(*descriptor_);
    pugi::xml_node root = copy.document_element();
    pugi::xml_node keyData = child(root, "keyData");
    setAttribute(keyData, "saltValue", toBase64(salt));
    pugi::xml_node integrity = child(root, "dataIntegrity");
    if (!integrity) {
        std::string_view rootName = root.name();
        // An added dataIntegrity takes the root's prefix (its name without the local part) and
        // goes right after keyData.
        std::string prefix(rootName.substr(0, rootName.size() - localName(root.name()).size()));
        integrity = root.insert_child_after((prefix + "dataIntegrity").c_str(), keyData);
    }
    setAttribute(integrity, "encryptedHmacKey", toBase64(encryptedKey.bytes()));
    setAttribute(integrity, "encryptedHmacValue", toBase64(encryptedValue.bytes()));
    // What came before the root element (the declaration and its line end) stays as it was.
    std::ostringstream xml;
    // format_raw adds no indentation, and printing from the root leaves out the declaration, which
    // prolog_ supplies from the source text.
    root.print(xml, "", pugi::format_raw, pugi::encoding_utf8);
    out.encryptionInfo = head_ + prolog_ + xml.str();
    return out;
}

namespace {

class AgileEncryption : public PackageEncryption {
public:
    AgileEncryption(std::string_view stream);
    std::unique_ptr<PackageKey> unlock(std::string_view password) const override;
    std::string describe() const override
    {
        return "Agile encryption (AES-" + std::to_string(keyData_.keyBytes * 8) + ", " + hashName(keyData_.hash) +
               ", " + std::to_string(spinCount_) + " rounds)";
    }

private:
    // Shared with every AgileKey unlocked from this object, which keeps the parsed descriptor
    // alive after this object is gone.
    std::shared_ptr<pugi::xml_document> descriptor_ = std::make_shared<pugi::xml_document>();
    std::string head_, prolog_;
    Params keyData_, password_;
    std::uint32_t spinCount_ = 0;
    Bytes verifierInput_, verifierValue_, keyValue_;
};

AgileEncryption::AgileEncryption(std::string_view stream)
    : head_(stream.substr(0, 8))
{
    std::string_view xml = stream.substr(8);
    // Failing XML and a root that is not an encryption element both throw as damaged.
    if (!descriptor_->load_buffer(xml.data(), xml.size(), pugi::parse_default | pugi::parse_declaration))
        damaged("its descriptor is not well-formed XML");
    pugi::xml_node root = descriptor_->document_element();
    if (localName(root.name()) != "encryption")
        damaged("its descriptor is not an encryption element");
    // The source text before the root's start tag becomes the prolog; if the tag text is not
    // found, the prolog is empty.
    std::size_t rootAt = xml.find("<" + std::string(root.name()));
    prolog_ = std::string(xml.substr(0, rootAt == std::string_view::npos ? 0 : rootAt));
    pugi::xml_node keyData = child(root, "keyData");
    if (!keyData)
        damaged("no keyData");
    keyData_ = readParams(keyData);
    pugi::xml_node encryptedKey;
    // When several password encryptors appear, the last one wins. A missing keyEncryptors element
    // gives an empty node with no children.
    for (pugi::xml_node encryptor : child(root, "keyEncryptors").children()) {
        if (localName(encryptor.name()) == "keyEncryptor" && encryptor.attribute("uri").value() == kPasswordEncryptor)
            encryptedKey = child(encryptor, "encryptedKey");
    }
    if (!encryptedKey)
        unsupported("no password opens it, only a certificate");
    password_ = readParams(encryptedKey);
    spinCount_ = number(encryptedKey, "spinCount", 0, kMaxSpinCount);
    verifierInput_ = binary(encryptedKey, "encryptedVerifierHashInput");
    verifierValue_ = binary(encryptedKey, "encryptedVerifierHashValue");
    keyValue_ = binary(encryptedKey, "encryptedKeyValue");
}

std::unique_ptr<PackageKey> AgileEncryption::unlock(std::string_view password) const
{
    SecretBytes utf16;
    // A password that is not valid UTF-8 opens nothing, just as a wrong one does.
    if (!passwordUtf16(password, utf16))
        return nullptr;
    const Params& p = password_;
    // Each of the three password keys is the hash of the spun base and its block key, cut or
    // padded with 0x36 to keyBytes.
    SecretBytes base = spunPasswordHash(p.hash, p.salt, utf16, spinCount_);
    auto keyFor = [&](const unsigned char* block) {
        SecretBytes key(digest(p.hash, {view(base), {block, 8}}));
        key.resize(p.keyBytes, 0x36);
        return key;
    };
    // The password's vector is its salt itself, resized to one block.
    const Bytes iv = vector(p, p.salt, {});
    SecretBytes input = cipher(false, keyFor(kVerifierInputBlock), iv, verifierInput_, p.blockSize);
    SecretBytes value = cipher(false, keyFor(kVerifierValueBlock), iv, verifierValue_, p.blockSize);
    if (input.size() < p.saltSize || value.size() < p.hashSize)
        damaged("its password verifier is too short");
    // The decrypted verifier input is cut to saltSize. Its hash must equal the first hashSize
    // bytes of the decrypted verifier value; otherwise the password is wrong and nullptr is
    // returned.
    input.resize(p.saltSize, 0);
    Bytes inputHash = digest(p.hash, {view(input)});
    if (CRYPTO_memcmp(inputHash.data(), value.data(), p.hashSize) != 0)
        return nullptr;
    SecretBytes key = cipher(false, keyFor(kKeyValueBlock), iv, keyValue_, p.blockSize);
    if (key.size() < keyData_.keyBytes)
        damaged("its encrypted key is too short");
    // The decrypted package key is cut to keyData's key size, dropping block padding.
    key.resize(keyData_.keyBytes, 0);
    return std::make_unique<AgileKey>(descriptor_, head_, prolog_, keyData_, std::move(key));
}

} // namespace

std::unique_ptr<PackageEncryption> readAgileEncryption(std::string_view stream)
{
    return std::make_unique<AgileEncryption>(stream);
}

} // namespace quillset::engine::crypto

namespace quillset::engine::crypto {

std::unique_ptr<PackageKey> newAgileKey(const AgileParameters& parameters, std::string_view password)
{
    Params p;
    if (!hashByName(parameters.hash, p.hash))
        unsupported("hash " + parameters.hash);
    // keyBits is not checked here; readParams rejects any size but 128, 192 or 256 when the built
    // descriptor is read back.
    p.keyBytes = parameters.keyBits / 8;
    p.blockSize = 16;
    p.saltSize = 16;
    p.hashSize = hashSize(p.hash);
    p.salt = randomBytes(p.saltSize);
    SecretBytes utf16;
    if (!passwordUtf16(password, utf16))
        throw EncryptionFault(ErrorKind::Unsupported, "the password is not valid UTF-8");
    SecretBytes base = spunPasswordHash(p.hash, p.salt, utf16, parameters.spinCount);
    auto keyFor = [&](const unsigned char* block) {
        SecretBytes key(digest(p.hash, {view(base), {block, 8}}));
        key.resize(p.keyBytes, 0x36);
        return key;
    };
    const Bytes iv = vector(p, p.salt, {});
    // A random verifier input and its hash, each encrypted under its own password key, let unlock
    // recognise the password later.
    Bytes input = randomBytes(p.saltSize);
    SecretBytes secret(randomBytes(p.keyBytes));
    auto encrypted = [&](const unsigned char* block, const Bytes& value) {
        return toBase64(cipher(true, keyFor(block), iv, value, p.blockSize).bytes());
    };
    // The same attribute text serves keyData and encryptedKey and ends at the opening quote of
    // saltValue. keyData then gets a random 16-byte salt, and the password gets p.salt.
    std::string attributes = "saltSize=\"16\" blockSize=\"16\" keyBits=\"" + std::to_string(parameters.keyBits) +
                             "\" hashSize=\"" + std::to_string(p.hashSize) +
                             "\" cipherAlgorithm=\"AES\" cipherChaining=\"ChainingModeCBC\" hashAlgorithm=\"" +
                             parameters.hash + "\" saltValue=\"";
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
                      "<encryption xmlns=\"http://schemas.microsoft.com/office/2006/encryption\" xmlns:p=\"" +
                      std::string(kPasswordEncryptor) + "\"><keyData " + attributes + toBase64(randomBytes(16)) +
                      "\"/><keyEncryptors><keyEncryptor uri=\"" + std::string(kPasswordEncryptor) +
                      "\"><p:encryptedKey spinCount=\"" + std::to_string(parameters.spinCount) + "\" " + attributes +
                      toBase64(p.salt) + "\" encryptedVerifierHashInput=\"" + encrypted(kVerifierInputBlock, input) +
                      "\" encryptedVerifierHashValue=\"" +
                      encrypted(kVerifierValueBlock, digest(p.hash, {view(input)})) + "\" encryptedKeyValue=\"" +
                      encrypted(kKeyValueBlock, secret.bytes()) + "\"/></keyEncryptor></keyEncryptors></encryption>";
    // The eight bytes the reader keeps as head_. No dataIntegrity is written here, so encrypt adds
    // one.
    const char head[8] = {4, 0, 4, 0, 0x40, 0, 0, 0};
    // Reading back the built descriptor and unlocking it with the same password yields the
    // AgileKey, with the descriptor parsed as any read stream would be.
    return readAgileEncryption(std::string(head, 8) + xml)->unlock(password);
}

} // namespace quillset::engine::crypto
