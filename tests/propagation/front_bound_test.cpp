// The band limit rests on one promise: no ray out of a node is quicker than
// its tile's bound. Checked for every node and direction of global charts
// whose rows run up to both poles (where east-west steps shrink to nothing),
// with deep and shallow water side by side.
#include "propagation/front_bound.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "frame/parallel_rows.h"
#include "propagation/rays.h"
#include "propagation/solver_fixture.h"

namespace {

template <qel_ray_class C>
float ray_time(const qel_ray_plan &plan, const float *g, int d, int row)
{
    return qel_class_ray_time<C>(g, plan.point_offset[d], qel_ray_factor(plan, d, row));
}

float any_ray_time(const qel_ray_plan &plan, const float *g, int d, int row)
{
    switch (qel_class_of(d)) {
    case qel_c10: return ray_time<qel_c10>(plan, g, d, row);
    case qel_c11: return ray_time<qel_c11>(plan, g, d, row);
    case qel_c21: return ray_time<qel_c21>(plan, g, d, row);
    case qel_c31: return ray_time<qel_c31>(plan, g, d, row);
    case qel_c32: return ray_time<qel_c32>(plan, g, d, row);
    case qel_c41: return ray_time<qel_c41>(plan, g, d, row);
    case qel_c43: return ray_time<qel_c43>(plan, g, d, row);
    case qel_c51: return ray_time<qel_c51>(plan, g, d, row);
    default: return ray_time<qel_c52>(plan, g, d, row);
    }
}

TEST(FrontBound, NoRayIsQuickerThanItsTileBound)
{
    struct chart_case {
        int gridline, nx, ny, nodes;
    };
    for (const chart_case c : {chart_case{1, 145, 73, 64}, chart_case{0, 144, 72, 64},
                               chart_case{1, 361, 181, 16}, chart_case{0, 90, 45, 8}}) {
        SCOPED_TRACE(testing::Message() << c.nx << " x " << c.ny << ", " << c.nodes);
        std::mt19937 random(5);
        qel_test::sea_chart chart{{0, 360, -90, 90}, c.gridline, {}};
        for (int r = 0; r < c.ny; ++r) {
            std::string line;
            for (int q = 0; q < c.nx; ++q) {
                line += random() % 10 == 0 ? '#' : '~';
                // From 11 km deep to a metre.
                const double depth = std::exp(std::uniform_real_distribution<double>(0.0, 9.3)(random));
                chart.slowness_per_node.push_back(static_cast<float>(-1 / std::sqrt(9.8 * depth)));
            }
            chart.rows.push_back(line);
        }
        const qel_workspace ws = qel_test::make_workspace(chart, c.nodes, {});
        const qel_test::tables t(ws.padded_nx);
        qel_ray_plan plan;
        qel_init_ray_plan(&plan, ws, t.offset);
        const qel_front_bound bound(ws, plan, 3, 1);
        int checked = 0, promising = 0;
        for (int r = 0; r < c.ny; ++r)
            for (int q = 0; q < c.nx; ++q) {
                const int32_t p = qel_test::node_at(ws, r, q);
                const float *g = ws.grid.data() + p;
                if (!(*g < 0.0f))
                    continue;
                const float floor = qel_front_bound::level_value_of(bound.level_of(p));
                promising += floor > 0.0f;
                for (int d = 0; d < c.nodes; ++d) {
                    const float ray = any_ray_time(plan, g, d, r);
                    if (std::isnan(ray))
                        continue;  // through land: never taken
                    ASSERT_GE(-ray, floor) << "row " << r << " column " << q << " direction " << d;
                    ++checked;
                }
            }
        EXPECT_GT(checked, c.nx * c.ny * c.nodes / 2);
        // A bound of nothing would pass, uselessly; tiles that hold a pole row promise nothing.
        EXPECT_GT(promising, c.nx * c.ny / 4);
    }
}

// Large enough a chart (over 2^19 nodes) for the grid's passes to be shared
// out; the rows of tiles must not depend on who works them. The water is a
// metre deep but for the last row of each row of tiles, deeper from one to
// the next by half again (over a cycle of seven): each tile's bound rests on
// one row of its neighbourhood, and a row left out moves it.
TEST(FrontBound, ThreadsFindTheOneThreadsLevels)
{
    const int nx = 1441, ny = 721;
    const int tile = 1 << qel_front_bound::tile_shift;
    qel_test::sea_chart chart{{0, 360, -90, 90}, 1, {}};
    for (int r = 0; r < ny; ++r) {
        std::string line;
        // Padded row r + 5 is the last of its row of tiles.
        const int padded = r + 5;
        const double depth =
            padded % tile == tile - 1 ? 10 * std::pow(1.5, padded / tile % 7) : 1.0;
        for (int q = 0; q < nx; ++q) {
            line += (r * 7 + q * 3) % 23 == 0 ? '#' : '~';
            chart.slowness_per_node.push_back(static_cast<float>(-1 / std::sqrt(9.8 * depth)));
        }
        chart.rows.push_back(line);
    }
    const qel_workspace ws = qel_test::make_workspace(chart, 64, {});
    const qel_test::tables t(ws.padded_nx);
    qel_ray_plan plan;
    qel_init_ray_plan(&plan, ws, t.offset);
    const qel_front_bound alone(ws, plan, 3, 1);
    ASSERT_GT(qel_sweep_threads(ws.padded_count, 4), 1);
    for (const int threads : {2, 3, 4}) {
        const qel_front_bound shared(ws, plan, 3, threads);
        for (int32_t p = 0; p < static_cast<int32_t>(ws.padded_count); ++p)
            ASSERT_EQ(shared.level_of(p), alone.level_of(p)) << threads << " threads, node " << p;
        EXPECT_EQ(shared.typical_step_s(), alone.typical_step_s());
    }
}

}  // namespace
