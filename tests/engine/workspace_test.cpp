/*
 * Builds the padded working grid through qel_setup_workspace and compares single nodes with values
 * worked out here from row and column. Each node gets a value that tells where it came from, so a
 * margin node filled from the wrong place shows up as a mismatch. The tests move from the
 * interior, through margins left missing, to margins filled by wrapping in longitude and by
 * crossing a pole, and end with grids that must be refused. Bits are compared where NaNs may
 * occur, because a NaN never equals itself.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/engine_fixture.h"

namespace {

// Distinct bit patterns per node, including NaNs with payloads that a
// value copy through the x87 stack would alter.
std::uint32_t node_bits(int row, int col)
{
    // The two NaN nodes lie at (1, 2) and (2, 0), so a grid needs at least three rows and three
    // columns to hold both.
    if (row == 1 && col == 2)
        return 0x7F800001u;  // signalling NaN
    if (row == 2 && col == 0)
        return 0x7FC12345u;
    // Other nodes count down from -1: row 2, column 3 gives -(200 + 3 + 1) = -204.
    const float depth = -(100.0f * row + col + 1.0f);
    return bits_of(&depth);
}

// row_stride is the distance in floats between stored lines. A line is a grid row in layouts 0 and
// 1 and a grid column in layouts 2 and 3, so the smallest stride is 4 or 3 for the 4 by 3 grid
// below; larger strides leave gaps.
struct layout_case {
    int layout;
    int row_stride;
};

class LayoutTest : public ::testing::TestWithParam<layout_case> {};

TEST_P(LayoutTest, EveryLayoutGivesTheSameWorkingGrid)
{
    const int nx = 4, ny = 3;
    const layout_case c = GetParam();
    const std::int64_t lines = (c.layout < 2) ? ny : nx;
    // The filler stays in the gaps that a wide stride leaves. It is a bit pattern node_bits never
    // returns here, so reading a gap as a node fails the comparison.
    std::vector<float> caller(static_cast<std::size_t>(lines * c.row_stride), from_bits(0x42424242u));
    for (int i = 0; i < ny; ++i)
        for (int j = 0; j < nx; ++j) {
            std::int64_t index = 0;
            // Layout 1 stores the rows in reverse order and layout 3 reverses each column. With
            // stride 6, layout 1 puts row 0, column 2 at 2 + 2 * 6 = 14; with stride 3, layout 3
            // puts row 0, column 1 at 3 + 3 - 1 - 0 = 5.
            switch (c.layout) {
            case 0: index = j + i * c.row_stride; break;
            case 1: index = j + (ny - 1 - i) * c.row_stride; break;
            case 2: index = i + j * c.row_stride; break;
            case 3: index = j * c.row_stride + ny - 1 - i; break;
            }
            const float value = from_bits(node_bits(i, j));
            std::memcpy(&caller[index], &value, sizeof value);
        }
    const qel_region region{10, 14, -3, 0};
    const qel_grid_header header{nx, ny, c.row_stride};
    qel_workspace ws{};
    // ASSERT stops here on a failed setup, because the loops below index into the finished grid.
    ASSERT_EQ(qel_setup_workspace(&ws, &region, &header, 0, c.layout, caller.data()), QEL_OK);
    for (int i = 0; i < ny; ++i)
        for (int j = 0; j < nx; ++j)
            EXPECT_EQ(padded_bits(ws, i, j), node_bits(i, j)) << "row " << i << " col " << j;
}

INSTANTIATE_TEST_SUITE_P(Layouts, LayoutTest,
                         ::testing::Values(layout_case{0, 4}, layout_case{0, 6},
                                           layout_case{1, 4}, layout_case{2, 3},
                                           layout_case{2, 5}, layout_case{3, 3}));

TEST(Workspace, SizesAndMissingMarginsOfARegionalGrid)
{
    const int nx = 7, ny = 4;
    const std::vector<float> depths(nx * ny, -1000.0f);
    // 359.9 degrees wide and reaching the pole: neither periodic nor a pole grid.
    const qel_region region{0, 359.9, 30, 90};
    const qel_grid_header header{nx, ny, nx};
    qel_workspace ws{};
    ASSERT_EQ(qel_setup_workspace(&ws, &region, &header, 1, 0, depths.data()), QEL_OK);
    // Both sizes imply a margin of 5 on each side: 7 + 2 * 5 = 17 columns and 4 + 2 * 5 = 14 rows.
    EXPECT_EQ(ws.padded_nx, 17);
    EXPECT_EQ(ws.padded_ny, 14);
    EXPECT_EQ(ws.padded_count, 17 * 14);
    EXPECT_EQ(ws.nx, nx);
    EXPECT_EQ(ws.ny, ny);
    EXPECT_EQ(ws.row_stride, nx);
    EXPECT_EQ(ws.geometry.periodic, 0);
    EXPECT_EQ(ws.geometry.north_pole, 0);
    ASSERT_EQ(ws.grid.size(), 17u * 14u);
    int missing = 0;
    for (int r = -qel_margin; r < ny + qel_margin; ++r)
        for (int c = -qel_margin; c < nx + qel_margin; ++c) {
            const bool interior = r >= 0 && r < ny && c >= 0 && c < nx;
            if (!interior) {
                EXPECT_EQ(padded_bits(ws, r, c), missing_bits) << r << "," << c;
                ++missing;
            }
        }
    // Guards the loop itself: 238 padded nodes less 28 interior ones leaves 210 that must have
    // been checked.
    EXPECT_EQ(missing, 17 * 14 - nx * ny);
}

// Working grid of a periodic grid whose value encodes its (row, col).
qel_workspace periodic_workspace(const qel_region &region, int nx, int ny, int gridline)
{
    std::vector<float> depths(static_cast<std::size_t>(nx) * ny);
    for (int i = 0; i < ny; ++i)
        for (int j = 0; j < nx; ++j)
            depths[j + i * nx] = -(1000.0f * i + j + 1.0f);
    const qel_grid_header header{nx, ny, nx};
    qel_workspace ws{};
    // A fatal ASSERT needs a function returning void, so a failed setup is recorded here and the
    // workspace is still returned.
    EXPECT_EQ(qel_setup_workspace(&ws, &region, &header, gridline, 0, depths.data()), QEL_OK);
    return ws;
}

float encoded(int row, int col)
{
    return -(1000.0f * row + col + 1.0f);
}

TEST(Workspace, DateLineWrapUsesThePeriod)
{
    struct wrap_case {
        qel_region region;
        int nx;
        int gridline;
        int period;
    };
    const wrap_case cases[] = {
        {{0, 360, -30, 30}, 12, 0, 12},          // pixel: column -1 is column 11
        {{-180, 180, -30, 30}, 13, 1, 12},       // gridline: last column repeats the first
        {{0, 360 - 5e-9, -30, 30}, 12, 0, 12},   // short of 360 by less than 1e-8
        {{0, 360, -30, 30}, 3, 0, 3},            // period below the margin width
    };
    for (const wrap_case &c : cases) {
        const int ny = 4;
        const qel_workspace ws = periodic_workspace(c.region, c.nx, ny, c.gridline);
        EXPECT_EQ(ws.geometry.periodic, 1);
        for (int i = 0; i < ny; ++i)
            for (int k = 1; k <= qel_margin; ++k) {
                // The remainder of a negative number is negative in C++, hence the second
                // addition. With period 3 and k = 5, (3 - 5) % 3 is -2, and -2 + 3 gives column 1.
                const int west_source = ((c.period - k) % c.period + c.period) % c.period;
                // With nx = 13 and period 12, k = 1 gives 13 % 12 = 1: column 12 is already column
                // 0 again, so the next one east is column 1.
                const int east_source = (c.nx - 1 + k) % c.period;
                EXPECT_EQ(*padded_node(ws, i, -k), encoded(i, west_source))
                    << "nx " << c.nx << " row " << i << " col " << -k;
                EXPECT_EQ(*padded_node(ws, i, c.nx - 1 + k), encoded(i, east_source))
                    << "nx " << c.nx << " row " << i << " col " << c.nx - 1 + k;
            }
    }
}

TEST(Workspace, PoleRowsAreFilledAcrossThePole)
{
    struct pole_case {
        qel_region region;
        int nx;
        int ny;
        int gridline;
    };
    const pole_case cases[] = {
        {{-180, 180, -90, 90}, 13, 7, 1},  // gridline: row 0 is the pole and is not repeated
        {{0, 360, -90, 90}, 12, 6, 0},
    };
    for (const pole_case &c : cases) {
        const qel_workspace ws = periodic_workspace(c.region, c.nx, c.ny, c.gridline);
        EXPECT_EQ(ws.geometry.north_pole, 1);
        EXPECT_EQ(ws.geometry.south_pole, 1);
        const int period = c.nx - c.gridline;
        // k runs through the side margins too, so the corners, which need both the half turn and
        // the wrap, are covered.
        for (int m = 1; m <= qel_margin; ++m)
            for (int k = -qel_margin; k < c.nx + qel_margin; ++k) {
                // Half a turn away; on a gridline grid column nx - 1 is column 0 again.
                int col = k + c.nx / 2;
                // One subtraction is enough: for nx = 13 the largest k is 17, and 17 + 6 - 12 =
                // 11. The smallest k, -5, gives column 1, so col never goes negative.
                if (col >= c.nx)
                    col -= period;
                ASSERT_TRUE(col >= 0 && col < c.nx);
                // Row -1 mirrors row 0 on the pixel grid but row 1 on the gridline grid. In the
                // south, with ny = 7 and gridline 1, row 7 mirrors row 7 - 1 - 1 = 5.
                EXPECT_EQ(*padded_node(ws, -m, k), encoded(m - 1 + c.gridline, col))
                    << "north m " << m << " k " << k;
                EXPECT_EQ(*padded_node(ws, c.ny - 1 + m, k),
                          encoded(c.ny - m - c.gridline, col))
                    << "south m " << m << " k " << k;
            }
    }
}

TEST(Workspace, OnePoleOnly)
{
    // The region ends at the equator, so row 6, the first below the grid, has no source and must
    // stay missing even though the columns are periodic.
    const qel_workspace ws = periodic_workspace({0, 360, 0, 90}, 12, 6, 0);
    EXPECT_EQ(ws.geometry.north_pole, 1);
    EXPECT_EQ(ws.geometry.south_pole, 0);
    for (int k = -qel_margin; k < 12 + qel_margin; ++k)
        EXPECT_EQ(padded_bits(ws, 6, k), missing_bits);
}

TEST(Workspace, RefusedGrids)
{
    // Four values serve every case, including headers that claim billions of nodes, so a refusal
    // has to come before the depths are read.
    const float depths[4] = {-1, -1, -1, -1};
    struct refusal {
        qel_region region;
        qel_grid_header header;
        int gridline;
        int layout;
        int status;
    };
    // Each case must pass the checks that come before the one it names. The single row or column
    // of 2147483647 nodes therefore uses gridline 0, since gridline 1 would stop at
    // QEL_ERR_INCREMENT. The first memory case pads to 65536 * 32768 = 2^31 nodes, one more than a
    // signed 32-bit integer holds.
    const refusal cases[] = {
        {{5, 5, 0, 1}, {0, 2, 0}, 1, 0, QEL_ERR_REGION_ORDER},  // checked before the counts
        {{0, 1, 1, 0}, {2, 2, 2}, 1, 0, QEL_ERR_REGION_ORDER},
        {{0, 1, 0, NAN}, {2, 2, 2}, 1, 0, QEL_ERR_REGION_ORDER},
        {{0, 1, 0, 1}, {0, 2, 0}, 1, 0, QEL_ERR_NODE_COUNT},
        {{0, 1, 0, 1}, {2, -1, 2}, 1, 0, QEL_ERR_NODE_COUNT},
        // The increment underflows to 0.
        {{0, 4.9e-324, 0, 1}, {2, 2, 2}, 0, 0, QEL_ERR_INCREMENT},
        // One gridline column or row spans no increment: infinity is refused too.
        {{0, 1, 0, 1}, {1, 2, 1}, 1, 0, QEL_ERR_INCREMENT},
        {{0, 1, 0, 1}, {2, 1, 2}, 1, 0, QEL_ERR_INCREMENT},
        {{0, 1, 0, 1}, {2, 2, 2}, 1, -1, QEL_ERR_GRID_FORMAT},
        {{0, 1, 0, 1}, {2, 2, 2}, 1, 4, QEL_ERR_GRID_FORMAT},
        // Positions are 32-bit: a padded grid of 2^31 nodes is refused before allocating.
        {{0, 1, 0, 1}, {65526, 32758, 65526}, 1, 0, QEL_ERR_MEMORY},
        {{0, 1, 0, 1}, {2147483647, 1, 2147483647}, 0, 0, QEL_ERR_MEMORY},
        {{0, 1, 0, 1}, {1, 2147483647, 1}, 0, 0, QEL_ERR_MEMORY},
    };
    for (const refusal &c : cases) {
        qel_workspace ws{};
        EXPECT_EQ(qel_setup_workspace(&ws, &c.region, &c.header, c.gridline, c.layout, depths),
                  c.status)
            << "nx " << c.header.nx << " ny " << c.header.ny << " layout " << c.layout;
        EXPECT_TRUE(ws.grid.empty());
    }
}

}  // namespace
