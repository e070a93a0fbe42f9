// Grids exchanged with GMT itself: files that GMT writes load to the values
// that GMT prints, and files that the writer makes read back in GMT as written.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "grid/gmt_runner.h"
#include "grid/grid_files.h"
#include "grid/grid_load.h"
#include "qel.h"

using namespace grid_test;

namespace {

struct xyz {
    double x;
    double y;
    double z;  // NaN where GMT prints NaN
};

// Lines with fewer than three fields are skipped, blank ones included. A third field that is
// neither NaN nor a number makes std::stod throw, which fails the test.
std::vector<xyz> parse_xyz(const std::string &text)
{
    std::vector<xyz> out;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string x, y, z;
        if (!(fields >> x >> y >> z))
            continue;
        out.push_back({std::stod(x), std::stod(y), z == "NaN" ? NAN : std::stod(z)});
    }
    return out;
}

// A file that cannot be opened gives an empty text, hence no rows, and the node count check in
// expect_same_values then fails.
std::string read_text(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// The loaded values against GMT's: both north to south, west to east; float
// values bit for bit (GMT prints 12 digits, enough for any float).
void expect_same_values(const load_result &r, const std::vector<xyz> &gmt)
{
    // These assertions guard the indexing below, but they leave only this helper: the calling test
    // goes on after a failure.
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(static_cast<std::size_t>(r.header.nx) * r.header.ny, gmt.size());
    for (std::size_t k = 0; k < gmt.size(); ++k) {
        // NaN is unequal even to itself, so dry nodes need their own check.
        if (std::isnan(gmt[k].z))
            EXPECT_TRUE(std::isnan(r.grid[k])) << "node " << k;
        else
            EXPECT_EQ(r.grid[k], static_cast<float>(gmt[k].z)) << "node " << k;
    }
}

// The same grid with every number byte-reversed: nx, ny, node_offset, the
// ten doubles and each value; the texts stay.
std::vector<unsigned char> other_byte_order(std::vector<unsigned char> bytes, std::size_t value_size)
{
    // Swaps from both ends towards the middle, so it serves 2, 4 and 8 byte numbers alike.
    auto reverse = [&](std::size_t offset, std::size_t size) {
        for (std::size_t a = offset, b = offset + size - 1; a < b; ++a, --b)
            std::swap(bytes[a], bytes[b]);
    };
    for (std::size_t offset = 0; offset < 12; offset += 4)
        reverse(offset, 4);
    for (std::size_t offset = 12; offset < 92; offset += 8)
        reverse(offset, 8);
    // Values begin at byte 892; bytes 92 to 891 are the texts and are passed over. The bound
    // leaves an incomplete last value alone instead of reaching past the end.
    for (std::size_t offset = 892; offset + value_size <= bytes.size(); offset += value_size)
        reverse(offset, value_size);
    return bytes;
}

// Loads a GMT-made grid and compares it with GMT's listing of it, in the file's
// own byte order and in the other one.
void expect_loads_like_gmt(const temp_dir &dir, const std::string &path, int type,
                           const std::vector<xyz> &gmt)
{
    // Only the native load is held against GMT's listing. The swapped copy is then compared with
    // the native load, so a fault in byte order shows up separately.
    load_result native(path, whole_grid, type);
    expect_same_values(native, gmt);
    const std::string swapped_path = dir.file("swapped");
    // The value size must match the file: 4 bytes for floats, 2 for shorts. Each call overwrites
    // the same file in dir.
    write_file(swapped_path, other_byte_order(read_file(path), type == QEL_TYPE_FLOAT ? 4 : 2));
    load_result swapped(swapped_path, whole_grid, type);
    ASSERT_EQ(swapped.status, 0);
    EXPECT_EQ(swapped.bits(), native.bits());
    EXPECT_EQ(swapped.region.west, native.region.west);
    EXPECT_EQ(swapped.region.north, native.region.north);
    EXPECT_EQ(swapped.gridline, native.gridline);
}

// A plain TEST on stored files, so it also runs where gmt is not installed.
TEST(GmtFixture, GridsWrittenByGmtLoadToTheValuesItPrints)
{
    // Made once with: gmt grdmath -R-3/5/-2/4 -I1 -r X 10 MUL Y ADD 12 NAN 7 DIV
    // (=bf) and -I0.5 X 10 MUL Y ADD 12 NAN (=bs), listed with gmt grd2xyz.
    const std::string data = QEL_TEST_DATA "/grid/";
    temp_dir dir;
    {
        const std::vector<xyz> gmt = parse_xyz(read_text(data + "gmt_pixel.xyz"));
        load_result r(data + "gmt_pixel.b", whole_grid, QEL_TYPE_FLOAT);
        expect_same_values(r, gmt);
        EXPECT_EQ(r.gridline, 0);
        // Pixel registration counts cells: 8 / 1 = 8 columns and 6 / 1 = 6 rows.
        EXPECT_EQ(r.header.nx, 8);
        EXPECT_EQ(r.header.ny, 6);
        EXPECT_EQ(r.region.west, -3.0);
        EXPECT_EQ(r.region.north, 4.0);
        expect_loads_like_gmt(dir, data + "gmt_pixel.b", QEL_TYPE_FLOAT, gmt);
    }
    {
        const std::vector<xyz> gmt = parse_xyz(read_text(data + "gmt_gridline.xyz"));
        load_result r(data + "gmt_gridline.i2", whole_grid, QEL_TYPE_SHORT);
        expect_same_values(r, gmt);
        EXPECT_EQ(r.gridline, 1);
        // Gridline registration counts both edges: 8 / 0.5 + 1 = 17 columns and 6 / 0.5 + 1 = 13
        // rows.
        EXPECT_EQ(r.header.nx, 17);
        EXPECT_EQ(r.header.ny, 13);
        expect_loads_like_gmt(dir, data + "gmt_gridline.i2", QEL_TYPE_SHORT, gmt);
    }
}

TEST_F(Gmt, GridsWrittenByGmtLoadToTheValuesItPrints)
{
    struct row {
        const char *name;
        const char *registration;
        int type;
    };
    for (const row &t : {row{"g.b=bf", "", QEL_TYPE_FLOAT}, row{"p.b=bf", "-r", QEL_TYPE_FLOAT},
                         row{"g.i2=bs", "", QEL_TYPE_SHORT}, row{"p.i2=bs", "-r", QEL_TYPE_SHORT}}) {
        SCOPED_TRACE(t.name);
        // NAN blanks the nodes where 10x + y is exactly 12, such as x = 1, y = 2 on the gridline
        // grids; pixel centres lie 0.25 off and never hit it. Dividing by 3 gives fractions
        // without a finite decimal form, which puts the printed digits to the test.
        gmt(std::string("grdmath -R-7/5/-4/6 -I0.5 ") + t.registration +
            " X 10 MUL Y ADD 12 NAN 3 DIV = " + t.name);
        // The part from the equals sign on is GMT's format code and not in the name on disk:
        // "g.b=bf" is the file g.b.
        const std::string file = std::string(t.name).substr(0, std::string(t.name).find('='));
        const std::vector<xyz> listed = parse_xyz(gmt(std::string("grd2xyz ") + t.name));
        load_result r(dir.file(file), whole_grid, t.type);
        expect_same_values(r, listed);
        // Columns 1 to 4 are west, east, south and north, 9 and 10 the node counts, 11 the
        // registration. The size check keeps index 11 within the vector.
        const std::vector<std::string> info = grdinfo_columns(t.name);
        ASSERT_GE(info.size(), 12u);
        EXPECT_EQ(r.region.west, std::stod(info[1]));
        EXPECT_EQ(r.region.east, std::stod(info[2]));
        EXPECT_EQ(r.region.south, std::stod(info[3]));
        EXPECT_EQ(r.region.north, std::stod(info[4]));
        EXPECT_EQ(r.header.nx, std::stoi(info[9]));
        EXPECT_EQ(r.header.ny, std::stoi(info[10]));
        // GMT reports 0 for gridline and 1 for pixel, the reverse of the library's gridline flag.
        EXPECT_EQ(r.gridline, std::stoi(info[11]) == 0 ? 1 : 0);
        expect_loads_like_gmt(dir, dir.file(file), t.type, listed);
    }
}

TEST_F(Gmt, GlobalGridCutAcrossItsSeamLikeGmtCutsIt)
{
    // A periodic function, so that the repeated column equals the first.
    gmt("grdmath -Rg -I15 X COSD Y ADD = world.b=bf");
    gmt("grdcut world.b=bf -R-60/60/-45/60 -Gcut.b=bf");
    const std::vector<xyz> listed = parse_xyz(gmt("grd2xyz cut.b=bf"));
    // Both regions name the same area, since -60 is 300 and 60 is 420. Each must load the same
    // nodes and come back as 300 to 420. The size is 120 / 15 + 1 = 9 by 105 / 15 + 1 = 8.
    for (qel_region region : {qel_region{-60, 60, -45, 60}, qel_region{300, 420, -45, 60}}) {
        SCOPED_TRACE(region.west);
        load_result r(dir.file("world.b"), region, QEL_TYPE_FLOAT);
        expect_same_values(r, listed);
        EXPECT_EQ(r.header.nx, 9);
        EXPECT_EQ(r.header.ny, 8);
        EXPECT_EQ(r.region.west, 300.0);
        EXPECT_EQ(r.region.east, 420.0);
    }
}

TEST_F(Gmt, TravelTimeGridReadsBackInGmtAsWritten)
{
    double lon = 142.5, lat = 38.25;
    qel_sources sources{&lon, &lat, 0.0125, 1299822384, 1, 1};
    // Twelve values for 4 columns by 3 rows. Their extremes, 0 and 90.5, are what grdinfo must
    // report below, so a change here needs a change there.
    const std::vector<float> hours{0.25f, NAN, 2.0f, 1.5f, 0.0f, 12.125f, 3.3f, NAN, 90.5f,
                                   0.1f, 7.0f, 5.5f};
    // Spells out the position, origin time and rate set in sources above; the two must change
    // together.
    const char *remark =
        "142.5 38.25 3 11 2011 5 46 24 0.0125 [x, y, M, D, Y, hh, mm, ss (UTC), rate (s/km)]";
    struct row {
        const char *file;
        const char *gmt_name;
        int gridline;
        int type;
    };
    // The +n32767 tells GMT which integer stands for NaN. The largest time, 90.5 x 360 = 32580,
    // stays below it.
    for (const row &t : {row{"g.b", "g.b=bf", 1, QEL_TYPE_FLOAT},
                         row{"p.b", "p.b=bf", 0, QEL_TYPE_FLOAT},
                         row{"g.i2", "g.i2=bs+n32767", 1, QEL_TYPE_SHORT}}) {
        SCOPED_TRACE(t.gmt_name);
        const qel_region region{140.0, 152.0, 30.0, 37.5};
        const qel_grid_header header{4, 3, 4};
        ASSERT_EQ(qel_save_gmtgrid(dir.file(t.file).c_str(), &region, &header, t.gridline, t.type,
                                   &sources, hours.data()),
                  0);
        const std::vector<std::string> info = grdinfo_columns(t.gmt_name);
        ASSERT_GE(info.size(), 12u);
        // The gridline flag removes one interval: 12 / 3 = 4 and 7.5 / 2 = 3.75 for gridline, 12 /
        // 4 = 3 and 7.5 / 3 = 2.5 for pixel.
        const double dx = 12.0 / (4 - t.gridline), dy = 7.5 / (3 - t.gridline);
        EXPECT_EQ(std::stod(info[1]), 140.0);
        EXPECT_EQ(std::stod(info[2]), 152.0);
        EXPECT_EQ(std::stod(info[3]), 30.0);
        EXPECT_EQ(std::stod(info[4]), 37.5);
        EXPECT_NEAR(std::stod(info[7]), dx, 1e-9);
        EXPECT_NEAR(std::stod(info[8]), dy, 1e-9);
        EXPECT_EQ(std::stoi(info[9]), 4);
        EXPECT_EQ(std::stoi(info[10]), 3);
        EXPECT_EQ(std::stoi(info[11]), t.gridline == 1 ? 0 : 1);
        const std::string text = gmt(std::string("grdinfo ") + t.gmt_name);
        // The newline in the search makes sure that nothing follows the remark on its line.
        EXPECT_NE(text.find(std::string("Remark: ") + remark + "\n"), std::string::npos) << text;

        // GMT applies the scale factor: an integer grid lists its units times 360.
        const double scale = t.type == QEL_TYPE_SHORT ? 360.0 : 1.0;
        EXPECT_EQ(std::stod(info[5]), 0.0);
        // For the integer grid this range is in hours times 360, so 32580, whereas the listing
        // gives the same node as 32580 x 360 = 11728800.
        EXPECT_EQ(std::stod(info[6]), 90.5 * scale);
        const std::vector<xyz> listed = parse_xyz(gmt(std::string("grd2xyz ") + t.gmt_name));
        ASSERT_EQ(listed.size(), hours.size());
        for (std::size_t k = 0; k < hours.size(); ++k) {
            if (std::isnan(hours[k])) {
                EXPECT_TRUE(std::isnan(listed[k].z)) << k;
            } else if (t.type == QEL_TYPE_FLOAT) {
                EXPECT_EQ(static_cast<float>(listed[k].z), hours[k]) << k;
            } else {
                // The stored integer is hours times 360, rounded to the nearest: 0.1 becomes 36,
                // and GMT lists 36 x 360 = 12960.
                EXPECT_EQ(listed[k].z, std::floor(hours[k] * 360.0 + 0.5) * scale) << k;
            }
        }
    }
}

}  // namespace
