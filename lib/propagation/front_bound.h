// How far the front can be taken at once. Every time the front will still
// give a node comes from a node tentative now: its time t, plus a ray out of
// it, plus, further on, more rays, none of which lowers a time. A lower bound
// v of the ray times out of each node makes every time still to come at least
// X = min over tentative nodes of (t + v). Every tentative node below X is
// then final, and these nodes are the next ones of the take order: a band
// that a team can work at once.
//
// The bound is kept per tile of the padded grid (the shortest step of any
// direction in the tile's rows times the smallest slowness within reach of
// its nodes) as one of `levels` values, a quarter octave apart. Squares
// share out the grid among a team: each has one owner, the only member that
// writes its nodes' states while the team works.
#ifndef QEL_PROPAGATION_FRONT_BOUND_H
#define QEL_PROPAGATION_FRONT_BOUND_H

#include <array>
#include <cstdint>
#include <vector>

#include "engine/workspace.h"
#include "propagation/rays.h"

class qel_front_bound {
public:
    static constexpr int levels = 256;
    // Tiles of 16 x 16 nodes: a tighter bound than over 32 x 32 (the least
    // slowness of a smaller neighbourhood), so fewer, larger bands (the 1'
    // grid's team 5 % faster); a ray still stays within a tile and its neighbours.
    static constexpr int tile_shift = 4;
    // Owners' squares of 64 x 64 nodes: most of a node's neighbourhood is then
    // its owner's, so fewer of the lines a turn reads were last written by
    // another core (the 1' grid's team 17 % faster than with 16 x 16), and a
    // band, one front perimeter long, still crosses many squares.
    static constexpr int square_shift = 6;

    // From the slowness in the workspace's grid, before any node is taken;
    // squares shared out among `owners`; the grid read by up to `threads`.
    qel_front_bound(const qel_workspace &ws, const qel_ray_plan &plan, int owners, int threads);

    // The tile level of a node (padded position).
    int level_of(int32_t node) const
    {
        const auto [row, col] = row_col(node);
        return level_[static_cast<std::size_t>((row >> tile_shift) * tiles_x_ + (col >> tile_shift))];
    }

    // The owner of a node: its square's. The squares' owners follow a
    // two-dimensional Kronecker sequence (the plastic number's 1/p and 1/p^2
    // in 32-bit fixed point), so that along any stretch of the front,
    // neighbouring squares go to owners far apart and every owner gets its
    // share.
    int owner_of(int32_t node) const
    {
        const auto [row, col] = row_col(node);
        const uint32_t square = static_cast<uint32_t>(row >> square_shift) * 0xC13FA9A9u +
                                static_cast<uint32_t>(col >> square_shift) * 0x91E10DA6u;
        return static_cast<int>((uint64_t{square} * owners_) >> 32);
    }

    // The earliest time (seconds) that a ray out of a node of level `level`
    // can give from time_s: time_s plus the level's bound, rounded as the
    // solver adds. Level 0 promises nothing (time_s itself).
    float reach(float time_s, int level) const
    {
        return time_s + value_[static_cast<std::size_t>(level)];
    }

    // The lower bound (seconds) of tile level `level`.
    static float level_value_of(int level);

    // A step most tiles exceed (seconds; their fifth's bound), 1 s without ocean.
    double typical_step_s() const { return typical_step_s_; }

private:
    struct position {
        int32_t row;
        int32_t col;
    };
    position row_col(int32_t node) const
    {
        // The row by a multiplication: exact after the correction, for any int32 position.
        int32_t row = static_cast<int32_t>(static_cast<double>(node) * row_scale_);
        if (row * padded_nx_ > node)
            --row;
        else if ((row + 1) * padded_nx_ <= node)
            ++row;
        return {row, node - row * padded_nx_};
    }

    int32_t padded_nx_;
    uint32_t owners_;
    double row_scale_;
    int32_t tiles_x_;
    std::vector<uint8_t> level_;  // per tile
    std::array<float, levels> value_{};
    double typical_step_s_ = 1.0;
};

#endif
