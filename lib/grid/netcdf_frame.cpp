#include "grid/netcdf_frame.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "qel.h"

namespace {

// Slack of GMT's comparisons of positions with half increments, in increments.
constexpr double half_step_slack = 1e-5;
// A position this close to a multiple of half an increment (relative) is moved onto it.
constexpr double roundoff_low = 1e-12;
constexpr double roundoff_high = 1e-4;
// Spacing may wander by this fraction of the first step before the axis counts
// as uneven: single-precision coordinates of a 15-second grid wander by 0.2 %.
constexpr double uneven_fraction = 0.01;

bool is_longitude(const std::string &units)
{
    return units.rfind("longitude", 0) == 0 || units.find("degrees_e") != std::string::npos;
}

bool is_latitude(const std::string &units)
{
    return units.rfind("latitude", 0) == 0 || units.find("degrees_n") != std::string::npos;
}

double mean_step(const qel_netcdf_axis &a)
{
    return (a.last - a.first) / static_cast<double>(a.count - 1);
}

// An evenly spaced, finite axis of at least two nodes.
bool check_axis(const qel_netcdf_axis &a, const char *name, std::string *reason)
{
    if (a.count < 2 || a.count > INT32_MAX) {
        *reason = std::string("its ") + name + " axis needs between 2 and 2^31 - 1 coordinates";
        return false;
    }
    if (!a.finite || !std::isfinite(a.first) || !std::isfinite(a.second) || !std::isfinite(a.last)) {
        *reason = std::string("its ") + name + " coordinates are not all finite";
        return false;
    }
    if (!(std::fabs(a.second - a.first) > 0) || !(std::fabs(mean_step(a)) > 0)) {
        *reason = std::string("its ") + name + " coordinates repeat";
        return false;
    }
    if (!a.even) {
        *reason = std::string("its ") + name + " coordinates are not evenly spaced";
        return false;
    }
    return true;
}

// The range attribute agrees with the coordinates to within half a step.
bool range_agrees(const qel_netcdf_axis &a, double step)
{
    double lo = a.first;
    double hi = a.last;
    if (lo > hi)
        std::swap(lo, hi);
    const double threshold = (0.5 + half_step_slack) * step;
    return std::fabs(a.range[0] - lo) <= threshold && std::fabs(a.range[1] - hi) <= threshold;
}

// The first coordinate lies about half a step off a multiple of the step.
bool looks_pixel(double first, double step)
{
    return std::fabs(std::fmod(first, step)) > (0.5 - half_step_slack) * step;
}

struct axis_frame {
    double lo;
    double hi;
    double inc;
};

// Bounds and increment of one axis. pixel_grid is the grid's registration
// (decided by the x axis or the attribute); may_guess lets this axis's own
// coordinates extend its bounds by half its first step.
axis_frame frame_axis(const qel_netcdf_axis &a, bool pixel_grid, bool guessing)
{
    const double first = a.first;
    const double last = a.last;
    const double step = std::fabs(a.second - first);
    const double n = static_cast<double>(a.count);
    double lo = first < last ? first : last;
    double hi = first < last ? last : first;

    const bool trust_range = a.has_range && range_agrees(a, step);
    if (pixel_grid && guessing && !trust_range && looks_pixel(first, step)) {
        lo -= 0.5 * step;
        hi += 0.5 * step;
        return {lo, hi, (hi - lo) / n};
    }
    const double inc = (hi - lo) / (n - 1);
    if (pixel_grid)
        return {lo - inc / 2.0, hi + inc / 2.0, inc};
    return {lo, hi, inc};
}

// How far an increment lies from whole minutes (seconds, below one minute),
// in those units, and the whole number it is near.
struct increment_slop {
    double whole;
    double scale;
    double slop;
};

increment_slop slop_of(double inc)
{
    const double scale = inc < 1.0 / 60.0 ? 3600.0 : 60.0;
    const double units = inc * scale;
    const double whole = std::rint(units);
    return {whole, scale, std::fabs(units - whole)};
}

// Geographic increments that both lie a hair off whole minutes (or seconds)
// both become exactly that; an increment that is exact already leaves the
// other as it is, as GMT does.
void clean_geographic_increments(double *x_inc, double *y_inc)
{
    const increment_slop x = slop_of(*x_inc);
    const increment_slop y = slop_of(*y_inc);
    if (x.slop > 0 && x.slop < roundoff_high && y.slop > 0 && y.slop < roundoff_high) {
        *x_inc = x.whole / x.scale;
        *y_inc = y.whole / y.scale;
    }
}

// A bound within a hair of a multiple of half an increment is moved onto it.
double clean_bound(double bound, double inc)
{
    const double half = 0.5 * inc;
    const double q = bound / half;
    const double whole = std::rint(q);
    const double slop = std::fabs(q - whole);
    return (slop > roundoff_low && slop < roundoff_high) ? whole * half : bound;
}

// Longitudes within 1e-12 of 0, -180, 180 or 360 become exactly that.
double clean_longitude(double x)
{
    for (const double edge : {0.0, -180.0, 180.0, 360.0})
        if (std::fabs(x - edge) < roundoff_low)
            return edge;
    return x;
}

// A longitude axis that closes the circle, but not to the 1e-8 degrees the
// periodic rule asks for, gets the frame of a global grid: increment 360/m
// for its m distinct columns, the west bound kept (moved onto a multiple of
// half an increment when a hair off), and for a gridline grid the first
// column repeated as the last, for a pixel grid a repeated last column
// dropped. n columns of one step may close it (cell centres, or nodes without
// the repeat), or n - 1 steps (the last column repeating the first). Joined
// only when no node moves by more than the tolerance: single-precision
// coordinates are off by far less, and half an increment already tells the
// registrations apart.
void join_seam(const qel_netcdf_axis &x, qel_gmt_header *h, qel_netcdf_seam *seam)
{
    if (!(is_longitude(x.units) || x.modulo) || std::fabs(h->x_max - h->x_min - 360.0) < 1e-8)
        return;
    const bool pixel = h->node_offset == 1;
    const double half = pixel ? 0.5 : 0.0;
    const double n = static_cast<double>(x.count);
    for (const double distinct : {n, n - 1}) {
        if (distinct < 2 || distinct >= INT32_MAX)
            continue;
        const double inc = 360.0 / distinct;
        const double west = clean_longitude(clean_bound(x.first - half * inc, inc));
        const double moved = std::fmax(std::fabs(x.first - (west + half * inc)),
                                       std::fabs(x.last - (west + (n - 1 + half) * inc))) +
                             x.wander;
        if (!(moved <= qel_seam_tolerance * inc))
            continue;
        h->nx = static_cast<int32_t>(pixel ? distinct : distinct + 1);
        h->x_min = west;
        h->x_max = west + 360.0;
        h->x_inc = inc;
        seam->joined = true;
        seam->added = h->nx - static_cast<int32_t>(x.count);
        seam->moved = moved / inc;
        seam->file_first = x.first;
        seam->file_last = x.last;
        seam->modulo = x.modulo;
        return;
    }
}

// The rows of a joined grid that reach from pole to pole to within the
// tolerance get the exact latitudes too, so that the pole rule holds as well.
void close_poles(const qel_netcdf_axis &y, qel_gmt_header *h, qel_netcdf_seam *seam)
{
    if (!is_latitude(y.units) || (h->y_min == -90.0 && h->y_max == 90.0))
        return;
    const double half = h->node_offset == 1 ? 0.5 : 0.0;
    const double inc = 180.0 / (static_cast<double>(h->ny) - (h->node_offset == 1 ? 0 : 1));
    const double lo = std::fmin(y.first, y.last);
    const double hi = std::fmax(y.first, y.last);
    const double moved = std::fmax(std::fabs(lo - (-90.0 + half * inc)),
                                   std::fabs(hi - (90.0 - half * inc))) +
                         y.wander;
    if (!(moved <= qel_seam_tolerance * inc))
        return;
    h->y_min = -90.0;
    h->y_max = 90.0;
    h->y_inc = inc;
    seam->poles = true;
    seam->moved = std::fmax(seam->moved, moved / inc);
}

}  // namespace

void qel_netcdf_axis::start(std::size_t n, double c0, double c1, double c_last)
{
    count = n;
    first = c0;
    second = c1;
    last = c_last;
    finite = true;
    even = true;
    wander = 0;
    previous_ = c0;
}

void qel_netcdf_axis::scan(const double *values, std::size_t offset, std::size_t n)
{
    if (count < 2)
        return;
    const double mean = mean_step(*this);
    const double slack = uneven_fraction * std::fabs(mean);
    for (std::size_t k = 0; k < n; ++k) {
        const double v = values[k];
        if (!std::isfinite(v))
            finite = false;
        if (offset + k > 0 && !(std::fabs((v - previous_) - mean) <= slack))
            even = false;
        const double off_line = std::fabs(v - (first + static_cast<double>(offset + k) * mean));
        if (off_line > wander)
            wander = off_line;
        previous_ = v;
    }
}

int qel_frame_netcdf_grid(const qel_netcdf_frame_input &in, qel_netcdf_frame *out,
                          std::string *reason)
{
    if (!check_axis(in.x, "x", reason) || !check_axis(in.y, "y", reason))
        return QEL_ERR_SWAB_HEADER;
    if (in.x.second < in.x.first)
        return *reason = "its x coordinates decrease", QEL_ERR_SWAB_HEADER;
    if (in.x.has_range && !(std::isfinite(in.x.range[0]) && std::isfinite(in.x.range[1])))
        return *reason = "its x range attribute is not finite", QEL_ERR_SWAB_HEADER;
    if (in.y.has_range && !(std::isfinite(in.y.range[0]) && std::isfinite(in.y.range[1])))
        return *reason = "its y range attribute is not finite", QEL_ERR_SWAB_HEADER;

    // Without the attribute the registration is guessed from the x axis: pixel
    // when its first coordinate lies half a step off the step's multiples.
    bool pixel = in.node_offset == 1;
    const bool guessing = in.node_offset < 0;
    if (guessing) {
        const double step = std::fabs(in.x.second - in.x.first);
        const bool trust_range = in.x.has_range && range_agrees(in.x, step);
        pixel = !trust_range && looks_pixel(in.x.first, step);
    }
    const axis_frame x = frame_axis(in.x, pixel, guessing);
    // The y axis follows the x axis's guess, but only extends by its own step
    // when its coordinates agree; the attribute lets it do so too.
    const axis_frame y = frame_axis(in.y, pixel, true);

    qel_gmt_header h{};
    h.nx = static_cast<int32_t>(in.x.count);
    h.ny = static_cast<int32_t>(in.y.count);
    h.node_offset = pixel ? 1 : 0;
    h.x_min = x.lo;
    h.x_max = x.hi;
    h.y_min = y.lo;
    h.y_max = y.hi;
    h.x_inc = x.inc;
    h.y_inc = y.inc;

    const bool lon = is_longitude(in.x.units) && h.x_min > -360.0 && h.x_max <= 360.0;
    const bool lat = is_latitude(in.y.units) && h.y_min >= -90.0 && h.y_max <= 90.0;
    if (lon && h.x_max - h.x_min - h.x_inc <= 360.0)
        clean_geographic_increments(&h.x_inc, &h.y_inc);
    h.x_min = clean_bound(h.x_min, h.x_inc);
    h.x_max = clean_bound(h.x_max, h.x_inc);
    h.y_min = clean_bound(h.y_min, h.y_inc);
    h.y_max = clean_bound(h.y_max, h.y_inc);
    if (lon) {
        h.x_min = clean_longitude(h.x_min);
        h.x_max = clean_longitude(h.x_max);
    }
    if (lat) {
        if (std::fabs(h.y_min + 90.0) < roundoff_low)
            h.y_min = -90.0;
        else if (std::fabs(h.y_min - 90.0) < roundoff_low)
            h.y_min = 90.0;
    }
    // The increments follow the cleaned bounds.
    const double cells_x = static_cast<double>(h.nx) - (pixel ? 0 : 1);
    const double cells_y = static_cast<double>(h.ny) - (pixel ? 0 : 1);
    h.x_inc = (h.x_max - h.x_min) / cells_x;
    h.y_inc = (h.y_max - h.y_min) / cells_y;
    if (!(h.x_inc > 0) || !(h.y_inc > 0) || !std::isfinite(h.x_inc) || !std::isfinite(h.y_inc)) {
        *reason = "its coordinates give no usable increment";
        return QEL_ERR_SWAB_HEADER;
    }
    out->file_nx = h.nx;
    out->seam = {};
    join_seam(in.x, &h, &out->seam);
    if (out->seam.joined)
        close_poles(in.y, &h, &out->seam);
    out->header = h;
    out->north_first = in.y.first > in.y.last;
    return QEL_OK;
}

std::string qel_describe_seam(const qel_netcdf_frame &frame)
{
    const qel_netcdf_seam &s = frame.seam;
    if (!s.joined)
        return {};
    const qel_gmt_header &h = frame.header;
    const int distinct = h.node_offset == 1 ? h.nx : h.nx - 1;
    const char *column = s.added > 0   ? ", its first column repeated as the last"
                         : s.added < 0 ? ", its repeated last column dropped"
                                       : "";
    char text[400];
    std::snprintf(text, sizeof text,
                  "longitudes %.10g to %.10g%s joined at the seam: %d %s of 360/%d degrees "
                  "from %.10g%s%s, no node moved more than %.2g of an increment",
                  s.file_first, s.file_last, s.modulo ? " (modulo)" : "", distinct,
                  h.node_offset == 1 ? "cells" : "nodes", distinct, h.x_min, column,
                  s.poles ? ", rows from pole to pole" : "", s.moved);
    return text;
}
