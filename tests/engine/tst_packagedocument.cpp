// Reading and saving Office Open XML packages: what changes, what stays byte for byte, and how a save
// fails.
#include "engine/Document.h"
#include "engine/EngineError.h"
#include "support/TestPackage.h"

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <pthread.h>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace quillset::test;
using namespace quillset::engine;

namespace {

// Tests an engine that opens Office Open XML packages, reads their built-in properties from the
// core and extended property parts, and saves a copy with changed values. Each test builds a ZIP
// archive with the support helpers and writes it to a temporary folder. It then opens the file,
// sets properties, calls saveAs, and rereads the copy's bytes or reopens it. The expectations fix
// which parts are rewritten and which are copied byte for byte, how text is escaped, and how
// namespaces are resolved. They also fix how new parts and relationships are named, and which
// error kind, message and system error a refused or failed save gives while leaving no stray file
// behind.
std::string propertyOf(const std::string& path, BuiltinProperty property)
{
    return openDocument(path)->property(property);
}

// Fixture giving each test its own temporary folder and the source archive it last wrote.
class PackageWorkbook : public testing::Test {
protected:
    // Builds the archive with a fixed archive comment and keeps the result in built_, so tests can
    // compare a copy with the source's exact bytes and records. Each call replaces built_, so it
    // describes the last source written.
    std::string writeSource(const std::vector<TestEntry>& entries, const std::string& name = "Book.xlsx")
    {
        built_ = buildArchive({.entries = entries, .comment = "archive comment"});
        std::string path = folder_.file(name);
        writeFile(path, built_.bytes);
        return path;
    }

    // Several tests check this folder's listing to prove that a save left no temporary or partial
    // file behind.
    TemporaryFolder folder_;
    BuiltArchive built_;
};

// Replaces the data of entry 5, which in workbookEntries' archive is docProps/core.xml (the
// read-back in the property-parts test finds that name at index 5); the index depends on that
// helper's entry order.
std::vector<TestEntry> withCore(const std::string& core)
{
    std::vector<TestEntry> entries = workbookEntries();
    entries[5].data = core;
    return entries;
}

// Wraps the children in coreXml's core-properties envelope before substituting the part.
std::vector<TestEntry> withCoreText(const std::string& children)
{
    return withCore(coreXml(children));
}

TEST_F(PackageWorkbook, ReadsTheEightProperties)
{
    std::vector<TestEntry> entries = workbookEntries();
    // Each value exercises one decoding rule. Entity references are resolved, and the text of a
    // nested cp:value is joined to its parent's text to give k1 k2. _x000D_ decodes to a carriage
    // return, while _x005F_ decodes to a literal underscore, so the following _x0041_ stays as
    // text. CDATA is taken verbatim.
    entries[5].data = coreXml("<dc:title>T &amp; &lt;x&gt;</dc:title><dc:subject>S</dc:subject>"
                              "<dc:creator>A</dc:creator><cp:keywords>k1 <cp:value>k2</cp:value></cp:keywords>"
                              "<dc:description>line_x000D_\nnext _x005F_x0041_</dc:description>"
                              "<cp:category><![CDATA[C<]]></cp:category>");
    // Entry 6 is docProps/app.xml, the part that holds Manager and Company.
    entries[6].data = appXml("<Manager>M</Manager><Company>Co</Company>");
    auto workbook = openDocument(writeSource(entries));
    EXPECT_EQ(workbook->property(BuiltinProperty::Title), "T & <x>");
    EXPECT_EQ(workbook->property(BuiltinProperty::Subject), "S");
    EXPECT_EQ(workbook->property(BuiltinProperty::Author), "A");
    EXPECT_EQ(workbook->property(BuiltinProperty::Keywords), "k1 k2");
    EXPECT_EQ(workbook->property(BuiltinProperty::Comments), "line\r\nnext _x0041_");
    EXPECT_EQ(workbook->property(BuiltinProperty::Category), "C<");
    EXPECT_EQ(workbook->property(BuiltinProperty::Manager), "M");
    EXPECT_EQ(workbook->property(BuiltinProperty::Company), "Co");
}

TEST_F(PackageWorkbook, MatchesElementsByNamespaceNotPrefix)
{
    std::vector<TestEntry> entries = workbookEntries();
    // Default namespace for the core properties, unusual prefixes, and a decoy in another namespace.
    entries[5].data = "<?xml version=\"1.0\"?><coreProperties "
                      "xmlns=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
                      "xmlns:d=\"http://purl.org/dc/elements/1.1/\" xmlns:x=\"urn:other\">"
                      "<x:title>decoy</x:title><d:title>Real</d:title><category>Cat</category></coreProperties>";
    // The extended part uses the strict namespace under an unusual prefix and is still recognised.
    entries[6].data = "<?xml version=\"1.0\"?><ep:Properties "
                      "xmlns:ep=\"http://purl.oclc.org/ooxml/officeDocument/extendedProperties\">"
                      "<ep:Company>Strict Co</ep:Company></ep:Properties>";
    std::string path = writeSource(entries);
    auto workbook = openDocument(path);
    EXPECT_EQ(workbook->property(BuiltinProperty::Title), "Real");
    EXPECT_EQ(workbook->property(BuiltinProperty::Category), "Cat");
    EXPECT_EQ(workbook->property(BuiltinProperty::Company), "Strict Co");

    // Keywords and Manager are absent from the source, so the save must add elements rather than
    // replace them.
    workbook->setProperty(BuiltinProperty::Title, "New");
    workbook->setProperty(BuiltinProperty::Keywords, "K");
    workbook->setProperty(BuiltinProperty::Manager, "Boss");
    std::string copy = folder_.file("copy.xlsx");
    workbook->saveAs(copy);
    std::string bytes = readFile(copy);
    std::string core = entryData(bytes, "docProps/core.xml");
    // The new keywords element goes after the last existing child and takes no prefix, because the
    // core namespace is the default one here; the decoy in urn:other is left as it was.
    EXPECT_NE(core.find("<x:title>decoy</x:title><d:title>New</d:title><category>Cat</category><keywords>K</keywords>"),
              std::string::npos)
        << core;
    std::string app = entryData(bytes, "docProps/app.xml");
    // Manager is added after Company under the ep prefix that already binds the extended
    // namespace.
    EXPECT_NE(app.find("<ep:Company>Strict Co</ep:Company><ep:Manager>Boss</ep:Manager>"), std::string::npos) << app;
    EXPECT_EQ(propertyOf(copy, BuiltinProperty::Manager), "Boss");
}

TEST_F(PackageWorkbook, SavingWithoutChangesGivesAByteIdenticalCopy)
{
    std::string path = writeSource(workbookEntries());
    auto workbook = openDocument(path);
    // Values equal to the current ones are no change either.
    workbook->setProperty(BuiltinProperty::Title, "Old title");
    workbook->setProperty(BuiltinProperty::Manager, "");
    std::string copy = folder_.file("copy.xlsx");
    workbook->saveAs(copy);
    // Nothing differs from what was read, so every byte of the source archive reappears, archive
    // comment included.
    EXPECT_EQ(readFile(copy), built_.bytes);
}

TEST_F(PackageWorkbook, ChangesOnlyThePropertyPartsAndKeepsTheRestByteForByte)
{
    std::string path = writeSource(workbookEntries());
    auto workbook = openDocument(path);
    workbook->setProperty(BuiltinProperty::Title, "New title");
    workbook->setProperty(BuiltinProperty::Company, "New company");
    std::string copy = folder_.file("copy.xlsx");
    workbook->saveAs(copy);
    std::string bytes = readFile(copy);

    // Unchanged records (with their data descriptor and extra field) appear as they were, in order.
    std::size_t at = 0;
    // The first five records, all entries before docProps/core.xml, must follow one another from
    // offset zero, each starting exactly where the previous one ended.
    for (std::size_t i = 0; i < 5; ++i) {
        std::size_t found = bytes.find(built_.records[i], at);
        ASSERT_EQ(found, at) << "record " << i;
        at = found + built_.records[i].size();
    }
    // Both property records were rewritten, so their original bytes appear nowhere in the copy.
    EXPECT_EQ(bytes.find(built_.records[5]), std::string::npos);
    EXPECT_EQ(bytes.find(built_.records[6]), std::string::npos);
    // The archive comment stays; no ZIP64 records were needed.
    EXPECT_EQ(bytes.substr(bytes.size() - 15), "archive comment");
    // PK followed by the bytes 6 and 6 is the signature of the ZIP64 end of central directory
    // record.
    EXPECT_EQ(bytes.find(std::string("PK\x06\x06", 4)), std::string::npos);

    std::vector<ReadEntry> entries = readArchive(bytes);
    ASSERT_EQ(entries.size(), 7u);
    EXPECT_EQ(entries[5].name, "docProps/core.xml");
    // Only the title text changes; the other children of the core part stay in their places.
    EXPECT_EQ(entries[5].data,
              coreXml("<dc:title>New title</dc:title><dc:creator>Old author</dc:creator>"
                      "<cp:lastModifiedBy>Someone</cp:lastModifiedBy>"
                      "<dcterms:created xsi:type=\"dcterms:W3CDTF\">2020-01-02T03:04:05Z</dcterms:created>"));
    // Application and HeadingPairs remain as they were around the new Company value.
    EXPECT_EQ(entries[6].data, appXml("<Application>Writer</Application><Company>New company</Company>"
                                      "<HeadingPairs><vt:vector size=\"1\" baseType=\"variant\"><vt:variant>"
                                      "<vt:lpstr>Worksheets</vt:lpstr></vt:variant></vt:vector></HeadingPairs>"));
    EXPECT_EQ(propertyOf(copy, BuiltinProperty::Title), "New title");
    EXPECT_EQ(propertyOf(copy, BuiltinProperty::Company), "New company");
    EXPECT_EQ(propertyOf(copy, BuiltinProperty::Author), "Old author");
    // Saving to another path must leave the source file untouched.
    EXPECT_EQ(readFile(path), built_.bytes) << "the source changed";
}

TEST_F(PackageWorkbook, ALongCopiedRunKeepsItsOffsetWithin64KiB)
{
    // Read in pieces (larger than the whole-file limit), with a long record after the changed parts.
    std::vector<TestEntry> entries = workbookEntries();
    // Appends decimal products of the counter until the text reaches about 2.6 MB; method 0 stores
    // this entry uncompressed, so its record is as large as its data.
    std::string noise;
    for (unsigned i = 0; noise.size() < 2600000; ++i)
        noise += std::to_string(i * 2654435761u);
    entries.push_back({.name = "xl/media/big.bin", .data = noise, .method = 0});
    std::string path = writeSource(entries);
    auto workbook = openDocument(path);
    workbook->setProperty(BuiltinProperty::Title, "New title");
    std::string copy = folder_.file("copy.xlsx");
    workbook->saveAs(copy);
    std::string bytes = readFile(copy);

    // The big entry is the last record and follows the changed property parts, so its position in
    // the copy moves when they change size.
    const std::string& big = built_.records.back();
    std::size_t source = built_.bytes.find(big);
    std::size_t saved = bytes.find(big);
    ASSERT_NE(saved, std::string::npos);
    // Only the offset within a 64 KiB block must match. For example, a source offset of 70000
    // allows 4464, 70000 or 135536 in the copy, but not 70001.
    EXPECT_EQ(saved % 65536, source % 65536);
    std::vector<ReadEntry> read = readArchive(bytes);
    ASSERT_EQ(read.size(), entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(read[i].name, entries[i].name);
        // Entry 5 is the core part whose title changed; every other entry must decode to its
        // original data.
        if (i != 5) {
            EXPECT_EQ(read[i].data, entries[i].data) << entries[i].name;
        }
    }
    EXPECT_EQ(propertyOf(copy, BuiltinProperty::Title), "New title");
    EXPECT_EQ(propertyOf(copy, BuiltinProperty::Author), "Old author");
}

TEST_F(PackageWorkbook, KeepsWhatSurroundsTheChangedElements)
{
    std::vector<TestEntry> entries = workbookEntries();
    const std::string prolog = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<!-- made by hand -->\n";
    entries[5].data = prolog +
                      "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/"
                      "core-properties\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:unused=\"urn:u\">\n"
                      "  <dc:title xml:lang=\"en\">Old</dc:title>\n  <cp:keywords>a <cp:value xml:lang=\"de\">b"
                      "</cp:value></cp:keywords>\n  <unused:extra a=\"1&#10;2\">x</unused:extra>\n"
                      "  <dc:title>second title</dc:title>\n</cp:coreProperties>\n";
    std::string path = writeSource(entries);
    auto workbook = openDocument(path);
    // An empty title turns the first title into an empty element that keeps its xml:lang
    // attribute. The second title is removed and leaves the whitespace around it.
    workbook->setProperty(BuiltinProperty::Title, "");
    // The new keywords replace the whole element content, including the nested cp:value and its
    // attribute.
    workbook->setProperty(BuiltinProperty::Keywords, "one, two");
    std::string copy = folder_.file("copy.xlsx");
    workbook->saveAs(copy);
    std::string core = entryData(readFile(copy), "docProps/core.xml");
    // The prolog, the comment, the unused namespace declaration and the character reference inside
    // the attribute all stay exactly as written.
    EXPECT_EQ(core, prolog + "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/"
                             "core-properties\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:unused=\"urn:u\">\n"
                             "  <dc:title xml:lang=\"en\"/>\n  <cp:keywords>one, two</cp:keywords>\n"
                             "  <unused:extra a=\"1&#10;2\">x</unused:extra>\n  \n</cp:coreProperties>\n");
    EXPECT_EQ(propertyOf(copy, BuiltinProperty::Title), "");
    EXPECT_EQ(propertyOf(copy, BuiltinProperty::Keywords), "one, two");
}

TEST_F(PackageWorkbook, CreatesMissingPropertyParts)
{
    // With both flags false the source has no property parts that readers see, since the title
    // reads empty and the save below adds two parts.
    std::vector<TestEntry> entries = workbookEntries(false, false);
    // An unrelated entry holds the usual core name, so the new part takes another.
    entries.push_back({.name = "docProps/core.xml", .data = "not related to the package"});
    std::string path = writeSource(entries);
    auto workbook = openDocument(path);
    EXPECT_EQ(workbook->property(BuiltinProperty::Title), "");
    workbook->setProperty(BuiltinProperty::Title, "Made");
    workbook->setProperty(BuiltinProperty::Subject, ""); // empty: no element needed
    workbook->setProperty(BuiltinProperty::Company, "Firm");
    std::string copy = folder_.file("copy.xlsx");
    workbook->saveAs(copy);
    std::string bytes = readFile(copy);
    std::vector<ReadEntry> read = readArchive(bytes);
    // Two new entries are appended at the end, core before extended. The core part is named
    // core1.xml because docProps/core.xml is already taken.
    ASSERT_EQ(read.size(), entries.size() + 2);
    EXPECT_EQ(read[read.size() - 2].name, "docProps/core1.xml");
    EXPECT_EQ(read.back().name, "docProps/app.xml");
    // New parts start with an XML declaration followed by CRLF and use the usual prefixes; only
    // non-empty values get elements.
    EXPECT_EQ(read[read.size() - 2].data,
              "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<cp:coreProperties "
              "xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
              "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\" "
              "xmlns:dcmitype=\"http://purl.org/dc/dcmitype/\" "
              "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><dc:title>Made</dc:title></"
              "cp:coreProperties>");
    EXPECT_EQ(read.back().data, "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<Properties "
                                "xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\" "
                                "xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\">"
                                "<Company>Firm</Company></Properties>");
    std::string types = entryData(bytes, "[Content_Types].xml");
    // Each new part also gets an Override in the content types part.
    EXPECT_NE(types.find("<Override PartName=\"/docProps/core1.xml\" "
                         "ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>"),
              std::string::npos)
        << types;
    EXPECT_NE(types.find("<Override PartName=\"/docProps/app.xml\" "
                         "ContentType=\"application/vnd.openxmlformats-officedocument.extended-properties+xml\"/>"),
              std::string::npos);
    std::string rels = entryData(bytes, "_rels/.rels");
    // The new relationships take the ids rId2 and rId3.
    EXPECT_NE(rels.find("<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/package/2006/"
                        "relationships/metadata/core-properties\" Target=\"docProps/core1.xml\"/>"),
              std::string::npos)
        << rels;
    EXPECT_NE(rels.find("<Relationship Id=\"rId3\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                        "relationships/extended-properties\" Target=\"docProps/app.xml\"/>"),
              std::string::npos);
    EXPECT_EQ(propertyOf(copy, BuiltinProperty::Title), "Made");
    EXPECT_EQ(propertyOf(copy, BuiltinProperty::Company), "Firm");
}

TEST_F(PackageWorkbook, TakesUpACorePartThatNoRelationshipNames)
{
    std::vector<TestEntry> entries = workbookEntries();
    entries[1].data = relsXml(false, true); // the core part and its content type stay
    std::string path = writeSource(entries);
    auto workbook = openDocument(path);
    EXPECT_EQ(workbook->property(BuiltinProperty::Title), "") << "readers do not see an unrelated part";
    workbook->setProperty(BuiltinProperty::Title, "Adopted");
    std::string copy = folder_.file("copy.xlsx");
    workbook->saveAs(copy);
    std::string bytes = readFile(copy);
    std::vector<ReadEntry> read = readArchive(bytes);
    // Instead of adding a second core part, the save takes up docProps/core.xml and adds only the
    // relationship. The content types already list that part and stay byte for byte.
    ASSERT_EQ(read.size(), entries.size()) << "no second core part";
    EXPECT_EQ(entryData(bytes, "[Content_Types].xml"), entries[0].data);
    EXPECT_NE(entryData(bytes, "_rels/.rels")
                  .find("<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/package/2006/"
                        "relationships/metadata/core-properties\" Target=\"docProps/core.xml\"/>"),
              std::string::npos);
    EXPECT_EQ(propertyOf(copy, BuiltinProperty::Title), "Adopted");
}

TEST_F(PackageWorkbook, ReadsUtf16PartsAndWritesThemAsUtf8)
{
    std::vector<TestEntry> entries = workbookEntries();
    std::string utf8 = coreXml("<dc:title>Ärger</dc:title>");
    // The declaration must name UTF-16 to match the bytes written below.
    utf8.replace(utf8.find("UTF-8"), 5, "UTF-16");
    std::string utf16 = "\xFF\xFE"; // little-endian, with its byte-order mark
    // Converts the text to UTF-16LE, one code unit per character. A two-byte sequence yields five
    // bits of the lead byte and six of the next: Ä is C3 84, which gives (0x03 << 6) | 0x04 =
    // 0xC4, written as C4 00.
    for (std::size_t i = 0; i < utf8.size();) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        unsigned unit = c;
        if (c >= 0xc0) { // the text holds two-byte sequences only
            unit = ((c & 0x1f) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3f);
            ++i;
        }
        ++i;
        utf16.push_back(char(unit & 0xff));
        utf16.push_back(char(unit >> 8));
    }
    entries[5].data = utf16;
    std::string path = writeSource(entries);
    auto workbook = openDocument(path);
    EXPECT_EQ(workbook->property(BuiltinProperty::Title), "Ärger");
    workbook->setProperty(BuiltinProperty::Subject, "Süß");
    std::string copy = folder_.file("copy.xlsx");
    workbook->saveAs(copy);
    std::string core = entryData(readFile(copy), "docProps/core.xml");
    // rfind at position 0 tests for a prefix: the rewritten part begins with a UTF-8 declaration
    // and CRLF, whatever the source encoding was.
    EXPECT_EQ(core.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<cp:coreProperties ", 0), 0u)
        << core;
    EXPECT_EQ(propertyOf(copy, BuiltinProperty::Title), "Ärger");
    EXPECT_EQ(propertyOf(copy, BuiltinProperty::Subject), "Süß");
}

TEST_F(PackageWorkbook, EscapesTextForXml)
{
    std::string path = writeSource(workbookEntries());
    auto workbook = openDocument(path);
    // Covers each kind of character the writer treats differently: markup characters, quotes, a
    // control character, CR, tab and LF, a literal _x0041_, the noncharacter U+FFFE and a
    // four-byte character.
    const std::string text = "a & b < c > d \" e ' f\x01g\rh\ti\nj _x0041_ \xEF\xBF\xBE \xF0\x9F\x98\x80";
    workbook->setProperty(BuiltinProperty::Comments, text);
    std::string copy = folder_.file("copy.xlsx");
    workbook->saveAs(copy);
    std::string core = entryData(readFile(copy), "docProps/core.xml");
    // Only &, < and > become entities, while quotes, tab and LF stay as they are. \x01, CR and
    // U+FFFE become _xHHHH_ escapes, and the underscore of the literal _x0041_ is escaped as
    // _x005F_ so it reads back as text. The four-byte character is written unchanged.
    EXPECT_NE(core.find("<dc:description>a &amp; b &lt; c &gt; d \" e ' f_x0001_g_x000D_h\ti\nj _x005F_x0041_ "
                        "_xFFFE_ \xF0\x9F\x98\x80</dc:description>"),
              std::string::npos)
        << core;
    // Reading the copy must return exactly the text that was set.
    EXPECT_EQ(propertyOf(copy, BuiltinProperty::Comments), text);
}

TEST_F(PackageWorkbook, KeepsTheCarriageReturnsOfValuesItDidNotSet)
{
    // Both values carry a character reference for CR, which must survive because only the title is
    // set.
    std::string path = writeSource(withCoreText("<dc:description>one&#13;\ntwo</dc:description>"
                                                "<cp:keywords>k&#13;</cp:keywords>"));
    auto workbook = openDocument(path);
    ASSERT_EQ(workbook->property(BuiltinProperty::Comments), "one\r\ntwo");
    workbook->setProperty(BuiltinProperty::Title, "New");
    std::string copy = folder_.file("copy.xlsx");
    workbook->saveAs(copy);
    EXPECT_NE(entryData(readFile(copy), "docProps/core.xml")
                  .find("<dc:description>one&#13;\ntwo</dc:description><cp:keywords>k&#13;</cp:keywords>"),
              std::string::npos);
    EXPECT_EQ(propertyOf(copy, BuiltinProperty::Comments), "one\r\ntwo");
    // The keywords value ends in the CR from its character reference.
    EXPECT_EQ(propertyOf(copy, BuiltinProperty::Keywords), "k\r");
}

// Forty namespace declarations on one element, n0 to n39: more than the check scans without a table.
std::string manyDeclarations()
{
    std::string declarations;
    // Binds each prefix n<i> to urn:n<i>, so n0 to n39 are all declared on the element that
    // carries them.
    for (int i = 0; i < 40; ++i)
        declarations += " xmlns:n" + std::to_string(i) + "=\"urn:n" + std::to_string(i) + "\"";
    return declarations;
}

// A part whose names no namespace-aware reader can resolve is not written again as it is: a prefix never
// bound, bound only inside a sibling, or undeclared, among few declarations or many.
TEST_F(PackageWorkbook, RefusesToWriteAPartThatIsNotNamespaceWellFormed)
{
    // The cases are a prefix never declared, and an attribute prefix never declared. Next, dc
    // bound to the empty string, which Namespaces in XML 1.0 does not allow for a prefix, and q
    // declared only on a sibling. Last, n0 used outside the element that declares n0 to n39, and
    // n5 bound to the empty string on its own element.
    for (std::string element :
         {std::string("<zz:title>x</zz:title>"), std::string("<cp:keywords q:lang=\"en\">k</cp:keywords>"),
          std::string("<dc:title xmlns:dc=\"\">x</dc:title>"),
          std::string("<cp:keywords xmlns:q=\"urn:q\">k</cp:keywords><dc:title q:lang=\"en\">x</dc:title>"),
          "<cp:keywords" + manyDeclarations() + "><n39:x/>k</cp:keywords><n0:y/>",
          "<cp:keywords" + manyDeclarations() + "><n5:x xmlns:n5=\"\"/>k</cp:keywords>"}) {
        std::string path = writeSource(withCoreText(element));
        auto workbook = openDocument(path);
        // Setting a subject makes the core part be rewritten; opening succeeded, and the refusal
        // comes at save.
        workbook->setProperty(BuiltinProperty::Subject, "S");
        std::string copy = folder_.file("copy.xlsx");
        std::string error = engineErrorOf([&] { workbook->saveAs(copy); });
        // The message must start with the damaged-kind text naming the copy; what follows the
        // parenthesis differs from case to case.
        EXPECT_EQ(error.find(engineFailure(ErrorKind::Damaged,
                                           "Cannot save \"" + copy + "\": a part is not namespace-well-formed (")),
                  0u)
            << error;
        // Neither a copy nor a temporary file remains; only the source is in the folder.
        EXPECT_EQ(folder_.names(), std::vector<std::string>{"Book.xlsx"});
    }
}

TEST_F(PackageWorkbook, WritesAPartThatUsesPrefixesAmongManyDeclarations)
{
    // These are the valid counterparts: n0 and n39 are used inside the declaring element, n20 is
    // rebound locally, and q is declared on the element whose attribute uses it.
    std::string path = writeSource(
        withCoreText("<cp:keywords" + manyDeclarations() + "><n0:x n39:a=\"1\"/><n20:y xmlns:n20=\"urn:other\"/>k" +
                     "</cp:keywords><cp:category xmlns:q=\"urn:q\" q:lang=\"en\">c</cp:category>"));
    auto workbook = openDocument(path);
    workbook->setProperty(BuiltinProperty::Subject, "S");
    std::string copy = folder_.file("copy.xlsx");
    workbook->saveAs(copy);
    EXPECT_EQ(propertyOf(copy, BuiltinProperty::Subject), "S");
    // The local rebinding is kept as written in the copy.
    EXPECT_NE(entryData(readFile(copy), "docProps/core.xml").find("<n20:y xmlns:n20=\"urn:other\"/>"),
              std::string::npos);
}

TEST_F(PackageWorkbook, RefusesTextThatIsNotUtf8)
{
    auto workbook = openDocument(writeSource(workbookEntries()));
    // A lone lead byte 0xC3 is incomplete UTF-8, so setProperty itself throws before any save.
    EXPECT_THROW(workbook->setProperty(BuiltinProperty::Title, "bad \xC3"), EngineError);
}

TEST_F(PackageWorkbook, ReadsAndKeepsZip64Entries)
{
    std::vector<TestEntry> entries = workbookEntries();
    // Every entry carries ZIP64 fields, entry 4 also has a data descriptor, and the archive ends
    // with ZIP64 end records.
    for (TestEntry& entry : entries)
        entry.zip64 = true;
    entries[4].descriptor = true;
    BuiltArchive built = buildArchive({.entries = entries, .zip64End = true});
    std::string path = folder_.file("wide.xlsx");
    writeFile(path, built.bytes);
    auto workbook = openDocument(path);
    EXPECT_EQ(workbook->property(BuiltinProperty::Title), "Old title");
    workbook->setProperty(BuiltinProperty::Subject, "Sub");
    std::string copy = folder_.file("copy.xlsx");
    workbook->saveAs(copy);
    std::string bytes = readFile(copy);
    // The unchanged records survive byte for byte, ZIP64 fields included; their positions are not
    // checked here.
    for (std::size_t i = 0; i < 5; ++i)
        EXPECT_NE(bytes.find(built.records[i]), std::string::npos) << i;
    // Small enough for plain end records.
    EXPECT_EQ(bytes.find(std::string("PK\x06\x06", 4)), std::string::npos);
    EXPECT_EQ(readArchive(bytes).size(), entries.size());
    EXPECT_EQ(propertyOf(copy, BuiltinProperty::Subject), "Sub");
}

// The last name of the central directory ends where the end record begins; one that begins with the
// ZIP64 locator's signature is a name, not a locator (found by fuzzing: the copy could not be opened).
TEST_F(PackageWorkbook, ANameThatLooksLikeAZip64LocatorIsAName)
{
    std::vector<TestEntry> entries = workbookEntries();
    // Four signature bytes plus the 16-character name make 20 bytes, the size of a ZIP64 locator.
    // Pushed last, this name ends right before the end record, where a locator would sit.
    const std::string lookalike = std::string("PK\x06\x07", 4) + "docProps/app.xm1";
    ASSERT_EQ(lookalike.size(), 20u);
    entries.push_back({.name = lookalike, .data = "not a part"});
    std::string path = writeSource(entries);
    std::string copy = folder_.file("copy.xlsx");
    {
        auto workbook = openDocument(path);
        workbook->setProperty(BuiltinProperty::Company, "Lookalike Ltd");
        workbook->saveAs(copy);
    }
    EXPECT_EQ(propertyOf(copy, BuiltinProperty::Company), "Lookalike Ltd");
    // The copy puts a real locator there, so that every reader (libzip here) agrees.
    const std::string bytes = readFile(copy);
    EXPECT_NE(bytes.find(std::string("PK\x06\x06", 4)), std::string::npos);
    EXPECT_EQ(readArchive(bytes).size(), entries.size());
}

TEST_F(PackageWorkbook, SavesOntoItsOwnSource)
{
    std::string path = writeSource(workbookEntries());
    auto workbook = openDocument(path);
    workbook->setProperty(BuiltinProperty::Author, "Me");
    // The target is the very file the workbook was opened from.
    workbook->saveAs(path);
    EXPECT_EQ(propertyOf(path, BuiltinProperty::Author), "Me");
    // The object still reads its original bytes, so a second save works too.
    workbook->setProperty(BuiltinProperty::Category, "Again");
    workbook->saveAs(path);
    EXPECT_EQ(propertyOf(path, BuiltinProperty::Author), "Me");
    EXPECT_EQ(propertyOf(path, BuiltinProperty::Category), "Again");
    // Saving over the source leaves no temporary file beside it.
    EXPECT_EQ(folder_.names(), std::vector<std::string>{"Book.xlsx"});
}

TEST_F(PackageWorkbook, ReplacesAnExistingTargetWhole)
{
    std::string path = writeSource(workbookEntries());
    std::string target = folder_.file("target.xlsx");
    // The existing target, at 100000 bytes, is far larger than the copy will be.
    writeFile(target, std::string(100000, 'x'));
    auto workbook = openDocument(path);
    workbook->setProperty(BuiltinProperty::Title, "T");
    workbook->saveAs(target);
    EXPECT_EQ(propertyOf(target, BuiltinProperty::Title), "T");
    // A smaller size shows that the target was replaced, not overwritten in place, which would
    // have kept the old tail.
    EXPECT_LT(readFile(target).size(), 100000u);
}

TEST_F(PackageWorkbook, AFolderThatRefusesFilesGetsNoFile)
{
    std::string path = writeSource(workbookEntries());
    auto workbook = openDocument(path);
    workbook->setProperty(BuiltinProperty::Title, "T");
    // The parent folder does not exist, so creating the file fails with ENOENT and the error
    // reports a refused target.
    std::string missing = folder_.file("no such folder/copy.xlsx");
    try {
        workbook->saveAs(missing);
        FAIL();
    } catch (const EngineError& error) {
        EXPECT_EQ(error.description().rfind("Cannot save \"" + missing + "\": cannot create a file in folder", 0), 0u)
            << error.description();
        EXPECT_EQ(error.kind(), ErrorKind::RefusedTarget) << nameOf(error.kind());
        EXPECT_EQ(error.systemError(), ENOENT);
    }
    // A read-only folder; the superuser is not stopped by permissions, so it uses /proc instead.
    std::string readOnly = folder_.file("read-only");
    std::filesystem::create_directory(readOnly);
    ::chmod(readOnly.c_str(), 0555);
    std::string target = ::geteuid() == 0 ? std::string("/proc/quillset-copy.xlsx") : readOnly + "/copy.xlsx";
    EXPECT_THROW(workbook->saveAs(target), EngineError);
    EXPECT_FALSE(std::filesystem::exists(target));
    // Neither the target nor a temporary file appears in the read-only folder.
    EXPECT_TRUE(std::filesystem::is_empty(readOnly));
}

TEST_F(PackageWorkbook, AFailingWriteLeavesNoFileAndKeepsTheOldTarget)
{
    // A workbook larger than the file-size limit set below, and read in pieces rather than whole.
    std::vector<TestEntry> entries = workbookEntries();
    std::string noise;
    // About 700 KB of digits, stored uncompressed, so the copy must exceed the 64 KiB limit set
    // below.
    for (unsigned i = 0; noise.size() < 700000; ++i)
        noise += std::to_string(i * 2654435761u);
    entries.push_back({.name = "xl/media/blob.bin", .data = noise, .method = 0});
    std::string path = writeSource(entries);
    std::string target = folder_.file("target.xlsx");
    writeFile(target, "old target");
    auto workbook = openDocument(path);
    workbook->setProperty(BuiltinProperty::Title, "T");

    // Keeps the current file-size limit so that it can be restored after the save.
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Ignoring SIGXFSZ makes a write beyond RLIMIT_FSIZE fail with EFBIG instead of ending the
    // process.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered, so it can be raised back to the saved value.
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string description;
    std::optional<ErrorKind> kind;
    int systemError = 0;
    try {
        workbook->saveAs(target);
    } catch (const EngineError& error) {
        description = error.description();
        kind = error.kind();
        systemError = error.systemError();
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(description.rfind("Cannot save \"" + target + "\": write failed", 0), 0u) << description;
    EXPECT_EQ(kind, ErrorKind::InputOutput);
    EXPECT_EQ(systemError, EFBIG);
    // The old target keeps its content and no partial copy remains.
    EXPECT_EQ(readFile(target), "old target");
    EXPECT_EQ(folder_.names(), (std::vector<std::string>{"Book.xlsx", "target.xlsx"}));
}

// These are the namespaces that the round-trip cases bind under unusual prefixes.
const std::string kCoreNs = "http://schemas.openxmlformats.org/package/2006/metadata/core-properties";
const std::string kDcNs = "http://purl.org/dc/elements/1.1/";

// Sources that once gave a copy without the values set, or one the engine could not open again.
struct RoundTripCase {
    const char* name;
    // Builds the source entries for one run.
    std::function<std::vector<TestEntry>()> make;
    // Properties to set; every other property must reopen with the value first read.
    std::map<BuiltinProperty, std::string> values;
};

const RoundTripCase kRoundTrips[] = {
    {"dc bound only by a prefix with a colon",
     [] {
         // The declaration's prefix contains a colon, x:dc, and it is the only binding of the dc
         // namespace.
         return withCore("<?xml version=\"1.0\"?><cp:coreProperties xmlns:cp=\"" + kCoreNs + "\" xmlns:x:dc=\"" +
                         kDcNs + "\"><cp:category>Old</cp:category></cp:coreProperties>");
     },
     {{BuiltinProperty::Title, "T"}, {BuiltinProperty::Subject, "S"}}},
    {"dc bound only by a prefix that is not a name",
     [] {
         // A hyphen cannot start an XML name, so -c is not a usable prefix.
         return withCore("<?xml version=\"1.0\"?><cp:coreProperties xmlns:cp=\"" + kCoreNs + "\" xmlns:-c=\"" + kDcNs +
                         "\"><cp:category>Old</cp:category></cp:coreProperties>");
     },
     {{BuiltinProperty::Title, "T"}, {BuiltinProperty::Category, "C"}}},
    {"the core namespace bound to the reserved prefix xml",
     [] {
         // The core element uses prefix c, and the reserved prefix xml is declared with the dc
         // namespace.
         return withCore("<?xml version=\"1.0\"?><c:coreProperties xmlns:c=\"" + kCoreNs + "\" xmlns:xml=\"" + kDcNs +
                         "\"/>");
     },
     {{BuiltinProperty::Title, "T"}}},
    {"the core relationship names the new extended part's usual name",
     [] {
         // No core part yet; the relationship names docProps/app1.xml, the name the new extended
         // part would take beside an unrelated docProps/app.xml.
         std::vector<TestEntry> entries = workbookEntries(false, false);
         std::string rels = relsXml(true, false);
         // docProps/core.xml is 17 characters long, the same as docProps/app1.xml.
         rels.replace(rels.find("docProps/core.xml"), 17, "docProps/app1.xml");
         entries[1].data = rels;
         entries.push_back({.name = "docProps/app.xml", .data = appXml("<Company>Unrelated</Company>")});
         return entries;
     },
     {{BuiltinProperty::Title, "T"}, {BuiltinProperty::Company, "C"}}},
    {"doctype and entity inside a CDATA section and a comment",
     [] { return withCore(coreXml("<!-- <!DOCTYPE y> --><dc:title><![CDATA[&lol;<!DOCTYPE x>]]></dc:title>")); },
     {{BuiltinProperty::Subject, "S"}}},
    {"ten thousand namespace declarations before the ones used",
     [] {
         // Ten thousand declarations and ten thousand uses of n1 come before the core binding, and
         // dc and dc1 are bound to other namespaces, so neither prefix names the dc namespace.
         std::string declarations;
         for (int i = 0; i < 10000; ++i)
             declarations += " xmlns:n" + std::to_string(i) + "=\"urn:n" + std::to_string(i) + "\"";
         std::string children;
         for (int i = 0; i < 10000; ++i)
             children += "<n1:x/>";
         return withCore("<?xml version=\"1.0\"?><cp:coreProperties" + declarations +
                         " xmlns:dc=\"urn:not-dc\" "
                         "xmlns:dc1=\"urn:not-dc-either\" xmlns:cp=\"" +
                         kCoreNs + "\">" + children + "</cp:coreProperties>");
     },
     {{BuiltinProperty::Title, "T"}, {BuiltinProperty::Keywords, "K"}}},
};

// gtest prints this name for the parameter in messages instead of dumping the struct's bytes.
void PrintTo(const RoundTripCase& roundTrip, std::ostream* out)
{
    *out << roundTrip.name;
}

class RoundTrip : public testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTrip, TheCopyReopensWithExactlyTheValuesSet)
{
    const RoundTripCase& roundTrip = GetParam();
    TemporaryFolder folder;
    std::string path = folder.file("Book.xlsx");
    writeFile(path, buildArchive({.entries = roundTrip.make()}).bytes);
    auto workbook = openDocument(path);
    // Records every property as read before anything is set, so the copy must keep the ones left
    // alone.
    std::map<BuiltinProperty, std::string> expected;
    for (BuiltinProperty property : kBuiltinProperties)
        expected[property] = workbook->property(property);
    for (const auto& [property, value] : roundTrip.values) {
        workbook->setProperty(property, value);
        expected[property] = value;
    }
    std::string copy = folder.file("copy.xlsx");
    workbook->saveAs(copy);
    auto reopened = openDocument(copy);
    for (BuiltinProperty property : kBuiltinProperties)
        EXPECT_EQ(reopened->property(property), expected[property]) << nameOf(property);
    // Every entry name in the copy must be unique.
    std::set<std::string> names;
    for (const ReadEntry& entry : readArchive(readFile(copy)))
        EXPECT_TRUE(names.insert(entry.name).second) << "two entries named " << entry.name;
    // Only the source and the copy remain in the folder.
    EXPECT_EQ(folder.names(), (std::vector<std::string>{"Book.xlsx", "copy.xlsx"}));
}

// gtest test names may only contain letters, digits and underscores, so every other character of
// the case name becomes an underscore.
INSTANTIATE_TEST_SUITE_P(Table, RoundTrip, testing::ValuesIn(kRoundTrips), [](const auto& info) {
    std::string name = info.param.name;
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    }
    return name;
});

// Runs work on a thread with a small stack, so that recursion once per nesting level shows.
void onSmallStack(const std::function<void()>& work)
{
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // The thread gets 256 KiB of stack.
    pthread_attr_setstacksize(&attributes, 256 * 1024);
    pthread_t thread;
    auto run = [](void* argument) -> void* {
        (*static_cast<const std::function<void()>*>(argument))();
        return nullptr;
    };
    // The function is passed by pointer; pthread_join below waits for the thread, so the
    // referenced work outlives its run.
    ASSERT_EQ(pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&work)), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
}

TEST_F(PackageWorkbook, HandlesDeepNestingWithoutRecursion)
{
    // Elements of 16,000 levels: within what is read, and far beyond what recursion survives here.
    // Two titles to replace and remove, and a subject that is kept and written out again.
    auto nested = [](const std::string& inner) {
        std::string text;
        for (int i = 0; i < 16000; ++i)
            text += "<a>";
        text += inner;
        for (int i = 0; i < 16000; ++i)
            text += "</a>";
        return text;
    };
    std::string path =
        writeSource(withCore(coreXml("<dc:title>" + nested("") + "</dc:title><dc:subject>" + nested("deep") +
                                     "</dc:subject><dc:title>" + nested("") + "</dc:title>")));
    std::string copy = folder_.file("copy.xlsx");
    std::string failure;
    // Opening, setting and saving all run on the small stack. An EngineError is captured as text
    // so that the main thread can report it.
    onSmallStack([&] {
        try {
            auto workbook = openDocument(path);
            workbook->setProperty(BuiltinProperty::Title, "Flat");
            workbook->saveAs(copy);
        } catch (const EngineError& error) {
            failure = error.description();
        }
    });
    EXPECT_EQ(failure, "");
    EXPECT_EQ(propertyOf(copy, BuiltinProperty::Title), "Flat");
    EXPECT_EQ(propertyOf(copy, BuiltinProperty::Subject), "deep");
    EXPECT_EQ(folder_.names(), (std::vector<std::string>{"Book.xlsx", "copy.xlsx"}));
}

TEST_F(PackageWorkbook, ReadsBytesThatAreNotUtf8AsReplacementCharacters)
{
    // 0xC3 lacks its continuation byte, and 0xFF and 0xFE never occur in UTF-8. The shown value
    // has one U+FFFD for the first and two for the pair.
    std::string path = writeSource(withCore(coreXml("<dc:title>bad \xC3 and \xFF\xFE end</dc:title>")));
    auto workbook = openDocument(path);
    const std::string shown = "bad \xEF\xBF\xBD and \xEF\xBF\xBD\xEF\xBF\xBD end";
    EXPECT_EQ(workbook->property(BuiltinProperty::Title), shown);
    // What is read can be set again; being the same, it is no change.
    workbook->setProperty(BuiltinProperty::Title, workbook->property(BuiltinProperty::Title));
    std::string copy = folder_.file("copy.xlsx");
    workbook->saveAs(copy);
    // Setting the replacement text counts as no change, so the source is copied unaltered, invalid
    // bytes included.
    EXPECT_EQ(readFile(copy), built_.bytes);
}

TEST_F(PackageWorkbook, WritesEveryCorePartThePackageNames)
{
    // As one writer does: the usual relationship and one of the standard's older spelling, listed
    // first here, to a second core part.
    std::vector<TestEntry> entries = workbookEntries();
    std::string rels = relsXml(true, true);
    rels.insert(rels.find("<Relationship "),
                "<Relationship Id=\"rId4\" Type=\"http://schemas.openxmlformats.org/officedocument/2006/"
                "relationships/metadata/core-properties\" Target=\"docProps/core0.xml\"/>");
    entries[1].data = rels;
    std::string types = contentTypesXml(true, true);
    types.insert(types.find("</Types>"),
                 "<Override PartName=\"/docProps/core0.xml\" "
                 "ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>");
    entries[0].data = types;
    entries.push_back({.name = "docProps/core0.xml",
                       .data = coreXml("<dc:title>Older title</dc:title><dc:subject>Older subject</dc:subject>"
                                       "<dc:creator></dc:creator>")});
    std::string path = writeSource(entries);
    auto workbook = openDocument(path);
    // Values come from the usual part alone: its subject is empty, so the older part's subject is
    // not read.
    EXPECT_EQ(workbook->property(BuiltinProperty::Title), "Old title") << "the usual part is read first";
    EXPECT_EQ(workbook->property(BuiltinProperty::Subject), "");
    workbook->setProperty(BuiltinProperty::Title, "New title");
    workbook->setProperty(BuiltinProperty::Author, "Old author"); // unchanged in one part, new in the other
    std::string copy = folder_.file("copy.xlsx");
    workbook->saveAs(copy);
    std::string bytes = readFile(copy);
    EXPECT_EQ(entryData(bytes, "docProps/core.xml"),
              coreXml("<dc:title>New title</dc:title><dc:creator>Old author</dc:creator>"
                      "<cp:lastModifiedBy>Someone</cp:lastModifiedBy>"
                      "<dcterms:created xsi:type=\"dcterms:W3CDTF\">2020-01-02T03:04:05Z</dcterms:created>"));
    // Both parts receive each value set. core0.xml gets the new title and the author in place of
    // its empty creator, and keeps its own subject.
    EXPECT_EQ(entryData(bytes, "docProps/core0.xml"),
              coreXml("<dc:title>New title</dc:title><dc:subject>Older subject</dc:subject>"
                      "<dc:creator>Old author</dc:creator>"));
    // Relationships and content types stay as they were, since no part was added.
    EXPECT_EQ(entryData(bytes, "_rels/.rels"), rels);
    EXPECT_EQ(entryData(bytes, "[Content_Types].xml"), types);
    EXPECT_EQ(readArchive(bytes).size(), entries.size());
    EXPECT_EQ(propertyOf(copy, BuiltinProperty::Title), "New title");
}

TEST_F(PackageWorkbook, APartCreatedWhereARelationshipLeadsNowhereHoldsWhatReadersSaw)
{
    // The first extended-properties relationship names a part the package lacks; readers see the
    // second. The part a save creates for the first must not hide the values they saw.
    std::vector<TestEntry> entries = workbookEntries();
    std::string rels = relsXml(true, true);
    rels.insert(rels.find("<Relationship "),
                "<Relationship Id=\"rId9\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                "relationships/extended-properties\" Target=\"docPrmps/app.xml\"/>");
    entries[1].data = rels;
    for (TestEntry& entry : entries) {
        if (entry.name == "docProps/app.xml")
            entry.data = appXml("<Manager>Old manager</Manager><Company>Old company</Company>");
    }
    std::string path = writeSource(entries);
    auto workbook = openDocument(path);
    // Readers take the company from the part named by the second relationship, the one the package
    // holds.
    ASSERT_EQ(workbook->property(BuiltinProperty::Company), "Old company");
    workbook->setProperty(BuiltinProperty::Company, "New company");
    std::string copy = folder_.file("copy.xlsx");
    workbook->saveAs(copy);
    auto reopened = openDocument(copy);
    EXPECT_EQ(reopened->property(BuiltinProperty::Company), "New company");
    EXPECT_EQ(reopened->property(BuiltinProperty::Manager), "Old manager");
    // The part created at the missing name carries the new company. The reopen check on Manager
    // shows it also carries the values read from the existing part.
    EXPECT_NE(entryData(readFile(copy), "docPrmps/app.xml").find("<Company>New company</Company>"), std::string::npos);
}

// A copy is never written with a part that a later open would refuse.
struct OversizeCase {
    const char* name;
    std::function<std::vector<TestEntry>()> make;
    std::string title;
    const char* reason;  // after "Cannot save "<target>": "
    const char* fitting; // a Title that does fit, if one does
};

// 4 << 20 is 4194304 bytes, the limit for a property part named in the messages below; 8 << 20 is
// 8388608, the content types size that is read back.
const std::size_t kPropertyLimit = 4u << 20;
const std::size_t kPackageLimit = 8u << 20;

// Repeats a phrase and cuts the result to exactly size bytes; reserving first avoids regrowth for
// multi-megabyte fillers.
std::string filler(std::size_t size)
{
    std::string text;
    text.reserve(size);
    while (text.size() < size)
        text += "lorem ipsum dolor sit amet ";
    text.resize(size);
    return text;
}

const OversizeCase kOversized[] = {
    {"core part grows past the limit",
     [] {
         // The source part is 100 bytes under the limit, 4194204. A new title element adds 21
         // bytes of tags plus 200, giving the 4194425 the message states; the title T adds only 22
         // and fits.
         std::string core = coreXml("<dc:description></dc:description>");
         return withCore(
             coreXml("<dc:description>" + filler(kPropertyLimit - core.size() - 100) + "</dc:description>"));
     },
     std::string(200, 'T'),
     "the new core properties part \"docProps/core.xml\" would be 4194425 bytes, more than the 4194304 a property "
     "part may have",
     "T"},
    {"escaping makes the core part too large",
     [] {
         // Here the part is 1000 bytes under the limit, 4193304. Each & is written as &amp;, so
         // 300 take 1500 bytes and the element 1521, giving 4194825; &&& needs 36 bytes and fits.
         std::string core = coreXml("<dc:description></dc:description>");
         return withCore(
             coreXml("<dc:description>" + filler(kPropertyLimit - core.size() - 1000) + "</dc:description>"));
     },
     std::string(300, '&'),
     "the new core properties part \"docProps/core.xml\" would be 4194825 bytes, more than the 4194304 a property "
     "part may have",
     "&&&"},
    {"content types grow past the limit",
     [] {
         // The comment makes the content types part 8388595 bytes: its size, plus 4 and 3 for the
         // comment markers, plus a filler of 8388608 minus that size minus 20. The save's
         // additions bring it to 8388709, and no fitting title is tried.
         std::vector<TestEntry> entries = workbookEntries(false, true);
         std::string types = contentTypesXml(false, true);
         types.insert(types.find("</Types>"), "<!--" + filler(kPackageLimit - types.size() - 20) + "-->");
         entries[0].data = types;
         return entries;
     },
     "T",
     "the content types part would be 8388709 bytes with 27 nodes and attributes, more than is read back (8388608 "
     "bytes, 500000 nodes and attributes)",
     nullptr},
};

void PrintTo(const OversizeCase& oversize, std::ostream* out)
{
    *out << oversize.name;
}

class Oversize : public testing::TestWithParam<OversizeCase> {};

TEST_P(Oversize, IsRefusedAtSaveAndLeavesNothing)
{
    const OversizeCase& oversize = GetParam();
    TemporaryFolder folder;
    std::string path = folder.file("Book.xlsx");
    writeFile(path, buildArchive({.entries = oversize.make()}).bytes);
    auto workbook = openDocument(path);
    workbook->setProperty(BuiltinProperty::Title, oversize.title);
    std::string copy = folder.file("copy.xlsx");
    try {
        workbook->saveAs(copy);
        // On an unexpected success, the failure reports what reopening the copy says, which shows
        // whether the engine can read what it wrote.
        FAIL() << "saved; reopening gives: " << [&] {
            try {
                openDocument(copy);
                return std::string("no failure");
            } catch (const EngineError& error) {
                return error.description();
            }
        }();
    } catch (const EngineError& error) {
        // The whole message is compared, so the reason must match exactly, computed sizes
        // included.
        EXPECT_EQ(error.description(), "Cannot save \"" + copy + "\": " + oversize.reason);
        EXPECT_EQ(error.kind(), ErrorKind::Unsupported) << nameOf(error.kind());
    }
    // A refused save leaves no copy or temporary file behind.
    EXPECT_EQ(folder.names(), std::vector<std::string>{"Book.xlsx"});
    // The same workbook can still save once the title shrinks to one that fits.
    if (oversize.fitting) {
        workbook->setProperty(BuiltinProperty::Title, oversize.fitting);
        workbook->saveAs(copy);
        EXPECT_EQ(propertyOf(copy, BuiltinProperty::Title), oversize.fitting);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Oversize, testing::ValuesIn(kOversized), [](const auto& info) {
    std::string name = info.param.name;
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    }
    return name;
});

} // namespace

namespace {

struct MainPartCase {
    const char* name;
    const char* contentType; // of the main part
    bool strict;             // a strict package's officeDocument relationship
    // The formatName the engine must report for that content type.
    const char* formatName;
};

// Each case pairs a main-part content type with the format name expected for it.
const MainPartCase kMainParts[] = {
    {"Docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml", false,
     "Office Open XML document"},
    {"Dotm", "application/vnd.ms-word.template.macroEnabledTemplate.main+xml", false, "Office Open XML document"},
    {"StrictDocx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml", true,
     "Office Open XML document"},
    {"Pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml", false,
     "Office Open XML presentation"},
    {"Ppsm", "application/vnd.ms-powerpoint.slideshow.macroEnabled.main+xml", false, "Office Open XML presentation"},
    {"Potx", "application/vnd.openxmlformats-officedocument.presentationml.template.main+xml", false,
     "Office Open XML presentation"},
    {"Xlsb", "application/vnd.ms-excel.sheet.binary.macroEnabled.main", false, "Office Open XML workbook"},
};

class MainPart : public testing::TestWithParam<MainPartCase> {};

// The main part's content type, not the name or the extension, says what a package is; documents and
// presentations keep their properties in the same parts as workbooks.
TEST_P(MainPart, NamesThePackageAndItSavesAlike)
{
    std::vector<TestEntry> entries = workbookEntries();
    std::string& types = entries[0].data;
    // Replaces the workbook's main content type; everything else in the package stays that of the
    // workbook.
    const std::string workbookType = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml";
    types.replace(types.find(workbookType), workbookType.size(), GetParam().contentType);
    // Swaps the transitional officeDocument relationship type for the strict one.
    if (GetParam().strict) {
        std::string& rels = entries[1].data;
        const std::string transitional =
            "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
        rels.replace(rels.find(transitional), transitional.size(),
                     "http://purl.oclc.org/ooxml/officeDocument/relationships/officeDocument");
    }
    TemporaryFolder folder;
    // Every case uses a .xlsx name, so only the content type can tell the formats apart.
    std::string path = folder.file("document.xlsx");
    writeFile(path, buildArchive({.entries = entries}).bytes);
    auto file = openDocument(path);
    EXPECT_EQ(file->formatName(), GetParam().formatName);
    EXPECT_EQ(file->property(BuiltinProperty::Title), "Old title");
    // Properties of documents and presentations are set and saved through the same property parts
    // as a workbook's.
    file->setProperty(BuiltinProperty::Title, "New title");
    file->setProperty(BuiltinProperty::Company, "Tarnwick");
    file->saveAs(folder.file("copy.xlsx"));
    auto copy = openDocument(folder.file("copy.xlsx"));
    EXPECT_EQ(copy->formatName(), GetParam().formatName);
    EXPECT_EQ(copy->property(BuiltinProperty::Title), "New title");
    EXPECT_EQ(copy->property(BuiltinProperty::Company), "Tarnwick");
}

// The case names already consist of letters only, so they serve as gtest names unchanged.
INSTANTIATE_TEST_SUITE_P(Table, MainPart, testing::ValuesIn(kMainParts),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
