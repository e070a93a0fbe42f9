/*
 * Turns command-line arguments, one per call, into run settings, then derives the input path,
 * default output name and library parameters from them. qel_read_argument picks an option by its
 * second character and parses the text attached to it, using the scanning helpers for calendar
 * fields, search limits and counts. A value that is refused leaves as a qel_client_error, whose
 * exit code main returns. The deriving functions must run after the last argument, since a later
 * option can still change what they read.
 */
#include "options.h"

#include <cctype>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "client_error.h"
#include "qel_client_support.h"

namespace {

constexpr const char *default_data_directory = "C:/programs/TALVORA/share/QELSDK/data";

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// One integer as scanf's %d takes it (blanks, sign, digits); values beyond
// the int range saturate, so a huge month is still out of range.
bool scan_int(const char *&text, int &value)
{
    // Scanning moves a copy, so on failure both text and value keep what they had.
    const char *p = text;
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    const bool negative = *p == '-';
    if (*p == '+' || *p == '-')
        ++p;
    if (!is_digit(*p))
        return false;
    long long magnitude = 0;
    for (; is_digit(*p); ++p) {
        // Growth stops once the value passes INT_MAX, which keeps the multiplication within long
        // long, while the loop still consumes the remaining digits. For 99999999999, magnitude
        // stops at 9999999999 and value becomes INT_MAX.
        if (magnitude <= INT_MAX)
            magnitude = magnitude * 10 + (*p - '0');
    }
    const long long signed_value = negative ? -magnitude : magnitude;
    value = signed_value > INT_MAX ? INT_MAX
            : signed_value < INT_MIN ? INT_MIN
                                     : static_cast<int>(signed_value);
    text = p;
    return true;
}

// "yyyy/mm/dd/hh/mi/ss" into six fields; the number of fields read.
int scan_calendar(const char *text, int (&fields)[6])
{
    // "2011/3/11" gives 3, because the character after the third number is not a slash. Fields
    // past the count stay unset, so the caller must check the count before using them.
    int count = 0;
    for (; count < 6; ++count) {
        if (count > 0) {
            if (*text != '/')
                break;
            ++text;
        }
        if (!scan_int(text, fields[count]))
            break;
    }
    return count;
}

bool in_range(int value, unsigned low, unsigned high)
{
    // A negative value converts to a huge unsigned one, so -1 becomes 4294967295 and fails the
    // upper bound.
    const auto u = static_cast<unsigned>(value);
    return u >= low && u <= high;
}

void read_origin_time(const char *value, qel_run_settings &settings)
{
    int f[6];
    if (scan_calendar(value, f) != 6)
        throw qel_client_error{3, "qel_client: Error in -O: Error decoding time of earthquake!\n"};
    if (!in_range(f[1], 1, 12) || !in_range(f[2], 1, 31) || !in_range(f[3], 0, 23) ||
        !in_range(f[4], 0, 59) || !in_range(f[5], 0, 59))
        throw qel_client_error{4, "qel_client: Error in -O: time of earthquake out of range!\n"};
    settings.origin_time = qel_make_time(f[0], f[1], f[2], f[3], f[4], f[5], settings.origin_utc);
}

void read_search(const char *value, qel_run_settings &settings)
{
    // Substitution is on even for a bare -S, which then returns with the radius and depth
    // unchanged.
    settings.substitute = true;
    char *end = nullptr;
    const double radius_deg = std::strtod(value, &end);
    if (end == value)
        return;
    bool depth_read = false;
    double depth_m = 0;
    if (*end == '/') {
        const char *depth_text = end + 1;
        depth_m = std::strtod(depth_text, &end);
        depth_read = end != depth_text;
    }
    // Both limits are checked before either is stored, so a refused value leaves the earlier ones
    // in place.
    if (radius_deg < 0)
        throw qel_client_error{6, "qel_client: Error in -S:  Search radius must be > 0!\n"};
    if (depth_read && depth_m > 0)
        throw qel_client_error{6, "qel_client: Error in -S:  water depth must be <= 0!\n"};
    settings.search_radius_deg = radius_deg;
    if (depth_read)
        settings.search_depth_m = depth_m;
}

// Out-of-range counts saturate instead of wrapping into an accepted one.
int read_count(const char *value)
{
    // Where long has 64 bits, 4294967360 would narrow to 64 without these limits. Text with no
    // number gives 0.
    const long count = std::strtol(value, nullptr, 10);
    if (count > INT_MAX)
        return INT_MAX;
    if (count < INT_MIN)
        return INT_MIN;
    return static_cast<int>(count);
}

}  // namespace

void qel_read_argument(const char *arg, qel_run_settings &settings)
{
    if (arg[0] != '-') {
        settings.input_name = arg;
        ++settings.input_count;
        return;
    }
    // For a bare "-" this points just past the terminator, so the '\0' case must not read it.
    const char *value = arg + 2;
    switch (arg[1]) {
    case '\0':
        settings.show_usage = true;
        settings.short_usage = true;
        break;
    case 'A':
        // The list is read here and now, even from standard input, before later arguments are
        // looked at.
        settings.stations = qel_read_station_file(value);
        break;
    case 'B':
        settings.no_bias = true;
        break;
    case 'D':
        settings.min_depth_m = std::strtod(value, nullptr);
        // Beyond the range of the grid's own values the slowness of such water
        // underflows to zero and every travel time would come out as 0.
        if (std::isnan(settings.min_depth_m) || settings.min_depth_m < -FLT_MAX)
            throw qel_client_error{6, "qel_client: Error in -D:  water depth out of range!\n"};
        break;
    case 'E':
        settings.epicentres = qel_read_epicentre(value);
        break;
    case 'e':
        settings.epicentres = qel_read_epicentre_file(value);
        break;
    case 'I':
        settings.output_format = QEL_TYPE_SHORT;
        break;
    case 'N':
        settings.nodes = read_count(value);
        break;
    case 'O':
        // Set before the call, because read_origin_time passes this flag on to qel_make_time.
        settings.origin_utc = 1;
        read_origin_time(value, settings);
        break;
    case 'o':
        read_origin_time(value, settings);
        break;
    case 'P':
        settings.precalculated = true;
        if (arg[2] == 'T')
            settings.report_flags |= QEL_REPORT_TIDETOOL;
        break;
    case 'R':
        settings.region = qel_read_region(value);
        break;
    case 'S':
        read_search(value, settings);
        break;
    case 'T':
        // A bare -T leaves the name alone. If it is still empty after all arguments, main picks
        // the default from the output format, so -I may follow -T.
        if (value[0] != '\0')
            settings.output_name = value;
        break;
    case 'U':
        settings.report_flags |= QEL_REPORT_UTC;
        break;
    case 'V':
        settings.verbose = true;
        if (arg[2] == 'L' || arg[2] == 'l')
            settings.api_verbose = true;
        break;
    case 'Z':
        // This makes main demand an input grid even with -P, and load the bathymetry again for the
        // station search.
        settings.depth_search = true;
        settings.station_depth_m = std::strtod(value, nullptr);
        if (settings.station_depth_m > 0)
            throw qel_client_error{6, "qel_client: Error in -Z:  water depth must be <= 0!\n"};
        break;
    case 'h':
        // These options only add to report_flags, so one given later does not clear an earlier
        // one.
        settings.report_flags |= QEL_REPORT_HOURS;
        break;
    case 'm':
        settings.report_flags |= QEL_REPORT_MINUTES;
        break;
    case 's':
        settings.report_flags |= QEL_REPORT_SECONDS;
        break;
    default:
        settings.show_usage = true;
        break;
    }
}

std::string qel_data_directory()
{
    const char *dir = std::getenv("QEL_DIR");
    return dir != nullptr ? dir : default_data_directory;
}

qel_input_grid qel_resolve_input_grid(const std::string &name, const std::string &data_dir)
{
    // A netCDF name is used as given; the reader takes the value type from the file.
    if (qel_is_netcdf_name(name))
        return {name, QEL_TYPE_FLOAT};
    if (name.ends_with(".b"))
        return {name, QEL_TYPE_FLOAT};
    if (name.ends_with(".i2"))
        return {name, QEL_TYPE_SHORT};
    // The path is built without looking for the file; a missing one shows up when main loads the
    // grid.
    return {data_dir + "/" + name + ".i2", QEL_TYPE_SHORT};
}

std::string qel_default_output_name(int format)
{
    return format == QEL_TYPE_SHORT ? "qel.i2" : "qel.b";
}

qel_params qel_make_params(const qel_run_settings &settings)
{
    qel_params params{};
    params.nodes = settings.nodes;
    params.substitute = settings.substitute ? 1 : 0;
    params.search_radius = settings.search_radius_deg;
    params.search_depth = settings.search_depth_m;
    params.no_bias = settings.no_bias ? 1 : 0;
    params.api_verbose = settings.api_verbose ? 1 : 0;
    // Starts at 0; main prints this field after handing the parameters to the travel-time
    // computation.
    params.uncertainty = 0;
    params.min_depth = settings.min_depth_m;
    return params;
}
