// The shortest-path solver over the padded working grid.
#ifndef QEL_PROPAGATION_PROPAGATE_H
#define QEL_PROPAGATION_PROPAGATE_H

#include <cstdint>

#include "engine/workspace.h"

// Slowness in the working grid becomes travel time in hours (NaN where the
// front never arrives). Returns 0, or 12 for a grid of 2^31 nodes or more;
// throws std::bad_alloc (the public entry points answer it with status 12).
int qel_propagate(qel_workspace *workspace, const int *stencil_dx, const int *stencil_dy,
                  const int *stencil_offset, const uint32_t *path_mask_lo,
                  const uint32_t *path_mask_mid, const uint32_t *path_mask_hi);

#endif
