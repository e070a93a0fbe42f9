#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/engine_fixture.h"

namespace {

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
        EXPECT_LE(std::max(std::abs(t.dx[k]), std::abs(t.dy[k])), qel_margin) << "entry " << k;
        seen.insert({t.dx[k], t.dy[k]});
    }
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
    const scaled runs[] = {{0, 0, 8, 1}, {64, 0, 8, 2}, {72, 0, 4, 3}, {76, 0, 4, 4}, {80, 4, 4, 3}};
    for (const scaled &r : runs)
        for (int k = 0; k < r.count; ++k) {
            EXPECT_EQ(t.dx[r.first + k], r.scale * unit[r.unit_first + k][0]) << r.first + k;
            EXPECT_EQ(t.dy[r.first + k], r.scale * unit[r.unit_first + k][1]) << r.first + k;
        }
    const int families[][3] = {{8, 2, 1},  {16, 3, 1}, {24, 3, 2}, {32, 4, 1},
                               {40, 4, 3}, {48, 5, 1}, {56, 5, 2}, {84, 4, 2}};
    for (const auto &f : families)
        expect_family(t, f[0], f[1], f[2]);
}

TEST(Stencil, ExtentPerNodeCount)
{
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
    EXPECT_EQ(qel_init_distances(&ws), QEL_OK);
    return ws;
}

std::vector<const std::vector<double> *> optional_tables(const qel_workspace &ws)
{
    return {&ws.dist_x12, &ws.dist_y12, &ws.dist_x13, &ws.dist_y13, &ws.dist_x23,
            &ws.dist_y23, &ws.dist_x14, &ws.dist_y14, &ws.dist_x34, &ws.dist_y34,
            &ws.dist_x15, &ws.dist_y15, &ws.dist_x25, &ws.dist_y25};
}

TEST(Distances, TablesPresentPerNodeCount)
{
    const int cases[][2] = {{8, 0}, {16, 2}, {32, 6}, {48, 10}, {64, 14}};
    for (const auto &c : cases) {
        const qel_workspace ws = distance_workspace({0, 1, 0, 1}, 5, 4, 1, c[0]);
        EXPECT_EQ(ws.half_dx.size(), 4u);
        EXPECT_EQ(ws.dist_diag.size(), 4u);
        const auto optional = optional_tables(ws);
        for (int k = 0; k < 14; ++k)
            EXPECT_EQ(optional[k]->size(), k < c[1] ? 4u : 0u) << "nodes " << c[0] << " table " << k;
    }
}

TEST(Distances, OneMinuteGridOnTheEquator)
{
    const double minute = 1.0 / 60.0;
    const qel_workspace ws = distance_workspace({0, 10 * minute, -10 * minute, 0}, 11, 11, 1, 16);
    EXPECT_NEAR(ws.half_dx[0], 926.62543, 1e-5);
    EXPECT_NEAR(ws.half_dy, 926.62543, 1e-5);
    EXPECT_NEAR(ws.dist_diag[0], 1310.44625, 1e-5);
    EXPECT_NEAR(ws.dist_x12[0], 1035.99873, 1e-5);
    EXPECT_NEAR(ws.dist_y12[0], 1035.99873, 1e-5);
}

TEST(Distances, PieceLengthsAtSixtyDegrees)
{
    // Row 0 at 60 degrees north, where an east-west step is half a north-south one.
    const qel_workspace ws = distance_workspace({0, 2, 58, 60}, 3, 3, 1, 64);
    const double hy = ws.half_dy;
    EXPECT_NEAR(hy, 55597.525988326, 1e-6);
    EXPECT_NEAR(ws.half_dx[0], hy / 2, 1e-9 * hy);
    const double hx = ws.half_dx[0];
    struct piece {
        const std::vector<double> *table;
        double x_factor;
        double y_factor;
    };
    const piece pieces[] = {
        {&ws.dist_diag, 1, 1},       {&ws.dist_x12, 0.5, 1},  {&ws.dist_y12, 1, 0.5},
        {&ws.dist_x13, 1.0 / 3, 1},  {&ws.dist_y13, 1, 1.0 / 3}, {&ws.dist_x23, 2.0 / 3, 1},
        {&ws.dist_y23, 1, 2.0 / 3},  {&ws.dist_x14, 0.25, 1}, {&ws.dist_y14, 1, 0.25},
        {&ws.dist_x34, 0.75, 1},     {&ws.dist_y34, 1, 0.75}, {&ws.dist_x15, 0.2, 1},
        {&ws.dist_y15, 1, 0.2},      {&ws.dist_x25, 0.4, 1},  {&ws.dist_y25, 1, 0.4},
    };
    for (const piece &p : pieces) {
        const double expected = std::sqrt(std::pow(hx * p.x_factor, 2) + std::pow(hy * p.y_factor, 2));
        EXPECT_NEAR((*p.table)[0], expected, 1e-9 * expected)
            << "factors " << p.x_factor << ", " << p.y_factor;
    }
}

TEST(Distances, RowLatitudeIgnoresTheHalfNodeShift)
{
    // Both registrations take row j at north - j * y_inc.
    const qel_workspace pixel = distance_workspace({0, 3, 57, 60}, 3, 3, 0, 8);
    const qel_workspace gridline = distance_workspace({0, 2, 58, 60}, 3, 3, 1, 8);
    for (int j = 0; j < 3; ++j)
        EXPECT_EQ(pixel.half_dx[j], gridline.half_dx[j]) << "row " << j;
    EXPECT_EQ(pixel.half_dy, gridline.half_dy);
}

}  // namespace
