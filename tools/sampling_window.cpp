#include "sampling_window.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double deg_to_rad = 0.017453292519943295;
// Nodes beyond the reach: the nearest-node rounding and the interpolation's
// eastern and northern neighbours.
constexpr int spare_nodes = 2;

double shift_lon(double lon, double west)
{
    if (std::fabs(lon - west) > 7200.0)
        lon = west + std::fmod(lon - west, 360.0);
    while (lon > west)
        lon -= 360.0;
    while (lon < west)
        lon += 360.0;
    return lon;
}

double x_inc(const qel_grid_extent &g)
{
    return (g.region.east - g.region.west) / (g.nx - g.gridline);
}

double y_inc(const qel_grid_extent &g)
{
    return (g.region.north - g.region.south) / (g.ny - g.gridline);
}

// Half-widths in degrees of the box that holds a circle of radius reach_deg
// around a point at lat_deg; infinite where the circle reaches a pole.
double lon_reach(double lat_deg, double reach_deg)
{
    const double far_lat = std::fabs(lat_deg) + reach_deg;
    if (far_lat >= 89.0)
        return INFINITY;
    return reach_deg / std::cos(far_lat * deg_to_rad);
}

double great_circle_deg(double lon1, double lat1, double lon2, double lat2)
{
    const double p1 = lat1 * deg_to_rad, p2 = lat2 * deg_to_rad;
    const double s = std::sin((p2 - p1) / 2);
    const double t = std::sin((lon2 - lon1) * deg_to_rad / 2);
    const double h = s * s + std::cos(p1) * std::cos(p2) * t * t;
    return 2 * std::asin(std::min(1.0, std::sqrt(h))) / deg_to_rad;
}

}  // namespace

qel_region qel_sampling_window(const qel_grid_extent &grid, const std::vector<double> &lon_deg,
                               const std::vector<double> &lat_deg, double reach_deg)
{
    const qel_region &r = grid.region;
    const double dx = x_inc(grid), dy = y_inc(grid);
    const double half = 0.5 * (1 - grid.gridline);
    double col_first = grid.nx - 1, col_last = 0, row_first = grid.ny - 1, row_last = 0;
    for (std::size_t k = 0; k < lon_deg.size(); ++k) {
        if (!std::isfinite(lon_deg[k]) || !std::isfinite(lat_deg[k]))
            return r;
        const double col = (shift_lon(lon_deg[k], r.west) - r.west) / dx - half;
        const double row = (r.north - lat_deg[k]) / dy - half;
        const double cols = lon_reach(lat_deg[k], reach_deg) / dx + spare_nodes;
        const double rows = reach_deg / dy + spare_nodes;
        col_first = std::min(col_first, std::floor(col - cols));
        col_last = std::max(col_last, std::ceil(col + cols));
        row_first = std::min(row_first, std::floor(row - rows));
        row_last = std::max(row_last, std::ceil(row + rows));
    }
    const int i0 = static_cast<int>(std::clamp(col_first, 0.0, grid.nx - 1.0));
    const int i1 = static_cast<int>(std::clamp(col_last, 0.0, grid.nx - 1.0));
    const int j0 = static_cast<int>(std::clamp(row_first, 0.0, grid.ny - 1.0));
    const int j1 = static_cast<int>(std::clamp(row_last, 0.0, grid.ny - 1.0));
    // A gridline window needs two nodes each way to have an increment.
    if (i1 - i0 < 1 || j1 - j0 < 1)
        return r;

    // Bounds of the nodes (gridline) or of their cells (pixel); the grid's own
    // bounds where the window reaches them.
    qel_region w;
    w.west = i0 == 0 ? r.west : r.west + i0 * dx;
    w.east = i1 == grid.nx - 1 ? r.east : r.west + (i1 + 1 - grid.gridline) * dx;
    w.north = j0 == 0 ? r.north : r.north - j0 * dy;
    w.south = j1 == grid.ny - 1 ? r.south : r.north - (j1 + 1 - grid.gridline) * dy;
    return w;
}

bool qel_window_decides(const qel_grid_extent &grid, const qel_region &window, double lon_deg,
                        double lat_deg, double node_lon_deg, double node_lat_deg)
{
    const qel_region &r = grid.region;
    if (node_lon_deg == 0 && node_lat_deg == 0)
        return true;
    // Every node within the distance of the one used, and an increment more for
    // the rounding of the distances, must be in the window (or off the grid).
    const double reach =
        great_circle_deg(lon_deg, lat_deg, node_lon_deg, node_lat_deg) + x_inc(grid) + y_inc(grid);
    const double lon = shift_lon(lon_deg, r.west);
    const double dlon = lon_reach(lat_deg, reach);
    return (window.west <= r.west || window.west <= lon - dlon) &&
           (window.east >= r.east || window.east >= lon + dlon) &&
           (window.south <= r.south || window.south <= lat_deg - reach) &&
           (window.north >= r.north || window.north >= lat_deg + reach);
}
