// The CSV reader and writer of the values tables and reports.
#include "job/Csv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillset::job {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// One read case: input text, the expected fields, and the 1-based line on which each row begins.
// That line differs from the row's position when a quoted field spans lines or empty lines are
// skipped.
struct ReadCase {
    const char* name;
    std::string text;
    Rows rows;
    std::vector<std::size_t> lines; // where each row begins
};

class CsvRead : public testing::TestWithParam<ReadCase> {};

TEST_P(CsvRead, GivesTheFieldsAndWhereEachRowBegins)
{
    // The rows are split into fields and starting lines, so that each is compared whole.
    const std::vector<CsvRow> rows = readCsv(GetParam().text);
    Rows fields;
    std::vector<std::size_t> lines;
    for (const CsvRow& row : rows) {
        fields.push_back(row.fields);
        lines.push_back(row.line);
    }
    EXPECT_EQ(fields, GetParam().rows);
    EXPECT_EQ(lines, GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(
    Csv, CsvRead,
    testing::Values(ReadCase{"Empty", "", {}, {}}, ReadCase{"CrLf", "a,b\r\n1,2\r\n", {{"a", "b"}, {"1", "2"}}, {1, 2}},
                    ReadCase{"LfAndNoFinalBreak", "a,b\n1,2", {{"a", "b"}, {"1", "2"}}, {1, 2}},
                    ReadCase{"EmptyFields", "a,b,c\n,,\n", {{"a", "b", "c"}, {"", "", ""}}, {1, 2}},
                    ReadCase{"QuotedComma", "a,b\n\"x,y\",z\n", {{"a", "b"}, {"x,y", "z"}}, {1, 2}},
                    ReadCase{"DoubledQuote", "a\n\"say \"\"hi\"\"\"\n", {{"a"}, {"say \"hi\""}}, {1, 2}},
                    ReadCase{"LineBreaksInside",
                             "a,b\n\"one\r\ntwo\nthree\",x\nlast,y\n",
                             {{"a", "b"}, {"one\r\ntwo\nthree", "x"}, {"last", "y"}},
                             {1, 2, 5}},
                    ReadCase{"LoneCarriageReturnIsText", "a\nx\ry\n", {{"a"}, {"x\ry"}}, {1, 2}},
                    ReadCase{"ByteOrderMarkSkipped", "\xEF\xBB\xBFPath,Title\n", {{"Path", "Title"}}, {1}},
                    ReadCase{"EmptyLinesLeftOut", "a,b\n\n1,2\n\r\n", {{"a", "b"}, {"1", "2"}}, {1, 3}},
                    ReadCase{"QuotedEmptyIsARow", "a\n\"\"\n", {{"a"}, {""}}, {1, 2}},
                    ReadCase{"NonAsciiKept", "a\nÜber – 日本\n", {{"a"}, {"Über – 日本"}}, {1, 2}}),
    [](const testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

// A text readCsv must refuse, and the exact what() message it must give.
struct FaultCase {
    const char* name;
    std::string text;
    std::string error;
};

class CsvFaults : public testing::TestWithParam<FaultCase> {};

TEST_P(CsvFaults, AreThrownWithTheirLine)
{
    try {
        readCsv(GetParam().text);
        // Marks the test failed if readCsv returns; a thrown CsvError skips this line.
        ADD_FAILURE() << "nothing thrown";
    } catch (const CsvError& error) {
        EXPECT_EQ(std::string(error.what()), GetParam().error);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Csv, CsvFaults,
    testing::Values(
        FaultCase{"UnbalancedQuote", "a,b\n1,2\n\"open,3\n4,5\n", "line 3: a quoted field is not closed"},
        FaultCase{"TextAfterClosingQuote", "a,b\n\"x\"y,2\n", "line 2: text after the closing quote of a field"},
        FaultCase{"QuoteInsideUnquoted", "a,b\nx\"y,2\n",
                  "line 2: a quote inside a field that does not begin with one"},
        FaultCase{"TooManyFields", "a,b\n1,2\n1,2,3\n", "line 3: the row has 3 fields, the header 2"},
        FaultCase{"TooFewAfterMultiLineField", "a,b\n\"x\ny\",2\n3\n", "line 4: the row has 1 fields, the header 2"}),
    [](const testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

TEST(Csv, FieldsAreQuotedOnlyWhenTheyMustBe)
{
    // A field is quoted only if it holds a comma, a quote, LF or CR. Spaces at the ends stay bare,
    // and inner quotes are doubled.
    EXPECT_EQ(csvField(""), "");
    EXPECT_EQ(csvField("plain text"), "plain text");
    EXPECT_EQ(csvField(" spaced "), " spaced ");
    EXPECT_EQ(csvField("a,b"), "\"a,b\"");
    EXPECT_EQ(csvField("say \"hi\""), "\"say \"\"hi\"\"\"");
    EXPECT_EQ(csvField("two\nlines"), "\"two\nlines\"");
    EXPECT_EQ(csvField("cr\rhere"), "\"cr\rhere\"");
    // csvRow joins the fields with commas and ends the row with CR LF.
    EXPECT_EQ(csvRow({"a", "", "b,c"}), "a,,\"b,c\"\r\n");
}

// Whatever the texts, a written table reads back as it was.
TEST(Csv, WrittenRowsReadBackTheSame)
{
    // Fields with CR LF, quotes, a tab, a control byte and empty first fields. Every row has the
    // header's three fields, so the reader's count check passes, and reading back must give the
    // same rows.
    const Rows rows{{"Path", "Title", "custom:Note"},
                    {"/a b/c.xlsx", "x,\"y\"\r\nz", ""},
                    {"d.xls", "\t tab and \x01 control", "Ü"},
                    {"", "\"", ","}};
    std::string text;
    for (const auto& row : rows)
        text += csvRow(row);
    Rows read;
    for (const CsvRow& row : readCsv(text))
        read.push_back(row.fields);
    EXPECT_EQ(read, rows);
}

} // namespace
} // namespace quillset::job
