// The local travel-time rate around a node.
#ifndef QEL_ARRIVALS_LOCAL_RATE_H
#define QEL_ARRIVALS_LOCAL_RATE_H

#include "frame/geometry.h"
#include "qel.h"

// Mean rate of change of travel time (hours in grid) with distance around
// node (col, row), in s/km; 0 when no neighbour counts.
double qel_local_rate(const qel_grid_geometry *geometry, const qel_grid_header *header,
                      const float *grid, int col, int row);

#endif
