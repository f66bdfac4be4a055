// Typed values as text: instants to the tick, in any zone, both ways.
#include "engine/ValueText.h"

#include <gtest/gtest.h>

using namespace quillset::engine;

namespace {

struct InstantCase {
    const char* given;
    const char* shown; // nullptr: not an instant
};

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

} // namespace
