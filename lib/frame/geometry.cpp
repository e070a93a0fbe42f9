#include "frame/geometry.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

#include "frame/numbers.h"

int qel_init_geometry(qel_grid_geometry *geometry, const qel_region *region,
                      const qel_grid_header *header, int gridline)
{
    *geometry = qel_grid_geometry{};
    geometry->west = region->west;
    geometry->east = region->east;
    geometry->south = region->south;
    geometry->north = region->north;
    // Written as negations so that a NaN edge is refused too.
    if (!(geometry->west < geometry->east) || !(geometry->south < geometry->north))
        return QEL_ERR_REGION_ORDER;
    geometry->nx = header->nx;
    geometry->ny = header->ny;
    if (geometry->nx <= 0 || geometry->ny <= 0)
        return QEL_ERR_NODE_COUNT;
    geometry->node_offset = 1 - gridline;
    geometry->x_inc = (geometry->east - geometry->west) / (geometry->nx - gridline);
    geometry->y_inc = (geometry->north - geometry->south) / (geometry->ny - gridline);
    // A single gridline column or row spans no increment at all: the division
    // gives infinity, which is no spacing either.
    if (!(geometry->x_inc > 0) || !(geometry->y_inc > 0) || !std::isfinite(geometry->x_inc) ||
        !std::isfinite(geometry->y_inc))
        return QEL_ERR_INCREMENT;
    geometry->half_shift = 0.5 * geometry->node_offset;
    return QEL_OK;
}

int qel_round_int(double x)
{
    const double r = std::floor(x + 0.5);
    if (std::isnan(r))
        return INT_MIN;
    if (r >= 2147483647.0)
        return INT_MAX;
    if (r <= -2147483648.0)
        return INT_MIN;
    return static_cast<int>(r);
}

bool qel_turn_lon(double *lon_deg, double ref_deg, double *follow_deg)
{
    while (*lon_deg > ref_deg) {
        const double before = *lon_deg;
        *lon_deg -= 360.0;
        if (follow_deg != nullptr)
            *follow_deg -= 360.0;
        if (*lon_deg == before)
            return false;
    }
    while (*lon_deg < ref_deg) {
        const double before = *lon_deg;
        *lon_deg += 360.0;
        if (follow_deg != nullptr)
            *follow_deg += 360.0;
        if (*lon_deg == before)
            return false;
    }
    return true;
}

double qel_shift_lon(double lon_deg, double west_deg)
{
    if (!std::isfinite(lon_deg) || !std::isfinite(west_deg))
        return lon_deg;
    // Far-away values are first brought near west in one step, so the turns
    // stay few; near values take the turns alone.
    if (std::fabs(lon_deg - west_deg) > 7200.0)
        lon_deg = west_deg + std::fmod(lon_deg - west_deg, 360.0);
    if (!qel_turn_lon(&lon_deg, west_deg, nullptr))
        return NAN;
    return lon_deg;
}

double qel_node_lon(const qel_grid_geometry &geometry, int col)
{
    if (col == geometry.nx - 1)
        return geometry.east - geometry.half_shift * geometry.x_inc;
    return geometry.west + (col + geometry.half_shift) * geometry.x_inc;
}

double qel_node_lat(const qel_grid_geometry &geometry, int row)
{
    if (row == geometry.ny - 1)
        return geometry.south + geometry.half_shift * geometry.y_inc;
    return geometry.north - (row + geometry.half_shift) * geometry.y_inc;
}

int qel_nearest_col(const qel_grid_geometry &geometry, double lon_deg)
{
    return qel_round_int((lon_deg - geometry.west) / geometry.x_inc - geometry.half_shift);
}

int qel_nearest_row(const qel_grid_geometry &geometry, double lat_deg)
{
    return geometry.ny - 1 -
           qel_round_int((lat_deg - geometry.south) / geometry.y_inc - geometry.half_shift);
}

namespace {

// A half-width in nodes as an int, held to limit (the grid's size) above; a
// NaN or negative width becomes -1, which leaves the window empty.
int half_width(double width_nodes, int limit)
{
    if (std::isnan(width_nodes))
        return -1;
    if (!(width_nodes < limit))
        return limit;
    if (width_nodes < -1.0)
        return -1;
    return static_cast<int>(width_nodes);
}

// first..last of centre +- half, cut to 0..count-1; in 64 bits, so that
// centre + half cannot overflow.
void cut_range(int centre, int half, int count, int *first, int *last)
{
    *first = static_cast<int>(std::max<std::int64_t>(0, std::int64_t{centre} - half));
    *last = static_cast<int>(std::min<std::int64_t>(count - 1, std::int64_t{centre} + half));
}

}  // namespace

qel_node_window qel_search_window(const qel_grid_geometry &geometry, int col, int row,
                                  double lat_deg, double radius_deg)
{
    const qel_grid_geometry &g = geometry;
    const int col_half = half_width(
        std::ceil(radius_deg / (std::cos(lat_deg * qel_deg_to_rad) * g.x_inc)), g.nx);
    const int row_half = half_width(std::ceil(radius_deg / g.y_inc), g.ny);
    qel_node_window w;
    cut_range(col, col_half, g.nx, &w.col_first, &w.col_last);
    cut_range(row, row_half, g.ny, &w.row_first, &w.row_last);
    return w;
}
