#include "engine/geometry.h"

#include <climits>
#include <cmath>
#include <cstring>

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

double qel_shift_lon(double lon_deg, double west_deg)
{
    if (!std::isfinite(lon_deg) || !std::isfinite(west_deg))
        return lon_deg;
    // Far-away values are first brought near west in one exact step, so the
    // loops below stay short; near values take the loops alone.
    if (std::fabs(lon_deg - west_deg) > 7200.0)
        lon_deg = west_deg + std::fmod(lon_deg - west_deg, 360.0);
    // Where doubles lie more than a turn apart a step can leave the value as
    // it was; no number of turns then reaches west.
    while (lon_deg > west_deg) {
        const double before = lon_deg;
        lon_deg -= 360.0;
        if (lon_deg == before)
            return NAN;
    }
    while (lon_deg < west_deg) {
        const double before = lon_deg;
        lon_deg += 360.0;
        if (lon_deg == before)
            return NAN;
    }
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
