// What every grid the readers hand out promises about its frame and values:
// nodes on the sphere, and no infinite value. Shared by the native and the
// netCDF reader, which check a file's frame before anything is cut or
// allocated, and each value as it is converted.
#ifndef QEL_GRID_GRID_BOUNDS_H
#define QEL_GRID_GRID_BOUNDS_H

#include <cstddef>
#include <string>

#include "grid/gmt_header.h"
#include "qel.h"

// "" when the frame of h can lie on the sphere, else the reason why not:
// increments finite, positive and at most a turn (half a turn for rows); at
// least one column and one row; latitudes within [-90, 90]; longitudes over
// at most a turn and one column (a global pixel grid that repeats a column).
std::string qel_off_sphere(const qel_gmt_header &h);

// The position of node (k, j) of an array loaded with this region, for
// messages: "lon/lat".
std::string qel_node_position(const qel_region &loaded, double x_inc, double y_inc, int gridline,
                              std::size_t k, std::size_t j);

#endif
