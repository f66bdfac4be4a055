/*
 * Decides whether a values table's cell gives the value a file stores, judged by the property's
 * type. compareCell hands an engine reader for each typed custom property to compareBy, which
 * reads both sides and compares the values. Text goes through sameTextAsShown, and any other type
 * compares as exact bytes.
 */
#include "job/ValueCompare.h"

#include "engine/ValueText.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>

namespace quillset::job {

namespace {

template <typename Read>
CellMatch compareBy(Read read, std::string_view stored, std::string_view cell)
{
    // Identical text is Same without reading either side.
    if (stored == cell)
        return CellMatch::Same;
    const auto held = read(stored);
    const auto given = read(cell);
    // The cell is checked first: a cell that does not read as the type is NotOfType, even when the
    // stored value does not read either.
    if (!given)
        return CellMatch::NotOfType;
    // A stored value that does not read as its type, facing a valid cell with other text, is
    // Differs.
    if (!held)
        return CellMatch::Differs;
    return *held == *given ? CellMatch::Same : CellMatch::Differs;
}

} // namespace

bool sameTextAsShown(std::string_view a, std::string_view b)
{
    std::size_t i = 0, j = 0;
    // Reads one character of text at `at`, a line end (CR LF, CR or LF) as LF.
    const auto next = [](std::string_view text, std::size_t& at) {
        const char c = text[at++];
        if (c != '\r')
            return c;
        // A CR followed by LF is taken as one line end, so "a\r\nb" equals "a\nb".
        if (at < text.size() && text[at] == '\n')
            ++at;
        return '\n';
    };
    while (i < a.size() && j < b.size()) {
        if (next(a, i) != next(b, j))
            return false;
    }
    // Both texts must be used up: "a" against "a\n" is false.
    return i == a.size() && j == b.size();
}

CellMatch compareCell(std::string_view type, std::string_view stored, std::string_view cell)
{
    if (type == "boolean")
        return compareBy(engine::booleanOfText, stored, cell);
    if (type == "integer")
        return compareBy(engine::integerOfText, stored, cell);
    if (type == "number")
        return compareBy(engine::numberOfText, stored, cell);
    if (type == "date")
        return compareBy(engine::instantOfText, stored, cell);
    if (type == "text")
        return sameTextAsShown(stored, cell) ? CellMatch::Same : CellMatch::Differs;
    return stored == cell ? CellMatch::Same : CellMatch::Differs;
}

std::string expectedValueOf(std::string_view type)
{
    if (type == "boolean")
        return "a boolean (true, false, 1 or 0)";
    if (type == "integer")
        return "a whole number";
    if (type == "number")
        return "a number";
    if (type == "date")
        return "a date (YYYY-MM-DD, with a time THH:MM:SS and a zone if need be)";
    return "a text";
}

bool isTypedCustom(std::string_view type)
{
    return type == "boolean" || type == "integer" || type == "number" || type == "date";
}

} // namespace quillset::job
