/*
 * Formats arrival instants, numbers and text fields as strings, with an empty string standing for
 * a value that is absent.
 */
#include "arrival_text.h"

#include <cmath>
#include <cstdio>

#include "arrivals/calendar_text.h"
#include "qel.h"

std::string qel_arrival_iso(int64_t origin_time_s, double time_h)
{
    // Adding 0.5 before the floor sends 4.5 s to 5 and 4.4 s to 4. NaN passes through to the
    // negated test below, which is true for it.
    const double travel_s = std::floor(time_h * 3600 + 0.5);
    // Far beyond any four-digit year; also refuses NaN.
    if (origin_time_s == 0 || !(std::fabs(travel_s) < 1e12))
        return {};
    int year, month, day, hour, minute, second;
    qel_split_time(origin_time_s + static_cast<int64_t>(travel_s), 1, &year, &month, &day, &hour,
                   &minute, &second);
    // Empty where the ETA table prints N/A; month 0 says there was no breakdown.
    if (month == 0 || !qel_calendar_year_written(year))
        return {};
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", year, month, day, hour,
                  minute, second);
    return text;
}

std::string qel_csv_number(const char *format, double x)
{
    if (std::isnan(x))
        return {};
    char text[64];
    std::snprintf(text, sizeof text, format, x);
    return text;
}

std::string qel_csv_field(const std::string &text)
{
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (char c : text) {
        // A quote inside the field is doubled, so a"b comes out as "a""b".
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}
