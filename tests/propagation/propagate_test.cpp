/*
 * Runs the whole solver on small charts whose times can be worked out by hand, and checks status,
 * printed text and stored hours. Charts are drawn as rows of '~' for sea and '#' for land, and a
 * workspace built from one holds negative slownesses until the solver replaces them with times.
 * Expected times therefore come either from chained single-precision steps or from rays_from,
 * which has to be called before run_solver. Most comparisons are to the bit, so each expected
 * value repeats the solver's roundings in the same order: seconds first, then hours, then the
 * normalisation factor.
 */
#include "propagation/propagate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "propagation/solver_fixture.h"
#include "support/reference_rays.h"

namespace {

using qel_test::hours_of;
using qel_test::make_workspace;
using qel_test::missing;
using qel_test::run_solver;
using qel_test::value_at;

// The warning a run prints when its count of unreached nodes is zero, which full charts with
// several sea nodes do not print.
const std::string landlocked_0 = "\nqelAPI: Warning: 0 Landlocked nodes not reached\n";

// Ray times from a node of a workspace that the solver has not run on yet.
std::vector<float> rays_from(const qel_workspace &ws, int row, int col)
{
    const qel_test::tables t(ws.padded_nx);
    qel_ray_plan plan;
    qel_init_ray_plan(&plan, ws, t.offset);
    // With every flag set, blocking is left out of account and rays are timed whatever lies on
    // them. Callers read just the entries below their own node count.
    std::vector<int> all(64, 1);
    std::vector<float> times(64, 0.0f);
    qel_ray_times(plan, ws.grid.data(), qel_test::node_at(ws, row, col), row, all.data(),
                  times.data());
    return times;
}

float normalised(float hours, int nodes)
{
    // The factor is rounded to single precision before the product, as for the stored times;
    // multiplying in double could change the last bit.
    return hours * static_cast<float>(qel_test::norm_factor(nodes));
}

// One row of open sea: only the east and west rays stay inside, so each node's
// time is its western neighbour's minus one east step, in single precision.
TEST(Propagate, StraitTimesAreTheChainedStepSums)
{
    for (int nodes : {8, 64})
        for (int no_bias : {0, 1}) {
            SCOPED_TRACE(std::to_string(nodes) + " nodes, no_bias " + std::to_string(no_bias));
            // Twelve columns of 0.1 degrees, with a single row centred on the equator.
            const qel_test::sea_chart chart{{0, 1.2, -0.05, 0.05}, 0, {std::string(12, '~')}};
            qel_workspace ws = make_workspace(chart, nodes, {{0, 0}}, 0, no_bias);
            const float s = chart.slowness;
            // The slownesses of both ends are added in single precision and multiplied by half the
            // spacing in double, then rounded once. That is the ray time of one east step, and it
            // is negative.
            const float step_s = static_cast<float>(static_cast<double>(s + s) * qel_test::half_dx(ws, 0));
            const auto [status, err] = run_solver(ws);
            EXPECT_EQ(status, 0);
            EXPECT_EQ(err, "");
            float t_s = 0.0f;
            for (int col = 0; col < 12; ++col) {
                // The steps are subtracted one after another because each sum is rounded. Column
                // times step_s could differ in the last bit.
                if (col)
                    t_s = t_s - step_s;
                const float h = hours_of(t_s);
                QEL_EXPECT_SAME_BITS(value_at(ws, 0, col), no_bias ? h : normalised(h, nodes));
            }
        }
}

// In open sea every stencil target of the source is reached by its own
// straight ray: any path through other nodes is longer.
TEST(Propagate, StencilTargetsOfTheSourceTakeTheirDirectRay)
{
    for (int nodes : {16, 32, 48, 64}) {
        SCOPED_TRACE(std::to_string(nodes) + " nodes");
        // The source sits at the centre of 15 by 15 nodes. Stencil steps reach at most five nodes,
        // so every target lies in rows and columns 2 to 12.
        qel_workspace ws = make_workspace(
            {{0, 1.5, -0.75, 0.75}, 0, std::vector<std::string>(15, std::string(15, '~'))}, nodes,
            {{7, 7}}, 0, 1);
        // Taken before the run, while the grid still holds slownesses.
        const std::vector<float> rays = rays_from(ws, 7, 7);
        const auto [status, err] = run_solver(ws);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(err, "");
        EXPECT_EQ(value_at(ws, 7, 7), 0.0f);
        for (int d = 0; d < nodes; ++d) {
            // Written as zero minus the ray, the same operation the solver does from a source
            // whose time is 0.
            const float expected = hours_of(0.0f - rays[static_cast<std::size_t>(d)]);
            QEL_EXPECT_SAME_BITS(
                value_at(ws, 7 + qel_stencil_table[d].dy, 7 + qel_stencil_table[d].dx),
                expected);
        }
        // Every node reached, none negative.
        for (int r = 0; r < 15; ++r)
            for (int c = 0; c < 15; ++c)
                EXPECT_GE(value_at(ws, r, c), 0.0f) << r << "," << c;
    }
}

TEST(Propagate, LandlockedBasinIsCountedAndLeftUnreached)
{
    const std::vector<std::string> rows = {
        "~~~~~~~~~",
        "~######~~",
        "~#~~~~#~~",
        "~#~~~~#~~",
        "~######~~",
        "~~~~~~~~~",
    };
    // The wall is one node thick. The long rays of 64 directions must not jump it, so both node
    // counts expect the same 4 by 2 lake to stay unreached.
    for (int nodes : {8, 64}) {
        qel_workspace ws = make_workspace({{0, 0.9, 0, 0.6}, 0, rows}, nodes, {{0, 8}});
        const auto [status, err] = run_solver(ws);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(err, "\nqelAPI: Warning: 8 Landlocked nodes not reached\n") << nodes << " nodes";
        for (int r = 0; r < 6; ++r)
            for (int c = 0; c < 9; ++c) {
                const float v = value_at(ws, r, c);
                const bool lake = r >= 2 && r <= 3 && c >= 2 && c <= 5;
                if (lake) {  // the unreached slowness becomes the missing-value NaN
                    EXPECT_EQ(std::bit_cast<uint32_t>(v), 0x7FFFFFFFu) << r << "," << c;
                } else if (rows[r][c] == '#') {
                    // For land any NaN will do; the exact bits are checked for the lake alone.
                    EXPECT_TRUE(std::isnan(v)) << r << "," << c;
                } else {
                    EXPECT_GE(v, 0.0f) << r << "," << c;
                }
            }
    }
}

TEST(Propagate, SingleOceanNodeIsRelaxedThenWarnsWithZero)
{
    // The source is the only sea node, so nothing is left to reach. The warning is still expected,
    // with a count of 0, and the time 0 is unchanged by normalisation.
    qel_workspace ws = make_workspace({{0, 0.3, 0, 0.3}, 0, {"###", "#~#", "###"}}, 64, {{1, 1}});
    const auto [status, err] = run_solver(ws);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(err, landlocked_0);
    EXPECT_EQ(value_at(ws, 1, 1), 0.0f);
}

TEST(Propagate, NoSourceLeavesEveryOceanNodeUnreached)
{
    qel_workspace ws = make_workspace({{0, 0.3, 0, 0.2}, 0, {"~~#", "~~~"}}, 16, {});
    const auto [status, err] = run_solver(ws);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(err, "\nqelAPI: Warning: 5 Landlocked nodes not reached\n");
    // All six nodes must read NaN: five because no front started, the sixth because it is land.
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_TRUE(std::isnan(value_at(ws, r, c))) << r << "," << c;
}

TEST(Propagate, SourceListedTwiceIsSeededOnce)
{
    const qel_test::sea_chart chart{
        {0, 1.0, 0, 0.8}, 0, {"~~~~~~~~~~", "~~~#~~~~~~", "~~~#~~~~~~", "~~~~~~~#~~", "~~~~~~~~~~",
                              "~~~~~~~~~~", "~##~~~~~~~", "~~~~~~~~~~"}};
    qel_workspace once = make_workspace(chart, 32, {{2, 6}, {5, 1}});
    // The first source comes again at the end of the list, after another one, so comparing
    // neighbouring entries would not find it.
    qel_workspace twice = make_workspace(chart, 32, {{2, 6}, {5, 1}, {2, 6}});
    const auto [status_once, err_once] = run_solver(once);
    const auto [status_twice, err_twice] = run_solver(twice);
    EXPECT_EQ(status_once, 0);
    EXPECT_EQ(status_twice, 0);
    EXPECT_EQ(err_once, "");
    EXPECT_EQ(err_twice, "");
    EXPECT_EQ(value_at(twice, 2, 6), 0.0f);
    EXPECT_EQ(value_at(twice, 5, 1), 0.0f);
    // Bits are compared because the land nodes hold NaN in both grids.
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 10; ++c) {
            const float a = value_at(once, r, c);
            const float b = value_at(twice, r, c);
            EXPECT_EQ(std::bit_cast<uint32_t>(a), std::bit_cast<uint32_t>(b)) << r << "," << c;
        }
}

// A global gridline band, land but for one row that a land node cuts at
// column 18: the front from column 35 reaches columns 0 to 17 only across
// the seam, one east step at a time, and the repeated column 36 copies column 0.
TEST(Propagate, PeriodicGridlineSeamAndDuplicateColumn)
{
    std::string strait(37, '~');
    strait[18] = '#';
    const qel_test::sea_chart chart{
        {0, 360, -10, 10}, 1, {std::string(37, '#'), strait, std::string(37, '#')}};
    qel_workspace ws = make_workspace(chart, 8, {{1, 35}}, 0, 1);
    // If the chart were not taken as periodic, the expected times below would mean nothing, so the
    // test stops here.
    ASSERT_EQ(ws.geometry.periodic, 1);
    const float s = chart.slowness;
    const float step_s = static_cast<float>(static_cast<double>(s + s) * qel_test::half_dx(ws, 1));
    const auto [status, err] = run_solver(ws);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(err, "");
    float east_s = 0.0f - step_s;  // column 0, one step east of 35
    // Column 0 is one step from the source and column 17 is eighteen, so the seam is crossed once
    // and the rest is plain chaining.
    for (int col = 0; col <= 17; ++col) {
        QEL_EXPECT_SAME_BITS(value_at(ws, 1, col), hours_of(east_s));
        east_s = east_s - step_s;
    }
    float west_s = 0.0f;
    // The westward front runs from 0 at the source to sixteen steps at column 19, where the land
    // at column 18 stops it.
    for (int col = 35; col >= 19; --col) {
        QEL_EXPECT_SAME_BITS(value_at(ws, 1, col), hours_of(west_s));
        west_s = west_s - step_s;
    }
    EXPECT_TRUE(std::isnan(value_at(ws, 1, 18)));
    EXPECT_EQ(std::bit_cast<uint32_t>(value_at(ws, 1, 36)), std::bit_cast<uint32_t>(value_at(ws, 1, 0)));
}

TEST(Propagate, PeriodicPixelStepAcrossTheSeam)
{
    // Column 0 is one step east of the last column.
    std::string ends(36, '#');
    // Only the two end columns are sea, so the one way from 35 to 0 is across the seam.
    ends.front() = ends.back() = '~';
    qel_workspace ws = make_workspace(
        {{0, 360, -10, 10}, 0, {std::string(36, '#'), ends, std::string(36, '#')}}, 8, {{1, 35}},
        0, 1);
    // Direction 0 is one step east. From column 35 that ray reads its far end in the margin, so
    // the expected time relies on the margin holding the wrapped slowness.
    const std::vector<float> rays = rays_from(ws, 1, 35);
    const auto [status, err] = run_solver(ws);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(err, "");
    QEL_EXPECT_SAME_BITS(value_at(ws, 1, 0), hours_of(0.0f - rays[0]));
}

// A step north (or south) across a pole lands half a turn round: on the
// first row under pixel registration, on the row after the pole under
// gridline registration.
TEST(Propagate, PoleStepTurnsHalfACircle)
{
    struct pole_case {
        const char *what;
        qel_test::sea_chart chart;
        std::pair<int, int> source, reached;
        int direction;  // 3 north, 2 south
    };
    // Half a turn is four columns in all cases: eight pixel columns, or nine gridline ones of
    // which the last repeats the first. In the last case the step from row 3 gives row 4, which
    // mirrors to 2 * 4 - 2 - 4 = 2, and column 2 becomes 6. Each chart has just the source and its
    // target as sea, so no other path can supply the time.
    const pole_case cases[] = {
        {"pixel, north",
         {{0, 360, 60, 90}, 0, {"~###~###", "########", "########"}}, {0, 0}, {0, 4}, 3},
        {"pixel, south",
         {{0, 360, -90, -60}, 0, {"########", "########", "#~###~##"}}, {2, 1}, {2, 5}, 2},
        {"gridline, north",
         {{0, 360, 60, 90}, 1, {"~#######~", "####~####", "#########", "#########"}},
         {0, 0}, {1, 4}, 3},
        {"gridline, south",
         {{0, 360, -90, -60}, 1, {"#########", "#########", "######~##", "##~######"}},
         {3, 2}, {2, 6}, 2},
    };
    for (const pole_case &c : cases) {
        SCOPED_TRACE(c.what);
        qel_workspace ws = make_workspace(c.chart, 8, {c.source});
        const std::vector<float> rays = rays_from(ws, c.source.first, c.source.second);
        const auto [status, err] = run_solver(ws);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(err, "");
        const float expected = normalised(hours_of(0.0f - rays[c.direction]), 8);
        QEL_EXPECT_SAME_BITS(value_at(ws, c.reached.first, c.reached.second), expected);
        // NaN fails this comparison, so an expected value that is itself NaN cannot slip through
        // as equal bits.
        EXPECT_GT(value_at(ws, c.reached.first, c.reached.second), 0.0f);
        EXPECT_EQ(value_at(ws, c.source.first, c.source.second), 0.0f);
    }
}

TEST(Propagate, NormalisationFactorPerNodeCount)
{
    const std::pair<int, const char *> factors[] = {
        {8, "0.94885"}, {16, "0.987165"}, {32, "0.996788"}, {48, "0.998572"}, {64, "0.999197"}};
    for (const auto &[nodes, printed] : factors) {
        // Verbose output is needed here because the factor is printed only then. The text is
        // searched, not compared whole, since progress lines surround it.
        qel_workspace ws = make_workspace({{0, 0.3, 0, 0.1}, 0, {"~~~"}}, nodes, {{0, 0}}, 1);
        const auto [status, err] = run_solver(ws);
        EXPECT_EQ(status, 0);
        EXPECT_NE(err.find(std::string("QEL: Normalization factor = ") + printed + ".\n"),
                  std::string::npos)
            << err;
        // The stored times carry the factor rounded to single precision.
        char text[32];
        // %g keeps six significant digits and drops trailing zeros. This ties the printed text to
        // the factor the other tests multiply by.
        std::snprintf(text, sizeof text, "%g", qel_test::norm_factor(nodes));
        EXPECT_STREQ(text, printed);
    }
}

// Four nodes 1.2 degrees apart at 100 m/s: the progress line, the closing
// lines and the maximum time of the last node, before normalisation.
TEST(Propagate, VerboseProgressAndClosingLines)
{
    for (int no_bias : {0, 1}) {
        // One step is about 133 km and takes some 1335 s, so the last node is reached after
        // roughly 4000 s.
        const qel_test::sea_chart chart{{0, 4.8, -0.6, 0.6}, 0, {"~~~~"}, -0.01f};
        qel_workspace ws = make_workspace(chart, 16, {{0, 0}}, 1, no_bias);
        const float step_s =
            static_cast<float>(static_cast<double>(chart.slowness + chart.slowness) * qel_test::half_dx(ws, 0));
        const float last_s = 0.0f - step_s - step_s - step_s;
        const auto [status, err] = run_solver(ws);
        EXPECT_EQ(status, 0);
        // The printed time is cut to whole seconds: 4000.9 s would read 1:06:40.
        const long whole_s = static_cast<long>(std::floor(static_cast<double>(last_s)));
        char max_line[80];
        std::snprintf(max_line, sizeof max_line, "QEL: Maximum travel time = %ld:%02ld:%02ld.\n",
                      whole_s / 3600, whole_s % 3600 / 60, whole_s % 60);
        // Makes sure that the hours field is not zero, so all three fields of the line are put to
        // the test.
        ASSERT_GT(whole_s, 3600);
        // No line is expected for the first quarter, the source. The running lines end in a
        // carriage return and overwrite each other, and the last one is repeated with a newline.
        std::string expected =
            "QEL: Completed  50 %\rQEL: Completed  75 %\rQEL: Completed 100 %\r"
            "QEL: Completed 100 %.\n";
        // The factor's line stands between the last percentage and the maximum time, and is absent
        // when no_bias is set.
        if (!no_bias)
            expected += "QEL: Normalization factor = 0.987165.\n";
        expected += max_line;
        EXPECT_EQ(err, expected);
        QEL_EXPECT_SAME_BITS(value_at(ws, 0, 3),
                              no_bias ? hours_of(last_s) : normalised(hours_of(last_s), 16));
    }
}

TEST(Propagate, VerboseWithLandlockedNodesAndNothingCompleted)
{
    // The warning comes first; no percentage was computed, so 0 is printed.
    qel_workspace ws = make_workspace({{0, 0.3, 0, 0.1}, 0, {"~#~"}}, 8, {{0, 0}}, 1, 1);
    // The source cannot pass the land beside it, so it is the only node with a time and the
    // maximum is 0:00:00.
    const auto [status, err] = run_solver(ws);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(err,
              "\nqelAPI: Warning: 1 Landlocked nodes not reached\n"
              "QEL: Completed   0 %.\nQEL: Maximum travel time = 0:00:00.\n");
}

TEST(Propagate, GridBeyondThirtyTwoBitPositionsIsRefused)
{
    // There std::intptr_t has no room for the value 2^31 used below.
    if (sizeof(std::intptr_t) < 8)
        GTEST_SKIP() << "a 32-bit build cannot describe such a grid";
    qel_workspace ws = make_workspace({{0, 0.3, 0, 0.1}, 0, {"~~~"}}, 8, {{0, 0}});
    const std::vector<float> before(ws.grid.begin(), ws.grid.end());
    // One more than the largest 32-bit signed position. Only the count is changed and the grid
    // stays tiny, so the solver has to refuse before it relies on the count.
    ws.padded_count = std::intptr_t{1} << 31;
    const auto [status, err] = run_solver(ws);
    EXPECT_EQ(status, 12);
    EXPECT_EQ(err, "");
    // The refusal must come before any write to the grid.
    EXPECT_EQ(std::memcmp(ws.grid.data(), before.data(), before.size() * sizeof(float)), 0);
}

}  // namespace
