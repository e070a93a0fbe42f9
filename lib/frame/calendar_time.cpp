// Origin times: calendar form <-> seconds since 1970, in local time or UTC.
#include <ctime>
#include <limits>
#include <optional>

#include "frame/utc_zone.h"
#include "qel.h"

// The build asks for 64-bit time in 32-bit programs too, so dates after 2038 convert.
static_assert(sizeof(std::time_t) == 8, "origin times need a 64-bit time_t");

namespace {

// Unsigned comparison, so that a negative field fails too.
bool in_range(int value, unsigned low, unsigned high)
{
    const auto u = static_cast<unsigned>(value);
    return u >= low && u <= high;
}

}  // namespace

int64_t qel_make_time(int year, int month, int day, int hour, int minute, int second, int utc)
{
    if (!in_range(month, 1, 12))
        return QEL_ERR_MONTH;
    if (!in_range(day, 1, 31))
        return QEL_ERR_DAY;
    if (!in_range(hour, 0, 23))
        return QEL_ERR_HOUR;
    if (!in_range(minute, 0, 59))
        return QEL_ERR_MINUTE;
    if (!in_range(second, 0, 59))
        return QEL_ERR_SECOND;

    // tm_year holds year - 1900: an earlier year has no date the platform can represent.
    if (year < std::numeric_limits<int>::min() + 1900)
        return -1;

    std::tm calendar{};
    calendar.tm_sec = second;
    calendar.tm_min = minute;
    calendar.tm_hour = hour;
    calendar.tm_mday = day;
    calendar.tm_mon = month - 1;
    calendar.tm_year = year - 1900;
    // Let the platform decide whether daylight-saving time is in force on that
    // date; 0 would read a summer wall-clock time as standard time.
    calendar.tm_isdst = -1;

    std::optional<qel_utc_zone> zone;
    if (utc != 0)
        zone.emplace();
    return static_cast<int64_t>(std::mktime(&calendar));
}

void qel_split_time(int64_t time, int utc, int *year, int *month, int *day, int *hour, int *minute,
                    int *second)
{
    const auto seconds = static_cast<std::time_t>(time);
    std::tm calendar{};
    bool broken_down;
    {
        std::optional<qel_utc_zone> zone;
        if (utc != 0)
            zone.emplace();
        broken_down = localtime_r(&seconds, &calendar) != nullptr;
    }
    // The year in full must fit an int as well.
    if (broken_down && calendar.tm_year > std::numeric_limits<int>::max() - 1900)
        broken_down = false;
    if (!broken_down) {
        // Beyond the platform's calendar: no fields to give.
        *year = *month = *day = *hour = *minute = *second = 0;
        return;
    }
    *year = calendar.tm_year + 1900;
    *month = calendar.tm_mon + 1;
    *day = calendar.tm_mday;
    *hour = calendar.tm_hour;
    *minute = calendar.tm_min;
    *second = calendar.tm_sec;
}
