#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/TestPackage.h"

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

// How an OpenDocument fixture's entries are encrypted: AES-256-CBC with SHA-256 start key and checksum
// as LibreOffice writes today, or Blowfish-CFB with SHA-1 throughout as it once did.
struct EntryMethod {
    bool aes = true;
    std::uint32_t iterations = 1000;
    bool encryptMeta = true; // false: meta.xml is left plain, content.xml alone is encrypted
};

// The entries of minimalDocument(kind) (odt, ods, odp...) with every one but the mimetype and the
// manifest (and meta.xml where the method says so) deflated and encrypted under password by the engine's
// own encryptor, stored, and listed as encrypted in the manifest (which stays plain).
std::vector<TestEntry> encryptedOpenDocumentEntries(std::string_view kind, std::string_view password,
                                                    const EntryMethod& how);

// The entry name of such a package (its bytes), decrypted with password and inflated; throws when the
// password does not open it.
std::string decryptedEntry(const std::string& package, const std::string& name, std::string_view password);

// The value of attribute (a qualified name) on the first element within the manifest's entry for name.
std::string manifestValue(const std::string& manifest, const std::string& name, const std::string& attribute);

} // namespace quillset::test
