/*
 * Splits the stencil table into column, row and linear offsets for this grid's padded width; with
 * padded_nx 110, step (2,-1) becomes -108.
 */
#include <cstdint>
#include <cstdio>

#include "engine/engine.h"

int qel_init_stencil(const qel_workspace *workspace, int *stencil_dx, int *stencil_dy,
                     int *stencil_offset)
{
    const std::int32_t padded_nx = static_cast<std::int32_t>(workspace->padded_nx);
    for (int k = 0; k < qel_stencil_size; ++k) {
        stencil_dx[k] = qel_stencil_table[k].dx;
        stencil_dy[k] = qel_stencil_table[k].dy;
        stencil_offset[k] = qel_stencil_table[k].dy * padded_nx + qel_stencil_table[k].dx;
    }
    switch (workspace->nodes) {
    case 8:
        return 8;
    case 16:
        return 16;
    case 32:
        // Longer rays also pass intermediate nodes, stored from entry 64 on; 32 directions need
        // the first eight of those, hence 72.
        return 72;
    case 48:
        return 84;
    case 64:
        return 92;
    default:
        std::fprintf(stderr, "QEL: Internal error.  r484707 = %d\n", workspace->nodes);
        return 0;
    }
}
