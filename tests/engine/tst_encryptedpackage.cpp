// Password-protected Office Open XML packages: opened with the right password, saved encrypted again
// with the same method and parameters, refused with any other.
#include "engine/Document.h"
#include "engine/EngineError.h"
#include "engine/Password.h"
#include "engine/crypto/PackageEncryption.h"
#include "support/CompoundTestFiles.h"
#include "support/DocumentFixtures.h"
#include "support/EncryptedFixtures.h"
#include "support/Files.h"

#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>

using namespace quillset::test;
using namespace quillset::engine;

namespace {

// The password every fixture is encrypted with; the wrong list below includes its text without the
// last space and the bytes after it.
constexpr std::string_view kPassword = "Tarnwick \xC3\xA9t\xC3\xA9 \xF0\x9F\x94\x91";

struct Method {
    const char* name;
    Encryption how;
};

// The Agile methods vary the key size and hash; the Standard ones use SHA1 with 128- or 256-bit
// keys.
const Method kMethods[] = {
    {"agile_aes128_sha1", {true, 128, "SHA1", 10}},    {"agile_aes192_sha256", {true, 192, "SHA256", 0}},
    {"agile_aes256_sha384", {true, 256, "SHA384", 7}}, {"agile_aes256_sha512", {true, 256, "SHA512", 5000}},
    {"standard_aes128", {false, 128, "SHA1", 50000}},  {"standard_aes256", {false, 256, "SHA1", 50000}},
};

// Keeps the order given, so wrong passwords can come before the right one.
PasswordList passwords(std::initializer_list<std::string_view> texts)
{
    PasswordList list;
    for (std::string_view text : texts)
        list.add(text);
    return list;
}

// Reads the file's EncryptionInfo stream and returns the engine's text for its method and
// parameters, so a copy and its source can be compared on those alone.
std::string describe(const std::string& path)
{
    return crypto::readEncryptionInfo(encryptedStreams(path).encryptionInfo)->describe();
}

// The package's salt: keyData's saltValue, the descriptor's first.
std::string keyDataSalt(const std::string& encryptionInfo)
{
    // Returns the text from the attribute name up to, but not including, the closing quote: for
    // saltValue="abc" it gives saltValue="abc. It returns an empty string when there is no salt.
    std::size_t at = encryptionInfo.find("saltValue=\"");
    return at == std::string::npos ? "" : encryptionInfo.substr(at, encryptionInfo.find('"', at + 11) - at);
}

// source() makes a minimal plain document of the kind, keeps it in plain_ as the unencrypted
// reference and writes it encrypted as locked.<kind>.
class EncryptedPackage : public ::testing::TestWithParam<Method> {
protected:
    std::string source(std::string_view kind = "xlsx")
    {
        plain_ = minimalDocument(kind);
        std::string path = folder_.file("locked." + std::string(kind));
        writeFile(path, encryptedPackageFile(plain_, kPassword, GetParam().how));
        return path;
    }

    TemporaryFolder folder_;
    std::string plain_;
};

// The decrypted copy is the package the same edit writes without encryption, byte for byte; the copy
// keeps the method and its parameters, with a fresh salt where the method has one.
TEST_P(EncryptedPackage, SavedCopyIsThePlainSaveEncryptedAgain)
{
    // Each kind rebuilds plain_ and the locked file, and overwrites the copy files of the kind
    // before it.
    for (std::string kind : {"xlsx", "docx", "pptx"}) {
        SCOPED_TRACE(kind);
        std::string path = source(kind);
        // The wrong and empty passwords come first, so only the last entry opens the file.
        PasswordList list = passwords({"wrong", "", kPassword});
        std::unique_ptr<Document> document = openDocument(path, {&list});
        EXPECT_EQ(document->property(BuiltinProperty::Title), "Old title");
        document->setProperty(BuiltinProperty::Title, "New title");
        document->setCustomProperty("Note", "new note");
        document->saveAs(folder_.file("copy"));

        // The same edits saved from the unencrypted package give the bytes the decrypted copy must
        // match.
        writeFile(folder_.file("plain"), plain_);
        std::unique_ptr<Document> plain = openDocument(folder_.file("plain"));
        plain->setProperty(BuiltinProperty::Title, "New title");
        plain->setCustomProperty("Note", "new note");
        plain->saveAs(folder_.file("plain-copy"));

        EXPECT_EQ(decryptedPackage(folder_.file("copy"), kPassword), readFile(folder_.file("plain-copy")));
        EXPECT_EQ(describe(folder_.file("copy")), describe(path));
        EncryptedStreams before = encryptedStreams(path), after = encryptedStreams(folder_.file("copy"));
        // Besides the parameters describe reports, the stream's first eight bytes must also match
        // the source's.
        EXPECT_EQ(after.encryptionInfo.substr(0, 8), before.encryptionInfo.substr(0, 8));
        // A fresh salt is checked only for Agile methods; keyDataSalt looks for the saltValue
        // attribute, so it applies only to them.
        if (GetParam().how.agile) {
            EXPECT_NE(keyDataSalt(after.encryptionInfo), keyDataSalt(before.encryptionInfo)) << "a fresh salt";
        }
        // The encrypted copy must open with the same list and show both edits.
        std::unique_ptr<Document> copy = openDocument(folder_.file("copy"), {&list});
        EXPECT_EQ(copy->property(BuiltinProperty::Title), "New title");
        EXPECT_EQ(copy->value(PropertyKey::custom("Note")), "new note");
    }
}

// A save that changes nothing copies the file as it is; one over the source replaces it.
TEST_P(EncryptedPackage, UnchangedSaveCopiesTheFileAndInPlaceReplacesIt)
{
    std::string path = source();
    PasswordList list = passwords({kPassword});
    openDocument(path, {&list})->saveAs(folder_.file("copy"));
    EXPECT_EQ(readFile(folder_.file("copy")), readFile(path));

    std::unique_ptr<Document> document = openDocument(path, {&list});
    document->setProperty(BuiltinProperty::Subject, "In place");
    document->saveAs(path);
    document.reset();
    EXPECT_EQ(openDocument(path, {&list})->property(BuiltinProperty::Subject), "In place");
    // Only the copy and the source remain: the in-place save left no temporary file beside them.
    EXPECT_EQ(folder_.names(), (std::vector<std::string>{"copy", "locked.xlsx"}));
}

TEST_P(EncryptedPackage, OtherPasswordsAreRefusedAndNothingIsWritten)
{
    // The reasons here name an Office Open XML package, unlike the OpenDocument manifest's
    // wording.
    std::string path = source();
    struct Case {
        const char* name;
        std::optional<PasswordList> list;
        const char* reason;
    };
    Case cases[] = {
        {"none given", std::nullopt, "the file is password-protected (an encrypted Office Open XML package)"},
        {"empty list", PasswordList{}, "the file is password-protected (an encrypted Office Open XML package)"},
        {"wrong ones", passwords({"tarnwick", "Tarnwick \xC3\xA9t\xC3\xA9", "\xFF"}),
         "password-protected: none of the given passwords opens it"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            // With no list, a null pointer is passed rather than an empty list.
            openDocument(path, {c.list ? &*c.list : nullptr});
            ADD_FAILURE() << "opened";
        } catch (const EngineError& error) {
            EXPECT_EQ(error.kind(), ErrorKind::Encrypted);
            EXPECT_EQ(error.description(), "Cannot open \"" + path + "\": " + c.reason);
        }
    }
    // Refused opens wrote nothing next to the source.
    EXPECT_EQ(folder_.names(), std::vector<std::string>{"locked.xlsx"});
}

// Tests are named after each method's name field.
INSTANTIATE_TEST_SUITE_P(Methods, EncryptedPackage, ::testing::ValuesIn(kMethods),
                         [](const ::testing::TestParamInfo<Method>& info) { return std::string(info.param.name); });

// Decrypt, encrypt, decrypt: the same bytes, at every length around the 4096-byte segments and blocks.
TEST(EncryptedPackageLayer, EncryptThenDecryptGivesTheSameBytes)
{
    for (const Method& method : kMethods) {
        SCOPED_TRACE(method.name);
        // One key per method serves every size below.
        std::unique_ptr<crypto::PackageKey> key =
            method.how.agile ? crypto::newAgileKey({method.how.keyBits, method.how.hash, 1}, kPassword)
                             : crypto::newStandardKey(method.how.keyBits, kPassword);
        // Zero, sizes around the 16-byte AES block, and sizes around the 4096-byte segments; 8192
        // is exactly two segments.
        for (std::size_t size : {0, 1, 15, 16, 17, 4095, 4097, 8192}) {
            std::string package(size, '\0');
            for (std::size_t i = 0; i < size; ++i)
                package[i] = char(i * 31 + 7);
            crypto::PackageKey::Streams streams = key->encrypt(package);
            // Unlocks from the written EncryptionInfo alone, so the stream must hold everything
            // decryption needs.
            std::unique_ptr<crypto::PackageKey> again =
                crypto::readEncryptionInfo(streams.encryptionInfo)->unlock(kPassword);
            ASSERT_TRUE(again);
            EXPECT_EQ(again->decrypt(streams.encryptedPackage), package) << size;
            // A wrong password is tried once per method, at size zero; unlock must return an empty
            // pointer for it.
            if (size == 0) {
                EXPECT_FALSE(crypto::readEncryptionInfo(streams.encryptionInfo)->unlock("other"));
            }
        }
    }
}

// An Agile package whose bytes changed fails its integrity check; a spin count above the published
// limit, or an unknown hash, is refused before any hashing.
TEST(EncryptedPackageLayer, DamageAndLimitsAreRefused)
{
    TemporaryFolder folder;
    // The default parameters write the Agile info with SHA512 and spinCount 1000 that the edits
    // below look for.
    std::string file = encryptedPackageFile(minimalDocument("xlsx"), kPassword, {});
    std::string path = folder.file("locked.xlsx");
    writeFile(path, file);
    EncryptedStreams streams = encryptedStreams(path);
    std::string damaged = streams.encryptedPackage;
    // Flips the low bit of a single byte of the encrypted package.
    damaged[100] = char(damaged[100] ^ 1);
    std::unique_ptr<crypto::PackageKey> key = crypto::readEncryptionInfo(streams.encryptionInfo)->unlock(kPassword);
    ASSERT_TRUE(key);
    EXPECT_THROW(key->decrypt(damaged), crypto::EncryptionFault);
    // A stream cut to seven bytes must also raise the fault rather than return data.
    EXPECT_THROW(key->decrypt(streams.encryptedPackage.substr(0, 7)), crypto::EncryptionFault);

    struct Edit {
        const char* from;
        const char* to;
        ErrorKind kind;
    };
    // 10000001 is one more than ten million. The hash and cipher edits name methods the engine
    // does not handle, and renaming keyData removes the element it reads.
    const Edit edits[] = {{"spinCount=\"1000\"", "spinCount=\"10000001\"", ErrorKind::Damaged},
                          {"hashAlgorithm=\"SHA512\"", "hashAlgorithm=\"MD5\"", ErrorKind::Unsupported},
                          {"cipherAlgorithm=\"AES\"", "cipherAlgorithm=\"RC4\"", ErrorKind::Unsupported},
                          {"<keyData", "<keyDatum", ErrorKind::Damaged}};
    for (const Edit& edit : edits) {
        SCOPED_TRACE(edit.to);
        std::string info = streams.encryptionInfo;
        std::size_t at = info.find(edit.from);
        // Makes sure the edit really applies, so a refusal cannot come from an unchanged stream.
        ASSERT_NE(at, std::string::npos);
        info.replace(at, std::strlen(edit.from), edit.to);
        try {
            // The fault must come from reading the info, before any password is tried.
            crypto::readEncryptionInfo(info);
            ADD_FAILURE() << "read";
        } catch (const crypto::EncryptionFault& fault) {
            EXPECT_EQ(fault.kind(), edit.kind) << fault.what();
        }
    }
}

} // namespace

namespace {

// Encrypted files of the corpus whose passwords their source repositories publish in their tests
// (Office's default "VelvetSweatshop" where no password was set): each is saved with a new title, and
// the copy decrypts to the package the same edit writes unencrypted, with the source's parameters.
TEST(EncryptedCorpus, CopiesKeepTheMethodAndEveryOtherByte)
{
    struct Case {
        const char* file;
        const char* password;
    };
    const Case cases[] = {{"protect.xlsx", "VelvetSweatshop"},         {"58616.xlsx", "VelvetSweatshop"},
                          {"protected_passtika.xlsx", "tika"},         {"protected_passtika.xlsb", "tika"},
                          {"protected_sha512.xlsx", "this is a test"}, {"60320-protected.xlsx", "Test001!!"}};
    for (const Case& c : cases) {
        TemporaryFolder folder; // the copies take the read-only mode of the corpus
        SCOPED_TRACE(c.file);
        // QUILLSET_CORPUS_DIR is given at build time, not from the environment as in the document
        // corpus test.
        std::string source = std::string(QUILLSET_CORPUS_DIR) + "/" + c.file;
        // GTEST_SKIP returns from the whole test, so the remaining files are skipped as well.
        if (!std::filesystem::exists(source))
            GTEST_SKIP() << "the corpus is not here: " << source;
        PasswordList list = passwords({c.password});
        std::unique_ptr<Document> document = openDocument(source, {&list});
        document->setProperty(BuiltinProperty::Title, "Corpus title");
        document->saveAs(folder.file("copy"));

        // The reference is the source decrypted, then given the same edit and saved without
        // encryption.
        writeFile(folder.file("plain"), decryptedPackage(source, c.password));
        std::unique_ptr<Document> plain = openDocument(folder.file("plain"));
        plain->setProperty(BuiltinProperty::Title, "Corpus title");
        plain->saveAs(folder.file("plain-copy"));
        EXPECT_EQ(decryptedPackage(folder.file("copy"), c.password), readFile(folder.file("plain-copy")));
        // The copy must keep the source's method and parameters, as describe reports them.
        EXPECT_EQ(describe(folder.file("copy")), describe(source));
        EXPECT_EQ(openDocument(folder.file("copy"), {&list})->property(BuiltinProperty::Title), "Corpus title");
    }
}

} // namespace

namespace {

// Protection without EncryptionInfo (rights management) is no password's to lift: refused as not
// supported when passwords are given, as password-protected when none are.
TEST(EncryptedPackageLayer, RightsManagementIsNotAPassword)
{
    TemporaryFolder folder;
    std::string path = folder.file("managed.docx");
    // The literal is split so that D is not read as part of the hex escape \x06. The compound file
    // holds only this stream and no EncryptionInfo.
    writeFile(path, quillset::engine::testing::buildCompound({3,
                                                              {{"\x06"
                                                                "DataSpaces/Version",
                                                                "x"}}})
                        .bytes);
    PasswordList list = passwords({kPassword});
    // The same file is opened with no passwords and then with a list, to get each kind of refusal.
    const PasswordList* const givens[] = {nullptr, &list};
    for (const PasswordList* given : givens) {
        try {
            openDocument(path, {given});
            ADD_FAILURE() << "opened";
        } catch (const EngineError& error) {
            // With no passwords it counts as password-protected; with passwords it is refused as
            // unsupported, since none of them can lift it.
            EXPECT_EQ(error.kind(), given ? ErrorKind::Unsupported : ErrorKind::Encrypted) << error.what();
        }
    }
}

} // namespace
