// Global netCDF grids whose longitudes close the circle only to within a
// fraction of an increment are joined at the seam: the exact frame, no node
// moved farther than the tolerance, the same values; every other grid keeps
// the frame it had.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "grid/netcdf_frame.h"
#include "qel.h"

#ifdef QEL_HAVE_NETCDF
#include "grid/grid_files.h"
#include "grid/grid_load.h"
#include "grid/netcdf_files.h"
#endif

namespace {

qel_netcdf_axis scanned(const std::vector<double> &c, const std::string &units, bool modulo)
{
    qel_netcdf_axis a;
    a.start(c.size(), c[0], c[1], c.back());
    a.scan(c.data(), 0, c.size());
    a.units = units;
    a.modulo = modulo;
    return a;
}

std::vector<double> coordinates(double first, double step, std::size_t n, bool single)
{
    std::vector<double> c(n);
    for (std::size_t k = 0; k < n; ++k) {
        const double v = first + static_cast<double>(k) * step;
        c[k] = single ? static_cast<double>(static_cast<float>(v)) : v;
    }
    return c;
}

TEST(NetcdfSeam, FramesThatCloseTheCircle)
{
    const double e5 = 0.08333410511692521;  // ETOPO 5's stored step, 1/12 + 7.7e-7
    const double long_step = (360 + 0.0033) / 4320;
    struct row {
        const char *what;
        double first, step;
        std::size_t n;
        bool single;  // coordinates stored as floats
        const char *units;
        bool modulo;
        int node_offset;
        bool cells;  // the registration the frame finds
        // expected: -1 not joined, else the frame's column count
        int nx;
        double west;
        // rows other than exact whole degrees from pole to pole
        double y_first = 0, y_step = 0;
        int ny = 0;
    };
    const row rows[] = {
        {"nodes of a step 0.04 increments long in all, no repeat (ETOPO 5')", 0, e5, 4320, false,
         "degrees_east", true, -1, false, 4321, 0},
        {"cells with the repeat, 7-digit coordinates (ETOPO 20')", 20.1666667, 0.3333333, 1081,
         false, "degrees_east", true, -1, true, 1080, 20, -89.8333333, 0.3333333, 540},
        {"exact cells from 20.5 (ETOPO 60')", 20.5, 1, 360, false, "degrees_east", true, -1, true,
         -1, 0},
        {"exact nodes with the repeat", -180, 0.25, 1441, false, "degrees_east", false, 0, false,
         -1, 0},
        {"nodes with the repeat, single precision: exact by the bounds", 0, 1.0 / 12, 4321, true,
         "degrees_east", false, -1, false, -1, 0},
        {"exact nodes without the repeat, rows short of the poles", -180, 0.5, 720, false,
         "degrees_east", false, 0, false, 721, -180, -80.001, 1, 161},
        {"nodes with the repeat, 0.04 increments long", 0, long_step, 4321, false, "degrees_east",
         false, -1, false, 4321, 0},
        {"cells of the attribute, a hair long", 0.5, 1.0 + 1e-6, 360, false, "longitude", false, 1,
         true, 360, 0},
        {"cells a hair long, single precision", -179.5, 1.0 + 1e-6, 360, true, "degrees_east",
         false, -1, true, 360, -180},
        {"cells 0.2 increments short: a regional grid", 0.5, 1.0 - 0.2 / 360, 360, false,
         "degrees_east", false, -1, true, -1, 0},
        {"nodes 0.2 increments long without the repeat", 0, 1.0 + 0.2 / 360, 360, false,
         "degrees_east", false, 0, false, -1, 0},
        {"no geographic units", 0.5, 1.0 + 1e-6, 360, false, "x [m]", false, -1, true, -1, 0},
        {"no units, but modulo", 0.5, 1.0 + 1e-6, 360, false, "", true, -1, true, 360, 0},
    };
    for (const row &t : rows) {
        SCOPED_TRACE(t.what);
        const std::vector<double> x = coordinates(t.first, t.step, t.n, t.single);
        qel_netcdf_frame_input in;
        in.x = scanned(x, t.units, t.modulo);
        const bool polar = t.ny == 0;
        const int rows_y = !polar ? t.ny : t.cells ? 180 : 181;
        in.y = scanned(polar ? coordinates(t.cells ? -89.5 : -90, 1, rows_y, false)
                             : coordinates(t.y_first, t.y_step, rows_y, false),
                       "degrees_north", false);
        in.node_offset = t.node_offset;
        qel_netcdf_frame f{};
        std::string reason;
        ASSERT_EQ(qel_frame_netcdf_grid(in, &f, &reason), 0) << reason;
        EXPECT_EQ(f.header.node_offset, t.cells ? 1 : 0);
        EXPECT_EQ(f.file_nx, static_cast<int>(t.n));
        EXPECT_EQ(f.seam.joined, t.nx >= 0);
        EXPECT_EQ(qel_describe_seam(f).empty(), t.nx < 0);
        if (t.nx < 0) {
            EXPECT_EQ(f.header.nx, static_cast<int>(t.n));
            continue;
        }
        const qel_gmt_header &h = f.header;
        const int pixel = h.node_offset;
        const int distinct = h.nx - (pixel ? 0 : 1);
        EXPECT_EQ(h.nx, t.nx);
        EXPECT_EQ(f.seam.added, t.nx - static_cast<int>(t.n));
        EXPECT_EQ(h.x_min, t.west);
        EXPECT_EQ(h.x_max, t.west + 360);
        EXPECT_EQ(h.x_inc, 360.0 / distinct);
        EXPECT_LT(std::fabs(h.x_max - h.x_min - 360), 1e-8);
        // Every coordinate within the tolerance of its node, and the bound told.
        double farthest = 0;
        for (std::size_t k = 0; k < t.n; ++k) {
            const double node = h.x_min + (static_cast<double>(k) + 0.5 * pixel) * h.x_inc;
            farthest = std::fmax(farthest, std::fabs(x[k] - node));
        }
        EXPECT_LE(farthest / h.x_inc, f.seam.moved + 1e-9);
        EXPECT_LE(f.seam.moved, qel_seam_tolerance);
        // The same rows; from pole to pole exactly when they reach nearly so.
        EXPECT_EQ(h.ny, rows_y);
        if (!polar && t.y_first > -89) {
            EXPECT_FALSE(f.seam.poles);
            EXPECT_EQ(h.y_min, t.y_first);
            continue;
        }
        EXPECT_EQ(h.y_min, -90);
        EXPECT_EQ(h.y_max, 90);
        EXPECT_EQ(h.y_inc, 180.0 / (rows_y - (pixel ? 0 : 1)));
        EXPECT_EQ(f.seam.poles, !polar);
    }
}

#ifdef QEL_HAVE_NETCDF

using namespace grid_test;

TEST(NetcdfSeam, JoinedGridsLoadTheFilesColumns)
{
    // Nodes without the repeat gain it; cells with it lose it. Whole, and in a
    // region across the seam.
    struct row {
        const char *what;
        double first, step;
        std::size_t n;
        int kept;   // file columns a row of the joined grid holds, from the first
        bool adds;  // and then the first once more
    };
    const row rows[] = {
        {"10-degree nodes 0..350, a hair short", 0, 10 - 1e-6, 36, 36, true},
        {"10-degree cells 5..365, the last repeating the first", 5, 10 + 1e-6, 37, 36, false},
    };
    for (const row &t : rows) {
        SCOPED_TRACE(t.what);
        temp_dir dir;
        nc_spec s;
        s.x = axis(t.first, t.step, t.n);
        s.y = axis(-80, 10, 17);
        for (std::size_t j = 0; j < s.y.size(); ++j)
            for (std::size_t i = 0; i < t.n; ++i)
                s.values.push_back(static_cast<double>(j * 1000 + i % t.kept));
        write_nc(dir.file("s.nc"), s);
        const int nx = t.kept + (t.adds ? 1 : 0);
        const load_result whole(dir.file("s.nc"), whole_grid, QEL_TYPE_FLOAT);
        ASSERT_EQ(whole.status, 0);
        ASSERT_EQ(whole.header.nx, nx);
        EXPECT_EQ(whole.region.east - whole.region.west, 360.0);
        for (int j = 0; j < whole.header.ny; ++j)
            for (int i = 0; i < nx; ++i)
                ASSERT_EQ(whole.grid[j * nx + i], (16 - j) * 1000 + i % t.kept) << i << ", " << j;
        // 40 degrees from 330 (nodes) or 320 (cells) across the seam.
        const double west = whole.region.west + 330 - (t.adds ? 0 : 5);
        const load_result part(dir.file("s.nc"), {west, west + 40, -60, 60}, QEL_TYPE_FLOAT);
        ASSERT_EQ(part.status, 0);
        const int width = part.header.nx;
        ASSERT_EQ(width, t.adds ? 5 : 4);
        for (int i = 0; i < width; ++i)
            EXPECT_EQ(std::fmod(part.grid[i], 1000.0), (33 + i) % 36) << i;
    }
}

#endif

}  // namespace
