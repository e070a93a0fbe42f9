// netCDF grids: bathymetry read as GMT reads the same file, travel-time
// grids written as netCDF-4 that GMT and CF readers open directly.
#ifndef QEL_GRID_NETCDF_GRID_H
#define QEL_GRID_NETCDF_GRID_H

#include <string>

#include "grid/gmt_header.h"
#include "grid/safe_output.h"
#include "qel.h"

// qel_load_gmtgrid for a netCDF name ("file.nc", "file.grd", "file.nc?var"):
// the same records, statuses and ownership, the value type from the file.
int qel_load_netcdf_grid(const char *name, qel_region *region, qel_grid_header *header,
                         int *gridline, qel_sources *sources, float **grid);

// qel_save_gmtgrid for an output opened with a netCDF name, given the native
// header it would write.
int qel_save_netcdf_grid(qel_safe_output &output, const qel_gmt_header &h, int type,
                         const float *grid);

// For a netCDF grid that the reader joins at its seam, the one line that
// says how; "" for any other name or grid.
std::string qel_netcdf_seam_note(const char *name);

// Whether this build reads and writes netCDF.
bool qel_netcdf_available();

#endif
