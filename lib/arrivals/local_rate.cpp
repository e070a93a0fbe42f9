/*
 * Estimates how steeply travel time changes around a node by summing time differences and
 * distances over the neighbours within a small circle, then dividing one sum by the other. Farther
 * neighbours thus weigh more than in a mean of single ratios.
 */
#include "arrivals/local_rate.h"

#include <algorithm>
#include <cmath>

#include "frame/great_circle.h"
#include "frame/numbers.h"

double qel_local_rate(const qel_grid_geometry *geometry, const qel_grid_header *header,
                      const float *grid, int col, int row)
{
    const qel_grid_geometry &g = *geometry;
    const double radius_deg = std::min(2.0 * g.x_inc, 0.25);
    const double lon0 = qel_node_lon(g, col);
    const double lat0 = qel_node_lat(g, row);
    const qel_node_window w = qel_search_window(g, col, row, lat0, radius_deg);
    // The centre's time is not tested: if it is NaN, the result is NaN once a neighbour counts.
    const double t0 = grid[col + static_cast<long long>(row) * header->row_stride];
    double distance_sum = 0.0;
    double time_sum = 0.0;
    for (int j = w.row_first; j <= w.row_last; ++j) {
        const double lat = qel_node_lat(g, j);
        for (int i = w.col_first; i <= w.col_last; ++i) {
            const double t = grid[i + static_cast<long long>(j) * header->row_stride];
            if (std::isnan(t))
                continue;
            const double d = qel_gc_distance(lon0, lat0, qel_node_lon(g, i), lat);
            // The window is rectangular, so its nodes still have to be tested against the circle.
            if (d <= radius_deg) {
                distance_sum += d;
                time_sum += std::fabs(t - t0);
            }
        }
    }
    if (distance_sum > 0)
        return time_sum / distance_sum * 3600.0 * qel_deg_per_km;
    return 0.0;
}
