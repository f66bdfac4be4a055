#pragma once

#include <string>
#include <string_view>

// Whether a values table's cell asks for a change: the table may have passed through a spreadsheet
// program, which rewrites line ends, numbers and booleans that nobody edited.
namespace quillset::job {

// Texts equal once CR LF and CR are read as LF.
bool sameTextAsShown(std::string_view a, std::string_view b);

enum class CellMatch {
    Same,     // the cell gives the value the file holds
    Differs,  // the cell gives another value of the property's type
    NotOfType // the cell does not read as a value of the property's type
};

// A cell against a custom property of a type as engine::CustomProperty names it. A boolean compares by
// value (true, TRUE, True, 1; false, FALSE, False, 0), an integer or number by value (14.03 equals
// 14.0300, 1e5 equals 100000), a date by the instant it names (ISO 8601; no zone is UTC), text by
// sameTextAsShown and any other type as exact text. A stored value that does not read as its type is
// compared as exact text.
CellMatch compareCell(std::string_view type, std::string_view stored, std::string_view cell);

// What a cell of that type should look like, for a failure: "a boolean (true, false, 1 or 0)".
std::string expectedValueOf(std::string_view type);

// Whether the engine keeps a property of this type when it is set: only text ones are set as text.
bool isTypedCustom(std::string_view type);

} // namespace quillset::job
