/*
 * Writes small binary grids byte by byte into a temporary directory, loads them through
 * qel_load_gmtgrid, and compares status, extent, sizes and values with expectations worked out
 * independently. A test makes a raw_header, spoils or adjusts it, turns it into bytes with
 * grid_bytes, stores it through the fixture's write and hands the path to load_result, which owns
 * whatever comes back. Values are compared as bit patterns, so NaN payloads count and rounding
 * must agree exactly. Node values encode their file column and row, so a wrong cut shows in the
 * mismatch. The memory tests load in child processes, because those loads exit or limit their
 * address space.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <climits>
#include <cmath>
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

// A NaN with every mantissa bit set. The short grids expect exactly this pattern for their missing
// values, so another NaN in its place fails the bitwise comparison.
constexpr uint32_t missing = 0x7FFFFFFFu;

// Value of file column i, row j: readable in a failure message, unique per node.
float node_value(int i, int j)
{
    // Column 3 of row 2 gives 2003. Values are unique only while a grid has at most 1000 columns,
    // and exact as floats while they stay below 2^24.
    return static_cast<float>(1000 * j + i);
}

// Row by row with the northernmost row first, as the file stores them, so the value of column i
// and row j sits at index j * nx + i.
std::vector<float> numbered(int nx, int ny)
{
    std::vector<float> v;
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i)
            v.push_back(node_value(i, j));
    return v;
}

// Floats cannot be compared directly here, since a NaN is unequal to itself and -0 equals 0. The
// result has the form of load_result::bits().
std::vector<uint32_t> bits_of(const std::vector<float> &values)
{
    std::vector<uint32_t> out;
    for (float v : values)
        out.push_back(float_bits(v));
    return out;
}

// The array a cut of file columns and rows should give.
std::vector<uint32_t> expected_cut(const std::vector<int> &cols, int j0, int rows)
{
    // The columns are taken in the order of the list, so a cut that wraps passes its eastern
    // stretch first. Row j0 counts from the top of the file, which is the north.
    std::vector<uint32_t> out;
    for (int j = j0; j < j0 + rows; ++j)
        for (int i : cols)
            out.push_back(float_bits(node_value(i, j)));
    return out;
}

// Both ends are included: range(2, 5) gives 2, 3, 4, 5. A last below first gives an empty list.
std::vector<int> range(int first, int last)
{
    std::vector<int> out;
    for (int i = first; i <= last; ++i)
        out.push_back(i);
    return out;
}

// GoogleTest makes a new fixture object for each test, so each test has its own directory, which
// goes away with its files when the test ends.
class GridReader : public ::testing::Test {
protected:
    temp_dir dir;

    // Replaces a file of the same name, which lets loops reuse one name. A load must therefore be
    // finished before the next write to that name.
    std::string write(const std::string &name, const std::vector<unsigned char> &bytes)
    {
        const std::string path = dir.file(name);
        write_file(path, bytes);
        return path;
    }
};

TEST_F(GridReader, WholeGridComesBackWithItsExtentInBothRegistrations)
{
    std::vector<float> values = numbered(4, 3);
    // Three NaNs with different bits. Arithmetic or a conversion to double would set the quiet bit
    // of the signalling one, so the bitwise comparison shows that float values pass through
    // unchanged.
    values[5] = bits_float(missing);
    values[6] = bits_float(0xFFC00001u);  // a NaN with sign and payload
    values[7] = bits_float(0x7F800001u);  // a signalling NaN
    for (bool gridline_file : {true, false}) {
        SCOPED_TRACE(gridline_file ? "gridline" : "pixel");
        // The same 4 columns span -20 to -12.5 between nodes but -20 to -10 as cells, so a mix-up
        // of the registrations shows in the extent.
        const raw_header h = make_header(4, 3, -20.0, 15.0, 2.5, gridline_file);
        const std::string path = write("whole.b", grid_bytes(h, values));
        load_result r(path, whole_grid, QEL_TYPE_FLOAT);
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(r.region.west, h.x_min);
        EXPECT_EQ(r.region.east, h.x_max);
        EXPECT_EQ(r.region.south, h.y_min);
        EXPECT_EQ(r.region.north, h.y_max);
        EXPECT_EQ(r.header.nx, 4);
        EXPECT_EQ(r.header.ny, 3);
        EXPECT_EQ(r.header.row_stride, 4);
        EXPECT_EQ(r.gridline, gridline_file ? 1 : 0);
        EXPECT_EQ(r.bits(), bits_of(values));
    }
}

// Compares two loads with each other instead of with fixed values, so a mistake common to both
// orders would pass here. The other tests pin the values themselves.
TEST_F(GridReader, OtherByteOrderLoadsLikeItsNativeTwin)
{
    std::vector<float> floats = numbered(5, 4);
    floats[0] = -1234.5f;
    floats[3] = bits_float(0x7FC00000u);
    floats[8] = bits_float(0x7F800001u);
    std::vector<int16_t> shorts;
    // NaN has no integer value and converting it would be undefined, so it becomes the missing
    // mark 32767. Other values lose their fraction: -1234.5 turns into -1234.
    for (float v : floats)
        shorts.push_back(std::isnan(v) ? int16_t(32767) : static_cast<int16_t>(v));
    // The second missing mark. Its bytes are 80 00, which read in the wrong order would be the
    // ordinary value 128.
    shorts[9] = -32768;
    shorts[10] = -7;
    // Lies inside both registrations of the 5 x 4 grid, and leaves out columns on both sides, so
    // that skipping within a row is tested in both byte orders.
    const qel_region cut{-2.0, 0.0, 1.0, 3.0};
    for (bool gridline_file : {true, false}) {
        raw_header h = make_header(5, 4, -3.0, 4.0, 1.0, gridline_file);
        h.z_scale_factor = 360.0;  // integer travel times: read in hours
        // Text has no byte order, so the remark is stored alike in both files. Its tenth number,
        // 0.5, must come back as the uncertainty of one source.
        h.remark = "1 2 3 4 2000 5 6 7 0.5 [x, y, M, D, Y, hh, mm, ss, rate (s/km)]";
        for (int type : {QEL_TYPE_FLOAT, QEL_TYPE_SHORT}) {
            for (qel_region region : {whole_grid, cut}) {
                SCOPED_TRACE(testing::Message() << "gridline " << gridline_file << " type " << type
                                                << " west " << region.west);
                const auto native = type == QEL_TYPE_FLOAT ? grid_bytes(h, floats)
                                                           : grid_bytes(h, shorts);
                const auto swapped = type == QEL_TYPE_FLOAT ? grid_bytes(h, floats, true)
                                                            : grid_bytes(h, shorts, true);
                // Guards the test itself: if the bytes were equal, the comparisons below would
                // prove nothing.
                ASSERT_NE(native, swapped);
                load_result a(write("native", native), region, type, true);
                load_result b(write("swapped", swapped), region, type, true);
                ASSERT_EQ(a.status, 0);
                ASSERT_EQ(b.status, 0);
                EXPECT_EQ(a.bits(), b.bits());
                EXPECT_EQ(a.header.nx, b.header.nx);
                EXPECT_EQ(a.header.ny, b.header.ny);
                EXPECT_EQ(a.gridline, b.gridline);
                EXPECT_EQ(a.region.west, b.region.west);
                EXPECT_EQ(a.region.east, b.region.east);
                EXPECT_EQ(a.region.south, b.region.south);
                EXPECT_EQ(a.region.north, b.region.north);
                EXPECT_EQ(b.sources.count, 1);
                EXPECT_EQ(b.sources.uncertainty, 0.5);
            }
        }
    }
}

// Both ends of the 16-bit range mark a missing value, while their neighbours -32767 and 32766 are
// ordinary depths and must survive.
TEST_F(GridReader, ShortValuesComeBackExactlyAndTheirSentinelsAsNaN)
{
    const std::vector<int16_t> stored{-32768, -32767, -1, 0, 1, 1234, 32766, 32767};
    const std::vector<uint32_t> expected{missing,           float_bits(-32767.0f),
                                         float_bits(-1.0f), float_bits(0.0f),
                                         float_bits(1.0f),  float_bits(1234.0f),
                                         float_bits(32766.0f), missing};
    raw_header h = make_header(4, 2, 0.0, 1.0, 1.0, true);
    h.z_scale_factor = 2.0;  // never applied to bathymetry
    h.z_add_offset = 100.0;
    load_result r(write("depth.i2", grid_bytes(h, stored)), whole_grid, QEL_TYPE_SHORT);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.bits(), expected);
}

// Either sign is enough for a short grid to hold travel times: a scale of 360 or units of exactly
// "sec * 10". Without one of them the stored numbers come back as they are.
TEST_F(GridReader, IntegerTravelTimesComeBackInHours)
{
    const std::vector<int16_t> stored{180, 23, 0, 32767, -32768, 32766};
    struct mark {
        double scale;
        const char *units;
        int type;
        // Whether the expected values are the stored ones divided by 360.
        bool in_hours;
    };
    const mark marks[] = {
        {360.0, "sec * 10", QEL_TYPE_SHORT, true},
        {360.0, "", QEL_TYPE_SHORT, true},
        {1.0, "sec * 10", QEL_TYPE_SHORT, true},
        {1.0, "sec * 100", QEL_TYPE_SHORT, false},
        {1.0, "m", QEL_TYPE_SHORT, false},
    };
    for (const mark &m : marks) {
        SCOPED_TRACE(testing::Message() << m.scale << " '" << m.units << "'");
        raw_header h = make_header(3, 2, 0.0, 1.0, 1.0, true);
        h.z_scale_factor = m.scale;
        h.z_units = m.units;
        load_result r(write("tt.i2", grid_bytes(h, stored)), whole_grid, m.type);
        ASSERT_EQ(r.status, 0);
        std::vector<uint32_t> expected;
        for (int16_t v : stored) {
            // The missing marks are sorted out before any scaling; otherwise 32767 would come back
            // as about 91 hours.
            if (v == 32767 || v == -32768)
                expected.push_back(missing);
            else
                expected.push_back(float_bits(m.in_hours ? static_cast<float>(v) / 360.0f
                                                         : static_cast<float>(v)));
        }
        EXPECT_EQ(r.bits(), expected);
    }
    // 180 units are half an hour exactly.
    raw_header h = make_header(3, 2, 0.0, 1.0, 1.0, true);
    h.z_scale_factor = 360.0;
    load_result r(write("tt.i2", grid_bytes(h, stored)), whole_grid, QEL_TYPE_SHORT);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.grid[0], 0.5f);

    // A float grid is hours already, whatever its header says.
    std::vector<float> hours{0.5f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f};
    // The header still carries the scale of 360 set above, so a reader that applied it to floats
    // would return 0.5 as about 0.0014.
    load_result f(write("tt.b", grid_bytes(h, hours)), whole_grid, QEL_TYPE_FLOAT);
    ASSERT_EQ(f.status, 0);
    EXPECT_EQ(f.bits(), bits_of(hours));
}

TEST_F(GridReader, SubRegionReadsOnlyItsRowsAndColumns)
{
    // 10 x 8 nodes, 100..109 by 0..7; the file ends right after the last row
    // the cut needs, so a reader that looked below it would fail.
    const raw_header h = make_header(10, 8, 100.0, 7.0, 1.0, true);
    std::vector<float> values = numbered(10, 8);
    // Keeps 60 of the 80 values, that is rows 0 to 5. The cut's southern edge at 2 is row 7 - 2 =
    // 5, the last one kept.
    values.resize(10 * 6);
    const std::string path = write("cut.b", grid_bytes(h, values));
    load_result r(path, qel_region{102.0, 105.0, 2.0, 5.0}, QEL_TYPE_FLOAT);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.header.nx, 4);
    EXPECT_EQ(r.header.ny, 4);
    EXPECT_EQ(r.header.row_stride, 4);
    EXPECT_EQ(r.gridline, 1);
    EXPECT_EQ(r.bits(), expected_cut(range(2, 5), 2, 4));
    EXPECT_EQ(r.region.west, 102.0);
    EXPECT_EQ(r.region.east, 105.0);
    EXPECT_EQ(r.region.south, 2.0);
    EXPECT_EQ(r.region.north, 5.0);

    // The same cut given a turn to the west or east.
    for (double turn : {-360.0, 360.0, 720.0}) {
        // Whole degrees go through the turns without rounding, which is why the bounds can be
        // compared exactly here.
        load_result t(path, qel_region{102.0 + turn, 105.0 + turn, 2.0, 5.0}, QEL_TYPE_FLOAT);
        ASSERT_EQ(t.status, 0);
        EXPECT_EQ(t.bits(), r.bits());
        EXPECT_EQ(t.region.west, 102.0);
        EXPECT_EQ(t.region.east, 105.0);
    }

    // north on y_max is inside.
    load_result top(path, qel_region{100.0, 109.0, 6.0, 7.0}, QEL_TYPE_FLOAT);
    ASSERT_EQ(top.status, 0);
    // Latitude 7 is row 0 and latitude 6 is row 1, so two full rows are expected.
    EXPECT_EQ(top.bits(), expected_cut(range(0, 9), 0, 2));
}

TEST_F(GridReader, GlobalGridlineGridWrapsPastItsRepeatedColumn)
{
    // 0..360 by 1 degree, three rows; the first column repeats the last, but
    // is given its own value here so that reading it shows.
    const raw_header h = make_header(361, 3, 0.0, 1.0, 1.0, true);
    std::vector<float> values = numbered(361, 3);
    // Index 361 * j is column 0 of row j. In a true global grid it would equal column 360 and hide
    // a reader that took the meridian twice.
    for (int j = 0; j < 3; ++j)
        values[static_cast<std::size_t>(361 * j)] = -1.0f;
    const std::string path = write("global.b", grid_bytes(h, values));

    // From column 360 the cut goes on with column 1, because columns 0 and 360 are the same
    // meridian. That makes 11 + 10 = 21 columns for 20 degrees.
    std::vector<int> cols = range(350, 360);
    for (int i = 1; i <= 10; ++i)
        cols.push_back(i);
    // Three ways to name one cut: all must come back as 350 to 370, with the west on the grid and
    // the east running past x_max.
    for (qel_region region : {qel_region{350, 370, -1, 1}, qel_region{-10, 10, -1, 1},
                              qel_region{710, 730, -1, 1}}) {
        SCOPED_TRACE(region.west);
        load_result r(path, region, QEL_TYPE_FLOAT);
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(r.region.west, 350.0);
        EXPECT_EQ(r.region.east, 370.0);
        EXPECT_EQ(r.region.south, -1.0);
        EXPECT_EQ(r.region.north, 1.0);
        EXPECT_EQ(r.header.nx, 21);
        EXPECT_EQ(r.header.ny, 3);
        EXPECT_EQ(r.bits(), expected_cut(cols, 0, 3));
    }

    // Starting on the first column needs no wrap: the whole circle as stored.
    load_result whole(path, qel_region{0, 360, 0, 1}, QEL_TYPE_FLOAT);
    ASSERT_EQ(whole.status, 0);
    std::vector<uint32_t> stored = expected_cut(range(0, 360), 0, 2);
    // Two rows of 361 values each, so indexes 0 and 361 are the first column of either row. They
    // hold the -1 written above and must be delivered as stored.
    stored[0] = stored[361] = float_bits(-1.0f);
    EXPECT_EQ(whole.bits(), stored);
}

TEST_F(GridReader, GlobalPixelGridWrapsWithoutSkipping)
{
    const raw_header h = make_header(360, 2, 0.0, 1.0, 1.0, false);
    const std::string path = write("global_pixel.b", grid_bytes(h, numbered(360, 2)));
    load_result r(path, qel_region{-10, 10, -1, 1}, QEL_TYPE_FLOAT);
    ASSERT_EQ(r.status, 0);
    // Cells do not repeat a meridian, so column 359 is followed by column 0. Skipping one, as on a
    // gridline grid, would lose a cell and give 19 instead of 20.
    std::vector<int> cols = range(350, 359);
    for (int i = 0; i <= 9; ++i)
        cols.push_back(i);
    EXPECT_EQ(r.gridline, 0);
    EXPECT_EQ(r.header.nx, 20);
    EXPECT_EQ(r.bits(), expected_cut(cols, 0, 2));
    EXPECT_EQ(r.region.west, 350.0);
    EXPECT_EQ(r.region.east, 370.0);
}

// Sets QEL_THREADS for a scope, then puts back what was there.
class thread_setting {
public:
    // The new value replaces the old one in the whole process, so an object must outlive the load
    // it is meant for.
    explicit thread_setting(const char *count)
    {
        // The old value is copied before setenv runs, since the pointer from getenv need not stay
        // valid after the environment changes.
        if (const char *was = std::getenv("QEL_THREADS"))
            saved_ = was;
        setenv("QEL_THREADS", count, 1);
    }
    ~thread_setting()
    {
        // An empty saved_ means the variable was not set at all, which is different from set to an
        // empty string, and it is then removed again.
        if (saved_)
            setenv("QEL_THREADS", saved_->c_str(), 1);
        else
            unsetenv("QEL_THREADS");
    }
    // A copy would restore the variable a second time, possibly after another setting had begun.
    thread_setting(const thread_setting &) = delete;
    thread_setting &operator=(const thread_setting &) = delete;

private:
    std::optional<std::string> saved_;
};

// A grid large enough for its rows to be read by several threads comes back
// as one thread reads it: both value types, both byte orders, a cut that
// wraps past the seam; and of two infinite values in rows that different
// threads read, the first is the one reported.
TEST_F(GridReader, LargeGridsReadByThreadsAsByOne)
{
    constexpr int nx = 1441, ny = 721;  // 1.04 M values: up to four threads
    const raw_header h = make_header(nx, ny, 0.0, 90.0, 0.25, true);
    std::vector<float> floats(static_cast<std::size_t>(nx) * ny);
    std::vector<int16_t> shorts(floats.size());
    for (std::size_t k = 0; k < floats.size(); ++k) {
        // The pattern repeats after 100003 values, which is no multiple of the row length 1441, so
        // rows shifted or exchanged between threads do not look alike. The quarters are exact in
        // float.
        floats[k] = static_cast<float>(k % 100003) * 0.25f - 7000.0f;
        // Runs through all 16-bit values, both missing marks included. The subtraction is unsigned
        // and wraps for small k; the cast keeps the low 16 bits, so k = 0 gives -32768.
        shorts[k] = static_cast<int16_t>(k % 65536 - 32768);
    }
    floats[5] = bits_float(0x7FC00001u);
    // Takes columns 1400 to 1440 and then 1 to 40, so each row is put together from two stretches.
    const qel_region cut{350.0, 370.0, -60.0, 80.0};  // across the seam
    for (int type : {QEL_TYPE_FLOAT, QEL_TYPE_SHORT}) {
        for (bool swapped : {false, true}) {
            const auto bytes = type == QEL_TYPE_FLOAT ? grid_bytes(h, floats, swapped)
                                                      : grid_bytes(h, shorts, swapped);
            const std::string path = write("large.b", bytes);
            for (qel_region region : {whole_grid, cut}) {
                SCOPED_TRACE(testing::Message() << "type " << type << " swapped " << swapped
                                                << " west " << region.west);
                std::vector<uint32_t> by_one;
                {
                    // Lives only in this block, so the single-thread setting is gone before the
                    // loop below sets its own counts.
                    const thread_setting one("1");
                    load_result r(path, region, type);
                    ASSERT_EQ(r.status, 0);
                    by_one = r.bits();
                }
                for (const char *threads : {"2", "3", "4"}) {
                    const thread_setting some(threads);
                    load_result r(path, region, type);
                    ASSERT_EQ(r.status, 0);
                    EXPECT_EQ(r.bits(), by_one) << threads << " threads";
                }
            }
        }
    }

    constexpr float inf = std::numeric_limits<float>::infinity();
    // With four threads the one reading the southern rows may find its infinity first. The report
    // must still name the one that comes first in the file.
    floats[static_cast<std::size_t>(nx) * 600 + 17] = -inf;  // read by the last of four
    floats[static_cast<std::size_t>(nx) * 200 + 650] = inf;  // by the second
    const std::string path = write("infinite.b", grid_bytes(h, floats));
    for (const char *threads : {"1", "4"}) {
        const thread_setting some(threads);
        // GoogleTest allows one capture of stderr at a time, so it has to be collected in each
        // turn before the next one starts.
        testing::internal::CaptureStderr();
        load_result r(path, whole_grid, QEL_TYPE_FLOAT);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(r.status, QEL_ERR_READ_DATA) << threads << " threads";
        EXPECT_NE(said.find("holds an infinite value, at"), std::string::npos) << said;
        // Column 650 of row 200 from the top: 162.5 E, 40 N.
        EXPECT_NE(said.find("162.5"), std::string::npos) << threads << " threads: " << said;
    }
}

TEST_F(GridReader, BoundsOffTheNodesComeBackAsTheLoadedExtent)
{
    const raw_header gridline_h = make_header(10, 8, 100.0, 7.0, 1.0, true);
    const raw_header pixel_h = make_header(10, 8, 100.0, 8.0, 1.0, false);
    struct row {
        const raw_header *h;
        qel_region requested;
        qel_region loaded;
        std::vector<int> cols;
        // The first file row of the cut, counted from the north: 7 - 5 = 2 for the gridline grid,
        // 8 - 5 = 3 for the cells.
        int j0;
        int rows;
    };
    // The pixel case does not simply move each bound to the nearest cell edge: an east of 104.6
    // comes back as 104, not 105, with columns 1 to 3 loaded.
    const row rows[] = {
        // Nodes 101..104 and rows at 5..1: each edge moves to the node nearest it.
        {&gridline_h, {101.3, 104.2, 1.2, 4.7}, {101, 104, 1, 5}, range(1, 4), 2, 5},
        // Cells from 101 to 104 and from 2 to 5.
        {&pixel_h, {101.3, 104.6, 2.2, 4.7}, {101, 104, 2, 5}, range(1, 3), 3, 3},
    };
    for (const row &t : rows) {
        SCOPED_TRACE(t.h->node_offset);
        const std::string path = write("off.b", grid_bytes(*t.h, numbered(10, 8)));
        load_result r(path, t.requested, QEL_TYPE_FLOAT);
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(r.region.west, t.loaded.west);
        EXPECT_EQ(r.region.east, t.loaded.east);
        EXPECT_EQ(r.region.south, t.loaded.south);
        EXPECT_EQ(r.region.north, t.loaded.north);
        EXPECT_EQ(r.bits(), expected_cut(t.cols, t.j0, t.rows));
    }
}

// A longitude as the turns onto the grid leave it: first west of x_min, then
// back east, each step rounded to double.
double turned(double lon, double x_min)
{
    // Volatile makes each step round to double, even where registers hold more bits. 0.3 goes to
    // about -359.7, where doubles lie some 6e-14 apart, so the way back need not give 0.3 exactly.
    // A longitude equal to x_min is not touched. The loops end only for values that a step of 360
    // really changes.
    volatile double v = lon;
    if (v > x_min)
        while (v > x_min)
            v = v - 360.0;
    while (v < x_min)
        v = v + 360.0;
    return v;
}

TEST_F(GridReader, BoundsOnTheNodesAreKeptBitForBit)
{
    // With a tenth of a degree, x_min + 3 * x_inc is 0.30000000000000004, not
    // 0.3; a bound within 1e-4 of an increment of a node stays as the turns
    // onto the grid left it.
    const raw_header h = make_header(11, 11, 0.0, 1.0, 0.1, true);
    const std::string path = write("tenth.b", grid_bytes(h, numbered(11, 11)));
    const double node3 = 0.0 + 3 * 0.1;
    ASSERT_NE(node3, 0.3);
    struct row {
        double west;
        double expected_west;
    };
    // An increment is 0.1, so 0.300009 is 0.00009 of an increment away from the node and is kept,
    // while 0.30002 is 0.0002 away and moves onto the node.
    for (const row &t : {row{0.3, turned(0.3, 0.0)}, row{0.300009, turned(0.300009, 0.0)},
                         row{0.299991, turned(0.299991, 0.0)}, row{0.30002, node3},
                         row{0.29998, node3}}) {
        SCOPED_TRACE(t.west);
        load_result r(path, qel_region{t.west, 0.7, 0.2, 0.8}, QEL_TYPE_FLOAT);
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(r.region.west, t.expected_west);
        EXPECT_EQ(r.region.east, turned(0.7, 0.0));
        // Latitudes make no turns, so these bounds must come back exactly as given.
        EXPECT_EQ(r.region.south, 0.2);
        EXPECT_EQ(r.region.north, 0.8);
        EXPECT_EQ(r.bits(), expected_cut(range(3, 7), 2, 7));
    }
}

TEST_F(GridReader, SubRegionOutsideTheGridIsRefused)
{
    const raw_header h = make_header(10, 8, 100.0, 7.0, 1.0, true);  // 100..109, 0..7
    const std::string path = write("r.b", grid_bytes(h, numbered(10, 8)));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Each region breaks one rule, so a check that went missing shows in its own trace. The grid
    // spans only 9 degrees, so an east beyond x_max cannot wrap.
    const qel_region refused[] = {
        {101, 104, -0.5, 3},   // south below y_min
        {101, 104, 7, 7},      // south on y_max
        {101, 104, 2, 7.5},    // north above y_max
        {101, 110, 2, 5},      // east one increment beyond x_max
        {nan, 104, 2, 5},      {101, nan, 2, 5}, {101, 104, nan, 5}, {101, 104, 2, nan},
        {109, 101, 2, 5},      // given in reverse, west after east
        {101, 104, 5, -9},     // south after north
    };
    for (const qel_region &region : refused) {
        SCOPED_TRACE(testing::Message() << region.west << " " << region.east << " "
                                        << region.south << " " << region.north);
        load_result r(path, region, QEL_TYPE_FLOAT);
        EXPECT_EQ(r.status, QEL_ERR_SUBREGION);
        EXPECT_EQ(r.grid, nullptr);
    }
    // Longitudes too large for a turn to move them end too, without a hang.
    for (qel_region region : {qel_region{1e300, 1e300, 2, 5}, qel_region{-1e300, 1e300, 2, 5},
                              qel_region{1.7e308, 1.7e308, 2, 5}}) {
        SCOPED_TRACE(region.west);
        load_result r(path, region, QEL_TYPE_FLOAT);
        EXPECT_EQ(r.status, QEL_ERR_SUBREGION);
    }
    // Near 1e19 doubles lie 2048 apart: 360 less is the same number.
    raw_header far_h = make_header(1, 3, 1e19, 2.0, 1.0, true);
    const std::string far = write("far.b", grid_bytes(far_h, numbered(1, 3)));
    // The west is one double above x_min and would need a turn westward, but 360 is less than half
    // the spacing and the subtraction rounds back to the same number. The load must notice this
    // and end.
    load_result far_west(far, qel_region{std::nextafter(1e19, 2e19), 1e19, 0, 2},
                         QEL_TYPE_FLOAT);
    EXPECT_EQ(far_west.status, QEL_ERR_SUBREGION);

    // A global grid takes any east.
    const std::string global = write("g.b", grid_bytes(make_header(361, 2, 0, 1, 1, true),
                                                       numbered(361, 2)));
    load_result r(global, qel_region{0, 720, 0, 1}, QEL_TYPE_FLOAT);
    ASSERT_EQ(r.status, 0);
    // Twice round the circle: 361 columns for the first turn and 360 for the second, whose
    // starting meridian is already there.
    EXPECT_EQ(r.header.nx, 721);
}

TEST_F(GridReader, HeaderThatFitsNeitherByteOrderIsRefused)
{
    // Static, so that the lambdas below can name them without a capture; a lambda with captures
    // would not convert to the function pointer in bad.
    static constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    static constexpr double inf = std::numeric_limits<double>::infinity();
    struct bad {
        const char *what;
        void (*spoil)(raw_header &);
    };
    const bad cases[] = {
        {"nx one too many", [](raw_header &h) { h.nx += 1; }},
        {"nx one too few", [](raw_header &h) { h.nx -= 1; }},
        {"x_inc zero", [](raw_header &h) { h.x_inc = 0; }},
        {"x_inc NaN", [](raw_header &h) { h.x_inc = nan; }},
        {"x_inc infinite", [](raw_header &h) { h.x_inc = inf; }},
        {"x_inc tiny", [](raw_header &h) { h.x_inc = 1e-300; }},
        {"x_inc negative, extent reversed", [](raw_header &h) {
             // The extent divided by the increment is still 3, which agrees with nx = 4. Only a
             // check of the sign can refuse this header.
             std::swap(h.x_min, h.x_max);
             h.x_inc = -h.x_inc;
         }},
        {"y_inc zero", [](raw_header &h) { h.y_inc = 0; }},
        {"y_inc negative", [](raw_header &h) { h.y_inc = -1; }},
        {"y_inc NaN", [](raw_header &h) { h.y_inc = nan; }},
        {"y_inc infinite", [](raw_header &h) { h.y_inc = inf; }},
        {"y extent reversed", [](raw_header &h) { std::swap(h.y_min, h.y_max); }},
        {"x_min NaN", [](raw_header &h) { h.x_min = nan; }},
        {"x_max infinite", [](raw_header &h) { h.x_max = inf; }},
        {"y_min NaN", [](raw_header &h) { h.y_min = nan; }},
        {"y_max infinite", [](raw_header &h) { h.y_max = inf; }},
        {"no columns", [](raw_header &h) {
             // A pixel grid of no width has 0 / 0.5 = 0 columns, which agrees with nx, so it must
             // be refused for being empty.
             h.node_offset = 1;
             h.x_max = h.x_min;
             h.nx = 0;
         }},
        {"negative columns", [](raw_header &h) {
             // The count again agrees with nx: -1.5 / 0.5 + 1 = -2. Comparing the two alone would
             // let a negative size through.
             h.x_max = h.x_min - 3 * h.x_inc;
             h.nx = -2;
         }},
        {"huge columns", [](raw_header &h) {
             // The extent asks for about 4e9 columns, more than an int holds. A count clamped to
             // the largest int would match this nx.
             h.x_max = h.x_min + 4e9 * h.x_inc;
             h.nx = INT32_MAX;
         }},
    };
    for (const bad &c : cases) {
        for (bool swapped : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.what << (swapped ? ", swapped" : ""));
            raw_header h = make_header(4, 3, 10.0, 5.0, 0.5, true);
            c.spoil(h);
            const std::string path = write("bad.b", grid_bytes(h, numbered(4, 3), swapped));
            // Values different from the all-zero request for the whole grid, so that the checks
            // below can tell that a refused header leaves the caller's region alone.
            const qel_region before{1, 2, 3, 4};
            load_result r(path, before, QEL_TYPE_FLOAT);
            EXPECT_EQ(r.status, QEL_ERR_SWAB_HEADER);
            EXPECT_EQ(r.region.west, before.west);
            EXPECT_EQ(r.region.north, before.north);
            EXPECT_EQ(r.header.nx, -1);
            EXPECT_EQ(r.gridline, -1);
            EXPECT_EQ(r.grid, nullptr);
        }
    }
}

TEST_F(GridReader, RowCountComesFromTheExtentNotFromNy)
{
    raw_header h = make_header(3, 4, 0.0, 3.0, 1.0, true);
    // Unlike nx, which has to agree with the extent, a wrong ny is passed over and the true count
    // of 4 is returned.
    h.ny = 2;  // the extent says 4
    load_result fewer(write("ny2.b", grid_bytes(h, numbered(3, 4))), whole_grid, QEL_TYPE_FLOAT);
    ASSERT_EQ(fewer.status, 0);
    EXPECT_EQ(fewer.header.ny, 4);
    EXPECT_EQ(fewer.bits(), expected_cut(range(0, 2), 0, 4));

    h.ny = 9;  // more rows than stored are never looked for
    load_result more(write("ny9.b", grid_bytes(h, numbered(3, 4))), whole_grid, QEL_TYPE_FLOAT);
    ASSERT_EQ(more.status, 0);
    EXPECT_EQ(more.header.ny, 4);
}

TEST_F(GridReader, UnreadableFilesEndWithTheirStatus)
{
    const raw_header h = make_header(3, 2, 0.0, 1.0, 1.0, true);
    const std::vector<unsigned char> full = grid_bytes(h, numbered(3, 2));
    struct row {
        const char *what;
        std::size_t bytes;  // of the full file kept
        qel_region region;
        int status;
    };
    // The full file has 892 + 6 * 4 = 916 bytes. A cut inside the header ends with the header
    // status, and one from byte 892 on with the data status. The last case keeps all the bytes and
    // fails through its region instead.
    const row rows[] = {
        {"empty", 0, whole_grid, QEL_ERR_READ_HEADER},
        {"part of the first block", 11, whole_grid, QEL_ERR_READ_HEADER},
        {"first block only", 12, whole_grid, QEL_ERR_READ_HEADER},
        {"one header byte short", 891, whole_grid, QEL_ERR_READ_HEADER},
        {"header only", 892, whole_grid, QEL_ERR_READ_DATA},
        {"one value short", full.size() - 4, whole_grid, QEL_ERR_READ_DATA},
        {"one byte short", full.size() - 1, whole_grid, QEL_ERR_READ_DATA},
        {"rows rounded past the last", full.size(), {0, 2, 0, 0.5}, QEL_ERR_READ_DATA},
    };
    for (const row &t : rows) {
        SCOPED_TRACE(t.what);
        const std::vector<unsigned char> part(full.begin(),
                                              full.begin() + static_cast<long>(t.bytes));
        load_result r(write("short.b", part), t.region, QEL_TYPE_FLOAT);
        EXPECT_EQ(r.status, t.status);
    }

    load_result missing_file(dir.file("absent.b"), whole_grid, QEL_TYPE_FLOAT);
    EXPECT_EQ(missing_file.status, QEL_ERR_OPEN_READ);
    EXPECT_EQ(missing_file.header.nx, -1);

    // A value type other than 1 or 2 still hands over the array.
    for (int type : {0, 3, -1}) {
        // The status is an error, yet the array is not null and the caller has to free it, as
        // load_result does. A null grid is therefore not implied by every failure.
        load_result r(write("type.b", full), whole_grid, type);
        EXPECT_EQ(r.status, QEL_ERR_GRID_FORMAT);
        EXPECT_NE(r.grid, nullptr);
    }
}

TEST_F(GridReader, ArrayOfFourGigabytesEndsTheProcess)
{
    // Only the header: the limit is checked before anything is read or allocated.
    // 256 nodes a degree keep the grid on the sphere.
    constexpr double inc = 1.0 / 256;
    const raw_header h = make_header(32768, 32768, 0.0, 64.0, inc, true);
    const std::string path = write("huge.b", header_bytes(h));
    // The load runs in a child process. Should it return, exit code 0 sets that apart from the
    // expected 31. The pattern is anchored at both ends, so these two lines must be all that is
    // written to stderr.
    EXPECT_EXIT(
        {
            qel_region region = whole_grid;
            qel_grid_header header;
            int gridline;
            float *grid = nullptr;
            qel_load_gmtgrid(path.c_str(), &region, &header, &gridline, QEL_TYPE_FLOAT, nullptr,
                             &grid);
            std::exit(0);
        },
        testing::ExitedWithCode(31),
        "^qelAPI: File .*huge\\.b requires more memory than is available in 32-bit mode\\.\n"
        "qelAPI: Recompile and run in 64-bit mode\\.\n$");

    // One row fewer is below the limit; the file is too short for it.
    const raw_header smaller = make_header(32768, 32767, 0.0, 64.0, inc, true);
    load_result r(write("large.b", header_bytes(smaller)), whole_grid, QEL_TYPE_FLOAT);
    EXPECT_EQ(r.status, QEL_ERR_READ_DATA);
    EXPECT_EQ(r.grid, nullptr);
}

// In a child with its address space limited to 256 MiB, loads a sparse file
// that needs a large array (or a large row buffer) and exits with the status.
void load_with_little_memory(const std::string &path, qel_region region)
{
    // Both the soft and the hard limit are lowered, and the process cannot be relied on to raise
    // them again. Call this only inside EXPECT_EXIT, never in the test process itself.
    const rlimit limit{256u << 20, 256u << 20};
    setrlimit(RLIMIT_AS, &limit);
    qel_grid_header header;
    int gridline;
    float *grid = nullptr;
    // Ends the child at once, without exit handlers or destructors, which might need memory
    // themselves. The status becomes the exit code.
    std::_Exit(qel_load_gmtgrid(path.c_str(), &region, &header, &gridline, QEL_TYPE_FLOAT,
                                nullptr, &grid));
}

TEST_F(GridReader, MemoryThatCannotBeHadIsStatus12)
{
    if (!address_space_can_be_limited)
        GTEST_SKIP() << "the address space cannot be limited under AddressSanitizer";
    // 30000 x 30000 floats: 3.6 GB, below the 4 GB limit.
    const raw_header big = make_header(30000, 30000, 0.0, 58.0, 1.0 / 256, true);
    const std::string big_path = write("big.b", header_bytes(big));
    // Gives the file its full length without writing the data, so that a short file cannot be the
    // reason for the failure.
    std::filesystem::resize_file(big_path, 892 + 30000ull * 30000ull * 4);
    EXPECT_EXIT(load_with_little_memory(big_path, whole_grid), testing::ExitedWithCode(12), "");

    // One column of a row of 2^27 floats: a small array but a 512 MiB row buffer.
    raw_header wide = make_header(1 << 27, 2, 0.0, 1.0, 1.0, true);
    // make_header was given an increment of 1, so the column spacing and x_max are replaced
    // together to keep nx in agreement with the extent. 2^27 columns of 2^-20 degrees span 128
    // degrees.
    wide.x_inc = 0x1p-20;
    wide.x_max = ((1 << 27) - 1) * wide.x_inc;
    const std::string wide_path = write("wide.b", header_bytes(wide));
    // Two rows of 2^27 values at 4 bytes each, 1 GiB in all after the header.
    std::filesystem::resize_file(wide_path, 892 + (2ull << 27) * 4);
    // West equals east, which selects one column on a gridline grid: two values, 8 bytes. The
    // failure must come from reading the wide rows, not from the result array.
    EXPECT_EXIT(load_with_little_memory(wide_path, qel_region{5, 5, 0, 1}),
                testing::ExitedWithCode(12), "");
}

}  // namespace
