#include "support/EncryptedFixtures.h"

#include "engine/compound/CompoundFile.h"
#include "engine/crypto/PackageEncryption.h"
#include "support/CompoundTestFiles.h"

#include <stdexcept>

namespace quillset::test {

using namespace quillset::engine;

std::string encryptedPackageFile(std::string_view package, std::string_view password, const Encryption& how)
{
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
        std::optional<std::uint32_t> id = file.findChild(0, compound::utf16FromAscii(name));
        if (!id)
            throw std::runtime_error(std::string("no ") + name + " stream in " + path);
        std::string out;
        file.readStream(*id, [&](const char* data, std::size_t size) { out.append(data, size); });
        return out;
    };
    return {read("EncryptionInfo"), read("EncryptedPackage")};
}

std::string decryptedPackage(const std::string& path, std::string_view password)
{
    EncryptedStreams streams = encryptedStreams(path);
    std::unique_ptr<crypto::PackageKey> key = crypto::readEncryptionInfo(streams.encryptionInfo)->unlock(password);
    if (!key)
        throw std::runtime_error("the password does not open " + path);
    return key->decrypt(streams.encryptedPackage);
}

} // namespace quillset::test
