// The steps of one travel-time computation, in the order the engine runs them.
#ifndef QEL_ENGINE_ENGINE_H
#define QEL_ENGINE_ENGINE_H

#include <cstdint>

#include "engine/stencil_table.h"
#include "engine/workspace.h"
#include "qel.h"


// The engine's steps report refusals as statuses; an allocation that fails
// throws std::bad_alloc, which qel_calc_traveltimes turns into QEL_ERR_MEMORY.
// Steps that cannot refuse return nothing.

// Rounds and checks the parameters into the workspace, stopping at the first
// refusal: QEL_OK, QEL_ERR_NODES, QEL_ERR_SEARCH_RADIUS, QEL_ERR_SEARCH_DEPTH,
// QEL_ERR_VERBOSITY or QEL_ERR_MIN_DEPTH, in the order of the checks.
int qel_check_params(qel_workspace *workspace, const qel_params *params);

// Maps every epicentre to a node, relocating where asked: QEL_OK,
// QEL_ERR_EPICENTER_OUTSIDE (also for an empty list and non-finite
// coordinates), QEL_ERR_EPICENTER_ON_LAND or QEL_ERR_EPICENTER_RELOCATE.
int qel_place_sources(qel_workspace *workspace, int count, double *lon, double *lat);

// Depths of the padded grid to scale / sqrt(g h) (s/m); land and no data to
// NaN, the rows shared out among up to `threads` threads. The grid is
// untouched when its allocation fails.
void qel_calc_slowness(const qel_grid_geometry *geometry, float *grid, double scale,
                       double min_depth, int threads);

// Fills the three 92-entry stencil tables; returns stencil_extent (0 for a bad node count).
int qel_init_stencil(const qel_workspace *workspace, int *stencil_dx, int *stencil_dy,
                     int *stencil_offset);

// Allocates and fills the distance table (qel_distances) for the workspace's node count.
void qel_init_distances(qel_workspace *workspace);

// Copies the interior of the working grid to grid (layout 0, rows row_stride apart).
void qel_copy_result(const qel_workspace *workspace, float *grid, std::int64_t row_stride);

#endif
