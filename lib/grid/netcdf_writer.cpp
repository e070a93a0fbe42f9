/*
 * Turns a travel-time grid held in memory into a compressed netCDF-4 file, or, in a build without
 * netCDF, prints advice and fails. Dimensions, variables and attributes are defined first, then
 * the axis positions and the values are put in, south row first. Closing the netCDF file yields
 * its bytes as one memory block, which goes to the path that the output object chose. Only after
 * that write succeeds is the output committed, which renames a temporary file over the target. An
 * earlier failure returns a status without committing.
 */
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "grid/gmt_header.h"
#include "grid/grid_names.h"
#include "grid/netcdf_grid.h"
#include "grid/safe_output.h"
#include "grid/traveltime_encoding.h"
#include "qel.h"

#ifndef QEL_HAVE_NETCDF

#include <cstdio>

int qel_save_netcdf_grid(qel_safe_output &output, const qel_gmt_header &, int, const float *)
{
    const char *path = output.name().c_str();
    std::fprintf(stderr,
                 "qelAPI: netCDF file %s: this build was made without netCDF; write a native "
                 "grid (-T name.b) and convert it: gmt grdconvert name.b=bf %s\n",
                 path, path);
    // Nothing is committed, so a temporary file that output holds is removed when output is
    // discarded or destroyed.
    return QEL_ERR_OPEN_WRITE;
}

#else

#include <netcdf.h>
#include <netcdf_mem.h>

namespace {

// Chunks of at most 256 x 256 values, compressed lightly: level 1 with shuffling.
constexpr std::size_t chunk_side = 256;
constexpr int deflate_level = 1;

// Definitions and attributes: any failure is a failed header write.
struct definer {
    int nc;
    bool ok = true;

    // The status is computed before this runs, so calls after a failure are still made; ok stays
    // false from the first failure on, and one test can cover a run of definitions.
    void check(int status) { ok = ok && status == NC_NOERR; }
    void text(int var, const char *name, const std::string &value)
    {
        check(nc_put_att_text(nc, var, name, value.size(), value.c_str()));
    }
    void numbers(int var, const char *name, std::initializer_list<double> values)
    {
        check(nc_put_att_double(nc, var, name, NC_DOUBLE, values.size(), values.begin()));
    }
};

// The file is built in memory and written out in one piece afterwards, so
// that a failing disk meets plain writes, whose failures are simply reported,
// rather than the HDF5 layer, which cannot close a file whose flush failed.
struct memory_file {
    // Negative while there is no open netCDF file to abort.
    int id = -1;
    ~memory_file()
    {
        if (id >= 0)
            nc_abort(id);
    }
};

struct memory_image {
    // Closing the netCDF file puts a malloc'ed buffer here, which this struct then owns; until
    // then the pointer is null, which free accepts.
    NC_memio io{};
    ~memory_image() { std::free(io.memory); }
};

// Writes the image to path and closes it; 0, 20 or 25.
int write_image(const std::string &path, const NC_memio &io)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        return QEL_ERR_OPEN_WRITE;
    if (!qel_write_all(out, io.memory, io.size))
        return QEL_ERR_WRITE_DATA;
    // Closing flushes what the stream still buffers, so a full disk may show only here; the stream
    // is tested afterwards.
    out.close();
    return out ? QEL_OK : QEL_ERR_WRITE_DATA;
}

// Node positions along one axis, west to east or south to north.
std::vector<double> positions(double low, double inc, std::size_t n, int gridline)
{
    std::vector<double> p(n);
    // Gridline nodes start on the edge, others half a step inside: low 10 and inc 2 give 10, 12,
    // 14 or 11, 13, 15.
    const double half = gridline == 1 ? 0.0 : 0.5;
    for (std::size_t k = 0; k < n; ++k)
        p[k] = low + (static_cast<double>(k) + half) * inc;
    return p;
}

int write_file(const std::string &path, const qel_gmt_header &h, int type, const float *grid)
{
    const std::size_t nx = static_cast<std::size_t>(h.nx > 0 ? h.nx : 0);
    const std::size_t ny = static_cast<std::size_t>(h.ny > 0 ? h.ny : 0);
    const int gridline = h.node_offset == 0 ? 1 : 0;
    const bool tens = type == QEL_TYPE_SHORT;

    memory_file nc;
    // Half the raw size, as a guess at the compressed one; 1000 x 1000 floats give 2,000,000
    // bytes. Computed in double so that a large grid cannot overflow the product.
    const double estimate = static_cast<double>(nx) * static_cast<double>(ny) * (tens ? 2 : 4) / 2;
    const std::size_t initial = estimate < 1 << 30 ? static_cast<std::size_t>(estimate) + 65536 : 1 << 30;
    if (nc_create_mem("qel", NC_NETCDF4, initial, &nc.id) != NC_NOERR) {
        // Keeps the destructor from aborting a file that was never created.
        nc.id = -1;
        return QEL_ERR_MEMORY;
    }
    definer d{nc.id};
    int x_dim = -1, y_dim = -1, x_var = -1, y_var = -1, z_var = -1;
    // A length of 0 is NC_UNLIMITED to netCDF, so an empty axis becomes an unlimited dimension
    // without entries.
    d.check(nc_def_dim(nc.id, "x", nx, &x_dim));
    d.check(nc_def_dim(nc.id, "y", ny, &y_dim));
    d.check(nc_def_var(nc.id, "x", NC_DOUBLE, 1, &x_dim, &x_var));
    d.check(nc_def_var(nc.id, "y", NC_DOUBLE, 1, &y_dim, &y_var));
    // The last dimension varies fastest, so x comes second to match rows of nx adjacent values.
    const int dims[2] = {y_dim, x_dim};
    d.check(nc_def_var(nc.id, "z", tens ? NC_SHORT : NC_FLOAT, 2, dims, &z_var));
    if (!d.ok)
        return QEL_ERR_WRITE_HEADER;
    if (nx > 0 && ny > 0) {
        // A chunk may not be longer than a fixed dimension, nor empty: 100 rows of 1000 values get
        // chunks of 100 x 256.
        const std::size_t chunks[2] = {ny < chunk_side ? ny : chunk_side, nx < chunk_side ? nx : chunk_side};
        d.check(nc_def_var_chunking(nc.id, z_var, NC_CHUNKED, chunks));
        d.check(nc_def_var_deflate(nc.id, z_var, 1, 1, deflate_level));
    }

    d.text(x_var, "long_name", "longitude");
    d.text(x_var, "units", "degrees_east");
    d.numbers(x_var, "actual_range", {h.x_min, h.x_max});
    d.text(y_var, "long_name", "latitude");
    d.text(y_var, "units", "degrees_north");
    d.numbers(y_var, "actual_range", {h.y_min, h.y_max});

    d.text(z_var, "long_name", "travel time");
    d.text(z_var, "units", "hours");
    if (tens) {
        // netCDF reads the fill value through an untyped pointer, so its type must match the
        // variable's: int16_t here, float below.
        const int16_t fill = qel_missing_tens;
        d.check(nc_def_var_fill(nc.id, z_var, 0, &fill));
        // Readers multiply by this to get hours: a stored 720 is 2 hours.
        const float scale = 1.0f / 360.0f;
        d.check(nc_put_att_float(nc.id, z_var, "scale_factor", NC_FLOAT, 1, &scale));
    } else {
        const float fill = std::numeric_limits<float>::quiet_NaN();
        d.check(nc_def_var_fill(nc.id, z_var, 0, &fill));
    }
    d.numbers(z_var, "actual_range", {h.z_min, h.z_max});

    d.text(NC_GLOBAL, "Conventions", "CF-1.7");
    d.text(NC_GLOBAL, "title", qel_gmt_text(h.title));
    d.text(NC_GLOBAL, "history", qel_gmt_text(h.command));
    d.text(NC_GLOBAL, "description", qel_gmt_text(h.remark));
    if (gridline == 0) {
        const int one = 1;
        d.check(nc_put_att_int(nc.id, NC_GLOBAL, "node_offset", NC_INT, 1, &one));
    }
    // Ends define mode before values are written; the test below covers the attributes and storage
    // settings too.
    d.check(nc_enddef(nc.id));
    if (!d.ok)
        return QEL_ERR_WRITE_HEADER;

    const std::vector<double> xs = positions(h.x_min, h.x_inc, nx, gridline);
    const std::vector<double> ys = positions(h.y_min, h.y_inc, ny, gridline);
    if ((nx > 0 && nc_put_var_double(nc.id, x_var, xs.data()) != NC_NOERR) ||
        (ny > 0 && nc_put_var_double(nc.id, y_var, ys.data()) != NC_NOERR))
        return QEL_ERR_WRITE_DATA;

    // South to north, as CF readers expect: one band of chunk rows at a time,
    // its rows taken from the array's northward end.
    if (nx > 0 && ny > 0) {
        // A band is as high as a chunk, so each chunk is filled by a single write and need not be
        // compressed again. With 600 rows the bands start at 0, 256 and 512 and hold 256, 256 and
        // 88 rows.
        const std::size_t band = ny < chunk_side ? ny : chunk_side;
        std::vector<float> floats(tens ? 0 : band * nx);
        std::vector<int16_t> shorts(tens ? band * nx : 0);
        for (std::size_t j0 = 0; j0 < ny; j0 += band) {
            const std::size_t b = ny - j0 < band ? ny - j0 : band;
            for (std::size_t t = 0; t < b; ++t) {
                // The array starts with the northernmost row: of 600 rows, file row 0 is array row
                // 599 and file row 599 is array row 0.
                const float *row = grid + (ny - 1 - (j0 + t)) * nx;
                if (tens)
                    for (std::size_t i = 0; i < nx; ++i)
                        shorts[t * nx + i] = qel_encode_tens(row[i]);
                else
                    std::memcpy(&floats[t * nx], row, nx * sizeof(float));
            }
            const std::size_t start[2] = {j0, 0};
            const std::size_t count[2] = {b, nx};
            const int status = tens ? nc_put_vara_short(nc.id, z_var, start, count, shorts.data())
                                    : nc_put_vara_float(nc.id, z_var, start, count, floats.data());
            if (status != NC_NOERR)
                return QEL_ERR_WRITE_DATA;
        }
    }
    memory_image image;
    const int closed = nc_close_memio(nc.id, &image.io);
    // Cleared whether or not the close succeeded, so that the destructor does not abort an id
    // already given up.
    nc.id = -1;
    if (closed != NC_NOERR)
        return closed == NC_ENOMEM ? QEL_ERR_MEMORY : QEL_ERR_WRITE_DATA;
    return write_image(path, image.io);
}

}  // namespace

int qel_save_netcdf_grid(qel_safe_output &output, const qel_gmt_header &h, int type,
                         const float *grid)
{
    if (type != QEL_TYPE_FLOAT && type != QEL_TYPE_SHORT)
        return QEL_ERR_GRID_FORMAT;
    if (const int status = write_file(output.path(), h, type, grid))
        return status;
    return output.commit();
}

#endif
