// Saves of digitally signed files: refused (ErrorKind::Signed, nothing written) where a signature covers
// what the save changes, saved when that is allowed; saved as usual where no signature covers it. The
// corpus's copies are listed for check_signatures.py, which has LibreOffice and xmlsec1 verify each
// signature before and after.
#include "engine/Document.h"
#include "engine/EngineError.h"
#include "support/CompoundTestFiles.h"
#include "support/Files.h"
#include "support/TestPackage.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace quillset::engine;
using quillset::test::engineErrorOf;
using quillset::test::readFile;
using quillset::test::TemporaryFolder;
using quillset::test::writeFile;

namespace {

const std::string kReason = "it is digitally signed; changing its properties would invalidate the signature";
const std::string kWorkbooks = QUILLSET_CORPUS_DIR;
const std::string kDocuments = QUILLSET_DOCUMENT_CORPUS_DIR;

enum class Edit { Title, Custom };

const char* nameOf(Edit edit)
{
    return edit == Edit::Title ? "title" : "custom";
}

void apply(Document& file, Edit edit)
{
    if (edit == Edit::Title)
        file.setProperty(BuiltinProperty::Title, "Signed and changed");
    else
        file.setCustomProperty("Checked by", "Quillset");
}

bool applied(const std::string& path, Edit edit)
{
    auto copy = openDocument(path);
    if (edit == Edit::Title)
        return copy->property(BuiltinProperty::Title) == "Signed and changed";
    std::vector<CustomProperty> custom = copy->customProperties();
    return !custom.empty() && custom.back() == CustomProperty{"Checked by", "text", "Quillset"};
}

// Saves source with the edit to target: "" when saved (and the edit reads back), else the refusal,
// after which target must not exist. Whether the changes are signed content is asked first.
std::string saveEdited(const std::string& source, Edit edit, const std::string& target, bool allow)
{
    auto file = openDocument(source);
    apply(*file, edit);
    file->allowBreakingSignatures(allow);
    const bool covered = file->changesSignedContent();
    std::string error = engineErrorOf([&] { file->saveAs(target); });
    // The question a dry run asks has the answer the save gives.
    EXPECT_EQ(covered && !allow, error != "(no error)") << error;
    if (error != "(no error)") {
        EXPECT_FALSE(fs::exists(target)) << "a refused save left " << target;
        return error;
    }
    EXPECT_TRUE(applied(target, edit)) << target;
    return "";
}

std::string refusalOf(const std::string& source)
{
    return quillset::test::engineFailure(ErrorKind::Signed, "Cannot change \"" + source + "\": " + kReason);
}

// The corpus's files: whether a signature covers what the edit changes. The signatures of Office Open
// XML packages sign neither the property parts nor the package relationships a new custom part adds;
// the OpenDocument signature signs meta.xml.
struct CorpusCase {
    const std::string* folder;
    const char* name;
    Edit edit;
    bool covered;
};
const CorpusCase kCorpusCases[] = {
    {&kWorkbooks, "hello-world-signed.xlsx", Edit::Title, false},
    {&kWorkbooks, "hello-world-signed.xlsx", Edit::Custom, false},
    {&kWorkbooks, "ms-office-2010-signed.xlsx", Edit::Title, false},
    {&kWorkbooks, "ms-office-2010-signed.xlsx", Edit::Custom, false},
    {&kDocuments, "signed.docx", Edit::Title, false},
    {&kDocuments, "signed.docx", Edit::Custom, false},
    {&kDocuments, "office2007prettyPrintedRels.docx", Edit::Custom, false},
    {&kDocuments, "hello-world-signed.pptx", Edit::Title, false},
    {&kDocuments, "PPT2016withComment.pptx", Edit::Custom, false},
    {&kDocuments, "Digitally signed.odt", Edit::Title, true},
    {&kDocuments, "Digitally signed.odt", Edit::Custom, true},
    // Unsigned: saved as ever.
    {&kDocuments, "Digitally signed.ott", Edit::Title, false},
    {&kWorkbooks, "bug58630.xlsx", Edit::Custom, false},
};

class CorpusSignatures : public ::testing::TestWithParam<CorpusCase> {
public:
    static void SetUpTestSuite()
    {
        fs::remove_all(output());
        fs::create_directories(output());
    }
    static fs::path output() { return QUILLSET_SIGNATURE_OUTPUT; }
};

// Each copy is listed with its source and what its signature should be: "kept" (valid as the source's
// is) or "broken" (saved with the signature allowed to break).
TEST_P(CorpusSignatures, RefusedOnlyWhereASignatureCoversTheChange)
{
    const CorpusCase& c = GetParam();
    std::string source = *c.folder + "/" + c.name;
    if (!fs::exists(source))
        GTEST_SKIP() << "no corpus file " << source;
    std::string target = (output() / (std::string(nameOf(c.edit)) + "-" + c.name)).string();
    std::string refusal = saveEdited(source, c.edit, target, false);
    EXPECT_EQ(refusal, c.covered ? refusalOf(source) : "");
    if (c.covered) {
        EXPECT_EQ(saveEdited(source, c.edit, target, true), "");
    }
    std::ofstream(output() / "expected.tsv", std::ios::app)
        << target << '\t' << source << '\t' << (c.covered ? "broken" : "kept") << '\n';
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusSignatures, ::testing::ValuesIn(kCorpusCases), [](const auto& info) {
    std::string name = std::string(nameOf(info.param.edit)) + "_" + info.param.name;
    for (char& c : name)
        c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
});

// Real signed files with one thing in a signature changed, to reach each rule: which parts and which
// relationships a reference covers, where signatures are found, and a signature that cannot be read.
struct Change {
    std::string entry, find, replace, renamedTo = {};
};
struct VariantCase {
    const char* name;
    const std::string* folder;
    const char* source;
    std::vector<Change> changes;
    bool titleRefused, customRefused;
};

const std::string kSig = "_xmlsignatures/sig1.xml";
const std::string kStyles = "URI=\"/xl/styles.xml?";
const std::string kCore = "URI=\"/docProps/core.xml?";
const std::string kOfficeRelationship = "<mdssi:RelationshipReference SourceId=\"rId1\"/>";
const std::string kCustomType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/custom-properties";
const std::string kRelationshipTransform =
    "<Transform Algorithm=\"http://schemas.openxmlformats.org/package/2006/RelationshipTransform\">" +
    kOfficeRelationship + "</Transform>";
const std::string kOdfSig = "META-INF/documentsignatures.xml";

std::string nested(int depth)
{
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += "<Reference>";
    for (int i = 0; i < depth; ++i)
        text += "</Reference>";
    return text;
}
const std::string kDeepNesting = nested(100'000);

const VariantCase kVariants[] = {
    {"CorePartSigned", &kWorkbooks, "hello-world-signed.xlsx", {{kSig, kStyles, kCore}}, true, false},
    {"PartNamesMatchWithoutCase",
     &kWorkbooks,
     "hello-world-signed.xlsx",
     {{kSig, kStyles, "URI=\"/DOCPROPS/Core.XML?"}},
     true,
     false},
    {"PercentEncodedPartName",
     &kWorkbooks,
     "hello-world-signed.xlsx",
     {{kSig, kStyles, "URI=\"/docProps/core%2Exml?"}},
     true,
     false},
    {"CustomRelationshipTypeSigned",
     &kWorkbooks,
     "hello-world-signed.xlsx",
     {{kSig, kOfficeRelationship,
       kOfficeRelationship + "<mdssi:RelationshipsGroupReference SourceType=\"" + kCustomType + "\"/>"}},
     false,
     true},
    // The new relationship takes the first free id, rId6.
    {"NewRelationshipIdSigned",
     &kWorkbooks,
     "hello-world-signed.xlsx",
     {{kSig, kOfficeRelationship, kOfficeRelationship + "<mdssi:RelationshipReference SourceId=\"rId6\"/>"}},
     false,
     true},
    {"WholeRelationshipsPartSigned",
     &kWorkbooks,
     "hello-world-signed.xlsx",
     {{kSig, kRelationshipTransform, ""}},
     false,
     true},
    // Elements nested 100,000 deep beside the references: read in one pass, not once for each level.
    {"DeeplyNestedSignature",
     &kWorkbooks,
     "hello-world-signed.xlsx",
     {{kSig, "</SignedInfo>", "</SignedInfo>" + kDeepNesting}},
     false,
     false},
    {"UnreadableSignature", &kWorkbooks, "hello-world-signed.xlsx", {{kSig, "</SignedInfo>", ""}}, true, true},
    {"SignatureNamedByContentType",
     &kWorkbooks,
     "hello-world-signed.xlsx",
     {{kSig, kStyles, kCore, "signing/mark.xml"},
      {"[Content_Types].xml", "<Override ",
       "<Override PartName=\"/signing/mark.xml\" "
       "ContentType=\"application/vnd.openxmlformats-package.digital-signature-xmlsignature+xml\"/><Override "}},
     true,
     false},
    {"ElsewhereUnnamedIsNoSignature",
     &kWorkbooks,
     "hello-world-signed.xlsx",
     {{kSig, kStyles, kCore, "signing/mark.xml"}},
     false,
     false},
    // Found by its folder alone, spelt in another case and with a backslash, where no content type names it.
    {"FolderFoundWithoutContentType",
     &kWorkbooks,
     "hello-world-signed.xlsx",
     {{kSig, kStyles, kCore, "_XmlSignatures\\sig1.xml"},
      {"[Content_Types].xml", "digital-signature-xmlsignature+xml", "octet-stream"}},
     true,
     false},
    {"MetaUnsigned",
     &kDocuments,
     "Digitally signed.odt",
     {{kOdfSig, "URI=\"meta.xml\"", "URI=\"content.xml\""}},
     false,
     false},
    {"MacroSignatureOfMeta",
     &kDocuments,
     "Digitally signed.odt",
     {{kOdfSig, "", "", "META-INF/macrosignatures.xml"}},
     true,
     true},
    {"MacroSignatureOfOthers",
     &kDocuments,
     "Digitally signed.odt",
     {{kOdfSig, "URI=\"meta.xml\"", "URI=\"content.xml\"", "META-INF/macrosignatures.xml"}},
     false,
     false},
};

std::string variantOf(const std::string& source, const std::vector<Change>& changes)
{
    std::vector<quillset::test::TestEntry> entries;
    for (const auto& read : quillset::test::readArchive(readFile(source))) {
        quillset::test::TestEntry entry{.name = read.name, .data = read.data};
        for (const Change& change : changes) {
            if (change.entry != read.name)
                continue;
            if (!change.find.empty()) {
                std::size_t at = entry.data.find(change.find);
                EXPECT_NE(at, std::string::npos) << change.find;
                if (at != std::string::npos)
                    entry.data.replace(at, change.find.size(), change.replace);
            }
            if (!change.renamedTo.empty())
                entry.name = change.renamedTo;
        }
        entries.push_back(entry);
    }
    return quillset::test::buildArchive({.entries = entries}).bytes;
}

class SignatureVariants : public ::testing::TestWithParam<VariantCase> {};

TEST_P(SignatureVariants, RefuseExactlyTheCoveredChanges)
{
    const VariantCase& c = GetParam();
    std::string original = *c.folder + "/" + c.source;
    if (!fs::exists(original))
        GTEST_SKIP() << "no corpus file " << original;
    TemporaryFolder folder;
    std::string source = folder.file(std::string("variant") + fs::path(c.source).extension().string());
    writeFile(source, variantOf(original, c.changes));
    for (auto [edit, refused] : {std::pair{Edit::Title, c.titleRefused}, std::pair{Edit::Custom, c.customRefused}}) {
        std::string target = folder.file(std::string(nameOf(edit)) + "-copy");
        EXPECT_EQ(saveEdited(source, edit, target, false), refused ? refusalOf(source) : "") << nameOf(edit);
        EXPECT_EQ(saveEdited(source, edit, target, true), "") << nameOf(edit);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, SignatureVariants, ::testing::ValuesIn(kVariants),
                         [](const auto& info) { return std::string(info.param.name); });

// A compound file's signature covers every stream: any change is refused, an unchanged save is not.
struct CompoundCase {
    const char* name;
    const char* signaturePath;
    bool refused;
};
const CompoundCase kCompoundCases[] = {
    {"DigitalSignatureStream", "\005DigitalSignature", true},
    {"SignaturesStorage", "_signatures/sig1", true},
    {"XmlSignaturesStorage", "_xmlsignatures/sig1", true},
    {"NamesMatchWithoutCase", "_XMLSIGNATURES/sig1", true},
    {"MacroSignatureOnly", "_VBA_PROJECT_CUR/\005DigitalSignature", false},
};

class CompoundSignatures : public ::testing::TestWithParam<CompoundCase> {};

TEST_P(CompoundSignatures, CoverEveryStream)
{
    using namespace quillset::engine::testing;
    TemporaryFolder folder;
    std::string summary = buildPropertySet({{kSummaryId, {{1, i2Value(1252)}, {2, lpstrValue("Before")}}}});
    std::string source = folder.file("signed.xls");
    writeFile(source, buildCompound({3,
                                     {{"Workbook", biffStream(5000)},
                                      {"\005SummaryInformation", summary},
                                      {GetParam().signaturePath, std::string(600, 's')}}})
                          .bytes);
    auto unchanged = openDocument(source);
    EXPECT_EQ(engineErrorOf([&] { unchanged->saveAs(folder.file("unchanged.xls")); }), "(no error)");
    EXPECT_EQ(readFile(folder.file("unchanged.xls")), readFile(source));
    for (Edit edit : {Edit::Title, Edit::Custom}) {
        std::string target = folder.file(std::string(nameOf(edit)) + ".xls");
        EXPECT_EQ(saveEdited(source, edit, target, false), GetParam().refused ? refusalOf(source) : "");
        EXPECT_EQ(saveEdited(source, edit, target, true), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Table, CompoundSignatures, ::testing::ValuesIn(kCompoundCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
