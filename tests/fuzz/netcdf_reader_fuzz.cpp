// netCDF grids built from the fuzzer's bytes: coordinates (any doubles, in
// any order, evenly spaced or not), registration and range attributes, value
// type, scale, offset and fill (each of one to four values), and the region
// asked for. The reader's own
// logic (the frame, the sub-region, the hyperslabs, the value rules) must
// answer with one of its statuses and an array exactly as large as the header
// it reports.
#include <netcdf.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "grid/netcdf_frame.h"
#include "qel.h"

namespace {

struct reader {
    const uint8_t *data;
    size_t size;
    size_t at = 0;

    template <typename T>
    T take()
    {
        T v{};
        if (at + sizeof(T) <= size)
            std::memcpy(&v, data + at, sizeof(T));
        at += sizeof(T);
        return v;
    }
};

// Coordinates: a start and a step, some of them disturbed, or raw doubles.
std::vector<double> coordinates(reader &r, size_t n)
{
    std::vector<double> c(n);
    const uint8_t mode = r.take<uint8_t>();
    const double start = (mode & 1) ? r.take<double>() : static_cast<double>(r.take<int16_t>()) / 8;
    const double step = (mode & 2) ? r.take<double>() : static_cast<double>(r.take<int8_t>()) / 16;
    for (size_t k = 0; k < n; ++k) {
        c[k] = start + static_cast<double>(k) * step;
        if ((mode & 4) && r.take<uint8_t>() == 0)
            c[k] = r.take<double>();
    }
    return c;
}

void put_range(int nc, int var, reader &r)
{
    const uint8_t kind = r.take<uint8_t>() % 4;
    const double range[2] = {r.take<double>(), r.take<double>()};
    if (kind == 1)
        nc_put_att_double(nc, var, "actual_range", NC_DOUBLE, 2, range);
    else if (kind == 2)
        nc_put_att_double(nc, var, "valid_range", NC_DOUBLE, 2, range);
}

bool known_status(int status)
{
    return status == QEL_OK || status == QEL_ERR_GRID_FORMAT || status == QEL_ERR_MEMORY ||
           status == QEL_ERR_OPEN_READ || status == QEL_ERR_READ_HEADER ||
           status == QEL_ERR_READ_DATA || status == QEL_ERR_SUBREGION;
}

const std::string path = "/tmp/qel-fuzz-" + std::to_string(getpid()) + ".nc";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    reader r{data, size};
    const size_t nx = 1 + r.take<uint8_t>() % 40;
    const size_t ny = 1 + r.take<uint8_t>() % 40;
    const std::vector<double> x = coordinates(r, nx);
    const std::vector<double> y = coordinates(r, ny);
    const uint8_t flags = r.take<uint8_t>();
    const nc_type types[4] = {NC_SHORT, NC_INT, NC_FLOAT, NC_DOUBLE};
    const nc_type type = types[flags % 4];

    int nc = -1;
    if (nc_create(path.c_str(), NC_CLOBBER, &nc) != NC_NOERR)
        return 0;
    int dx, dy, vx, vy, vz;
    nc_def_dim(nc, "x", nx, &dx);
    nc_def_dim(nc, "y", ny, &dy);
    nc_def_var(nc, "x", NC_DOUBLE, 1, &dx, &vx);
    nc_def_var(nc, "y", NC_DOUBLE, 1, &dy, &vy);
    const int dims[2] = {dy, dx};
    nc_def_var(nc, "z", type, 2, dims, &vz);
    if (flags & 4)
        nc_put_att_text(nc, vx, "units", 12, "degrees_east");
    // An attribute of one value, or of up to four for a byte of 64 and more.
    auto values = [&r](auto first) {
        return std::vector<decltype(first)>(1 + r.take<uint8_t>() / 64, first);
    };
    if (flags & 8) {
        const std::vector<int> node_offset = values(static_cast<int>(r.take<int8_t>()));
        nc_put_att_int(nc, NC_GLOBAL, "node_offset", NC_INT, node_offset.size(), node_offset.data());
    }
    put_range(nc, vx, r);
    put_range(nc, vy, r);
    if (flags & 16) {
        const std::vector<double> scale = values(static_cast<double>(r.take<float>()));
        const std::vector<double> offset = values(static_cast<double>(r.take<float>()));
        nc_put_att_double(nc, vz, "scale_factor", NC_DOUBLE, scale.size(), scale.data());
        nc_put_att_double(nc, vz, "add_offset", NC_DOUBLE, offset.size(), offset.data());
    }
    if (flags & 32) {
        // netCDF itself takes one _FillValue only.
        const std::vector<double> fill = values(static_cast<double>(r.take<int16_t>()));
        if (flags & 64)
            nc_put_att_double(nc, vz, "_FillValue", type, 1, fill.data());
        else
            nc_put_att_double(nc, vz, "missing_value", type, fill.size(), fill.data());
    }
    nc_enddef(nc);
    nc_put_var_double(nc, vx, x.data());
    nc_put_var_double(nc, vy, y.data());
    std::vector<double> z(nx * ny);
    for (double &v : z)
        v = r.take<int16_t>();
    nc_put_var_double(nc, vz, z.data());
    if (nc_close(nc) != NC_NOERR)
        return 0;

    qel_region asked{0, 0, 0, 0};
    if (flags & 128)
        asked = {r.take<double>(), r.take<double>(), r.take<double>(), r.take<double>()};

    // Arrays of 2^32 bytes end the process (exit 31), by design: the frame
    // tells the size of the load beforehand, and far below that it is harmless.
    qel_netcdf_frame_input in;
    in.x.start(nx, x[0], nx > 1 ? x[1] : x[0], x[nx - 1]);
    in.x.scan(x.data(), 0, nx);
    in.y.start(ny, y[0], ny > 1 ? y[1] : y[0], y[ny - 1]);
    in.y.scan(y.data(), 0, ny);
    qel_netcdf_frame frame{};
    std::string reason;
    if (qel_frame_netcdf_grid(in, &frame, &reason) == QEL_OK && (flags & 128)) {
        const double cols = std::fabs(asked.east - asked.west) / frame.header.x_inc + 2;
        const double rows = std::fabs(asked.north - asked.south) / frame.header.y_inc + 2;
        if (!(cols * rows * 4 < 0x1p30))
            return 0;
    }

    qel_region region = asked;
    qel_grid_header header{-7, -7, -7};
    int gridline = -7;
    float *grid = nullptr;
    qel_sources sources{};
    const int status = qel_load_gmtgrid(path.c_str(), &region, &header, &gridline, QEL_TYPE_FLOAT,
                                        (flags & 2) ? &sources : nullptr, &grid);
    QEL_FUZZ_CHECK(known_status(status));
    if (status == QEL_OK) {
        qel_fuzz_check_loaded(header, gridline, grid);
    }
    qel_free(grid);
    qel_free(sources.lon);
    qel_free(sources.lat);
    return 0;
}
