// Password-protected OpenDocument packages: meta.xml decrypted with the right password and encrypted
// again with a fresh vector and salt, every other entry kept byte for byte; other passwords refused.
#include "engine/Document.h"
#include "engine/EngineError.h"
#include "engine/Password.h"
#include "engine/crypto/OpenDocumentEncryption.h"
#include "engine/crypto/PackageEncryption.h"
#include "engine/package/ZipWriter.h"
#include "support/EncryptedFixtures.h"
#include "support/Files.h"
#include "support/TestPackage.h"

#include <functional>
#include <gtest/gtest.h>

using namespace quillset::test;
using namespace quillset::engine;

namespace {

// The password that locks every fixture; the refusal cases try, among others, its text without the
// last space and the bytes after it.
constexpr std::string_view kPassword = "Tarnwick \xC3\xA9t\xC3\xA9 \xF0\x9F\x94\x91";

// Builds a PasswordList in the order given, so a test can put wrong passwords ahead of the right
// one.
PasswordList passwords(std::initializer_list<std::string_view> texts)
{
    PasswordList list;
    for (std::string_view text : texts)
        list.add(text);
    return list;
}

// One parameter of the suite. The first flag of how is true in the cases named aes, and the third
// is how.encryptMeta, false in the plain_meta cases where meta.xml is stored unencrypted.
struct Case {
    const char* name;
    const char* kind;
    EntryMethod how;
};

// The damage test below edits iteration-count="1000", the count of the first case, so that case is
// what it starts from.
const Case kCases[] = {
    {"odt_aes", "odt", {true, 1000, true}},
    {"ods_aes", "ods", {true, 100000, true}},
    {"odp_aes", "odp", {true, 10, true}},
    {"odt_blowfish", "odt", {false, 1024, true}},
    {"ods_blowfish", "ods", {false, 1024, true}},
    {"odt_aes_plain_meta", "odt", {true, 1000, false}},
    {"odp_blowfish_plain_meta", "odp", {false, 1024, false}},
};

// Googletest calls this to print a parameter, so failure messages show the case's name rather than
// its bytes.
void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

// Values of the manifest's meta.xml entry a copy keeps, and those made anew for each encryption.
const char* const kKept[] = {
    "manifest:checksum-type",       "manifest:algorithm-name", "manifest:start-key-generation-name",
    "manifest:key-derivation-name", "manifest:key-size",       "manifest:iteration-count",
    "manifest:media-type"};
// These three are made anew for each encryption. The checksum differs as well, because it is taken
// over data encrypted with a new vector and salt.
const char* const kFresh[] = {"manifest:initialisation-vector", "manifest:salt", "manifest:checksum"};

// Each test first calls source(), which writes the encrypted package to the temporary folder and
// keeps its bytes in bytes_ as the reference for later comparisons.
class EncryptedOpenDocument : public ::testing::TestWithParam<Case> {
protected:
    // Builds the archive from the entries the fixture helper encrypts with kPassword and this
    // case's method, then writes it as locked.<kind>.
    std::string source()
    {
        std::string path = folder_.file(std::string("locked.") + GetParam().kind);
        bytes_ =
            buildArchive({.entries = encryptedOpenDocumentEntries(GetParam().kind, kPassword, GetParam().how)}).bytes;
        writeFile(path, bytes_);
        return path;
    }
    // Returns meta.xml as plain text, decrypting it with kPassword only when the case encrypts it;
    // otherwise the stored entry is already plain.
    std::string meta(const std::string& package)
    {
        return GetParam().how.encryptMeta ? decryptedEntry(package, "meta.xml", kPassword)
                                          : entryData(package, "meta.xml");
    }

    TemporaryFolder folder_;
    std::string bytes_;
};

TEST_P(EncryptedOpenDocument, CopyHoldsTheEditEncryptedAndKeepsEveryOtherEntry)
{
    std::string path = source();
    // The first password is wrong, so the open only succeeds if the engine goes on to a later
    // entry of the list.
    PasswordList list = passwords({"tarnwick", kPassword});
    std::unique_ptr<Document> document = openDocument(path, {&list});
    EXPECT_EQ(document->property(BuiltinProperty::Title), "Old title");
    EXPECT_EQ(document->value(PropertyKey::custom("Note")), "old note");
    document->setProperty(BuiltinProperty::Title, "New title \xC3\xA9");
    document->setCustomProperty("Note", std::string(3000, 'n')); // past the checksum's first kilobyte
    std::string copyPath = folder_.file("copy");
    document->saveAs(copyPath);
    std::string copy = readFile(copyPath);

    EXPECT_NE(meta(copy).find("<dc:title>New title \xC3\xA9</dc:title>"), std::string::npos);
    // The stored entry lacks the new title exactly when meta.xml is encrypted; in the plain_meta
    // cases the title must appear there as written.
    EXPECT_EQ(entryData(copy, "meta.xml").find("New title") == std::string::npos, GetParam().how.encryptMeta);
    std::unique_ptr<Document> again = openDocument(copyPath, {&list});
    EXPECT_EQ(again->property(BuiltinProperty::Title), "New title \xC3\xA9");
    EXPECT_EQ(again->value(PropertyKey::custom("Note")), std::string(3000, 'n'));

    // Every entry other than meta.xml and the manifest, encrypted or not, must come out byte for
    // byte as in the source archive.
    for (const ReadEntry& entry : readArchive(bytes_)) {
        if (entry.name != "meta.xml" && entry.name != "META-INF/manifest.xml") {
            EXPECT_EQ(entryData(copy, entry.name), entry.data) << entry.name;
        }
    }
    std::string before = entryData(bytes_, "META-INF/manifest.xml");
    std::string after = entryData(copy, "META-INF/manifest.xml");
    // With meta.xml left plain, the copy needs no new encryption values, so the whole manifest
    // must be unchanged.
    if (!GetParam().how.encryptMeta) {
        EXPECT_EQ(after, before);
        return;
    }
    for (const char* kept : kKept)
        EXPECT_EQ(manifestValue(after, "meta.xml", kept), manifestValue(before, "meta.xml", kept)) << kept;
    for (const char* fresh : kFresh)
        EXPECT_NE(manifestValue(after, "meta.xml", fresh), manifestValue(before, "meta.xml", fresh)) << fresh;
    // The manifest's size for meta.xml must be the length of the new decrypted text, not of the
    // stored ciphertext.
    EXPECT_EQ(manifestValue(after, "meta.xml", "manifest:size"), std::to_string(meta(copy).size()));
    // content.xml was not re-encrypted, so its salt stays the source's.
    EXPECT_EQ(manifestValue(after, "content.xml", "manifest:salt"),
              manifestValue(before, "content.xml", "manifest:salt"));
}

// A save that changes nothing copies the file as it is; one over the source replaces it.
TEST_P(EncryptedOpenDocument, UnchangedSaveCopiesTheFileAndInPlaceReplacesIt)
{
    std::string path = source();
    PasswordList list = passwords({kPassword});
    // The document is a temporary, destroyed at the end of this statement, so nothing is left open
    // when the copy is compared with bytes_.
    openDocument(path, {&list})->saveAs(folder_.file("copy"));
    EXPECT_EQ(readFile(folder_.file("copy")), bytes_);

    std::unique_ptr<Document> document = openDocument(path, {&list});
    document->setProperty(BuiltinProperty::Subject, "In place");
    document->saveAs(path);
    // Releases the document before the path is opened again, so the check reads the file that
    // saveAs left on disk.
    document.reset();
    EXPECT_EQ(openDocument(path, {&list})->property(BuiltinProperty::Subject), "In place");
}

TEST_P(EncryptedOpenDocument, OtherPasswordsAreRefusedAndNothingIsWritten)
{
    std::string path = source();
    struct Refusal {
        const char* name;
        std::optional<PasswordList> list;
        const char* reason;
    };
    // No list and an empty list give the same reason; a non-empty list of wrong passwords gives
    // another. The wrong list also holds a lone 0xFF byte, which is not valid UTF-8, and an empty
    // password.
    Refusal cases[] = {
        {"none given", std::nullopt, "the document is password-protected (its manifest lists encrypted entries)"},
        {"empty list", PasswordList{}, "the document is password-protected (its manifest lists encrypted entries)"},
        {"wrong ones", passwords({"tarnwick", "Tarnwick \xC3\xA9t\xC3\xA9", "\xFF", ""}),
         "password-protected: none of the given passwords opens it"},
    };
    for (Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            // A case without a list passes a null pointer rather than a pointer to an empty list.
            openDocument(path, {c.list ? &*c.list : nullptr});
            ADD_FAILURE() << "opened";
        } catch (const EngineError& error) {
            EXPECT_EQ(error.kind(), ErrorKind::Encrypted);
            EXPECT_EQ(error.description(), "Cannot open \"" + path + "\": " + c.reason);
        }
    }
    // Only the source is in the folder, so a refused open has written no copy and no temporary
    // file.
    EXPECT_EQ(folder_.names(), std::vector<std::string>{std::string("locked.") + GetParam().kind});
}

// Each case is named after its name field, for example Methods/EncryptedOpenDocument.….odt_aes.
INSTANTIATE_TEST_SUITE_P(Methods, EncryptedOpenDocument, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Encrypt, decrypt: the same bytes at lengths around the cipher's blocks and the checksum's kilobyte;
// every encryption with a fresh vector and salt; another password's key gives nothing. (Nothing at all
// cannot tell one password from another: its checksum is the same under any.)
TEST(EncryptedOpenDocumentLayer, EncryptThenDecryptGivesTheSameBytes)
{
    for (bool aes : {true, false}) {
        // AES works on 16-byte blocks and Blowfish on 8-byte blocks, and the checksum covers the
        // first 1024 bytes, so the sizes fall on each side of those bounds.
        for (std::size_t size : {1, 7, 8, 15, 16, 17, 1023, 1024, 1025, 1040, 5000}) {
            SCOPED_TRACE((aes ? "AES, " : "Blowfish, ") + std::to_string(size));
            crypto::EntryEncryption e{aes ? crypto::EntryCipher::AesCbc : crypto::EntryCipher::BlowfishCfb,
                                      crypto::Hash::Sha256,
                                      crypto::Hash::Sha1,
                                      aes ? 32u : 16u,
                                      3,
                                      {},
                                      crypto::Bytes(aes ? 16 : 8),
                                      crypto::Bytes(16)};
            // Derives the starting key from the password with the hash named in startKeyHash.
            crypto::SecretBytes key = crypto::startKey(e.startKeyHash, kPassword);
            std::string data = patternBytes(size);
            std::string stored = crypto::encryptEntry(e, key, data);
            // AES always adds padding of at least one byte, up to the next multiple of 16: 15
            // bytes store as 16, 16 as 32, and 17 as 32. Blowfish in CFB mode keeps the length.
            EXPECT_EQ(stored.size(), aes ? (size / 16 + 1) * 16 : size);
            EXPECT_EQ(crypto::decryptEntry(e, key, stored), data);
            // The test expects encryptEntry to write a fresh salt and vector into the description
            // it is given. second starts as a copy of e's values, so after the call both must
            // differ from e's.
            crypto::EntryEncryption second = e;
            EXPECT_NE(crypto::encryptEntry(second, key, data), stored);
            EXPECT_NE(second.salt, e.salt);
            EXPECT_NE(second.iv, e.iv);
            EXPECT_EQ(crypto::decryptEntry(e, crypto::startKey(e.startKeyHash, "tarnwick"), stored), std::nullopt);
        }
    }
}

// The search resumes after the inserted text, so a replacement that contains from is not replaced
// again. For example, "a" to "aa" turns "xa" into "xaa" and stops.
std::string replacedAll(std::string text, const std::string& from, const std::string& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Methods not supported and encryption values that cannot be read are refused at the open, even
// with the right password.
TEST(EncryptedOpenDocumentLayer, OtherMethodsAndDamageAreRefused)
{
    using Edit = std::function<void(std::vector<TestEntry>&)>;
    // Returns an edit that rewrites text only in the manifest. The strings are captured by value
    // because the edit is called after this lambda returns.
    auto manifest = [](std::string from, std::string to) -> Edit {
        return [=](std::vector<TestEntry>& entries) {
            for (TestEntry& entry : entries) {
                if (entry.name == "META-INF/manifest.xml")
                    entry.data = replacedAll(entry.data, from, to);
            }
        };
    };
    // Applies change to meta.xml's stored bytes, which are the encrypted data, not the decrypted
    // text.
    auto meta = [](std::function<void(std::string&)> change) -> Edit {
        return [=](std::vector<TestEntry>& entries) {
            for (TestEntry& entry : entries) {
                if (entry.name == "meta.xml")
                    change(entry.data);
            }
        };
    };
    // The kind separates methods the engine does not handle (Unsupported) from values that cannot
    // be read (Damaged).
    struct Refusal {
        const char* name;
        Edit edit;
        ErrorKind kind;
    };
    // The vector case puts four more base64 characters in front, so it decodes longer than the
    // cipher's block. The salt case puts in '*', which is outside the base64 alphabet. The
    // cut-short case leaves AES data that is no longer a whole number of 16-byte blocks.
    const Refusal cases[] = {
        {"authenticated cipher", manifest("2001/04/xmlenc#aes256-cbc", "2009/xmlenc11#aes256-gcm"),
         ErrorKind::Unsupported},
        {"another key derivation",
         manifest("\"PBKDF2\"", "\"urn:org:documentfoundation:names:experimental:office:"
                                "manifest:argon2id\""),
         ErrorKind::Unsupported},
        {"another checksum", manifest("sha256-1k", "sha512-1k"), ErrorKind::Unsupported},
        {"another start key", manifest("xmldsig#sha256", "xmldsig#sha384"), ErrorKind::Unsupported},
        {"key size not the cipher's", manifest("manifest:key-size=\"32\"", "manifest:key-size=\"16\""),
         ErrorKind::Unsupported},
        {"no rounds", manifest("iteration-count=\"1000\"", "iteration-count=\"0\""), ErrorKind::Damaged},
        {"rounds not a number", manifest("iteration-count=\"1000\"", "iteration-count=\"1e3\""), ErrorKind::Damaged},
        {"vector too long", manifest("initialisation-vector=\"", "initialisation-vector=\"AAAA"), ErrorKind::Damaged},
        {"salt not base64", manifest("manifest:salt=\"", "manifest:salt=\"*"), ErrorKind::Damaged},
        {"meta.xml cut short", meta([](std::string& data) { data.pop_back(); }), ErrorKind::Damaged},
        {"meta.xml listed but absent",
         [](std::vector<TestEntry>& entries) {
             // The manifest still describes meta.xml after the entry is removed.
             std::erase_if(entries, [](const TestEntry& entry) { return entry.name == "meta.xml"; });
         },
         ErrorKind::Damaged},
    };
    TemporaryFolder folder;
    PasswordList list = passwords({kPassword});
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case edits a fresh AES package with 1000 rounds, so each edit starts from the text
        // it looks for.
        std::vector<TestEntry> entries = encryptedOpenDocumentEntries("odt", kPassword, {true, 1000, true});
        c.edit(entries);
        // The same path is overwritten for each case.
        std::string path = folder.file("locked.odt");
        writeFile(path, buildArchive({.entries = entries}).bytes);
        try {
            openDocument(path, {&list});
            ADD_FAILURE() << "opened";
        } catch (const EngineError& error) {
            EXPECT_EQ(error.kind(), c.kind) << error.what();
        }
    }
}

} // namespace
