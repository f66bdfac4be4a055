// Custom properties of Office Open XML packages: each stored type as read, and set, replace, remove and
// a part made where the package has none, with every other entry kept byte for byte.
#include "engine/Document.h"
#include "engine/EngineError.h"
#include "support/TestPackage.h"

#include <gtest/gtest.h>
#include <set>

using namespace quillset::test;
using namespace quillset::engine;

namespace {

// The fmtid that property() puts on every property it builds; the tests that compare a whole saved
// part, or look for a new property's markup, also expect the engine to give this fmtid to the
// properties it adds.
constexpr const char* kFmtid = "{D5CDD505-2E9C-101B-9397-08002B2CF9AE}";

// Builds a complete custom part: a UTF-8 declaration ended by CRLF, then a root with the part's
// default namespace and vt bound to the value types. Saved parts are compared to its output byte
// for byte, so this is the exact form the engine is expected to write.
std::string customXml(const std::string& children)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
           "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/custom-properties\" "
           "xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\">" +
           children + "</Properties>";
}

// Inserts name and value verbatim, with no escaping, so callers pass markup that is already
// escaped, such as &#13; or &amp;.
std::string property(int pid, const std::string& name, const std::string& value)
{
    return "<property fmtid=\"" + std::string(kFmtid) + "\" pid=\"" + std::to_string(pid) + "\" name=\"" + name +
           "\">" + value + "</property>";
}

class CustomProperties : public testing::Test {
protected:
    // Keeps the built archive in built_ so that saveKeeping and the byte comparisons can see the
    // source bytes. Every call writes the same Book.xlsx and replaces built_, so a test that calls
    // it twice compares against the second source only.
    std::string writeSource(const std::vector<TestEntry>& entries)
    {
        built_ = buildArchive({.entries = entries});
        std::string path = folder_.file("Book.xlsx");
        writeFile(path, built_.bytes);
        return path;
    }
    // Saves a copy and checks that every entry but those named kept its bytes.
    std::string saveKeeping(Document& workbook, const std::set<std::string>& changed)
    {
        // Always copy.xlsx, which the tests reopen by that name after the save.
        std::string copy = folder_.file("copy.xlsx");
        workbook.saveAs(copy);
        std::string bytes = readFile(copy);
        // Entries are matched by index, not by name, so the save must keep the source's entry
        // order; new entries may only come after the old ones.
        std::vector<ReadEntry> before = readArchive(built_.bytes), after = readArchive(bytes);
        // A save may add entries, for example a new custom part, but it must not drop any.
        EXPECT_GE(after.size(), before.size());
        // The loop stops at the shorter list, so appended entries are left to the caller to check.
        for (std::size_t i = 0; i < before.size() && i < after.size(); ++i) {
            EXPECT_EQ(after[i].name, before[i].name);
            if (!changed.contains(before[i].name)) {
                EXPECT_EQ(after[i].data, before[i].data) << before[i].name;
            }
        }
        return bytes;
    }

    TemporaryFolder folder_;
    // The source archive as last built; saveKeeping and the identical-copy test compare saved
    // bytes against it.
    BuiltArchive built_;
};

struct ReadCase {
    const char* name;
    std::string value; // the property's value element
    // Expected reading: name, the engine's type word (text, integer, number, boolean, date or
    // other) and the value text after XML and _xHHHH_ decoding.
    CustomProperty expected;
};

// Each stored vt type and the reading expected for it. Several vt types share one type word, and
// numbers keep their stored text ("12.3400" stays as written). bool takes true, 1 and 0, and
// "maybe" falls to other with its raw text. A vector reads as its items' text run together ("a"
// and "b" give "ab"). An element outside the value-types namespace, or no element at all, gives
// other.
const ReadCase kReadCases[] = {
    {"lpwstr", "<vt:lpwstr>Wide &amp; _x0007_bell</vt:lpwstr>", {"P", "text", "Wide & \abell"}},
    {"lpstr", "<vt:lpstr>Narrow</vt:lpstr>", {"P", "text", "Narrow"}},
    {"bstr", "<vt:bstr>Basic</vt:bstr>", {"P", "text", "Basic"}},
    {"i1", "<vt:i1>-5</vt:i1>", {"P", "integer", "-5"}},
    {"i4", "<vt:i4>123456</vt:i4>", {"P", "integer", "123456"}},
    {"i8", "<vt:i8>-9000000000</vt:i8>", {"P", "integer", "-9000000000"}},
    {"int", "<vt:int>7</vt:int>", {"P", "integer", "7"}},
    {"ui2", "<vt:ui2>65535</vt:ui2>", {"P", "integer", "65535"}},
    {"uint", "<vt:uint>8</vt:uint>", {"P", "integer", "8"}},
    {"r8", "<vt:r8>3.25</vt:r8>", {"P", "number", "3.25"}},
    {"r4", "<vt:r4>1.5</vt:r4>", {"P", "number", "1.5"}},
    {"decimal", "<vt:decimal>10.01</vt:decimal>", {"P", "number", "10.01"}},
    {"cy", "<vt:cy>12.3400</vt:cy>", {"P", "number", "12.3400"}},
    {"bool_true", "<vt:bool>true</vt:bool>", {"P", "boolean", "true"}},
    {"bool_one", "<vt:bool>1</vt:bool>", {"P", "boolean", "true"}},
    {"bool_false", "<vt:bool>0</vt:bool>", {"P", "boolean", "false"}},
    {"bool_garbled", "<vt:bool>maybe</vt:bool>", {"P", "other", "maybe"}},
    {"filetime", "<vt:filetime>2021-03-04T05:06:07Z</vt:filetime>", {"P", "date", "2021-03-04T05:06:07Z"}},
    {"date", "<vt:date>2021-03-04T00:00:00Z</vt:date>", {"P", "date", "2021-03-04T00:00:00Z"}},
    {"vector",
     "<vt:vector size=\"2\" baseType=\"lpwstr\"><vt:lpwstr>a</vt:lpwstr><vt:lpwstr>b</vt:lpwstr></vt:vector>",
     {"P", "other", "ab"}},
    {"foreign_namespace", "<x:lpwstr xmlns:x=\"urn:other\">t</x:lpwstr>", {"P", "other", "t"}},
    {"no_value", "", {"P", "other", ""}},
};

class ReadsType : public CustomProperties, public testing::WithParamInterface<ReadCase> {};

TEST_P(ReadsType, AsTheProjectNamesIt)
{
    // Each case is stored as a single property with pid 2 and the name P, so only the value
    // element differs between cases.
    auto workbook =
        openDocument(writeSource(workbookEntriesWithCustomPart(customXml(property(2, "P", GetParam().value)))));
    EXPECT_EQ(workbook->customProperties(), std::vector<CustomProperty>{GetParam().expected});
}

// Names each instantiated test after the case's name field, so a failure shows which stored type
// it came from.
INSTANTIATE_TEST_SUITE_P(Table, ReadsType, testing::ValuesIn(kReadCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The pids are stored out of order (2, 7, 3), so the highest pid is 7, not the last one. Tests
// below expect a new property to get 8.
const std::string kThree = property(2, "Client", "<vt:lpwstr>Acme</vt:lpwstr>") +
                           property(7, "Count", "<vt:i4>42</vt:i4>") +
                           property(3, "Checked", "<vt:bool>false</vt:bool>");

// Properties come back in the order the file lists them, not in pid order. Names are decoded: &#9;
// becomes a tab and _x0007_ becomes \a. An empty <vt:lpwstr/> reads as text with the value "".
TEST_F(CustomProperties, ReadsInTheFileOrderWithNamesDecoded)
{
    auto workbook = openDocument(
        writeSource(workbookEntriesWithCustomPart(customXml(kThree + property(9, "Tab&#9;_x0007_", "<vt:lpwstr/>")))));
    std::vector<CustomProperty> expected = {{"Client", "text", "Acme"},
                                            {"Count", "integer", "42"},
                                            {"Checked", "boolean", "false"},
                                            {"Tab\t\a", "text", ""}};
    EXPECT_EQ(workbook->customProperties(), expected);
}

// A set rewrites the part: what it did not touch reads back as before, carriage returns and the text of
// a part in another encoding included, and the part's declaration names the encoding written.
TEST_F(CustomProperties, ASetKeepsWhatItDidNotTouch)
{
    // part is the source custom part, before is what it must read as, and written is markup the
    // rewritten part must contain.
    struct {
        const char* name;
        std::string part;
        std::vector<CustomProperty> before;
        std::string written;
    } cases[] = {
        {"carriage returns",
         customXml(property(2, "cr&#13;name", "<vt:lpwstr>a&#13;\nb</vt:lpwstr>")),
         {{"cr\rname", "text", "a\r\nb"}},
         "name=\"cr&#13;name\"><vt:lpwstr>a&#13;\nb</vt:lpwstr>"},
        {"windows-1252",
         "<?xml version=\"1.0\" encoding=\"windows-1252\" standalone=\"yes\"?>\r\n" +
             customXml(property(2,
                                "Gr\xF6\xDF"
                                "e",
                                "<vt:lpwstr>\x80 \xE9t\xE9</vt:lpwstr>"))
                 .substr(57),
         {{"Größe", "text", "€ été"}},
         "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<Properties"},
    };
    // Each case writes Book.xlsx again, so built_ and the copy belong to the current case only.
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        // The windows-1252 case uses substr(57) to drop the 57-byte UTF-8 declaration that
        // customXml starts with, counting its CRLF. The windows-1252 declaration put in front then
        // stands alone.
        auto workbook = openDocument(writeSource(workbookEntriesWithCustomPart(item.part)));
        ASSERT_EQ(workbook->customProperties(), item.before);
        // The added value holds non-ASCII text, so after the rewrite it must still read back
        // correctly next to properties that came from the other encoding.
        workbook->setCustomProperty("Added", "Größe");
        std::string bytes = saveKeeping(*workbook, {"docProps/custom.xml"});
        std::string part = entryData(bytes, "docProps/custom.xml");
        // For the carriage-return case, the CR must be written again as &#13; while the LF stays a
        // literal newline. For windows-1252, the rewritten part must declare UTF-8.
        EXPECT_NE(part.find(item.written), std::string::npos) << part;
        std::vector<CustomProperty> after = item.before;
        after.push_back({"Added", "text", "Größe"});
        std::string copy = folder_.file("copy.xlsx");
        // The reopened copy must list the untouched property exactly as before, followed by the
        // added one as text.
        EXPECT_EQ(openDocument(copy)->customProperties(), after);
    }
}

TEST_F(CustomProperties, AddsANewPropertyWithTheNextFreePid)
{
    auto workbook = openDocument(writeSource(workbookEntriesWithCustomPart(customXml(kThree))));
    workbook->setCustomProperty("Reviewer", "Dana");
    std::string bytes = saveKeeping(*workbook, {"docProps/custom.xml"});
    // The new property is appended after the existing ones with pid 8, one above the highest
    // stored pid 7, and everything before it is unchanged.
    EXPECT_EQ(entryData(bytes, "docProps/custom.xml"),
              customXml(kThree + property(8, "Reviewer", "<vt:lpwstr>Dana</vt:lpwstr>")));
    // A part already exists, so adding a property creates no new entry.
    EXPECT_EQ(readArchive(bytes).size(), readArchive(built_.bytes).size());
}

TEST_F(CustomProperties, ANewPidStaysInTheRangeOfAnInteger)
{
    // The highest pid leaves no room above; one past any integer is no pid at all.
    auto workbook = openDocument(writeSource(workbookEntriesWithCustomPart(
        customXml(property(2, "A", "<vt:i4>1</vt:i4>") + property(2147483647, "B", "<vt:i4>2</vt:i4>") +
                  "<property fmtid=\"x\" pid=\"99999999999999999999999\" name=\"C\"><vt:i4>3</vt:i4></property>"))));
    // One above 2147483647 does not fit an int, and C's pid reads as no pid. The test expects 3,
    // the first value above the pid 2 that A already uses.
    workbook->setCustomProperty("D", "new");
    workbook->saveAs(folder_.file("copy.xlsx"));
    std::string custom = entryData(readFile(folder_.file("copy.xlsx")), "docProps/custom.xml");
    EXPECT_NE(custom.find("pid=\"3\" name=\"D\""), std::string::npos) << custom;
}

TEST_F(CustomProperties, ReplacesByNameWithoutRegardToCaseKeepingTheStoredName)
{
    auto workbook = openDocument(writeSource(workbookEntriesWithCustomPart(customXml(kThree))));
    // COUNT finds Count without regard to case. The stored name and pid 7 are kept, and the value
    // becomes text (lpwstr) in place of i4.
    workbook->setCustomProperty("COUNT", "forty-two");
    std::vector<CustomProperty> expected = {
        {"Client", "text", "Acme"}, {"Count", "text", "forty-two"}, {"Checked", "boolean", "false"}};
    EXPECT_EQ(workbook->customProperties(), expected);
    std::string bytes = saveKeeping(*workbook, {"docProps/custom.xml"});
    EXPECT_EQ(entryData(bytes, "docProps/custom.xml"),
              customXml(property(2, "Client", "<vt:lpwstr>Acme</vt:lpwstr>") +
                        property(7, "Count", "<vt:lpwstr>forty-two</vt:lpwstr>") +
                        property(3, "Checked", "<vt:bool>false</vt:bool>")));
    // The reopened copy must read the same as the edited document did before the save.
    EXPECT_EQ(openDocument(folder_.file("copy.xlsx"))->customProperties(), expected);
}

TEST_F(CustomProperties, RemovesEveryPropertyOfTheName)
{
    auto workbook = openDocument(writeSource(
        workbookEntriesWithCustomPart(customXml(kThree + property(8, "client", "<vt:lpwstr>dup</vt:lpwstr>")))));
    // Removes both Client (pid 2) and client (pid 8), since names match without regard to case.
    workbook->removeCustomProperty("CLIENT");
    // Removing a name that no property has is not an error and leaves the part as it is.
    workbook->removeCustomProperty("Absent");
    std::string bytes = saveKeeping(*workbook, {"docProps/custom.xml"});
    EXPECT_EQ(entryData(bytes, "docProps/custom.xml"), customXml(property(7, "Count", "<vt:i4>42</vt:i4>") +
                                                                 property(3, "Checked", "<vt:bool>false</vt:bool>")));
}

TEST_F(CustomProperties, ASetReplacesTheFirstOfTwoOfTheNameAndDropsTheOther)
{
    auto workbook = openDocument(writeSource(
        workbookEntriesWithCustomPart(customXml(kThree + property(8, "client", "<vt:lpwstr>dup</vt:lpwstr>")))));
    // Replaces Client (pid 2), the first of the two, and drops the later client (pid 8), so the
    // reopened copy lists the name once.
    workbook->setCustomProperty("Client", "One");
    workbook->saveAs(folder_.file("copy.xlsx"));
    std::vector<CustomProperty> expected = {
        {"Client", "text", "One"}, {"Count", "integer", "42"}, {"Checked", "boolean", "false"}};
    EXPECT_EQ(openDocument(folder_.file("copy.xlsx"))->customProperties(), expected);
}

// Each edit below leaves the values as they were, so the whole saved archive must equal the source
// byte for byte, not just its entries.
TEST_F(CustomProperties, SavingWithoutAChangeGivesAByteIdenticalCopy)
{
    std::string path = writeSource(workbookEntriesWithCustomPart(customXml(kThree)));
    auto workbook = openDocument(path);
    workbook->setCustomProperty("client", "Acme"); // the value it has
    workbook->removeCustomProperty("Nothing");
    // An add followed by a removal under another case cancels out and leaves nothing to write.
    workbook->setCustomProperty("Temporary", "x");
    workbook->removeCustomProperty("temporary");
    workbook->saveAs(folder_.file("copy.xlsx"));
    EXPECT_EQ(readFile(folder_.file("copy.xlsx")), built_.bytes);
}

TEST_F(CustomProperties, CreatesThePartItsRelationshipAndContentTypeWhenMissing)
{
    std::vector<TestEntry> entries = workbookEntries();
    // The usual name is taken by an entry that is not a custom part.
    entries.push_back({.name = "docProps/custom.xml", .data = "<other/>"});
    auto workbook = openDocument(writeSource(entries));
    EXPECT_TRUE(workbook->customProperties().empty());
    workbook->setCustomProperty("Project", "Quill");
    // Only the content types and the package relationships may change among the existing entries;
    // the new part comes after them.
    std::string bytes = saveKeeping(*workbook, {"[Content_Types].xml", "_rels/.rels"});
    std::vector<ReadEntry> after = readArchive(bytes);
    // Exactly one entry is added, and it is the last one.
    ASSERT_EQ(after.size(), entries.size() + 1);
    EXPECT_EQ(after.back().name, "docProps/custom1.xml");
    EXPECT_EQ(after.back().data,
              "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
              "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/custom-properties\" "
              "xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\">" +
                  property(2, "Project", "<vt:lpwstr>Quill</vt:lpwstr>") + "</Properties>");
    EXPECT_NE(entryData(bytes, "_rels/.rels")
                  .find("<Relationship Id=\"rId4\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                        "relationships/custom-properties\" Target=\"docProps/custom1.xml\"/>"),
              std::string::npos)
        << entryData(bytes, "_rels/.rels");
    EXPECT_NE(entryData(bytes, "[Content_Types].xml")
                  .find("<Override PartName=\"/docProps/custom1.xml\" "
                        "ContentType=\"application/vnd.openxmlformats-officedocument.custom-properties+xml\"/>"),
              std::string::npos);
    // The new part, its relationship and its override must be enough for a fresh open to find the
    // property, and the built-in Title must read as before.
    auto copy = openDocument(folder_.file("copy.xlsx"));
    EXPECT_EQ(copy->customProperties(), (std::vector<CustomProperty>{{"Project", "text", "Quill"}}));
    EXPECT_EQ(copy->property(BuiltinProperty::Title), "Old title");
}

TEST_F(CustomProperties, AStrictPackageGetsAStrictPart)
{
    std::vector<TestEntry> entries = workbookEntries();
    // entries[1] is used as the package relationships. It must contain the transitional
    // officeDocument type, because find would otherwise give npos and replace would throw.
    std::string& rels = entries[1].data;
    const std::string transitional =
        "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
    rels.replace(rels.find(transitional), transitional.size(),
                 "http://purl.oclc.org/ooxml/officeDocument/relationships/officeDocument");
    auto workbook = openDocument(writeSource(entries));
    workbook->setCustomProperty("Strict", "yes");
    workbook->saveAs(folder_.file("copy.xlsx"));
    std::string bytes = readFile(folder_.file("copy.xlsx"));
    // With no entry in the way, the new part takes the usual name docProps/custom.xml, and it uses
    // the strict namespaces because the package's main relationship is strict.
    EXPECT_NE(entryData(bytes, "docProps/custom.xml")
                  .find("<Properties xmlns=\"http://purl.oclc.org/ooxml/officeDocument/customProperties\" "
                        "xmlns:vt=\"http://purl.oclc.org/ooxml/officeDocument/docPropsVTypes\">"),
              std::string::npos);
    EXPECT_NE(entryData(bytes, "_rels/.rels")
                  .find("http://purl.oclc.org/ooxml/officeDocument/relationships/customProperties"),
              std::string::npos);
    EXPECT_EQ(openDocument(folder_.file("copy.xlsx"))->customProperties(),
              (std::vector<CustomProperty>{{"Strict", "text", "yes"}}));
}

TEST_F(CustomProperties, ReusesPrefixesInScopeOrDeclaresOneOnTheValue)
{
    // Values in a namespace bound to "v" on the root; then in a part that binds no prefix to it.
    std::string prefixed = "<?xml version=\"1.0\"?><op:Properties "
                           "xmlns:op=\"http://schemas.openxmlformats.org/officeDocument/2006/custom-properties\" "
                           "xmlns:v=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\">" +
                           std::string("<op:property fmtid=\"") + kFmtid +
                           "\" pid=\"2\" name=\"A\"><v:i4>1</v:i4></op:property>" + "</op:Properties>";
    // Root and property use the prefix op, and the value types use v. Both the replaced A and the
    // new B must keep these prefixes rather than bring in new ones.
    auto workbook = openDocument(writeSource(workbookEntriesWithCustomPart(prefixed)));
    workbook->setCustomProperty("A", "one");
    workbook->setCustomProperty("B", "two");
    workbook->saveAs(folder_.file("copy.xlsx"));
    std::string custom = entryData(readFile(folder_.file("copy.xlsx")), "docProps/custom.xml");
    // B gets pid 3, one above A's pid 2, and the fmtid kFmtid.
    EXPECT_NE(custom.find("name=\"A\"><v:lpwstr>one</v:lpwstr></op:property><op:property fmtid=\"" +
                          std::string(kFmtid) + "\" pid=\"3\" name=\"B\"><v:lpwstr>two</v:lpwstr></op:property>"),
              std::string::npos)
        << custom;

    // vt is bound to another namespace here, so the engine cannot reuse it and must declare the
    // value-types namespace on the value element itself.
    std::string bare = "<?xml version=\"1.0\"?><Properties "
                       "xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/custom-properties\" "
                       "xmlns:vt=\"urn:not-the-value-types\"/>";
    // Overwrites Book.xlsx and built_, and drops the previously opened document.
    workbook = openDocument(writeSource(workbookEntriesWithCustomPart(bare)));
    workbook->setCustomProperty("C", "three");
    workbook->saveAs(folder_.file("copy.xlsx"));
    custom = entryData(readFile(folder_.file("copy.xlsx")), "docProps/custom.xml");
    EXPECT_NE(custom.find("<vt:lpwstr xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                          "docPropsVTypes\">three</vt:lpwstr>"),
              std::string::npos)
        << custom;
    EXPECT_EQ(openDocument(folder_.file("copy.xlsx"))->customProperties(),
              (std::vector<CustomProperty>{{"C", "text", "three"}}));
}

// Repeats numbered words until there are at least 2000 characters, then cuts to exactly 2000,
// which may end partway through a word.
std::string longText()
{
    std::string text;
    for (int i = 0; text.size() < 2000; ++i)
        text += "word" + std::to_string(i) + " ";
    text.resize(2000);
    return text;
}

struct TextCase {
    const char* label;
    std::string name;
    std::string text;
    std::string stored; // how the value element's text is written
};

// Control characters are written as _xHHHH_, with CR as _x000D_, while tab and LF stay literal. A
// literal _x0041_ is kept by escaping its leading underscore as _x005F_. Only &, < and > become
// entities; quotes stay as they are.
const TextCase kTexts[] = {
    {"non_ascii", "Kunde – 顧客", "Überschrift ✓ \xF0\x9F\x98\x80", "Überschrift ✓ \xF0\x9F\x98\x80"},
    {"control_character", "Bell\x07", "ring\x07 CR\r LF\n tab\t", "ring_x0007_ CR_x000D_ LF\n tab\t"},
    {"markup", "A & <B> \"C\" 'D'", "Tom & Jerry <tj@example.com> \"q\" 'a'",
     "Tom &amp; Jerry &lt;tj@example.com&gt; \"q\" 'a'"},
    {"literal_escape", "_x0041_", "keep _x0041_ literal", "keep _x005F_x0041_ literal"},
    {"long", "Long", longText(), longText()},
    {"empty", "Empty", "", ""},
};

class SetsText : public CustomProperties, public testing::WithParamInterface<TextCase> {};

TEST_P(SetsText, AndReadsItBack)
{
    auto workbook = openDocument(writeSource(workbookEntriesWithCustomPart(customXml(kThree))));
    workbook->setCustomProperty(GetParam().name, GetParam().text);
    std::string bytes = saveKeeping(*workbook, {"docProps/custom.xml"});
    std::string custom = entryData(bytes, "docProps/custom.xml");
    // An empty stored text is expected as a self-closing element.
    std::string value = GetParam().stored.empty() ? "<vt:lpwstr/>" : "<vt:lpwstr>" + GetParam().stored + "</vt:lpwstr>";
    // The new property must be the last one in the part.
    EXPECT_NE(custom.find(value + "</property></Properties>"), std::string::npos) << custom;
    std::vector<CustomProperty> read = openDocument(folder_.file("copy.xlsx"))->customProperties();
    // Four properties: the three from kThree and the new one.
    ASSERT_EQ(read.size(), 4u);
    EXPECT_EQ(read.back(), (CustomProperty{GetParam().name, "text", GetParam().text}));
}

INSTANTIATE_TEST_SUITE_P(Table, SetsText, testing::ValuesIn(kTexts),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(CustomProperties, AnUnreadablePartKeepsOnlyTheCustomPropertiesFromBeingUsed)
{
    // The part is not well-formed, but the document must still open.
    std::string path = writeSource(workbookEntriesWithCustomPart("<Properties><unclosed></Properties>"));
    auto workbook = openDocument(path);
    std::string reason = "the custom properties part \"docProps/custom.xml\" is not well-formed XML";
    // rfind(prefix, 0) == 0 checks that the message starts with the expected failure, so anything
    // after it may vary.
    std::string read = engineErrorOf([&] { workbook->customProperties(); });
    EXPECT_EQ(
        read.rfind(
            engineFailure(ErrorKind::Damaged, "Cannot read the custom properties of \"" + path + "\": " + reason), 0),
        0u)
        << read;
    std::string set = engineErrorOf([&] { workbook->setCustomProperty("A", "b"); });
    EXPECT_EQ(set.rfind(engineFailure(ErrorKind::Damaged,
                                      "Cannot set the custom property \"A\" of \"" + path + "\": " + reason),
                        0),
              0u)
        << set;
    // The built-in properties are still set and saved; the broken part stays as it was.
    workbook->setProperty(BuiltinProperty::Title, "Still works");
    // Only core.xml may change, so saveKeeping also proves that the broken custom part is written
    // back byte for byte.
    std::string bytes = saveKeeping(*workbook, {"docProps/core.xml"});
    EXPECT_EQ(openDocument(folder_.file("copy.xlsx"))->property(BuiltinProperty::Title), "Still works");
}

TEST_F(CustomProperties, RefusesAnEmptyNameAndTextThatIsNotUtf8)
{
    std::string path = writeSource(workbookEntriesWithCustomPart(customXml(kThree)));
    auto workbook = openDocument(path);
    // The whole message is compared, so the kind is Unsupported and the text must match exactly,
    // with the path included.
    EXPECT_EQ(engineErrorOf([&] { workbook->setCustomProperty("", "x"); }),
              engineFailure(ErrorKind::Unsupported,
                            "Cannot set the custom property \"\" of \"" + path + "\": a custom property needs a name"));
    EXPECT_EQ(engineErrorOf([&] { workbook->setCustomProperty("N", "\xFF"); }),
              engineFailure(ErrorKind::Unsupported,
                            "Cannot set the custom property \"N\" of \"" + path + "\": the text is not valid UTF-8"));
    // A refused set adds nothing, so kThree's three properties remain.
    EXPECT_EQ(workbook->customProperties().size(), 3u);
}

} // namespace
