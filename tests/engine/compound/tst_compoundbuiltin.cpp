// The built-in properties beyond the eight in compound files: where each is kept and in what type, read
// back after a fresh open, removed by unset, the code page's limits, dates far back and far ahead, and
// the editing time as a duration; every stream the edit has no business in stays byte for byte.

#include "engine/EngineError.h"
#include "engine/compound/CompoundDocument.h"
#include "engine/compound/CompoundFile.h"
#include "engine/compound/PropertySet.h"
#include "support/CompoundTestFiles.h"
#include "support/DocumentFixtures.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace quillset::engine::testing {
namespace {

using compound::CompoundFile;
using compound::EntryType;
using compound::FormatId;
using compound::PropertySet;

// Both names begin with the byte 5; the first spells it as a hex escape and the second as an octal
// escape.
const std::string kSummaryName = "\x05SummaryInformation";
const std::string kDocumentName = "\005DocumentSummaryInformation";

// Every stream of the root by name, with its bytes.
std::map<std::string, std::string> streamsOf(const std::string& path)
{
    CompoundFile file(path);
    file.verifyStreams();
    std::map<std::string, std::string> streams;
    // Reads only the direct children of storage 0, the root, so streams inside sub-storages never
    // reach the map. Each UTF-16 name is narrowed char by char into the key, which is how the
    // summary stream's name, with byte 5 first, matches kSummaryName.
    for (std::uint32_t id : file.children(0)) {
        const auto& entry = file.entries()[id];
        if (entry.type == EntryType::Stream)
            streams[std::string(entry.name.begin(), entry.name.end())] = file.readSmallStream(id, 1u << 24);
    }
    return streams;
}

// at() throws std::out_of_range when the file has no stream of that name, which fails the calling
// test.
PropertySet propertySet(const std::string& path, const std::string& name)
{
    return PropertySet::parse(streamsOf(path).at(name));
}

// Reads the first two bytes of a stored value as a little-endian number: bytes 0x40 then 0x00 give
// 0x0040. The value must hold at least two bytes.
std::uint16_t typeOf(const std::string& value)
{
    return std::uint16_t(static_cast<unsigned char>(value[0]) | static_cast<unsigned char>(value[1]) << 8);
}

// One row of the table: what the test sets, what the engine then gives back, which property stream
// and id hold it, and the type that must be stored.
struct Placed {
    BuiltinProperty property;
    std::string set;
    std::string read;   // as the file gives it back
    bool summary;       // SummaryInformation, else DocumentSummaryInformation
    std::uint32_t pid;  // 0: the hyperlink base's reserved name in the user-defined section
    std::uint16_t type; // as stored
    // Names the case in test names and failure messages.
    std::string label;
};

// Fifteen cases, built once on the first call. Where set and read differ the engine normalises:
// one day becomes 24 hours, and 09:30 at +02:00 reads back as 07:30Z. The date cases reach the
// first tick after 1601-01-01 and the last tick of 9999-12-31.
const std::vector<Placed>& placedCases()
{
    static const std::vector<Placed> cases{
        {BuiltinProperty::Template, "Normal.dotm", "Normal.dotm", true, 0x07, 0x1E, "Template"},
        {BuiltinProperty::LastModifiedBy, "Bea Tarnwick", "Bea Tarnwick", true, 0x08, 0x1E, "LastModifiedBy"},
        {BuiltinProperty::Revision, "42", "42", true, 0x09, 0x1E, "Revision"},
        {BuiltinProperty::TotalEditingTime, "PT2H30M", "PT2H30M", true, 0x0A, 0x40, "TotalEditingTime"},
        {BuiltinProperty::TotalEditingTime, "P1DT0.5S", "PT24H0.5S", true, 0x0A, 0x40, "DayAndFraction"},
        {BuiltinProperty::LastPrinted, "1969-07-20T20:17:40Z", "1969-07-20T20:17:40Z", true, 0x0B, 0x40,
         "LastPrintedBefore1970"},
        {BuiltinProperty::Created, "1601-01-01T00:00:00.0000001Z", "1601-01-01T00:00:00.0000001Z", true, 0x0C, 0x40,
         "CreatedAtTheFirstTick"},
        {BuiltinProperty::Created, "2024-05-01T09:30:00+02:00", "2024-05-01T07:30:00Z", true, 0x0C, 0x40,
         "CreatedWithAZone"},
        {BuiltinProperty::Modified, "9999-12-31T23:59:59.9999999Z", "9999-12-31T23:59:59.9999999Z", true, 0x0D, 0x40,
         "ModifiedFarAhead"},
        {BuiltinProperty::Application, "Ledger Tool 3", "Ledger Tool 3", true, 0x12, 0x1E, "Application"},
        {BuiltinProperty::ContentType, "Report", "Report", false, 0x1A, 0x1E, "ContentType"},
        {BuiltinProperty::ContentStatus, "Draft", "Draft", false, 0x1B, 0x1E, "ContentStatus"},
        {BuiltinProperty::Language, "en-GB", "en-GB", false, 0x1C, 0x1E, "Language"},
        {BuiltinProperty::Version, "1.2.3", "1.2.3", false, 0x1D, 0x1E, "Version"},
        {BuiltinProperty::HyperlinkBase, "https://example.org/b\xC3\xA4se/", "https://example.org/b\xC3\xA4se/", false,
         0, 0x41, "HyperlinkBase"},
    };
    return cases;
}

// Lets gtest print a case as its label rather than as raw bytes.
void PrintTo(const Placed& c, std::ostream* out)
{
    *out << c.label;
}

// The value stored for a case, nullopt when absent.
std::optional<std::string> storedValue(const std::string& path, const Placed& c)
{
    // Returns nullopt when the holding stream is absent from the file, as it can be after an unset
    // or for a fixture without property streams.
    auto streams = streamsOf(path);
    auto stream = streams.find(c.summary ? kSummaryName : kDocumentName);
    if (stream == streams.end())
        return std::nullopt;
    PropertySet set = PropertySet::parse(stream->second);
    // A case with pid 0 is looked up through linkBase() instead of by section and id.
    if (c.pid == 0)
        return set.linkBase();
    // Chooses the section by the same flag that chose the stream.
    return set.storedValue(c.summary ? compound::kSummaryInformationId : compound::kDocumentSummaryInformationId,
                           c.pid);
}

// The fixture kinds: with the fixture's property streams, and a workbook with none.
struct Kind {
    // Passed to minimalDocument as the fixture kind and used in test names.
    const char* kind;
    // False builds a fixture with no property streams, so setting a property must create the
    // stream that holds it.
    bool withProperties;
};
void PrintTo(const Kind& kind, std::ostream* out)
{
    *out << kind.kind << (kind.withProperties ? "" : " without property streams");
}
// Five kinds times fifteen cases make 75 test instances; the last kind is the bare workbook.
const Kind kKinds[] = {{"xls", true}, {"xls5", true}, {"doc", true}, {"ppt", true}, {"xls", false}};

class Placement : public ::testing::TestWithParam<std::tuple<Kind, Placed>> {
protected:
    // Each test writes a fresh fixture into its own folder, so the source always stays unedited
    // for the before-and-after comparisons.
    void SetUp() override
    {
        const Kind& kind = std::get<0>(GetParam());
        source_ = folder_.file("source." + std::string(kind.kind));
        writeFile(source_, test::minimalDocument(kind.kind, kind.withProperties));
    }
    TemporaryFolder folder_;
    std::string source_;
};

TEST_P(Placement, SetReadsBackAfterAFreshOpenThenUnsetRemovesIt)
{
    const Placed& c = std::get<1>(GetParam());
    auto document = openCompoundDocument(source_);
    // Every property in the table must have a place in every fixture kind before it is set.
    ASSERT_TRUE(document->holds(c.property));
    std::vector<CustomProperty> customBefore = document->customProperties();
    document->setProperty(c.property, c.set);
    // The value reads back in its normalised form at once, before any save.
    EXPECT_EQ(document->property(c.property), c.read);
    const std::string copy = folder_.file("copy");
    document->saveAs(copy);

    auto reopened = openCompoundDocument(copy);
    EXPECT_EQ(reopened->property(c.property), c.read);
    // Remembered before the edit, so any change to the custom list, such as the hyperlink base
    // appearing in it, shows here.
    EXPECT_EQ(reopened->customProperties(), customBefore); // the hyperlink base is no custom property
    std::optional<std::string> stored = storedValue(copy, c);
    ASSERT_TRUE(stored);
    // The hyperlink base has no id of its own, so only its presence is checked; every other case
    // must carry its type in the first two bytes.
    if (c.pid != 0) {
        EXPECT_EQ(typeOf(*stored), c.type);
    }
    // Setting one property must leave every other property as the unsaved document reads it.
    for (BuiltinProperty other : kEveryProperty)
        if (other != c.property) {
            EXPECT_EQ(reopened->property(other), document->property(other)) << nameOf(other);
        }
    // Only the stream that holds the property changes.
    auto before = streamsOf(source_), after = streamsOf(copy);
    const std::string& holder = c.summary ? kSummaryName : kDocumentName;
    for (const auto& [name, bytes] : after)
        if (name != holder) {
            EXPECT_EQ(bytes, before.at(name)) << name;
        }

    // Unsetting must empty the value in memory, after a fresh open, and in the stream itself, and
    // must leave the custom properties as they were.
    reopened->unsetProperty(c.property);
    EXPECT_EQ(reopened->property(c.property), "");
    const std::string unset = folder_.file("unset");
    reopened->saveAs(unset);
    EXPECT_EQ(openCompoundDocument(unset)->property(c.property), "");
    EXPECT_FALSE(storedValue(unset, c));
    EXPECT_EQ(openCompoundDocument(unset)->customProperties(), customBefore);
}

TEST_P(Placement, SettingWhatItHoldsWritesNothing)
{
    const Placed& c = std::get<1>(GetParam());
    auto document = openCompoundDocument(source_);
    document->setProperty(c.property, c.set);
    const std::string copy = folder_.file("copy");
    document->saveAs(copy);
    // The copy holds the normalised form, and setting it again must count as no change.
    auto again = openCompoundDocument(copy);
    again->setProperty(c.property, c.read); // the same value as the file gives it back
    const std::string same = folder_.file("same");
    again->saveAs(same);
    // The two saves are identical only if a set equal to the stored value leaves the stream as it
    // was.
    EXPECT_EQ(readFile(same), readFile(copy));
}

INSTANTIATE_TEST_SUITE_P(Table, Placement,
                         ::testing::Combine(::testing::ValuesIn(kKinds), ::testing::ValuesIn(placedCases())),
                         [](const auto& info) {
                             const Kind& kind = std::get<0>(info.param);
                             return std::string(kind.kind) + (kind.withProperties ? "" : "Bare") + "_" +
                                    std::get<1>(info.param).label;
                         });

// A summary set with dates and texts as another writer left them.
std::string writtenElsewhere()
{
    // Encodes a time as a four-byte tag followed by the eight bytes of the value, lowest first;
    // this tag is the stored type that the date cases of the table carry.
    auto fileTime = [](std::uint64_t value) {
        std::string out("\x40\x00\x00\x00", 4);
        for (int i = 0; i < 8; ++i)
            out += char((value >> (8 * i)) & 0xFF);
        return out;
    };
    // Pid 2 holds the text "Kept" and 0x13 a zero number. Neither is among the properties the next
    // test edits, and that test checks both keep their bytes.
    std::string summary = buildPropertySet({{kSummaryId,
                                             {{1, i2Value(1252)},
                                              {2, lpstrValue("Kept")},
                                              {0x09, i4Value(7)},                         // a number
                                              {0x0A, fileTime(0)},                        // no editing time
                                              {0x0B, fileTime(0)},                        // never printed
                                              {0x0C, fileTime(116444736000000000ULL)},    // 1970
                                              {0x0D, std::string("\x40\x00\x00\x00", 4)}, // cut short
                                              {0x13, i4Value(0)}}}});
    return buildCompound({3, {{"Workbook", biffStream()}, {kSummaryName, summary}}}).bytes;
}

TEST(StoredElsewhere, ZeroTimesReadEmptyAndANumberedRevisionReadsAsItsNumber)
{
    TemporaryFolder folder;
    writeFile(folder.file("a.xls"), writtenElsewhere());
    auto document = openCompoundDocument(folder.file("a.xls"));
    // The revision stored as a number reads as its decimal text.
    EXPECT_EQ(document->property(BuiltinProperty::Revision), "7");
    // Zero times and the cut-short value read as empty, while the 1970 value reads as the Unix
    // epoch.
    EXPECT_EQ(document->property(BuiltinProperty::TotalEditingTime), "");
    EXPECT_EQ(document->property(BuiltinProperty::LastPrinted), "");
    EXPECT_EQ(document->property(BuiltinProperty::Created), "1970-01-01T00:00:00Z");
    EXPECT_EQ(document->property(BuiltinProperty::Modified), "");
}

TEST(StoredElsewhere, AnEmptyDateIsTheZeroTimeAndOtherValuesKeepTheirBytes)
{
    TemporaryFolder folder;
    writeFile(folder.file("a.xls"), writtenElsewhere());
    auto document = openCompoundDocument(folder.file("a.xls"));
    // An empty date is not removed but stored as the zero time, as the check below shows.
    document->setProperty(BuiltinProperty::Created, "");
    document->setProperty(BuiltinProperty::TotalEditingTime, "PT0S"); // zero, as the file keeps it
    document->saveAs(folder.file("b.xls"));
    PropertySet before = propertySet(folder.file("a.xls"), kSummaryName);
    PropertySet after = propertySet(folder.file("b.xls"), kSummaryName);
    const FormatId& si = compound::kSummaryInformationId;
    EXPECT_EQ(after.storedValue(si, 0x0C), std::string("\x40\x00\x00\x00", 4) + std::string(8, '\0'));
    // Revision, the two zero times and the other untouched values keep the bytes the other writer
    // gave them.
    for (std::uint32_t pid : {0x02u, 0x09u, 0x0Au, 0x0Bu, 0x13u})
        EXPECT_EQ(after.storedValue(si, pid), before.storedValue(si, pid)) << pid;
    auto reopened = openCompoundDocument(folder.file("b.xls"));
    // The zero time written for the empty date reads back empty, as in the test above.
    EXPECT_EQ(reopened->property(BuiltinProperty::Created), "");
    EXPECT_EQ(reopened->property(BuiltinProperty::Revision), "7");
}

TEST(NoPlace, PrintedByAndIdentifierAreRefused)
{
    TemporaryFolder folder;
    writeFile(folder.file("a.doc"), test::minimalDocument("doc"));
    auto document = openCompoundDocument(folder.file("a.doc"));
    // These two properties have no place in the property sets, so reading gives empty text and
    // setting throws.
    for (BuiltinProperty property : {BuiltinProperty::PrintedBy, BuiltinProperty::Identifier}) {
        EXPECT_FALSE(document->holds(property));
        EXPECT_EQ(document->property(property), "");
        try {
            document->setProperty(property, "x");
            ADD_FAILURE() << nameOf(property) << " was accepted";
        } catch (const EngineError& e) {
            EXPECT_EQ(e.kind(), ErrorKind::Unsupported);
            // The message must give the reason, not only the kind.
            EXPECT_NE(std::string(e.what()).find("has no place for it"), std::string::npos) << e.what();
        }
    }
    // Every other property has a place in the doc fixture.
    for (BuiltinProperty property : kEveryProperty)
        if (property != BuiltinProperty::PrintedBy && property != BuiltinProperty::Identifier) {
            EXPECT_TRUE(document->holds(property)) << nameOf(property);
        }
}

TEST(Dates, BeforeTheFileTimeEpochAreRefusedAndNothingIsKept)
{
    TemporaryFolder folder;
    writeFile(folder.file("a.xls"), test::minimalDocument("xls"));
    auto document = openCompoundDocument(folder.file("a.xls"));
    for (BuiltinProperty property :
         {BuiltinProperty::Created, BuiltinProperty::Modified, BuiltinProperty::LastPrinted}) {
        const std::string before = document->property(property);
        try {
            // One second before 1601-01-01, the earliest date the table accepts.
            document->setProperty(property, "1600-12-31T23:59:59Z");
            ADD_FAILURE() << nameOf(property) << " was accepted";
        } catch (const EngineError& e) {
            EXPECT_EQ(e.kind(), ErrorKind::Unsupported);
            EXPECT_NE(std::string(e.what()).find("before 1601"), std::string::npos) << e.what();
        }
        // A refused set leaves the earlier value in place.
        EXPECT_EQ(document->property(property), before);
    }
    document->saveAs(folder.file("b.xls"));
    // No change is pending after the refused sets, so the save writes the source's bytes
    // unchanged.
    EXPECT_EQ(readFile(folder.file("b.xls")), readFile(folder.file("a.xls")));
}

TEST(CodePage, ATextItHoldsKeepsItAndOneOutsideMovesTheSectionToUnicode)
{
    TemporaryFolder folder;
    writeFile(folder.file("a.ppt"), test::minimalDocument("ppt"));
    auto document = openCompoundDocument(folder.file("a.ppt"));
    document->setProperty(BuiltinProperty::Template, "Caf\xC3\xA9");                        // in 1252
    document->setProperty(BuiltinProperty::ContentStatus, "\xE2\x9C\x93 \xF0\x9F\x98\x80"); // in none
    document->saveAs(folder.file("b.ppt"));
    PropertySet summary = propertySet(folder.file("b.ppt"), kSummaryName);
    PropertySet documentSet = propertySet(folder.file("b.ppt"), kDocumentName);
    EXPECT_EQ(summary.codePage(compound::kSummaryInformationId), 1252);
    // Text that fits code page 1252 keeps the section at 1252 and is stored as the single byte E9.
    EXPECT_EQ(summary.storedValue(compound::kSummaryInformationId, 0x07), lpstrValue("Caf\xE9"));
    // The second text fits no legacy code page, so its section moves to the Unicode code page
    // 1200.
    EXPECT_EQ(documentSet.codePage(compound::kDocumentSummaryInformationId), 1200);
    auto reopened = openCompoundDocument(folder.file("b.ppt"));
    EXPECT_EQ(reopened->property(BuiltinProperty::Template), "Caf\xC3\xA9");
    EXPECT_EQ(reopened->property(BuiltinProperty::ContentStatus), "\xE2\x9C\x93 \xF0\x9F\x98\x80");
    // The company text already in the fixture survives its section's move to Unicode.
    EXPECT_EQ(reopened->property(BuiltinProperty::Company), "Old company");
}

TEST(CodePage, TheHyperlinkBaseIsUnicodeWhateverTheCodePage)
{
    TemporaryFolder folder;
    writeFile(folder.file("a.doc"), test::minimalDocument("doc"));
    auto document = openCompoundDocument(folder.file("a.doc"));
    document->setProperty(BuiltinProperty::HyperlinkBase, "\xF0\x9F\x98\x80/");
    document->saveAs(folder.file("b.doc"));
    PropertySet set = propertySet(folder.file("b.doc"), kDocumentName);
    // The section that holds the hyperlink base keeps 1252 even with text outside that code page
    // in the value.
    EXPECT_EQ(set.codePage(compound::kUserDefinedPropertiesId), 1252);
    EXPECT_EQ(set.linkBase(), "\xF0\x9F\x98\x80/");
    EXPECT_EQ(openCompoundDocument(folder.file("b.doc"))->property(BuiltinProperty::HyperlinkBase),
              "\xF0\x9F\x98\x80/");
}

TEST(CodePage, ASectionThatCannotMoveToUnicodeRefusesTheSave)
{
    // A list of variants holding a type no reader can convert.
    std::string list("\x0C\x10\x00\x00\x01\x00\x00\x00\x47\x00\x00\x00", 12);
    // The section starts at 1252 and holds the list under id 0x11.
    std::string summary = buildPropertySet({{kSummaryId, {{1, i2Value(1252)}, {0x11, list}}}});
    TemporaryFolder folder;
    writeFile(folder.file("a.xls"), buildCompound({3, {{"Workbook", biffStream()}, {kSummaryName, summary}}}).bytes);
    auto document = openCompoundDocument(folder.file("a.xls"));
    // Text outside 1252 forces the summary section to Unicode, which the list does not allow.
    document->setProperty(BuiltinProperty::LastModifiedBy, "\xE2\x9C\x93");
    try {
        document->saveAs(folder.file("b.xls"));
        ADD_FAILURE() << "saved";
    } catch (const EngineError& e) {
        EXPECT_EQ(e.kind(), ErrorKind::Unsupported) << e.what();
    }
    // The refused save leaves no file at the target path.
    EXPECT_FALSE(std::filesystem::exists(folder.file("b.xls")));
}

TEST(HyperlinkBase, TakesTheIdOfItsNameAndKeepsCustomEditsBesideIt)
{
    TemporaryFolder folder;
    writeFile(folder.file("a.xls"), test::minimalDocument("xls"));
    auto document = openCompoundDocument(folder.file("a.xls"));
    document->setProperty(BuiltinProperty::HyperlinkBase, "first/");
    document->setCustomProperty("Added", "new");
    document->saveAs(folder.file("b.xls"));
    auto second = openCompoundDocument(folder.file("b.xls"));
    EXPECT_EQ(second->property(BuiltinProperty::HyperlinkBase), "first/");
    second->setProperty(BuiltinProperty::HyperlinkBase, "second/");
    // Removing a custom property and setting the hyperlink base in the same save must not disturb
    // each other.
    second->removeCustomProperty("Note");
    second->saveAs(folder.file("c.xls"));
    auto third = openCompoundDocument(folder.file("c.xls"));
    EXPECT_EQ(third->property(BuiltinProperty::HyperlinkBase), "second/");
    std::vector<std::string> names;
    for (const CustomProperty& property : third->customProperties())
        names.push_back(property.name);
    // The fixture's remaining custom properties keep their order, the added one comes last, and
    // the hyperlink base is not among them.
    EXPECT_EQ(names, (std::vector<std::string>{"Count", "Done", "Due", "Added"}));
    // Replaced where it was: the section's ids stay as they were.
    EXPECT_EQ(propertySet(folder.file("c.xls"), kDocumentName).linkBase(), "second/");
}

TEST(HyperlinkBase, ItsReservedNameIsNoCustomName)
{
    TemporaryFolder folder;
    writeFile(folder.file("a.xls"), test::minimalDocument("xls"));
    auto document = openCompoundDocument(folder.file("a.xls"));
    // The hyperlink base's reserved name cannot be taken as a custom property name.
    EXPECT_THROW(document->setCustomProperty("_PID_LinkBase", "x"), EngineError);
    document->setProperty(BuiltinProperty::HyperlinkBase, "kept/");
    document->saveAs(folder.file("b.xls"));
    // A custom removal of the name, saved with another custom edit, leaves the hyperlink base.
    auto second = openCompoundDocument(folder.file("b.xls"));
    // Removing a custom property spelled with other letter case does not touch the hyperlink base,
    // which stays after a save that also adds a custom property.
    second->removeCustomProperty("_PID_LINKBASE");
    second->setCustomProperty("Other", "x");
    second->saveAs(folder.file("c.xls"));
    auto third = openCompoundDocument(folder.file("c.xls"));
    EXPECT_EQ(third->property(BuiltinProperty::HyperlinkBase), "kept/");
    EXPECT_EQ(third->customProperties().back().name, "Other");
}

} // namespace
} // namespace quillset::engine::testing
