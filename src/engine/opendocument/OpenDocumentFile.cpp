// Property editing of an OpenDocument package: the values set go into meta.xml (made, and listed in the
// manifest, where the package lacks it), and the save copies every other entry as it is, mimetype first.
#include "engine/opendocument/OpenDocumentFile.h"

#include "engine/AtomicOutput.h"
#include "engine/EngineError.h"
#include "engine/ValueText.h"
#include "engine/common/Signatures.h"
#include "engine/crypto/OpenDocumentEncryption.h"
#include "engine/crypto/PackageEncryption.h"
#include "engine/opendocument/OpenDocumentMeta.h"
#include "engine/package/PackageParts.h"
#include "engine/package/XmlPart.h"
#include "engine/package/XmlText.h"
#include "engine/package/ZipReader.h"
#include "engine/package/ZipRewrite.h"
#include "engine/package/ZipWriter.h"

#include <algorithm>
#include <charconv>
#include <set>
#include <zlib.h>

namespace quillset::engine {

namespace {

using namespace opendocument;

constexpr std::string_view kManifestNs = "urn:oasis:names:tc:opendocument:xmlns:manifest:1.0";
constexpr std::string_view kTypePrefix = "application/vnd.oasis.opendocument.";
constexpr std::string_view kManifestName = "META-INF/manifest.xml";
constexpr std::string_view kMetaName = "meta.xml";
// A mimetype entry larger than this is never read, and its type then counts as naming nothing.
constexpr std::uint64_t kMaxMimetype = 256;

struct DocumentKind {
    std::string_view subtype; // after kTypePrefix
    const char* name;
};
// The subtype after kTypePrefix must match one of these exactly; its name becomes formatName_.
constexpr DocumentKind kKinds[] = {
    {"text", "OpenDocument text"},
    {"text-template", "OpenDocument text template"},
    {"spreadsheet", "OpenDocument spreadsheet"},
    {"spreadsheet-template", "OpenDocument spreadsheet template"},
    {"presentation", "OpenDocument presentation"},
    {"presentation-template", "OpenDocument presentation template"},
};

// The entries of this exact name (OpenDocument names are case-sensitive).
std::vector<int> entriesNamed(const zip::Reader& reader, std::string_view name)
{
    // Indices into reader.entries(), in archive order; more than one means the package repeats the
    // name.
    std::vector<int> found;
    const auto& entries = reader.entries();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].name == name)
            found.push_back(int(i));
    }
    return found;
}

// The manifest's attribute of this local name in the manifest namespace.
std::string manifestAttribute(pugi::xml_node element, std::string_view name)
{
    // Where attributeIn finds no attribute, value() gives an empty string, so a missing value
    // reads as empty rather than failing.
    return XmlPart::attributeIn(element, kManifestNs, name).value();
}

// The manifest's element of this local name among element's children; empty when absent.
pugi::xml_node manifestChild(const XmlPart& manifest, pugi::xml_node element, std::string_view name)
{
    // Returns the first match; text nodes and elements of other names or namespaces are skipped.
    for (pugi::xml_node child : element.children()) {
        if (child.type() == pugi::node_element && manifest.is(child, kManifestNs, name))
            return child;
    }
    return {};
}

// An entry the manifest lists as encrypted, with the values that say how.
struct EncryptedEntry {
    std::string path;
    std::string size; // of the entry's data before it was deflated and encrypted
    crypto::EncryptionAttributes attributes;
};

EncryptedEntry encryptedEntry(const XmlPart& manifest, pugi::xml_node fileEntry, pugi::xml_node data)
{
    // Every attribute is read even when its element is missing: manifestChild then returns a null
    // node, and each value comes back empty.
    EncryptedEntry entry{manifestAttribute(fileEntry, "full-path"), manifestAttribute(fileEntry, "size"), {}};
    crypto::EncryptionAttributes& a = entry.attributes;
    a.checksumType = manifestAttribute(data, "checksum-type");
    a.checksum = manifestAttribute(data, "checksum");
    pugi::xml_node algorithm = manifestChild(manifest, data, "algorithm");
    a.algorithm = manifestAttribute(algorithm, "algorithm-name");
    a.iv = manifestAttribute(algorithm, "initialisation-vector");
    a.startKeyName =
        manifestAttribute(manifestChild(manifest, data, "start-key-generation"), "start-key-generation-name");
    pugi::xml_node derivation = manifestChild(manifest, data, "key-derivation");
    a.derivation = manifestAttribute(derivation, "key-derivation-name");
    a.keySize = manifestAttribute(derivation, "key-size");
    a.iterations = manifestAttribute(derivation, "iteration-count");
    a.salt = manifestAttribute(derivation, "salt");
    return entry;
}

// Raw deflate data inflated, at most limit bytes; nullopt for data that is not such a stream, or that
// holds more (then tooLarge).
std::optional<std::string> inflatedRaw(std::string_view data, std::size_t limit, bool& tooLarge)
{
    z_stream z{};
    // Negative window bits select raw deflate with no zlib header or trailer.
    if (::inflateInit2(&z, -MAX_WBITS) != Z_OK)
        throw EngineError(ErrorKind::InputOutput, "out of memory");
    // The buffer starts at four times the input or 4096 bytes, whichever is larger, capped at
    // limit, and doubles up to limit as it fills. For 1000 bytes of input under a large limit it
    // starts at 4096, then grows to 8192.
    std::string out(std::min<std::size_t>(limit, std::max<std::size_t>(data.size() * 4, 4096)), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = uInt(data.size());
    int status = Z_OK;
    while (status == Z_OK) {
        // The output is full: it grows, or if it is already at limit, the loop stops with tooLarge
        // set and no result.
        if (z.total_out == out.size()) {
            if (out.size() >= limit) {
                tooLarge = true;
                break;
            }
            out.resize(std::min(limit, out.size() * 2));
        }
        z.next_out = reinterpret_cast<Bytef*>(out.data() + z.total_out);
        z.avail_out = uInt(out.size() - z.total_out);
        // Z_OK means more to do; Z_STREAM_END finishes, and any error, including Z_BUF_ERROR when
        // input runs out early, ends the loop with no result.
        status = ::inflate(&z, Z_NO_FLUSH);
    }
    // The data counts as one raw deflate stream only if the stream ended and no input is left
    // after it.
    bool whole = status == Z_STREAM_END && z.avail_in == 0;
    out.resize(z.total_out);
    ::inflateEnd(&z);
    return whole ? std::optional(std::move(out)) : std::nullopt;
}

// The constructor checks the package and reads its current metadata. Edits collect in edits_ and
// change nothing until saveAs rewrites the archive through write.
class OpenDocumentFile : public Document {
public:
    OpenDocumentFile(std::string path, std::unique_ptr<zip::Reader> reader, const OpenOptions& options);

    bool holds(BuiltinProperty property) const override { return edits_.holds(property); }
    std::string property(BuiltinProperty property) const override
    {
        if (!holds(property))
            return {};
        // The edited value where one is set, otherwise what meta.xml held.
        return edits_.builtinOver(property, current_.builtin[std::size_t(property)]);
    }
    void setProperty(BuiltinProperty property, const std::string& utf8Text) override
    {
        edits_.setBuiltin(property, utf8Text);
    }
    void unsetProperty(BuiltinProperty property) override { edits_.unsetBuiltin(property); }
    std::string formatName() const override { return formatName_; }
    std::vector<CustomProperty> customProperties() const override { return edits_.customOver(current_.custom); }
    void setCustomProperty(const std::string& name, const std::string& utf8Text) override
    {
        edits_.editCustom({name, utf8Text});
    }
    void removeCustomProperty(const std::string& name) override { edits_.editCustom({name, std::nullopt}); }
    // A typed field keeps its value type; a number is written without an exponent, as a decimal.
    void setCustomValue(const std::string& name, const std::string& utf8Text) override
    {
        edits_.editCustomKeepingType(name, utf8Text, current_.custom,
                                     [](std::string_view, std::string_view type, std::string& value) {
                                         // Text that does not parse as a number is written as 0.
                                         if (type == "number")
                                             value = textOfDecimal(numberOfText(value).value_or(0));
                                         return std::string();
                                     });
    }
    void saveAs(const std::string& targetPath, const SaveOptions& options) const override;
    bool changesSignedContent() const override
    {
        // Asks whether a save would rewrite an entry that a signature in the package covers; the
        // path passed in only enters error messages.
        return anyChange() && signatures::openDocumentSignatureCovers(*reader_, entriesWritten(path_));
    }

private:
    [[noreturn]] void refuse(ErrorKind kind, const std::string& reason) const
    {
        // Every failure to open is reported in this one form, naming the source path.
        throw EngineError(kind, "Cannot open \"" + path_ + "\": " + reason);
    }
    int uniqueEntry(std::string_view name) const;
    std::string readEntry(int entry, std::uint64_t limit, const std::string& what) const;
    void readManifest();
    void checkType(std::string_view manifestType);
    void readMetaPart();
    void unlock(const OpenOptions& options);
    std::string checkedEntry(const EncryptedEntry& entry, crypto::EntryEncryption& encryption,
                             const PasswordSource& passwords);
    void writeEncryptedMeta(zip::Rewrite& changes, const std::string& meta, const std::string& targetPath) const;
    BuiltinChanges effectiveChanges() const;
    std::string editedMeta(const BuiltinChanges& builtin, const std::string& targetPath) const;
    std::string withMetaListed(const std::string& targetPath) const;
    void write(AtomicOutput& out, const std::string& targetPath) const;
    bool anyChange() const;
    std::set<std::string> entriesWritten(const std::string& targetPath) const;

    std::string path_;
    std::unique_ptr<zip::Reader> reader_;
    int manifestEntry_ = -1;
    int metaEntry_ = -1;
    std::string manifestBytes_;
    std::string metaBytes_;
    std::string version_;
    std::string formatName_;
    MetaValues current_;
    PendingEdits edits_;
    // An encrypted package: what its manifest lists as encrypted, and when meta.xml is, how, under the
    // start key of the password that opened it (kept to encrypt it again with a fresh salt).
    std::vector<EncryptedEntry> encrypted_;
    std::optional<crypto::EntryEncryption> metaEncryption_;
    bool metaDeflated_ = true;
    crypto::SecretBytes startKey_;
};

OpenDocumentFile::OpenDocumentFile(std::string path, std::unique_ptr<zip::Reader> reader, const OpenOptions& options)
    : path_(std::move(path))
    , reader_(std::move(reader))
    , edits_(path_, editRules())
{
    // Order matters. The manifest comes first because it gives the type and the encrypted entries.
    // unlock must run before readMetaPart, since an encrypted meta.xml is decrypted there into
    // metaBytes_, which readMetaPart then parses instead of reading the raw entry.
    manifestEntry_ = uniqueEntry(kManifestName);
    metaEntry_ = uniqueEntry(kMetaName);
    readManifest();
    // content.xml must exist exactly once; uniqueEntry refuses a duplicate.
    if (uniqueEntry("content.xml") < 0)
        refuse(ErrorKind::Damaged, "the file is damaged: the OpenDocument package has no content (content.xml)");
    if (!encrypted_.empty())
        unlock(options);
    readMetaPart();
}

int OpenDocumentFile::uniqueEntry(std::string_view name) const
{
    std::vector<int> found = entriesNamed(*reader_, name);
    // Duplicate names make the package ambiguous, so they are refused rather than one being
    // picked; -1 means absent.
    if (found.size() > 1)
        refuse(ErrorKind::Damaged,
               "the file is damaged: the package holds two entries named \"" + std::string(name) + "\"");
    return found.empty() ? -1 : found.front();
}

std::string OpenDocumentFile::readEntry(int entry, std::uint64_t limit, const std::string& what) const
{
    try {
        // limit caps how much is read; a zip error becomes a Damaged refusal naming what was being
        // read.
        return reader_->read(reader_->entries()[std::size_t(entry)], limit);
    } catch (const zip::ZipError& error) {
        refuse(ErrorKind::Damaged, "the file is damaged: the " + what + " cannot be read (" + error.what() + ")");
    }
}

// The manifest says what the package is (where no mimetype entry does) and which entries are encrypted.
void OpenDocumentFile::readManifest()
{
    if (manifestEntry_ < 0)
        refuse(ErrorKind::Damaged,
               "the file is damaged: the OpenDocument package has no manifest (META-INF/manifest.xml)");
    // The raw bytes are kept for the save, which edits a fresh parse of them when the manifest
    // must change.
    manifestBytes_ = readEntry(manifestEntry_, package::kMaxPackagePart, "manifest");
    std::optional<XmlPart> manifest;
    try {
        manifest.emplace(std::string(kManifestName), manifestBytes_, package::kMaxPackageMarkup);
    } catch (const PartError& error) {
        refuse(ErrorKind::Damaged, std::string("the file is damaged: the manifest ") + error.what());
    }
    if (!manifest->rootIs(kManifestNs, "manifest"))
        refuse(ErrorKind::Damaged, "the file is damaged: the manifest has an unexpected root element");
    // Kept so that a new meta.xml can carry the manifest's version.
    version_ = manifestAttribute(manifest->root(), "version");
    std::string rootType;
    for (pugi::xml_node entry : manifest->root().children()) {
        if (entry.type() != pugi::node_element || !manifest->is(entry, kManifestNs, "file-entry"))
            continue;
        // The entry for "/" describes the whole package, and its media type is the fallback for
        // checkType.
        if (manifestAttribute(entry, "full-path") == "/")
            rootType = manifestAttribute(entry, "media-type");
        // Every file-entry with an encryption-data child is recorded, whether or not it is
        // meta.xml.
        if (pugi::xml_node data = manifestChild(*manifest, entry, "encryption-data"))
            encrypted_.push_back(encryptedEntry(*manifest, entry, data));
    }
    checkType(rootType);
}

// The password is proved on meta.xml where it is encrypted (which is then read decrypted), else on the
// smallest entry that is.
void OpenDocumentFile::unlock(const OpenOptions& options)
{
    if (!options.passwords || options.passwords->empty())
        refuse(ErrorKind::Encrypted, "the document is password-protected (its manifest lists encrypted entries)");
    // An entry missing from the package sorts last, so an existing entry is preferred; if the one
    // chosen is missing, checkedEntry refuses.
    auto stored = [&](const EncryptedEntry& entry) {
        int index = uniqueEntry(entry.path);
        return index < 0 ? UINT64_MAX : reader_->entries()[std::size_t(index)].compressedSize;
    };
    auto checked = std::find_if(encrypted_.begin(), encrypted_.end(),
                                [](const EncryptedEntry& entry) { return entry.path == kMetaName; });
    bool meta = checked != encrypted_.end();
    // Without an encrypted meta.xml, the entry with the smallest stored size is decrypted, the
    // least work for proving the password.
    if (!meta)
        checked = std::min_element(encrypted_.begin(), encrypted_.end(),
                                   [&](const auto& a, const auto& b) { return stored(a) < stored(b); });
    crypto::EntryEncryption encryption;
    std::string plain = checkedEntry(*checked, encryption, *options.passwords);
    // Any other entry only proves the password, and its decrypted data is dropped.
    if (!meta)
        return;
    metaEncryption_ = encryption;
    bool tooLarge = false;
    // Decrypted meta.xml is normally raw deflate. If it does not inflate, it is taken as stored,
    // and metaDeflated_ records which, so the save writes it back the same way.
    std::optional<std::string> inflated = inflatedRaw(plain, package::kMaxPropertyPart, tooLarge);
    // The size check on plain covers the stored case, which inflatedRaw does not limit.
    if (tooLarge || plain.size() > package::kMaxPropertyPart)
        refuse(ErrorKind::Unsupported, "its metadata part \"meta.xml\" is larger than a property part may be");
    metaDeflated_ = inflated.has_value();
    metaBytes_ = inflated ? std::move(*inflated) : std::move(plain);
}

// The entry decrypted (still deflated) with the first password whose checksum it matches.
std::string OpenDocumentFile::checkedEntry(const EncryptedEntry& entry, crypto::EntryEncryption& encryption,
                                           const PasswordSource& passwords)
{
    int index = uniqueEntry(entry.path);
    // The manifest lists the entry but the package lacks it; there is nothing to prove the
    // password on.
    if (index < 0)
        refuse(ErrorKind::Damaged, "the file is damaged: the manifest lists an encrypted entry \"" + entry.path +
                                       "\" that the package lacks");
    std::string stored = readEntry(index, package::kMaxPackagePart, "encrypted entry \"" + entry.path + "\"");
    std::optional<std::string> plain;
    try {
        encryption = crypto::readEntryEncryption(entry.attributes);
        // Each password tried reports whether it decrypted the entry; only a password that does
        // leaves its start key in startKey_ for re-encryption.
        passwords.offer(path_, [&](std::string_view password) {
            crypto::SecretBytes key = crypto::startKey(encryption.startKeyHash, password);
            plain = crypto::decryptEntry(encryption, key, stored);
            if (plain)
                startKey_ = std::move(key);
            return plain.has_value();
        });
    } catch (const crypto::EncryptionFault& error) {
        // Format faults keep their own kind; a libcrypto failure is reported as an input/output
        // error.
        refuse(error.kind(), error.what());
    } catch (const crypto::CryptoFailure& error) {
        refuse(ErrorKind::InputOutput, error.what());
    }
    // No password decrypted the entry.
    if (!plain)
        refuse(ErrorKind::Encrypted, std::string(crypto::kNoPasswordOpens));
    return std::move(*plain);
}

// The mimetype entry names the kind; failing that, the manifest's entry for the whole package.
void OpenDocumentFile::checkType(std::string_view manifestType)
{
    std::string type(manifestType);
    // A mimetype entry that names no OpenDocument type (a picture, say) makes the package something else,
    // which readers that go by it will not open as a document.
    if (int mimetype = uniqueEntry("mimetype"); mimetype >= 0) {
        // An oversized mimetype entry is not read; the empty type then refuses just below.
        bool small = reader_->entries()[std::size_t(mimetype)].uncompressedSize <= kMaxMimetype;
        type = small ? readEntry(mimetype, kMaxMimetype, "mimetype entry") : std::string();
        if (!type.starts_with(kTypePrefix))
            refuse(ErrorKind::Unsupported, "its mimetype entry names no OpenDocument type, so it is not a "
                                           "document other programs open as one");
    }
    if (!type.starts_with(kTypePrefix))
        refuse(ErrorKind::NotADocument, "it is not an office document (a zip archive with a manifest but no "
                                        "OpenDocument type)");
    // Safe to slice, since the type was just checked to start with the prefix.
    std::string_view subtype = std::string_view(type).substr(kTypePrefix.size());
    for (const DocumentKind& kind : kKinds) {
        if (subtype == kind.subtype) {
            formatName_ = kind.name;
            return;
        }
    }
    // An OpenDocument type that is not among kKinds, e.g. a drawing subtype.
    refuse(ErrorKind::Unsupported, "it is an OpenDocument file of type \"" + type + "\", which is not supported");
}

void OpenDocumentFile::readMetaPart()
{
    // Without meta.xml, current_ stays default-constructed, and a save adds the part.
    if (metaEntry_ < 0)
        return;
    // An encrypted meta.xml was already decrypted into metaBytes_ by unlock.
    if (!metaEncryption_)
        metaBytes_ = readEntry(metaEntry_, package::kMaxPropertyPart, "metadata part \"meta.xml\"");
    try {
        // readMeta returns false for a part whose root element is not the expected one.
        if (!readMeta(XmlPart(std::string(kMetaName), metaBytes_, package::kMaxPropertyMarkup), current_))
            refuse(ErrorKind::Damaged, "the file is damaged: the metadata part \"meta.xml\" has an unexpected root "
                                       "element");
    } catch (const PartError& error) {
        refuse(ErrorKind::Damaged, std::string("the metadata part \"meta.xml\" ") + error.what());
    }
}

void OpenDocumentFile::saveAs(const std::string& targetPath, const SaveOptions& options) const
{
    // The whole archive is written through write into an AtomicOutput that saveArchive provides.
    zip::saveArchive(path_, targetPath, options, [&](AtomicOutput& out) { write(out, targetPath); });
}

// The values set that differ from what the part holds.
BuiltinChanges OpenDocumentFile::effectiveChanges() const
{
    BuiltinChanges changes;
    for (BuiltinProperty property : kEveryProperty) {
        auto index = std::size_t(property);
        // An unset counts only where the property is present, and a set only where it differs from
        // the part. A set equal to the part's value leaves its slot empty, so saving it writes
        // nothing.
        if (edits_.unsets(property) && current_.present[index])
            changes[index] = std::optional<std::string>();
        else if (edits_.changesBuiltin(property, current_.builtin[index]))
            changes[index] = edits_.builtin(property);
    }
    return changes;
}

// The new metadata part, checked by reading it back as a later open will.
std::string OpenDocumentFile::editedMeta(const BuiltinChanges& builtin, const std::string& targetPath) const
{
    // A missing meta.xml starts as a new part of the manifest's version.
    XmlPart xml(std::string(kMetaName), metaEntry_ >= 0 ? metaBytes_ : newMetaPart(version_),
                package::kMaxPropertyMarkup);
    editMeta(xml, builtin, edits_.custom());
    WrittenPart written{targetPath, "metadata part", package::kMaxPropertyPart, "a property part may have"};
    // The read-back returns the name of the first value that differs, or an empty string when
    // every value matches.
    return provedXml(xml, written, [&](const XmlPart& proved) {
        MetaValues readBack;
        readMeta(proved, readBack);
        for (BuiltinProperty property : kEveryProperty) {
            const auto& wanted = builtin[std::size_t(property)];
            // A removal expects an empty value and no element; a title set to "Q3" must read back
            // as "Q3".
            if (wanted && readBack.builtin[std::size_t(property)] != wanted->value_or(""))
                return std::string(nameOf(property)) + " set";
            if (wanted && !*wanted && readBack.present[std::size_t(property)])
                return std::string(nameOf(property)) + " removed";
        }
        // The read-back custom list must equal the edited view that customProperties returns.
        return readBack.custom == customProperties() ? std::string() : std::string("custom properties set");
    });
}

// The manifest with an entry for a new meta.xml, unless it lists one already.
std::string OpenDocumentFile::withMetaListed(const std::string& targetPath) const
{
    // Returns the original bytes when meta.xml is listed already, so callers spot "no change" by
    // comparing them with manifestBytes_.
    XmlPart manifest(std::string(kManifestName), manifestBytes_, package::kMaxPackageMarkup);
    for (pugi::xml_node entry : manifest.root().children()) {
        if (entry.type() == pugi::node_element && manifest.is(entry, kManifestNs, "file-entry") &&
            manifestAttribute(entry, "full-path") == kMetaName)
            return manifestBytes_;
    }
    pugi::xml_node entry = manifest.appendChild(kManifestNs, "file-entry", "manifest");
    entry.append_attribute(manifest.attributeName(entry, kManifestNs, "full-path", "manifest").c_str())
        .set_value(std::string(kMetaName).c_str());
    entry.append_attribute(manifest.attributeName(entry, kManifestNs, "media-type", "manifest").c_str())
        .set_value("text/xml");
    std::string bytes = manifest.serialize();
    // The new manifest must stay within the limits the open path enforces, or the saved file could
    // not be opened again.
    if (bytes.size() > package::kMaxPackagePart || XmlPart::markupOf(bytes) > package::kMaxPackageMarkup)
        throw EngineError(ErrorKind::Unsupported,
                          "Cannot save \"" + targetPath + "\": the manifest would be larger than is read back");
    return bytes;
}

bool OpenDocumentFile::anyChange() const
{
    // True if any custom edit or any effective built-in change exists; edits that equal the
    // current values do not count.
    BuiltinChanges builtin = effectiveChanges();
    return edits_.changesCustom(current_.custom) ||
           std::any_of(builtin.begin(), builtin.end(), [](const auto& c) { return c.has_value(); });
}

// What a save with changes writes: meta.xml, and the manifest where it must list a new one.
std::set<std::string> OpenDocumentFile::entriesWritten(const std::string& targetPath) const
{
    std::set<std::string> names{std::string(kMetaName)};
    // The manifest is also written when meta.xml is encrypted, since its size, checksum, vector
    // and salt change, or when a new meta.xml must be listed.
    if (metaEncryption_ || (metaEntry_ < 0 && withMetaListed(targetPath) != manifestBytes_))
        names.insert(std::string(kManifestName));
    return names;
}

// Every entry in its place, the changed ones written anew; a new meta.xml at the end.
void OpenDocumentFile::write(AtomicOutput& out, const std::string& targetPath) const
{
    // With no change, the archive is copied entry for entry.
    zip::Rewrite changes;
    if (anyChange()) {
        // Checked before anything is written: a save that breaks a signature is refused unless
        // that is allowed.
        if (!breakingSignaturesAllowed() &&
            signatures::openDocumentSignatureCovers(*reader_, entriesWritten(targetPath)))
            throw signatures::refusal(path_);
        // A new meta.xml could not be encrypted like the entries around it, so an encrypted
        // package without one is refused.
        if (metaEntry_ < 0 && !encrypted_.empty())
            throw EngineError(ErrorKind::Unsupported, "Cannot save \"" + targetPath +
                                                          "\": the package is encrypted "
                                                          "but has no metadata part, and one added would not be");
        std::string meta = editedMeta(effectiveChanges(), targetPath);
        // Three paths: re-encrypt meta.xml with manifest updates, replace it in place, or add it
        // at the end and list it.
        if (metaEncryption_) {
            writeEncryptedMeta(changes, meta, targetPath);
        } else if (metaEntry_ >= 0) {
            changes.replaced[metaEntry_] = std::move(meta);
        } else {
            // manifestEntry_ is valid here, since readManifest refuses a package without a
            // manifest.
            if (std::string manifest = withMetaListed(targetPath); manifest != manifestBytes_)
                changes.replaced[manifestEntry_] = std::move(manifest);
            changes.added.emplace_back(kMetaName, std::move(meta));
        }
    }
    zip::rewrite(*reader_, out, changes);
}

// meta.xml deflated (as it was) and encrypted with a fresh vector and salt, and the manifest with its
// entry's new size, checksum, vector and salt; every other value of the manifest as it was.
void OpenDocumentFile::writeEncryptedMeta(zip::Rewrite& changes, const std::string& meta,
                                          const std::string& targetPath) const
{
    // A copy of the stored parameters; encryptEntry updates it, and its new checksum, vector and
    // salt are what go into the manifest below.
    crypto::EntryEncryption encryption = *metaEncryption_;
    try {
        // Deflated first only where the source's meta.xml was, so that reading it back takes the
        // same path as before.
        changes.replaced[metaEntry_] =
            crypto::encryptEntry(encryption, startKey_, metaDeflated_ ? zip::rawDeflated(meta) : meta);
    } catch (const crypto::CryptoFailure& error) {
        throw EngineError(ErrorKind::InputOutput, "Cannot save \"" + targetPath + "\": " + error.what());
    }
    XmlPart manifest(std::string(kManifestName), manifestBytes_, package::kMaxPackageMarkup);
    // Sets the attribute in the manifest namespace, adding it where the element lacks it.
    auto set = [&](pugi::xml_node element, std::string_view name, const std::string& value) {
        pugi::xml_attribute attribute = XmlPart::attributeIn(element, kManifestNs, name);
        if (!attribute)
            attribute =
                element.append_attribute(manifest.attributeName(element, kManifestNs, name, "manifest").c_str());
        attribute.set_value(value.c_str());
    };
    for (pugi::xml_node entry : manifest.root().children()) {
        if (entry.type() != pugi::node_element || !manifest.is(entry, kManifestNs, "file-entry") ||
            manifestAttribute(entry, "full-path") != kMetaName)
            continue;
        set(entry, "size", std::to_string(meta.size()));
        // The size attribute, set just above, holds meta.xml's length before deflating and
        // encryption.
        pugi::xml_node data = manifestChild(manifest, entry, "encryption-data");
        set(data, "checksum", crypto::toBase64(encryption.checksum));
        set(manifestChild(manifest, data, "algorithm"), "initialisation-vector", crypto::toBase64(encryption.iv));
        set(manifestChild(manifest, data, "key-derivation"), "salt", crypto::toBase64(encryption.salt));
    }
    // The whole manifest is serialised again, with only these attributes changed.
    changes.replaced[manifestEntry_] = manifest.serialize();
}

} // namespace

bool isOpenDocument(const zip::Reader& reader)
{
    // A single mimetype entry that starts with the prefix decides; a zip error while reading it
    // falls through to the manifest test.
    std::vector<int> mimetype = entriesNamed(reader, "mimetype");
    if (mimetype.size() == 1) {
        const zip::Entry& entry = reader.entries()[std::size_t(mimetype.front())];
        try {
            if (entry.uncompressedSize <= kMaxMimetype && reader.read(entry, kMaxMimetype).starts_with(kTypePrefix))
                return true;
        } catch (const zip::ZipError&) {
        }
    }
    // Otherwise a manifest without a [Content_Types].xml entry counts as OpenDocument, for
    // checkType to confirm or refuse when it is opened.
    return !entriesNamed(reader, kManifestName).empty() && entriesNamed(reader, "[Content_Types].xml").empty();
}

std::unique_ptr<Document> openOpenDocument(const std::string& path, std::unique_ptr<zip::Reader> reader,
                                           const OpenOptions& options)
{
    // All checks, and any unlocking, happen in the constructor, so this either returns a readable
    // document or throws.
    return std::make_unique<OpenDocumentFile>(path, std::move(reader), options);
}

} // namespace quillset::engine
