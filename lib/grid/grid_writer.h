// The travel-time grid written into an output opened before the computation,
// so that a target that cannot be written ends a run before its work.
#ifndef QEL_GRID_GRID_WRITER_H
#define QEL_GRID_GRID_WRITER_H

#include "grid/safe_output.h"
#include "qel.h"

// qel_save_gmtgrid into an opened output; the name it was opened with
// chooses the format. After a failure the caller discards the output.
int qel_save_gmtgrid(qel_safe_output &output, const qel_region *region,
                     const qel_grid_header *header, int gridline, int type,
                     const qel_sources *sources, const float *grid);

#endif
