#pragma once

#include "engine/BuiltinProperty.h"
#include "engine/SheetTable.h"
#include "job/Csv.h"
#include "job/FilePlan.h"

#include <array>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quillset::job {

// One row of a values table: the file and the values of the columns present. A built-in property's
// cell sets it (an empty cell empties it); a custom column's cell sets that text custom property, an
// empty one removes it unless it reads as empty already, so a file that lacks the property (shown as
// an empty cell) keeps lacking it and one that has it empty keeps it.
struct ValuesRow {
    std::size_t line = 0;
    std::string path; // relative paths taken from the table's folder
    std::array<std::optional<std::string>, engine::kEveryProperty.size()> builtin;
    std::vector<CustomChoice> custom;
};

// The rows of a values table, kept as their cells' bytes one after another (a few dozen bytes a row
// besides the cells), so that a table of a million rows takes little more than its text; a row is made
// whole only when it is asked for.
class ValuesRows {
public:
    struct Column {
        enum class Kind { Path, Builtin, Custom } kind;
        engine::BuiltinProperty property = engine::BuiltinProperty::Title;
        std::string customName;
    };

    ValuesRows() = default;
    ValuesRows(std::vector<Column> columns, std::string folder);

    std::size_t size() const { return lines_.size(); }
    bool empty() const { return lines_.empty(); }
    ValuesRow operator[](std::size_t index) const;
    ValuesRow at(std::size_t index) const; // throws std::out_of_range past the end

    // The row's path as ValuesRow gives it.
    std::string path(std::size_t index) const;
    std::size_t line(std::size_t index) const { return lines_[index]; }

    // Adds a row of one cell for each column, in the columns' order.
    void add(std::size_t line, const std::vector<std::string>& cells);

private:
    std::string_view cell(std::size_t index, std::size_t column) const;

    std::vector<Column> columns_;
    std::string folder_;
    std::size_t pathColumn_ = 0;
    std::string cells_;              // every cell's bytes, row after row
    std::vector<std::size_t> ends_;  // where each cell ends in cells_
    std::vector<std::size_t> lines_; // each row's line
};

struct ValuesTable {
    std::vector<engine::BuiltinProperty> builtinColumns; // in the header's order
    std::vector<std::string> customColumns;
    ValuesRows rows;
};

// The bytes of a values table as UTF-8 text. encoding is empty for UTF-8, where UTF-16 with a byte order
// mark is taken too, or "windows-1252", "latin-1" or "utf-16". Throws CsvError with the first line that
// is not in the encoding.
std::string decodeValuesTable(std::string bytes, const std::string& encoding);

// Reads a values table: a header with "Path", any built-in property's name and "custom:NAME"
// columns (a suffix " (TYPE)" left out as customHeader says; NAME may be empty, as --show lists such a property; the
// names matched without regard to case), then one row a file. The header's first separator outside quotes, a comma,
// semicolon or tab, separates every row. Throws CsvError with the line for malformed CSV, a missing Path column, an
// unknown column, two columns naming one property (custom names without regard to ASCII case), an empty path, a path
// given twice and, with templates on, a cell whose template is faulty. folder is the table file's folder ("" for the
// current one).
ValuesTable readValuesTable(std::string_view csvText, const std::string& folder, bool templates);

// A value as a table cell that a spreadsheet program does not evaluate: a value that begins with =, +,
// -, @, a tab or CR, after any apostrophes, gets one more apostrophe in front ("=1+1" is "'=1+1",
// "'=x" is "''=x"); readValuesTable drops that apostrophe again, so every value comes back as it was.
std::string protectedCell(std::string_view value);
// The value of a cell written by protectedCell (any other cell is its own value).
std::string_view valueOfCell(std::string_view cell);
// The same from the rows of a sheet (engine::readSheet), the first its header; a fault names the row.
// A row's cells past the header's are refused unless empty.
ValuesTable readValuesSheet(const std::vector<engine::SheetRow>& sheet, const std::string& folder, bool templates);

// The header of a table with these custom columns: Path, the columns' names (the eight unless told),
// then custom:NAME each.
std::vector<std::string> valuesHeader(const std::vector<std::string>& customNames,
                                      std::span<const engine::BuiltinProperty> columns = engine::kBuiltinProperties);

// A custom column's header: custom:NAME, then " (TYPE)" when typed is set (the engine's type words, the
// files' types joined by "/" where they differ, "text" where none is known), or when NAME itself ends as
// such a suffix does, so that every header reads back as NAME. A header's last suffix of known types is
// taken as the types, not as part of the name.
std::string customHeader(const std::string& name, const std::vector<std::string>& types, bool typed);

} // namespace quillset::job
