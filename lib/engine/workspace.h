// The engine's per-computation record: the padded working grid (a five-node
// margin on every side), its geometry, the epicentre nodes and the per-row
// distance table. It lives for one call of qel_calc_traveltimes, and its
// containers release themselves however the call ends.
#ifndef QEL_ENGINE_WORKSPACE_H
#define QEL_ENGINE_WORKSPACE_H

#include <cstdint>
#include <vector>

#include "frame/geometry.h"
#include "frame/huge_pages.h"
#include "frame/thread_count.h"
#include "qel.h"

// Width of the margin around the caller's grid, in nodes: the largest stencil offset.
inline constexpr int qel_margin = 5;

// Which spacing of a ray's row the fraction of its class scales: x where the
// column offset is the smaller (the tables known as dist_x12 ... dist_x25),
// y where the row offset is (dist_y12 ... dist_y25).
enum qel_distance_axis : int { qel_axis_x = 0, qel_axis_y = 1 };

struct qel_workspace {
    int no_bias = 0;
    int nodes = 0;
    int stencil_extent = 0;
    int verbose = 0;
    int substitute = 0;
    qel_thread_choice threads;  // every pass's threads, chosen once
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
    double half_dy = 0;  // metres: half the north-south node spacing
    // Per-row piece lengths of the rays, metres, one run of ny rows for each
    // ray class in use and each axis; read through qel_distances.
    std::vector<double> distances;
};

// The ny piece lengths of ray_class (stencil_table.h) along axis. With
// hx = half_dx, half the east-west spacing of the row, hy = half_dy and f the
// class's fraction: hypot(hx f, hy) for x, hypot(hx, hy f) for y. Class
// (1,0) holds half an axis step itself (x: half_dy in every row, y: half_dx),
// class (1,1) dist_diag = hypot(hx, hy) on both axes.
inline const double *qel_distances(const qel_workspace &workspace, int ray_class,
                                   qel_distance_axis axis)
{
    return workspace.distances.data() +
           static_cast<std::size_t>(2 * ray_class + axis) * workspace.geometry.ny;
}

// Geometry, padded grid filled from the caller's grid in one of four layouts,
// date-line and pole margins. Returns QEL_OK, the geometry's QEL_ERR_REGION_ORDER,
// QEL_ERR_NODE_COUNT or QEL_ERR_INCREMENT, QEL_ERR_GRID_FORMAT (layout outside
// 0 to 3) or QEL_ERR_MEMORY (a padded grid of 2^31 nodes or more, which 32-bit
// positions cannot address); a failed allocation throws std::bad_alloc.
int qel_setup_workspace(qel_workspace *workspace, const qel_region *region,
                        const qel_grid_header *header, int gridline, int layout,
                        const float *grid);

#endif
