#include "propagation/rays.h"

// Placeholder until the ray integrals land.
void qel_init_path_masks(uint32_t *, uint32_t *, uint32_t *) {}
