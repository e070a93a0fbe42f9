/*
 * Checks the tables of steps from a node to its neighbours and the piece lengths that belong to
 * them row by row. stencil_for fills the step tables for a node count and a padded row length;
 * distance_workspace fills the lengths for a small grid, putting the node count and the geometry
 * into the workspace before it calls qel_init_distances. The tests compare the entries with
 * literal values or with the plain formula.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/engine_fixture.h"

namespace {

// One index into dx, dy and offset describes one step: its columns, its rows and its distance in
// floats through the padded array.
struct tables {
    int dx[qel_stencil_size];
    int dy[qel_stencil_size];
    int offset[qel_stencil_size];
    int extent;
};

tables stencil_for(int nodes, std::intptr_t padded_nx)
{
    qel_workspace ws{};
    ws.nodes = nodes;
    ws.padded_nx = padded_nx;
    tables t{};
    t.extent = qel_init_stencil(&ws, t.dx, t.dy, t.offset);
    return t;
}

TEST(Stencil, OffsetsInThePaddedGrid)
{
    const tables t = stencil_for(64, 110);
    EXPECT_EQ(t.offset[2], 110);   // (0, 1)
    EXPECT_EQ(t.offset[12], -219); // (1, -2)
    EXPECT_EQ(t.offset[59], -225); // (-5, -2)
    std::set<std::pair<int, int>> seen;
    for (int k = 0; k < qel_stencil_size; ++k) {
        EXPECT_EQ(t.offset[k], t.dy[k] * 110 + t.dx[k]) << "entry " << k;
        // No step is longer than the margin, so one taken from an edge node still lands inside the
        // padded grid.
        EXPECT_LE(std::max(std::abs(t.dx[k]), std::abs(t.dy[k])), qel_margin) << "entry " << k;
        seen.insert({t.dx[k], t.dy[k]});
    }
    // A set drops repeats, so its full size proves that no step is listed twice.
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(qel_stencil_size));
}

// The order of every family: (a,-b) (-a,b) (a,b) (-a,-b) (b,-a) (-b,a) (b,a) (-b,-a).
void expect_family(const tables &t, int first, int a, int b)
{
    const int expected[8][2] = {{a, -b}, {-a, b}, {a, b}, {-a, -b},
                                {b, -a}, {-b, a}, {b, a}, {-b, -a}};
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(t.dx[first + k], expected[k][0]) << "entry " << first + k;
        EXPECT_EQ(t.dy[first + k], expected[k][1]) << "entry " << first + k;
    }
}

TEST(Stencil, EntriesInTheirExactOrder)
{
    const tables t = stencil_for(64, 20);
    // Axis and diagonal steps; entries 64-83 repeat their shapes at larger scales.
    const int unit[8][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, -1}, {-1, 1}, {1, 1}, {-1, -1}};
    struct scaled {
        int first;
        int unit_first;
        int count;
        int scale;
    };
    // The last run takes unit steps 4 to 7 three times over: entries 80 to 83 are (3,-3), (-3,3),
    // (3,3) and (-3,-3).
    const scaled runs[] = {{0, 0, 8, 1}, {64, 0, 8, 2}, {72, 0, 4, 3}, {76, 0, 4, 4}, {80, 4, 4, 3}};
    for (const scaled &r : runs)
        for (int k = 0; k < r.count; ++k) {
            EXPECT_EQ(t.dx[r.first + k], r.scale * unit[r.unit_first + k][0]) << r.first + k;
            EXPECT_EQ(t.dy[r.first + k], r.scale * unit[r.unit_first + k][1]) << r.first + k;
        }
    // Together with the runs above, these families pin entries 0 to 91 without a gap.
    const int families[][3] = {{8, 2, 1},  {16, 3, 1}, {24, 3, 2}, {32, 4, 1},
                               {40, 4, 3}, {48, 5, 1}, {56, 5, 2}, {84, 4, 2}};
    for (const auto &f : families)
        expect_family(t, f[0], f[1], f[2]);
}

TEST(Stencil, ExtentPerNodeCount)
{
    // Above 16 nodes the extent exceeds the node count: 72 matches the end of the doubled steps at
    // 64-71, 84 the end of the tripled diagonals at 80-83, and 92 the end of the (4,2) family.
    const int cases[][2] = {{8, 8}, {16, 16}, {32, 72}, {48, 84}, {64, 92}};
    for (const auto &c : cases)
        EXPECT_EQ(stencil_for(c[0], 110).extent, c[1]) << "nodes " << c[0];
}

TEST(Stencil, BadNodeCountIsAnInternalError)
{
    testing::internal::CaptureStderr();
    const int extent = stencil_for(12, 110).extent;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "QEL: Internal error.  r484707 = 12\n");
    EXPECT_EQ(extent, 0);
}

qel_workspace distance_workspace(const qel_region &region, int nx, int ny, int gridline,
                                 int nodes)
{
    qel_workspace ws{};
    ws.nodes = nodes;
    const qel_grid_header header{nx, ny, nx};
    EXPECT_EQ(qel_init_geometry(&ws.geometry, &region, &header, gridline), QEL_OK);
    qel_init_distances(&ws);
    return ws;
}

// Row j of the table of ray class c along axis a.
double piece(const qel_workspace &ws, int c, qel_distance_axis a, int j)
{
    return qel_distances(ws, c, a)[j];
}

TEST(Distances, ClassesPresentPerNodeCount)
{
    // (1,0) and (1,1); then (2,1); (3,1) (3,2); (4,1) (4,3); (5,1) (5,2).
    const int cases[][2] = {{8, 2}, {16, 3}, {32, 5}, {48, 7}, {64, 9}};
    for (const auto &c : cases) {
        const qel_workspace ws = distance_workspace({0, 1, 0, 1}, 5, 4, 1, c[0]);
        // Two axes, the classes in use and four rows: 64 nodes give 2 * 9 * 4 = 72 lengths.
        EXPECT_EQ(ws.distances.size(), 2u * c[1] * 4u) << "nodes " << c[0];
    }
}

TEST(Distances, OneMinuteGridOnTheEquator)
{
    const double minute = 1.0 / 60.0;
    const qel_workspace ws = distance_workspace({0, 10 * minute, -10 * minute, 0}, 11, 11, 1, 16);
    // Half a minute of arc is 926.6 m here; class 1 is sqrt(2) times that, class 2 sqrt(1 + 1/4)
    // times.
    EXPECT_NEAR(piece(ws, 0, qel_axis_y, 0), 926.62543, 1e-5);  // half_dx
    EXPECT_NEAR(ws.half_dy, 926.62543, 1e-5);
    EXPECT_EQ(piece(ws, 0, qel_axis_x, 0), ws.half_dy);
    for (const qel_distance_axis a : {qel_axis_x, qel_axis_y}) {
        EXPECT_NEAR(piece(ws, 1, a, 0), 1310.44625, 1e-5);  // dist_diag
        EXPECT_NEAR(piece(ws, 2, a, 0), 1035.99873, 1e-5);  // dist_x12, dist_y12
    }
}

TEST(Distances, PieceLengthsAtSixtyDegrees)
{
    // Row 0 at 60 degrees north, where an east-west step is half a north-south one.
    const qel_workspace ws = distance_workspace({0, 2, 58, 60}, 3, 3, 1, 64);
    const double hy = ws.half_dy;
    EXPECT_NEAR(hy, 55597.525988326, 1e-6);
    const double hx = piece(ws, 0, qel_axis_y, 0);
    EXPECT_NEAR(hx, hy / 2, 1e-9 * hy);
    // The minor offset over the major one of classes (1,1) to (5,2).
    const double fractions[] = {1, 1.0 / 2, 1.0 / 3, 2.0 / 3, 1.0 / 4, 3.0 / 4, 1.0 / 5, 2.0 / 5};
    for (int c = 1; c < 9; ++c) {
        // Class 0 has no fraction, hence c - 1. For class 2, (2,1), f is 1/2: along x the length
        // is sqrt((hx/2)^2 + hy^2), about 57309 m with hx = hy/2.
        const double f = fractions[c - 1];
        const double x = std::sqrt(std::pow(hx * f, 2) + std::pow(hy, 2));
        const double y = std::sqrt(std::pow(hx, 2) + std::pow(hy * f, 2));
        EXPECT_NEAR(piece(ws, c, qel_axis_x, 0), x, 1e-9 * x) << "class " << c;
        EXPECT_NEAR(piece(ws, c, qel_axis_y, 0), y, 1e-9 * y) << "class " << c;
    }
}

TEST(Distances, RowLatitudeIgnoresTheHalfNodeShift)
{
    // Both registrations take row j at north - j * y_inc.
    const qel_workspace pixel = distance_workspace({0, 3, 57, 60}, 3, 3, 0, 8);
    // Both regions have one-degree steps down from 60 N. Pixel centres would start at 59.5, so a
    // half-node shift in the latitude would break the equality below.
    const qel_workspace gridline = distance_workspace({0, 2, 58, 60}, 3, 3, 1, 8);
    for (int j = 0; j < 3; ++j)
        EXPECT_EQ(piece(pixel, 0, qel_axis_y, j), piece(gridline, 0, qel_axis_y, j)) << "row " << j;
    EXPECT_EQ(pixel.half_dy, gridline.half_dy);
}

}  // namespace
