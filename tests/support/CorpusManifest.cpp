/*
 * Reads the corpus manifest into rows keyed by file name; the manifest is tab-separated, and its
 * first line names the columns. From a row's columns it derives what the engine should do with
 * that file. expectation checks oddity labels first, then the format, then encryption, so a
 * damaged file is EitherWay whatever its format.
 */
#include "support/CorpusManifest.h"

#include <fstream>
#include <sstream>
#include <vector>

namespace quillset::test {

namespace {

// Empty text yields no fields, and a trailing separator adds no empty last field.
std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> fields;
    std::stringstream stream(text);
    std::string field;
    while (std::getline(stream, field, separator))
        fields.push_back(field);
    return fields;
}

} // namespace

// A missing column reads as empty.
std::string CorpusRow::field(const std::string& column) const
{
    auto found = fields.find(column);
    return found == fields.end() ? std::string() : found->second;
}

// Labels must match exactly, so a space after a comma makes the label differ.
bool CorpusRow::hasOddity(const std::string& label) const
{
    for (const std::string& odd : split(field("odd"), ','))
        if (odd == label)
            return true;
    return false;
}

CorpusExpectation CorpusRow::expectation() const
{
    // The manifest's own readers failed on these: the engine may refuse them or read more than they did.
    for (const char* label : {"broken-zip", "broken-cfb/biff", "fuzzer-testcase", "damaged", "fuzzer"})
        if (hasOddity(label))
            return CorpusExpectation::EitherWay;
    const std::string format = field("format");
    // Only these four spellings pass; any other value, an empty one included, is Refused.
    if (format != "zip/OOXML" && format != "CFB/OLE" && format != "cfb/OLE" && format != "zip/ODF")
        return CorpusExpectation::Refused;
    // A file marked "not-this-format" whose content is of a readable format is read by its content.
    if (encrypted())
        return CorpusExpectation::RefusedEncrypted;
    if (hasOddity("docprops-unparseable"))
        return CorpusExpectation::EitherWay;
    return CorpusExpectation::Saved;
}

std::map<std::string, CorpusRow> readCorpusManifest(const std::filesystem::path& corpus)
{
    std::map<std::string, CorpusRow> rows;
    std::ifstream in(corpus / "MANIFEST.tsv");
    std::string line;
    // An unreadable or empty manifest yields an empty map.
    if (!std::getline(in, line))
        return rows;
    const std::vector<std::string> header = split(line, '\t');
    while (std::getline(in, line)) {
        const std::vector<std::string> cells = split(line, '\t');
        if (cells.empty() || cells[0].empty())
            continue;
        // A repeated file name merges into one row, with later cells overwriting earlier ones.
        // Cells beyond the header are dropped, and a short row leaves its missing columns absent.
        CorpusRow& row = rows[cells[0]];
        for (std::size_t i = 0; i < cells.size() && i < header.size(); ++i)
            row.fields[header[i]] = cells[i];
    }
    return rows;
}

const char* describe(CorpusExpectation expectation)
{
    switch (expectation) {
    case CorpusExpectation::Saved: return "a readable workbook";
    case CorpusExpectation::RefusedEncrypted: return "encrypted";
    case CorpusExpectation::Refused: return "not a supported workbook";
    case CorpusExpectation::EitherWay: return "damaged, fuzzed or with unparseable properties";
    }
    // Reached only for a value outside the four enumerators.
    return "";
}

} // namespace quillset::test
