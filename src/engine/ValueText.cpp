/*
 * Reads typed values from text and writes them back in one fixed form: booleans, numbers, whole
 * numbers, instants and durations. Readers strip spaces and tabs, then walk the text with a
 * position that small helpers move forward, and refuse any text they leave unconsumed. Instants
 * become a day count since 1970 plus ticks within the day, and the writer inverts that count with
 * floor division so instants before 1970 print as earlier dates. One bounds helper serves both the
 * integer range check and its message.
 */
#include "engine/ValueText.h"

#include "engine/AsciiCase.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <utility>

namespace quillset::engine {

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

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Reads `count` digits at `at`, moving it on; -1 when they are not there.
int digits(std::string_view text, std::size_t& at, std::size_t count)
{
    int value = 0;
    for (std::size_t end = at + count; at < end; ++at) {
        if (at >= text.size() || !isDigit(text[at]))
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
    // Counts years from March so that any leap day ends the year, in 400-year eras of 146097 days.
    // For 1970-01-01: year 1969, era 4, yearOfEra 369, dayOfYear 306, dayOfEra 135080, and 584388
    // + 135080 - 719468 = 0.
    year -= month <= 2;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t yearOfEra = year - era * 400;
    const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

// Seconds and their fraction at `at` as ticks: SS[.fraction], digits past the seventh dropped.
std::optional<Ticks> secondsAt(std::string_view text, std::size_t& at)
{
    const int whole = digits(text, at, 2);
    // A value of 60 lets a leap second read, landing on the next minute.
    if (whole < 0 || whole > 60)
        return std::nullopt;
    Ticks ticks = whole * kTicksPerSecond;
    if (skip(text, at, '.') || skip(text, at, ',')) {
        // The first fraction digit is worth 1,000,000 ticks; after seven digits scale is 0, so
        // further digits add nothing.
        Ticks scale = kTicksPerSecond / 10;
        const std::size_t first = at;
        for (; at < text.size() && isDigit(text[at]); ++at, scale /= 10)
            ticks += (text[at] - '0') * scale;
        if (at == first)
            return std::nullopt;
    }
    return ticks;
}

// The time of day and zone after a date: [(T| )HH:MM[:SS[.fff]]][Z|+HH[:MM]|-HH[:MM]], in ticks from
// midnight UTC.
std::optional<Ticks> timeOf(std::string_view text, std::size_t at)
{
    Ticks ticks = 0;
    // Without a T or a space the date means midnight, and a zone may follow it directly.
    if (at < text.size() && (text[at] == 'T' || text[at] == ' ')) {
        ++at;
        const int hour = digits(text, at, 2);
        const int minute = skip(text, at, ':') ? digits(text, at, 2) : -1;
        if (hour < 0 || minute < 0 || hour > 24 || minute > 59)
            return std::nullopt;
        ticks = (hour * 3600 + minute * 60) * kTicksPerSecond;
        if (skip(text, at, ':')) {
            const std::optional<Ticks> seconds = secondsAt(text, at);
            if (!seconds)
                return std::nullopt;
            ticks += *seconds;
        }
    }
    if (skip(text, at, 'Z'))
        return at == text.size() ? std::optional(ticks) : std::nullopt;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        const int sign = text[at++] == '+' ? 1 : -1;
        const int hours = digits(text, at, 2);
        // Offset minutes are read after a colon or whenever text follows the hours, so +02:30 and
        // +0230 both work and a bare +02 means zero minutes.
        const int minutes = skip(text, at, ':') || at < text.size() ? digits(text, at, 2) : 0;
        if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59)
            return std::nullopt;
        // Subtracting the offset gives UTC: 10:00+02:00 becomes 08:00. The result may be negative
        // or over a day, which the caller folds into the date.
        ticks -= sign * (hours * 3600 + minutes * 60) * kTicksPerSecond;
    }
    return at == text.size() ? std::optional(ticks) : std::nullopt;
}

// A number of a duration's field at `at`: digits, and a fraction only where allowed; in ticks of `unit`.
std::optional<Ticks> fieldAt(std::string_view text, std::size_t& at, Ticks unit, bool fraction)
{
    const std::size_t first = at;
    Ticks whole = 0;
    for (; at < text.size() && isDigit(text[at]); ++at) {
        // Refuses the number before another digit could carry whole * unit past INT64_MAX.
        if (whole > (INT64_MAX / 10 - 9) / unit)
            return std::nullopt;
        whole = whole * 10 + (text[at] - '0');
    }
    if (at == first)
        return std::nullopt;
    Ticks ticks = whole * unit;
    if (fraction && (skip(text, at, '.') || skip(text, at, ','))) {
        const std::size_t digitsAt = at;
        for (Ticks scale = unit / 10; at < text.size() && isDigit(text[at]); ++at, scale /= 10)
            ticks += (text[at] - '0') * scale;
        if (at == digitsAt)
            return std::nullopt;
    }
    return ticks;
}

} // namespace

std::optional<Ticks> durationOfText(std::string_view text)
{
    text = trimmed(text);
    std::size_t at = 0;
    if (!skip(text, at, 'P') || at == text.size())
        return std::nullopt;
    constexpr Ticks kSecond = kTicksPerSecond;
    struct Field {
        char designator;
        Ticks unit;
        bool afterT;
    };
    // Years and months have no entry, so a Y, or an M before T, matches nothing and is refused.
    const Field kFields[] = {{'W', 604800 * kSecond, false},
                             {'D', 86400 * kSecond, false},
                             {'H', 3600 * kSecond, true},
                             {'M', 60 * kSecond, true},
                             {'S', kSecond, true}};
    Ticks total = 0;
    bool inTime = false;
    std::size_t next = 0; // fields come in their order, each once
    while (at < text.size()) {
        if (!inTime && skip(text, at, 'T')) {
            inTime = true;
            // A T with nothing after it, as in PT, is refused.
            if (at == text.size())
                return std::nullopt;
            continue;
        }
        std::size_t end = at;
        // Finds the designator just past the number; a number running to the end has none.
        while (end < text.size() && (isDigit(text[end]) || text[end] == '.' || text[end] == ','))
            ++end;
        if (end == text.size())
            return std::nullopt;
        // Searching from next refuses fields that are out of order or repeated: PT1M1H fails
        // because H comes before M in the table.
        std::size_t field = next;
        while (field < std::size(kFields) &&
               (kFields[field].designator != text[end] || kFields[field].afterT != inTime))
            ++field;
        if (field == std::size(kFields))
            return std::nullopt;
        // Only seconds take a fraction; for other fields fieldAt stops at the separator, short of
        // end, and the next check refuses it.
        const std::optional<Ticks> ticks = fieldAt(text, at, kFields[field].unit, text[end] == 'S');
        if (!ticks || at != end || *ticks > INT64_MAX - total)
            return std::nullopt;
        total += *ticks;
        // Steps over the designator. PT2H30M adds 72,000,000,000 and then 18,000,000,000 ticks,
        // which is 9000 seconds.
        ++at;
        next = field + 1;
    }
    return total;
}

std::string textOfDuration(Ticks duration)
{
    // The written form has no sign, so zero and negative spans both give PT0S.
    if (duration <= 0)
        return "PT0S";
    const Ticks seconds = duration / kTicksPerSecond;
    std::string text = "PT";
    if (seconds >= 3600)
        text += std::to_string(seconds / 3600) + "H";
    if (seconds / 60 % 60)
        text += std::to_string(seconds / 60 % 60) + "M";
    if (seconds % 60 || duration % kTicksPerSecond) {
        text += std::to_string(seconds % 60);
        if (const Ticks fraction = duration % kTicksPerSecond) {
            // Adding kTicksPerSecond yields eight digits whose last seven are the fraction with
            // its leading zeros. Trimming trailing zeros turns 5,000,000 ticks into .5, so 1.5
            // seconds gives PT1.5S.
            std::string digits = std::to_string(kTicksPerSecond + fraction).substr(1);
            text += "." + digits.erase(digits.find_last_not_of('0') + 1);
        }
        text += "S";
    }
    return text;
}

std::optional<bool> booleanOfText(std::string_view text)
{
    text = trimmed(text);
    // 1 and 0 must match exactly; true and false match in any ASCII case.
    if (text == "1" || asciiLowered(text) == "true")
        return true;
    if (text == "0" || asciiLowered(text) == "false")
        return false;
    return std::nullopt;
}

std::optional<double> numberOfText(std::string_view text)
{
    text = trimmed(text);
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Out-of-range input fails in from_chars, and inf or nan, which it does read, fail the
    // finiteness test.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<std::string> integerOfText(std::string_view text)
{
    text = trimmed(text);
    const bool negative = !text.empty() && text.front() == '-';
    std::string_view digits = text.substr(!text.empty() && (text.front() == '-' || text.front() == '+'));
    // Plain digits keep their exact text at any length, with leading zeros stripped: +007 gives 7
    // and -0 gives 0.
    if (!digits.empty() && std::ranges::all_of(digits, isDigit)) {
        digits.remove_prefix(std::min(digits.find_first_not_of('0'), digits.size()));
        return digits.empty() ? std::string("0") : (negative ? "-" : "") + std::string(digits);
    }
    const std::optional<double> value = numberOfText(text);
    // Other forms go through a double and must be whole and no larger than 2^53, where integers
    // are exact: 1e5 gives 100000 and 4.0 gives 4.
    if (!value || std::trunc(*value) != *value || std::fabs(*value) > 9007199254740992.0)
        return std::nullopt;
    return std::to_string(static_cast<long long>(*value));
}

namespace {

template <typename Float>
std::string shortestText(Float value, std::chars_format format = std::chars_format::general)
{
    char buffer[400]; // a double's largest is 309 digits without an exponent
    // Without a precision, to_chars writes the shortest text that reads back as the same value; an
    // error gives an empty string.
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, format);
    return error == std::errc() ? std::string(buffer, end) : std::string();
}

} // namespace

std::string textOfNumber(double value)
{
    return shortestText(value);
}

std::string textOfNumber(float value)
{
    return shortestText(value);
}

std::string textOfDecimal(double value)
{
    return shortestText(value, std::chars_format::fixed);
}

namespace {

// The bounds of an integer of that many bytes.
std::pair<std::int64_t, std::uint64_t> integerBounds(int bytes, bool isSigned)
{
    const int bits = 8 * bytes;
    // 64 bits is handled apart because shifting by 64 is undefined. Two unsigned bytes give 0 to
    // 65535.
    if (!isSigned)
        return {0, bits == 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << bits) - 1};
    const std::uint64_t top = (std::uint64_t(1) << (bits - 1)) - 1;
    return {-std::int64_t(top) - 1, top};
}

} // namespace

bool integerFits(std::string_view wholeNumber, int bytes, bool isSigned)
{
    const auto [lowest, highest] = integerBounds(bytes, isSigned);
    const char* first = wholeNumber.data();
    const char* last = first + wholeNumber.size();
    // A negative text parses as int64 and is checked only against the lowest bound, which is 0 for
    // unsigned types.
    if (!wholeNumber.empty() && wholeNumber.front() == '-') {
        std::int64_t value = 0;
        const auto [end, error] = std::from_chars(first, last, value);
        return error == std::errc() && end == last && value >= lowest;
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(first, last, value);
    // A text too long for uint64, or one with a plus sign, fails in from_chars.
    return error == std::errc() && end == last && value <= highest;
}

std::string rangeOfInteger(int bytes, bool isSigned)
{
    const auto [lowest, highest] = integerBounds(bytes, isSigned);
    return "from " + std::to_string(lowest) + " to " + std::to_string(highest);
}

std::optional<Ticks> instantOfText(std::string_view text)
{
    text = trimmed(text);
    std::size_t at = 0;
    const int year = digits(text, at, 4);
    const int month = skip(text, at, '-') ? digits(text, at, 2) : -1;
    const int day = skip(text, at, '-') ? digits(text, at, 2) : -1;
    if (year < 0 || month < 1 || month > 12 || day < 1 || day > 31)
        return std::nullopt;
    const std::optional<Ticks> time = timeOf(text, at);
    if (!time)
        return std::nullopt;
    // The time is added to the day's ticks; after an offset it may be negative or over a day.
    // 1970-01-02 gives 864,000,000,000.
    return daysOf(year, month, day) * 86400 * kTicksPerSecond + *time;
}

std::string textOfInstant(Ticks instant)
{
    Ticks seconds = instant / kTicksPerSecond;
    Ticks fraction = instant % kTicksPerSecond;
    // Division truncates toward zero, so a negative remainder borrows a second. -1 tick becomes
    // second -1 with fraction 9,999,999, and after the same borrow for days it prints as
    // 1969-12-31T23:59:59.9999999Z.
    if (fraction < 0) {
        fraction += kTicksPerSecond;
        --seconds;
    }
    Ticks days = seconds / 86400;
    Ticks rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // Days since 1970 to a civil date (proleptic Gregorian).
    days += 719468;
    // Day 0 becomes 0000-03-01, and floor division keeps the day of era non-negative for days
    // before it.
    const Ticks era = (days >= 0 ? days : days - 146096) / 146097;
    const Ticks dayOfEra = days - era * 146097;
    // Subtracting the leap days of the 4-, 100- and 400-year cycles before dividing by 365 gives
    // the year within the era.
    const Ticks yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const Ticks dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Months are counted from March, 0 to 11. Indexes 10 and 11 map to January and February, which
    // fall in the next calendar year.
    const Ticks shifted = (5 * dayOfYear + 2) / 153;
    const Ticks day = dayOfYear - (153 * shifted + 2) / 5 + 1;
    const Ticks month = shifted < 10 ? shifted + 3 : shifted - 9;
    const Ticks year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    char buffer[160]; // room for seven 64-bit numbers, which the compiler cannot rule out
    using Wide = long long;
    int length = std::snprintf(buffer, sizeof buffer, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld", Wide(year),
                               Wide(month), Wide(day), Wide(rest / 3600), Wide(rest / 60 % 60), Wide(rest % 60));
    std::string text(buffer, std::size_t(std::max(length, 0)));
    if (fraction != 0) {
        // %07lld keeps the fraction's leading zeros, and its trailing zeros are trimmed next.
        std::snprintf(buffer, sizeof buffer, ".%07lld", Wide(fraction));
        std::string digits(buffer);
        digits.erase(digits.find_last_not_of('0') + 1);
        text += digits;
    }
    return text + "Z";
}

} // namespace quillset::engine
