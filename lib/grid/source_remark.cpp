#include "grid/source_remark.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "grid/gmt_header.h"

namespace {

// The ranges that qel_make_time accepts, tested the same way (as unsigned), so
// that a remark's date never turns into a status mistaken for a time.
bool calendar_in_range(int month, int day, int hour, int minute, int second)
{
    // Converted before the subtraction, which would overflow for INT_MIN.
    return static_cast<unsigned>(month) - 1u < 12u && static_cast<unsigned>(day) - 1u < 31u &&
           static_cast<unsigned>(hour) < 24u && static_cast<unsigned>(minute) < 60u &&
           static_cast<unsigned>(second) < 60u;
}

// Scans "%lg %lg %d %d %d %d %d %d %lg" with strtod and strtol, which accept
// the same texts as those conversions but have defined results for integers
// out of range (the scan stops there). Returns the numbers scanned.
class remark_scanner {
public:
    explicit remark_scanner(const char *text) : at_(text) {}

    bool real(double *out)
    {
        char *end = nullptr;
        const double v = std::strtod(at_, &end);
        if (end == at_)
            return false;
        *out = v;
        at_ = end;
        return true;
    }

    bool integer(int *out)
    {
        char *end = nullptr;
        errno = 0;
        const long v = std::strtol(at_, &end, 10);
        if (end == at_ || errno == ERANGE || v < INT_MIN || v > INT_MAX)
            return false;
        *out = static_cast<int>(v);
        at_ = end;
        return true;
    }

private:
    const char *at_;
};

}  // namespace

double qel_mean_longitude(const double *lon, int count)
{
    double sum = 0.0;
    if (count < 1)
        return sum / count;
    const double first = lon[0];
    bool turned = false;
    for (int i = 0; i < count; ++i) {
        double x = lon[i];
        const double apart = x - first;
        if (std::isfinite(apart) && std::fabs(apart) > 180) {
            x -= 360 * std::round(apart / 360);
            turned = true;
        }
        sum += x;
    }
    double mean = sum / count;
    if (!turned)
        return mean;
    // The first epicentre's range: (-180, 180] for one in [-180, 180], so that the
    // date line reads 180 whichever side comes first; [0, 360) for one beyond 180.
    if (first >= -180 && first <= 180) {
        if (mean > 180)
            mean -= 360;
        else if (mean <= -180)
            mean += 360;
    } else if (first > 180 && first <= 360) {
        if (mean >= 360)
            mean -= 360;
        else if (mean < 0)
            mean += 360;
    }
    return mean;
}

void qel_format_source_remark(const qel_sources &sources, char (&remark)[qel_remark_bytes])
{
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    const char *suffix = "";
    if (sources.origin_time != 0) {
        const int utc = sources.origin_utc == 1 ? 1 : 0;
        int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
        qel_split_time(sources.origin_time, utc, &y, &mo, &d, &h, &mi, &s);
        if (calendar_in_range(mo, d, h, mi, s)) {
            year = y;
            month = mo;
            day = d;
            hour = h;
            minute = mi;
            second = s;
            suffix = utc ? " (UTC)" : " (local)";
        }
    }

    double lat_sum = 0.0;
    for (int i = 0; i < sources.count; ++i)
        lat_sum += sources.lat[i];
    const double lon_deg = qel_mean_longitude(sources.lon, sources.count);
    const double lat_deg = lat_sum / sources.count;

    std::snprintf(remark, qel_remark_bytes,
                  "%g %g %d %d %d %d %d %d %g [x, y, M, D, Y, hh, mm, ss%s, rate (s/km)]", lon_deg,
                  lat_deg, month, day, year, hour, minute, second, sources.uncertainty, suffix);
}

void qel_read_source_remark(const char (&remark)[qel_remark_bytes], qel_sources *sources)
{
    // The field need not end with a zero.
    const std::string text = qel_gmt_text(remark);

    double lon_deg = 0, lat_deg = 0, uncertainty = 0;
    int month = 0, day = 0, year = 0, hour = 0, minute = 0, second = 0;
    remark_scanner scan(text.c_str());
    const bool complete = scan.real(&lon_deg) && scan.real(&lat_deg) && scan.integer(&month) &&
                          scan.integer(&day) && scan.integer(&year) && scan.integer(&hour) &&
                          scan.integer(&minute) && scan.integer(&second) &&
                          scan.real(&uncertainty);
    if (!complete) {
        sources->lon[0] = NAN;
        sources->lat[0] = NAN;
        sources->uncertainty = NAN;
        sources->count = 0;
        sources->origin_time = 0;
        return;
    }

    sources->lon[0] = lon_deg;
    sources->lat[0] = lat_deg;
    sources->uncertainty = uncertainty;
    sources->count = 1;
    sources->origin_time = 0;
    const bool in_range = calendar_in_range(month, day, hour, minute, second);
    if (text.find("local") != std::string::npos) {
        if (in_range) {
            sources->origin_utc = 0;
            sources->origin_time = qel_make_time(year, month, day, hour, minute, second, 0);
        }
    } else if (text.find("UTC") != std::string::npos) {
        if (in_range) {
            sources->origin_utc = 1;
            sources->origin_time = qel_make_time(year, month, day, hour, minute, second, 1);
        }
    }
}

int qel_load_source_remark(const char (&remark)[qel_remark_bytes], qel_sources *sources)
{
    sources->lon = static_cast<double *>(std::calloc(1, sizeof(double)));
    if (sources->lon == nullptr)
        return QEL_ERR_MEMORY;
    sources->lat = static_cast<double *>(std::calloc(1, sizeof(double)));
    if (sources->lat == nullptr)
        return QEL_ERR_MEMORY;
    qel_read_source_remark(remark, sources);
    return QEL_OK;
}
