#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quillset::test {

// How a fixture is encrypted: Agile with its cipher's key bits, hash and rounds, or Standard (AES, SHA-1).
struct Encryption {
    bool agile = true;
    unsigned keyBits = 256;
    std::string hash = "SHA512";
    std::uint32_t spinCount = 1000;
};

// A compound file holding package (an Office Open XML file's bytes) encrypted under password by the
// engine's own encryptor, as password-protected files are stored: EncryptionInfo and EncryptedPackage
// in the root.
std::string encryptedPackageFile(std::string_view package, std::string_view password, const Encryption& how);

// The two streams of such a file (or of any compound file holding them).
struct EncryptedStreams {
    std::string encryptionInfo, encryptedPackage;
};
EncryptedStreams encryptedStreams(const std::string& path);

// The package a file of that kind holds, decrypted with password; throws when it does not open it.
std::string decryptedPackage(const std::string& path, std::string_view password);

} // namespace quillset::test
