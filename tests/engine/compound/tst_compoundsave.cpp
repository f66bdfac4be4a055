// Saving legacy workbooks: only the property-set streams change, everything else is carried over.

#include "engine/EngineError.h"
#include "engine/compound/CompoundDocument.h"
#include "engine/compound/CompoundFile.h"
#include "support/CompoundTestFiles.h"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>

namespace quillset::engine::testing {
namespace {

using compound::CompoundFile;
using compound::DirectoryEntry;
using compound::EntryType;

// Both property-stream names begin with the same control byte, written once as a hex escape and
// once as an octal one; the tests below compare them with the path keys that streamsOf builds from
// raw directory names.
const std::string kSummaryName = "\x05SummaryInformation";
const std::string kDocumentName = "\005DocumentSummaryInformation";

// Returns the dictionary property (id 0) of the user-defined section as raw bytes;
// fullDocumentSummary stores it as the value of id 0.
std::string userDefinedSection()
{
    // Dictionary (id 0): one name, "Reviewer", for id 2; then the value of id 2.
    std::string dictionary("\x01\x00\x00\x00\x02\x00\x00\x00\x09\x00\x00\x00Reviewer\x00", 21);
    // The explicit length of 21 keeps the embedded zero bytes, which the char-pointer constructor
    // would stop at: three 4-byte fields, then the 9 bytes of "Reviewer" with its terminator.
    return dictionary;
}

// Builds a two-section stream, the document-summary section and the user-defined one; each section
// carries its own code page as property 1, so both must be given the same value.
std::string fullDocumentSummary(std::uint16_t codePage)
{
    // The user-defined section names property 2 through the dictionary, so "Bea" is stored under
    // the name "Reviewer".
    return buildPropertySet(
        {{kDocumentSummaryId, {{1, i2Value(codePage)}, {0x02, lpstrValue("Reports")}, {0x0F, lpstrValue("Tarnwick")}}},
         {kUserDefinedId, {{0, userDefinedSection()}, {1, i2Value(codePage)}, {2, lpstrValue("Bea")}}}});
}

// Lays out a workbook that has every kind of content a save must carry over: nested storages given
// by "/" paths, streams of several sizes, both property streams, and an embedded object storage.
TestCompound richWorkbook(int version)
{
    // The Title is stored as code-page-1252 bytes, which is why the first test can set its UTF-8
    // form and still count it as unchanged.
    std::string summary = buildPropertySet({{kSummaryId,
                                             {{1, i2Value(1252)},
                                              {2, lpstrValue("Caf\xE9 accounts")},
                                              {4, lpstrValue("Ann")},
                                              {0x12, lpstrValue("Some Producer")},
                                              {0x13, i4Value(0)}}}});
    // The version comes from the test parameter, so each Save test runs against both values listed
    // in INSTANTIATE_TEST_SUITE_P.
    return {version,
            {{"Workbook", biffStream(9000)},
             {"\001CompObj", std::string(90, 'c')},
             {kSummaryName, summary},
             {kDocumentName, fullDocumentSummary(1252)},
             {"_VBA_PROJECT_CUR/PROJECT", std::string(400, 'p')},
             {"_VBA_PROJECT_CUR/VBA/dir", std::string(5000, 'd')},
             {"MBD0001/\x01Ole", std::string(20, 'o')}}};
}

// Every stream by path, with its directory entry.
std::map<std::string, std::pair<DirectoryEntry, std::string>> streamsOf(const std::string& path)
{
    // Opening the file as a plain compound file, not as a document, lets the tests inspect what a
    // save wrote without going through the code under test.
    CompoundFile file(path);
    file.verifyStreams();
    std::map<std::string, std::pair<DirectoryEntry, std::string>> result;
    // A stack of storages still to visit, starting with entry 0 (the root) and an empty prefix, so
    // top-level names have no leading slash.
    std::vector<std::pair<std::uint32_t, std::string>> pending{{0, ""}};
    while (!pending.empty()) {
        // The pair is copied out before pop_back, so the binding does not refer to a removed
        // element.
        auto [storage, prefix] = pending.back();
        pending.pop_back();
        for (std::uint32_t id : file.children(storage)) {
            const DirectoryEntry& entry = file.entries()[id];
            std::string name(entry.name.begin(), entry.name.end());
            std::string full = prefix.empty() ? name : prefix + "/" + name;
            std::string bytes;
            // Only streams are read; a storage keeps empty bytes and is pushed so that its own
            // children are listed under its path.
            if (entry.type == EntryType::Stream)
                bytes = file.readSmallStream(id, 1u << 30);
            else
                pending.emplace_back(id, full);
            // A path seen twice would overwrite the earlier entry, so the map size checks in the
            // tests also catch duplicate names.
            result[full] = {entry, bytes};
        }
    }
    // The root is stored under "/", a key no child path can take, so its entry is compared along
    // with the others.
    result["/"] = {file.entries()[0], ""};
    return result;
}

// Name, type, CLSID, state bits and both times.
std::string keptFields(const DirectoryEntry& entry)
{
    // Takes bytes 0–66 and 80–115 of the raw entry and skips byte 67 (the colour the tree test
    // reads), the left, right and child links in 68–79, and the start sector and size from 116 on.
    // A rewrite may change all of the skipped fields, but none of the kept ones.
    return std::string(reinterpret_cast<const char*>(entry.raw.data()), 67) +
           std::string(reinterpret_cast<const char*>(entry.raw.data()) + 80, 36);
}

// Gives every built-in property a value that differs from its name only by the suffix, so a round
// trip can tell which value landed where.
void setAll(Document& workbook, const std::string& suffix)
{
    for (BuiltinProperty property : kBuiltinProperties)
        workbook.setProperty(property, std::string(nameOf(property)) + suffix);
}

// The parameter is the version passed to richWorkbook and TestCompound.
class Save : public ::testing::TestWithParam<int> {};

// All three saves must reproduce the source byte for byte: no change at all, values set to what
// they already are, and a value changed and then changed back. Each of these counts as unchanged.
TEST_P(Save, WithoutChangesCopiesByteForByte)
{
    TemporaryFolder folder;
    std::string source = folder.file("source.xls");
    // The Title is set from UTF-8, while the stored value is in code page 1252.
    writeFile(source, buildCompound(richWorkbook(GetParam())).bytes);
    auto workbook = openCompoundDocument(source);
    workbook->saveAs(folder.file("plain.xls"));
    workbook->setProperty(BuiltinProperty::Title, "Caf\xC3\xA9 accounts"); // the value it already has
    workbook->setProperty(BuiltinProperty::Manager, "");                   // absent stays absent
    workbook->saveAs(folder.file("same.xls"));
    workbook->setProperty(BuiltinProperty::Author, "Someone else");
    workbook->setProperty(BuiltinProperty::Author, "Ann"); // changed back before saving
    workbook->saveAs(folder.file("back.xls"));
    std::string original = readFile(source);
    EXPECT_EQ(readFile(folder.file("plain.xls")), original);
    EXPECT_EQ(readFile(folder.file("same.xls")), original);
    EXPECT_EQ(readFile(folder.file("back.xls")), original);
}

// Checks that a save which changes every property alters only the two property streams. Each other
// stream keeps its bytes, and every entry keeps its name, type, CLSID, state bits and times.
TEST_P(Save, ChangesOnlyThePropertyStreams)
{
    TemporaryFolder folder;
    std::string source = folder.file("source.xls");
    writeFile(source, buildCompound(richWorkbook(GetParam())).bytes);
    auto workbook = openCompoundDocument(source);
    // The suffix holds a check mark and an emoji in UTF-8, which code page 1252 cannot hold, so
    // the exact round trip below fails if the writer keeps the source code page for such text.
    setAll(*workbook, " \xE2\x9C\x93 \xF0\x9F\x98\x80"); // outside code page 1252
    workbook->saveAs(folder.file("copy.xls"));

    auto copy = openCompoundDocument(folder.file("copy.xls"));
    for (BuiltinProperty property : kBuiltinProperties)
        EXPECT_EQ(copy->property(property), std::string(nameOf(property)) + " \xE2\x9C\x93 \xF0\x9F\x98\x80");

    auto before = streamsOf(source);
    auto after = streamsOf(folder.file("copy.xls"));
    // Equal sizes plus the per-path check below mean no entry was added, lost or renamed.
    ASSERT_EQ(before.size(), after.size());
    for (const auto& [path, entry] : before) {
        ASSERT_TRUE(after.count(path)) << path;
        EXPECT_EQ(keptFields(after[path].first), keptFields(entry.first)) << path;
        // Only the two property streams may differ in content; their directory fields are still
        // compared above.
        if (path != kSummaryName && path != kDocumentName) {
            EXPECT_EQ(after[path].second, entry.second) << path;
        }
    }
    // Only the first 0x20 bytes are compared, because the header fields after them describe the
    // sector layout, which a rewrite may change.
    std::string header = readFile(folder.file("copy.xls")).substr(0, 0x20);
    EXPECT_EQ(header, readFile(source).substr(0, 0x20)); // signature, CLSID, versions kept
}

// Starts from a file with no property streams. Setting only a summary property adds only the
// summary stream, and a later company value adds the second stream. Every original entry keeps its
// fields and bytes.
TEST_P(Save, AddsMissingPropertyStreamsInOrder)
{
    TemporaryFolder folder;
    std::string source = folder.file("bare.xls");
    TestCompound layout{GetParam(),
                        {{"Workbook", biffStream(300)},
                         {"\001CompObj", std::string(90, 'c')},
                         {"\x01Ole", std::string(20, 'o')},
                         {"_VBA_PROJECT_CUR/PROJECT", std::string(400, 'p')},
                         {"Ctls", std::string(30, 'k')},
                         {"XCB", std::string(30, 'x')}}};
    // The root has six children here: Workbook, the CompObj stream, the Ole stream, Ctls, XCB and
    // the _VBA_PROJECT_CUR storage that the PROJECT path creates.
    writeFile(source, buildCompound(layout).bytes);
    auto workbook = openCompoundDocument(source);
    EXPECT_EQ(workbook->property(BuiltinProperty::Title), "");
    workbook->setProperty(BuiltinProperty::Title, "New title");
    // The workbook object keeps its changes across saves, so both.xls gets the Title as well as
    // the Company.
    workbook->saveAs(folder.file("summary-only.xls"));
    workbook->setProperty(BuiltinProperty::Company, "New company");
    workbook->saveAs(folder.file("both.xls"));

    auto summaryOnly = streamsOf(folder.file("summary-only.xls"));
    EXPECT_TRUE(summaryOnly.count(kSummaryName));
    EXPECT_FALSE(summaryOnly.count(kDocumentName));

    auto copy = openCompoundDocument(folder.file("both.xls"));
    EXPECT_EQ(copy->property(BuiltinProperty::Title), "New title");
    EXPECT_EQ(copy->property(BuiltinProperty::Company), "New company");

    // The root's children form a search tree in the required order, with red-black colours intact.
    CompoundFile file(folder.file("both.xls"));
    const auto& entries = file.entries();
    std::vector<std::uint32_t> ordered = file.children(0);
    // The six original children plus the two added property streams give 8.
    ASSERT_EQ(ordered.size(), 8u);
    for (std::size_t i = 1; i < ordered.size(); ++i)
        EXPECT_LT(compound::compareEntryNames(entries[ordered[i - 1]].name, entries[ordered[i]].name), 0);
    // Returns the black height of a subtree and reports a red entry under a red parent, or left
    // and right heights that differ. A missing child counts as one black leaf. For example, a
    // black entry with two missing children has height 1 + 1 = 2.
    std::function<int(std::uint32_t, bool)> blackHeight = [&](std::uint32_t id, bool parentRed) -> int {
        if (id == compound::kNoStream)
            return 1;
        // A colour byte of 0 means red in this check; any other value counts as black.
        bool red = entries[id].raw[67] == 0;
        EXPECT_FALSE(red && parentRed) << "red entry under a red one";
        int left = blackHeight(entries[id].left, red);
        int right = blackHeight(entries[id].right, red);
        EXPECT_EQ(left, right);
        return left + (red ? 0 : 1);
    };
    // The walk starts at the root's child with a black parent, so a red top entry is allowed.
    blackHeight(entries[0].child, false);

    auto before = streamsOf(source);
    auto after = streamsOf(folder.file("both.xls"));
    for (const auto& [path, entry] : before) {
        // operator[] inserts an empty entry for a missing path, so a lost stream shows up here as
        // a mismatch rather than a crash.
        EXPECT_EQ(keptFields(after[path].first), keptFields(entry.first)) << path;
        EXPECT_EQ(after[path].second, entry.second) << path;
    }
}

INSTANTIATE_TEST_SUITE_P(Versions, Save, ::testing::Values(3, 4),
                         [](const auto& info) { return "Version" + std::to_string(info.param); });

// A summary stream inside the storage of an embedded object is not the workbook's own. Its Title
// is not read, a new root-level summary is written, and the embedded stream is copied unchanged.
TEST(SaveLegacy, ReadsPropertiesOfTheRootOnly)
{
    TemporaryFolder folder;
    std::string embedded = buildPropertySet({{kSummaryId, {{1, i2Value(1252)}, {2, lpstrValue("Embedded chart")}}}});
    writeFile(folder.file("host.xls"),
              buildCompound({3, {{"Workbook", biffStream()}, {"MBD00001/" + kSummaryName, embedded}}}).bytes);
    auto workbook = openCompoundDocument(folder.file("host.xls"));
    EXPECT_EQ(workbook->property(BuiltinProperty::Title), "");
    workbook->setProperty(BuiltinProperty::Title, "Host");
    workbook->saveAs(folder.file("copy.xls"));
    auto after = streamsOf(folder.file("copy.xls"));
    EXPECT_EQ(after["MBD00001/" + kSummaryName].second, embedded);
    EXPECT_EQ(openCompoundDocument(folder.file("copy.xls"))->property(BuiltinProperty::Title), "Host");
}

// A workbook whose main stream is called BOOK instead of Workbook can still be opened, have its
// properties saved, and keep that stream's bytes.
TEST(SaveLegacy, BookStreamOfOlderWorkbooks)
{
    TemporaryFolder folder;
    writeFile(folder.file("biff5.xls"), buildCompound({3, {{"BOOK", biffStream(700)}}}).bytes);
    auto workbook = openCompoundDocument(folder.file("biff5.xls"));
    workbook->setProperty(BuiltinProperty::Keywords, "old; book");
    workbook->saveAs(folder.file("copy.xls"));
    EXPECT_EQ(openCompoundDocument(folder.file("copy.xls"))->property(BuiltinProperty::Keywords), "old; book");
    EXPECT_EQ(streamsOf(folder.file("copy.xls"))["BOOK"].second, biffStream(700));
}

// Saving to the path the document was opened from, twice in a row. Changes from both saves must be
// present, and no other file may be left in the folder.
TEST(SaveLegacy, OntoItself)
{
    TemporaryFolder folder;
    std::string path = folder.file("self.xls");
    writeFile(path, buildCompound(richWorkbook(3)).bytes);
    auto workbook = openCompoundDocument(path);
    workbook->setProperty(BuiltinProperty::Subject, "Saved in place");
    workbook->saveAs(path);
    workbook->setProperty(BuiltinProperty::Category, "Twice");
    workbook->saveAs(path); // reads from the file as opened, not the replaced one
    auto copy = openCompoundDocument(path);
    EXPECT_EQ(copy->property(BuiltinProperty::Subject), "Saved in place");
    EXPECT_EQ(copy->property(BuiltinProperty::Category), "Twice");
    EXPECT_EQ(folder.names(), std::vector<std::string>{"self.xls"});
}

// A property stream too big for the header's 109 FAT sector slots: the copy needs DIFAT sectors.
TEST(SaveLegacy, LargePropertyStreamGetsDifatSectors)
{
    TemporaryFolder folder;
    writeFile(folder.file("source.xls"), buildCompound(richWorkbook(3)).bytes);
    auto workbook = openCompoundDocument(folder.file("source.xls"));
    std::string comments(8 << 20, 'n');
    workbook->setProperty(BuiltinProperty::Comments, comments);
    workbook->saveAs(folder.file("large.xls"));
    BuiltCompound copy;
    // Only the 512-byte header is loaded; the count read at 0x48 must be non-zero.
    copy.bytes = readFile(folder.file("large.xls")).substr(0, 512);
    EXPECT_GT(copy.get32(0x48), 0u); // DIFAT sectors used
    auto reopened = openCompoundDocument(folder.file("large.xls"));
    EXPECT_EQ(reopened->property(BuiltinProperty::Comments), comments);
    // A stream far from the property streams is checked to show the larger FAT still maps the
    // copied data right.
    EXPECT_EQ(streamsOf(folder.file("large.xls"))["_VBA_PROJECT_CUR/VBA/dir"].second, std::string(5000, 'd'));
}

// A source shortened after it was opened: its missing bytes must not be copied as zeros, whether the
// save rewrites the file or copies it as it is.
TEST(SaveLegacy, ASourceShortenedAfterOpeningIsNotCopiedWithZeros)
{
    // cutBytes 0 means half of the file is cut; any other value is the exact number of bytes
    // removed.
    struct Case {
        const char* name;
        bool changeProperties;
        std::size_t cutBytes; // from the end
    };
    const Case cases[] = {
        {"half gone, rewritten", true, 0},
        {"half gone, copied as it is", false, 0},
        {"one byte short, rewritten", true, 1},
        {"one byte short, copied as it is", false, 1},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        TemporaryFolder folder;
        std::string source = folder.file("source.xls");
        std::string bytes = buildCompound({3, {{"Workbook", biffStream(40000)}}}).bytes;
        // With whole sectors, cutting one byte removes real data from the last sector, unlike the
        // file in the next test, which is already short when it is opened.
        ASSERT_EQ(bytes.size() % 512, 0u); // the last sector is whole
        writeFile(source, bytes);
        auto workbook = openCompoundDocument(source);
        if (row.changeProperties)
            workbook->setProperty(BuiltinProperty::Title, "Copied");
        // Example: for a file of 20 sectors (10,240 bytes), the half case leaves 5,120 bytes and
        // the other case 10,239.
        std::size_t cut = row.cutBytes ? row.cutBytes : bytes.size() / 2;
        // The source is shortened after openCompoundDocument, so the save has to notice the change
        // itself instead of failing at open.
        writeFile(source, bytes.substr(0, bytes.size() - cut));
        std::string target = folder.file("copy.xls");
        try {
            workbook->saveAs(target);
            ADD_FAILURE() << "a copy of a shortened file was reported as saved";
        } catch (const EngineError& e) {
            // Only the text before the first " (" is compared, so any detail in parentheses after
            // it is free to vary.
            EXPECT_EQ(e.description().substr(0, e.description().find(" (")),
                      "Cannot save \"" + target + "\": the source \"" + source + "\" changed after it was opened");
            EXPECT_EQ(e.kind(), ErrorKind::InputOutput) << nameOf(e.kind());
        }
        // Neither a target nor a temporary file may remain after the failed save.
        EXPECT_EQ(folder.names(), std::vector<std::string>{"source.xls"});
    }
}

// What lies past the end of a file whose last sector is cut short reads as zeros, as writers that
// end the file with the last stream's data expect.
TEST(SaveLegacy, AShortLastSectorOfTheFileReadsAsZeros)
{
    TemporaryFolder folder;
    BuiltCompound built = buildCompound({3, {{"Workbook", biffStream(9000)}}});
    // dataEnd is the offset of the stream's first sector plus its length, so the stream is taken
    // to lie in consecutive sectors from its start.
    const std::size_t dataEnd = built.sectorOffset(built.startOf["Workbook"]) + biffStream(9000).size();
    // Cutting at dataEnd then removes only padding after the data in the last sector, never a
    // whole sector.
    ASSERT_GT(dataEnd, built.bytes.size() - 512); // the stream ends in the last sector
    writeFile(folder.file("short.xls"), built.bytes.substr(0, dataEnd));
    auto workbook = openCompoundDocument(folder.file("short.xls"));
    workbook->setProperty(BuiltinProperty::Title, "Short end");
    workbook->saveAs(folder.file("copy.xls"));
    EXPECT_EQ(streamsOf(folder.file("copy.xls"))["Workbook"].second, biffStream(9000));
    EXPECT_EQ(openCompoundDocument(folder.file("copy.xls"))->property(BuiltinProperty::Title), "Short end");
}

// A storage where a property stream belongs: adding the stream beside it would give two entries of one
// name, and readers find the storage. The other property stream can still be written.
TEST(SaveLegacy, APropertyStreamNameHeldByAStorageIsRefused)
{
    TemporaryFolder folder;
    std::string source = folder.file("source.xls");
    writeFile(source, buildCompound({3, {{"Workbook", biffStream()}, {kSummaryName + "/Inner", "inside"}}}).bytes);
    auto workbook = openCompoundDocument(source);
    EXPECT_EQ(workbook->property(BuiltinProperty::Title), "");
    workbook->setProperty(BuiltinProperty::Company, "Tarnwick");
    workbook->saveAs(folder.file("company.xls"));
    auto copy = streamsOf(folder.file("company.xls"));
    // The storage and its child are carried over unchanged, still as a storage, beside the new
    // document-summary stream.
    EXPECT_EQ(copy[kSummaryName + "/Inner"].second, "inside");
    EXPECT_EQ(copy[kSummaryName].first.type, EntryType::Storage);
    EXPECT_EQ(openCompoundDocument(folder.file("company.xls"))->property(BuiltinProperty::Company), "Tarnwick");

    workbook->setProperty(BuiltinProperty::Title, "Nowhere to go");
    std::string target = folder.file("title.xls");
    try {
        workbook->saveAs(target);
        ADD_FAILURE() << "a Title was reported as saved where no reader finds it";
    } catch (const EngineError& e) {
        // The control byte is shown in the message as the four characters \x05, not as the raw
        // byte.
        EXPECT_EQ(e.description(), "Cannot save \"" + target +
                                       "\": the document properties cannot be written, because the file holds a "
                                       "storage where their stream \"\\x05SummaryInformation\" belongs (the file is "
                                       "damaged or of a kind not supported)");
        EXPECT_EQ(e.kind(), ErrorKind::Damaged) << nameOf(e.kind());
    }
    // The failed save leaves no title.xls behind; company.xls from the earlier save stays.
    EXPECT_EQ(folder.names(), (std::vector<std::string>{"company.xls", "source.xls"}));
}

// A save into a folder that does not exist fails with the system's ENOENT and leaves no file.
TEST(SaveLegacy, FailedSaveLeavesNothing)
{
    TemporaryFolder folder;
    writeFile(folder.file("source.xls"), buildCompound(richWorkbook(3)).bytes);
    auto workbook = openCompoundDocument(folder.file("source.xls"));
    workbook->setProperty(BuiltinProperty::Title, "Fine");
    try {
        workbook->saveAs(folder.file("missing/copy.xls"));
        FAIL() << "saved into a missing folder";
    } catch (const EngineError& e) {
        EXPECT_EQ(e.kind(), ErrorKind::RefusedTarget) << nameOf(e.kind());
        EXPECT_EQ(e.systemError(), ENOENT);
    }
    // Text that is not UTF-8 is refused as it is set, as in every format, so no save gets to fail on it.
    try {
        // The explicit length of 9 covers the two invalid bytes and " broken".
        workbook->setProperty(BuiltinProperty::Title, std::string("\xFF\xFE broken", 9));
        FAIL() << "took a text that is not UTF-8";
    } catch (const EngineError& e) {
        EXPECT_EQ(e.description(),
                  "Cannot set Title of \"" + folder.file("source.xls") + "\": the text is not valid UTF-8");
        EXPECT_EQ(e.kind(), ErrorKind::Unsupported) << nameOf(e.kind());
    }
    // A refused set leaves the earlier value of Title in place.
    EXPECT_EQ(workbook->property(BuiltinProperty::Title), "Fine");
    EXPECT_EQ(folder.names(), std::vector<std::string>{"source.xls"});
}

} // namespace
} // namespace quillset::engine::testing
