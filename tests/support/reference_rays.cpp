/*
 * Works out ray times for one grid node in three steps that must run in order. The scan turns the
 * grid values around the node into bits, the next step tests these against each direction's path
 * masks, and the last evaluates only the directions that passed. The caller carries the blocked
 * set and the usable flags between the steps.
 */
#include "support/reference_rays.h"

#include <algorithm>

qel_blocked_set qel_scan_blocked(const float *grid, int32_t node, const int *stencil_offset,
                                 int nodes, int stencil_extent)
{
    const float *around = grid + node;
    qel_blocked_set blocked{0, 0, 0};
    // A value that is not negative is land (NaN) or a stored time.
    const int end_lo = std::min(nodes, 32);
    // The negated test counts NaN as blocked, because NaN < 0 is false; rewriting it as >= 0 would
    // let land through.
    for (int e = 0; e < end_lo; ++e)
        blocked.lo |= static_cast<uint32_t>(!(around[stencil_offset[e]] < 0.0f)) << e;
    const int end_mid = std::min(nodes, 64);
    // Bit numbers restart in each word: entry 35 sets bit 3 of mid.
    for (int e = 32; e < end_mid; ++e)
        blocked.mid |= static_cast<uint32_t>(!(around[stencil_offset[e]] < 0.0f)) << (e - 32);
    // Up to an extent of 64, hi stays 0 and the third path mask has no effect.
    if (stencil_extent > 64)
        for (int e = 64; e < stencil_extent; ++e)
            blocked.hi |= static_cast<uint32_t>(!(around[stencil_offset[e]] < 0.0f)) << (e - 64);
    return blocked;
}

void qel_usable_directions(const qel_blocked_set &blocked, const uint32_t *path_mask_lo,
                           const uint32_t *path_mask_mid, const uint32_t *path_mask_hi,
                           int nodes, int *ray_usable)
{
    for (int d = 0; d < nodes; ++d)
        ray_usable[d] = ((path_mask_lo[d] & blocked.lo) | (path_mask_mid[d] & blocked.mid) |
                         (path_mask_hi[d] & blocked.hi)) == 0;
}

void qel_ray_times(const qel_ray_plan &plan, const float *grid, int32_t node, int row,
                   const int *ray_usable, float *ray_time_s)
{
    const float *g = grid + node;
    for (int d = 0; d < plan.nodes; ++d) {
        if (!ray_usable[d])
            continue;
        const int32_t *o = plan.point_offset[d];
        const double f = qel_ray_factor(plan, d, row);
        float t;
        // The default also takes qel_c52, so t is set whatever the class.
        switch (qel_class_of(d)) {
        case qel_c10: t = qel_class_ray_time<qel_c10>(g, o, f); break;
        case qel_c11: t = qel_class_ray_time<qel_c11>(g, o, f); break;
        case qel_c21: t = qel_class_ray_time<qel_c21>(g, o, f); break;
        case qel_c31: t = qel_class_ray_time<qel_c31>(g, o, f); break;
        case qel_c32: t = qel_class_ray_time<qel_c32>(g, o, f); break;
        case qel_c41: t = qel_class_ray_time<qel_c41>(g, o, f); break;
        case qel_c43: t = qel_class_ray_time<qel_c43>(g, o, f); break;
        case qel_c51: t = qel_class_ray_time<qel_c51>(g, o, f); break;
        default: t = qel_class_ray_time<qel_c52>(g, o, f); break;
        }
        ray_time_s[d] = t;
    }
}
