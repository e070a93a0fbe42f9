// What the solver keeps per node beside the grid, and the rules both of its
// front loops (one thread, a team) share.
#ifndef QEL_PROPAGATION_FRONT_STATE_H
#define QEL_PROPAGATION_FRONT_STATE_H

#include <bit>
#include <cstdint>
#include <cstdio>

#include "engine/workspace.h"
#include "frame/geometry.h"
#include "frame/numbers.h"

// node_state markers; anything below state_far is a tentative time in seconds.
inline constexpr float qel_state_far = 1e33f;       // ocean, not reached yet
inline constexpr float qel_state_final = 1e34f;     // taken from the queue
inline constexpr float qel_state_excluded = 1e35f;  // margin, land, duplicate column

inline float qel_to_hours(float t_s)
{
    return static_cast<float>(static_cast<double>(t_s) * qel_hours_per_second);
}

// The target of step (dx, dy) from interior (row, col) of a periodic grid:
// across the seam, and across a pole half a turn round.
inline int32_t qel_wrapped_target(const qel_grid_geometry &geo, int period, int half_turn,
                                  int32_t padded_nx, int row, int col, int dx, int dy)
{
    int to_col = col + dx;
    if (to_col < 0)
        to_col += period;
    else if (to_col >= period)
        to_col -= period;
    int to_row = row + dy;
    if (geo.north_pole && to_row < 0) {
        to_row = -to_row - geo.node_offset;
        to_col = (to_col + half_turn) % period;
    } else if (geo.south_pole && to_row >= geo.ny) {
        to_row = 2 * geo.ny - 2 + geo.node_offset - to_row;
        to_col = (to_col + half_turn) % period;
    }
    return (to_row + qel_margin) * padded_nx + to_col + qel_margin;
}

// Only within five columns of the seam or five rows of the edges (poles) may
// a step wrap; elsewhere its target is the plain offset.
inline bool qel_may_wrap(bool periodic, int period, int ny, int row, int col)
{
    return periodic && (col < 5 || col >= period - 5 || row < 5 || row >= ny - 5);
}

// Rows and columns a step of a stencil of `nodes` directions can go.
inline int qel_stencil_reach(int nodes)
{
    return nodes <= 8 ? 1 : nodes <= 16 ? 2 : nodes <= 32 ? 3 : nodes <= 48 ? 4 : 5;
}

// The sources in the order listed, each once (a node listed again is
// skipped): its state becomes 0, then on_source(k, node) with its place k in the list.
template <typename OnSource>
inline void qel_seed_sources(const qel_workspace &ws, float *node_state, OnSource &&on_source)
{
    for (int k = 0; k < ws.source_count; ++k) {
        const int32_t source = ws.source_nodes[k];
        if (node_state[source] == 0.0f)
            continue;
        node_state[source] = 0.0f;
        on_source(k, source);
    }
}

// The front ran out before every ocean node was taken.
inline void qel_warn_landlocked(int64_t missed)
{
    std::fprintf(stderr, "\nqelAPI: Warning: %lld Landlocked nodes not reached\n",
                 static_cast<long long>(missed));
}

// Asks the cache for the square of `reach` rows and columns round node p of
// a padded array (both ends of each row: a line covers the rest); no effect
// on any result.
inline void qel_prefetch_around(const float *base, int32_t p, int32_t padded_nx, int reach)
{
#if defined(__GNUC__)
    for (int dy = -reach; dy <= reach; ++dy) {
        __builtin_prefetch(base + p + dy * padded_nx - reach);
        __builtin_prefetch(base + p + dy * padded_nx + reach);
    }
#else
    (void)base, (void)p, (void)padded_nx, (void)reach;
#endif
}

// The -V percentage, printed as each node is taken.
struct qel_progress_meter {
    bool verbose;
    double step_percent;
    int last_computed = 0;
    int last_printed = 0;

    void update(int64_t taken)
    {
        if (!verbose)
            return;
        last_computed = static_cast<int>(static_cast<double>(taken) * step_percent + 0.5);
        if (last_computed != last_printed) {
            std::fprintf(stderr, "QEL: Completed %3d %%\r", last_computed);
            last_printed = last_computed;
        }
    }
};

// The stencil of one computation, as the engine hands it over.
struct qel_front_stencil {
    const int *dx;
    const int *dy;
    const int *offset;
    const uint32_t *path_mask_lo;
    const uint32_t *path_mask_mid;
    const uint32_t *path_mask_hi;
};

#endif
