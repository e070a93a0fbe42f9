// The front run by a team of threads, band by band, with every bit as the
// single-threaded front gives it.
//
// The single-threaded front takes one node at a time: the earliest time,
// among equal times the earliest pushed. Here the owners of the grid's
// squares take from their calendars, in that same order, every node whose
// time is below the limit that front_bound.h promises: no node reached later
// can come before them, so they are the next nodes of the take order, and
// their times are final. The team then works the band's nodes side by side.
// Each node sees its band exactly as it would be taken one at a time: a node
// taken earlier in the band reads as taken (its state holds its place in the
// band) and the grid still holds the slowness of the others, which is what
// they held at its turn. The members only record candidates; each owner then
// applies those for its nodes in push order, so that its calendar gets the
// same pushes in the same order, and writes its band nodes' times into the
// grid, in the same meeting as it gathers the next band.
//
// Where other work comes to crowd a team that the computation chose for
// itself, the team stops between two bands and hands the front to the
// single-threaded front: its tentative nodes in take order, which is the
// order the single-threaded queue gives equal times in when they are pushed
// so, before any push of a node taken later.
#ifndef QEL_PROPAGATION_BAND_FRONT_H
#define QEL_PROPAGATION_BAND_FRONT_H

#include <cstdint>
#include <vector>

#include "engine/workspace.h"
#include "propagation/band_calendar.h"
#include "propagation/front_state.h"

// How a team's front ended: every node taken, the last at last_key_s
// (seconds); or handed over after `taken` nodes, the last at last_key_s,
// with the tentative nodes in `front`, in take order.
struct qel_banded_front {
    float last_key_s = 0.0f;
    bool handed_over = false;
    int64_t taken = 0;
    std::vector<qel_band_entry> front;
};

// As the single-threaded front, or up to a hand-over. node_state is marked
// (far or excluded); `threads` at least 2.
qel_banded_front qel_run_front_banded(qel_workspace &ws, float *node_state, int32_t ocean_total,
                                      qel_progress_meter &progress,
                                      const qel_front_stencil &stencil, int threads);

#endif
