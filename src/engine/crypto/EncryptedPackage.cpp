/*
 * Opens a compound file whose root holds EncryptionInfo and EncryptedPackage streams. unlock reads
 * how the package is encrypted, tries the offered passwords and decrypts the package whole into
 * memory, and openEncryptedPackage opens that through a memory file with openPackageDocument.
 * EncryptedPackageDocument forwards every property call to the inner document and keeps the
 * compound file, the two stream ids, the key and a SHA-256 digest of the decrypted package. A save
 * writes the inner package to memory, then either copies the compound file verbatim when that
 * digest is unchanged or re-encrypts it and replaces just the two streams. Low-level faults on
 * both paths become an EngineError naming the file.
 */
#include "engine/crypto/EncryptedPackage.h"

#include "engine/AtomicOutput.h"
#include "engine/EngineError.h"
#include "engine/compound/CompoundFile.h"
#include "engine/compound/CompoundWriter.h"
#include "engine/crypto/PackageEncryption.h"
#include "engine/crypto/Primitives.h"
#include "engine/package/PackageDocument.h"

#include <cerrno>
#include <cstring>
#include <sys/mman.h>
#include <system_error>
#include <unistd.h>

namespace quillset::engine {

namespace {

using namespace compound;
using crypto::EncryptionFault;

// Cap on the EncryptionInfo stream read into memory, one MiB.
constexpr std::uint64_t kMaxEncryptionInfo = 1 << 20;

// The bytes written to a descriptor from its start (a file in memory).
std::string readAll(int fd, const std::string& target)
{
    std::string out;
    char buffer[1 << 16];
    // pread with an explicit offset reads from byte zero whatever the descriptor's current
    // position is.
    for (off_t at = 0;;) {
        ssize_t got = ::pread(fd, buffer, sizeof buffer, at);
        // An interrupted read is retried at the same offset; any other failure is reported against
        // the target being saved.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw EngineError(ErrorKind::InputOutput, "Cannot save \"" + target + "\": " + std::strerror(errno), errno);
        // End of file ends the read, so a file of zero bytes gives an empty string.
        if (got == 0)
            return out;
        out.append(buffer, std::size_t(got));
        at += got;
    }
}

// A file in memory holding bytes, open for reading from its start.
int memoryFile(const std::string& bytes, const std::string& path)
{
    // MFD_CLOEXEC keeps the descriptor out of executed child processes; a failed create skips the
    // loop with fd -1 and reaches the throw below.
    int fd = ::memfd_create("quillset-package", MFD_CLOEXEC);
    std::size_t done = 0;
    while (fd >= 0 && done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of zero bytes counts as EIO so the loop cannot spin; errno is saved across
        // close, which may overwrite it, and restored for the message.
        if (n <= 0) {
            int error = n < 0 ? errno : EIO;
            ::close(fd);
            errno = error;
            fd = -1;
            break;
        }
        done += std::size_t(n);
    }
    if (fd < 0)
        throw EngineError(ErrorKind::InputOutput, "Cannot open \"" + path + "\": " + std::strerror(errno), errno);
    return fd;
}

// The decrypted package opened as an ordinary document: all reads and edits go to package_, and
// only saving involves the compound file and the key.
class EncryptedPackageDocument : public Document {
public:
    EncryptedPackageDocument(std::string path, std::unique_ptr<CompoundFile> file, std::uint32_t infoId,
                             std::uint32_t packageId, std::unique_ptr<crypto::PackageKey> key,
                             std::unique_ptr<Document> package, crypto::Bytes packageDigest)
        : path_(std::move(path))
        , file_(std::move(file))
        , infoId_(infoId)
        , packageId_(packageId)
        , key_(std::move(key))
        , package_(std::move(package))
        , packageDigest_(std::move(packageDigest))
    {
    }

    bool holds(BuiltinProperty property) const override { return package_->holds(property); }
    std::string property(BuiltinProperty property) const override { return package_->property(property); }
    void unsetProperty(BuiltinProperty property) override { package_->unsetProperty(property); }
    void setProperty(BuiltinProperty property, const std::string& text) override
    {
        package_->setProperty(property, text);
    }
    std::string formatName() const override { return package_->formatName(); }
    std::vector<CustomProperty> customProperties() const override { return package_->customProperties(); }
    void setCustomProperty(const std::string& name, const std::string& text) override
    {
        package_->setCustomProperty(name, text);
    }
    void removeCustomProperty(const std::string& name) override { package_->removeCustomProperty(name); }
    void setCustomValue(const std::string& name, const std::string& text) override
    {
        package_->setCustomValue(name, text);
    }
    bool changesSignedContent() const override { return package_->changesSignedContent(); }
    void saveAs(const std::string& targetPath, const SaveOptions& options) const override;

private:
    std::string savedPackage(const std::string& targetPath) const;
    void writeCompound(const std::string& targetPath, const SaveOptions& options, const std::string& package) const;

    std::string path_;
    std::unique_ptr<CompoundFile> file_;
    // Directory entry ids, in file_, of the EncryptionInfo and EncryptedPackage streams that a
    // save with a changed package replaces.
    std::uint32_t infoId_, packageId_;
    std::unique_ptr<crypto::PackageKey> key_;
    std::unique_ptr<Document> package_;
    crypto::Bytes packageDigest_; // of the decrypted package, to know a save that changes nothing
};

// The package a save writes, made in memory: it never reaches a disk unencrypted.
std::string EncryptedPackageDocument::savedPackage(const std::string& targetPath) const
{
    // The outer document's permission to break signatures is handed to the inner document, since
    // that one writes the package.
    package_->allowBreakingSignatures(breakingSignaturesAllowed());
    AtomicOutput plain(AtomicOutput::InMemory{targetPath});
    writePackage(*package_, plain, targetPath);
    plain.commit();
    return readAll(plain.descriptor(), targetPath);
}

void EncryptedPackageDocument::saveAs(const std::string& targetPath, const SaveOptions& options) const
{
    // The plain package is built before writeCompound creates the target's output, so a failure
    // here happens before the target is touched.
    std::string package = savedPackage(targetPath);
    try {
        writeCompound(targetPath, options, package);
    } catch (const ChangedCompoundFile& e) {
        throw EngineError(ErrorKind::InputOutput, "Cannot save \"" + targetPath + "\": the source \"" + path_ +
                                                      "\" changed after it was opened (" + e.what() + ")");
    } catch (const DamagedCompoundFile& e) {
        throw EngineError(ErrorKind::Damaged, "Cannot save \"" + targetPath + "\": " + e.what());
    } catch (const crypto::CryptoFailure& e) {
        throw EngineError(ErrorKind::InputOutput, "Cannot save \"" + targetPath + "\": " + e.what());
    } catch (const std::system_error& e) {
        throw EngineError(ErrorKind::InputOutput,
                          "Cannot save \"" + targetPath + "\": reading \"" + path_ + "\" failed (" +
                              e.code().message() + ")",
                          e.code().value());
    }
}

// The compound file again: as it was when the package is unchanged, else with both streams anew.
void EncryptedPackageDocument::writeCompound(const std::string& targetPath, const SaveOptions& options,
                                             const std::string& package) const
{
    AtomicOutput out(targetPath, path_, options);
    // Equal digests mean the save changed nothing in the package, so the source's streams, with
    // their salts and vectors, are copied as they are instead of encrypted afresh.
    if (crypto::digest(crypto::Hash::Sha256, {crypto::view(package)}) == packageDigest_) {
        file_->copyVerbatim(out);
    } else {
        // The map keys the newly made streams by directory entry id for writeCopy to substitute.
        crypto::PackageKey::Streams streams = key_->encrypt(package);
        std::map<std::uint32_t, std::string> replaced;
        replaced.emplace(infoId_, std::move(streams.encryptionInfo));
        replaced.emplace(packageId_, std::move(streams.encryptedPackage));
        writeCopy(*file_, out, replaced, {});
    }
    // Checked after the source has been read and before commit, so a throw here leaves out
    // uncommitted.
    file_->checkUnchanged();
    out.commit();
}

std::string readStreamWhole(const CompoundFile& file, std::uint32_t id)
{
    std::string out;
    // The directory entry's size only pre-sizes the buffer; the content is what readStream
    // delivers in chunks.
    out.reserve(std::size_t(file.entries()[id].size));
    file.readStream(id, [&](const char* data, std::size_t size) { out.append(data, size); });
    return out;
}

} // namespace

namespace {

struct Unlocked {
    std::unique_ptr<crypto::PackageKey> key;
    std::string package;
};

// The package decrypted with the first password that opens it; no key when none does.
Unlocked unlock(const std::string& path, const CompoundFile& file, std::uint32_t infoId, std::uint32_t packageId,
                const PasswordSource& passwords)
{
    std::unique_ptr<crypto::PackageEncryption> encryption =
        crypto::readEncryptionInfo(file.readSmallStream(infoId, kMaxEncryptionInfo));
    // Refused before any decryption, since the stream would be read whole into memory; the 4096
    // bytes above the limit leave room for the eight-byte size prefix and block padding.
    if (file.entries()[packageId].size > crypto::kMaxEncryptedPackage + 4096)
        throw EncryptionFault(ErrorKind::Unsupported, "its encrypted package is larger than the " +
                                                          std::to_string(crypto::kMaxEncryptedPackage >> 20) +
                                                          " MiB that can be decrypted");
    Unlocked unlocked;
    // The callback reports whether this password gave a key; unlocked.key holds the result of the
    // last password tried, null when it failed.
    passwords.offer(path, [&](std::string_view password) {
        unlocked.key = encryption->unlock(password);
        return unlocked.key != nullptr;
    });
    // The encrypted stream is read only once a password works, so wrong passwords cost no read of
    // the package.
    if (unlocked.key)
        unlocked.package = unlocked.key->decrypt(readStreamWhole(file, packageId));
    return unlocked;
}

std::optional<std::uint32_t> rootStream(const CompoundFile& file, const char* name)
{
    std::optional<std::uint32_t> id = file.findChild(0, utf16FromAscii(name));
    // An entry of that name that is not a stream counts as absent.
    if (id && file.entries()[*id].type != EntryType::Stream)
        return std::nullopt;
    return id;
}

} // namespace

std::unique_ptr<Document> openEncryptedPackage(const std::string& path, std::unique_ptr<CompoundFile> file,
                                               const OpenOptions& options)
{
    auto refuse = [&](ErrorKind kind, const std::string& reason, int systemError = 0) {
        return EngineError(kind, "Cannot open \"" + path + "\": " + reason, systemError);
    };
    // Without passwords the file is refused as encrypted before any of its streams are read.
    if (!options.passwords || options.passwords->empty())
        throw refuse(ErrorKind::Encrypted, "the file is password-protected (an encrypted Office Open XML package)");
    std::optional<std::uint32_t> infoId = rootStream(*file, "EncryptionInfo");
    std::optional<std::uint32_t> packageId = rootStream(*file, "EncryptedPackage");
    // A missing stream of the pair is reported as unsupported rather than as a password problem.
    if (!infoId || !packageId)
        throw refuse(ErrorKind::Unsupported, "the file is protected by other means than a password (rights "
                                             "management), which is not supported");
    Unlocked unlocked;
    try {
        // Streams are verified before unlocking, and each fault from either step becomes an
        // EngineError whose kind follows the exception type.
        file->verifyStreams();
        unlocked = unlock(path, *file, *infoId, *packageId, *options.passwords);
    } catch (const DamagedCompoundFile& e) {
        throw refuse(ErrorKind::Damaged, std::string("the file is damaged (") + e.what() + ")");
    } catch (const EncryptionFault& e) {
        throw refuse(e.kind(), e.what());
    } catch (const crypto::CryptoFailure& e) {
        throw refuse(ErrorKind::InputOutput, e.what());
    } catch (const std::system_error& e) {
        throw refuse(ErrorKind::InputOutput, e.code().message(), e.code().value());
    }
    if (!unlocked.key)
        throw refuse(ErrorKind::Encrypted, std::string(crypto::kNoPasswordOpens));
    // Digest of the decrypted bytes, which writeCompound compares with the saved package to skip
    // re-encryption.
    crypto::Bytes digest = crypto::digest(crypto::Hash::Sha256, {crypto::view(unlocked.package)});
    std::unique_ptr<Document> package = openPackageDocument(path, memoryFile(unlocked.package, path));
    return std::make_unique<EncryptedPackageDocument>(path, std::move(file), *infoId, *packageId,
                                                      std::move(unlocked.key), std::move(package), std::move(digest));
}

} // namespace quillset::engine
