#pragma once

#include "engine/crypto/Primitives.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// One encrypted entry of an OpenDocument package as its manifest entry describes it: the entry's data,
// deflated, is encrypted with a key derived (PBKDF2) from a hash of the password, the start key; a hash of
// the first kilobyte of the deflated data tells whether a password is the right one.
namespace quillset::engine::crypto {

enum class EntryCipher { AesCbc, BlowfishCfb };

struct EntryEncryption {
    EntryCipher cipher = EntryCipher::AesCbc;
    Hash startKeyHash = Hash::Sha1;
    Hash checksumHash = Hash::Sha1;
    std::size_t keySize = 16;
    std::uint32_t iterations = 0;
    Bytes checksum, iv, salt;
};

// The manifest's values, as written (an attribute that is absent is empty).
struct EncryptionAttributes {
    std::string checksumType, checksum;
    std::string algorithm, iv;
    std::string startKeyName;
    std::string derivation, keySize, iterations, salt;
};

// Throws EncryptionFault: Unsupported for a method not supported, Damaged for values that cannot be read.
EntryEncryption readEntryEncryption(const EncryptionAttributes& attributes);

// The start key a password (UTF-8) gives.
SecretBytes startKey(Hash hash, std::string_view password);

// The entry's stored data decrypted (still deflated), or nullopt when the start key's checksum differs.
std::optional<std::string> decryptEntry(const EntryEncryption& encryption, const SecretBytes& startKey,
                                        std::string_view stored);

// data encrypted again under the same method with a fresh vector and salt (of the sizes they had):
// encryption's vector, salt and checksum become the new ones.
std::string encryptEntry(EntryEncryption& encryption, const SecretBytes& startKey, std::string_view data);

} // namespace quillset::engine::crypto
