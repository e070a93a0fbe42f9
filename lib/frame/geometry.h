// Grid geometry and the rules of positions on it, shared by the grid reader,
// the engine and the arrival estimation: node positions, longitudes turned by
// whole circles, the whole circle itself and search windows. Row 0 is the
// northern row; columns count from the west. Angles are degrees throughout.
#ifndef QEL_FRAME_GEOMETRY_H
#define QEL_FRAME_GEOMETRY_H

#include <cmath>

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

// A grid spans the whole circle when its width differs from 360 by less than
// this, and an edge lies on a pole when it is this close to 90 or -90.
inline constexpr double qel_full_circle_tolerance_deg = 1e-8;

inline bool qel_spans_full_circle(double west_deg, double east_deg)
{
    return std::fabs(east_deg - west_deg - 360.0) < qel_full_circle_tolerance_deg;
}

// pole_deg is 90 or -90.
inline bool qel_on_pole(double lat_deg, double pole_deg)
{
    return std::fabs(lat_deg - pole_deg) < qel_full_circle_tolerance_deg;
}

// Clears and fills geometry; returns QEL_OK, QEL_ERR_REGION_ORDER (west not
// below east or south not below north, NaN included), QEL_ERR_NODE_COUNT (nx
// or ny not positive) or QEL_ERR_INCREMENT (a spacing not positive and finite).
int qel_init_geometry(qel_grid_geometry *geometry, const qel_region *region,
                      const qel_grid_header *header, int gridline);

// floor(x + 0.5) converted to int; non-finite or out-of-range values saturate
// (NaN gives INT_MIN) so that the conversion is always defined.
int qel_round_int(double x);

// The longitude-turning rule: while *lon > ref subtract 360, then while
// *lon < ref add 360, which leaves ref <= *lon < ref + 360. Each turn is given
// to *follow as well when it is not null (the other edge of a region). False,
// with *lon partly turned, where a turn leaves *lon as it was: doubles that
// far apart are reached by no number of turns.
bool qel_turn_lon(double *lon_deg, double ref_deg, double *follow_deg);

// Brings lon into [west, west + 360) by whole turns: far-away values first in
// one step of fmod, then by qel_turn_lon. Non-finite lon is returned
// unchanged; NaN where the numbers are too large for a turn to change them.
double qel_shift_lon(double lon_deg, double west_deg);

// Node-position rule: the last column and row take their exact edge values.
double qel_node_lon(const qel_grid_geometry &geometry, int col);
double qel_node_lat(const qel_grid_geometry &geometry, int row);

// Nearest node of a point; lon must already be shifted into [west, west + 360).
int qel_nearest_col(const qel_grid_geometry &geometry, double lon_deg);
int qel_nearest_row(const qel_grid_geometry &geometry, double lat_deg);

// Nodes of a search: columns and rows from first to last, both included;
// empty when a first lies past its last.
struct qel_node_window {
    int col_first;
    int col_last;
    int row_first;
    int row_last;
};

// The rectangle of nodes around node (col, row) that holds every node within
// radius_deg of arc of a point at lat_deg: ceil(radius / (cos(lat) x_inc))
// columns and ceil(radius / y_inc) rows either side, cut to the grid. Near a
// pole the cosine all but vanishes and the half-width explodes: it is held to
// the grid's size. A negative or NaN half-width (a NaN radius) leaves the
// window empty.
qel_node_window qel_search_window(const qel_grid_geometry &geometry, int col, int row,
                                  double lat_deg, double radius_deg);

#endif
