// OpenDocument packages: the eight properties and the custom ones read from meta.xml where a conversion
// from Office Open XML puts them, the save that changes meta.xml alone (or adds it, listed in the
// manifest), and every other entry copied as it is.
#include "engine/Document.h"
#include "engine/EngineError.h"
#include "support/TestPackage.h"

#include <gtest/gtest.h>

namespace {

using namespace quillset::engine;
using quillset::test::buildArchive;
using quillset::test::entryData;
using quillset::test::readArchive;
using quillset::test::readFile;
using quillset::test::TemporaryFolder;
using quillset::test::TestEntry;
using quillset::test::writeFile;

// The media type of a text document, written as the mimetype entry and as the root entry of the
// manifest.
constexpr const char* kText = "application/vnd.oasis.opendocument.text";

// Lists the root "/" with the package type and content.xml, plus meta.xml only when listsMeta is
// true, so a package without meta.xml has a manifest that does not name it.
std::string manifestXml(const std::string& type, bool listsMeta)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<manifest:manifest "
           "xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\" manifest:version=\"1.3\">\n"
           " <manifest:file-entry manifest:full-path=\"/\" manifest:version=\"1.3\" manifest:media-type=\"" +
           type +
           "\"/>\n <manifest:file-entry manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\"/>\n" +
           (listsMeta ? " <manifest:file-entry manifest:full-path=\"meta.xml\" manifest:media-type=\"text/xml\"/>\n"
                      : "") +
           "</manifest:manifest>";
}

// Wraps children in office:meta inside office:document-meta, declaring the office, meta and dc
// prefixes and office:version 1.3; later tests replace the first "UTF-8" in the result to change
// the declared encoding.
std::string metaXml(const std::string& children)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document-meta "
           "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
           "xmlns:meta=\"urn:oasis:names:tc:opendocument:xmlns:meta:1.0\" "
           "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" office:version=\"1.3\"><office:meta>" +
           children + "</office:meta></office:document-meta>";
}

// A package: mimetype first and stored, content, the manifest, meta.xml when given, a picture.
std::vector<TestEntry> packageEntries(const std::string& meta, const std::string& type = kText)
{
    // Without meta.xml the order is mimetype, content.xml, Pictures/1.png, META-INF/manifest.xml;
    // the picture is 70000 stored bytes written with descriptor set.
    std::vector<TestEntry> entries = {
        {.name = "mimetype", .data = type, .method = 0},
        {.name = "content.xml",
         .data = "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:"
                 "xmlns:office:1.0\"><office:body/></office:document-content>"},
        {.name = "Pictures/1.png", .data = quillset::test::patternBytes(70000), .method = 0, .descriptor = true},
        {.name = "META-INF/manifest.xml", .data = manifestXml(type, !meta.empty())},
    };
    // meta.xml goes in at index 2, right after content.xml, so the manifest stays last and
    // meta.xml is record 2, which the byte-for-byte test skips.
    if (!meta.empty())
        entries.insert(entries.begin() + 2, {.name = "meta.xml", .data = meta});
    return entries;
}

// Holds the builtins both as dc and meta elements and as user-defined fields named Manager,
// OOXMLCorePropertyCategory and Company, plus custom fields of each value type; dc:creator holds
// the last editor, not the author.
const std::string kFullMeta =
    metaXml("<meta:generator>LibreOffice/7.4</meta:generator><dc:title>The title</dc:title>"
            "<dc:subject>The subject</dc:subject><dc:description>Some comments</dc:description>"
            "<meta:initial-creator>Ann Author</meta:initial-creator><dc:creator>Last Editor</dc:creator>"
            "<meta:keyword>one</meta:keyword><meta:keyword>two</meta:keyword>"
            "<meta:user-defined meta:name=\"Manager\">Mia Manager</meta:user-defined>"
            "<meta:user-defined meta:name=\"OOXMLCorePropertyCategory\">Reports</meta:user-defined>"
            "<meta:user-defined meta:name=\"Company\" meta:value-type=\"string\">Tarnwick Ltd</meta:user-defined>"
            "<meta:user-defined meta:name=\"Pages\" meta:value-type=\"float\">12</meta:user-defined>"
            "<meta:user-defined meta:name=\"Final\" meta:value-type=\"boolean\">true</meta:user-defined>"
            "<meta:user-defined meta:name=\"Due\" meta:value-type=\"date\">2024-05-01T00:00:00</meta:user-defined>"
            "<meta:user-defined meta:name=\"Spent\" meta:value-type=\"time\">PT2H</meta:user-defined>"
            "<meta:user-defined meta:name=\"Note\">plain</meta:user-defined>");

// Gives each test a temporary folder and a helper that writes a package into it.
class OpenDocument : public testing::Test {
protected:
    // Writes entries as an archive under name in the fixture's folder and returns its path; the
    // default name doc.odt lets later checks compare a copy against the source.
    std::string write(const std::vector<TestEntry>& entries, const std::string& name = "doc.odt")
    {
        std::string path = folder.file(name);
        writeFile(path, buildArchive({.entries = entries}).bytes);
        return path;
    }
    TemporaryFolder folder;
};

TEST_F(OpenDocument, ReadsTheEightPropertiesWhereAConversionPutsThem)
{
    auto file = openDocument(write(packageEntries(kFullMeta)));
    EXPECT_EQ(file->formatName(), "OpenDocument text");
    // Author comes from meta:initial-creator and Keywords joins the keyword elements with "; ".
    const std::pair<BuiltinProperty, const char*> expected[] = {
        {BuiltinProperty::Title, "The title"},      {BuiltinProperty::Subject, "The subject"},
        {BuiltinProperty::Author, "Ann Author"},    {BuiltinProperty::Manager, "Mia Manager"},
        {BuiltinProperty::Company, "Tarnwick Ltd"}, {BuiltinProperty::Category, "Reports"},
        {BuiltinProperty::Keywords, "one; two"},    {BuiltinProperty::Comments, "Some comments"}};
    for (auto [property, value] : expected)
        EXPECT_EQ(file->property(property), value) << nameOf(property);
    // The fields holding Manager, Category and Company are not listed as custom; the rest keep
    // their order, with float listed as number, time as other and an untyped field as text.
    EXPECT_EQ(file->customProperties(), (std::vector<CustomProperty>{{"Pages", "number", "12"},
                                                                     {"Final", "boolean", "true"},
                                                                     {"Due", "date", "2024-05-01T00:00:00"},
                                                                     {"Spent", "other", "PT2H"},
                                                                     {"Note", "text", "plain"}}));
}

struct ReadCase {
    const char* name;
    std::string meta;
    BuiltinProperty property;
    std::string expected;
};

// Each case opens a package whose meta.xml is meta and reads one property. With both a Category
// field and an OOXMLCorePropertyCategory field the latter wins though it comes second; prefixes
// count by namespace, so o: and d: work and a dc: bound elsewhere finds no title; dc:creator is
// not the Author; a root without office:meta reads empty; keywords "a", an empty one and "c d"
// join to "a; ; c d".
const ReadCase kReadCases[] = {
    {"PlainCategoryField", metaXml("<meta:user-defined meta:name=\"Category\">Plain</meta:user-defined>"),
     BuiltinProperty::Category, "Plain"},
    {"ConverterCategoryFirst",
     metaXml("<meta:user-defined meta:name=\"Category\">Plain</meta:user-defined>"
             "<meta:user-defined meta:name=\"OOXMLCorePropertyCategory\">Converted</meta:user-defined>"),
     BuiltinProperty::Category, "Converted"},
    {"OtherPrefixes",
     "<o:document-meta xmlns:o=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" xmlns:d=\"http://purl.org/dc/"
     "elements/1.1/\"><o:meta><d:title>Prefixed</d:title></o:meta></o:document-meta>",
     BuiltinProperty::Title, "Prefixed"},
    {"PrefixOfAnotherNamespace",
     "<office:document-meta xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
     "xmlns:dc=\"urn:example\"><office:meta><dc:title>Not a title</dc:title></office:meta></office:document-meta>",
     BuiltinProperty::Title, ""},
    // Only a character XML cannot hold is escaped; any other _xHHHH_ is text as it stands.
    {"Escapes", metaXml("<dc:subject>bell_x0007_ and _x005F_x0041_ _x000D_&#13;\t</dc:subject>"),
     BuiltinProperty::Subject, "bell\x07 and _x005F_x0041_ _x000D_\r\t"},
    {"CreatorIsNotTheAuthor", metaXml("<dc:creator>Last Editor</dc:creator>"), BuiltinProperty::Author, ""},
    {"NoMetaElement", "<office:document-meta xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\"/>",
     BuiltinProperty::Title, ""},
    {"KeywordsJoined", metaXml("<meta:keyword>a</meta:keyword><meta:keyword/><meta:keyword>c d</meta:keyword>"),
     BuiltinProperty::Keywords, "a; ; c d"},
};

class Reading : public testing::TestWithParam<ReadCase> {};

// Each case builds its own folder and file, so cases share no state.
TEST_P(Reading, FindsTheValue)
{
    TemporaryFolder folder;
    std::string path = folder.file("read.odt");
    writeFile(path, buildArchive({.entries = packageEntries(GetParam().meta)}).bytes);
    EXPECT_EQ(openDocument(path)->property(GetParam().property), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, Reading, testing::ValuesIn(kReadCases),
                         [](const auto& info) { return std::string(info.param.name); });

// type is the package's media type; withMimetype false drops the mimetype entry so the kind must
// come from the manifest's root entry.
struct KindCase {
    const char* name;
    std::string type;
    bool withMimetype;
    const char* formatName;
};

const KindCase kKinds[] = {
    {"Text", kText, true, "OpenDocument text"},
    {"TextTemplate", "application/vnd.oasis.opendocument.text-template", true, "OpenDocument text template"},
    {"Spreadsheet", "application/vnd.oasis.opendocument.spreadsheet", true, "OpenDocument spreadsheet"},
    {"SpreadsheetTemplate", "application/vnd.oasis.opendocument.spreadsheet-template", true,
     "OpenDocument spreadsheet template"},
    {"Presentation", "application/vnd.oasis.opendocument.presentation", true, "OpenDocument presentation"},
    {"PresentationTemplate", "application/vnd.oasis.opendocument.presentation-template", true,
     "OpenDocument presentation template"},
    {"ByManifestAlone", "application/vnd.oasis.opendocument.presentation", false, "OpenDocument presentation"},
};

class Kinds : public testing::TestWithParam<KindCase> {};

TEST_P(Kinds, AreNamedByTheirTypeNotTheirExtension)
{
    TemporaryFolder folder;
    // The .xlsx name shows that the extension plays no part in recognising the package.
    std::string path = folder.file("named.xlsx");
    std::vector<TestEntry> entries = packageEntries(kFullMeta, GetParam().type);
    // The mimetype entry is first, so erasing begin() drops it alone.
    if (!GetParam().withMimetype)
        entries.erase(entries.begin());
    writeFile(path, buildArchive({.entries = entries}).bytes);
    auto file = openDocument(path);
    EXPECT_EQ(file->formatName(), GetParam().formatName);
    // Saving and reading back a title checks that every kind is written as well as read.
    file->setProperty(BuiltinProperty::Title, "New");
    file->saveAs(folder.file("copy.xlsx"));
    EXPECT_EQ(openDocument(folder.file("copy.xlsx"))->property(BuiltinProperty::Title), "New");
}

INSTANTIATE_TEST_SUITE_P(Table, Kinds, testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(OpenDocument, SavingWithoutChangesGivesAByteIdenticalCopy)
{
    std::string path = write(packageEntries(kFullMeta));
    auto file = openDocument(path);
    // Setting the value the title already has counts as no change, so the copy must be
    // byte-identical.
    file->setProperty(BuiltinProperty::Title, "The title"); // the value it has
    file->saveAs(folder.file("copy.odt"));
    EXPECT_EQ(readFile(folder.file("copy.odt")), readFile(path));
}

TEST_F(OpenDocument, ChangesOnlyMetaXmlAndKeepsEveryOtherEntryByteForByte)
{
    // built keeps each entry's bytes as written in records, in entry order, so they can be
    // searched for in the copy.
    auto built = buildArchive({.entries = packageEntries(kFullMeta)});
    std::string path = folder.file("doc.odt");
    writeFile(path, built.bytes);
    auto file = openDocument(path);
    // A non-ASCII title and an empty Company exercise UTF-8 text and clearing a field in the same
    // save.
    file->setProperty(BuiltinProperty::Title, "Neu – ✓");
    file->setProperty(BuiltinProperty::Company, "");
    file->saveAs(folder.file("copy.odt"));
    std::string copy = readFile(folder.file("copy.odt"));
    // The copy must begin with the unchanged mimetype record.
    EXPECT_TRUE(copy.starts_with(built.records[0])) << "mimetype is no longer first and stored as it was";
    for (std::size_t i = 0; i < built.records.size(); ++i) {
        // Index 2 is meta.xml because packageEntries inserts it there; every other record must
        // appear unchanged somewhere in the copy.
        if (i != 2) { // meta.xml
            EXPECT_NE(copy.find(built.records[i]), std::string::npos) << "entry " << i << " changed";
        }
    }
    std::string meta = entryData(copy, "meta.xml");
    EXPECT_NE(meta.find("<dc:title>Neu – ✓</dc:title>"), std::string::npos) << meta;
    // Elements the engine does not edit, the generator and dc:creator, stay as they were.
    EXPECT_NE(meta.find("<meta:generator>LibreOffice/7.4</meta:generator>"), std::string::npos) << meta;
    EXPECT_NE(meta.find("<dc:creator>Last Editor</dc:creator>"), std::string::npos) << meta;
    auto reread = openDocument(folder.file("copy.odt"));
    // Company set to empty reads back empty, while the untouched Manager field keeps its value.
    EXPECT_EQ(reread->property(BuiltinProperty::Company), "");
    EXPECT_EQ(reread->property(BuiltinProperty::Manager), "Mia Manager");
    EXPECT_EQ(reread->customProperties(), file->customProperties());
}

TEST_F(OpenDocument, CreatesMetaXmlAndListsItInTheManifest)
{
    // Built with no meta.xml and a manifest that does not list it.
    std::string path = write(packageEntries(""));
    auto file = openDocument(path);
    EXPECT_EQ(file->property(BuiltinProperty::Title), "");
    for (BuiltinProperty property : kBuiltinProperties)
        file->setProperty(property, std::string(nameOf(property)) + " value");
    file->saveAs(folder.file("copy.odt"));
    std::string copy = readFile(folder.file("copy.odt"));
    auto entries = readArchive(copy);
    // The four original entries plus meta.xml, which is added after them.
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries.front().name, "mimetype");
    EXPECT_EQ(entries.back().name, "meta.xml");
    // The manifest gains an entry for the new part.
    EXPECT_NE(entryData(copy, "META-INF/manifest.xml").find("manifest:full-path=\"meta.xml\""), std::string::npos);
    EXPECT_NE(entryData(copy, "meta.xml").find("office:version=\"1.3\""), std::string::npos);
    auto reread = openDocument(folder.file("copy.odt"));
    for (BuiltinProperty property : kBuiltinProperties)
        EXPECT_EQ(reread->property(property), std::string(nameOf(property)) + " value");
}

// Each case sets one property in a package whose meta.xml is meta, then checks the written XML and
// reads the value back.
struct WriteCase {
    const char* name;
    std::string meta;
    BuiltinProperty property;
    std::string value;
    std::string written; // what meta.xml holds afterwards
    std::string gone;    // what it no longer holds ("" for nothing)
};

// Keywords "x; y" become one element and an empty value leaves office:meta empty; \x01 becomes
// _x0001_ and \r becomes &#13; while tab, newline and the literal _x0041_ and _x000D_ stay, with
// no _x005F_ added; &#13; elsewhere survives an edit to Subject; & < > are escaped, quotes are
// not; an existing Category field is reused, a new one is named OOXMLCorePropertyCategory; a float
// Manager turns string; two titles leave one holding c; a missing dc prefix is declared on the new
// element.
const WriteCase kWriteCases[] = {
    {"KeywordsBecomeOneElement", metaXml("<meta:keyword>a</meta:keyword><meta:keyword>b</meta:keyword>"),
     BuiltinProperty::Keywords, "x; y", "<meta:keyword>x; y</meta:keyword>", "<meta:keyword>b"},
    {"EmptyKeywordsLeaveNone", metaXml("<meta:keyword>a</meta:keyword><meta:keyword>b</meta:keyword>"),
     BuiltinProperty::Keywords, "", "<office:meta/>", "keyword"},
    {"ControlCharactersEscapedOthersKept", metaXml(""), BuiltinProperty::Comments,
     "a\x01"
     "b\rc\td\ne _x0041_ _x000D_",
     "<dc:description>a_x0001_b&#13;c\td\ne _x0041_ _x000D_</dc:description>", "_x005F_"},
    {"UntouchedCarriageReturnsKept",
     metaXml("<dc:title>a&#13;\nb</dc:title><meta:user-defined meta:name=\"c&#13;d\">e&#13;f</meta:user-defined>"),
     BuiltinProperty::Subject, "S", "<dc:title>a&#13;\nb</dc:title><meta:user-defined meta:name=\"c&#13;d\">e&#13;f<",
     ""},
    {"MarkupEscaped", metaXml(""), BuiltinProperty::Author, "Tom & Jerry <\"'>",
     "<meta:initial-creator>Tom &amp; Jerry &lt;\"'&gt;</meta:initial-creator>", ""},
    {"PlainCategoryFieldKept", metaXml("<meta:user-defined meta:name=\"Category\">Old</meta:user-defined>"),
     BuiltinProperty::Category, "New",
     "<meta:user-defined meta:name=\"Category\" meta:value-type=\"string\">New</meta:user-defined>", "Old"},
    {"NewCategoryFieldNamedAsConverted", metaXml(""), BuiltinProperty::Category, "New",
     "<meta:user-defined meta:name=\"OOXMLCorePropertyCategory\" meta:value-type=\"string\">New", ""},
    {"ManagerFieldOfAnotherTypeBecomesText",
     metaXml("<meta:user-defined meta:name=\"Manager\" meta:value-type=\"float\">3</meta:user-defined>"),
     BuiltinProperty::Manager, "Mia", "meta:value-type=\"string\">Mia</meta:user-defined>", "float"},
    {"DuplicateTitlesMerged", metaXml("<dc:title>a</dc:title><dc:title>b</dc:title>"), BuiltinProperty::Title, "c",
     "<dc:title>c</dc:title></office:meta>", "<dc:title>b"},
    {"NamespaceDeclaredWhereMissing",
     "<office:document-meta xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\"><office:meta/>"
     "</office:document-meta>",
     BuiltinProperty::Subject, "S", "<dc:subject xmlns:dc=\"http://purl.org/dc/elements/1.1/\">S</dc:subject>", ""},
};

class Writing : public testing::TestWithParam<WriteCase> {};

TEST_P(Writing, PutsTheValueWhereItBelongs)
{
    TemporaryFolder folder;
    std::string path = folder.file("write.odt");
    writeFile(path, buildArchive({.entries = packageEntries(GetParam().meta)}).bytes);
    auto file = openDocument(path);
    file->setProperty(GetParam().property, GetParam().value);
    file->saveAs(folder.file("copy.odt"));
    std::string meta = entryData(readFile(folder.file("copy.odt")), "meta.xml");
    // written is searched as a substring, so it may span several elements or end mid-element.
    EXPECT_NE(meta.find(GetParam().written), std::string::npos) << meta;
    if (!GetParam().gone.empty()) {
        EXPECT_EQ(meta.find(GetParam().gone), std::string::npos) << meta;
    }
    // Reading back must give exactly the value set, such as "x; y" for keywords or "" after
    // clearing them.
    EXPECT_EQ(openDocument(folder.file("copy.odt"))->property(GetParam().property), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(Table, Writing, testing::ValuesIn(kWriteCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(OpenDocument, EditsCustomPropertiesAsUserDefinedFields)
{
    auto file = openDocument(write(packageEntries(kFullMeta)));
    file->setCustomProperty("pages", "twelve"); // the stored name kept, the type now text
    // A new name is appended last; its & is escaped in the XML and reads back as &.
    file->setCustomProperty("Reviewer", "Ann & Bo");
    // The removal matches "Note" regardless of case; removing "Absent" is a no-op, not an error.
    file->removeCustomProperty("NOTE");
    file->removeCustomProperty("Absent");
    const std::vector<CustomProperty> wanted = {{"Pages", "text", "twelve"},
                                                {"Final", "boolean", "true"},
                                                {"Due", "date", "2024-05-01T00:00:00"},
                                                {"Spent", "other", "PT2H"},
                                                {"Reviewer", "text", "Ann & Bo"}};
    EXPECT_EQ(file->customProperties(), wanted);
    file->saveAs(folder.file("copy.odt"));
    auto reread = openDocument(folder.file("copy.odt"));
    EXPECT_EQ(reread->customProperties(), wanted);
    // Editing custom fields leaves the Manager field, which holds a builtin, in place.
    EXPECT_EQ(reread->property(BuiltinProperty::Manager), "Mia Manager");
}

TEST_F(OpenDocument, RefusesCustomNamesThatHoldBuiltinProperties)
{
    auto file = openDocument(write(packageEntries(kFullMeta)));
    // Each name is refused with Unsupported: the empty name, or one the engine reads as Manager,
    // Company or Category, matched regardless of case as "company" shows.
    for (const char* name : {"", "Manager", "company", "OOXMLCorePropertyCategory", "Category"}) {
        try {
            file->setCustomProperty(name, "x");
            // Reached only if the set did not throw.
            ADD_FAILURE() << "set the custom property \"" << name << "\"";
        } catch (const EngineError& error) {
            EXPECT_EQ(error.kind(), ErrorKind::Unsupported) << error.description();
        }
    }
    // Removing "Manager" as a custom property throws nothing and leaves the builtin.
    file->removeCustomProperty("Manager");
    EXPECT_EQ(file->property(BuiltinProperty::Manager), "Mia Manager");
    file->saveAs(folder.file("copy.odt"));
    // The refused sets and the ignored removal change nothing, so the copy equals doc.odt byte for
    // byte.
    EXPECT_EQ(readFile(folder.file("copy.odt")), readFile(folder.file("doc.odt")));
}

TEST_F(OpenDocument, SavesOntoItsOwnSource)
{
    std::string path = write(packageEntries(kFullMeta));
    auto file = openDocument(path);
    file->setProperty(BuiltinProperty::Subject, "Saved in place");
    // Saving onto the source path must replace the file.
    file->saveAs(path);
    EXPECT_EQ(openDocument(path)->property(BuiltinProperty::Subject), "Saved in place");
    // Afterwards the folder holds only doc.odt, so no other file is left beside it.
    EXPECT_EQ(folder.names(), std::vector<std::string>{"doc.odt"});
}

// A custom name in every form a user may type: each is stored so that both XML and the engine read it
// back unchanged, or refused with the reason.
struct NameCase {
    const char* name;
    std::string custom;
    std::string stored; // the attribute as written; "" when the name is refused
};

// \x01 is written _x0001_; tab, newline and carriage return become character references, since XML
// attribute normalisation turns raw whitespace into spaces; a literal _x0041_ is kept because only
// escapes of characters XML cannot hold are decoded. "odd_x0001_" is refused, as is
// "odd_x0001\x02", whose \x02 would be written _x0002_, making "odd_x0001_x0002_", in which
// _x0001_ reads back as \x01.
const NameCase kNameCases[] = {
    {"ControlCharacter", "ctl\x01", "meta:name=\"ctl_x0001_\""},
    {"TabLineFeedCarriageReturn", "a\tb\nc\rd", "meta:name=\"a&#09;b&#10;c&#13;d\""},
    {"LiteralEscapeKept", "var_x0041_name", "meta:name=\"var_x0041_name\""},
    {"LiteralEscapeOfAControlCharacter", "odd_x0001_", ""},
    {"LiteralEscapeClosedByAControlCharacter", "odd_x0001\x02", ""},
};

class Names : public testing::TestWithParam<NameCase> {};

TEST_P(Names, AreStoredSoThatTheyReadBackOrAreRefused)
{
    TemporaryFolder folder;
    std::string path = folder.file("names.odt");
    writeFile(path, buildArchive({.entries = packageEntries(metaXml(""))}).bytes);
    auto file = openDocument(path);
    // An empty stored marks a refused name: the set must throw this exact message and nothing is
    // saved.
    if (GetParam().stored.empty()) {
        EXPECT_EQ(quillset::test::engineErrorOf([&] { file->setCustomProperty(GetParam().custom, "v"); }),
                  quillset::test::engineFailure(ErrorKind::Unsupported,
                                                "Cannot set the custom property \"" + GetParam().custom + "\" of \"" +
                                                    path +
                                                    "\": the text holds \"_x0001_\", which this format would read "
                                                    "back as the character it names"));
        return;
    }
    file->setCustomProperty(GetParam().custom, "v");
    file->saveAs(folder.file("copy.odt"));
    std::string meta = entryData(readFile(folder.file("copy.odt")), "meta.xml");
    EXPECT_NE(meta.find(GetParam().stored), std::string::npos) << meta;
    // Reading the copy back must give the name exactly as typed.
    EXPECT_EQ(openDocument(folder.file("copy.odt"))->customProperties(),
              (std::vector<CustomProperty>{{GetParam().custom, "text", "v"}}));
}

INSTANTIATE_TEST_SUITE_P(Table, Names, testing::ValuesIn(kNameCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(OpenDocument, AFieldNameThatIsNotUtf8IsListedAndSetAgain)
{
    // The byte \x95 makes the field name invalid UTF-8.
    auto file = openDocument(
        write(packageEntries(metaXml("<meta:user-defined meta:name=\"App\x95on\">1</meta:user-defined>"))));
    // The engine lists the name with that byte replaced by U+FFFD, encoded EF BF BD.
    ASSERT_EQ(file->customProperties(), (std::vector<CustomProperty>{{"App\xEF\xBF\xBDon", "text", "1"}}));
    // Setting the listed name finds the stored field again, so the list stays one entry with the
    // new value.
    file->setCustomProperty(file->customProperties().front().name, "2");
    file->saveAs(folder.file("copy.odt"));
    EXPECT_EQ(openDocument(folder.file("copy.odt"))->customProperties(),
              (std::vector<CustomProperty>{{"App\xEF\xBF\xBDon", "text", "2"}}));
}

// Parts in the default namespace: what the save adds must be in the namespace the part uses, with
// every prefix bound.
TEST_F(OpenDocument, WritesIntoPartsInTheDefaultNamespace)
{
    std::vector<TestEntry> entries = packageEntries("");
    // With no meta.xml the manifest is the last entry, replaced here by one in the default
    // namespace whose attributes use the manifest prefix bound to the same URI.
    entries.back().data = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><manifest xmlns=\"urn:oasis:names:tc:"
                          "opendocument:xmlns:manifest:1.0\" xmlns:manifest=\"urn:oasis:names:tc:opendocument:"
                          "xmlns:manifest:1.0\"><file-entry manifest:full-path=\"/\" manifest:media-type=\"" +
                          std::string(kText) + "\"/><file-entry manifest:full-path=\"content.xml\"/></manifest>";
    auto file = openDocument(write(entries));
    file->setProperty(BuiltinProperty::Title, "T");
    file->saveAs(folder.file("copy.odt"));
    // The added entry is an unprefixed file-entry like the others, with prefixed attributes.
    EXPECT_NE(entryData(readFile(folder.file("copy.odt")), "META-INF/manifest.xml")
                  .find("<file-entry manifest:full-path=\"meta.xml\" manifest:media-type=\"text/xml\"/>"),
              std::string::npos);

    // A user-defined field in the default namespace of the meta URI, with its name attribute
    // through the meta prefix that metaXml declares.
    file = openDocument(
        write(packageEntries(
                  metaXml("<user-defined xmlns=\"urn:oasis:names:tc:opendocument:xmlns:meta:1.0\" meta:name=\"Keep\">k"
                          "</user-defined>")),
              "field.odt"));
    file->setCustomProperty("Keep", "new");
    file->saveAs(folder.file("field-copy.odt"));
    // The field is rewritten in place: its unprefixed element stays and gains the string value
    // type.
    EXPECT_NE(entryData(readFile(folder.file("field-copy.odt")), "meta.xml")
                  .find("meta:name=\"Keep\" meta:value-type=\"string\">new</user-defined>"),
              std::string::npos);
}

TEST_F(OpenDocument, RefusesAPackageWhoseMimetypeNamesNoOpenDocumentType)
{
    // Three mimetype entries that name no OpenDocument type: a PNG signature followed by 300
    // bytes, the signature alone, and text/plain.
    for (std::string mimetype : {std::string("\x89PNG\r\n\x1a\n") + std::string(300, 'x'), std::string("\x89PNG"),
                                 std::string("text/plain")}) {
        std::vector<TestEntry> entries = packageEntries(kFullMeta);
        entries.front().data = mimetype;
        std::string path = write(entries);
        // Each must fail on opening with Unsupported and this exact message.
        EXPECT_EQ(quillset::test::engineErrorOf([&] { openDocument(path); }),
                  quillset::test::engineFailure(ErrorKind::Unsupported,
                                                "Cannot open \"" + path +
                                                    "\": its mimetype entry names no OpenDocument type, so it is "
                                                    "not a document other programs open as one"));
    }
}

// A part in an encoding that pugixml reads as UTF-8 is decoded by its declaration, and written again
// as UTF-8 with a declaration that says so.
TEST_F(OpenDocument, ReadsPartsInOtherEncodingsAndWritesThemAsUtf8)
{
    // Each case gives the declared encoding, the raw title bytes in it, and the UTF-8 text the
    // engine must read.
    struct {
        std::string declared;
        std::string title;
        std::string read;
    } cases[] = {
        {"windows-1252", "Gr\xF6\xDF\x80", "Größ€"},
        {"US-ASCII", "plain", "plain"},
        {"ISO-8859-15", "\xA4", "€"},
    };
    for (const auto& item : cases) {
        std::string meta = metaXml("<dc:title>" + item.title + "</dc:title>");
        // Replaces the first "UTF-8", the one in the XML declaration, with the case's encoding.
        meta.replace(meta.find("UTF-8"), 5, item.declared);
        auto file = openDocument(write(packageEntries(meta)));
        EXPECT_EQ(file->property(BuiltinProperty::Title), item.read) << item.declared;
        // Changing Subject makes the save write meta.xml, which is then inspected.
        file->setProperty(BuiltinProperty::Subject, "Größe");
        file->saveAs(folder.file("copy.odt"));
        std::string written = entryData(readFile(folder.file("copy.odt")), "meta.xml");
        // 38 characters is exactly the declaration, so the copy must start with a UTF-8
        // declaration.
        EXPECT_EQ(written.substr(0, 38), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>") << written;
        // The untouched title is now in UTF-8, and the new subject follows it.
        EXPECT_NE(written.find("<dc:title>" + item.read + "</dc:title><dc:subject>Größe</dc:subject>"),
                  std::string::npos)
            << written;
    }
    std::string meta = metaXml("<dc:title>x</dc:title>");
    // An encoding name the engine does not know makes opening fail as Damaged with this message.
    meta.replace(meta.find("UTF-8"), 5, "x-no-such-encoding");
    std::string path = write(packageEntries(meta));
    EXPECT_EQ(quillset::test::engineErrorOf([&] { openDocument(path); }),
              quillset::test::engineFailure(ErrorKind::Damaged,
                                            "Cannot open \"" + path +
                                                "\": the metadata part \"meta.xml\" declares the encoding "
                                                "\"x-no-such-encoding\", which is unknown here or which its bytes "
                                                "are not in"));
}

TEST_F(OpenDocument, RefusesAMetaPartItCannotRead)
{
    // A document-meta root in a namespace other than the office one counts as an unexpected root
    // element.
    std::string path = write(packageEntries("<office:document-meta xmlns:office=\"urn:x\"/>"));
    EXPECT_EQ(quillset::test::engineErrorOf([&] { openDocument(path); }),
              quillset::test::engineFailure(ErrorKind::Damaged,
                                            "Cannot open \"" + path +
                                                "\": the file is damaged: the metadata part \"meta.xml\" has an "
                                                "unexpected root element"));
    // Truncated XML that cannot be parsed must also fail as damaged; only that phrase is checked.
    std::string broken = write(packageEntries("<office:document-meta"), "broken.odt");
    EXPECT_NE(quillset::test::engineErrorOf([&] { openDocument(broken); }).find("damaged: "), std::string::npos);
}

} // namespace
