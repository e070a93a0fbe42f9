// The engine's per-computation record: the padded working grid (a five-node
// margin on every side), its geometry, the epicentre nodes and the per-row
// distance tables. It lives for one call of qel_calc_traveltimes.
#ifndef QEL_ENGINE_WORKSPACE_H
#define QEL_ENGINE_WORKSPACE_H

#include <cstdint>
#include <vector>

#include "frame/geometry.h"
#include "frame/huge_pages.h"
#include "qel.h"

// Width of the margin around the caller's grid, in nodes: the largest stencil offset.
inline constexpr int qel_margin = 5;

struct qel_workspace {
    int no_bias = 0;
    int nodes = 0;
    int stencil_extent = 0;
    int verbose = 0;
    int substitute = 0;
    std::intptr_t padded_nx = 0;  // nx + 10
    std::intptr_t padded_ny = 0;  // ny + 10
    std::intptr_t padded_count = 0;
    int nx = 0;
    int ny = 0;
    int row_stride = 0;
    std::vector<int32_t> source_nodes;  // positions in grid
    int source_count = 0;
    // Depths (m), then negative slowness (s/m), then travel times (h); NaN for land.
    qel_huge_vector<float> grid;
    double search_depth = 0;   // metres
    double search_radius = 0;  // degrees
    std::vector<double> source_depth;  // metres at each epicentre's final node
    std::vector<double> source_shift;  // degrees moved, 0 if not moved
    double min_depth = 0;              // metres
    qel_grid_geometry geometry{};
    std::vector<double> half_dx;  // per row, metres
    double half_dy = 0;           // metres
    std::vector<double> dist_diag;
    std::vector<double> dist_x12, dist_y12;
    std::vector<double> dist_x13, dist_y13, dist_x23, dist_y23;
    std::vector<double> dist_x14, dist_y14, dist_x34, dist_y34;
    std::vector<double> dist_x15, dist_y15, dist_x25, dist_y25;
};

// Geometry, padded grid filled from the caller's grid in one of four layouts,
// date-line and pole margins. Returns 0, 2, 4, 3, 1 (layout outside 0 to 3) or
// 12 (allocation, or a padded grid of 2^31 nodes or more).
int qel_setup_workspace(qel_workspace *workspace, const qel_region *region,
                        const qel_grid_header *header, int gridline, int layout,
                        const float *grid);

// Releases every array of the workspace.
void qel_free_workspace(qel_workspace *workspace);

#endif
