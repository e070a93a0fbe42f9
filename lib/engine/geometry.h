// Grid geometry and the node-position rule shared by the engine and the
// arrival estimation. Row 0 is the northern row; columns count from the west.
#ifndef QEL_ENGINE_GEOMETRY_H
#define QEL_ENGINE_GEOMETRY_H

#include "qel.h"

struct qel_grid_geometry {
    int nx;
    int ny;
    int node_offset;    // 1 pixel registration, 0 gridline
    double half_shift;  // 0.5 * node_offset, in increments
    int periodic;       // spans the whole circle of longitude
    int south_pole;
    int north_pole;
    double west;
    double east;
    double south;
    double north;
    double x_inc;  // degrees
    double y_inc;  // degrees
};

// A grid spans the whole circle when its width differs from 360 by less than this.
inline constexpr double qel_full_circle_tolerance_deg = 1e-8;

// Clears and fills geometry; returns 0, 2 (region order), 4 (node counts) or 3 (increments).
int qel_init_geometry(qel_grid_geometry *geometry, const qel_region *region,
                      const qel_grid_header *header, int gridline);

// floor(x + 0.5) converted to int; non-finite or out-of-range values saturate
// (NaN gives INT_MIN) so that the conversion is always defined.
int qel_round_int(double x);

// Brings lon into [west, west + 360) by whole turns: while lon > west subtract
// 360, then while lon < west add 360. Non-finite lon is returned unchanged;
// NaN where the numbers are too large for a turn to change them.
double qel_shift_lon(double lon_deg, double west_deg);

// Node-position rule: the last column and row take their exact edge values.
double qel_node_lon(const qel_grid_geometry &geometry, int col);
double qel_node_lat(const qel_grid_geometry &geometry, int row);

// Nearest node of a point; lon must already be shifted into [west, west + 360).
int qel_nearest_col(const qel_grid_geometry &geometry, double lon_deg);
int qel_nearest_row(const qel_grid_geometry &geometry, double lat_deg);

#endif
