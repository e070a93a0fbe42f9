// The small part of a travel-time grid that the library's station sampling
// reads around a few points, so that a lookup loads only that part.
#ifndef QEL_TOOLS_SAMPLING_WINDOW_H
#define QEL_TOOLS_SAMPLING_WINDOW_H

#include <vector>

#include "qel.h"

// The whole grid as qel_load_gmtgrid reports it when it loads all of it.
struct qel_grid_extent {
    qel_region region;
    int nx;
    int ny;
    int gridline;  // 1 gridline registration, 0 pixel
};

// The sub-region that holds every node within reach_deg (great circle) of the
// points, and two nodes more, cut where the grid ends (the station sampling
// never wraps across a seam either); the whole grid once reach_deg exceeds it.
qel_region qel_sampling_window(const qel_grid_extent &grid, const std::vector<double> &lon_deg,
                               const std::vector<double> &lat_deg, double reach_deg);

// Whether sampling the point in the window gave what the whole grid gives:
// no node that the window lacks lies nearer than the node whose time was used
// (node_lon, node_lat; both 0 when the nearest node served without a search).
bool qel_window_decides(const qel_grid_extent &grid, const qel_region &window, double lon_deg,
                        double lat_deg, double node_lon_deg, double node_lat_deg);

#endif
