// Password-protected packages under one fixed password. A compound file, and an OpenDocument package
// (whose entries may be encrypted), go through the whole cycle with that password (open, set, save, open
// the copy again). Any other input is taken as a package: encrypted with Agile and with Standard
// encryption it must decrypt to itself; where it opens as a package, a title set and saved, encrypted and
// decrypted again must give that title. Every input is also an OpenDocument entry's data: encrypted with
// AES and with Blowfish it must decrypt to itself, and taken as encrypted bytes it must decrypt to
// nothing, or be refused, without harm.
#include "FuzzSupport.h"

#include "engine/AtomicOutput.h"
#include "engine/EngineError.h"
#include "engine/Password.h"
#include "engine/crypto/OpenDocumentEncryption.h"
#include "engine/crypto/PackageEncryption.h"
#include "engine/package/PackageDocument.h"

#include <unistd.h>

namespace {

using namespace quillset;
using engine::crypto::PackageKey;

constexpr std::string_view kPassword = "fuzz \xC3\xA9 password";
constexpr std::string_view kTitle = "Encrypted title \xE2\x9C\x93";

std::string readAll(int fd)
{
    std::string out;
    char buffer[1 << 14];
    ssize_t got = 0;
    for (off_t at = 0; (got = ::pread(fd, buffer, sizeof buffer, at)) > 0; at += got)
        out.append(buffer, std::size_t(got));
    return out;
}

// Encrypted and decrypted again through what the streams say, under the fixed password.
std::string roundTrip(const PackageKey& key, std::string_view package, const std::string& what)
{
    PackageKey::Streams streams = key.encrypt(package);
    std::unique_ptr<PackageKey> again = engine::crypto::readEncryptionInfo(streams.encryptionInfo)->unlock(kPassword);
    if (!again)
        fuzz::fail(what + ": the password does not open what it encrypted");
    std::string decrypted = again->decrypt(streams.encryptedPackage);
    if (decrypted != package)
        fuzz::fail(what + ": decrypts to other bytes than it encrypted");
    return decrypted;
}

// The package with the title set, as a save writes it; nullopt where the package refuses.
std::optional<std::string> withTitle(std::string_view package)
{
    try {
        std::unique_ptr<engine::Document> document = engine::openPackageDocument("package", fuzz::memoryFile(package));
        document->setProperty(engine::BuiltinProperty::Title, std::string(kTitle));
        engine::AtomicOutput out(engine::AtomicOutput::InMemory{"copy"});
        engine::writePackage(*document, out, "copy");
        out.commit();
        return readAll(out.descriptor());
    } catch (const engine::EngineError&) {
        return std::nullopt;
    }
}

void checkPackage(std::string_view package)
{
    static const std::unique_ptr<PackageKey> agile = engine::crypto::newAgileKey({128, "SHA256", 1}, kPassword);
    static const std::unique_ptr<PackageKey> standard = engine::crypto::newStandardKey(128, kPassword);
    roundTrip(*agile, package, "Agile encryption");
    // Standard encryption's key takes 50000 hashes: one package in eight, to keep the target fast.
    if (package.size() % 8 == 0)
        roundTrip(*standard, package, "Standard encryption");
    std::optional<std::string> edited = withTitle(package);
    if (!edited)
        return;
    std::string decrypted = roundTrip(*agile, *edited, "an edited package");
    std::optional<std::string> title;
    try {
        title =
            engine::openPackageDocument("copy", fuzz::memoryFile(decrypted))->property(engine::BuiltinProperty::Title);
    } catch (const engine::EngineError& error) {
        fuzz::fail(std::string("the edited package cannot be opened again: ") + error.what());
    }
    if (title != kTitle)
        fuzz::fail("the edited package's title is " + fuzz::shown(*title));
}

void checkEntry(std::string_view data)
{
    using namespace engine::crypto;
    for (bool aes : {true, false}) {
        EntryEncryption encryption{aes ? EntryCipher::AesCbc : EntryCipher::BlowfishCfb,
                                   aes ? Hash::Sha256 : Hash::Sha1,
                                   aes ? Hash::Sha256 : Hash::Sha1,
                                   aes ? 32u : 16u,
                                   1,
                                   {},
                                   Bytes(aes ? 16 : 8),
                                   Bytes(16)};
        SecretBytes key = startKey(encryption.startKeyHash, kPassword);
        std::string stored = encryptEntry(encryption, key, data);
        if (decryptEntry(encryption, key, stored) != data)
            fuzz::fail(std::string(aes ? "AES" : "Blowfish") + ": an entry decrypts to other bytes than it encrypted");
        try {
            decryptEntry(encryption, key, data);
        } catch (const EncryptionFault&) {
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    static engine::PasswordList passwords = [] {
        engine::PasswordList list;
        list.add(kPassword);
        return list;
    }();
    checkEntry(bytes.substr(0, 4096));
    if (bytes.starts_with("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")) {
        fuzz::checkWholeCycle(bytes, {&passwords});
    } else if (bytes.find("mimetypeapplication/vnd.oasis.opendocument") != std::string_view::npos) {
        fuzz::checkWholeCycle(bytes, {&passwords});
    } else {
        checkPackage(bytes);
    }
    return 0;
}
