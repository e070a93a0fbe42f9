/*
 * Checks the conversions between calendar fields and seconds since 1970, in UTC and in local time.
 * Local results depend on the TZ variable, which is shared by the whole process, so a test sets
 * the zone first and the fixture puts the old one back. The small helpers wrap qel_make_time and
 * qel_split_time so that whole calendars can be compared at once. Besides the values, the tests
 * check that a UTC conversion leaves the caller's zone as it was.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "qel.h"

namespace {

// Keeps an unset TZ (nullopt) apart from one that is set but empty. The text is copied because a
// later setenv or unsetenv may invalidate the pointer from getenv.
std::optional<std::string> current_tz()
{
    const char *tz = std::getenv("TZ");
    return tz ? std::optional<std::string>(tz) : std::nullopt;
}

void set_tz(const std::optional<std::string> &tz)
{
    if (tz)
        setenv("TZ", tz->c_str(), 1);
    else
        unsetenv("TZ");
    // Changing the variable is not enough: tzset makes the C library take over the new zone.
    tzset();
}

// Each test chooses its zone; the process gets its own back afterwards.
class CalendarTime : public ::testing::Test {
protected:
    void SetUp() override { saved_ = current_tz(); }
    // TearDown also runs when a test body stops at a fatal failure, so the zone cannot leak into
    // the next test.
    void TearDown() override { set_tz(saved_); }

private:
    std::optional<std::string> saved_;
};

struct calendar {
    int year, month, day, hour, minute, second;
    bool operator==(const calendar &) const = default;
};

calendar split(int64_t t, int utc)
{
    // Starts from -1 so that a field left unwritten cannot pass for a real result or for the zeros
    // expected of an impossible time.
    calendar c{-1, -1, -1, -1, -1, -1};
    qel_split_time(t, utc, &c.year, &c.month, &c.day, &c.hour, &c.minute, &c.second);
    return c;
}

int64_t make(const calendar &c, int utc)
{
    return qel_make_time(c.year, c.month, c.day, c.hour, c.minute, c.second, utc);
}

const std::optional<std::string> zones[] = {
    std::string("America/Los_Angeles"), std::string("Asia/Tokyo"), std::string(""), std::nullopt};

// Status codes come back in the same int64_t as times, so 14 alone could also mean 14 seconds
// after the epoch. The day is checked against 31 whatever the month: 32 February is refused, while
// 31 February is carried over in the next test.
TEST_F(CalendarTime, FieldsOutOfRangeReturnTheirStatusInOrder)
{
    const struct {
        calendar fields;
        int64_t status;
    } cases[] = {
        {{2011, 0, 32, 24, 60, 60}, 14},  // month first, before the day is looked at
        {{2011, 13, 1, 0, 0, 0}, 14},
        {{2011, -1, 1, 0, 0, 0}, 14},
        {{2011, 2, 32, 0, 0, 0}, 15},
        {{2011, 2, 0, 24, 0, 0}, 15},
        {{2011, 2, 1, 24, 0, 0}, 16},
        {{2011, 2, 1, -1, 0, 0}, 16},
        {{2011, 2, 1, 0, 60, 0}, 17},
        {{2011, 2, 1, 0, -1, 0}, 17},
        {{2011, 2, 1, 0, 0, 60}, 18},
        {{2011, 2, 1, 0, 0, -1}, 18},
    };
    set_tz(std::string("America/Los_Angeles"));
    for (const auto &c : cases) {
        EXPECT_EQ(make(c.fields, 1), c.status);
        EXPECT_EQ(make(c.fields, 0), c.status);
    }
}

TEST_F(CalendarTime, UtcIsTheSameInEveryZoneAndRoundTrips)
{
    const struct {
        calendar fields;
        int64_t seconds;
        // What splitting the seconds gives back. It differs from fields for 31 February 2014: that
        // month has 28 days, so the three extra days lead to 3 March.
        calendar normalised;
    } cases[] = {
        {{2011, 3, 11, 5, 46, 23}, 1299822383, {2011, 3, 11, 5, 46, 23}},
        {{1970, 1, 1, 0, 0, 0}, 0, {1970, 1, 1, 0, 0, 0}},
        {{2014, 2, 31, 0, 0, 0}, 1393804800, {2014, 3, 3, 0, 0, 0}},  // day beyond the month
        {{1960, 1, 1, 0, 0, 0}, -315619200, {1960, 1, 1, 0, 0, 0}},
        {{2100, 1, 1, 0, 0, 0}, 4102444800, {2100, 1, 1, 0, 0, 0}},  // past 2038 in both builds
        {{2011, 7, 1, 19, 0, 0}, 1309546800, {2011, 7, 1, 19, 0, 0}},
    };
    for (const auto &zone : zones) {
        set_tz(zone);
        for (const auto &c : cases) {
            EXPECT_EQ(make(c.fields, 1), c.seconds) << zone.value_or("(unset)");
            EXPECT_EQ(split(c.seconds, 1), c.normalised) << zone.value_or("(unset)");
        }
    }
}

TEST_F(CalendarTime, LocalTimeFollowsDaylightSavingTime)
{
    set_tz(std::string("America/Los_Angeles"));
    // Summer: noon PDT is 19:00 UTC, the same instant as -O2011/07/01/19/00/00.
    EXPECT_EQ(make({2011, 7, 1, 12, 0, 0}, 0), make({2011, 7, 1, 19, 0, 0}, 1));
    EXPECT_EQ(split(1309546800, 0), (calendar{2011, 7, 1, 12, 0, 0}));
    // Winter: noon PST is 20:00 UTC.
    EXPECT_EQ(make({2011, 1, 15, 12, 0, 0}, 0), make({2011, 1, 15, 20, 0, 0}, 1));
    EXPECT_EQ(split(1295121600, 0), (calendar{2011, 1, 15, 12, 0, 0}));

    // Without daylight-saving time: Tokyo is UTC+9 all year.
    set_tz(std::string("Asia/Tokyo"));
    EXPECT_EQ(make({2011, 7, 1, 12, 0, 0}, 0), make({2011, 7, 1, 3, 0, 0}, 1));
    // 05:46:23 UTC plus nine hours is 14:46:23 on the same day.
    EXPECT_EQ(split(1299822383, 0), (calendar{2011, 3, 11, 14, 46, 23}));

    // An empty TZ is UTC.
    set_tz(std::string(""));
    EXPECT_EQ(make({2011, 7, 1, 12, 0, 0}, 0), 1309521600);
    EXPECT_EQ(split(1309521600, 0), (calendar{2011, 7, 1, 12, 0, 0}));
}

TEST_F(CalendarTime, UtcConversionsRestoreTheZone)
{
    for (const auto &zone : zones) {
        set_tz(zone);
        const std::string label = zone.value_or("(unset)");
        make({2011, 3, 11, 5, 46, 23}, 1);
        // Comparing the optionals also catches an unset TZ that comes back as an empty one.
        EXPECT_EQ(current_tz(), zone) << label;
        split(1299822383, 1);
        EXPECT_EQ(current_tz(), zone) << label;
    }
    // The zone is in force again, not only the variable.
    set_tz(std::string("America/Los_Angeles"));
    make({2011, 3, 11, 5, 46, 23}, 1);
    // Noon appears only if Los Angeles rules apply again; leftover UTC would give 19:00. The pair
    // below checks the same after a UTC split.
    EXPECT_EQ(split(1309546800, 0), (calendar{2011, 7, 1, 12, 0, 0}));
    split(0, 1);
    EXPECT_EQ(make({2011, 7, 1, 12, 0, 0}, 0), 1309546800);
}

TEST_F(CalendarTime, TimesBeyondTheCalendarSplitToZero)
{
    set_tz(std::string(""));
    const calendar zero{0, 0, 0, 0, 0, 0};
    EXPECT_EQ(split(INT64_MAX, 1), zero);
    EXPECT_EQ(split(INT64_MIN, 0), zero);
    // The failing conversions must leave TZ in place as well.
    EXPECT_EQ(current_tz(), std::optional<std::string>(""));
}

}  // namespace
