// The single-threaded front's take order, told from one byte per node.
//
// The single thread takes the least time first; among equal times the one
// pushed first. Its pushes come in the order of their takers, and of the
// direction within a taker; sources come before all, in list order. Since a
// push that does not lower a state is not made, a node's entry is the first
// push of its final time, so the order is that of
//   key(q) = (t_q, key(pusher of q), direction of that push),
// sources least, among themselves by list place. A pusher is taken before
// the nodes it pushes, so comparing two keys walks back the pushers until
// the times differ, the pushers are the same node (then the directions
// tell) or both are sources.
#ifndef QEL_PROPAGATION_FRONT_KEY_H
#define QEL_PROPAGATION_FRONT_KEY_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "engine/workspace.h"
#include "propagation/front_state.h"
#include "propagation/relax_node.h"

// A node's step byte: the direction (bits 0-5) of the push that gave it its
// time, whether that step went over a pole (there the plain offset is not
// its inverse, and the same target has two origins), or that it is a source.
inline constexpr uint8_t qel_step_direction = 63;
inline constexpr uint8_t qel_step_over_pole = 64;
inline constexpr uint8_t qel_step_source = 128;

class qel_front_keys {
public:
    // node_state holds every pushed node's time, negative or not; steps its
    // step byte. Both are read only for nodes that have a time.
    qel_front_keys(const qel_workspace &ws, const qel_front_frame &frame,
                   const qel_front_stencil &stencil, const float *node_state, const uint8_t *steps)
        : frame_(frame), stencil_(stencil), node_state_(node_state), steps_(steps),
          node_offset_(ws.geometry.node_offset)
    {
        for (int k = 0; k < ws.source_count; ++k)
            source_place_.push_back({ws.source_nodes[k], k});
        std::stable_sort(source_place_.begin(), source_place_.end(),
                         [](const auto &a, const auto &b) { return a.first < b.first; });
        source_place_.erase(std::unique(source_place_.begin(), source_place_.end(),
                                        [](const auto &a, const auto &b) { return a.first == b.first; }),
                            source_place_.end());
    }

    // The node whose push by step byte `step` reached node (padded positions).
    int32_t origin(int32_t node, uint8_t step) const
    {
        const int d = step & qel_step_direction;
        if (!frame_.periodic)
            return node - stencil_.offset[d];
        const int32_t nx = frame_.padded_nx;
        int row = node / nx - qel_margin;
        int col = node % nx - qel_margin;
        const int dx = stencil_.dx[d];
        const int dy = stencil_.dy[d];
        if (step & qel_step_over_pole) {
            row = dy < 0 ? -row - node_offset_ - dy : 2 * frame_.ny - 2 + node_offset_ - row - dy;
            col = wrap(col - frame_.half_turn);
        } else {
            row -= dy;
        }
        col = wrap(col - dx);
        return (row + qel_margin) * nx + col + qel_margin;
    }

    // Whether node a is taken before node b (distinct, both with a time whose
    // pushers are all relaxed).
    bool before(int32_t a, int32_t b) const
    {
        for (;;) {
            const float ta = std::fabs(node_state_[a]);
            const float tb = std::fabs(node_state_[b]);
            if (ta != tb)
                return ta < tb;
            const uint8_t sa = steps_[a];
            const uint8_t sb = steps_[b];
            const bool source_a = (sa & qel_step_source) != 0;
            const bool source_b = (sb & qel_step_source) != 0;
            if (source_a || source_b)
                return source_a && source_b ? place(a) < place(b) : source_a;
            const int32_t pa = origin(a, sa);
            const int32_t pb = origin(b, sb);
            if (pa == pb)
                return (sa & qel_step_direction) < (sb & qel_step_direction);
            a = pa;
            b = pb;
        }
    }

    // Whether a push from `pusher` by `step` comes before the push that gave
    // node its present time (equal to the new one).
    bool push_before(int32_t pusher, uint8_t step, int32_t node) const
    {
        const uint8_t present = steps_[node];
        const int32_t p = origin(node, present);
        if (p == pusher)
            return (step & qel_step_direction) < (present & qel_step_direction);
        return before(pusher, p);
    }

private:
    int wrap(int col) const
    {
        col %= frame_.period;
        return col < 0 ? col + frame_.period : col;
    }
    int place(int32_t source) const
    {
        const auto at = std::lower_bound(source_place_.begin(), source_place_.end(),
                                         std::pair<int32_t, int>{source, -1});
        return at->second;
    }

    const qel_front_frame &frame_;
    const qel_front_stencil &stencil_;
    const float *node_state_;
    const uint8_t *steps_;
    int node_offset_;
    std::vector<std::pair<int32_t, int>> source_place_;
};

#endif
