// Custom properties of legacy workbooks: the user-defined section of the document summary property set,
// each stored type as read, and set, replace and remove with the section or the stream made when missing.

#include "engine/EngineError.h"
#include "engine/compound/CompoundDocument.h"
#include "engine/compound/CompoundFile.h"
#include "engine/compound/PropertySet.h"
#include "support/CompoundTestFiles.h"
#include "support/TestPackage.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace quillset::engine::testing {
namespace {

using compound::PropertySet;

const std::string kSummaryName = "\x05SummaryInformation";
// Name of the root stream that holds the document summary property set; saveKeepingOthers lets
// only this stream differ or be new in the saved copy.
const std::string kDocumentName = "\005DocumentSummaryInformation";

// Writes the low byte first, so 1252 (0x04E4) becomes the bytes E4 04.
std::string le16(std::uint16_t v)
{
    return {char(v & 0xFF), char(v >> 8)};
}
// Writes two le16 halves with the low half first, so 0x00010002 becomes 02 00 01 00.
std::string le32(std::uint32_t v)
{
    return le16(std::uint16_t(v & 0xFFFF)) + le16(std::uint16_t(v >> 16));
}
// Writes each UTF-16 code unit as two little-endian bytes, with no terminator and no byte-order
// mark; a character outside the basic plane is already two units in a u"" literal, so it comes out
// as four bytes.
std::string utf16(std::u16string_view text)
{
    std::string out;
    for (char16_t c : text)
        out += le16(c);
    return out;
}

struct Name {
    // The property id the name refers to; several Names may carry the same id, as the alias test
    // does.
    std::uint32_t pid;
    std::string encoded; // in the section's code page, without terminator
};

// A dictionary: lengths in bytes in a code page; in characters in Unicode, each name padded to four;
// the whole padded to four.
std::string dictionary(const std::vector<Name>& names, bool unicode = false)
{
    // The entry count comes first, as four bytes.
    std::string out = le32(std::uint32_t(names.size()));
    for (const Name& name : names) {
        // The stored length counts the terminator: "Client" in a code page is 7 bytes with length
        // 7, while "Ab" in Unicode is 6 bytes with length 3.
        std::string bytes = name.encoded + std::string(unicode ? 2 : 1, '\0');
        // Each entry is its id, then its length, then the terminated name.
        out += le32(name.pid) + le32(std::uint32_t(unicode ? bytes.size() / 2 : bytes.size())) + bytes;
        // Only the Unicode form pads after each entry; "Ab" after the count gives 4 + 4 + 4 + 6 =
        // 18 bytes, padded to 20.
        while (unicode && out.size() % 4)
            out += '\0';
    }
    // The code-page form packs entries without padding and pads only the total; a single "P" gives
    // 4 + 4 + 4 + 2 = 14 bytes, padded to 16.
    while (out.size() % 4)
        out += '\0';
    return out;
}

// A typed value for types that have no helper: the type word, two zero bytes, then the data,
// padded to four; typed(0x0B, le16(0xFFFF)) is 6 bytes padded to 8.
std::string typed(std::uint16_t type, const std::string& data)
{
    std::string out = le16(type) + le16(0) + data;
    while (out.size() % 4)
        out += '\0';
    return out;
}

// Section 0 is the built-in section, with code page 1252 and property 0x0F, and section 1 holds
// the given user properties; every valueOf(…, 1, …) below depends on that order.
std::string documentSummary(const std::vector<TestProperty>& user)
{
    return buildPropertySet(
        {{kDocumentSummaryId, {{1, i2Value(1252)}, {0x0F, lpstrValue("Tarnwick")}}}, {kUserDefinedId, user}});
}

struct ReadCase {
    const char* label;
    // Stored as property 1 of the user section; 1200 also switches the dictionary name to UTF-16
    // in the test.
    std::uint16_t codePage;
    // The complete typed value bytes stored as property 2.
    std::string value;
    // Name, kind and UTF-8 text as userDefined reports them.
    CustomProperty expected;
};

// Currency is a scaled 64-bit integer, so 123400 / 10000 gives 12.34 and all-ones (-1) gives
// -0.0001; the same 0xFFFFFFFF reads as -1 under i4 and as 4294967295 under ui4; a zero FILETIME
// is its epoch; vt_date and blob are listed with kind "other" and empty text.
const ReadCase kReadCases[] = {
    {"lpstr_in_1252", 1252, lpstrValue("Caf\xE9"), {"P", "text", "Caf\xC3\xA9"}},
    {"lpstr_in_1200", 1200, lpstrValue(utf16(u"\u682A\u5F0F"), true), {"P", "text", "\xE6\xA0\xAA\xE5\xBC\x8F"}},
    {"lpwstr", 1252, lpwstrValue(u"\u2713 wide"), {"P", "text", "\xE2\x9C\x93 wide"}},
    {"i2_negative", 1252, typed(0x02, le16(0xFFFE)), {"P", "integer", "-2"}},
    {"i4", 1252, i4Value(123456), {"P", "integer", "123456"}},
    {"i4_negative", 1252, i4Value(0xFFFFFFFF), {"P", "integer", "-1"}},
    {"ui4", 1252, typed(0x13, le32(0xFFFFFFFF)), {"P", "integer", "4294967295"}},
    {"i8", 1252, typed(0x14, le32(0xE78EE600) + le32(0xFFFFFFFD)), {"P", "integer", "-9000000000"}},
    {"ui1", 1252, typed(0x11, "\xFF"), {"P", "integer", "255"}},
    {"r4", 1252, typed(0x04, le32(0x3FC00000)), {"P", "number", "1.5"}},
    {"r8", 1252, typed(0x05, le32(0) + le32(0x400A0000)), {"P", "number", "3.25"}},
    {"cy", 1252, typed(0x06, le32(123400) + le32(0)), {"P", "number", "12.34"}},
    {"cy_negative", 1252, typed(0x06, le32(0xFFFFFFFF) + le32(0xFFFFFFFF)), {"P", "number", "-0.0001"}},
    {"bool_true", 1252, typed(0x0B, le16(0xFFFF)), {"P", "boolean", "true"}},
    {"bool_false", 1252, typed(0x0B, le16(0)), {"P", "boolean", "false"}},
    {"filetime", 1252, typed(0x40, le32(0x1567C980) + le32(0x01D710B4)), {"P", "date", "2021-03-04T05:06:07Z"}},
    {"filetime_zero", 1252, typed(0x40, le32(0) + le32(0)), {"P", "date", "1601-01-01T00:00:00Z"}},
    {"vt_date", 1252, typed(0x07, le32(0) + le32(0x40E5F4C0)), {"P", "other", ""}},
    {"blob", 1252, typed(0x41, le32(2) + "ab"), {"P", "other", ""}},
};

class ReadsType : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadsType, AsTheProjectNamesIt)
{
    const ReadCase& c = GetParam();
    // The 1200 row needs the dictionary in its Unicode form, so that case writes the name as
    // UTF-16.
    bool unicode = c.codePage == 1200;
    // The dictionary maps id 2 to "P", property 1 gives the code page and property 2 holds the
    // value under test.
    PropertySet set = PropertySet::parse(documentSummary(
        {{0, dictionary({{2, unicode ? utf16(u"P") : "P"}}, unicode)}, {1, i2Value(c.codePage)}, {2, c.value}}));
    // Comparing against a one-element vector also fails if anything extra is listed.
    EXPECT_EQ(set.userDefined(), std::vector<CustomProperty>{c.expected});
}

// Each row's label becomes its test name, so labels must be valid and unique gtest identifiers.
INSTANTIATE_TEST_SUITE_P(Table, ReadsType, ::testing::ValuesIn(kReadCases),
                         [](const auto& info) { return std::string(info.param.label); });

// Three properties as Office lays them out; id 9 has no name and is not listed.
std::string threeProperties()
{
    // The dictionary order 2, 5, 3 differs from id order; the accented name is single bytes in
    // 1252 but UTF-8 in kThree; id 9 is the highest id, which is why an added property gets id 10.
    return documentSummary({{0, dictionary({{2, "Client"}, {5, "Count"}, {3, "R\xE9vis\xE9"}})},
                            {1, i2Value(1252)},
                            {2, lpstrValue("Acme")},
                            {5, i4Value(42)},
                            {3, typed(0x0B, le16(0xFFFF))},
                            {9, lpstrValue("hidden")}});
}

// Follows the dictionary order (ids 2, 5, 3), not the id order, and leaves out id 9.
const std::vector<CustomProperty> kThree = {
    {"Client", "text", "Acme"}, {"Count", "integer", "42"}, {"R\xC3\xA9vis\xC3\xA9", "boolean", "true"}};

// The value bytes of one property of a section, found by walking the stream as a reader would.
std::string valueOf(const std::string& stream, std::size_t section, std::uint32_t pid)
{
    // BuiltCompound serves only for its get32 reader over the stream bytes.
    BuiltCompound view;
    view.bytes = stream;
    // Section entries begin at byte 28 and are 20 bytes each, with the offset in their last four
    // bytes, so section 1's offset lies at 64.
    std::uint32_t offset = view.get32(28 + 20 * section + 16);
    // A section begins with its byte size and its property count.
    std::uint32_t size = view.get32(offset);
    std::uint32_t count = view.get32(offset + 4);
    std::vector<std::uint32_t> starts;
    std::optional<std::uint32_t> wanted;
    for (std::uint32_t i = 0; i < count; ++i) {
        // Id and offset pairs follow from section byte 8, eight bytes per pair.
        starts.push_back(view.get32(offset + 12 + 8 * i));
        // If an id appears twice, the last pair wins.
        if (view.get32(offset + 8 + 8 * i) == pid)
            wanted = starts.back();
    }
    // Tests compare against this text to assert that a property is gone.
    if (!wanted)
        return "(absent)";
    // A value ends at the next higher start or at the section end, so the bytes include its
    // padding; starts 48 and 60 give the first value 12 bytes.
    std::uint32_t end = size;
    for (std::uint32_t s : starts)
        if (s > *wanted && s < end)
            end = s;
    // Offsets are relative to the section, hence offset + *wanted.
    return stream.substr(offset + *wanted, end - *wanted);
}

// The whole section, as long as its size field says; used to show that section 0 is carried over
// byte for byte.
std::string sectionBytes(const std::string& stream, std::size_t index)
{
    BuiltCompound view;
    view.bytes = stream;
    std::uint32_t offset = view.get32(28 + 20 * index + 16);
    return stream.substr(offset, view.get32(offset));
}

TEST(UserDefinedSection, ListsNamedPropertiesInTableOrder)
{
    EXPECT_EQ(PropertySet::parse(threeProperties()).userDefined(), kThree);
    // A stream with no user-defined section lists nothing rather than failing.
    EXPECT_TRUE(
        PropertySet::parse(buildPropertySet({{kDocumentSummaryId, {{1, i2Value(1252)}}}})).userDefined().empty());
}

TEST(UserDefinedSection, AddsATextWithTheNextIdAndItsNameInTheDictionary)
{
    std::string original = threeProperties();
    PropertySet set = PropertySet::parse(original);
    // "Reviewer" matches no name, so it is added with id 10, one above the unnamed id 9.
    set.editUserDefined({{"Reviewer", "Dana"}});
    std::string saved = set.encode();
    // Editing the user section leaves the built-in section byte-identical.
    EXPECT_EQ(sectionBytes(saved, 0), sectionBytes(original, 0));
    EXPECT_EQ(valueOf(saved, 1, 10), lpstrValue("Dana"));
    // The new name is appended at the end of the dictionary, in its existing code-page form.
    EXPECT_EQ(valueOf(saved, 1, 0), dictionary({{2, "Client"}, {5, "Count"}, {3, "R\xE9vis\xE9"}, {10, "Reviewer"}}));
    // An unnamed property keeps its value through the rewrite.
    EXPECT_EQ(valueOf(saved, 1, 9), lpstrValue("hidden"));
    std::vector<CustomProperty> expected = kThree;
    expected.push_back({"Reviewer", "text", "Dana"});
    EXPECT_EQ(PropertySet::parse(saved).userDefined(), expected);
}

TEST(UserDefinedSection, ReplacesByNameWithoutRegardToCaseKeepingIdAndName)
{
    PropertySet set = PropertySet::parse(threeProperties());
    // "COUNT" matches "Count" regardless of case; id 5 and the stored spelling stay, and the
    // integer becomes a code-page string.
    set.editUserDefined({{"COUNT", "forty-two"}});
    std::string saved = set.encode();
    EXPECT_EQ(valueOf(saved, 1, 5), lpstrValue("forty-two"));
    // Other values are untouched and the dictionary is unchanged.
    EXPECT_EQ(valueOf(saved, 1, 2), lpstrValue("Acme"));
    EXPECT_EQ(valueOf(saved, 1, 0), dictionary({{2, "Client"}, {5, "Count"}, {3, "R\xE9vis\xE9"}}));
    std::vector<CustomProperty> expected = kThree;
    expected[1] = {"Count", "text", "forty-two"};
    EXPECT_EQ(PropertySet::parse(saved).userDefined(), expected);
}

TEST(UserDefinedSection, RemovesTheNameAndItsValue)
{
    PropertySet set = PropertySet::parse(threeProperties());
    // "client" removes Client's value and name; "Absent" matches nothing and is ignored without
    // error.
    set.editUserDefined({{"client", std::nullopt}, {"Absent", std::nullopt}});
    std::string saved = set.encode();
    EXPECT_EQ(valueOf(saved, 1, 2), "(absent)");
    EXPECT_EQ(valueOf(saved, 1, 0), dictionary({{5, "Count"}, {3, "R\xE9vis\xE9"}}));
    EXPECT_EQ(PropertySet::parse(saved).userDefined(), std::vector<CustomProperty>(kThree.begin() + 1, kThree.end()));
}

TEST(UserDefinedSection, TextOutsideTheCodePageIsWideAndTheCodePageStays)
{
    PropertySet set = PropertySet::parse(threeProperties());
    // The value holds characters outside 1252 but the name does not, so only this value is written
    // wide.
    set.editUserDefined({{"Client", "\xE6\xA0\xAA \xF0\x9F\x98\x80"}});
    std::string saved = set.encode();
    // The section's code page stays 1252 and the dictionary keeps its code-page form.
    EXPECT_EQ(PropertySet::parse(saved).codePage(compound::kUserDefinedPropertiesId), 1252);
    // The character outside the basic plane becomes a surrogate pair in the stored UTF-16.
    EXPECT_EQ(valueOf(saved, 1, 2), lpwstrValue(u"\u682A \U0001F600"));
    EXPECT_EQ(valueOf(saved, 1, 0), dictionary({{2, "Client"}, {5, "Count"}, {3, "R\xE9vis\xE9"}}));
}

TEST(UserDefinedSection, ANameOutsideTheCodePageMovesTheSectionToUnicode)
{
    PropertySet set = PropertySet::parse(threeProperties());
    // A name outside 1252 cannot go in a code-page dictionary, so the whole section moves to code
    // page 1200.
    set.editUserDefined({{"\xE9\xA1\xA7\xE5\xAE\xA2", "x"}}); // 顧客
    std::string saved = set.encode();
    PropertySet again = PropertySet::parse(saved);
    EXPECT_EQ(again.codePage(compound::kUserDefinedPropertiesId), 1200);
    // Every existing name is rewritten in the Unicode dictionary form, and the new one gets id 10.
    EXPECT_EQ(valueOf(saved, 1, 0), dictionary({{2, utf16(u"Client")},
                                                {5, utf16(u"Count")},
                                                {3, utf16(u"R\u00E9vis\u00E9")},
                                                {10, utf16(u"\u9867\u5BA2")}},
                                               true));
    // Existing code-page strings are re-encoded as UTF-16 code-page strings, not turned into wide
    // strings.
    EXPECT_EQ(valueOf(saved, 1, 2), lpstrValue(utf16(u"Acme"), true));
    EXPECT_EQ(valueOf(saved, 1, 10), lpwstrValue(u"x"));
    std::vector<CustomProperty> expected = kThree;
    expected.push_back({"\xE9\xA1\xA7\xE5\xAE\xA2", "text", "x"});
    EXPECT_EQ(again.userDefined(), expected);
}

TEST(UserDefinedSection, IsAddedAfterTheBuiltInSectionInItsCodePage)
{
    // Only a built-in section, whose code page is 65001.
    std::string original = buildPropertySet({{kDocumentSummaryId, {{1, i2Value(65001)}, {0x0F, lpstrValue("T")}}}});
    PropertySet set = PropertySet::parse(original);
    set.editUserDefined({{"Fresh", "\xC3\xA9t\xC3\xA9"}});
    std::string saved = set.encode();
    // The new section is added without touching section 0.
    EXPECT_EQ(sectionBytes(saved, 0), sectionBytes(original, 0));
    // The second section's identifier sits at byte 48, the second 20-byte entry after byte 28.
    EXPECT_EQ(saved.substr(48, 16), std::string(reinterpret_cast<const char*>(kUserDefinedId), 16));
    PropertySet again = PropertySet::parse(saved);
    // The new section takes the built-in section's code page, so UTF-8 text is stored directly as
    // a code-page string.
    EXPECT_EQ(again.codePage(compound::kUserDefinedPropertiesId), 65001);
    EXPECT_EQ(valueOf(saved, 1, 2), lpstrValue("\xC3\xA9t\xC3\xA9"));
    EXPECT_EQ(again.userDefined(), (std::vector<CustomProperty>{{"Fresh", "text", "\xC3\xA9t\xC3\xA9"}}));
}

TEST(UserDefinedSection, AUnicodeDictionaryIsExtendedInUnicode)
{
    PropertySet set = PropertySet::parse(
        documentSummary({{0, dictionary({{2, utf16(u"Ab")}}, true)}, {1, i2Value(1200)}, {2, lpwstrValue(u"v")}}));
    // The dictionary is already Unicode, so "Next" is added in that form, with id 3, one above the
    // highest id 2.
    set.editUserDefined({{"Next", "w"}});
    std::string saved = set.encode();
    EXPECT_EQ(valueOf(saved, 1, 0), dictionary({{2, utf16(u"Ab")}, {3, utf16(u"Next")}}, true));
    EXPECT_EQ(valueOf(saved, 1, 3), lpwstrValue(u"w"));
}

// Two names for one id (the first names it), two values of one name, and a name without a value: the
// edits follow what is listed, and what is read back is what was listed after them.
TEST(UserDefinedSection, EditsFollowTheListingWithAliasesAndDuplicates)
{
    // Id 2 is named both "A" and "B", id 3 is named "a", and id 7 is named "A" but has no value.
    std::string stream = documentSummary({{0, dictionary({{2, "A"}, {2, "B"}, {3, "a"}, {7, "A"}})},
                                          {1, i2Value(1252)},
                                          {2, lpstrValue("two")},
                                          {3, lpstrValue("three")}});
    PropertySet set = PropertySet::parse(stream);
    // "B" is not listed because "A" names id 2 first, and id 7 is not listed because it has no
    // value.
    EXPECT_EQ(set.userDefined(), (std::vector<CustomProperty>{{"A", "text", "two"}, {"a", "text", "three"}}));

    // "a" matches both listed names regardless of case; afterwards only the first keeps a value,
    // id 3 loses its value and name, and the entry for id 7 is dropped too.
    set.editUserDefined({{"a", "x"}});
    std::string saved = set.encode();
    EXPECT_EQ(PropertySet::parse(saved).userDefined(), (std::vector<CustomProperty>{{"A", "text", "x"}}));
    EXPECT_EQ(valueOf(saved, 1, 0), dictionary({{2, "A"}, {2, "B"}}));
    EXPECT_EQ(valueOf(saved, 1, 3), "(absent)");

    // Removing "A" removes id 2's value and its first name; "B" remains in the dictionary with
    // nothing to name, so nothing is listed.
    set.editUserDefined({{"A", std::nullopt}});
    saved = set.encode();
    EXPECT_TRUE(PropertySet::parse(saved).userDefined().empty());
    EXPECT_EQ(valueOf(saved, 1, 2), "(absent)");
    EXPECT_EQ(valueOf(saved, 1, 0), dictionary({{2, "B"}}));
}

TEST(UserDefinedSection, AnUnreadableDictionaryIsDamage)
{
    // The dictionary claims 1000 entries but holds only four more bytes; parse accepts this, and
    // the failure surfaces only when userDefined reads the names.
    PropertySet set = PropertySet::parse(documentSummary({{0, le32(1000) + le32(2)}, {1, i2Value(1252)}}));
    EXPECT_THROW(set.userDefined(), compound::DamagedPropertySet);
}

// Workbooks.

TestCompound workbook(const std::string& documentSummaryStream)
{
    // A version 3 layout holding a Workbook and a CompObj stream; an empty argument leaves out the
    // document summary stream altogether.
    TestCompound layout{3, {{"Workbook", biffStream(9000)}, {"\001CompObj", std::string(90, 'c')}}};
    if (!documentSummaryStream.empty())
        layout.streams.push_back({kDocumentName, documentSummaryStream});
    return layout;
}

// Every stream's bytes by name, in the root.
std::map<std::string, std::string> rootStreams(const std::string& path)
{
    compound::CompoundFile file(path);
    // The streams are checked before their bytes are read.
    file.verifyStreams();
    std::map<std::string, std::string> out;
    // Only the root's direct children are visited, and of those only streams are kept.
    for (std::uint32_t id : file.children(0)) {
        const auto& entry = file.entries()[id];
        if (entry.type == compound::EntryType::Stream)
            out[std::string(entry.name.begin(), entry.name.end())] = file.readSmallStream(id, 1u << 30);
    }
    return out;
}

class CustomSave : public ::testing::Test {
protected:
    std::string source(const TestCompound& layout)
    {
        // Each test writes its own source into its temporary folder.
        std::string path = folder_.file("source.xls");
        writeFile(path, buildCompound(layout).bytes);
        return path;
    }
    // Saves and checks that no other stream changed and none but the document summary was added.
    void saveKeepingOthers(Document& book, const std::string& from)
    {
        // The copy always goes to copy.xls, which copyCustom then reopens.
        book.saveAs(folder_.file("copy.xls"));
        auto before = rootStreams(from), after = rootStreams(folder_.file("copy.xls"));
        for (const auto& [name, bytes] : before) {
            if (name != kDocumentName) {
                // A stream missing from the copy reads back as empty through operator[], so a lost
                // stream fails here as a mismatch.
                EXPECT_EQ(after[name], bytes) << name;
            }
        }
        for (const auto& [name, bytes] : after)
            EXPECT_TRUE(before.count(name) || name == kDocumentName) << name;
    }
    std::vector<CustomProperty> copyCustom()
    {
        return openCompoundDocument(folder_.file("copy.xls"))->customProperties();
    }

    // Owns every file a test writes.
    TemporaryFolder folder_;
};

TEST_F(CustomSave, SavingWithoutAChangeGivesAByteIdenticalCopy)
{
    std::string path = source(workbook(threeProperties()));
    auto book = openCompoundDocument(path);
    EXPECT_EQ(book->customProperties(), kThree);
    // Setting an equal value under a differently cased name, adding then removing a name, and
    // removing an absent one together change nothing, so the save must reproduce the source byte
    // for byte.
    book->setCustomProperty("client", "Acme");
    book->setCustomProperty("Temporary", "x");
    book->removeCustomProperty("TEMPORARY");
    book->removeCustomProperty("Nothing");
    book->saveAs(folder_.file("copy.xls"));
    EXPECT_EQ(readFile(folder_.file("copy.xls")), readFile(path));
}

TEST_F(CustomSave, SetReplaceAndRemoveReadBack)
{
    std::string path = source(workbook(threeProperties()));
    auto book = openCompoundDocument(path);
    book->setCustomProperty("New one", "fresh");
    // "count" replaces Count in place under its stored name, "New one" is appended last, and
    // Client disappears, which gives the order below.
    book->setCustomProperty("count", "many");
    book->removeCustomProperty("Client");
    std::vector<CustomProperty> expected = {
        {"Count", "text", "many"}, {"R\xC3\xA9vis\xC3\xA9", "boolean", "true"}, {"New one", "text", "fresh"}};
    EXPECT_EQ(book->customProperties(), expected);
    saveKeepingOthers(*book, path);
    EXPECT_EQ(copyCustom(), expected);
    auto copy = openCompoundDocument(folder_.file("copy.xls"));
    // Built-in properties survive the rewrite of the stream.
    EXPECT_EQ(copy->property(BuiltinProperty::Company), "Tarnwick");
}

TEST_F(CustomSave, CreatesTheSectionWhenOnlyTheBuiltInOneExists)
{
    std::string path =
        source(workbook(buildPropertySet({{kDocumentSummaryId, {{1, i2Value(1252)}, {0x0F, lpstrValue("Co")}}}})));
    auto book = openCompoundDocument(path);
    EXPECT_TRUE(book->customProperties().empty());
    book->setCustomProperty("Project", "Quill");
    saveKeepingOthers(*book, path);
    EXPECT_EQ(copyCustom(), (std::vector<CustomProperty>{{"Project", "text", "Quill"}}));
    EXPECT_EQ(openCompoundDocument(folder_.file("copy.xls"))->property(BuiltinProperty::Company), "Co");
}

TEST_F(CustomSave, CreatesTheStreamWhenAbsent)
{
    // The workbook has no document summary stream at all.
    std::string path = source(workbook(""));
    auto book = openCompoundDocument(path);
    book->setCustomProperty("Project", "Quill");
    saveKeepingOthers(*book, path);
    EXPECT_EQ(copyCustom(), (std::vector<CustomProperty>{{"Project", "text", "Quill"}}));
    std::string stream = rootStreams(folder_.file("copy.xls"))[kDocumentName];
    // The new stream puts the built-in section first, at byte 28, and the user section second, at
    // byte 48.
    EXPECT_EQ(stream.substr(28, 16), std::string(reinterpret_cast<const char*>(kDocumentSummaryId), 16));
    EXPECT_EQ(stream.substr(48, 16), std::string(reinterpret_cast<const char*>(kUserDefinedId), 16));
}

TEST_F(CustomSave, AStorageWhereTheStreamBelongsIsRefused)
{
    TestCompound layout = workbook("");
    // A path under the stream's name makes a storage of that name, where the stream would go.
    layout.streams.push_back({kDocumentName + "/inner", "x"});
    std::string path = source(layout);
    auto book = openCompoundDocument(path);
    book->setCustomProperty("Project", "Quill");
    std::string target = folder_.file("copy.xls");
    EXPECT_EQ(test::engineErrorOf([&] { book->saveAs(target); }),
              test::engineFailure(ErrorKind::Damaged,
                                  "Cannot save \"" + target +
                                      "\": the document properties cannot be written, because the file holds a "
                                      "storage where their stream \"\\x05DocumentSummaryInformation\" belongs (the "
                                      "file is damaged or of a kind not supported)"));
    // The failed save leaves no file at the target.
    EXPECT_FALSE(std::filesystem::exists(target));
}

// A stream larger than an open reads would make a copy that does not open again: refused, nothing written.
TEST_F(CustomSave, AStreamLargerThanAnOpenReadsIsRefused)
{
    std::string path = source(workbook(threeProperties()));
    auto book = openCompoundDocument(path);
    // 17 << 20 is 17825792 bytes, more than the 16777216 the message names.
    book->setCustomProperty("Big", std::string(std::size_t(17) << 20, 'b'));
    std::string target = folder_.file("copy.xls");
    std::string expectedStart = "Cannot save \"" + target + "\": the new document summary property set would be ";
    // The exact size is not checked, only the text around it.
    std::string expectedEnd = " bytes, more than the 16777216 a property set stream may have";
    std::string failure = test::engineErrorOf([&] { book->saveAs(target); });
    std::string start = test::engineFailure(ErrorKind::Unsupported, expectedStart);
    // The failure is compared by prefix and suffix because the size in the middle depends on the
    // encoding.
    EXPECT_EQ(failure.substr(0, start.size()), start) << failure;
    EXPECT_TRUE(failure.ends_with(expectedEnd)) << failure;
    EXPECT_FALSE(std::filesystem::exists(target));
}

TEST_F(CustomSave, ADamagedDictionaryRefusesOnlyCustomProperties)
{
    // The same dictionary that claims more entries than it holds, now inside a workbook.
    std::string path = source(workbook(documentSummary({{0, le32(1000) + le32(2)}, {1, i2Value(1252)}})));
    auto book = openCompoundDocument(path);
    EXPECT_EQ(test::engineErrorOf([&] { book->customProperties(); }),
              test::engineFailure(ErrorKind::Damaged,
                                  "Cannot read the custom properties of \"" + path +
                                      "\": the custom properties are damaged (the dictionary of custom property "
                                      "names claims more entries than it can hold)"));
    // Setting a custom property fails for the same reason as reading them.
    EXPECT_EQ(test::engineErrorOf([&] { book->setCustomProperty("A", "b"); }),
              test::engineFailure(ErrorKind::Damaged,
                                  "Cannot set the custom property \"A\" of \"" + path +
                                      "\": the custom properties are damaged (the dictionary of custom property "
                                      "names claims more entries than it can hold)"));
    // Built-in properties can still be changed and saved despite the damaged custom properties.
    book->setProperty(BuiltinProperty::Company, "New");
    book->saveAs(folder_.file("copy.xls"));
    EXPECT_EQ(openCompoundDocument(folder_.file("copy.xls"))->property(BuiltinProperty::Company), "New");
}

std::string longText()
{
    std::string text;
    // Numbered words are appended until the text reaches 2000 characters.
    for (int i = 0; text.size() < 2000; ++i)
        text += "word" + std::to_string(i) + " ";
    // The resize may cut the last word short; the text is exactly 2000 characters.
    text.resize(2000);
    return text;
}

struct TextCase {
    const char* label;
    std::string name;
    std::string text;
};

// The first name holds characters outside 1252 and so moves the section to Unicode; the other rows
// cover Latin text, control characters, markup characters, a long text and an empty text.
const TextCase kTexts[] = {
    {"non_ascii", "Kunde \xE2\x80\x93 \xE9\xA1\xA7\xE5\xAE\xA2", "\xC3\x9C \xE2\x9C\x93 \xF0\x9F\x98\x80"},
    {"latin", "Caf\xC3\xA9", "na\xC3\xAFve"},
    {"control_character", "Bell\x07", "ring\x07 CR\r LF\n tab\t"},
    {"markup", "A & <B> \"C\" 'D'", "Tom & Jerry <tj@example.com> \"q\" 'a'"},
    {"long", "Long", longText()},
    {"empty", "Empty", ""},
};

// Combines the CustomSave folder with a TextCase parameter.
class SetsText : public CustomSave, public ::testing::WithParamInterface<TextCase> {};

TEST_P(SetsText, AndReadsItBack)
{
    std::string path = source(workbook(threeProperties()));
    auto book = openCompoundDocument(path);
    book->setCustomProperty(GetParam().name, GetParam().text);
    saveKeepingOthers(*book, path);
    std::vector<CustomProperty> expected = kThree;
    // Each new property is appended after the three existing ones.
    expected.push_back({GetParam().name, "text", GetParam().text});
    EXPECT_EQ(copyCustom(), expected);
}

INSTANTIATE_TEST_SUITE_P(Table, SetsText, ::testing::ValuesIn(kTexts),
                         [](const auto& info) { return std::string(info.param.label); });

} // namespace
} // namespace quillset::engine::testing
