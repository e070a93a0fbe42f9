// Path masks of the 64 Huygens directions, and the ray integrals.
#ifndef QEL_PROPAGATION_RAYS_H
#define QEL_PROPAGATION_RAYS_H

#include <cfloat>
#include <cstdint>

#include "engine/workspace.h"

inline constexpr int qel_max_directions = 64;
// Grid values a ray integral reads besides its origin: at most four pairs and the target.
inline constexpr int qel_max_ray_points = 9;

// Zero-fills the three 64-word tables and writes the masks of all 64 directions.
void qel_init_path_masks(uint32_t *path_mask_lo, uint32_t *path_mask_mid, uint32_t *path_mask_hi);

// Stencil entries around a node whose grid value is no slowness (NaN, or a
// stored time >= 0); bit layout as in the path masks.
struct qel_blocked_set {
    uint32_t lo;   // entries 0-31
    uint32_t mid;  // entries 32-63
    uint32_t hi;   // entries 64-91
};

qel_blocked_set qel_scan_blocked(const float *grid, int32_t node, const int *stencil_offset,
                                 int nodes, int stencil_extent);

// ray_usable[d] for d below nodes: 1 when no entry of d's mask is blocked.
void qel_usable_directions(const qel_blocked_set &blocked, const uint32_t *path_mask_lo,
                           const uint32_t *path_mask_mid, const uint32_t *path_mask_hi,
                           int nodes, int *ray_usable);

// Everything the ray integrals of one computation need, resolved once.
struct qel_ray_plan {
    int nodes = 0;
    int32_t point_offset[qel_max_directions][qel_max_ray_points] = {};  // grid steps
    const double *factor_m[qel_max_directions] = {};  // step length / 2a, per row ...
    int factor_row_step[qel_max_directions] = {};     // ... or 0 for the scalar half_dy
};

// Binds the plan to the workspace's distance tables and the stencil offsets.
// The workspace's tables must stay in place while the plan is used.
void qel_init_ray_plan(qel_ray_plan *plan, const qel_workspace &workspace,
                       const int *stencil_offset);

// ray_time_s[d] (not positive) for every usable direction d of the node at
// interior row `row`; entries of unusable directions are left alone.
void qel_ray_times(const qel_ray_plan &plan, const float *grid, int32_t node, int row,
                   const int *ray_usable, float *ray_time_s);

// Round to single and double precision also where float and double arithmetic
// runs in wider registers (x87): a value stored and a value compared are then
// the same, and the 32-bit build rounds at the same steps as the 64-bit one.
inline float qel_to_single(float x)
{
#if FLT_EVAL_METHOD != 0
    volatile float stored = x;
    return stored;
#else
    return x;
#endif
}

inline double qel_to_double(double x)
{
#if FLT_EVAL_METHOD != 0
    volatile double stored = x;
    return stored;
#else
    return x;
#endif
}

#endif
