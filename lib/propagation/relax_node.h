// One node's turn: the ray times of its open directions, and the candidate
// times they give its targets. Shared by the single-threaded front and the
// team's bands, so that both compute every bit the same way.
#ifndef QEL_PROPAGATION_RELAX_NODE_H
#define QEL_PROPAGATION_RELAX_NODE_H

#include <algorithm>
#include <bit>
#include <cstdint>

#include "engine/workspace.h"
#include "propagation/front_state.h"
#include "propagation/rays.h"
#include "propagation/scan_plan.h"

// Where a node sits in the padded grid, and the grid's wrapping rules.
struct qel_front_frame {
    const float *grid;
    const qel_grid_geometry *geo;
    int32_t padded_nx;
    int ny;
    int period;
    int half_turn;
    bool periodic;

    qel_front_frame(const qel_workspace &ws)
        : grid(ws.grid.data()), geo(&ws.geometry), padded_nx(static_cast<int32_t>(ws.padded_nx)),
          ny(ws.geometry.ny), period(ws.geometry.node_offset ? ws.geometry.nx : ws.geometry.nx - 1),
          half_turn(ws.geometry.nx / 2), periodic(ws.geometry.periodic != 0)
    {
    }
};

// Node p (padded position) with time key_s: for each direction of `open`, in
// stencil order, whose target is neither taken nor excluded, sink(target,
// state, candidate_s, d) when the candidate improves the target's state.
// node_state is read afresh for every direction: the sink may write it.
template <typename Sink>
inline void qel_relax_node(const qel_front_frame &f, const qel_ray_plan &plan,
                           const qel_front_stencil &stencil, const float *node_state, int32_t p,
                           float key_s, uint64_t open, Sink &&sink)
{
    const int row = p / f.padded_nx - qel_margin;
    const int col = f.periodic ? p % f.padded_nx - qel_margin : 0;
    const float *g = f.grid + p;
    // Two loops, so that the common one, away from seam and poles, has no wrap test.
    const auto each_direction = [&](auto target_of) {
        qel_for_each_class(open, [&](auto ray_class, uint64_t directions) {
            constexpr qel_ray_class C = decltype(ray_class)::value;
            while (directions != 0) {
                const int d = std::countr_zero(directions);
                directions &= directions - 1;
                const int32_t target = target_of(d);
                const float state = node_state[target];
                if (state > qel_state_far)
                    continue;  // taken or excluded
                const float ray_s =
                    qel_class_ray_time<C>(g, plan.point_offset[d], qel_ray_factor(plan, d, row));
                const float candidate_s = key_s - ray_s;
                if (state == qel_state_far || state > candidate_s)
                    sink(target, state, candidate_s, d);
            }
        });
    };
    if (qel_may_wrap(f.periodic, f.period, f.ny, row, col))
        each_direction([&](int d) {
            return qel_wrapped_target(*f.geo, f.period, f.half_turn, f.padded_nx, row, col,
                                      stencil.dx[d], stencil.dy[d]);
        });
    else
        each_direction([&](int d) { return p + stencil.offset[d]; });
}

// The turn of node p (interior row `row`) away from seam and poles, where
// each direction has a target of its own: the candidates of all open
// directions first, then the improvements in stencil order. The same reads
// and arithmetic as qel_relax_node and the same calls of the sink (no call
// writes a state that another direction reads), but whether a candidate
// betters its target, the least predictable test of the turn, is gathered
// into a mask, not branched on.
template <typename Sink>
inline void qel_relax_interior(const qel_front_frame &f, const qel_ray_plan &plan,
                               const qel_front_stencil &stencil, const float *node_state,
                               int32_t p, int row, float key_s, uint64_t open, Sink &&sink)
{
    const float *g = f.grid + p;
    const float *state = node_state + p;
    const int *offset = stencil.offset;
    float candidate_s[qel_max_directions];
    uint64_t better = 0;
    qel_for_each_class(open, [&](auto ray_class, uint64_t directions) {
        constexpr qel_ray_class C = decltype(ray_class)::value;
        for (; directions != 0; directions &= directions - 1) {
            const int d = std::countr_zero(directions);
            const float s = state[offset[d]];
            if (s > qel_state_far)
                continue;
            const float ray_s =
                qel_class_ray_time<C>(g, plan.point_offset[d], qel_ray_factor(plan, d, row));
            const float candidate = key_s - ray_s;
            candidate_s[d] = candidate;
            better |= static_cast<uint64_t>((s == qel_state_far) | (s > candidate)) << d;
        }
    });
    for (; better != 0; better &= better - 1) {
        const int d = std::countr_zero(better);
        sink(p + offset[d], state[offset[d]], candidate_s[d], d);
    }
}

// The interior turn of an eight-direction front on one thread. Each of its
// rays reads only its target, and away from seam and poles a target holds
// no slowness exactly when it is excluded (land, or a non-periodic grid's
// margin, which holds none) or taken (its time is in the grid by now): so
// the target's state alone tells which directions are open, with no scan of
// the grid. The same reads and arithmetic as qel_relax_interior otherwise;
// every direction's candidate is formed, and those of closed ones dropped.
template <typename Sink>
inline void qel_relax_interior_eight(const qel_front_frame &f, const qel_ray_plan &plan,
                                     const qel_front_stencil &stencil, const float *node_state,
                                     int32_t p, int row, float key_s, Sink &&sink)
{
    const float *g = f.grid + p;
    const float *state = node_state + p;
    const int *offset = stencil.offset;
    float candidate_s[8];
    uint32_t better = 0;
    const auto direction = [&](auto ray_class, int d) {
        constexpr qel_ray_class C = decltype(ray_class)::value;
        const float s = state[offset[d]];
        const float ray_s =
            qel_class_ray_time<C>(g, plan.point_offset[d], qel_ray_factor(plan, d, row));
        const float candidate = key_s - ray_s;
        candidate_s[d] = candidate;
        const bool open = !(s > qel_state_far);
        better |= static_cast<uint32_t>(open & ((s == qel_state_far) | (s > candidate))) << d;
    };
    for (int d = 0; d < 4; ++d)
        direction(qel_class_constant<qel_c10>{}, d);
    for (int d = 4; d < 8; ++d)
        direction(qel_class_constant<qel_c11>{}, d);
    for (; better != 0; better &= better - 1) {
        const int d = std::countr_zero(better);
        sink(p + offset[d], state[offset[d]], candidate_s[d], d);
    }
}

// What every turn of one front reads, set up once: the frame, the ray plan,
// the open-direction scan and how far a step goes.
struct qel_front_turn {
    qel_front_turn(const qel_workspace &ws, const qel_front_stencil &stencil_tables)
        : frame(ws), stencil(stencil_tables), nodes(std::min(ws.nodes, qel_max_directions)),
          reach(qel_stencil_reach(nodes)),
          scan(nodes, ws.stencil_extent, stencil.offset, stencil.path_mask_lo,
               stencil.path_mask_mid, stencil.path_mask_hi)
    {
        qel_init_ray_plan(&plan, ws, stencil.offset);
    }

    // qel_relax_node with this front's tables.
    template <typename Sink>
    void relax(const float *node_state, int32_t p, float key_s, uint64_t open, Sink &&sink) const
    {
        qel_relax_node(frame, plan, stencil, node_state, p, key_s, open, sink);
    }

    // qel_relax_interior with this front's tables.
    template <typename Sink>
    void relax_interior(const float *node_state, int32_t p, int row, float key_s, uint64_t open,
                        Sink &&sink) const
    {
        qel_relax_interior(frame, plan, stencil, node_state, p, row, key_s, open, sink);
    }

    // Either: the wrapping turn near seam and poles, the interior one elsewhere.
    template <typename Sink>
    void relax_any(const float *node_state, int32_t p, float key_s, uint64_t open,
                   Sink &&sink) const
    {
        int row;
        if (interior(p, &row))
            relax_interior(node_state, p, row, key_s, open, sink);
        else
            relax(node_state, p, key_s, open, sink);
    }

    // relax_any for an eight-direction front on one thread, with its scan:
    // the interior turn needs none.
    template <typename Sink>
    void relax_eight(const float *node_state, int32_t p, float key_s, Sink &&sink) const
    {
        int row;
        if (interior(p, &row))
            qel_relax_interior_eight(frame, plan, stencil, node_state, p, row, key_s, sink);
        else
            relax(node_state, p, key_s, scan.open_directions_of<8>(frame.grid + p), sink);
    }

    // Whether node p is away from seam and poles, where no step wraps; *row
    // its interior row.
    bool interior(int32_t p, int *row) const
    {
        *row = p / frame.padded_nx - qel_margin;
        const int col = frame.periodic ? p % frame.padded_nx - qel_margin : 0;
        return !qel_may_wrap(frame.periodic, frame.period, frame.ny, *row, col);
    }

    const qel_front_frame frame;
    const qel_front_stencil stencil;
    const int nodes;
    const int reach;
    const qel_scan_plan scan;
    qel_ray_plan plan;
};

#endif
