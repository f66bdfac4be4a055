#include "job/ValueCompare.h"

#include "engine/AsciiCase.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>

namespace quillset::job {

namespace {

std::string_view trimmed(std::string_view text)
{
    const auto space = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && space(text.back()))
        text.remove_suffix(1);
    return text;
}

std::optional<bool> booleanOf(std::string_view text)
{
    text = trimmed(text);
    if (text == "1" || engine::asciiLowered(text) == "true")
        return true;
    if (text == "0" || engine::asciiLowered(text) == "false")
        return false;
    return std::nullopt;
}

std::optional<double> numberOf(std::string_view text)
{
    text = trimmed(text);
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// A whole number as its sign and digits without leading zeros, so that 64-bit values compare exactly;
// one written otherwise (1e5, 4.0) only where a double holds it exactly.
std::optional<std::string> integerOf(std::string_view text)
{
    text = trimmed(text);
    const bool negative = !text.empty() && text.front() == '-';
    std::string_view digits = text.substr(!text.empty() && (text.front() == '-' || text.front() == '+'));
    if (!digits.empty() && std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) {
        digits.remove_prefix(std::min(digits.find_first_not_of('0'), digits.size()));
        return digits.empty() ? std::string("0") : (negative ? "-" : "") + std::string(digits);
    }
    const std::optional<double> value = numberOf(text);
    if (!value || std::trunc(*value) != *value || std::fabs(*value) > 9007199254740992.0)
        return std::nullopt;
    return std::to_string(static_cast<long long>(*value));
}

// Reads `count` digits at `at`, moving it on; -1 when they are not there.
int digits(std::string_view text, std::size_t& at, std::size_t count)
{
    int value = 0;
    for (std::size_t end = at + count; at < end; ++at) {
        if (at >= text.size() || !std::isdigit(static_cast<unsigned char>(text[at])))
            return -1;
        value = value * 10 + (text[at] - '0');
    }
    return value;
}

bool skip(std::string_view text, std::size_t& at, char c)
{
    if (at < text.size() && text[at] == c) {
        ++at;
        return true;
    }
    return false;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t daysOf(std::int64_t year, int month, int day)
{
    year -= month <= 2;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t yearOfEra = year - era * 400;
    const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

// The time of day and zone after a date: [THH:MM[:SS[.fff]]][Z|+HH:MM|-HH:MM], in seconds from midnight UTC.
std::optional<double> timeOf(std::string_view text, std::size_t at)
{
    double seconds = 0;
    if (at < text.size() && (text[at] == 'T' || text[at] == ' ')) {
        ++at;
        const int hour = digits(text, at, 2);
        const int minute = skip(text, at, ':') ? digits(text, at, 2) : -1;
        if (hour < 0 || minute < 0 || hour > 24 || minute > 59)
            return std::nullopt;
        seconds = hour * 3600.0 + minute * 60.0;
        if (skip(text, at, ':')) {
            std::size_t end = at;
            while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '.'))
                ++end;
            const std::optional<double> second = numberOf(text.substr(at, end - at));
            if (!second || *second < 0 || *second >= 61)
                return std::nullopt;
            seconds += *second;
            at = end;
        }
    }
    if (skip(text, at, 'Z'))
        return at == text.size() ? std::optional(seconds) : std::nullopt;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        const int sign = text[at++] == '+' ? 1 : -1;
        const int hours = digits(text, at, 2);
        skip(text, at, ':');
        const int minutes = digits(text, at, 2);
        if (hours < 0 || minutes < 0)
            return std::nullopt;
        seconds -= sign * (hours * 3600.0 + minutes * 60.0);
    }
    return at == text.size() ? std::optional(seconds) : std::nullopt;
}

// An ISO 8601 date or date and time as seconds since 1970 UTC.
std::optional<double> instantOf(std::string_view text)
{
    text = trimmed(text);
    std::size_t at = 0;
    const int year = digits(text, at, 4);
    const int month = skip(text, at, '-') ? digits(text, at, 2) : -1;
    const int day = skip(text, at, '-') ? digits(text, at, 2) : -1;
    if (year < 0 || month < 1 || month > 12 || day < 1 || day > 31)
        return std::nullopt;
    const std::optional<double> time = timeOf(text, at);
    if (!time)
        return std::nullopt;
    return double(daysOf(year, month, day)) * 86400.0 + *time;
}

template <typename Read>
CellMatch compareBy(Read read, std::string_view stored, std::string_view cell)
{
    if (stored == cell)
        return CellMatch::Same;
    const auto held = read(stored);
    const auto given = read(cell);
    if (!given)
        return CellMatch::NotOfType;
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
        if (at < text.size() && text[at] == '\n')
            ++at;
        return '\n';
    };
    while (i < a.size() && j < b.size()) {
        if (next(a, i) != next(b, j))
            return false;
    }
    return i == a.size() && j == b.size();
}

CellMatch compareCell(std::string_view type, std::string_view stored, std::string_view cell)
{
    if (type == "boolean")
        return compareBy(booleanOf, stored, cell);
    if (type == "integer")
        return compareBy(integerOf, stored, cell);
    if (type == "number")
        return compareBy(numberOf, stored, cell);
    if (type == "date")
        return compareBy(instantOf, stored, cell);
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
