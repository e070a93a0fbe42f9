// Hand-built solver workspaces: a grid of slowness values (NaN for land) in
// the padded layout, with the date-line and pole margins, and the engine's own
// distance and stencil tables (tests/engine pins those), as the engine
// prepares them before the solver runs.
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

#include "engine/engine.h"
#include "engine/workspace.h"
#include "frame/geometry.h"
#include "propagation/propagate.h"
#include "propagation/rays.h"
#include "support/exact_bits.h"

namespace qel_test {

inline int entry_of(int dx, int dy)
{
    for (int e = 0; e < qel_stencil_size; ++e)
        if (qel_stencil_table[e].dx == dx && qel_stencil_table[e].dy == dy)
            return e;
    return -1;
}

// The stencil tables as the engine builds them for a grid padded_nx wide.
inline int init_stencil(int nodes, std::intptr_t padded_nx, int *dx, int *dy, int *offset)
{
    qel_workspace ws;
    ws.nodes = nodes;
    ws.padded_nx = padded_nx;
    return qel_init_stencil(&ws, dx, dy, offset);
}

inline int extent_for(int nodes)
{
    int dx[qel_stencil_size], dy[qel_stencil_size], offset[qel_stencil_size];
    return init_stencil(nodes, qel_stencil_size, dx, dy, offset);
}

inline const float missing = std::bit_cast<float>(UINT32_C(0x7FFFFFFF));
inline constexpr double seconds_to_hours = 0.0002777777777777778;

struct tables {
    int dx[qel_stencil_size];
    int dy[qel_stencil_size];
    int offset[qel_stencil_size];
    uint32_t mask_lo[64];
    uint32_t mask_mid[64];
    uint32_t mask_hi[64];

    explicit tables(std::intptr_t padded_nx)
    {
        init_stencil(64, padded_nx, dx, dy, offset);
        qel_init_path_masks(mask_lo, mask_mid, mask_hi);
    }
};

// Half the east-west node spacing of a row, in metres.
inline double half_dx(const qel_workspace &ws, int row)
{
    return qel_distances(ws, qel_c10, qel_axis_y)[row];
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
    qel_init_distances(&ws);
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
        qel_propagate(&ws, {t.dx, t.dy, t.offset, t.mask_lo, t.mask_mid, t.mask_hi});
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

}  // namespace qel_test

#endif
