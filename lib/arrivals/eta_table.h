// The ETA table as qel_report_etas prints it, and its reader: the headers and
// the words of the arrival column are defined here once for both.
#ifndef QEL_ARRIVALS_ETA_TABLE_H
#define QEL_ARRIVALS_ETA_TABLE_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

inline constexpr char qel_eta_relative_header[] =
    "---LAT---||---LON---||-------STATION-------||--ARRIVAL--||--OFF-km-||-ERR-s/km-";
inline constexpr char qel_eta_utc_header[] =
    "---LAT---||---LON---||-------STATION-------||------UTC-ARRIVAL-------||--OFF-km-||-ERR-s/km-";
inline constexpr char qel_eta_local_header[] =
    "---LAT---||---LON---||-------STATION-------||--------ARRIVAL---------||--OFF-km-||-ERR-s/km-";
inline constexpr char qel_eta_depth_header[] = "||-DEPTH-m-";
// What every header starts with; TideTool lines have no header.
inline constexpr char qel_eta_header_start[] = "---LAT---";

// The name column of a station without a name, and a missing arrival, as
// wide as the column it stands in.
inline constexpr char qel_eta_no_text[] = "N/A";
inline constexpr char qel_eta_no_instant[] = "           N/A          ";
inline constexpr char qel_eta_no_relative_time[] = "    N/A    ";
// One rendering of a missing number everywhere, whatever sign the NaN carries.
inline constexpr char qel_eta_nan_text[] = "NaN";
// A travel time as "hh mm ss": the printf format of the hours, minutes and seconds.
inline constexpr char qel_eta_hms_format[] = "%2dh %2.2dm %2.2ds";
inline constexpr char qel_eta_tidetool_separator = '\t';

enum class qel_eta_layout { relative, utc, local, tidetool };

// What the arrival column holds: nothing (N/A), an instant, a travel time in
// hours, or a bare number of hours, minutes or seconds (-h, -m, -s), which the
// table does not name.
enum class qel_eta_arrival { none, instant, hours, number };

struct qel_eta_row {
    double lat = 0, lon = 0;
    bool named = false;
    std::string name;  // the bytes the table holds
    qel_eta_arrival arrival = qel_eta_arrival::none;
    int64_t instant_s = 0;  // seconds since 1970 of an instant
    double value = 0;       // hours, or the bare number
    double offset_km = 0, error_rate = 0, depth = 0;  // NaN where the table says so
};

struct qel_eta_table {
    qel_eta_layout layout = qel_eta_layout::relative;
    bool with_depth = false;
    std::vector<qel_eta_row> rows;
    int bad_line = 0;     // the first line not read, from 1; 0 when all were
    std::string problem;  // what is wrong with it
};

// Reads a table qel_report_etas printed, in any of its layouts; instants of a
// local-time table are read in the process time zone. Reading stops at the
// first line that is not one the writer prints.
qel_eta_table qel_read_eta_table(std::string_view text);

#endif
