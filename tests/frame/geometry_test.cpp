/*
 * Checks two helpers for positions on the grid: turning a longitude by whole circles into the
 * range that starts at a reference, and finding the columns and rows that a search radius can
 * reach. Both are run from tables of inputs and expected results.
 */
#include "frame/geometry.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(TurnLon, WholeTurnsIntoTheCircleFromRefAndTheFollowerWithThem)
{
    struct turn {
        double lon, ref, follow;
        bool reached;
        double lon_out, follow_out;
    };
    // The range includes ref and excludes ref + 360. From -730.5 with ref -180, two turns give
    // -10.5, and the follower moves by the same 720, from -700 to 20. Near 1e20 neighbouring
    // doubles are 16384 apart, so subtracting 360 rounds back to the same value; the follower has
    // by then made one turn.
    const turn cases[] = {
        {370, 0, 380, true, 10, 20},
        {-10, 0, 5, true, 350, 365},
        {-730.5, -180, -700, true, -10.5, 20},
        {0, 0, 7, true, 0, 7},       // ref itself is inside
        {360, 0, 365, true, 0, 5},   // ref + 360 is not
        {1e20, 0, 0, false, 1e20, -360},  // a turn no longer changes lon
    };
    for (const turn &c : cases) {
        double lon = c.lon, follow = c.follow;
        EXPECT_EQ(qel_turn_lon(&lon, c.ref, &follow), c.reached) << c.lon << " from " << c.ref;
        EXPECT_EQ(lon, c.lon_out) << c.lon << " from " << c.ref;
        EXPECT_EQ(follow, c.follow_out) << c.lon << " from " << c.ref;
    }
    double lon = 725;
    EXPECT_TRUE(qel_turn_lon(&lon, 0, nullptr));
    EXPECT_EQ(lon, 5);
}

TEST(SearchWindow, RectangleAroundTheNodeCutToTheGrid)
{
    // Ten columns and eight rows one degree apart.
    qel_grid_geometry g;
    const qel_region region{0, 9, 0, 7};
    const qel_grid_header header{10, 8, 10};
    ASSERT_EQ(qel_init_geometry(&g, &region, &header, 1), QEL_OK);
    struct window {
        const char *what;
        int col, row;
        double lat, radius;
        qel_node_window expected;
    };
    // Latitude is passed separately from the row, so high latitudes can be tried on this
    // equatorial grid. At 60 degrees the cosine is 0.5, so radius 1 reaches two columns each way,
    // 3 to 7, but one row. An empty range has its first index above its last, such as 6 to 4.
    const window cases[] = {
        {"inside", 5, 4, 0, 1.5, {3, 7, 2, 6}},
        {"cut at the corner", 0, 0, 0, 3, {0, 3, 0, 3}},
        {"wider where the meridians close in", 5, 4, 60, 1, {3, 7, 3, 5}},
        {"radius 0: the node alone, at a pole too", 5, 4, 90, 0, {5, 5, 4, 4}},
        {"every column at a pole", 5, 4, 90, 1, {0, 9, 3, 5}},
        {"a radius beyond any grid", 5, 4, 0, 1e300, {0, 9, 0, 7}},
        {"NaN radius: empty", 5, 4, 0, NAN, {6, 4, 5, 3}},
        {"negative cosine: no column", 5, 4, 120, 1, {6, 4, 3, 5}},
    };
    for (const window &c : cases) {
        SCOPED_TRACE(c.what);
        const qel_node_window w = qel_search_window(g, c.col, c.row, c.lat, c.radius);
        EXPECT_EQ(w.col_first, c.expected.col_first);
        EXPECT_EQ(w.col_last, c.expected.col_last);
        EXPECT_EQ(w.row_first, c.expected.row_first);
        EXPECT_EQ(w.row_last, c.expected.row_last);
    }
}

}  // namespace
