#include "qel.h"

// Placeholder until the reader lands.
int qel_load_gmtgrid(const char *, qel_region *, qel_grid_header *, int *, int, qel_sources *,
                     float **)
{
    return QEL_ERR_OPEN_READ;
}
