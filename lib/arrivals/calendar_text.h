// The fixed 24-character calendar text of an instant, "Www Mmm DD hh:mm:ss YYYY".
#ifndef QEL_ARRIVALS_CALENDAR_TEXT_H
#define QEL_ARRIVALS_CALENDAR_TEXT_H

#include <cstdint>

inline constexpr int qel_calendar_text_length = 24;
inline constexpr const char *qel_calendar_months[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The years an arrival instant is written for, in any form: those of four digits.
inline constexpr bool qel_calendar_year_written(long long year)
{
    return year >= 0 && year <= 9999;
}

// Writes the instant in the process time zone (English names whatever the
// locale) and a terminating zero into text; false, with text untouched, when
// the platform cannot break the instant down or its year has no four digits.
bool qel_calendar_text(int64_t time_s, char (&text)[qel_calendar_text_length + 1]);

#endif
