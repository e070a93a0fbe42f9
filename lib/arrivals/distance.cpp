/*
 * Measures arcs on a sphere and, from them, how fast travel time changes near a grid node. The
 * rate is found by visiting a window of nodes around the centre, dropping those without a time or
 * outside a small circle, and dividing the summed time differences by the summed distances.
 * Nothing is kept between calls, and the centre node must lie inside the grid because its time is
 * read without a bounds check.
 */
#include "arrivals/distance.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double deg_to_rad = 0.017453292519943295;
constexpr double rad_to_deg = 57.29577951308232;
constexpr double deg_per_km = 0.008993205922597801;

// A window half-width in nodes; at a pole the cosine vanishes and the width is
// held to the grid's own size.
int half_width(double width_nodes, int limit)
{
    // The negated test also sends NaN and infinity to the limit, so the cast below only sees
    // values under it.
    if (!(width_nodes < limit))
        return limit;
    return static_cast<int>(width_nodes);
}

}  // namespace

double qel_gc_distance(double lon1_deg, double lat1_deg, double lon2_deg, double lat2_deg)
{
    // Without this exit, rounding in the cosine formula could give a tiny non-zero arc for
    // identical points.
    if (lat1_deg == lat2_deg && lon1_deg == lon2_deg)
        return 0.0;
    // The spherical law of cosines is applied to colatitudes, the angles from the north pole;
    // latitude 0 gives 90 degrees.
    const double theta1 = (90.0 - lat1_deg) * deg_to_rad;
    const double theta2 = (90.0 - lat2_deg) * deg_to_rad;
    const double delta = (lon2_deg - lon1_deg) * deg_to_rad;
    const double k =
        std::sin(theta1) * std::sin(theta2) * std::cos(delta) + std::cos(theta1) * std::cos(theta2);
    double angle;
    // Rounding can push k slightly past -1 or 1, where acos would return NaN.
    if (k < -1.0)
        angle = 3.141592653589793;
    else if (k > 1.0)
        angle = 0.0;
    else
        angle = std::acos(k);
    return angle * rad_to_deg;
}

double qel_local_rate(const qel_grid_geometry *geometry, const qel_grid_header *header,
                      const float *grid, int col, int row)
{
    const qel_grid_geometry &g = *geometry;
    // Two columns' width, but at most a quarter degree: a spacing of 0.1 gives 0.2, while 0.5
    // gives 0.25.
    const double radius_deg = std::min(2.0 * g.x_inc, 0.25);
    const double lon0 = qel_node_lon(g, col);
    const double lat0 = qel_node_lat(g, row);
    // Columns crowd together towards the poles, so more are needed for the same arc: at latitude
    // 60 with radius 0.2 and spacing 0.1, about 0.2 / (0.5 * 0.1) = 4 each side.
    const int cu = half_width(std::ceil(radius_deg / (std::cos(lat0 * deg_to_rad) * g.x_inc)), g.nx);
    const int ru = half_width(std::ceil(radius_deg / g.y_inc), g.ny);
    const int col_first = std::max(0, col - cu);
    const int col_last = std::min(g.nx - 1, col + cu);
    const int row_first = std::max(0, row - ru);
    const int row_last = std::min(g.ny - 1, row + ru);
    const double t0 = grid[col + static_cast<long long>(row) * header->row_stride];
    double distance_sum = 0.0;
    double time_sum = 0.0;
    for (int j = row_first; j <= row_last; ++j) {
        const double lat = qel_node_lat(g, j);
        for (int i = col_first; i <= col_last; ++i) {
            const double t = grid[i + static_cast<long long>(j) * header->row_stride];
            if (std::isnan(t))
                continue;
            const double d = qel_gc_distance(lon0, lat0, qel_node_lon(g, i), lat);
            if (d <= radius_deg) {
                distance_sum += d;
                time_sum += std::fabs(t - t0);
            }
        }
    }
    // The centre adds zero to both sums, so a sum of 0 means no neighbour counted. Otherwise hours
    // per degree become s/km: 0.01 h over 0.1 degrees is 360 s per degree, or about 3.24 s/km.
    if (distance_sum > 0)
        return time_sum / distance_sum * 3600.0 * deg_per_km;
    return 0.0;
}
