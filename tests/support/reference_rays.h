// The solver's per-node steps written out plainly, one after the other: the
// set of blocked stencil entries, the directions it leaves usable, and the ray
// time of every usable direction. The solver fuses these into one pass; the
// tests hold it to them.
#ifndef QEL_TESTS_SUPPORT_REFERENCE_RAYS_H
#define QEL_TESTS_SUPPORT_REFERENCE_RAYS_H

#include <cstdint>

#include "propagation/rays.h"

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

// ray_time_s[d] (not positive) for every usable direction d of the node at
// interior row `row`; entries of unusable directions are left alone.
void qel_ray_times(const qel_ray_plan &plan, const float *grid, int32_t node, int row,
                   const int *ray_usable, float *ray_time_s);

#endif
