// netCDF files for the tests, written through netCDF-C with every layout
// choice explicit: coordinate order and type, attributes, value type, format.
#ifndef QEL_TESTS_GRID_NETCDF_FILES_H
#define QEL_TESTS_GRID_NETCDF_FILES_H

#include <netcdf.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace grid_test {

// A caller must fill x, y and values; the other defaults give an uncompressed netCDF-4 grid of
// floats named z.
struct nc_spec {
    int format = NC_NETCDF4;  // or 0 (classic), NC_64BIT_OFFSET
    bool compress = false;    // chunked 16 x 16 with deflate (netCDF-4 only)
    std::vector<double> x, y;  // coordinates in file order
    nc_type coord_type = NC_DOUBLE;
    nc_type value_type = NC_FLOAT;
    // No scaling is applied on writing: with scale 0.3 and offset -1234.5, a 100 given here stands
    // for -1204.5.
    std::vector<double> values;  // y.size() rows of x.size(), in file order, stored as given
    std::string x_units = "degrees_east";
    std::string y_units = "degrees_north";
    int node_offset = -1;        // -1: no attribute
    bool ranges = false;         // actual_range on x and y, from the coordinates
    bool has_scale = false;
    double scale = 1, offset = 0;
    bool has_fill = false;
    double fill = 0;
    const char *fill_name = "_FillValue";
    const char *name = "z";
};

inline void nc_check(int status, const char *what)
{
    if (status != NC_NOERR)
        throw std::runtime_error(std::string(what) + ": " + nc_strerror(status));
}

// Dimensions, variables and attributes all come before nc_enddef, and the data after it, an order
// the classic formats require. An existing file is replaced.
inline void write_nc(const std::string &path, const nc_spec &s)
{
    int nc = -1;
    nc_check(nc_create(path.c_str(), NC_CLOBBER | s.format, &nc), "create");
    int dx, dy, vx, vy, vz;
    nc_check(nc_def_dim(nc, "x", s.x.size(), &dx), "dim x");
    nc_check(nc_def_dim(nc, "y", s.y.size(), &dy), "dim y");
    nc_check(nc_def_var(nc, "x", s.coord_type, 1, &dx, &vx), "var x");
    nc_check(nc_def_var(nc, "y", s.coord_type, 1, &dy, &vy), "var y");
    // The slowest dimension comes first, so x varies fastest and values are laid out row by row.
    const int dims[2] = {dy, dx};
    nc_check(nc_def_var(nc, s.name, s.value_type, 2, dims, &vz), "var z");
    if (s.compress) {
        // A chunk may not be longer than a fixed dimension, so a compressed grid needs at least 16
        // positions on each axis.
        const size_t chunks[2] = {16, 16};
        nc_check(nc_def_var_chunking(nc, vz, NC_CHUNKED, chunks), "chunking");
        nc_check(nc_def_var_deflate(nc, vz, 1, 1, 1), "deflate");
    }
    if (!s.x_units.empty())
        nc_check(nc_put_att_text(nc, vx, "units", s.x_units.size(), s.x_units.c_str()), "units");
    if (!s.y_units.empty())
        nc_check(nc_put_att_text(nc, vy, "units", s.y_units.size(), s.y_units.c_str()), "units");
    if (s.ranges) {
        const double rx[2] = {s.x.front(), s.x.back()};
        double ry[2] = {s.y.front(), s.y.back()};
        // The range is written low to high even when rows run north first: y from 40 down to 30
        // gives 30, 40. The x range is not swapped, so x should ascend.
        if (ry[0] > ry[1])
            std::swap(ry[0], ry[1]);
        nc_check(nc_put_att_double(nc, vx, "actual_range", NC_DOUBLE, 2, rx), "range");
        nc_check(nc_put_att_double(nc, vy, "actual_range", NC_DOUBLE, 2, ry), "range");
    }
    // Zero is a registration of its own and must be written; only a negative value leaves the
    // attribute out.
    if (s.node_offset >= 0)
        nc_check(nc_put_att_int(nc, NC_GLOBAL, "node_offset", NC_INT, 1, &s.node_offset), "reg");
    if (s.has_scale) {
        nc_check(nc_put_att_double(nc, vz, "scale_factor", NC_DOUBLE, 1, &s.scale), "scale");
        nc_check(nc_put_att_double(nc, vz, "add_offset", NC_DOUBLE, 1, &s.offset), "offset");
    }
    // The mark takes the variable's own type, which netCDF demands of _FillValue.
    if (s.has_fill)
        nc_check(nc_put_att_double(nc, vz, s.fill_name, s.value_type, 1, &s.fill), "fill");
    nc_check(nc_enddef(nc), "enddef");
    nc_check(nc_put_var_double(nc, vx, s.x.data()), "put x");
    nc_check(nc_put_var_double(nc, vy, s.y.data()), "put y");
    nc_check(nc_put_var_double(nc, vz, s.values.data()), "put z");
    nc_check(nc_close(nc), "close");
}

// n positions from first, step apart.
inline std::vector<double> axis(double first, double step, std::size_t n)
{
    // Each position is computed from first rather than from its neighbour, so rounding does not
    // build up along a long axis. A negative step runs downwards: axis(89.5, -1, 180) ends at
    // -89.5.
    std::vector<double> a(n);
    for (std::size_t k = 0; k < n; ++k)
        a[k] = first + static_cast<double>(k) * step;
    return a;
}

}  // namespace grid_test

#endif
