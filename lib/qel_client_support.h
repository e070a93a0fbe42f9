// What the library offers its own programs beside qel.h: the form of a
// QEL_THREADS value and the thread count it comes to, which grid names are
// netCDF files, the line that says how a netCDF grid was joined at its seam,
// and the travel-time grid written into an output opened before the work.
#ifndef QEL_CLIENT_SUPPORT_H
#define QEL_CLIENT_SUPPORT_H

#include "frame/thread_count.h"
#include "grid/grid_names.h"
#include "grid/grid_writer.h"
#include "grid/netcdf_grid.h"

#endif
