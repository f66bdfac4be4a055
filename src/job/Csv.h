#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quillset::job {

// A CSV text that cannot be read; line is the line of the text (from 1) where the fault is.
class CsvError : public std::runtime_error {
public:
    // unit: what line counts, "row" for a table read from a sheet.
    CsvError(std::size_t line, const std::string& message, const std::string& unit = "line")
        : std::runtime_error(unit + " " + std::to_string(line) + ": " + message)
        , line_(line)
        , reason_(message)
    {
    }
    std::size_t line() const { return line_; }
    const std::string& reason() const { return reason_; } // the message without its line

private:
    std::size_t line_;
    std::string reason_;
};

struct CsvRow {
    std::size_t line = 0; // where the row begins
    std::vector<std::string> fields;
};

// Reads the rows of a CSV text one at a time, as readCsv does, so that a long text is never held as
// rows all at once.
class CsvReader {
public:
    // separator: as for readCsv.
    explicit CsvReader(std::string_view text, char separator = ',');
    // The next row, nothing at the end; throws CsvError as readCsv says.
    std::optional<CsvRow> next();

private:
    CsvRow nextRow();
    std::string nextField();
    std::string quotedField();

    std::string_view text_;
    char separator_;
    std::size_t at_ = 0;
    std::size_t line_ = 1;
    std::size_t width_ = 0; // of the first row
    bool quotedSeen_ = false;
};

// RFC 4180: fields separated by commas, rows by CR LF or LF; a field in double quotes may hold commas,
// line breaks and doubled quotes. A UTF-8 byte order mark at the start is skipped, empty lines are
// left out, and every row must have as many fields as the first. Throws CsvError for an unbalanced
// quote, text after a closing quote, a quote inside an unquoted field or a row of another width.
// separator: the field separator in place of the comma (a semicolon or tab, as spreadsheet programs of
// some locales write).
std::vector<CsvRow> readCsv(std::string_view text, char separator = ',');

// One field as RFC 4180 writes it: quoted only when it holds a comma, a quote, CR or LF, as common CSV
// writers do, so an edited file written back by them differs only in the edited cells. The text is
// kept byte for byte.
std::string csvField(std::string_view text);

// The fields joined by commas, ended by CR LF.
std::string csvRow(const std::vector<std::string>& fields);

} // namespace quillset::job
