/*
 * Parses CSV text into rows of fields with one cursor that walks the text once. next skips blank
 * lines and checks row widths, nextRow gathers fields up to a line break, and nextField or
 * quotedField reads a single field, moving at_ and line_ forward. The reader keeps only a view, so
 * the text must outlive it. csvField and csvRow do the reverse, quoting only where needed.
 */
#include "job/Csv.h"

namespace quillset::job {

CsvReader::CsvReader(std::string_view text, char separator)
    : text_(text)
    , separator_(separator)
{
    // A UTF-8 byte order mark is three bytes; removing it keeps it out of the first header field.
    if (text_.starts_with("\xEF\xBB\xBF"))
        text_.remove_prefix(3);
}

std::optional<CsvRow> CsvReader::next()
{
    while (at_ < text_.size()) {
        CsvRow row = nextRow();
        // A blank line reads as one empty field. A line holding only "" reads the same way but
        // sets quotedSeen_, so it is kept as a row.
        if (row.fields.size() == 1 && row.fields.front().empty() && !quotedSeen_)
            continue; // an empty line
        // The first kept row fixes the width: after a header "a,b", a row "1,2,3" throws, naming
        // the line that row starts on.
        if (width_ == 0)
            width_ = row.fields.size();
        else if (row.fields.size() != width_)
            throw CsvError(row.line, "the row has " + std::to_string(row.fields.size()) + " fields, the header " +
                                         std::to_string(width_));
        return row;
    }
    return std::nullopt;
}

CsvRow CsvReader::nextRow()
{
    CsvRow row;
    row.line = line_;
    quotedSeen_ = false;
    while (true) {
        row.fields.push_back(nextField());
        if (at_ >= text_.size())
            return row;
        const char c = text_[at_];
        if (c == separator_) {
            ++at_;
            continue;
        }
        // A line break ends the row: CR LF or LF.
        at_ += c == '\r' ? 2 : 1;
        ++line_;
        return row;
    }
}

std::string CsvReader::nextField()
{
    std::string field;
    if (at_ < text_.size() && text_[at_] == '"')
        return quotedField();
    while (at_ < text_.size()) {
        const char c = text_[at_];
        if (c == separator_ || c == '\n' || (c == '\r' && at_ + 1 < text_.size() && text_[at_ + 1] == '\n'))
            break;
        if (c == '"')
            throw CsvError(line_, "a quote inside a field that does not begin with one");
        field += c;
        ++at_;
    }
    return field;
}

std::string CsvReader::quotedField()
{
    quotedSeen_ = true;
    // An unclosed quote is reported at the line where the field opened, not at the end of the
    // text.
    const std::size_t opened = line_;
    std::string field;
    ++at_;
    while (true) {
        if (at_ >= text_.size())
            throw CsvError(opened, "a quoted field is not closed");
        const char c = text_[at_++];
        if (c == '\n')
            ++line_;
        if (c != '"') {
            field += c;
            continue;
        }
        // Inside quotes a doubled quote stands for one quote, and a single quote closes the field.
        if (at_ < text_.size() && text_[at_] == '"') {
            field += '"';
            ++at_;
            continue;
        }
        break;
    }
    const bool atEnd = at_ >= text_.size();
    if (!atEnd && text_[at_] != separator_ && text_[at_] != '\n' && !text_.substr(at_).starts_with("\r\n"))
        throw CsvError(line_, "text after the closing quote of a field");
    return field;
}

std::vector<CsvRow> readCsv(std::string_view text, char separator)
{
    CsvReader reader(text, separator);
    std::vector<CsvRow> rows;
    while (std::optional<CsvRow> row = reader.next())
        rows.push_back(std::move(*row));
    return rows;
}
std::string csvField(std::string_view text)
{
    if (text.find_first_of(",\"\r\n") == std::string_view::npos)
        return std::string(text);
    std::string field = "\"";
    for (char c : text) {
        // Each quote is doubled: say "hi" becomes "say ""hi""".
        if (c == '"')
            field += '"';
        field += c;
    }
    return field + '"';
}

std::string csvRow(const std::vector<std::string>& fields)
{
    std::string row;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0)
            row += ',';
        row += csvField(fields[i]);
    }
    return row + "\r\n";
}

} // namespace quillset::job
