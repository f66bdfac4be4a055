// Refusals at open: each test file has one defect and the exact description expected.

#include "engine/EngineError.h"
#include "engine/compound/CompoundDocument.h"
#include "support/CompoundTestFiles.h"

#include <cerrno>
#include <functional>
#include <gtest/gtest.h>

namespace quillset::engine::testing {
namespace {

// The compound-file end-of-chain marker in the FAT.
constexpr std::uint32_t kEnd = 0xFFFFFFFE;
// The compound-file marker of a free FAT sector.
constexpr std::uint32_t kFree = 0xFFFFFFFF;

TestCompound sampleWorkbook()
{
    // The summary section holds code page 1252 (property 1) and three strings, ids 2, 4 and 6; the
    // title is checked in UndamagedSampleOpens and Kind.
    std::string summary =
        buildPropertySet({{kSummaryId,
                           {{1, i2Value(1252)},
                            {2, lpstrValue("Quarterly figures for the board")},
                            {4, lpstrValue("Ann Example")},
                            {6, lpstrValue("Prepared for the annual review of the northern region.")}}}});
    std::string documentSummary =
        buildPropertySet({{kDocumentSummaryId, {{1, i2Value(1252)}, {0x0F, lpstrValue("Tarnwick Ltd")}}}});
    // Entries: 0 root, 1 Workbook, 2 SummaryInformation, 3 DocumentSummaryInformation.
    return {3,
            {{"Workbook", biffStream(5000)},
             {"\x05SummaryInformation", summary},
             {"\005DocumentSummaryInformation", documentSummary}}};
}

// breakIt applies one defect to the built bytes; reason is worked out from the built file, because
// some messages name sector numbers and file sizes that depend on the layout.
struct DamagedCase {
    const char* name;
    std::function<void(BuiltCompound&)> breakIt;
    std::function<std::string(const BuiltCompound&)> reason;
};

// Gives the lambdas with a fixed message a std::string return value.
std::string fixed(const char* text)
{
    return text;
}

// Built once as a static, so the cases ValuesIn copies stay valid for every instantiation; the
// fields changed are standard compound-file header and directory-entry fields (byte order,
// version, sector shift, mini cutoff, FAT and DIFAT counts, first FAT sector, entry type,
// siblings, child, start sector, size).
const std::vector<DamagedCase>& damagedCases()
{
    static const std::vector<DamagedCase> cases{
        {"ShortHeader", [](BuiltCompound& f) { f.bytes.resize(300); },
         [](const BuiltCompound&) { return fixed("the file is shorter than a compound-file header"); }},
        {"ByteOrder", [](BuiltCompound& f) { f.set16(0x1C, 0xFEFF); },
         [](const BuiltCompound&) { return fixed("the header's byte-order mark is wrong"); }},
        {"Version", [](BuiltCompound& f) { f.set16(0x1A, 5); },
         [](const BuiltCompound&) { return fixed("unsupported compound-file version 5"); }},
        {"SectorSize", [](BuiltCompound& f) { f.set16(0x1E, 12); },
         [](const BuiltCompound&) { return fixed("the sector size does not match version 3"); }},
        {"MiniCutoff", [](BuiltCompound& f) { f.set32(0x38, 0x2000); },
         [](const BuiltCompound&) { return fixed("the mini stream cutoff is not 4096 bytes"); }},
        {"AbsurdFatCount", [](BuiltCompound& f) { f.set32(0x2C, 0x7FFFFFFF); },
         [](const BuiltCompound&) {
             // The header value 0x7FFFFFFF appears in decimal in the message.
             return fixed("the header gives an impossible number of FAT sectors (2147483647)");
         }},
        {"AbsurdDifatCount", [](BuiltCompound& f) { f.set32(0x48, 0x10000000); },
         [](const BuiltCompound&) {
             // 0x10000000 appears as 268435456.
             return fixed("the header gives an impossible number of DIFAT sectors (268435456)");
         }},
        {"FatSectorOutOfRange", [](BuiltCompound& f) { f.set32(0x4C, 5000); },
         [](const BuiltCompound&) { return fixed("FAT sector 0 lies beyond the end of the file"); }},
        {"DirectoryLoop", [](BuiltCompound& f) { f.set32(f.fatEntryOffset(f.directorySector), f.directorySector); },
         [](const BuiltCompound& f) {
             // The directory sector's FAT link points to itself, so the walk meets it a second
             // time.
             return "sector " + std::to_string(f.directorySector) +
                    " of the directory is already in use (a loop or crossed chains)";
         }},
        {"NoRootEntry", [](BuiltCompound& f) { f.bytes[f.entryOffset(0) + 66] = 1; },
         [](const BuiltCompound&) { return fixed("the directory has no root entry"); }},
        {"DirectoryCycle", [](BuiltCompound& f) { f.set32(f.entryOffset(3) + 72, 1); },
         [](const BuiltCompound&) { return fixed("the directory tree has a cycle through entry 1"); }},
        {"EntryOutOfRange", [](BuiltCompound& f) { f.set32(f.entryOffset(0) + 76, 500); },
         [](const BuiltCompound&) { return fixed("a directory entry refers to entry 500, beyond the directory"); }},
        {"UnusedEntryInTree", [](BuiltCompound& f) { f.bytes[f.entryOffset(3) + 66] = 0; },
         [](const BuiltCompound&) { return fixed("directory entry 3 is in the tree but has type 0"); }},
        {"AbsurdStreamSize", [](BuiltCompound& f) { f.set32(f.entryOffset(1) + 120, 0x7FFFFFF0); },
         [](const BuiltCompound& f) {
             // 0x7FFFFFF0 is 2147483632, compared with the real file size.
             return "stream \"Workbook\" claims 2147483632 bytes in a file of " + std::to_string(f.bytes.size());
         }},
        {"ChainLoop",
         [](BuiltCompound& f) { f.set32(f.fatEntryOffset(f.startOf.at("Workbook") + 2), f.startOf.at("Workbook")); },
         [](const BuiltCompound& f) {
             // The Workbook's third sector links back to its first, and the loop is reported at
             // that first sector.
             return "sector " + std::to_string(f.startOf.at("Workbook")) +
                    " of stream \"Workbook\" is already in use (a loop or crossed chains)";
         }},
        {"CrossedChains", [](BuiltCompound& f) { f.set32(f.entryOffset(1) + 116, f.directorySector); },
         [](const BuiltCompound& f) {
             // The Workbook now starts at the directory's sector, which the directory chain has
             // already claimed.
             return "sector " + std::to_string(f.directorySector) +
                    " of stream \"Workbook\" is already in use (a loop or crossed chains)";
         }},
        {"ChainOutOfRange", [](BuiltCompound& f) { f.set32(f.fatEntryOffset(f.startOf.at("Workbook")), 9999); },
         [](const BuiltCompound&) {
             // The first FAT link of Workbook points to sector 9999.
             return fixed("the chain of stream \"Workbook\" points to sector 9999, beyond the end of the file");
         }},
        {"ChainEndsEarly", [](BuiltCompound& f) { f.set32(f.fatEntryOffset(f.startOf.at("Workbook") + 1), kEnd); },
         [](const BuiltCompound&) { return fixed("the chain of stream \"Workbook\" ends after 2 of 10 sectors"); }},
        {"ChainIntoFreeSector", [](BuiltCompound& f) { f.set32(f.fatEntryOffset(f.startOf.at("Workbook")), kFree); },
         [](const BuiltCompound&) {
             // The first FAT link of Workbook is marked free instead of linking onward.
             return fixed("the chain of stream \"Workbook\" runs into a free or reserved sector");
         }},
        {"Truncated", [](BuiltCompound& f) { f.bytes.resize(f.sectorOffset(f.startOf.at("Workbook") + 5)); },
         [](const BuiltCompound& f) {
             // The 5000-byte Workbook fills 10 sectors of 512 bytes, the last only 392 bytes;
             // cutting the file where sector start + 5 begins leaves the chain pointing past the
             // end, while the next case keeps all sectors but only 100 bytes of the last one.
             return "the chain of stream \"Workbook\" points to sector " +
                    std::to_string(f.startOf.at("Workbook") + 5) + ", beyond the end of the file";
         }},
        {"TruncatedInLastSector",
         [](BuiltCompound& f) { f.bytes.resize(f.sectorOffset(f.startOf.at("Workbook") + 9) + 100); },
         [](const BuiltCompound&) { return fixed("stream \"Workbook\" extends past the end of the file"); }},
        {"MiniChainLoop",
         [](BuiltCompound& f) {
             // The summary stream is under the 4096-byte cutoff, so it lives in the mini stream
             // and startOf gives a mini sector.
             std::uint32_t first = f.startOf.at("\x05SummaryInformation");
             // The second mini sector links back to the first, closing a loop.
             f.set32(f.miniFatEntryOffset(first + 1), first);
         },
         [](const BuiltCompound& f) {
             // The message writes the leading byte of the stream name as the text \x05.
             return "mini sector " + std::to_string(f.startOf.at("\x05SummaryInformation")) +
                    " of stream \"\\x05SummaryInformation\" is already in use (a loop or crossed chains)";
         }},
        {"MiniChainOutOfRange",
         [](BuiltCompound& f) { f.set32(f.miniFatEntryOffset(f.startOf.at("\x05SummaryInformation")), 9999); },
         [](const BuiltCompound&) {
             // The first mini FAT link points past the mini stream.
             return fixed(
                 "the chain of stream \"\\x05SummaryInformation\" points to mini sector 9999, beyond the mini stream");
         }},
        {"AbsurdMiniStream", [](BuiltCompound& f) { f.set32(f.entryOffset(0) + 120, 0x40000000); },
         [](const BuiltCompound& f) {
             // The mini stream's size lives in the root entry; 0x40000000 is 1073741824.
             return "the mini stream claims 1073741824 bytes in a file of " + std::to_string(f.bytes.size());
         }},
    };
    return cases;
}

class DamagedFile : public ::testing::TestWithParam<DamagedCase> {};

TEST_P(DamagedFile, FailsAtOpenWithItsReason)
{
    TemporaryFolder folder;
    BuiltCompound file = buildCompound(sampleWorkbook());
    // The defect is applied to the built file before it is written, so reason can read the same
    // layout.
    GetParam().breakIt(file);
    std::string path = folder.file("broken.xls");
    writeFile(path, file.bytes);
    try {
        openCompoundDocument(path);
        FAIL() << "opened a damaged file";
    } catch (const EngineError& e) {
        EXPECT_EQ(e.description(),
                  "Cannot open \"" + path + "\": the file is damaged (" + GetParam().reason(file) + ")");
        EXPECT_EQ(e.kind(), ErrorKind::Damaged) << nameOf(e.kind());
    }
    // A failed open leaves nothing in the folder besides the input file.
    EXPECT_EQ(folder.names(), std::vector<std::string>{"broken.xls"});
}

INSTANTIATE_TEST_SUITE_P(OneDefectEach, DamagedFile, ::testing::ValuesIn(damagedCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DamagedFile, UndamagedSampleOpens)
{
    TemporaryFolder folder;
    // Checks that the sample opens with no defect applied, so each failure above comes from its
    // one change.
    writeFile(folder.file("good.xls"), buildCompound(sampleWorkbook()).bytes);
    auto workbook = openCompoundDocument(folder.file("good.xls"));
    EXPECT_EQ(workbook->property(BuiltinProperty::Title), "Quarterly figures for the board");
    EXPECT_EQ(workbook->property(BuiltinProperty::Company), "Tarnwick Ltd");
}

struct RefusalCase {
    // A function, so the bytes are built only when the case runs.
    const char* name;
    std::function<std::string()> contents; // the file's bytes
    // The text after "Cannot open \"path\": ", compared whole.
    const char* reason;
    ErrorKind kind;
};

std::string compound(std::vector<TestStream> streams)
{
    // Every refusal file uses compound-file version 3.
    return buildCompound({3, std::move(streams)}).bytes;
}

std::string brokenSummary(const std::function<void(std::string&)>& breakIt)
{
    // The summary is changed after it is built, so the property-set cases can damage single bytes
    // of a valid stream.
    std::string summary = buildPropertySet({{kSummaryId, {{1, i2Value(1252)}, {2, lpstrValue("Title")}}}});
    breakIt(summary);
    // The default biffStream keeps the workbook itself openable, so the summary damage is what
    // gets reported.
    return compound({{"Workbook", biffStream()}, {"\x05SummaryInformation", summary}});
}

// The start of a WordDocument stream: the file information block's identifier, version and flags word.
std::string wordStream(std::uint16_t flags, std::uint16_t ident = 0xA5EC)
{
    // 1500 zero bytes are enough for every field that is set below.
    std::string fib(1500, '\0');
    auto put16 = [&](std::size_t at, std::uint16_t value) {
        fib[at] = char(value & 0xFF);
        fib[at + 1] = char(value >> 8);
    };
    put16(0, ident);
    // The version word at byte 2 is always 193 here.
    put16(2, 193);
    // The flags word at byte 10; the encrypted cases set 0x0100 in it (0x1300, 0x0100), and the
    // cases that open leave it clear (0x12F0, 0x0015).
    put16(10, flags);
    return fib;
}

// A CurrentUserAtom record with the header token given.
std::string currentUserStream(std::uint32_t token)
{
    // A fixed 12-byte record header, followed by the token at byte 12.
    std::string atom = std::string("\0\0\xF6\x0F\x14\0\0\0\x14\0\0\0", 12);
    // The token goes in low byte first; 16 zero bytes follow it.
    for (int i = 0; i < 4; ++i)
        atom += char((token >> (8 * i)) & 0xFF);
    return atom + std::string(16, '\0');
}

const std::vector<RefusalCase>& refusalCases()
{
    static const std::vector<RefusalCase> cases{
        {"EncryptedWorkbook",
         [] {
             // biffStream's second argument gives the encrypted form, and 6000 bytes places the
             // stream in regular sectors.
             return compound({{"Workbook", biffStream(6000, true)}});
         },
         "the workbook is password-protected (encrypted)", ErrorKind::Encrypted},
        {"EncryptedSmallWorkbook",
         [] {
             // The older stream name "Book", and at 200 bytes the stream sits in the mini stream.
             return compound({{"Book", biffStream(200, true)}});
         },
         "the workbook is password-protected (encrypted)", ErrorKind::Encrypted},
        {"EncryptedPackage",
         [] {
             // Office Open XML encryption is recognised from its streams, including one inside a
             // storage.
             return compound({{"EncryptionInfo", std::string(200, '\x04')},
                              {"EncryptedPackage", std::string(5000, 'x')},
                              {"\006DataSpaces/Version", std::string(76, 'v')}});
         },
         "the file is password-protected (an encrypted Office Open XML package)", ErrorKind::Encrypted},
        {"RightsManagedPackage",
         [] {
             // The rights-managed variant has no EncryptionInfo stream and gets the same message.
             return compound({{"\006DataSpaces/DataSpaceMap", std::string(112, 'm')},
                              {"\006DataSpaces/DRMEncryptedDataSpace", std::string(64, 'd')},
                              {"EncryptedPackage", std::string(300, 'x')}});
         },
         "the file is password-protected (an encrypted Office Open XML package)", ErrorKind::Encrypted},
        {"EncryptedWordDocument",
         [] {
             // 0x1300 has 0x0100 set, which is what Word97 in kindCases lacks.
             return compound({{"WordDocument", wordStream(0x1300)}, {"1Table", std::string(900, 't')}});
         },
         "the document is password-protected (encrypted)", ErrorKind::Encrypted},
        {"EncryptedWord95Document",
         [] {
             // The older identifier 0xA5DC with only 0x0100 set.
             return compound({{"WordDocument", wordStream(0x0100, 0xA5DC)}});
         },
         "the document is password-protected (encrypted)", ErrorKind::Encrypted},
        {"WordDocumentTooShort",
         [] {
             // 11 bytes end before the flags word at byte 10 is complete.
             return compound({{"WordDocument", wordStream(0).substr(0, 11)}});
         },
         "the file is damaged (the WordDocument stream is too short for its header)", ErrorKind::Damaged},
        {"PresentationWithEncryptedSummary",
         [] {
             // This token also opens in kindCases, so here it is the EncryptedSummary stream that
             // causes the refusal.
             return compound({{"Current User", currentUserStream(0xE391C05F)},
                              {"EncryptedSummary", std::string(300, 'e')},
                              {"PowerPoint Document", std::string(5000, 'p')}});
         },
         "the presentation is password-protected (encrypted)", ErrorKind::Encrypted},
        {"PresentationWithEncryptedToken",
         [] {
             // A different token, with no EncryptedSummary stream, also marks the presentation as
             // encrypted.
             return compound(
                 {{"Current User", currentUserStream(0xF3D1C4DF)}, {"PowerPoint Document", std::string(5000, 'p')}});
         },
         "the presentation is password-protected (encrypted)", ErrorKind::Encrypted},
        {"PowerPoint40",
         [] {
             // Only a PP40 stream is present, so the file is refused as unsupported.
             return compound({{"PP40", std::string(5000, 'p')}});
         },
         "it is a PowerPoint 4.0 presentation, a format that is not supported", ErrorKind::Unsupported},
        {"NoMainStream",
         [] {
             // Other streams do not count as a main stream.
             return compound({{"Contents", std::string(5000, 'w')}, {"1Table", std::string(900, 't')}});
         },
         "it is not a workbook, document or presentation (a compound file without a Workbook, Book, WordDocument or "
         "PowerPoint Document stream)",
         ErrorKind::NotADocument},
        {"WorkbookIsAStorage",
         [] {
             // Workbook is a storage here, not a stream, so it does not count.
             return compound({{"Workbook/Sheet", biffStream()}});
         },
         "it is not a workbook, document or presentation (a compound file without a Workbook, Book, WordDocument or "
         "PowerPoint Document stream)",
         ErrorKind::NotADocument},
        {"NotBiff",
         [] {
             // The stream does not begin with a BOF record.
             return compound({{"Workbook", std::string(300, 'z')}});
         },
         "the file is damaged (the workbook stream does not start with a BOF record)", ErrorKind::Damaged},
        {"EmptyWorkbookStream",
         [] {
             // A Workbook stream of zero bytes is refused with its own reason.
             return compound({{"Workbook", std::string()}});
         },
         "the file is damaged (the workbook stream is empty)", ErrorKind::Damaged},
        {"PropertyByteOrder", [] { return brokenSummary([](std::string& s) { s[0] = '\xFF'; }); },
         "the document properties are damaged (the byte-order mark is wrong)", ErrorKind::Damaged},
        {"PropertySectionCount", [] { return brokenSummary([](std::string& s) { s[24] = 0; }); },
         "the document properties are damaged (the header gives an impossible number of sections (0))",
         ErrorKind::Damaged},
        {"PropertySectionOutside", [] { return brokenSummary([](std::string& s) { s[44] = '\x70'; }); },
         "the document properties are damaged (section 1 lies outside the stream)", ErrorKind::Damaged},
        {"PropertyOffsetOutside", [] { return brokenSummary([](std::string& s) { s[48 + 20] = '\x7F'; }); },
         "the document properties are damaged (property 2 of section 1 points outside its section)",
         ErrorKind::Damaged},
        {"PropertyCountAbsurd", [] { return brokenSummary([](std::string& s) { s[48 + 7] = '\x40'; }); },
         "the document properties are damaged (section 1 claims 1073741826 properties in 48 bytes)",
         ErrorKind::Damaged},
        {"NotCompound", [] { return std::string("Name,Value\r\nA,1\r\n"); },
         "it is not an office document (no compound-file signature)", ErrorKind::NotADocument},
    };
    // Built once as a static, like damagedCases.
    return cases;
}

class Refusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refusal, FailsAtOpenWithItsReason)
{
    TemporaryFolder folder;
    std::string path = folder.file("refused.xls");
    // contents() runs here, inside the test.
    writeFile(path, GetParam().contents());
    try {
        openCompoundDocument(path);
        FAIL() << "opened a file that should be refused";
    } catch (const EngineError& e) {
        EXPECT_EQ(e.description(), "Cannot open \"" + path + "\": " + GetParam().reason);
        EXPECT_EQ(e.kind(), GetParam().kind) << nameOf(e.kind());
    }
    // A refused open creates no other file.
    EXPECT_EQ(folder.names(), std::vector<std::string>{"refused.xls"});
}

INSTANTIATE_TEST_SUITE_P(ByKind, Refusal, ::testing::ValuesIn(refusalCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Refusal, MissingFile)
{
    TemporaryFolder folder;
    std::string path = folder.file("absent.xls");
    try {
        openCompoundDocument(path);
        FAIL() << "opened a missing file";
    } catch (const EngineError& e) {
        // A missing file gets its own text and kind, and the system error code is kept.
        EXPECT_EQ(e.description(), "Cannot open \"" + path + "\": the file does not exist");
        EXPECT_EQ(e.kind(), ErrorKind::NotFound);
        // ENOENT is the errno value for a missing path.
        EXPECT_EQ(e.systemError(), ENOENT);
    }
}

struct KindCase {
    const char* name;
    // Added after the sample's property streams, in place of its Workbook.
    std::vector<TestStream> mainStreams;
    // The exact formatName the opened file must report.
    const char* formatName;
};

// Word documents and presentations open by their main stream (a flags word without fEncrypted, a
// current user's token of an unencrypted file, PowerPoint 95's stream without one), whatever the
// extension; their properties are the same property sets as a workbook's.
const std::vector<KindCase>& kindCases()
{
    // Built once as a static for ValuesIn.
    static const std::vector<KindCase> cases{
        {"Workbook", {{"Workbook", biffStream(5000)}}, "compound workbook (BIFF8)"},
        {"Word97", {{"WordDocument", wordStream(0x12F0)}, {"1Table", std::string(900, 't')}}, "compound Word document"},
        {"Word6Template", {{"WordDocument", wordStream(0x0015, 0xA5DC)}}, "compound Word document"},
        {"PowerPoint",
         {{"Current User", currentUserStream(0xE391C05F)}, {"PowerPoint Document", std::string(5000, 'p')}},
         "compound PowerPoint presentation"},
        {"PowerPoint95",
         {{"Current User", std::string("\x0b\0\0\0Daniel N\0\0\0", 15)},
          {"PowerPoint Document", std::string(5000, 'p')}},
         "compound PowerPoint presentation"},
        {"PowerPointWithoutCurrentUser",
         {{"PowerPoint Document", std::string(700, 'p')}},
         "compound PowerPoint presentation"},
    };
    // Returns the static by reference.
    return cases;
}

class Kind : public ::testing::TestWithParam<KindCase> {};

TEST_P(Kind, OpensSavesAndReadsBack)
{
    TemporaryFolder folder;
    TestCompound layout = sampleWorkbook();
    // The first sample stream, Workbook, is removed, so each case's main stream is the only one.
    layout.streams.erase(layout.streams.begin());
    for (const TestStream& stream : GetParam().mainStreams)
        layout.streams.push_back(stream);
    // The .doc extension for every kind shows that the extension does not decide the kind.
    std::string path = folder.file("file.doc");
    writeFile(path, buildCompound(layout).bytes);
    auto file = openCompoundDocument(path);
    EXPECT_EQ(file->formatName(), GetParam().formatName);
    EXPECT_EQ(file->property(BuiltinProperty::Title), "Quarterly figures for the board");
    file->saveAs(folder.file("same.doc"));
    // Saving without a change reproduces the file byte for byte.
    EXPECT_EQ(readFile(folder.file("same.doc")), readFile(path));
    // The check mark falls outside 1252, so the title cannot be kept as a 1252 string.
    file->setProperty(BuiltinProperty::Title, "Neuer Titel – ✓");
    file->setProperty(BuiltinProperty::Manager, "Ann");
    file->saveAs(folder.file("copy.doc"));
    auto copy = openCompoundDocument(folder.file("copy.doc"));
    EXPECT_EQ(copy->property(BuiltinProperty::Title), "Neuer Titel – ✓");
    EXPECT_EQ(copy->property(BuiltinProperty::Manager), "Ann");
    // Company, in the other property set, survives the edit.
    EXPECT_EQ(copy->property(BuiltinProperty::Company), "Tarnwick Ltd");
    // The saved copy is still recognised as the same kind.
    EXPECT_EQ(copy->formatName(), GetParam().formatName);
}

// Each case name becomes its test name.
INSTANTIATE_TEST_SUITE_P(ByMainStream, Kind, ::testing::ValuesIn(kindCases()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace quillset::engine::testing
