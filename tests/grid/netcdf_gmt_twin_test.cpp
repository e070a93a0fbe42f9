// netCDF grids load exactly as the native twins that GMT converts them to:
// the same region, registration, size and value bits, whole and in parts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "grid/gmt_runner.h"
#include "grid/grid_files.h"
#include "grid/grid_load.h"
#include "qel.h"

#ifdef QEL_HAVE_NETCDF
#include "grid/netcdf_files.h"

using namespace grid_test;

namespace {

// A region to the last bit, for comparison and for the failure message.
std::string exact(const qel_region &r)
{
    char text[128];
    std::snprintf(text, sizeof text, "%.17g/%.17g/%.17g/%.17g", r.west, r.east, r.south, r.north);
    return text;
}

// Bits with every NaN as one pattern: GMT marks no data with its own NaN.
std::vector<uint32_t> same_nan(std::vector<uint32_t> bits)
{
    for (uint32_t &b : bits)
        if ((b & 0x7F800000u) == 0x7F800000u && (b & 0x007FFFFFu) != 0)
            b = 0x7FC00000u;
    return bits;
}

class NetcdfTwin : public Gmt {
protected:
    // Loads name.nc (or name.nc?var) and GMT's native twin of it, whole and in
    // the given sub-region, and expects the same results from both.
    void expect_twins(const std::string &name, const std::string &variable = "",
                      qel_region part = whole_grid)
    {
        const std::string nc = dir.file(name + ".nc") + (variable.empty() ? "" : "?" + variable);
        gmt("grdconvert '" + name + ".nc" + (variable.empty() ? "" : "?" + variable) + "' " + name +
            ".b=bf");
        for (const qel_region &requested : {whole_grid, part}) {
            load_result ours(nc, requested, QEL_TYPE_FLOAT);
            load_result twin(dir.file(name + ".b"), requested, QEL_TYPE_FLOAT);
            // A part outside the grid is refused by both alike.
            ASSERT_EQ(ours.status, twin.status);
            if (twin.status != 0)
                continue;
            EXPECT_EQ(exact(ours.region), exact(twin.region));
            EXPECT_EQ(ours.gridline, twin.gridline);
            EXPECT_EQ(ours.header.nx, twin.header.nx);
            EXPECT_EQ(ours.header.ny, twin.header.ny);
            EXPECT_EQ(same_nan(ours.bits()), same_nan(twin.bits()));
            if (requested.west == part.west && requested.east == part.east)
                break;
        }
    }
};

std::vector<double> some_values(std::mt19937 &random, std::size_t n)
{
    std::uniform_real_distribution<double> depth(-6000.0, 300.0);
    std::vector<double> v(n);
    for (double &x : v)
        x = random() % 13 == 0 ? NAN : std::round(depth(random) * 8) / 8;
    return v;
}

TEST_F(NetcdfTwin, FramesFollowGmtsRules)
{
    // Frames as bathymetry ships: cell centres without any attribute (GEBCO
    // at 15", ETOPO at 1'), over either longitude convention, latitudes
    // either way, and what GMT writes itself (node_offset, actual_range).
    struct row {
        const char *what;
        double x0, y0, step;
        std::size_t nx, ny;
        bool north_first;
        int node_offset;
        bool ranges;
    };
    const double s15 = 1.0 / 240.0, s1 = 1.0 / 60.0, s5 = 5.0 / 60.0;
    const row rows[] = {
        {"GEBCO's 15-second global rows", -180 + s15 / 2, 60 - s15 / 2, -s15, 86400, 3, true, -1, false},
        {"ETOPO's 1-minute global rows", -180 + s1 / 2, -50 + s1 / 2, s1, 21600, 3, false, -1, false},
        {"GMT's 1-minute global nodes", 0, -40, s1, 21601, 3, false, 0, true},
        {"15-second cell centres, north first", 130 + s15 / 2, 40 - s15 / 2, -s15, 36, 24, true, -1, false},
        {"1-minute cell centres over 0..360", 355 + s1 / 2, -60 + s1 / 2, s1, 50, 20, false, -1, false},
        {"15-second cell centres from the date line", -180 + s15 / 2, -10 + s15 / 2, s15, 40, 30, false, -1, false},
        {"1-minute nodes, GMT's attributes", -30, 10, s1, 61, 31, false, 0, true},
        {"5-minute cells, GMT's attributes", 140, -5, s5, 25, 13, false, 1, true},
        {"5-minute nodes, north first", 200, 20, -s5, 13, 25, true, -1, false},
        {"quarter-degree nodes across Greenwich", -10, 30, 0.25, 81, 41, false, -1, true},
        {"whole-degree cell centres, north first", -179.5, 89.5, -1.0, 360, 180, true, -1, false},
        {"10-minute nodes over 120..300", 120, -65, 1.0 / 6.0, 1081, 781, false, -1, false},
    };
    std::mt19937 random(20261221);
    for (const row &t : rows) {
        SCOPED_TRACE(t.what);
        nc_spec s;
        s.x = axis(t.x0, std::fabs(t.step), t.nx);
        s.y = axis(t.y0, t.step, t.ny);
        s.node_offset = t.node_offset;
        s.ranges = t.ranges;
        s.values = some_values(random, t.nx * t.ny);
        // A global gridline grid repeats its first column as its last.
        if (t.node_offset == 0 && t.nx * t.step == 360 + t.step)
            for (std::size_t j = 0; j < t.ny; ++j)
                s.values[j * t.nx + t.nx - 1] = s.values[j * t.nx];
        write_nc(dir.file("t.nc"), s);
        const double lo_x = s.x.front();
        const double lo_y = std::min(s.y.front(), s.y.back());
        const double d = std::fabs(t.step);
        expect_twins("t", "", {lo_x + 3 * d, lo_x + 9 * d, lo_y + 2 * d, lo_y + 7 * d});
    }
}

TEST_F(NetcdfTwin, RandomFramesFollowGmtsRules)
{
    // Frames of every kind on whole degrees or minutes (QEL_TWIN_SEED picks
    // another set): node or cell-centre
    // positions, whole, quarter, third, tenth, minute and 15-second steps,
    // latitudes either way, with and without the registration attribute,
    // range attributes and geographic units.
    const double steps[] = {1.0, 0.25, 1.0 / 3.0, 1.0 / 60.0, 1.0 / 240.0, 0.5, 0.1};
    const char *seed = std::getenv("QEL_TWIN_SEED");
    std::mt19937 random(seed != nullptr ? std::strtoul(seed, nullptr, 10) : 20261221u);
    for (int k = 0; k < 150; ++k) {
        nc_spec s;
        const double step = steps[random() % 7];
        const std::size_t nx = 3 + random() % 40, ny = 3 + random() % 40;
        const bool centred = random() % 2 == 0;
        const double half = centred ? 0.5 * step : 0.0;
        const double unit = random() % 2 == 0 ? 1.0 : 1.0 / 60.0;
        const double x_first = (static_cast<double>(random() % 720) - 360.0) * unit + half;
        const double y_first = (static_cast<double>(random() % 120) - 60.0) * unit + half;
        s.x = axis(x_first, step, nx);
        s.y = axis(y_first, step, ny);
        if (random() % 2 == 0)
            std::reverse(s.y.begin(), s.y.end());
        const unsigned flags = static_cast<unsigned>(random());
        s.node_offset = flags % 3 == 0 ? -1 : static_cast<int>(flags % 3) - 1;
        if (flags & 8)
            s.node_offset = centred ? 1 : 0;
        s.ranges = (flags & 16) != 0;
        if (flags & 32)
            s.x_units = s.y_units = "";
        s.values = some_values(random, nx * ny);
        SCOPED_TRACE("case " + std::to_string(k) + ": step " + std::to_string(step) + ", x0 " +
                     std::to_string(s.x[0]) + ", y0 " + std::to_string(s.y[0]) + ", " +
                     std::to_string(nx) + " x " + std::to_string(ny) + ", node_offset " +
                     std::to_string(s.node_offset) + (s.ranges ? ", ranges" : "") +
                     (s.x_units.empty() ? ", no units" : ""));
        write_nc(dir.file("r.nc"), s);
        const double lo_x = std::min(s.x.front(), s.x.back());
        const double lo_y = std::min(s.y.front(), s.y.back());
        expect_twins("r", "", {lo_x + step, lo_x + 2 * step, lo_y + step, lo_y + 2 * step});
    }
}

TEST_F(NetcdfTwin, ValuesFollowGmtsRules)
{
    // 16- and 32-bit integers with scale, offset and either no-data mark,
    // floats and doubles, in every file format, compressed or not.
    struct row {
        const char *what;
        int format;
        bool compress;
        nc_type type;
        bool scale;
        const char *fill_name;
        double fill;
    };
    const row rows[] = {
        {"short, scale and offset, _FillValue, classic", 0, false, NC_SHORT, true, "_FillValue", -32768},
        {"short, scale and offset, missing_value, netCDF-4 compressed", NC_NETCDF4, true, NC_SHORT, true,
         "missing_value", 32767},
        {"int, scale and offset, 64-bit offset", NC_64BIT_OFFSET, false, NC_INT, true, "_FillValue", -99999},
        {"float, _FillValue, netCDF-4 compressed", NC_NETCDF4, true, NC_FLOAT, false, "_FillValue", -9999},
        {"float, NaN only", NC_NETCDF4, false, NC_FLOAT, false, nullptr, 0},
        {"double, missing_value, classic", 0, false, NC_DOUBLE, false, "missing_value", 1e20},
    };
    std::mt19937 random(7);
    for (const row &t : rows) {
        SCOPED_TRACE(t.what);
        nc_spec s;
        s.format = t.format;
        s.compress = t.compress;
        s.value_type = t.type;
        s.x = axis(-180.0 + 0.125, 0.25, 37);
        s.y = axis(-10.0, 0.25, 21);
        s.values = some_values(random, 37 * 21);
        s.has_scale = t.scale;
        s.scale = 0.3;
        s.offset = -1234.5;
        for (double &v : s.values) {
            if (std::isnan(v))
                v = t.fill_name != nullptr ? t.fill : v;
            else if (t.scale)
                v = std::round((v - s.offset) / s.scale) / (t.type == NC_SHORT ? 4 : 1);
        }
        s.has_fill = t.fill_name != nullptr;
        if (s.has_fill) {
            s.fill_name = t.fill_name;
            s.fill = t.fill;
        }
        write_nc(dir.file("v.nc"), s);
        expect_twins("v", "", {-179.0, -175.5, -9.0, -5.25});
    }
}

TEST_F(NetcdfTwin, NamedVariableAndGlobalCellCentres)
{
    // GEBCO's layout: cell centres over the whole circle without a
    // registration attribute, the first 2-D variable not the one wanted.
    nc_spec s;
    s.x = axis(-179.5, 1.0, 360);
    s.y = axis(89.5, -1.0, 180);
    std::mt19937 random(11);
    s.values = some_values(random, 360 * 180);
    s.name = "elevation";
    write_nc(dir.file("g.nc"), s);
    {
        load_result r(dir.file("g.nc"), whole_grid, QEL_TYPE_FLOAT);
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(r.gridline, 0);
        EXPECT_EQ(r.region.west, -180.0);
        EXPECT_EQ(r.region.east, 180.0);
    }
    // Across the date line: two reads, one from each end of the rows.
    expect_twins("g", "elevation", {170.0, 190.0, -20.0, 20.0});
}

}  // namespace

#endif
