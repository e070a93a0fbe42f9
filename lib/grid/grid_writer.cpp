#include "qel.h"

// Placeholder until the writer lands.
int qel_save_gmtgrid(const char *, const qel_region *, const qel_grid_header *, int, int,
                     const qel_sources *, const float *)
{
    return QEL_ERR_OPEN_WRITE;
}
