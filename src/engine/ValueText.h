#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Typed values as texts, read and written the same way by every format and by the tables: booleans,
// numbers, instants (ISO 8601) and durations. Surrounding spaces and tabs are ignored when reading.
namespace quillset::engine {

// true, TRUE, True, 1; false, FALSE, False, 0.
std::optional<bool> booleanOfText(std::string_view text);
// A finite decimal number (1e5 and +4 too).
std::optional<double> numberOfText(std::string_view text);
// A whole number as its sign and digits without leading zeros, so that 64-bit values compare exactly;
// one written otherwise (1e5, 4.0) only where a double holds it exactly.
std::optional<std::string> integerOfText(std::string_view text);
// The shortest text that reads back as the same double ("14.03", "1e+20").
std::string textOfNumber(double value);
std::string textOfNumber(float value); // the shortest that reads back as the same float
// The shortest without an exponent that reads back as the same double ("100000000000000000000").
std::string textOfDecimal(double value);
// Whether a whole number as integerOfText gives it fits an integer of that many bytes (1, 2, 4 or 8),
// signed or not; outside, rangeOfInteger says what does ("from -128 to 127").
bool integerFits(std::string_view wholeNumber, int bytes, bool isSigned);
std::string rangeOfInteger(int bytes, bool isSigned);

// Instants as 100-nanosecond ticks since 1970-01-01T00:00:00Z: the finest step any format keeps.
using Ticks = std::int64_t;
inline constexpr Ticks kTicksPerSecond = 10'000'000;
// YYYY-MM-DD[(T| )HH:MM[:SS[.fraction]]][Z|+HH[:MM]|-HH[:MM]]; no zone is UTC.
std::optional<Ticks> instantOfText(std::string_view text);
// "YYYY-MM-DDTHH:MM:SSZ", with a fraction of a second only where there is one.
std::string textOfInstant(Ticks instant);

// A span of time as ticks, in ISO 8601 duration form: P[nD][T[nH][nM][n[.fraction]S]], also nW; years and
// months are refused, having no fixed length. Shown as "PT2H30M" (hours, minutes, seconds; "PT0S").
std::optional<Ticks> durationOfText(std::string_view text);
std::string textOfDuration(Ticks duration);

// FILETIME: 100-nanosecond ticks since 1601-01-01T00:00:00Z.
inline constexpr Ticks kFileTimeAt1970 = 116444736000000000;
inline Ticks instantOfFileTime(std::uint64_t fileTime)
{
    return Ticks(fileTime - std::uint64_t(kFileTimeAt1970));
}

} // namespace quillset::engine
