// 64-bit time_t in the 32-bit build too (glibc); struct tm is the same either way.
#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64
#endif
#ifndef _TIME_BITS
#define _TIME_BITS 64
#endif

#include "arrivals/calendar_text.h"

#include <cstdio>
#include <ctime>

namespace {

const char *const weekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

}  // namespace

bool qel_calendar_text(int64_t time_s, char (&text)[qel_calendar_text_length + 1])
{
    // A narrower time_t would silently cut the instant in the cast below, so the build stops
    // instead.
    static_assert(sizeof(std::time_t) >= sizeof(int64_t), "the calendar text needs 64-bit time");
    const std::time_t t = static_cast<std::time_t>(time_s);
    std::tm parts{};
    if (!localtime_r(&t, &parts))
        return false;
    // tm_year counts from 1900, and adding in long long cannot overflow even for the largest int
    // year.
    const long long year = parts.tm_year + 1900LL;
    // These checks guard the two table lookups below, and nothing is written to text until they
    // pass.
    if (!qel_calendar_year_written(year) || parts.tm_wday < 0 || parts.tm_wday > 6 ||
        parts.tm_mon < 0 || parts.tm_mon > 11)
        return false;
    // The widths add up to 3+1+3+1+2+1+8+1+4 = 24 characters, which with the zero fill text
    // exactly.
    std::snprintf(text, sizeof text, "%s %s %02d %02d:%02d:%02d %04lld", weekdays[parts.tm_wday],
                  qel_calendar_months[parts.tm_mon], parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                  year);
    return true;
}
