// The ETOPO relief that Debian's ferret-datasets ships, under its own names
// (.cdf): from a source whose front must cross each grid's seam, the stations
// get the same ETA table, to the printed digit, as from an exactly periodic
// twin of the same depths made here (the joined frame is the twin's), and the
// travel-time grids open in GMT as global grids.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#ifdef QEL_HAVE_NETCDF
#include "grid/grid_files.h"
#include "grid/netcdf_files.h"

using namespace grid_test;

namespace {

const std::string etopo_dir = "/usr/share/ferret-vis/data";

bool in_ci()
{
    const char *ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}

struct run_result {
    int code = -1;
    std::string out;
    std::string err;
};

std::string slurp(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The client (or gmt) in dir; standard error through a file.
run_result run(const temp_dir &dir, const std::string &command)
{
    const std::string d = dir.path().string();
    const std::string line = "cd '" + d + "' && TZ=UTC HOME='" + d + "' GMT_TMPDIR='" + d +
                             "' GMT_USERDIR='" + d + "' " + command + " 2>'" + d + "/stderr.txt'";
    run_result r;
    FILE *pipe = popen(line.c_str(), "r");
    if (pipe == nullptr)
        return r;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        r.out.append(buffer, n);
    const int status = pclose(pipe);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.err = slurp(dir.file("stderr.txt"));
    return r;
}

std::string client(const std::string &args)
{
    return std::string("'") + QEL_CLIENT_PATH + "' " + args;
}

// The shipped depths on exact coordinates: distinct columns of 360/m from
// west (cells or nodes, nodes with the first repeated as the last), rows of
// 180/ny (cells) or 180/(ny - 1) (nodes) from the South Pole.
void write_twin(const std::string &shipped, const std::string &twin, bool cells, int distinct,
                double west)
{
    int nc = -1;
    nc_check(nc_open(shipped.c_str(), NC_NOWRITE, &nc), "open");
    int var = -1;
    nc_check(nc_inq_varid(nc, "ROSE", &var), "ROSE");
    int dims[2];
    nc_check(nc_inq_vardimid(nc, var, dims), "dims");
    std::size_t ny = 0, nx = 0;
    nc_check(nc_inq_dimlen(nc, dims[0], &ny), "ny");
    nc_check(nc_inq_dimlen(nc, dims[1], &nx), "nx");
    std::vector<float> z(ny * nx);
    nc_check(nc_get_var_float(nc, var, z.data()), "values");
    float fill = 0;
    nc_check(nc_get_att_float(nc, var, "_FillValue", &fill), "fill");
    nc_close(nc);

    nc_spec s;
    const std::size_t columns = static_cast<std::size_t>(distinct) + (cells ? 0 : 1);
    const double half = cells ? 0.5 : 0.0;
    for (std::size_t i = 0; i < columns; ++i)
        s.x.push_back(west + (static_cast<double>(i) + half) * 360.0 / distinct);
    const double rows = static_cast<double>(ny) - (cells ? 0 : 1);
    for (std::size_t j = 0; j < ny; ++j)
        s.y.push_back(-90.0 + (static_cast<double>(j) + half) * 180.0 / rows);
    s.values.reserve(ny * columns);
    for (std::size_t j = 0; j < ny; ++j)
        for (std::size_t i = 0; i < columns; ++i)
            s.values.push_back(z[j * nx + i % static_cast<std::size_t>(distinct)]);
    s.has_fill = true;
    s.fill = fill;
    write_nc(twin, s);
}

TEST(EtopoSeam, FrontsCrossTheSeamAsOnTheExactTwin)
{
    const char *med = "3.05 36.78 Algiers\n2.64 39.56 Palma\n8.90 44.40 Genoa\n"
                      "14.27 40.84 Naples\n23.62 37.94 Piraeus\n";
    const char *atlantic = "18.43 -33.91 Cape Town\n-14.40 -7.92 Ascension\n"
                           "-57.53 -38.03 Mar del Plata\n";
    const struct {
        const char *file;
        const char *source;
        const char *stations;
        bool cells;
        int distinct;
        double west;
        bool joined;  // exact already otherwise
    } cases[] = {
        // Gulf of Cadiz: the seam at 0 degrees lies on the way into the Mediterranean.
        {"etopo5.cdf", "-E-10.5/36.0", med, false, 4320, 0, true},
        // Sumatra: the seam at 20 E lies between it and the Atlantic.
        {"etopo20.cdf", "-E95.85/3.32", atlantic, true, 1080, 20, true},
        {"etopo60.cdf", "-E95.85/3.32", atlantic, true, 360, 20, false},
    };
    const bool have_gmt = std::system("command -v gmt >/dev/null 2>&1") == 0;
    if (!have_gmt && in_ci())
        ADD_FAILURE() << "gmt is not installed, and CI needs it";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const std::string shipped = etopo_dir + "/" + c.file;
        if (!std::filesystem::exists(shipped)) {
            if (in_ci())
                ADD_FAILURE() << shipped << " is missing, and CI needs ferret-datasets";
            else
                std::printf("skipped: %s is missing (Debian package ferret-datasets)\n",
                            shipped.c_str());
            continue;
        }
        temp_dir dir;
        std::ofstream(dir.file("stations.txt")) << c.stations;
        write_twin(shipped, dir.file("twin.nc"), c.cells, c.distinct, c.west);
        const std::string args = std::string(" ") + c.source + " -N16 -h -Astations.txt -V";
        const run_result ours = run(dir, client("'" + shipped + "'" + args + " -Tout.nc"));
        const run_result twin = run(dir, client("twin.nc" + args + " -Ttwin_out.nc"));
        ASSERT_EQ(ours.code, 0) << ours.err;
        ASSERT_EQ(twin.code, 0) << twin.err;
        EXPECT_EQ(ours.out.find("N/A"), std::string::npos) << ours.out;
        EXPECT_EQ(ours.out, twin.out);
        EXPECT_EQ(ours.err.find(shipped + ": longitudes ") != std::string::npos, c.joined)
            << ours.err;
        EXPECT_EQ(twin.err.find("joined at the seam"), std::string::npos) << twin.err;

        if (!have_gmt)
            continue;
        // GMT sees the whole circle and the twin's frame, and draws the grid.
        const run_result info = run(dir, "gmt grdinfo -C out.nc");
        const run_result twin_info = run(dir, "gmt grdinfo -C twin_out.nc");
        ASSERT_EQ(info.code, 0) << info.err;
        const std::string frame = info.out.substr(info.out.find('\t'));
        EXPECT_EQ(frame, twin_info.out.substr(twin_info.out.find('\t')));
        std::istringstream fields(frame);
        double west = 0, east = 0;
        fields >> west >> east;
        EXPECT_EQ(east - west, 360.0) << info.out;
        const run_result image = run(dir, "GMT_END_SHOW=off gmt grdimage out.nc -JQ12c -png map");
        EXPECT_EQ(image.code, 0) << image.err;
        EXPECT_TRUE(std::filesystem::exists(dir.file("map.png")));
    }
}

}  // namespace

#endif
