// Hand-built solver workspaces: a grid of slowness values (NaN for land) in
// the padded layout, with the date-line and pole margins, distance tables and
// stencil tables as the engine prepares them before the solver runs.
#ifndef QEL_TESTS_PROPAGATION_SOLVER_FIXTURE_H
#define QEL_TESTS_PROPAGATION_SOLVER_FIXTURE_H

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "frame/geometry.h"
#include "engine/workspace.h"
#include "propagation/propagate.h"
#include "propagation/rays.h"

namespace qel_test {

// (column offset, row offset southward) of the 92 stencil entries, engine order.
inline constexpr int stencil_steps[92][2] = {
    {1, 0},  {-1, 0}, {0, 1},  {0, -1}, {1, -1}, {-1, 1}, {1, 1},  {-1, -1},
    {2, -1}, {-2, 1}, {2, 1},  {-2, -1}, {1, -2}, {-1, 2}, {1, 2},  {-1, -2},
    {3, -1}, {-3, 1}, {3, 1},  {-3, -1}, {1, -3}, {-1, 3}, {1, 3},  {-1, -3},
    {3, -2}, {-3, 2}, {3, 2},  {-3, -2}, {2, -3}, {-2, 3}, {2, 3},  {-2, -3},
    {4, -1}, {-4, 1}, {4, 1},  {-4, -1}, {1, -4}, {-1, 4}, {1, 4},  {-1, -4},
    {4, -3}, {-4, 3}, {4, 3},  {-4, -3}, {3, -4}, {-3, 4}, {3, 4},  {-3, -4},
    {5, -1}, {-5, 1}, {5, 1},  {-5, -1}, {1, -5}, {-1, 5}, {1, 5},  {-1, -5},
    {5, -2}, {-5, 2}, {5, 2},  {-5, -2}, {2, -5}, {-2, 5}, {2, 5},  {-2, -5},
    {2, 0},  {-2, 0}, {0, 2},  {0, -2}, {2, -2}, {-2, 2}, {2, 2},  {-2, -2},
    {3, 0},  {-3, 0}, {0, 3},  {0, -3}, {4, 0},  {-4, 0}, {0, 4},  {0, -4},
    {3, -3}, {-3, 3}, {3, 3},  {-3, -3},
    {4, -2}, {-4, 2}, {4, 2},  {-4, -2}, {2, -4}, {-2, 4}, {2, 4},  {-2, -4},
};

inline int entry_of(int dx, int dy)
{
    for (int e = 0; e < 92; ++e)
        if (stencil_steps[e][0] == dx && stencil_steps[e][1] == dy)
            return e;
    return -1;
}

inline int extent_for(int nodes)
{
    switch (nodes) {
    case 8: return 8;
    case 16: return 16;
    case 32: return 72;
    case 48: return 84;
    default: return 92;
    }
}

inline const float missing = std::bit_cast<float>(UINT32_C(0x7FFFFFFF));
inline constexpr double seconds_to_hours = 0.0002777777777777778;

struct tables {
    int dx[92];
    int dy[92];
    int offset[92];
    uint32_t mask_lo[64];
    uint32_t mask_mid[64];
    uint32_t mask_hi[64];

    explicit tables(std::intptr_t padded_nx)
    {
        for (int e = 0; e < 92; ++e) {
            dx[e] = stencil_steps[e][0];
            dy[e] = stencil_steps[e][1];
            offset[e] = dy[e] * static_cast<int>(padded_nx) + dx[e];
        }
        qel_init_path_masks(mask_lo, mask_mid, mask_hi);
    }
};

// Per-row segment lengths, in metres, for the workspace's node count.
inline void fill_distances(qel_workspace &ws)
{
    const qel_grid_geometry &g = ws.geometry;
    const std::size_t ny = static_cast<std::size_t>(g.ny);
    for (std::vector<double> *t :
         {&ws.half_dx, &ws.dist_diag, &ws.dist_x12, &ws.dist_y12, &ws.dist_x13, &ws.dist_y13,
          &ws.dist_x23, &ws.dist_y23, &ws.dist_x14, &ws.dist_y14, &ws.dist_x34, &ws.dist_y34,
          &ws.dist_x15, &ws.dist_y15, &ws.dist_x25, &ws.dist_y25})
        t->assign(ny, 0.0);
    const double hy = g.y_inc * 0.5 * 111195.05197665232;
    ws.half_dy = hy;
    for (int j = 0; j < g.ny; ++j) {
        const double lat = g.north - j * g.y_inc;
        const double hx = g.x_inc * 0.5 * 111195.05197665232 * std::cos(lat * 0.017453292519943295);
        ws.half_dx[j] = hx;
        ws.dist_diag[j] = std::hypot(hx, hy);
        ws.dist_x12[j] = std::hypot(hx * 0.5, hy);
        ws.dist_y12[j] = std::hypot(hx, hy * 0.5);
        ws.dist_x13[j] = std::hypot(hx * 0.3333333333333333, hy);
        ws.dist_y13[j] = std::hypot(hx, hy * 0.3333333333333333);
        ws.dist_x23[j] = std::hypot(hx * 0.6666666666666666, hy);
        ws.dist_y23[j] = std::hypot(hx, hy * 0.6666666666666666);
        ws.dist_x14[j] = std::hypot(hx * 0.25, hy);
        ws.dist_y14[j] = std::hypot(hx, hy * 0.25);
        ws.dist_x34[j] = std::hypot(hx * 0.75, hy);
        ws.dist_y34[j] = std::hypot(hx, hy * 0.75);
        ws.dist_x15[j] = std::hypot(hx * 0.2, hy);
        ws.dist_y15[j] = std::hypot(hx, hy * 0.2);
        ws.dist_x25[j] = std::hypot(hx * 0.4, hy);
        ws.dist_y25[j] = std::hypot(hx, hy * 0.4);
    }
}

struct sea_chart {
    qel_region region;
    int gridline;
    // One string per row, northern row first: '~' ocean, '#' land.
    std::vector<std::string> rows;
    float slowness = -0.005f;  // s/m of every ocean node ...
    std::vector<float> slowness_per_node = {};  // ... unless given here, row by row
};

// The padded position of interior node (row, col).
inline int32_t node_at(const qel_workspace &ws, int row, int col)
{
    return static_cast<int32_t>((row + qel_margin) * ws.padded_nx + col + qel_margin);
}

inline float &value_at(qel_workspace &ws, int row, int col)
{
    return ws.grid[static_cast<std::size_t>(node_at(ws, row, col))];
}

// A workspace ready for the solver; sources are (row, col) pairs.
inline qel_workspace make_workspace(const sea_chart &chart, int nodes,
                                    const std::vector<std::pair<int, int>> &sources,
                                    int verbose = 0, int no_bias = 0)
{
    qel_workspace ws;
    ws.nodes = nodes;
    ws.stencil_extent = extent_for(nodes);
    ws.verbose = verbose;
    ws.no_bias = no_bias;
    const int ny = static_cast<int>(chart.rows.size());
    const int nx = static_cast<int>(chart.rows[0].size());
    const qel_grid_header header{nx, ny, nx};
    EXPECT_EQ(qel_init_geometry(&ws.geometry, &chart.region, &header, chart.gridline), 0);
    ws.nx = nx;
    ws.ny = ny;
    ws.row_stride = nx;
    ws.padded_nx = nx + 10;
    ws.padded_ny = ny + 10;
    ws.padded_count = ws.padded_nx * ws.padded_ny;
    ws.grid.assign(static_cast<std::size_t>(ws.padded_count), missing);
    for (int r = 0; r < ny; ++r)
        for (int c = 0; c < nx; ++c)
            value_at(ws, r, c) =
                chart.rows[r][c] != '~'               ? missing
                : chart.slowness_per_node.empty() ? chart.slowness
                                                  : chart.slowness_per_node[r * nx + c];

    qel_grid_geometry &g = ws.geometry;
    const int period = nx - chart.gridline;
    if (std::fabs(g.east - g.west - 360) < 1e-8) {
        g.periodic = 1;
        for (int r = 0; r < ny; ++r)
            for (int k = 1; k <= 5; ++k) {
                value_at(ws, r, -k) = value_at(ws, r, period - k);
                value_at(ws, r, nx - 1 + k) = value_at(ws, r, nx - 1 + k - period);
            }
        auto shifted = [&](int col) {
            int from = col + nx / 2;
            return from >= nx ? from - period : from;
        };
        if (std::fabs(g.north - 90) < 1e-8) {
            g.north_pole = 1;
            for (int m = 1; m <= 5; ++m)
                for (int col = -5; col < nx + 5; ++col)
                    value_at(ws, -m, col) = value_at(ws, m - 1 + chart.gridline, shifted(col));
        }
        if (std::fabs(g.south + 90) < 1e-8) {
            g.south_pole = 1;
            for (int m = 1; m <= 5; ++m)
                for (int col = -5; col < nx + 5; ++col)
                    value_at(ws, ny - 1 + m, col) =
                        value_at(ws, ny - m - chart.gridline, shifted(col));
        }
    }
    fill_distances(ws);
    for (const auto &[row, col] : sources)
        ws.source_nodes.push_back(node_at(ws, row, col));
    ws.source_count = static_cast<int>(sources.size());
    return ws;
}

// Runs the solver; returns its status and what it wrote to standard error.
inline std::pair<int, std::string> run_solver(qel_workspace &ws)
{
    const tables t(ws.padded_nx);
    testing::internal::CaptureStderr();
    const int status =
        qel_propagate(&ws, t.dx, t.dy, t.offset, t.mask_lo, t.mask_mid, t.mask_hi);
    return {status, testing::internal::GetCapturedStderr()};
}

inline float hours_of(float seconds)
{
    return static_cast<float>(static_cast<double>(seconds) * seconds_to_hours);
}

inline double norm_factor(int nodes)
{
    const double theta = 2 * 3.141592653589793 / nodes;
    return std::sqrt(std::sin(theta) / theta);
}

inline int ulp_distance(float a, float b)
{
    const int32_t ia = std::bit_cast<int32_t>(a);
    const int32_t ib = std::bit_cast<int32_t>(b);
    return std::abs(ia - ib);
}

// Bit for bit in the 64-bit build; within one unit in the last place in the
// 32-bit build, whose x87 arithmetic may round differently.
#define QEL_EXPECT_SAME_FLOAT(actual, expected)                                     \
    do {                                                                            \
        const float qel_a = (actual);                                               \
        const float qel_e = (expected);                                             \
        if (QEL_BITS == 64)                                                         \
            EXPECT_EQ(std::bit_cast<uint32_t>(qel_a), std::bit_cast<uint32_t>(qel_e)) \
                << qel_a << " vs " << qel_e;                                        \
        else                                                                        \
            EXPECT_LE(qel_test::ulp_distance(qel_a, qel_e), 1) << qel_a << " vs " << qel_e; \
    } while (0)

}  // namespace qel_test

#endif
