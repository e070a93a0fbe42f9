/*
 * Saves grids through qel_save_gmtgrid into a temporary directory and checks the bytes that
 * result: an 892-byte header, then the values as floats or 16-bit integers. The tests share the
 * fixture's directory and its save(), which turns plain arguments into the structures the API
 * takes. Some tests read the file raw at fixed offsets, others load it back and compare it with
 * what went in. Failures that need a resource limit are provoked in a child process, so that the
 * limit ends with the child.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "grid/grid_files.h"
#include "grid/grid_load.h"
#include "qel.h"

using namespace grid_test;

namespace {

constexpr int64_t tohoku_utc = 1299822384;  // 2011-03-11 05:46:24 UTC
// The largest finite float, written out as a double so that it compares equal to the double read
// from the header.
constexpr double largest_float = 3.4028234663852886e38;

// The bit width follows QEL_BITS, so the expected title fits both 32-bit and 64-bit builds.
const std::string version_title = std::string("Tsunami Travel Times from qelAPI 3.3.2 [forced ") +
                                  (QEL_BITS == 64 ? "64" : "32") + "-bit]";

class GridWriter : public ::testing::Test {
protected:
    temp_dir dir;

    // Hands back the writer's own status, so that a test can expect a failure as well as 0. The
    // grid must hold at least nx * ny values, because only its bare pointer is passed on and the
    // writer cannot see its length.
    int save(const std::string &path, qel_region region, int nx, int ny, int gridline, int type,
             source src, const std::vector<float> &grid)
    {
        const qel_grid_header header{nx, ny, nx};
        const qel_sources s = src.record();
        return qel_save_gmtgrid(path.c_str(), &region, &header, gridline, type, &s, grid.data());
    }
};

// Checks the padding as well as the text: every byte from the end of the text to the full width
// must be zero, so leftover memory in the header would show. The assertion leaves only this
// helper, at the first bad byte; the calling test goes on.
void expect_text_field(const std::vector<unsigned char> &bytes, std::size_t offset,
                       std::size_t width, const std::string &text)
{
    EXPECT_EQ(get_text(bytes, offset, width), text);
    for (std::size_t k = text.size(); k < width; ++k)
        ASSERT_EQ(bytes[offset + k], 0) << "byte " << k << " after \"" << text << "\"";
}

TEST_F(GridWriter, HeaderOfAFloatGridHoldsEveryField)
{
    // The two NaNs must not disturb the range: the header is expected to hold 0 and 2 hours, the
    // extremes of the four real values.
    const std::vector<float> hours{0.25f, NAN, 2.0f, 1.5f, 0.0f, NAN};
    const std::string path = dir.file("tt.b");
    ASSERT_EQ(save(path, {140.0, 150.0, 30.0, 35.0}, 3, 2, 1, QEL_TYPE_FLOAT, source{}, hours), 0);
    const std::vector<unsigned char> b = read_file(path);
    ASSERT_EQ(b.size(), 892u + 6 * 4);
    EXPECT_EQ(get<int32_t>(b, 0), 3);
    EXPECT_EQ(get<int32_t>(b, 4), 2);
    EXPECT_EQ(get<int32_t>(b, 8), 0);
    EXPECT_EQ(get<double>(b, 12), 140.0);
    EXPECT_EQ(get<double>(b, 20), 150.0);
    EXPECT_EQ(get<double>(b, 28), 30.0);
    EXPECT_EQ(get<double>(b, 36), 35.0);
    EXPECT_EQ(get<double>(b, 44), 0.0);
    EXPECT_EQ(get<double>(b, 52), 2.0);
    // Increments of a gridline grid divide by one less than the node count: (150 - 140) / (3 - 1)
    // = 5 and (35 - 30) / (2 - 1) = 5.
    EXPECT_EQ(get<double>(b, 60), 5.0);
    EXPECT_EQ(get<double>(b, 68), 5.0);
    EXPECT_EQ(get<double>(b, 76), 1.0);
    EXPECT_EQ(get<double>(b, 84), 0.0);
    expect_text_field(b, 92, 80, "f947911 [degrees_east]");
    expect_text_field(b, 172, 80, "p386472 [degrees_north]");
    expect_text_field(b, 252, 80, "hours");
    expect_text_field(b, 332, 80, version_title);
    expect_text_field(b, 412, 320, "Grid was saved by call to API function qel_save_gmtgrid");
    // The six zeros stand where the date and time go, as this source was given no origin time.
    expect_text_field(b, 732, 160,
                      "142.5 38.25 0 0 0 0 0 0 0.0125 [x, y, M, D, Y, hh, mm, ss, rate (s/km)]");
    // Values are compared as bit patterns, because a NaN never equals itself.
    for (std::size_t k = 0; k < hours.size(); ++k)
        EXPECT_EQ(get<uint32_t>(b, 892 + 4 * k), float_bits(hours[k])) << k;
}

TEST_F(GridWriter, IntegerGridIsInTensOfSecondsWithItsRangeInHours)
{
    // Halves go up; beyond 32766 units (91.0 hours) a time is stored as no value.
    struct row {
        float hours;
        int16_t stored;
    };
    // One hour is 360 units. 0.0625 h is 22.5 units and is stored as 23, while 4 seconds are 0.4
    // units and become 0. The value -32768 would fit the type but is still expected as the
    // no-value mark 32767.
    const row rows[] = {
        {0.5f, 180},          {0.0625f, 23},        {4.0f / 3600.0f, 0}, {0.0f, 0},
        {12.0f, 4320},        {NAN, 32767},         {91.0f, 32760},      {32766.0f / 360.0f, 32766},
        {91.02f, 32767},      {100.0f, 32767},      {INFINITY, 32767},   {-INFINITY, 32767},
        {-1.0f, -360},        {-32768.0f / 360.0f, 32767}, {3e38f, 32767},
    };
    std::vector<float> hours;
    for (const row &r : rows)
        hours.push_back(r.hours);
    const std::string path = dir.file("tt.i2");
    // The product must equal the number of rows in the table above, 15, so a new case means a new
    // shape.
    const int nx = 5, ny = 3;
    ASSERT_EQ(save(path, {0, 4, 0, 2}, nx, ny, 1, QEL_TYPE_SHORT, source{}, hours), 0);
    const std::vector<unsigned char> b = read_file(path);
    ASSERT_EQ(b.size(), 892u + nx * ny * 2);
    for (std::size_t k = 0; k < hours.size(); ++k)
        EXPECT_EQ(get<int16_t>(b, 892 + 2 * k), rows[k].stored) << "hours " << rows[k].hours;
    // The range is taken from the hours given, not from what was stored: both infinities are
    // written as 32767 and still set the minimum and maximum.
    EXPECT_EQ(get<double>(b, 44), -INFINITY);
    EXPECT_EQ(get<double>(b, 52), INFINITY);
    EXPECT_EQ(get<double>(b, 76), 360.0);
    expect_text_field(b, 252, 80, "sec * 10");

    ASSERT_EQ(save(path, {0, 1, 0, 1}, 2, 2, 1, QEL_TYPE_SHORT, source{}, {0, 12, 3, NAN}), 0);
    const std::vector<unsigned char> twelve = read_file(path);
    // The range stays in hours even though the values are in tens of seconds: 12, not 4320.
    EXPECT_EQ(get<double>(twelve, 44), 0.0);
    EXPECT_EQ(get<double>(twelve, 52), 12.0);
}

TEST_F(GridWriter, GridWithoutValuesHasTheWidestEmptyRange)
{
    for (int type : {QEL_TYPE_FLOAT, QEL_TYPE_SHORT}) {
        const std::string path = dir.file("empty");
        ASSERT_EQ(save(path, {0, 2, 0, 1}, 3, 2, 1, type, source{}, std::vector<float>(6, NAN)), 0);
        const std::vector<unsigned char> b = read_file(path);
        // The minimum lies above the maximum here, which no grid with a value can produce, so a
        // reader can tell an empty grid by it.
        EXPECT_EQ(get<double>(b, 44), largest_float);
        EXPECT_EQ(get<double>(b, 52), -largest_float);
        if (type == QEL_TYPE_SHORT) {
            for (std::size_t k = 0; k < 6; ++k)
                EXPECT_EQ(get<int16_t>(b, 892 + 2 * k), 32767);
        }
    }
}

TEST_F(GridWriter, PixelGridIncrementsCountCellsNotNodes)
{
    const std::string path = dir.file("pixel.b");
    ASSERT_EQ(save(path, {-10, 10, 0, 3}, 4, 3, 0, QEL_TYPE_FLOAT, source{},
                   std::vector<float>(12, 1.0f)),
              0);
    const std::vector<unsigned char> b = read_file(path);
    // The file's flag is the inverse of the gridline argument: 0 passed in is stored as 1.
    EXPECT_EQ(get<int32_t>(b, 8), 1);
    // Four cells over 20 degrees are 5 degrees each, and three over 3 degrees are 1 each; counting
    // nodes would give 20 / 3 and 1.5.
    EXPECT_EQ(get<double>(b, 60), 5.0);
    EXPECT_EQ(get<double>(b, 68), 1.0);
}

TEST_F(GridWriter, FloatGridComesBackBitForBit)
{
    // Negative zero and the NaN patterns below would slip through a comparison by value, so the
    // test compares bits. With the last value, one step above 2, there are 12 values for the 4 x 3
    // grid.
    std::vector<float> hours{0.0f, 1e-30f, 3.25f, 90.99f, 1234.5f, -0.0f};
    for (uint32_t nan : {0x7FFFFFFFu, 0x7FC00000u, 0xFFC00000u, 0x7F800001u, 0xFFFFFFFFu})
        hours.push_back(bits_float(nan));
    hours.push_back(std::nextafter(2.0f, 3.0f));
    for (int gridline : {1, 0}) {
        SCOPED_TRACE(gridline);
        const qel_region region{-30.0, 30.0, -12.5, 12.5};
        const std::string path = dir.file("bits.b");
        source src;
        src.origin_time = tohoku_utc;
        src.origin_utc = 1;
        ASSERT_EQ(save(path, region, 4, 3, gridline, QEL_TYPE_FLOAT, src, hours), 0);
        load_result r(path, whole_grid, QEL_TYPE_FLOAT, true);
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(r.bits(), std::vector<uint32_t>(
                                reinterpret_cast<const uint32_t *>(hours.data()),
                                reinterpret_cast<const uint32_t *>(hours.data() + hours.size())));
        EXPECT_EQ(r.header.nx, 4);
        EXPECT_EQ(r.header.ny, 3);
        EXPECT_EQ(r.gridline, gridline);
        EXPECT_EQ(r.region.west, region.west);
        EXPECT_EQ(r.region.east, region.east);
        EXPECT_EQ(r.region.south, region.south);
        EXPECT_EQ(r.region.north, region.north);
        EXPECT_EQ(r.sources.count, 1);
        EXPECT_EQ(r.sources.lon[0], 142.5);
        EXPECT_EQ(r.sources.lat[0], 38.25);
        EXPECT_EQ(r.sources.uncertainty, 0.0125);
        EXPECT_EQ(r.sources.origin_time, tohoku_utc);
        EXPECT_EQ(r.sources.origin_utc, 1);
    }
}

TEST_F(GridWriter, IntegerGridComesBackInHours)
{
    const std::vector<float> hours{0.5f, 0.0625f, 7.25f, NAN, 13.0f / 360.0f, 90.0f};
    const std::string path = dir.file("hours.i2");
    ASSERT_EQ(save(path, {0, 2, 0, 1}, 3, 2, 1, QEL_TYPE_SHORT, source{}, hours), 0);
    load_result r(path, whole_grid, QEL_TYPE_SHORT);
    ASSERT_EQ(r.status, 0);
    // Only 0.0625 h changes on the way: it is rounded to 23 units and returns as 23 / 360 h. The
    // others are whole units, such as 7.25 h = 2610, and must come back exactly.
    const std::vector<float> expected{0.5f, 23.0f / 360.0f, 7.25f, NAN, 13.0f / 360.0f, 90.0f};
    for (std::size_t k = 0; k < hours.size(); ++k) {
        if (std::isnan(expected[k]))
            EXPECT_TRUE(std::isnan(r.grid[k]));
        else
            EXPECT_EQ(r.grid[k], expected[k]) << k;
    }
}

// Runs the writer in a child whose resources are limited, exiting with its status.
void save_limited(int resource, rlim_t bytes, const std::string &path, int nx, int ny, int type,
                  const std::vector<float> &grid)
{
    // Without this, a write past the file size limit would kill the child by signal instead of
    // failing with an error the writer can report.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{bytes, bytes};
    setrlimit(resource, &limit);
    const qel_region region{0, 1, 0, 1};
    const qel_grid_header header{nx, ny, nx};
    source src;
    const qel_sources s = src.record();
    // Leaves at once, without exit handlers or destructors, and carries the status out as the exit
    // code that EXPECT_EXIT compares.
    std::_Exit(qel_save_gmtgrid(path.c_str(), &region, &header, 1, type, &s, grid.data()));
}

TEST_F(GridWriter, FailuresEndWithTheirStatus)
{
    const std::vector<float> grid(400, 1.0f);
    const qel_region region{0, 1, 0, 1};

    EXPECT_EQ(save(dir.file("absent/tt.b"), region, 2, 2, 1, QEL_TYPE_FLOAT, source{}, grid),
              QEL_ERR_OPEN_WRITE);
    // Opening this device succeeds and writing to it fails for lack of space, which reaches the
    // header error. Systems without the device skip the check.
    if (std::filesystem::exists("/dev/full")) {
        EXPECT_EQ(save("/dev/full", region, 2, 2, 1, QEL_TYPE_FLOAT, source{}, grid),
                  QEL_ERR_WRITE_HEADER);
    }

    // Room for the header but not for the values.
    for (int type : {QEL_TYPE_FLOAT, QEL_TYPE_SHORT}) {
        // The limit of 1000 bytes leaves 108 after the header, while the 400 values need 1600
        // bytes as floats or 800 as integers.
        const std::string path = dir.file("limited");
        EXPECT_EXIT(save_limited(RLIMIT_FSIZE, 1000, path, 20, 20, type, grid),
                    testing::ExitedWithCode(QEL_ERR_WRITE_DATA), "");
    }

    // A row buffer of 2^30 values where the address space ends at 256 MiB.
    if (address_space_can_be_limited) {
        // Zero rows mean that no value is asked of the 400-value grid, however wide the row.
        EXPECT_EXIT(save_limited(RLIMIT_AS, 256u << 20, dir.file("wide.i2"), 1 << 30, 0,
                                 QEL_TYPE_SHORT, grid),
                    testing::ExitedWithCode(QEL_ERR_MEMORY), "");
    }

    // An unknown type is found only after the header went out.
    const std::string path = dir.file("type.b");
    EXPECT_EQ(save(path, region, 2, 2, 1, 3, source{}, grid), QEL_ERR_GRID_FORMAT);
    EXPECT_EQ(read_file(path).size(), 892u);
}

TEST_F(GridWriter, ExistingFileIsReplaced)
{
    const std::string path = dir.file("again.b");
    // The old file is longer than the new one, so bytes left behind its end would show in the
    // size.
    write_file(path, std::vector<unsigned char>(5000, 0xAB));
    ASSERT_EQ(save(path, {0, 1, 0, 1}, 2, 2, 1, QEL_TYPE_FLOAT, source{}, {1, 2, 3, 4}), 0);
    EXPECT_EQ(read_file(path).size(), 892u + 16);
}

}  // namespace
