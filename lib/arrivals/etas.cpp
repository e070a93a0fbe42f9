/*
 * Gives each station a travel time interpolated from the grid, its distance to the node used and
 * the local rate there. A station takes its nearest node if that has a time and no bathymetry is
 * given; otherwise the surrounding box is searched for the closest node that has a time and, with
 * bathymetry, a depth below the threshold. A station that gets no time is marked NaN with a
 * warning and the run goes on, but one outside the grid ends the run with an error. On success the
 * caller's array is left sorted by travel time.
 */
#include "arrivals/etas.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "arrivals/local_rate.h"
#include "frame/geometry.h"
#include "frame/great_circle.h"
#include "frame/numbers.h"

namespace {

constexpr double search_radius_floor_deg = 1.12415;  // 125 km
// Doubles as the starting distance and the mark for nothing found, so a node must be nearer than
// this to be chosen.
constexpr double no_node_deg = 180.0;
constexpr double same_point_deg = 1e-5;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

const char *printable(const char *name) { return name ? name : "(null)"; }

struct node_choice {
    int col;
    int row;
    double lon_deg;
    double lat_deg;
    double distance_deg;
};

float value_at(const float *grid, int row_stride, int col, int row)
{
    // The row is widened before multiplying so that a large grid's index does not overflow int.
    return grid[col + static_cast<std::ptrdiff_t>(row) * row_stride];
}

// Nearest qualifying node to (lon, lat) in the box around (col, row); false
// when none qualifies.
bool search_node(const qel_grid_geometry &g, int row_stride, const float *grid,
                 const float *bathymetry, double threshold_m, double lon_deg, double lat_deg,
                 int col, int row, double radius_deg, node_choice *best)
{
    // The radius only sizes the window; distances are not compared with it below.
    const qel_node_window w = qel_search_window(g, col, row, lat_deg, radius_deg);
    double best_deg = no_node_deg;
    for (int j = w.row_first; j <= w.row_last; ++j) {
        const double node_lat = qel_node_lat(g, j);
        for (int i = w.col_first; i <= w.col_last; ++i) {
            if (std::isnan(value_at(grid, row_stride, i, j)))
                continue;
            // NaN depths fail the comparison as well.
            if (bathymetry && !(value_at(bathymetry, row_stride, i, j) < threshold_m))
                continue;
            const double node_lon = qel_node_lon(g, i);
            const double d = qel_gc_distance(lon_deg, lat_deg, node_lon, node_lat);
            // The strict comparison keeps the first of equally near nodes, the one with the lowest
            // row, then the lowest column.
            if (d < best_deg) {
                best_deg = d;
                *best = {i, j, node_lon, node_lat, d};
            }
        }
    }
    return best_deg != no_node_deg;
}

// Bilinear weights of the node and its eastern, northern and north-eastern
// neighbours at offsets v (columns east) and w (rows north); not limited to
// 0..1, so a distant node extrapolates. Nodes without a time drop out.
bool interpolate(const qel_grid_geometry &g, int row_stride, const float *grid, int col, int row,
                 double v, double w, double *time_h)
{
    const bool has_east = 0 <= col && col < g.nx - 1;
    // Rows are numbered from the north, so the northern neighbour is row - 1 and row 0 has none.
    const bool has_north = 0 < row && row < g.ny;
    double weight_sum = 0.0;
    double time_sum = 0.0;
    auto add = [&](int i, int j, double weight) {
        const double t = value_at(grid, row_stride, i, j);
        if (std::isnan(t))
            return;
        weight_sum += weight;
        time_sum += weight * t;
    };
    // With v = 0.25 and w = 0.5 the weights are 0.375 here, 0.125 east, 0.375 north and 0.125
    // north-east. If the eastern node has no time the rest sum to 0.875, and dividing by that sum
    // restores the scale.
    add(col, row, (1 - w) * (1 - v));
    if (has_east)
        add(col + 1, row, (1 - w) * v);
    if (has_north)
        add(col, row - 1, w * (1 - v));
    if (has_east && has_north)
        add(col + 1, row - 1, w * v);
    if (weight_sum == 0.0)
        return false;
    *time_h = time_sum / weight_sum;
    return true;
}

void mark_no_eta(qel_station &station)
{
    station.travel_time = nan;
    station.offset_km = nan;
    station.error_rate = nan;
}

}  // namespace

int qel_compare_stations(const void *a, const void *b)
{
    const double ta = static_cast<const qel_station *>(a)->travel_time;
    const double tb = static_cast<const qel_station *>(b)->travel_time;
    const bool a_nan = std::isnan(ta);
    const bool b_nan = std::isnan(tb);
    // A lone NaN gives 1 or -1 and two give 0. Plain comparisons would make NaN equal to every
    // number, which breaks the consistent ordering std::sort requires.
    if (a_nan || b_nan)
        return static_cast<int>(a_nan) - static_cast<int>(b_nan);
    return (ta > tb) - (ta < tb);
}

int qel_calc_etas(const qel_region *region, const qel_grid_header *header, int gridline,
                  const float *grid, const float *bathymetry, double threshold, int count,
                  qel_station *stations)
{
    qel_grid_geometry g;
    if (const int status = qel_init_geometry(&g, region, header, gridline))
        return status;
    const int row_stride = header->row_stride;

    // An error return from inside this loop leaves the earlier stations already filled in and the
    // array unsorted.
    for (int k = 0; k < count; ++k) {
        qel_station &s = stations[k];
        // Written as negations so that NaN coordinates are refused too.
        if (!(s.lat >= g.south && s.lat <= g.north))
            return QEL_ERR_STATION_OUTSIDE;
        const double lon_deg = qel_shift_lon(s.lon, g.west);
        if (!(lon_deg >= g.west && lon_deg <= g.east))
            return QEL_ERR_STATION_OUTSIDE;

        // A pixel grid's eastern and northern edges round one node past the
        // grid; such a station is served by the edge node.
        int col = std::clamp(qel_nearest_col(g, lon_deg), 0, g.nx - 1);
        int row = std::clamp(qel_nearest_row(g, s.lat), 0, g.ny - 1);

        node_choice node{};
        // The node's position is not stored in the station on this path, so node_lon and node_lat
        // keep what the caller put there. The report reads non-zero values as a searched node and
        // prints them instead of the station's own position.
        if (!bathymetry && !std::isnan(value_at(grid, row_stride, col, row))) {
            node = {col, row, qel_node_lon(g, col), qel_node_lat(g, row), 0.0};
            node.distance_deg = qel_gc_distance(s.lon, s.lat, node.lon_deg, node.lat_deg);
        } else {
            // A spacing of 1 degree searches 2 degrees; anything finer than about 0.56 gets the
            // floor.
            const double radius_deg = std::max(2.0 * g.x_inc, search_radius_floor_deg);
            if (!search_node(g, row_stride, grid, bathymetry, threshold, s.lon, s.lat, col, row,
                             radius_deg, &node)) {
                std::fprintf(stderr,
                             "Warning: Station %s at (%g, %g) exceeds max b379358 of %g degrees, "
                             "no ETA determined\n",
                             printable(s.name), s.lon, s.lat, radius_deg);
                mark_no_eta(s);
                continue;
            }
            col = node.col;
            row = node.row;
            s.node_lon = node.lon_deg;
            s.node_lat = node.lat_deg;
            if (bathymetry)
                s.depth = value_at(bathymetry, row_stride, col, row);
        }

        // The shifted longitude is used because the node's longitude is in the grid's range, which
        // s.lon may not be.
        const double v = (lon_deg - node.lon_deg) / g.x_inc;
        const double w = (s.lat - node.lat_deg) / g.y_inc;
        double time_h;
        if (!interpolate(g, row_stride, grid, col, row, v, w, &time_h)) {
            std::fprintf(stderr,
                         "Warning: Station %s at (%g, %g) has NaN traveltimes, no ETA determined\n",
                         printable(s.name), s.lon, s.lat);
            mark_no_eta(s);
            continue;
        }
        s.travel_time = time_h;
        // Arcs under about a metre are rounding noise from the cosine formula and are reported as
        // 0.
        const double q_deg = node.distance_deg < same_point_deg ? 0.0 : node.distance_deg;
        s.offset_km = q_deg * qel_km_per_deg;
        // The rate belongs to the chosen node, which has a time on both paths above, so the centre
        // value is not NaN.
        s.error_rate = qel_local_rate(&g, header, grid, col, row);
    }

    // The guard keeps a negative count from forming an end pointer before the array.
    if (count > 0)
        std::sort(stations, stations + count, [](const qel_station &a, const qel_station &b) {
            return qel_compare_stations(&a, &b) < 0;
        });
    return QEL_OK;
}
