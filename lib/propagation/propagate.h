// The shortest-path solver over the padded working grid.
#ifndef QEL_PROPAGATION_PROPAGATE_H
#define QEL_PROPAGATION_PROPAGATE_H

#include "engine/workspace.h"
#include "propagation/front_state.h"

// Slowness in the working grid becomes travel time in hours (NaN where the
// front never arrives), with the workspace's threads. Returns 0, or 12 for a
// grid of 2^31 nodes or more; throws std::bad_alloc (the public entry points
// answer it with status 12).
int qel_propagate(qel_workspace *workspace, const qel_front_stencil &stencil);

#endif
