// The take order told from one step byte per node: the origin of a step,
// across the seam and over both poles, and equal times told by the pushers.
#include "propagation/front_key.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "propagation/solver_fixture.h"

namespace {

qel_workspace global_sea(int gridline, int nx, int ny, std::vector<std::pair<int, int>> sources)
{
    qel_test::sea_chart chart{{0, 360, -90, 90}, gridline, {}};
    chart.rows.assign(static_cast<std::size_t>(ny), std::string(static_cast<std::size_t>(nx), '~'));
    return qel_test::make_workspace(chart, 64, sources);
}

TEST(FrontKeys, EveryStepLeadsBackToItsOrigin)
{
    for (const int gridline : {1, 0}) {
        SCOPED_TRACE(gridline ? "gridline" : "pixel");
        const qel_workspace ws = global_sea(gridline, 24 + gridline, 13, {{6, 6}});
        const qel_test::tables t(ws.padded_nx);
        const qel_front_stencil stencil{t.dx, t.dy, t.offset, t.mask_lo, t.mask_mid, t.mask_hi};
        const qel_front_frame frame(ws);
        const std::vector<float> state(static_cast<std::size_t>(ws.padded_count), 0.0f);
        const std::vector<uint8_t> steps(state.size(), 0);
        const qel_front_keys keys(ws, frame, stencil, state.data(), steps.data());
        int over_pole = 0;
        for (int row = 0; row < ws.geometry.ny; ++row)
            for (int col = 0; col < frame.period; ++col)
                for (int d = 0; d < 64; ++d) {
                    const int32_t target = qel_wrapped_target(ws.geometry, frame.period, frame.half_turn,
                                                              frame.padded_nx, row, col, t.dx[d], t.dy[d]);
                    const int to_row = row + t.dy[d];
                    const bool crosses = to_row < 0 || to_row >= ws.geometry.ny;
                    over_pole += crosses;
                    const auto step = static_cast<uint8_t>(d | (crosses ? qel_step_over_pole : 0));
                    ASSERT_EQ(keys.origin(target, step), qel_test::node_at(ws, row, col))
                        << "row " << row << " column " << col << " direction " << d;
                }
        EXPECT_GT(over_pole, 0);
    }
}

// Equal times are told apart where their pushers' times, directions or
// sources' places differ, however far back.
TEST(FrontKeys, EqualTimesAreOrderedByTheirPushers)
{
    // Listed: source B first, then A.
    const qel_workspace ws = global_sea(0, 24, 12, {{6, 12}, {6, 4}});
    const qel_test::tables t(ws.padded_nx);
    const qel_front_stencil stencil{t.dx, t.dy, t.offset, t.mask_lo, t.mask_mid, t.mask_hi};
    const qel_front_frame frame(ws);
    std::vector<float> state(static_cast<std::size_t>(ws.padded_count), 1e33f);
    std::vector<uint8_t> steps(state.size(), 0);
    const qel_front_keys keys(ws, frame, stencil, state.data(), steps.data());
    const auto at = [&](int row, int col) { return qel_test::node_at(ws, row, col); };
    // node (row, col) pushed at time_s by direction d (east 0, west 1, south 2, north 3).
    const auto push = [&](int row, int col, float time_s, int d) {
        state[static_cast<std::size_t>(at(row, col))] = time_s;
        steps[static_cast<std::size_t>(at(row, col))] = static_cast<uint8_t>(d);
    };
    const int32_t source_b = at(6, 12), source_a = at(6, 4);
    state[static_cast<std::size_t>(source_b)] = -0.0f;
    state[static_cast<std::size_t>(source_a)] = -0.0f;
    steps[static_cast<std::size_t>(source_b)] = qel_step_source;
    steps[static_cast<std::size_t>(source_a)] = qel_step_source;
    EXPECT_TRUE(keys.before(source_b, source_a));
    EXPECT_FALSE(keys.before(source_a, source_b));

    // One step east of each source, the same time: B's comes first, and so
    // do the nodes pushed from them at equal times, two steps on.
    push(6, 13, 10.0f, 0);
    push(6, 5, 10.0f, 0);
    push(6, 14, -20.0f, 0);
    push(6, 6, -20.0f, 0);
    EXPECT_TRUE(keys.before(at(6, 13), at(6, 5)));
    push(6, 15, 30.0f, 0);
    push(6, 7, 30.0f, 0);
    EXPECT_TRUE(keys.before(at(6, 15), at(6, 7)));
    EXPECT_FALSE(keys.before(at(6, 7), at(6, 15)));
    // A lower time anywhere on the way decides there.
    state[static_cast<std::size_t>(at(6, 6))] = -19.0f;
    EXPECT_TRUE(keys.before(at(6, 7), at(6, 15)));

    // Two nodes pushed by the same node at the same time: by direction.
    push(7, 14, 25.0f, 2);
    push(6, 15, 25.0f, 0);
    EXPECT_TRUE(keys.before(at(6, 15), at(7, 14)));
    EXPECT_FALSE(keys.before(at(7, 14), at(6, 15)));
    // The same comparison for a push yet to be applied.
    EXPECT_TRUE(keys.push_before(at(6, 14), 0, at(7, 14)));
    EXPECT_FALSE(keys.push_before(at(6, 14), 3, at(7, 14)));
    // A push from an earlier node wins over the present one, a later one not.
    push(7, 7, 25.0f, 2);
    EXPECT_TRUE(keys.push_before(at(6, 14), 2, at(7, 7)));
    push(5, 5, -31.0f, 3);
    EXPECT_FALSE(keys.push_before(at(5, 5), 2, at(7, 7)));
}

}  // namespace
