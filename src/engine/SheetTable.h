#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quillset::engine {

// A table of texts kept in a workbook a spreadsheet program opens and saves: .xlsx or .ods.
enum class SheetKind { Xlsx, Ods };

// One row read from a sheet: its number in the sheet (from 1) and its cells' texts.
struct SheetRow {
    std::size_t number = 0;
    std::vector<std::string> cells;

    bool operator==(const SheetRow&) const = default;
};

// The rows as a workbook of one sheet: the first row a bold, frozen header, every cell a text cell with
// the text number format (so that an edit in a spreadsheet program stays text), each column as wide as
// its longest line. A control character is in either kind the visible _xHHHH_ an .ods cell holds, so
// that the table survives being saved in the other format. Throws EngineError for a text the format
// cannot hold (a literal _xHHHH_ naming a control character among them).
std::string sheetBytes(const std::vector<std::vector<std::string>>& rows, SheetKind kind);

// Whether the bytes begin as a zip archive does.
bool looksLikeZip(std::string_view bytes);

// The cell texts of the first sheet of a .xlsx or .ods held in bytes: shared and inline strings, the
// stored text of numbers, dates and booleans (TRUE or FALSE); an .ods cell's paragraphs joined by LF and
// its repeated cells and rows repeated; a shown _xHHHH_ naming a control character is that character.
// Rows with no text are left out; trailing empty cells are cut.
// Throws EngineError (NotADocument, Damaged) for anything else.
std::vector<SheetRow> readSheet(std::string_view bytes);

} // namespace quillset::engine
