#pragma once

#include "engine/EngineError.h"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

// Office Open XML packages in a compound file: the EncryptionInfo stream says how the EncryptedPackage
// stream is encrypted (Agile or Standard encryption); a password unlocks the key that decrypts it and
// encrypts a copy again with the same method and parameters.
namespace quillset::engine::crypto {

// A fault of the encryption's own structures or of a method not supported; what() is the reason.
class EncryptionFault : public std::runtime_error {
public:
    EncryptionFault(ErrorKind kind, const std::string& reason)
        : std::runtime_error(reason)
        , kind_(kind)
    {
    }
    ErrorKind kind() const { return kind_; }

private:
    ErrorKind kind_;
};

// Why an encrypted file that was given passwords does not open.
inline constexpr std::string_view kNoPasswordOpens = "password-protected: none of the given passwords opens it";

// The most an encrypted package may hold: it is decrypted whole into memory.
inline constexpr std::uint64_t kMaxEncryptedPackage = std::uint64_t(1) << 30;
// The most rounds of password hashing a file may ask for (the published limit).
inline constexpr std::uint32_t kMaxSpinCount = 10000000;

// What one password opened: decrypts the package and encrypts a new one with the same method and
// parameters (fresh salts and vectors where the method has them). Holds the key, wiped when it goes.
class PackageKey {
public:
    virtual ~PackageKey() = default;
    // The package in the EncryptedPackage stream; throws EncryptionFault (Damaged) for a stream that
    // is too short or fails its integrity check.
    virtual std::string decrypt(std::string_view encryptedPackage) const = 0;
    struct Streams {
        std::string encryptionInfo, encryptedPackage;
    };
    virtual Streams encrypt(std::string_view package) const = 0;
};

// How a package is encrypted, before any password.
class PackageEncryption {
public:
    virtual ~PackageEncryption() = default;
    // The key this password (UTF-8) gives, or nullptr when it is not the password.
    virtual std::unique_ptr<PackageKey> unlock(std::string_view password) const = 0;
    // "Agile encryption (AES-256, SHA512, 100000 rounds)", for messages and tests.
    virtual std::string describe() const = 0;
};

// Reads an EncryptionInfo stream; throws EncryptionFault: Unsupported for a method or algorithm not
// supported (extensible encryption, RC4, ...), Damaged for structures that cannot be read.
std::unique_ptr<PackageEncryption> readEncryptionInfo(std::string_view stream);

std::unique_ptr<PackageEncryption> readAgileEncryption(std::string_view stream);

// A new encryption of a package that had none, under password: its key's encrypt() gives both streams.
struct AgileParameters {
    unsigned keyBits = 256;
    std::string hash = "SHA512"; // as the descriptor names it
    std::uint32_t spinCount = 100000;
};
std::unique_ptr<PackageKey> newAgileKey(const AgileParameters& parameters, std::string_view password);
std::unique_ptr<PackageKey> newStandardKey(unsigned keyBits, std::string_view password);
std::unique_ptr<PackageEncryption> readStandardEncryption(std::string_view stream);

// The EncryptedPackage stream's first eight bytes: the package's size; throws EncryptionFault.
std::uint64_t encryptedPackageSize(std::string_view stream, std::size_t blockSize);

} // namespace quillset::engine::crypto
