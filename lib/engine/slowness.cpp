#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/engine.h"
#include "frame/numbers.h"
#include "frame/parallel_rows.h"

namespace {

// Shallower than this the minimum-depth blend stays off.
constexpr double blend_threshold_m = -0.00001;

// Normal gravity of the GRS 80 ellipsoid, m/s^2, series cut after sin^4.
double normal_gravity(double lat_deg)
{
    const double s = std::sin(lat_deg * qel_deg_to_rad);
    const double s2 = s * s;
    return 9.7803267715 * (1 + 0.0052790414 * s2 + 0.0000232718 * s2 * s2);
}

// Latitude of every padded row; each margin row mirrors the interior row
// across the grid's edge, the same row that a pole fill copies there.
std::vector<double> row_latitudes(const qel_grid_geometry &g)
{
    const int gridline = 1 - g.node_offset;
    std::vector<double> lat(static_cast<std::size_t>(g.ny) + 2 * qel_margin);
    for (int i = 0; i < g.ny; ++i)
        lat[i + qel_margin] = qel_node_lat(g, i);
    for (int m = 1; m <= qel_margin; ++m) {
        lat[qel_margin - m] = qel_node_lat(g, m - 1 + gridline);
        lat[g.ny - 1 + m + qel_margin] = qel_node_lat(g, g.ny - m - gridline);
    }
    return lat;
}

}  // namespace

void qel_calc_slowness(const qel_grid_geometry *geometry, float *grid, double scale,
                       double min_depth, int threads)
{
    const qel_grid_geometry &g = *geometry;
    // Before the grid is touched, so that a failed allocation leaves it as it was.
    const std::vector<double> lat = row_latitudes(g);

    const bool blend = min_depth < blend_threshold_m;
    const double z0 = min_depth;
    const double q = blend ? 0.25 / z0 : 0.0;

    const std::int64_t padded_nx = std::int64_t{g.nx} + 2 * qel_margin;
    const auto rows = static_cast<std::int64_t>(lat.size());
    const int sweep = qel_sweep_threads(rows * padded_nx, threads);
    qel_parallel_rows(rows, sweep, [&](std::int64_t first, std::int64_t end) {
        for (std::int64_t r = first; r < end; ++r) {
            const double gravity = normal_gravity(lat[static_cast<std::size_t>(r)]);
            float *node = grid + r * padded_nx;
            for (std::int64_t k = 0; k < padded_nx; ++k, ++node) {
                const double v = *node;
                if (v >= 0) {
                    *node = qel_missing;
                    continue;
                }
                // A NaN depth falls through both tests and comes out NaN.
                double h;
                if (!blend || v < 2 * z0)
                    h = -v;
                else
                    h = -(v * q * v + z0);
                *node = static_cast<float>(scale / std::sqrt(gravity * h));
            }
        }
    });
}
