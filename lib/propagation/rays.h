// Path masks of the 64 Huygens directions, and the ray integrals.
#ifndef QEL_PROPAGATION_RAYS_H
#define QEL_PROPAGATION_RAYS_H

#include <cstdint>

// Zero-fills the three 64-word tables and writes the masks of all 64 directions.
void qel_init_path_masks(uint32_t *path_mask_lo, uint32_t *path_mask_mid, uint32_t *path_mask_hi);

#endif
