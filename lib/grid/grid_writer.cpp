/*
 * Turns a travel-time grid in memory into a file: float hours, or 16-bit counts of ten seconds.
 * Both qel_save_gmtgrid overloads end in save_grid, which builds one header from the region,
 * counts, sources and values, then either hands it to the netCDF writer or streams header and rows
 * itself. The output must be open before save_grid runs, and the native path commits it only after
 * the stream has closed.
 */
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "frame/allocation_guard.h"
#include "grid/gmt_header.h"
#include "grid/grid_names.h"
#include "grid/grid_writer.h"
#include "grid/netcdf_grid.h"
#include "grid/safe_output.h"
#include "grid/traveltime_encoding.h"
#include "grid/source_remark.h"
#include "qel.h"

namespace {

// The largest single-precision float: the z range of a grid without values.
constexpr double largest_float = 3.4028234663852886e38;

qel_gmt_header make_header(const qel_region &region, const qel_grid_header &grid_header,
                           int gridline, int type, const qel_sources &sources, const float *grid,
                           std::size_t count)
{
    qel_gmt_header h{};
    h.nx = grid_header.nx;
    h.ny = grid_header.ny;
    h.node_offset = gridline == 1 ? 0 : 1;
    h.x_min = region.west;
    h.x_max = region.east;
    h.y_min = region.south;
    h.y_max = region.north;

    double z_min = largest_float;
    double z_max = -largest_float;
    for (std::size_t i = 0; i < count; ++i) {
        const float v = grid[i];
        // A NaN marks a node without a time and must not touch the range; with no other values
        // z_min stays above z_max.
        if (std::isnan(v))
            continue;
        if (v < z_min)
            z_min = v;
        // Not an else branch, since the first value has to set both ends: times falling 3, 2, 1
        // would otherwise never raise z_max.
        if (v > z_max)
            z_max = v;
    }
    h.z_min = z_min;
    h.z_max = z_max;

    // The node counts less the registration, taken in double so no count overflows.
    h.x_inc = (region.east - region.west) / (static_cast<double>(grid_header.nx) - gridline);
    // With 181 gridline rows from -90 to 90 this is 180 / (181 - 1) = 1 degree; 180 pixel rows
    // give 180 / (180 - 0) = 1 as well.
    h.y_inc = (region.north - region.south) / (static_cast<double>(grid_header.ny) - gridline);
    const bool tens = type == QEL_TYPE_SHORT;
    // The loader divides short values back into hours when it finds this factor or the "sec * 10"
    // unit below, so both must stay in step with it.
    h.z_scale_factor = tens ? qel_tens_per_hour : 1.0;
    h.z_add_offset = 0.0;
    std::snprintf(h.x_units, sizeof h.x_units, "%s", "f947911 [degrees_east]");
    std::snprintf(h.y_units, sizeof h.y_units, "%s", "p386472 [degrees_north]");
    std::snprintf(h.z_units, sizeof h.z_units, "%s", tens ? "sec * 10" : "hours");
    std::snprintf(h.title, sizeof h.title, "Tsunami Travel Times from qelAPI %s",
                  qel_version_string);
    std::snprintf(h.command, sizeof h.command, "%s",
                  "Grid was saved by call to API function qel_save_gmtgrid");
    qel_format_source_remark(sources, h.remark);
    return h;
}

int save_grid(qel_safe_output &output, const qel_region *region,
              const qel_grid_header *grid_header, int gridline, int type,
              const qel_sources *sources, const float *grid)
{
    // A negative count becomes 0 here, because the cast to size_t would turn it into a huge one.
    const std::size_t nx = grid_header->nx > 0 ? static_cast<std::size_t>(grid_header->nx) : 0;
    const std::size_t ny = grid_header->ny > 0 ? static_cast<std::size_t>(grid_header->ny) : 0;
    const std::size_t count = nx * ny;
    const qel_gmt_header h =
        make_header(*region, *grid_header, gridline, type, *sources, grid, count);

    // The name decides the format, while the native bytes below go to path().
    if (qel_is_netcdf_output_name(output.name()))
        return qel_save_netcdf_grid(output, h, type, grid);
    std::ofstream out(output.path(), std::ios::binary | std::ios::trunc);
    if (!out)
        return QEL_ERR_OPEN_WRITE;
    if (const int status = qel_write_gmt_header(out, h))
        return status;

    if (type == QEL_TYPE_FLOAT) {
        if (!qel_write_all(out, grid, count * sizeof(float)))
            return QEL_ERR_WRITE_DATA;
    } else if (type == QEL_TYPE_SHORT) {
        // Encoding through a one-row buffer avoids a second copy of the whole grid.
        std::vector<int16_t> row(nx);
        const float *values = grid;
        for (std::size_t j = 0; j < ny; ++j, values += nx) {
            for (std::size_t i = 0; i < nx; ++i)
                row[i] = qel_encode_tens(values[i]);
            if (!qel_write_all(out, row.data(), nx * sizeof(int16_t)))
                return QEL_ERR_WRITE_DATA;
        }
    } else {
        // An unknown type is found only after the header went out, which stays.
        out.close();
        output.commit();
        return QEL_ERR_GRID_FORMAT;
    }

    // Values still in the stream's buffer may fail only now; that is no success.
    out.close();
    if (!out)
        return QEL_ERR_WRITE_DATA;
    // Earlier write failures return without reaching this commit, whose status becomes the result.
    return output.commit();
}

}  // namespace

// floor(v * 360 + 0.5) in 16 bits. A time that does not fit (beyond 91.0 hours,
// or infinite) is stored as no value rather than as a wrong time; -32768 would
// read back as no value too, so it is not used for a time either.
int16_t qel_encode_tens(float time_h)
{
    if (std::isnan(time_h))
        return qel_missing_tens;
    // Halves round up: 1.5 hours gives floor(540.5) = 540.
    const double units = std::floor(static_cast<double>(time_h) * qel_tens_per_hour + 0.5);
    // The check precedes the cast, which is undefined for a double outside 16 bits. 32767 is
    // excluded because the loader reads it as no value.
    if (!(units >= -32767.0 && units <= 32766.0))
        return qel_missing_tens;
    return static_cast<int16_t>(units);
}

int qel_save_gmtgrid(qel_safe_output &output, const qel_region *region,
                     const qel_grid_header *header, int gridline, int type,
                     const qel_sources *sources, const float *grid)
{
    return qel_guard_allocation(
        [&] { return save_grid(output, region, header, gridline, type, sources, grid); });
}

int qel_save_gmtgrid(const char *path, const qel_region *region, const qel_grid_header *header,
                     int gridline, int type, const qel_sources *sources, const float *grid)
{
    return qel_guard_allocation([&] {
        qel_safe_output output;
        if (const int status = output.open(path))
            return status;
        return save_grid(output, region, header, gridline, type, sources, grid);
    });
}
