// The steps of one travel-time computation, in the order the engine runs them.
#ifndef QEL_ENGINE_ENGINE_H
#define QEL_ENGINE_ENGINE_H

#include <cstdint>

#include "engine/stencil_table.h"
#include "engine/workspace.h"
#include "qel.h"


// Rounds and checks the parameters into the workspace: 0, 9, 10, 11, 8 or 30.
int qel_check_params(qel_workspace *workspace, const qel_params *params);

// Maps every epicentre to a node, relocating where asked: 0, 12, 6, 5 or 7.
// An empty list and non-finite coordinates are refused with 6.
int qel_place_sources(qel_workspace *workspace, int count, double *lon, double *lat);

// Depths of the padded grid to scale / sqrt(g h) (s/m); land and no data to NaN. 0 or 12.
int qel_calc_slowness(const qel_grid_geometry *geometry, float *grid, double scale,
                      double min_depth);

// Fills the three 92-entry stencil tables; returns stencil_extent (0 for a bad node count).
int qel_init_stencil(const qel_workspace *workspace, int *stencil_dx, int *stencil_dy,
                     int *stencil_offset);

// Allocates and fills the per-row distance tables for the workspace's nodes. 0 or 12.
int qel_init_distances(qel_workspace *workspace);

// Slowness, stencils, masks, distances, solver; the working grid then holds
// hours for qel_copy_result, and the caller releases the workspace after the
// copy. On failure the workspace is released here. 0 or 12.
int qel_run_engine(qel_workspace *workspace);

// Copies the interior of the working grid to the caller's grid (layout 0). Returns 0.
int qel_copy_result(const qel_workspace *workspace, float *grid);

#endif
