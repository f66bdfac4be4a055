// Typed values as text: instants to the tick, in any zone, both ways.
#include "engine/ValueText.h"

#include <gtest/gtest.h>

#include <string>

using namespace quillset::engine;

namespace {

// Checks the engine's conversions between typed values and text: instants and durations are read
// into Ticks and shown again in one canonical form, file times count from 1601, whole numbers are
// held to each integer width's bounds, and floating-point numbers show as their shortest text that
// reads back. In both InstantCase tables a null shown means the given text must be rejected.
struct InstantCase {
    const char* given;
    const char* shown; // nullptr: not an instant
};

// Offsets are taken off to reach UTC, so 11:30 at +02:00 and 04:00 at -0530 both give 09:30Z.
// Fractions show at most seven digits and are cut, not rounded: .123456789 gives .1234567.
const InstantCase kInstants[] = {
    {"2024-05-01T09:30:00Z", "2024-05-01T09:30:00Z"},
    {"2024-05-01", "2024-05-01T00:00:00Z"},
    {"2024-05-01 09:30", "2024-05-01T09:30:00Z"},
    {"2024-05-01T11:30:00+02:00", "2024-05-01T09:30:00Z"},
    {"2024-05-01T04:00:00-0530", "2024-05-01T09:30:00Z"},
    {"2024-05-01T09:30:00.25Z", "2024-05-01T09:30:00.25Z"},
    {"2024-05-01T09:30:00.123456789Z", "2024-05-01T09:30:00.1234567Z"},
    {"1601-01-01T00:00:00Z", "1601-01-01T00:00:00Z"},
    {"1969-12-31T23:59:59.5Z", "1969-12-31T23:59:59.5Z"},
    {" 2000-02-29T12:00:00Z\t", "2000-02-29T12:00:00Z"},
    {"2024-13-01", nullptr},
    {"2024-05-01T25:00", nullptr},
    {"2024-05-01T09:30:00.Z", nullptr},
    {"2024-05-01T09:30:00+2", nullptr},
    {"01/05/2024", nullptr},
    {"", nullptr},
};

TEST(ValueText, InstantsReadToTheTickAndShowInUtc)
{
    for (const InstantCase& c : kInstants) {
        SCOPED_TRACE(c.given);
        const std::optional<Ticks> instant = instantOfText(c.given);
        // ASSERT ends the test at the first wrongly accepted or rejected row, so *instant is never
        // read from an empty optional.
        ASSERT_EQ(instant.has_value(), c.shown != nullptr);
        if (c.shown) {
            EXPECT_EQ(textOfInstant(*instant), c.shown);
        }
    }
}

TEST(ValueText, FileTimesAreCountedFrom1601)
{
    EXPECT_EQ(textOfInstant(instantOfFileTime(0)), "1601-01-01T00:00:00Z");
    EXPECT_EQ(textOfInstant(instantOfFileTime(133590294000000000ull)), "2024-05-01T09:30:00Z");
}

// Days and weeks show as hours (P1DT1H gives PT25H, P1W gives PT168H), and 150 minutes shows as
// 2H30M. Years, months, repeated or out-of-order units, fractional hours and overflowing counts
// are refused.
const InstantCase kDurations[] = {
    {"PT2H30M", "PT2H30M"}, {"PT150M", "PT2H30M"}, {"P1DT1H", "PT25H"},
    {"P1W", "PT168H"},      {"PT0S", "PT0S"},      {"P0D", "PT0S"},
    {"PT1.5S", "PT1.5S"},   {"PT59M60S", "PT1H"},  {"PT36H", "PT36H"},
    {"P1Y", nullptr},       {"P1M", nullptr},      {"PT", nullptr},
    {"P", nullptr},         {"PT1H1H", nullptr},   {"PT1M1H", nullptr},
    {"PT1.5H", nullptr},    {"2H30M", nullptr},    {"PT99999999999999999H", nullptr},
};

TEST(ValueText, DurationsReadAsIso8601AndShowInHoursMinutesSeconds)
{
    for (const InstantCase& c : kDurations) {
        SCOPED_TRACE(c.given);
        const std::optional<Ticks> duration = durationOfText(c.given);
        ASSERT_EQ(duration.has_value(), c.shown != nullptr);
        if (c.shown) {
            EXPECT_EQ(textOfDuration(*duration), c.shown);
        }
    }
}

// Whole numbers against each integer width at its bounds and one past them.
TEST(ValueText, WholeNumbersFitTheirWidthUpToItsBounds)
{
    struct Case {
        int bytes;
        bool isSigned;
        const char* lowest;
        const char* belowLowest;
        const char* highest;
        const char* aboveHighest;
    };
    // The one-past values of the 8-byte rows lie beyond 64 bits, so the check must refuse text
    // that cannot be held at all.
    const Case cases[] = {
        {1, true, "-128", "-129", "127", "128"},
        {1, false, "0", "-1", "255", "256"},
        {2, true, "-32768", "-32769", "32767", "32768"},
        {2, false, "0", "-1", "65535", "65536"},
        {4, true, "-2147483648", "-2147483649", "2147483647", "2147483648"},
        {4, false, "0", "-1", "4294967295", "4294967296"},
        {8, true, "-9223372036854775808", "-9223372036854775809", "9223372036854775807", "9223372036854775808"},
        {8, false, "0", "-1", "18446744073709551615", "18446744073709551616"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bytes) + (c.isSigned ? " signed" : " unsigned"));
        EXPECT_TRUE(integerFits(c.lowest, c.bytes, c.isSigned));
        EXPECT_TRUE(integerFits(c.highest, c.bytes, c.isSigned));
        EXPECT_FALSE(integerFits(c.belowLowest, c.bytes, c.isSigned));
        EXPECT_FALSE(integerFits(c.aboveHighest, c.bytes, c.isSigned));
        // For one signed byte this expects "from -128 to 127".
        EXPECT_EQ(rangeOfInteger(c.bytes, c.isSigned), std::string("from ") + c.lowest + " to " + c.highest);
    }
}

TEST(ValueText, NumbersShowAsTheShortestTextThatReadsBack)
{
    EXPECT_EQ(textOfNumber(14.03), "14.03");
    EXPECT_EQ(textOfNumber(1e20), "1e+20");
    // The float's own shortest text is 0.1; widened to double, the same value needs seventeen
    // digits.
    EXPECT_EQ(textOfNumber(0.1f), "0.1");
    EXPECT_EQ(textOfNumber(double(0.1f)), "0.10000000149011612");
    // Decimal text never uses an exponent, so 1e20 is written out in full.
    EXPECT_EQ(textOfDecimal(1e20), "100000000000000000000");
    EXPECT_EQ(textOfDecimal(-0.000125), "-0.000125");
}

} // namespace
