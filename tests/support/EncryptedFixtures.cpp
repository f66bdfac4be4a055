/*
 * Makes and opens encrypted fixtures with the engine's own crypto. For Office Open XML,
 * encryptedPackageFile wraps an encrypted package in a compound file, and decryptedPackage
 * reverses it through encryptedStreams. For OpenDocument, encryptedOpenDocumentEntries deflates
 * and encrypts the entries of a minimal document and rewrites the manifest to describe each one.
 * decryptedEntry reads those manifest attributes back through manifestValue, then decrypts and
 * inflates.
 */
#include "support/EncryptedFixtures.h"

#include "engine/compound/CompoundFile.h"
#include "engine/crypto/OpenDocumentEncryption.h"
#include "engine/crypto/PackageEncryption.h"
#include "engine/package/ZipWriter.h"
#include "support/CompoundTestFiles.h"
#include "support/DocumentFixtures.h"

#include <zlib.h>

#include <stdexcept>

namespace quillset::test {

using namespace quillset::engine;

std::string encryptedPackageFile(std::string_view package, std::string_view password, const Encryption& how)
{
    // Standard encryption takes only the key bits; hash and spinCount apply to Agile alone.
    std::unique_ptr<crypto::PackageKey> key =
        how.agile ? crypto::newAgileKey({how.keyBits, how.hash, how.spinCount}, password)
                  : crypto::newStandardKey(how.keyBits, password);
    crypto::PackageKey::Streams streams = key->encrypt(package);
    return testing::buildCompound(
               {3, {{"EncryptionInfo", streams.encryptionInfo}, {"EncryptedPackage", streams.encryptedPackage}}})
        .bytes;
}

EncryptedStreams encryptedStreams(const std::string& path)
{
    compound::CompoundFile file(path);
    file.verifyStreams();
    auto read = [&](const char* name) {
        // Looks the stream up among the children of directory entry 0 by its UTF-16 name; a
        // missing stream throws with the file's path.
        std::optional<std::uint32_t> id = file.findChild(0, compound::utf16FromAscii(name));
        if (!id)
            throw std::runtime_error(std::string("no ") + name + " stream in " + path);
        std::string out;
        // readStream hands the stream over in chunks, which are appended here in order.
        file.readStream(*id, [&](const char* data, std::size_t size) { out.append(data, size); });
        return out;
    };
    return {read("EncryptionInfo"), read("EncryptedPackage")};
}

std::string decryptedPackage(const std::string& path, std::string_view password)
{
    EncryptedStreams streams = encryptedStreams(path);
    // unlock gives a null key when the password is wrong, and that becomes an exception naming the
    // file.
    std::unique_ptr<crypto::PackageKey> key = crypto::readEncryptionInfo(streams.encryptionInfo)->unlock(password);
    if (!key)
        throw std::runtime_error("the password does not open " + path);
    return key->decrypt(streams.encryptedPackage);
}

namespace {

constexpr std::string_view kManifestPrefix = "urn:oasis:names:tc:opendocument:xmlns:manifest:1.0#";

// Writes the manifest's encryption-data element for one entry. For AES, the start-key text closes
// its own quote and adds key-size="32", so the start-key-generation element carries both
// attributes. Blowfish uses the older SHA1/1K, Blowfish CFB and SHA1 names, without that key size.
std::string encryptionData(const crypto::EntryEncryption& e, bool aes)
{
    std::string checksumType = aes ? std::string(kManifestPrefix) + "sha256-1k" : "SHA1/1K";
    std::string algorithm = aes ? "http://www.w3.org/2001/04/xmlenc#aes256-cbc" : "Blowfish CFB";
    std::string start = aes ? "http://www.w3.org/2000/09/xmldsig#sha256\" manifest:key-size=\"32" : "SHA1";
    return "<manifest:encryption-data manifest:checksum-type=\"" + checksumType + "\" manifest:checksum=\"" +
           crypto::toBase64(e.checksum) + "\"><manifest:algorithm manifest:algorithm-name=\"" + algorithm +
           "\" manifest:initialisation-vector=\"" + crypto::toBase64(e.iv) +
           "\"/><manifest:start-key-generation manifest:start-key-generation-name=\"" + start +
           "\"/><manifest:key-derivation manifest:key-derivation-name=\"PBKDF2\" manifest:key-size=\"" +
           std::to_string(e.keySize) + "\" manifest:iteration-count=\"" + std::to_string(e.iterations) +
           "\" manifest:salt=\"" + crypto::toBase64(e.salt) + "\"/></manifest:encryption-data>";
}

// Inflates a raw deflate stream (negative window bits, so no zlib header) in one call into a 1 MiB
// buffer. Output larger than that, or damaged input, ends without Z_STREAM_END and throws.
std::string inflate(const std::string& data)
{
    std::string out(1 << 20, '\0');
    z_stream z{};
    inflateInit2(&z, -MAX_WBITS);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    int status = ::inflate(&z, Z_FINISH);
    out.resize(z.total_out);
    inflateEnd(&z);
    if (status != Z_STREAM_END)
        throw std::runtime_error("an encrypted entry does not inflate");
    return out;
}

} // namespace

std::vector<TestEntry> encryptedOpenDocumentEntries(std::string_view kind, std::string_view password,
                                                    const EntryMethod& how)
{
    std::vector<TestEntry> entries;
    std::string plainPackage = minimalDocument(kind);
    std::string manifest = entryData(plainPackage, "META-INF/manifest.xml");
    for (const ReadEntry& read : readArchive(plainPackage)) {
        // Entries kept plain are written with method 8, so the archive deflates them. Encrypted
        // entries are deflated here before encryption and then stored with method 0, because the
        // ciphertext is not deflated again.
        bool plain = read.name == "mimetype" || read.name == "META-INF/manifest.xml" ||
                     (read.name == "meta.xml" && !how.encryptMeta);
        entries.push_back({.name = read.name, .data = read.data, .method = std::uint16_t(plain ? 8 : 0)});
        if (plain)
            continue;
        // The IV is sized to the cipher's block, 16 bytes for AES and 8 for Blowfish, and the salt
        // is 16 bytes for both.
        crypto::EntryEncryption e{how.aes ? crypto::EntryCipher::AesCbc : crypto::EntryCipher::BlowfishCfb,
                                  how.aes ? crypto::Hash::Sha256 : crypto::Hash::Sha1,
                                  how.aes ? crypto::Hash::Sha256 : crypto::Hash::Sha1,
                                  how.aes ? 32u : 16u,
                                  how.iterations,
                                  {},
                                  crypto::Bytes(how.aes ? 16 : 8),
                                  crypto::Bytes(16)};
        crypto::SecretBytes key = crypto::startKey(e.startKeyHash, password);
        entries.back().data = crypto::encryptEntry(e, key, zip::rawDeflated(read.data));
        // Turns the entry's self-closing file-entry into an open one carrying the plain size and
        // the encryption-data element. For a 120-byte content.xml, the trailing "/>" becomes
        // manifest:size="120">, followed by the element and </manifest:file-entry>.
        std::string listed = "manifest:full-path=\"" + read.name + "\" manifest:media-type=\"text/xml\"/>";
        std::size_t at = manifest.find(listed);
        if (at == std::string::npos)
            throw std::runtime_error("the manifest does not list " + read.name);
        manifest.replace(at, listed.size(),
                         "manifest:full-path=\"" + read.name + "\" manifest:media-type=\"text/xml\" manifest:size=\"" +
                             std::to_string(read.data.size()) + "\">" + encryptionData(e, how.aes) +
                             "</manifest:file-entry>");
    }
    // The mimetype was marked plain above and so got method 8; it is reset to stored here. The
    // manifest entry takes the rewritten text only now, after every encrypted entry has been added
    // to it.
    for (TestEntry& entry : entries) {
        if (entry.name == "mimetype")
            entry.method = 0;
        if (entry.name == "META-INF/manifest.xml")
            entry.data = manifest;
    }
    return entries;
}

// Finds name's file-entry, then the first " attribute=\"" after it, which must come before the
// next closing file-entry tag. Otherwise, or when name is not listed, the result is empty.
std::string manifestValue(const std::string& manifest, const std::string& name, const std::string& attribute)
{
    std::size_t entry = manifest.find("manifest:full-path=\"" + name + "\"");
    std::size_t at = entry == std::string::npos ? entry : manifest.find(" " + attribute + "=\"", entry);
    std::size_t end = manifest.find("</manifest:file-entry>", entry);
    if (at == std::string::npos || at > end)
        return {};
    // Skips the leading space, the "=" and the opening quote. For "manifest:salt" the matched text
    // is 16 characters: 13 for the name plus 3.
    at += attribute.size() + 3;
    return manifest.substr(at, manifest.find('"', at) - at);
}

std::string decryptedEntry(const std::string& package, const std::string& name, std::string_view password)
{
    std::string manifest = entryData(package, "META-INF/manifest.xml");
    // The first key-size is the start key's where it is given: the same as the derived key's in every
    // method here.
    auto value = [&](const char* attribute) { return manifestValue(manifest, name, attribute); };
    crypto::EntryEncryption e = crypto::readEntryEncryption(
        {value("manifest:checksum-type"), value("manifest:checksum"), value("manifest:algorithm-name"),
         value("manifest:initialisation-vector"), value("manifest:start-key-generation-name"),
         value("manifest:key-derivation-name"), value("manifest:key-size"), value("manifest:iteration-count"),
         value("manifest:salt")});
    // An empty result is taken as a wrong password. The decrypted bytes are then inflated, because
    // entries are deflated before they are encrypted.
    std::optional<std::string> plain =
        crypto::decryptEntry(e, crypto::startKey(e.startKeyHash, password), entryData(package, name));
    if (!plain)
        throw std::runtime_error("the password does not open " + name);
    return inflate(*plain);
}

} // namespace quillset::test
