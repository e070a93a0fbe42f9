// The solver against the plainest solver there is: the tree queue with
// removal, every target through the seam and pole rules, every ray from
// rays.h. Whole grids must agree to the bit, ties and wraps included, and so
// must the team's solver for every number of threads, progress lines too.
#include "propagation/propagate.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "propagation/solver_fixture.h"
#include "support/reference_rays.h"
#include "support/time_queue.h"

namespace {

// The workspace's grid as the plain solver leaves it.
std::vector<float> plain_solve(const qel_workspace &ws)
{
    // The three marks are far larger than travel times in seconds, and their order matters. One
    // comparison with far then sorts a node: below it is a time waiting in the queue, equal to it
    // a node not met yet, above it one that is finished or shut.
    constexpr float far = 1e33f, final = 1e34f, excluded = 1e35f;
    const qel_test::tables t(ws.padded_nx);
    std::vector<float> grid(ws.grid.begin(), ws.grid.end());
    const qel_grid_geometry &g = ws.geometry;
    const int pnx = static_cast<int>(ws.padded_nx), pny = static_cast<int>(ws.padded_ny);
    // A gridline grid repeats its first column at the end, so 37 columns wrap after 36, while 48
    // pixel columns wrap after 48.
    const int period = g.node_offset ? g.nx : g.nx - 1;
    const bool duplicate = g.periodic && !g.node_offset;
    std::vector<float> state(grid.size());
    for (int r = 0; r < pny; ++r)
        for (int c = 0; c < pnx; ++c) {
            // Margin cells, land and the repeated column are shut from the start. Left open, the
            // repeated column would make two nodes of one place; it gets its values by copy after
            // the loop instead.
            const bool out = r < 5 || r >= pny - 5 || c < 5 || c >= pnx - 5 ||
                             (duplicate && c == pnx - 6) || std::isnan(grid[r * pnx + c]);
            state[r * pnx + c] = out ? excluded : far;
        }
    qel_time_queue queue;
    // A source listed twice already has state 0 on its second turn and is not queued again.
    for (int32_t s : ws.source_nodes)
        if (state[s] != 0.0f) {
            state[s] = 0.0f;
            qel_queue_insert(queue, 0.0f, s);
        }
    qel_ray_plan plan;
    qel_init_ray_plan(&plan, ws, t.offset);
    while (!qel_queue_empty(queue)) {
        float key;
        int32_t p;
        qel_queue_pop_min(queue, &key, &p);
        state[p] = final;
        const int row = p / pnx - 5, col = p % pnx - 5;
        int usable[64];
        float ray[64];
        const qel_blocked_set blocked =
            qel_scan_blocked(grid.data(), p, t.offset, ws.nodes, ws.stencil_extent);
        qel_usable_directions(blocked, t.mask_lo, t.mask_mid, t.mask_hi, ws.nodes, usable);
        // The ray times need the slowness of p itself, so its time may be stored only after this
        // call. From then on the value is zero or more, which is how later scans tell a timed node
        // from open sea.
        qel_ray_times(plan, grid.data(), p, row, usable, ray);
        grid[p] = static_cast<float>(static_cast<double>(key) * qel_test::seconds_to_hours);
        for (int d = 0; d < ws.nodes; ++d) {
            if (!usable[d])
                continue;
            int32_t target = p + t.offset[d];
            if (g.periodic) {
                // Adding the period keeps the left side of % from going negative: with period 36,
                // column 0 and dx -1 give 35, and column 35 with dx 1 gives 0.
                int q = (col + t.dx[d] + period) % period;
                int r = row + t.dy[d];
                // Past a pole the row is mirrored and the column moves half a turn. Row -1 becomes
                // row 1 under gridline registration, where row 0 is the pole itself, and row 0
                // under pixel registration. Where the pole flag is off, the row stays in the
                // margin, which is excluded.
                if (g.north_pole && r < 0) {
                    r = -r - g.node_offset;
                    q = (q + g.nx / 2) % period;
                } else if (g.south_pole && r >= g.ny) {
                    // With 19 gridline rows, row 19 becomes 17; with 24 pixel rows, row 24 becomes
                    // 23.
                    r = 2 * g.ny - 2 + g.node_offset - r;
                    q = (q + g.nx / 2) % period;
                }
                target = (r + 5) * pnx + q + 5;
            }
            const float s = state[target];
            // Slowness is stored negative, so a ray time is negative too and subtracting it makes
            // u later than key.
            const float u = key - ray[d];
            // The comparison is strict, so on a tie the entry already queued stays where it is.
            if (s == far || (s <= far && s > u)) {
                // The queued entry is looked up by its old time, so it has to go before the state
                // takes the new one.
                if (s != far)
                    qel_queue_remove(queue, s, target);
                qel_queue_insert(queue, u, target);
                state[target] = u;
            }
        }
    }
    // Copying before the closing loop lets the repeated column pass through normalisation once,
    // like its original.
    if (duplicate)
        for (int r = 0; r < pny; ++r)
            grid[r * pnx + pnx - 6] = grid[r * pnx + 5];
    const float norm = static_cast<float>(qel_test::norm_factor(ws.nodes));
    for (int r = 5; r < pny - 5; ++r)
        for (int c = 5; c < pnx - 5; ++c) {
            float &v = grid[r * pnx + c];
            // A value still negative is the slowness of a node that no front reached. NaN is left
            // out of the multiplication so that land keeps its bits.
            if (v < 0.0f)
                v = qel_test::missing;
            else if (!std::isnan(v) && !ws.no_bias)
                v *= norm;
        }
    return grid;
}

struct chart_case {
    const char *what;
    qel_region region;
    // Also used as a number: nx minus this keeps the last gridline column out of the draw for
    // sources.
    int gridline;
    int nx, ny;
    int nodes;
    int land_percent;
    int slowness_kinds;  // 1: one slowness everywhere, many equal times; 0: a smooth field
    int sources;
    uint32_t seed;
};

TEST(PropagateEquivalence, WholeGridsMatchThePlainSolver)
{
    const chart_case cases[] = {
        {"global gridline, both poles, one slowness", {0, 360, -90, 90}, 1, 37, 19, 64, 15, 1, 1,
         11},
        {"global gridline, both poles, mixed", {0, 360, -90, 90}, 1, 73, 37, 64, 20, 3, 2, 12},
        {"global pixel, both poles", {0, 360, -90, 90}, 0, 48, 24, 64, 20, 4, 3, 13},
        {"global gridline, open sea, one slowness", {0, 360, -90, 90}, 1, 121, 61, 64, 0, 1, 2, 21},
        {"global pixel, smooth sea", {0, 360, -90, 90}, 0, 120, 60, 64, 2, 0, 2, 22},
        {"global gridline, smooth sea", {0, 360, -90, 90}, 1, 121, 61, 64, 2, 0, 2, 23},
        {"global pixel, 48 directions", {0, 360, -90, 90}, 0, 40, 20, 48, 10, 1, 1, 14},
        {"global band without poles", {0, 360, -60, 60}, 1, 61, 21, 64, 20, 2, 2, 15},
        {"north polar cap", {0, 360, 40, 90}, 0, 36, 10, 32, 10, 3, 1, 16},
        {"north polar cap, 64 directions, open sea", {0, 360, 30, 90}, 1, 121, 21, 64, 0, 1, 1, 24},
        {"south polar cap, 64 directions, open sea", {0, 360, -90, -30}, 0, 120, 20, 64, 0, 0, 1, 25},
        {"regional, 16 directions", {100, 130, -10, 10}, 1, 31, 21, 16, 25, 3, 2, 17},
        {"regional, 8 directions", {100, 130, -10, 10}, 0, 30, 20, 8, 25, 1, 1, 18},
        {"regional, 64 directions, many sources", {100, 130, -10, 10}, 1, 31, 21, 64, 30, 3, 5,
         19},
        {"global gridline, wide open sea, one slowness", {0, 360, -90, 90}, 1, 361, 181, 64, 0, 1,
         3, 26},
        {"global pixel, wide sea, 16 directions", {0, 360, -90, 90}, 0, 360, 180, 16, 5, 0, 2, 27},
        {"global gridline, one slowness, many sources, 16 directions", {0, 360, -90, 90}, 1, 145, 73,
         16, 10, 1, 12, 28},
        {"global pixel, one slowness, many sources, 8 directions", {0, 360, -90, 90}, 0, 144, 72, 8,
         10, 1, 9, 29},
    };
    // As many kinds as the cases ask for (up to four).
    const float kinds[] = {-0.005f, -0.0031f, -0.0123f, -0.0077f};
    for (const chart_case &c : cases) {
        SCOPED_TRACE(c.what);
        std::mt19937 random(c.seed);
        qel_test::sea_chart chart{c.region, c.gridline, {}};
        chart.slowness_per_node.resize(static_cast<std::size_t>(c.nx * c.ny));
        for (int r = 0; r < c.ny; ++r) {
            std::string line;
            for (int q = 0; q < c.nx; ++q) {
                line += static_cast<int>(random() % 100) < c.land_percent ? '#' : '~';
                // The smooth field stays between -0.007 and -0.003, so it is below zero
                // everywhere, as open sea must be.
                chart.slowness_per_node[r * c.nx + q] =
                    c.slowness_kinds ? kinds[random() % static_cast<unsigned>(c.slowness_kinds)]
                                     : static_cast<float>(-0.005 + 0.002 * std::sin(q * 0.3) *
                                                                       std::cos(r * 0.2));
            }
            chart.rows.push_back(line);
        }
        if (c.gridline && c.region.east - c.region.west == 360)
            for (int r = 0; r < c.ny; ++r) {  // the repeated column repeats
                chart.rows[r].back() = chart.rows[r].front();
                chart.slowness_per_node[r * c.nx + c.nx - 1] = chart.slowness_per_node[r * c.nx];
            }
        std::vector<std::pair<int, int>> sources;
        // Land is drawn again, so the chart needs some sea. The same node may come up twice, which
        // is allowed.
        while (static_cast<int>(sources.size()) < c.sources) {
            const int r = static_cast<int>(random() % static_cast<unsigned>(c.ny));
            const int q = static_cast<int>(random() % static_cast<unsigned>(c.nx - c.gridline));
            if (chart.rows[r][q] == '~')
                sources.push_back({r, q});
        }
        // The last argument turns the progress lines on, so that there is text to compare between
        // thread counts.
        const qel_workspace prepared = qel_test::make_workspace(chart, c.nodes, sources, 1);
        const std::vector<float> expected = plain_solve(prepared);
        std::string first_err;
        for (const int threads : {1, 2, 3, 7, 15}) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            // Each run needs a fresh copy, because the solver overwrites the slownesses with
            // times.
            qel_workspace ws = prepared;
            ws.threads = {threads, true, threads};
            ws.threads.team_forced = true;  // the team at every count, on any grid
            const auto [status, err] = qel_test::run_solver(ws);
            ASSERT_EQ(status, 0);
            if (first_err.empty())
                first_err = err;
            EXPECT_EQ(err, first_err);
            int reached = 0, differing = 0;
            for (int r = 0; r < c.ny; ++r)
                for (int q = 0; q < c.nx; ++q) {
                    const std::size_t at = static_cast<std::size_t>(qel_test::node_at(ws, r, q));
                    reached += ws.grid[at] > 0.0f;
                    // Bits are compared because NaN is unequal to itself under ==. Every mismatch
                    // is counted, but only the first five are printed.
                    if (std::bit_cast<uint32_t>(ws.grid[at]) != std::bit_cast<uint32_t>(expected[at]) &&
                        differing++ < 5)
                        ADD_FAILURE() << "row " << r << " column " << q << ": " << ws.grid[at]
                                      << " instead of " << expected[at];
                }
            EXPECT_EQ(differing, 0);
            // Guards against a hollow match in which both grids stay mostly unreached. Sources
            // hold 0 and do not count.
            EXPECT_GT(reached, c.nx * c.ny / 2);
        }
    }
}

}  // namespace
