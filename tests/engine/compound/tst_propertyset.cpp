// Property sets: code pages as found, Unicode when a text does not fit, other sections kept.

#include "engine/compound/PropertySet.h"
#include "support/CompoundTestFiles.h"

#include <gtest/gtest.h>
#include <optional>

namespace quillset::engine::testing {
namespace {

using compound::FormatId;
using compound::PropertySet;

// Checks that PropertySet reads each section's texts in that section's code page, keeps the code
// page when a new text can be stored in it, and otherwise moves the section to code page 1200 and
// re-encodes its texts, vector elements and dictionary names included. Each test builds a stream,
// mostly with buildPropertySet and once by hand, then parses it, sets a text, encodes it and
// parses the result again. The helpers below read raw value and section bytes from encoded
// streams, so byte-level expectations do not rest on PropertySet's own reader. Sections that no
// change touches must come back byte for byte.
const FormatId& summaryId()
{
    return compound::kSummaryInformationId;
}
const FormatId& documentId()
{
    return compound::kDocumentSummaryInformationId;
}

// Writes each UTF-16 unit low byte first, so u"é" (0x00E9) becomes "\xE9\x00". Characters outside
// the basic plane arrive as two surrogate units and are written as two pairs. No terminator is
// added.
std::string utf16(std::u16string_view text)
{
    std::string out;
    for (char16_t c : text) {
        out += char(c & 0xFF);
        out += char(c >> 8);
    }
    return out;
}

// The value bytes of one property of the first section, found by walking the stream as a reader would.
std::string valueOf(const std::string& stream, std::size_t section, std::uint32_t pid)
{
    BuiltCompound view;
    view.bytes = stream;
    // The header is 28 bytes, followed by 20-byte section entries that each hold a 16-byte format
    // id and then the section's offset. The id checks at offsets 28 and 48 in the tests below
    // match this layout. This line reads the offset from entry number section.
    std::uint32_t offset = view.get32(28 + 20 * section + 16);
    // A section opens with its byte size and its property count. Then come 8-byte pairs of
    // property id and value start, with each start counted from the section's beginning.
    std::uint32_t size = view.get32(offset);
    std::uint32_t count = view.get32(offset + 4);
    std::vector<std::uint32_t> starts;
    std::uint32_t wanted = 0;
    bool found = false;
    // Every start is collected, not just the wanted one, because a value's length is not stored
    // here and has to be taken from the next start.
    for (std::uint32_t i = 0; i < count; ++i) {
        starts.push_back(view.get32(offset + 12 + 8 * i));
        if (view.get32(offset + 8 + 8 * i) == pid) {
            wanted = starts.back();
            found = true;
        }
    }
    // A missing property yields a marker string rather than an empty one, so an expectation of
    // empty bytes cannot pass by accident.
    if (!found)
        return "(absent)";
    // The value runs to the nearest larger start, or else to the section's end. For example,
    // starts 32, 40 and 56 in a 64-byte section give the value at 40 its 16 bytes, padding
    // included.
    std::uint32_t end = size;
    for (std::uint32_t s : starts)
        if (s > wanted && s < end)
            end = s;
    return stream.substr(offset + wanted, end - wanted);
}

// Each row describes one code page: the stored title (property 2) and its UTF-8 reading, plus a
// text that fits the code page and the bytes it must be stored as.
struct CodePageCase {
    const char* name;
    std::uint16_t codePage;
    std::string title;    // as stored: a typed value
    std::string expected; // UTF-8
    std::string fitting;  // a new text the code page holds
    // These are the bytes expected for fitting in the section's code page, in UTF-16 for the 1200
    // row. They are wrapped by lpstrValue before the comparison.
    std::string fittingEncoded;
};

const std::vector<CodePageCase>& codePageCases()
{
    // Each title and fitting text holds characters outside ASCII, so reading with a wrong code
    // page would change the result. The last row stores a wide string in a 1252 section, and that
    // string must read regardless of the code page.
    static const std::vector<CodePageCase> cases{
        {"WindowsLatin", 1252, lpstrValue("Caf\xE9 \x80"), "Caf\xC3\xA9 \xE2\x82\xAC", "na\xC3\xAFve", "na\xEFve"},
        {"MacRoman", 10000, lpstrValue("Caf\x8E"), "Caf\xC3\xA9", "\303\274ber", "\237ber"},
        {"Utf8ReadUnsigned", 65001, lpstrValue("Caf\xC3\xA9 \xE2\x82\xAC"), "Caf\xC3\xA9 \xE2\x82\xAC",
         "\xE6\x97\xA5\xE6\x9C\xAC", "\xE6\x97\xA5\xE6\x9C\xAC"},
        {"Unicode", 1200, lpstrValue(utf16(u"Caf\u00E9 \u20AC"), true), "Caf\xC3\xA9 \xE2\x82\xAC", "\xCF\x80",
         utf16(u"\u03C0")},
        {"Cyrillic", 1251, lpstrValue("\xCF\xF0\xE8\xE2\xE5\xF2"), "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82",
         "\xD0\xAF", "\xDF"},
        {"ShiftJis", 932, lpstrValue("\x93\xFA\x96\x7B"), "\xE6\x97\xA5\xE6\x9C\xAC", "\xE6\x9D\xB1", "\x93\x8C"},
        {"WideStringInLatinSection", 1252, lpwstrValue(u"\u0416ar"), "\320\226ar", "ok", "ok"},
    };
    return cases;
}

class CodePage : public ::testing::TestWithParam<CodePageCase> {};

// Each sample section has its code page as property 1, the row's title as 2, "Ann" as 4 (in UTF-16
// for the 1200 row) and the 4-byte integer 7 as 0x13. Properties 3 and 6 are left out so that the
// tests can add them.
std::string sampleStream(const CodePageCase& c)
{
    return buildPropertySet({{kSummaryId,
                              {{1, i2Value(c.codePage)},
                               {2, c.title},
                               {4, lpstrValue(c.codePage == 1200 ? utf16(u"Ann") : "Ann", c.codePage == 1200)},
                               {0x13, i4Value(7)}}}});
}

TEST_P(CodePage, ReadsTextInItsCodePage)
{
    PropertySet set = PropertySet::parse(sampleStream(GetParam()));
    EXPECT_EQ(set.codePage(summaryId()), GetParam().codePage);
    // The stored title is converted to UTF-8 through the row's code page, while the ASCII "Ann"
    // reads the same under every one of them.
    EXPECT_EQ(set.text(summaryId(), 2), GetParam().expected);
    EXPECT_EQ(set.text(summaryId(), 4), "Ann");
}

TEST_P(CodePage, KeepsTheCodePageWhenTheTextFits)
{
    const CodePageCase& c = GetParam();
    PropertySet set = PropertySet::parse(sampleStream(c));
    // Adds property 3, which the sample lacks, with a text the code page holds, so the encoder has
    // no cause to change the code page.
    set.setText(summaryId(), 3, c.fitting);
    std::string saved = set.encode();
    PropertySet again = PropertySet::parse(saved);
    EXPECT_EQ(again.codePage(summaryId()), c.codePage);
    // The new value must be stored in the section's own code page rather than in UTF-8. The 1200
    // row is the exception only in that its own code page is UTF-16.
    EXPECT_EQ(valueOf(saved, 0, 3), lpstrValue(c.fittingEncoded, c.codePage == 1200));
    EXPECT_EQ(valueOf(saved, 0, 2), c.title); // untouched values keep their bytes
    // A non-text value has to survive the rewrite too, even though the property table grew by one
    // entry.
    EXPECT_EQ(valueOf(saved, 0, 0x13), i4Value(7));
    EXPECT_EQ(again.text(summaryId(), 3), c.fitting);
}

TEST_P(CodePage, MovesTheSectionToUnicodeForTextOutsideIt)
{
    const CodePageCase& c = GetParam();
    PropertySet set = PropertySet::parse(sampleStream(c));
    const std::string smiling = "Smile \xF0\x9F\x98\x80 \xE2\x9C\x93"; // in no legacy code page
    set.setText(summaryId(), 6, smiling);
    std::string saved = set.encode();
    PropertySet again = PropertySet::parse(saved);
    // Only 1200 and 65001 can hold any text, so only those rows keep their code page, and every
    // other row must move to 1200.
    const bool keeps = c.codePage == 1200 || c.codePage == 65001;
    EXPECT_EQ(again.codePage(summaryId()), keeps ? c.codePage : 1200);
    EXPECT_EQ(again.text(summaryId(), 6), smiling);
    // Values set before the move still read the same. That requires the old texts to be re-encoded
    // from their old code page rather than copied as bytes.
    EXPECT_EQ(again.text(summaryId(), 2), c.expected);
    EXPECT_EQ(again.text(summaryId(), 4), "Ann");
    if (!keeps) {
        // After the move, untouched texts are stored as UTF-16 as well, since the section has one
        // code page for all its texts.
        EXPECT_EQ(valueOf(saved, 0, 4), lpstrValue(utf16(u"Ann"), true));
        // The emoji becomes a surrogate pair, so its UTF-16 form takes four bytes.
        EXPECT_EQ(valueOf(saved, 0, 6), lpstrValue(utf16(u"Smile \U0001F600 \u2713"), true));
    }
}

// Each row is named by its name field, which must therefore contain only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(CodePages, CodePage, ::testing::ValuesIn(codePageCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A section rebuilt around a kept value: what a reader takes of every text stays as it was.
struct RebuiltCase {
    const char* name;
    std::uint16_t codePage;
    std::string kept;                     // value of property 5, as stored
    std::optional<std::int32_t> cut;      // the section's declared size ends it this many bytes after its count
    std::optional<std::string> keptReads; // UTF-8; nullopt: unreadable
    std::string newTitle;                 // set as property 2; the code page holds it
};

// Google Test prints a failing parameter through this function, so a failure shows the row's name
// instead of a dump of its bytes.
void PrintTo(const RebuiltCase& c, std::ostream* os)
{
    *os << c.name;
}

class RebuiltSection : public ::testing::TestWithParam<RebuiltCase> {};

TEST_P(RebuiltSection, KeptAndNewTextsReadAsBefore)
{
    const RebuiltCase& c = GetParam();
    // Properties 1, 2 and 5 are given in that order, so the kept value is the third entry of the
    // property table.
    std::string stream =
        buildPropertySet({{kSummaryId, {{1, i2Value(c.codePage)}, {2, lpstrValue("Old")}, {5, c.kept}}}});
    if (c.cut) {
        BuiltCompound view;
        view.bytes = stream;
        // Reads the offset of the only section, taken from the first section entry.
        std::uint32_t section = view.get32(28 + 16);
        // Reads the start field of the third table entry. The path is 8 bytes of size and count,
        // then two 8-byte entries, then the 4-byte id of the third entry.
        std::uint32_t at = view.get32(section + 8 + 8 * 2 + 4);
        // The sum is taken in 64 bits, so a negative cut is subtracted before the cast. For
        // example, a value at 40 with a cut of -3 gives 45, which is three bytes before its 4-byte
        // count ends at 48.
        auto size = static_cast<std::uint32_t>(std::int64_t(at) + 8 + *c.cut);
        // Overwrites the section's size field in place, low byte first.
        for (int i = 0; i < 4; ++i)
            stream[section + i] = char(size >> (8 * i));
    }
    PropertySet set = PropertySet::parse(stream);
    // The test stops here if the first reading is already off, because the rest compares the
    // rebuilt reading against the same expected value.
    ASSERT_EQ(set.text(summaryId(), 5), c.keptReads);
    // Changing property 2 forces the section to be rebuilt, while property 5 is only carried
    // along.
    set.setText(summaryId(), 2, c.newTitle);
    PropertySet again = PropertySet::parse(set.encode());
    EXPECT_EQ(again.text(summaryId(), 2), c.newTitle);
    // However the rebuild pads or moves things, property 5 must read exactly as before, and in the
    // CountCutShort row that means it stays unreadable.
    EXPECT_EQ(again.text(summaryId(), 5), c.keptReads);
}

INSTANTIATE_TEST_SUITE_P(Values, RebuiltSection,
                         ::testing::Values(
                             // Big-endian UTF-16: two-byte terminator, no dangling byte read as a character.
                             RebuiltCase{"BigEndianUnicode", 1201, lpstrValue(std::string("\0K\0e\0p\0t", 8)),
                                         std::nullopt, "Kept", "Plain"},
                             // The declared size ends the string's bytes in the middle of a unit: the odd byte is not a
                             // character before the rebuild and must not become one after it.
                             RebuiltCase{"WideCountPastItsBytes", 1252, lpwstrValue(u"AB\u0001ZZ"), 5, "AB", "New"},
                             // Cut inside its count, the last value cannot be read; the rebuilt section's
                             // closing padding must not complete the count.
                             RebuiltCase{"CountCutShort", 1252, lpstrValue("Kept"), -3, std::nullopt, "New"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PropertySetSections, AbsentCodePageMeansWindowsLatin)
{
    // With no property 1, the section is read as 1252, so the Latin byte reads as its two-byte
    // UTF-8 form.
    PropertySet set = PropertySet::parse(buildPropertySet({{kSummaryId, {{2, lpstrValue("Fa\347ade")}}}}));
    EXPECT_EQ(set.text(summaryId(), 2), "Fa\303\247ade");
    // A character with no 1252 form forces the section to move to 1200.
    set.setText(summaryId(), 3, "\xE2\x98\x83");
    PropertySet again = PropertySet::parse(set.encode());
    EXPECT_EQ(again.codePage(summaryId()), 1200); // added, since readers would otherwise assume 1252
    EXPECT_EQ(again.text(summaryId(), 2), "Fa\303\247ade");
    EXPECT_EQ(again.text(summaryId(), 3), "\xE2\x98\x83");

    // This is a fresh parse of the same stream, so the move above does not carry over.
    PropertySet latin = PropertySet::parse(buildPropertySet({{kSummaryId, {{2, lpstrValue("Fa\347ade")}}}}));
    // This text fits 1252, so the section keeps the assumed code page, which is now written out as
    // property 1.
    latin.setText(summaryId(), 3, "Caf\303\251");
    std::string saved = latin.encode();
    EXPECT_EQ(PropertySet::parse(saved).codePage(summaryId()), 1252); // named now
    EXPECT_EQ(valueOf(saved, 0, 3), lpstrValue("Caf\351"));
}

// DocumentSummaryInformation as Office writes it: lists in the first section, a user-defined second one.
std::string officeDocumentSummary()
{
    std::string headingPairs("\x0C\x10\x00\x00\x02\x00\x00\x00"                   // vector of 2 variants
                             "\x1E\x00\x00\x00\x0B\x00\x00\x00Worksheets\x00\x00" // "Worksheets", padded
                             "\x03\x00\x00\x00\x02\x00\x00\x00",                  // 2
                             36);
    // The two string elements each hold a count, their bytes, a terminator and padding to four
    // bytes: 7 plus 1 byte of padding, and 5 plus 3. Their sizes add up to the 32 bytes passed to
    // the constructor.
    std::string titles("\x1E\x10\x00\x00\x02\x00\x00\x00"
                       "\x07\x00\x00\x00"
                       "B\xE9ilan\x00\x00"
                       "\x05\x00\x00\x00"
                       "Data\x00\x00\x00\x00",
                       32);
    // Explicit lengths are needed here and above because the literals contain zero bytes, where
    // the char-pointer constructor would stop.
    std::string dictionary("\x01\x00\x00\x00\x02\x00\x00\x00\x07\x00\x00\x00R\xE9vise\x00\x00", 20);
    // Two sections are built in this order, and the second one is what the tests expect back
    // unchanged.
    return buildPropertySet({{kDocumentSummaryId,
                              {{1, i2Value(1252)},
                               {0x0F, lpstrValue("Tarnwick")},
                               {0x0C, headingPairs},
                               {0x0D, titles},
                               {0x17, i4Value(0x000B0000)}}},
                             {kUserDefinedId, {{0, dictionary}, {1, i2Value(1252)}, {2, lpstrValue("Bea")}}}});
}

// Returns a section's bytes over its declared size, which is the section's first field.
std::string sectionBytes(const std::string& stream, std::size_t index)
{
    BuiltCompound view;
    view.bytes = stream;
    std::uint32_t offset = view.get32(28 + 20 * index + 16);
    return stream.substr(offset, view.get32(offset));
}

TEST(PropertySetSections, UserDefinedSectionKeptByteForByte)
{
    std::string original = officeDocumentSummary();
    PropertySet set = PropertySet::parse(original);
    // Property 0x0E is absent from the source, and its text fits 1252. The longer value grows the
    // first section, which pushes the second one further back, so the second section can only be
    // compared by content.
    set.setText(documentId(), 0x0E, "A manager with a rather longer name than before");
    std::string saved = set.encode();
    EXPECT_EQ(sectionBytes(saved, 1), sectionBytes(original, 1));
    // Compares only the 16-byte format ids, because the offsets that follow them move when the
    // first section grows.
    EXPECT_EQ(saved.substr(28, 16), original.substr(28, 16)); // section order kept
    EXPECT_EQ(saved.substr(48, 16), original.substr(48, 16));
    EXPECT_EQ(PropertySet::parse(saved).text(documentId(), 0x0E), "A manager with a rather longer name than before");
    // The titles, a vector property, keep their bytes as long as the code page stays the same.
    EXPECT_EQ(valueOf(saved, 0, 0x0D), valueOf(original, 0, 0x0D));
}

TEST(PropertySetSections, UnicodeSectionReencodesListsAndKeepsTheOtherSection)
{
    std::string original = officeDocumentSummary();
    PropertySet set = PropertySet::parse(original);
    // These characters have no 1252 form, so the first section moves to 1200.
    set.setText(documentId(), 0x0F, "\xE6\xA0\xAA\xE5\xBC\x8F\xE4\xBC\x9A\xE7\xA4\xBE"); // 株式会社
    std::string saved = set.encode();
    PropertySet again = PropertySet::parse(saved);
    EXPECT_EQ(again.codePage(documentId()), 1200);
    EXPECT_EQ(again.text(documentId(), 0x0F), "\xE6\xA0\xAA\xE5\xBC\x8F\xE4\xBC\x9A\xE7\xA4\xBE");
    // The heading-pairs vector keeps its header and its per-element type words. Only the string
    // element is re-encoded, and the integer element is left as it was.
    EXPECT_EQ(valueOf(saved, 0, 0x0C),
              std::string("\x0C\x10\x00\x00\x02\x00\x00\x00", 8) + lpstrValue(utf16(u"Worksheets"), true) + i4Value(2));
    std::string titles("\x1E\x10\x00\x00\x02\x00\x00\x00", 8);
    // substr(4) drops the leading type word that lpstrValue gives a single value. Elements of this
    // vector hold only a count and bytes, as the original titles show.
    titles += lpstrValue(utf16(u"B\u00E9ilan"), true).substr(4) + lpstrValue(utf16(u"Data"), true).substr(4);
    EXPECT_EQ(valueOf(saved, 0, 0x0D), titles);
    EXPECT_EQ(valueOf(saved, 0, 0x17), i4Value(0x000B0000));
    // The user-defined section keeps its own code page and bytes even though the first section
    // changed code page.
    EXPECT_EQ(sectionBytes(saved, 1), sectionBytes(original, 1));
}

// Returns the little-endian bytes of v; for example, 48 becomes "\x30\0\0\0".
std::string le32(std::uint32_t v)
{
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[i] = char((v >> (8 * i)) & 0xFF);
    return out;
}

// As Excel for Mac writes it: list elements without padding, so that values start at odd offsets.
std::string macDocumentSummary()
{
    // The elements carry their terminators but no padding: 11 bytes for "NUEVA HOJA" and 6 for
    // "Hoja2".
    std::string titles = std::string("\x1E\x10\0\0", 4) + le32(2) + le32(11) + std::string("NUEVA HOJA\0", 11) +
                         le32(6) + std::string("Hoja2\0", 6);
    std::string heading = std::string("\x0C\x10\0\0", 4) + le32(2) + std::string("\x1E\0\0\0", 4) + le32(11) +
                          std::string("Worksheets\0", 11) + std::string("\x03\0\0\0", 4) + le32(2);
    std::vector<std::pair<std::uint32_t, std::string>> values{
        {1, i2Value(10000)}, {0x0F, lpstrValue("Allied")}, {0x0D, titles}, {0x0C, heading}};
    std::string table, body;
    // Value starts are relative to the section: 8 bytes of size and count, plus 8 per property.
    // With four properties, the first value therefore starts at 40.
    std::uint32_t at = 8 + 8 * std::uint32_t(values.size());
    for (const auto& [pid, value] : values) {
        // Each value starts right where the previous one ended, with no rounding up.
        table += le32(pid) + le32(at + std::uint32_t(body.size()));
        body += value;
    }
    // The section's size is the end of its last value.
    std::string section = le32(at + std::uint32_t(body.size())) + le32(std::uint32_t(values.size())) + table + body;
    // Writes the header bytes, a zero class id, a section count of one, then the format id and the
    // offset 48. The offset 48 is exactly the 8 + 16 + 4 + 16 + 4 bytes written before the
    // section.
    return std::string("\xFE\xFF\0\0\x06\0\x02\0", 8) + std::string(16, '\0') + le32(1) +
           std::string(reinterpret_cast<const char*>(kDocumentSummaryId), 16) + le32(48) + section;
}

TEST(PropertySetSections, UnpaddedListsMovedToUnicode)
{
    std::string original = macDocumentSummary();
    PropertySet set = PropertySet::parse(original);
    // Property 1 is 10000 in this stream, and an ASCII name reads the same under it.
    EXPECT_EQ(set.text(documentId(), 0x0F), "Allied");
    set.setText(documentId(), 0x0F, "\xE6\xA0\xAA\xE5\xBC\x8F\xE4\xBC\x9A\xE7\xA4\xBE");
    std::string saved = set.encode();
    PropertySet again = PropertySet::parse(saved);
    EXPECT_EQ(again.codePage(documentId()), 1200);
    EXPECT_EQ(again.text(documentId(), 0x0F), "\xE6\xA0\xAA\xE5\xBC\x8F\xE4\xBC\x9A\xE7\xA4\xBE");
    // Written back unaligned, as they came.
    auto unaligned = [](std::u16string_view text) {
        // The count is in bytes and includes the two-byte terminator, so "Hoja2" gives 10 + 2 =
        // 12.
        std::string bytes = utf16(text) + std::string(2, '\0');
        return le32(std::uint32_t(bytes.size())) + bytes;
    };
    // There is no padding between the elements, since the source had none.
    EXPECT_EQ(valueOf(saved, 0, 0x0D),
              std::string("\x1E\x10\0\0", 4) + le32(2) + unaligned(u"NUEVA HOJA") + unaligned(u"Hoja2"));
    EXPECT_EQ(valueOf(saved, 0, 0x0C), std::string("\x0C\x10\0\0", 4) + le32(2) + std::string("\x1E\0\0\0", 4) +
                                           unaligned(u"Worksheets") + i4Value(2));
}

TEST(PropertySetSections, DictionaryInAMovedSection)
{
    // The same dictionary as in the user-defined section above, this time placed in the summary
    // section itself.
    std::string dictionary("\x01\x00\x00\x00\x02\x00\x00\x00\x07\x00\x00\x00R\xE9vise\x00\x00", 20);
    PropertySet set = PropertySet::parse(
        buildPropertySet({{kSummaryId, {{0, dictionary}, {1, i2Value(1252)}, {2, lpstrValue("x")}}}}));
    // The snowman has no 1252 form, so the section moves to 1200, and its dictionary has to move
    // with it.
    set.setText(summaryId(), 3, "\xE2\x82\xAC\xE2\x84\xA2\xE2\x98\x83");
    std::string saved = set.encode();
    // The first 12 bytes are expected unchanged, and only the name's bytes are rewritten.
    std::string expected("\x01\x00\x00\x00\x02\x00\x00\x00\x07\x00\x00\x00", 12);
    expected += utf16(u"R\u00E9vise") + std::string(2, '\0') + std::string(2, '\0'); // 14 bytes padded to 16
    EXPECT_EQ(valueOf(saved, 0, 0), expected);
}

TEST(PropertySetSections, MissingBuiltInSectionIsAddedFirst)
{
    // At first, the stream holds only a user-defined section.
    std::string original = buildPropertySet({{kUserDefinedId, {{1, i2Value(1252)}, {2, lpstrValue("Bea")}}}});
    PropertySet set = PropertySet::parse(original);
    // A section that does not exist reads as absent, not as empty text.
    EXPECT_EQ(set.text(documentId(), 0x0F), std::nullopt);
    set.setText(documentId(), 0x0F, "Tarnwick");
    std::string saved = set.encode();
    // The created document summary section goes in front of the existing section.
    EXPECT_EQ(saved.substr(28, 16), std::string(reinterpret_cast<const char*>(kDocumentSummaryId), 16));
    EXPECT_EQ(saved.substr(48, 16), std::string(reinterpret_cast<const char*>(kUserDefinedId), 16));
    // The existing section keeps its bytes in its new position.
    EXPECT_EQ(sectionBytes(saved, 1), sectionBytes(original, 0));
    EXPECT_EQ(PropertySet::parse(saved).text(documentId(), 0x0F), "Tarnwick");
}

TEST(PropertySetSections, NewStreamHasTheRequiredHeader)
{
    PropertySet set = PropertySet::create(summaryId());
    set.setText(summaryId(), 2, "Fresh");
    std::string bytes = set.encode();
    EXPECT_EQ(bytes.substr(0, 4), std::string("\xFE\xFF\x00\x00", 4)); // byte order, version 0
    EXPECT_EQ(bytes.substr(8, 16), std::string(16, '\0'));             // CLSID zero
    EXPECT_EQ(bytes.substr(28, 16), std::string(reinterpret_cast<const char*>(kSummaryId), 16));
    PropertySet again = PropertySet::parse(bytes);
    // The new section names 1252 for this ASCII text.
    EXPECT_EQ(again.codePage(summaryId()), 1252);
    EXPECT_EQ(again.text(summaryId(), 2), "Fresh");
}

} // namespace
} // namespace quillset::engine::testing
