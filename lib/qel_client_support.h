// What the library offers its own programs beside qel.h: the form of a
// QEL_THREADS value and the thread count it comes to, which grid names are
// netCDF files, the line that says how a netCDF grid was joined at its seam,
// the travel-time grid written into an output opened before the work, and
// the computation with a thread count chosen beforehand (so that what the
// program says of it is what the computation uses).
#ifndef QEL_CLIENT_SUPPORT_H
#define QEL_CLIENT_SUPPORT_H

#include "frame/thread_count.h"
#include "grid/grid_names.h"
#include "grid/grid_writer.h"
#include "grid/netcdf_grid.h"
#include "qel.h"

// qel_calc_traveltimes with `threads` as qel_choose_threads resolved it.
int qel_calc_traveltimes_chosen(const qel_region *region, const qel_grid_header *header,
                                int gridline, int layout, float *grid, qel_sources *sources,
                                qel_params *params, const qel_thread_choice &threads);

#endif
