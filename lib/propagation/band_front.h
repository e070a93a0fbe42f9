// The front run by a team of threads, band by band, with every bit as the
// single-threaded front gives it.
//
// A band is not the next stretch of the single thread's take order: each
// strip of rows takes its tentative nodes below a limit of its own, which no
// time still to come to a node within reach of the strip can undercut (the
// least first ray of the nodes near it, and the rows between it and those far
// off). Fronts far apart in latitude no longer wait for each other. The grid
// keeps its slowness until the end; which of a node's rays its turn finds
// open is read from the times and the step bytes of front_key.h, so that it
// does not depend on the order in which the members work. The members record
// candidates for their targets' owners, and each owner keeps the least one,
// among equal ones that of the earliest pusher: the single thread's first
// push. The proof is at the class in band_front.cpp.
#ifndef QEL_PROPAGATION_BAND_FRONT_H
#define QEL_PROPAGATION_BAND_FRONT_H

#include <cstdint>

#include "engine/workspace.h"
#include "propagation/front_state.h"

// As the single-threaded front: returns the last time taken (seconds). node_state
// is marked (far or excluded); `threads` at least 2.
float qel_run_front_banded(qel_workspace &ws, float *node_state, int32_t ocean_total,
                           qel_progress_meter &progress, const qel_front_stencil &stencil,
                           int threads);

#endif
