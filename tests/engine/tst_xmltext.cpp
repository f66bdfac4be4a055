// Element text in the form Office writes: the _xHHHH_ escape both ways.
#include "engine/package/XmlText.h"

#include "engine/EngineError.h"

#include <gtest/gtest.h>

using namespace quillset::engine;

namespace {

// One row of the table: the text as held in memory, the form it takes as element text, and a name
// used only to label the test; every row is checked in both directions.
struct EscapeCase {
    const char* name;
    std::string text;
    std::string encoded;
};

// gtest calls this to print a failing parameter, so a report shows the case name instead of raw
// bytes that may hold NULs and control characters.
void PrintTo(const EscapeCase& escape, std::ostream* out)
{
    *out << escape.name;
}

// Carriage return, controls, NUL and the two non-characters become _xHHHH_ with four upper-case
// hex digits, while tab, line feed, markup characters and non-ASCII pass as they are. Text that
// already has the exact escape shape gets its leading underscore written as _x005F_, so "_x0041_"
// reads back as itself and not as "A". Underscore runs that are not _x plus four hex digits plus _
// stay untouched.
const EscapeCase kCases[] = {
    {"plain", "Quarterly report", "Quarterly report"},
    {"markup characters stay for the XML writer", "a & b < c > \" '", "a & b < c > \" '"},
    {"tab and line feed are carried", "a\tb\nc", "a\tb\nc"},
    {"carriage return", "a\r\nb", "a_x000D_\nb"},
    {"control characters", std::string("\x01\x08\x0B\x0C\x1F", 5), "_x0001__x0008__x000B__x000C__x001F_"},
    {"nul", std::string("a\0b", 3), "a_x0000_b"},
    {"non-characters", "\xEF\xBF\xBE\xEF\xBF\xBF", "_xFFFE__xFFFF_"},
    {"literal escape is protected", "_x0041_", "_x005F_x0041_"},
    {"literal escape of lower-case hex", "_x00e9_", "_x005F_x00e9_"},
    {"underscores that are no escape", "_x12_ _xGGGG_ __ _x0041", "_x12_ _xGGGG_ __ _x0041"},
    {"non-ASCII", "Übersicht 見出し \xF0\x9F\x98\x80", "Übersicht 見出し \xF0\x9F\x98\x80"},
    {"empty", "", ""},
};

class Escape : public testing::TestWithParam<EscapeCase> {};

// Both directions must hold for each row, so the table proves the encoding and decoding are exact
// inverses on it.
TEST_P(Escape, EncodesAndDecodesBack)
{
    EXPECT_EQ(encodeElementText(GetParam().text), GetParam().encoded);
    EXPECT_EQ(decodeElementText(GetParam().encoded), GetParam().text);
}

// gtest test names may hold only letters, digits and underscores, so every other byte becomes '_':
// "carriage return" gives carriage_return. The cast keeps isalnum defined for bytes of UTF-8 text
// above 127.
INSTANTIATE_TEST_SUITE_P(Table, Escape, testing::ValuesIn(kCases), [](const auto& info) {
    std::string name = info.param.name;
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    }
    return name;
});

// Decoding accepts more than encoding writes: lower-case hex, a high and a low surrogate escape
// that join into one four-byte character, a lone surrogate that becomes the replacement character,
// and _x005F_ alone as a plain underscore.
TEST(Escape, DecodesWhatOthersWrite)
{
    EXPECT_EQ(decodeElementText("line_x000d_break"), "line\rbreak");
    EXPECT_EQ(decodeElementText("_xD83D__xDE00_"), "\xF0\x9F\x98\x80");
    EXPECT_EQ(decodeElementText("lone _xD83D_ surrogate"), "lone \xEF\xBF\xBD surrogate");
    EXPECT_EQ(decodeElementText("_x005F_"), "_");
}

// Decoding never throws on bytes that are not UTF-8: each byte of a bad sequence becomes its own
// replacement character, so the cut two-byte "\xE2\x82" gives two and the three bytes at the
// fourth check give three. An escape after bad bytes still decodes, and a well-formed three-byte
// character is kept.
TEST(Escape, DecodesBytesThatAreNotUtf8AsReplacementCharacters)
{
    EXPECT_EQ(decodeElementText("a\xFF"
                                "b"),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(decodeElementText("cut \xE2\x82"), "cut \xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(decodeElementText("\xC0\xAF_x0041_"), "\xEF\xBF\xBD\xEF\xBF\xBD"
                                                    "A");
    EXPECT_EQ(decodeElementText("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(decodeElementText("ok \xE2\x82\xAC"), "ok \xE2\x82\xAC");
}

TEST(Escape, RefusesTextThatIsNotUtf8)
{
    // Encoding, unlike decoding, throws EngineError for a cut sequence, an overlong form, an
    // encoded surrogate, a lead byte out of range and a stray byte; the streamed input names the
    // case that did not throw.
    for (std::string bad : {"\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF5\x80\x80\x80", "a\xFF"})
        EXPECT_THROW(encodeElementText(bad), EngineError) << bad;
}

} // namespace

// OpenDocument text: no escape but for characters XML cannot hold, so what other readers show is the text.
const EscapeCase kOpenDocumentCases[] = {
    {"plain", "Quarterly report", "Quarterly report"},
    {"tab line feed and carriage return stay", "a\tb\nc\r\nd", "a\tb\nc\r\nd"},
    {"control characters", std::string("\x01\x08\x0B\x1F", 4), "_x0001__x0008__x000B__x001F_"},
    {"nul", std::string("a\0b", 3), "a_x0000_b"},
    {"non-characters", "\xEF\xBF\xBE\xEF\xBF\xBF", "_xFFFE__xFFFF_"},
    {"literal escapes of characters XML holds stay", "_x0041_ _x000D_ _x005F_ _xD800_",
     "_x0041_ _x000D_ _x005F_ _xD800_"},
    {"literal escape not closed", "_x0001 _x0001", "_x0001 _x0001"},
    {"non-ASCII", "Übersicht \xF0\x9F\x98\x80", "Übersicht \xF0\x9F\x98\x80"},
};

class OpenDocumentEscape : public testing::TestWithParam<EscapeCase> {};

TEST_P(OpenDocumentEscape, EncodesAndDecodesBack)
{
    // Here only characters XML cannot hold are escaped: carriage return and text that looks like
    // an escape are written as they are, so what another reader shows is the text itself.
    EXPECT_EQ(encodeOpenDocumentText(GetParam().text), GetParam().encoded);
    EXPECT_EQ(decodeOpenDocumentText(GetParam().encoded), GetParam().text);
}

// Same name cleaning as the Office table. Both instantiations use the prefix Table, but the
// fixture names differ, so the full test names stay apart.
INSTANTIATE_TEST_SUITE_P(Table, OpenDocumentEscape, testing::ValuesIn(kOpenDocumentCases), [](const auto& info) {
    std::string name = info.param.name;
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    }
    return name;
});

// A literal escape of a character XML cannot hold would read back as that character: refused, as is text
// that is not UTF-8.
TEST(OpenDocumentEscape, RefusesTextThatWouldNotReadBack)
{
    // Each input would read back otherwise. "_x0001_" decodes to a control character. In
    // "_x0001\x02" the \x02 must be escaped, and the joined "_x0001_x0002_" would decode starting
    // with the escape _x0001_. Lower-case hex counts, and bytes that are not UTF-8 are refused as
    // well.
    for (std::string bad : std::vector<std::string>{"_x0001_", "a_x001f_b", "_xFFFF_", "_x0001\x02", "\xC3", "a\xFF"})
        EXPECT_THROW(encodeOpenDocumentText(bad), EngineError) << bad;
    // Decoding of this form turns a bad byte into the replacement character instead of throwing,
    // as the Office decoding does.
    EXPECT_EQ(decodeOpenDocumentText("bad \xFF"), "bad \xEF\xBF\xBD");
}
