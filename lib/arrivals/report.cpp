/*
 * Prints stations as a table with a header or as tab-separated TideTool lines, to a file or
 * standard output. One pass over the stations first decides whether depth is shown, so that all
 * lines have the same columns, and a second prints them in the order given. A non-zero origin time
 * turns travel times into calendar instants, in UTC or the process time zone. The column widths,
 * words and separators come from the definitions shared with the table's reader, so a change of
 * form must be made on both sides.
 */
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>

#include "arrivals/calendar_text.h"
#include "arrivals/eta_table.h"
#include "frame/allocation_guard.h"
#include "frame/utc_zone.h"
#include "qel.h"

namespace {

struct file_closer {
    void operator()(std::FILE *f) const { std::fclose(f); }
};

void put_fixed(std::FILE *out, double x, int width, int precision)
{
    if (std::isnan(x))
        std::fprintf(out, "%*s", width, qel_eta_nan_text);
    else
        std::fprintf(out, "%*.*f", width, precision, x);
}

void put_general(std::FILE *out, double x)
{
    if (std::isnan(x))
        std::fputs(qel_eta_nan_text, out);
    else
        std::fprintf(out, "%g", x);
}

// Travel time as "hh mm ss", seconds cut; N/A when the hours do not fit the
// text's integer.
void put_hms(std::FILE *out, double time_h)
{
    // Written as a negation so that NaN is caught too; converting it or an oversized value to int
    // is undefined.
    if (!(std::fabs(time_h) < 2147483647.0)) {
        std::fputs(qel_eta_no_relative_time, out);
        return;
    }
    // Rounding down keeps minutes and seconds positive for negative times: -0.5 hours prints as
    // -1h 30m 00s, which the reader adds back to -0.5.
    const int h = static_cast<int>(std::floor(time_h));
    const int m = static_cast<int>(std::floor((time_h - h) * 60));
    const int s = static_cast<int>(std::floor(((time_h - h) * 60 - m) * 60));
    std::fprintf(out, qel_eta_hms_format, h, m, s);
}

// Origin plus the travel time in whole seconds, halves up; N/A when there is
// no time or the instant cannot be written.
void put_instant(std::FILE *out, int64_t origin_time_s, double time_h)
{
    const double travel_s = std::floor(time_h * 3600 + 0.5);
    // Far beyond any four-digit year; keeps the sum inside int64.
    constexpr double limit_s = 1e15;
    // With the origin held this far from the ends of int64, adding or subtracting less than 1e15
    // seconds cannot overflow.
    constexpr int64_t origin_limit_s = INT64_MAX - int64_t{1'000'000'000'000'000};
    char text[qel_calendar_text_length + 1];
    // The range tests must come first, since the cast and the sum in the last operand are only
    // defined once they have passed.
    if (!(std::fabs(travel_s) < limit_s) || origin_time_s > origin_limit_s ||
        origin_time_s < -origin_limit_s ||
        !qel_calendar_text(origin_time_s + static_cast<int64_t>(travel_s), text)) {
        std::fputs(qel_eta_no_instant, out);
        return;
    }
    std::fprintf(out, " %s", text);
}

void put_arrival(std::FILE *out, double time_h, int64_t origin_time_s, unsigned flags)
{
    // An origin of 0 means none was given. With any other, the hours, minutes and seconds flags
    // have no effect.
    if (origin_time_s != 0) {
        put_instant(out, origin_time_s, time_h);
        return;
    }
    if (std::isnan(time_h)) {
        std::fputs(qel_eta_no_relative_time, out);
        return;
    }
    // If several unit flags are set, hours win over minutes and minutes over seconds.
    if (flags & QEL_REPORT_HOURS)
        std::fprintf(out, "%g", time_h);
    else if (flags & QEL_REPORT_MINUTES)
        std::fprintf(out, "%g", time_h * 60);
    else if (flags & QEL_REPORT_SECONDS)
        std::fprintf(out, "%g", time_h * 3600);
    else
        put_hms(out, time_h);
}

void put_table_line(std::FILE *out, const qel_station &s, double lon_deg, double lat_deg,
                    bool with_depth, int64_t origin_time_s, unsigned flags)
{
    put_fixed(out, lat_deg, 9, 4);
    std::fputs("  ", out);
    put_fixed(out, lon_deg, 9, 4);
    // The width pads short names but does not cut long ones, so later columns can shift; the
    // reader therefore goes by words, not positions.
    std::fprintf(out, "  %20s  ", s.name ? s.name : qel_eta_no_text);
    put_arrival(out, s.travel_time, origin_time_s, flags);
    std::fputs("  ", out);
    put_fixed(out, s.offset_km, 9, 3);
    std::fputs("   ", out);
    put_fixed(out, s.error_rate, 9, 2);
    if (with_depth) {
        std::fputc(' ', out);
        put_fixed(out, s.depth, 9, 1);
    }
    std::fputc('\n', out);
}

void put_tidetool_line(std::FILE *out, const qel_station &s, double lon_deg, double lat_deg,
                       bool with_depth)
{
    put_general(out, lon_deg);
    std::fputc(qel_eta_tidetool_separator, out);
    put_general(out, lat_deg);
    // A missing name drops its whole field instead of leaving a placeholder, and the reader tells
    // the two forms apart by the number of fields.
    if (s.name)
        std::fprintf(out, "%c%s", qel_eta_tidetool_separator, s.name);
    std::fputc(qel_eta_tidetool_separator, out);
    put_general(out, s.travel_time);
    if (with_depth) {
        std::fputc(qel_eta_tidetool_separator, out);
        put_general(out, s.depth);
        std::fputc(qel_eta_tidetool_separator, out);
        put_general(out, s.offset_km);
    }
    std::fputc('\n', out);
}

int report(const char *path, int count, const qel_station *stations, int64_t origin_time_s,
           unsigned flags)
{
    std::unique_ptr<std::FILE, file_closer> file;
    std::FILE *out = stdout;
    // A null or empty path keeps standard output, which the owner never holds and so never closes.
    if (path && path[0] != '\0') {
        file.reset(std::fopen(path, "w"));
        if (!file)
            return QEL_ERR_OPEN_WRITE;
        out = file.get();
    }

    // One station with a depth is enough to give every line the column.
    bool with_depth = false;
    for (int k = 0; k < count; ++k)
        if (stations[k].depth != 0)  // NaN too
            with_depth = true;

    const char *header = qel_eta_relative_header;
    std::optional<qel_utc_zone> utc;
    if (origin_time_s != 0 && (flags & QEL_REPORT_UTC)) {
        header = qel_eta_utc_header;
        // Instants are written in the process time zone, so this object has to exist before the
        // first line and last until all are printed.
        utc.emplace();
    } else if (origin_time_s != 0) {
        header = qel_eta_local_header;
    }

    const bool tidetool = flags & QEL_REPORT_TIDETOOL;
    if (!tidetool)
        std::fprintf(out, "%s%s\n", header, with_depth ? qel_eta_depth_header : "");
    for (int k = 0; k < count; ++k) {
        const qel_station &s = stations[k];
        // Both coordinates at 0 mean that no node was stored for the station, and its own position
        // is printed.
        const bool searched = s.node_lon != 0 || s.node_lat != 0;
        const double lon_deg = searched ? s.node_lon : s.lon;
        const double lat_deg = searched ? s.node_lat : s.lat;
        if (tidetool)
            put_tidetool_line(out, s, lon_deg, lat_deg, with_depth);
        else
            put_table_line(out, s, lon_deg, lat_deg, with_depth, origin_time_s, flags);
    }

    file.reset();
    utc.reset();
    return QEL_OK;
}

}  // namespace

int qel_report_etas(const char *path, int count, const qel_station *stations, int64_t origin_time,
                    unsigned flags)
{
    return qel_guard_allocation([&] { return report(path, count, stations, origin_time, flags); });
}
