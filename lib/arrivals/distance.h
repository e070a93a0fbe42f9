// Great-circle distance and the local travel-time rate around a node.
#ifndef QEL_ARRIVALS_DISTANCE_H
#define QEL_ARRIVALS_DISTANCE_H

#include "frame/geometry.h"
#include "qel.h"

// Degrees of great-circle arc (0 to 180) between two points given in degrees.
double qel_gc_distance(double lon1_deg, double lat1_deg, double lon2_deg, double lat2_deg);

// Mean rate of change of travel time (hours in grid) with distance around
// node (col, row), in s/km; 0 when no neighbour counts.
double qel_local_rate(const qel_grid_geometry *geometry, const qel_grid_header *header,
                      const float *grid, int col, int row);

#endif
