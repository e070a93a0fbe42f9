#include "qel.h"

// Placeholder until the engine lands.
int qel_calc_traveltimes(const qel_region *, const qel_grid_header *, int, int, float *,
                         qel_sources *, qel_params *)
{
    return QEL_ERR_MEMORY;
}
