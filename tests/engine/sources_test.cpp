#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "frame/great_circle.h"
#include "engine/engine_fixture.h"

namespace {

constexpr double nan_deg = std::numeric_limits<double>::quiet_NaN();
constexpr double inf_deg = std::numeric_limits<double>::infinity();

// An ocean grid whose nodes are all `depth_m` deep, with a few nodes changed.
class Placement : public ::testing::Test {
protected:
    void make(const qel_region &region, int nx, int ny, int gridline, float depth_m = -1000.0f)
    {
        region_ = region;
        header_ = {nx, ny, nx};
        gridline_ = gridline;
        depths_.assign(static_cast<std::size_t>(nx) * ny, depth_m);
    }
    void set(int row, int col, float depth_m) { depths_[col + row * header_.nx] = depth_m; }
    // Runs the workspace set-up and the placement, as the engine does.
    int place(std::vector<double> &lon, std::vector<double> &lat, int substitute = 0,
              double radius_deg = 5, double search_depth_m = 0)
    {
        ws_ = qel_workspace{};
        ws_.substitute = substitute;
        ws_.search_radius = radius_deg;
        ws_.search_depth = search_depth_m;
        EXPECT_EQ(qel_setup_workspace(&ws_, &region_, &header_, gridline_, 0, depths_.data()),
                  QEL_OK);
        return qel_place_sources(&ws_, static_cast<int>(lon.size()), lon.data(), lat.data());
    }
    int place_one(double lon, double lat, int substitute = 0, double radius_deg = 5,
                  double search_depth_m = 0)
    {
        lon_ = {lon};
        lat_ = {lat};
        return place(lon_, lat_, substitute, radius_deg, search_depth_m);
    }
    std::int32_t node(int row, int col) const
    {
        return static_cast<std::int32_t>((row + 5) * ws_.padded_nx + col + 5);
    }

    qel_region region_{};
    qel_grid_header header_{};
    int gridline_ = 1;
    std::vector<float> depths_;
    qel_workspace ws_{};
    std::vector<double> lon_, lat_;
};

TEST_F(Placement, OutsideTheRegionOrNotANumber)
{
    make({0, 10, 0, 10}, 11, 11, 1);
    struct point {
        double lon, lat;
        int status;
    };
    const point points[] = {
        {5, 10, QEL_OK},  {5, 0, QEL_OK},  {10, 5, QEL_OK}, {370, 5, QEL_OK}, {-350, 5, QEL_OK},
        {5, 10.001, QEL_ERR_EPICENTER_OUTSIDE},  {5, -0.001, QEL_ERR_EPICENTER_OUTSIDE},
        {10.5, 5, QEL_ERR_EPICENTER_OUTSIDE},    {-1, 5, QEL_ERR_EPICENTER_OUTSIDE},
        {5, nan_deg, QEL_ERR_EPICENTER_OUTSIDE}, {nan_deg, 5, QEL_ERR_EPICENTER_OUTSIDE},
        {inf_deg, 5, QEL_ERR_EPICENTER_OUTSIDE}, {-inf_deg, 5, QEL_ERR_EPICENTER_OUTSIDE},
        {5, inf_deg, QEL_ERR_EPICENTER_OUTSIDE},
    };
    for (const point &p : points)
        EXPECT_EQ(place_one(p.lon, p.lat), p.status) << p.lon << "/" << p.lat;
}

TEST_F(Placement, EmptySourceListIsRefused)
{
    make({0, 10, 0, 10}, 11, 11, 1);
    std::vector<double> none;
    EXPECT_EQ(place(none, none), QEL_ERR_EPICENTER_OUTSIDE);
}

TEST_F(Placement, NearestNodeWithoutMoving)
{
    make({0, 10, 0, 10}, 11, 11, 1);
    set(3, 6, -50.0f);
    // 5.6 E, 6.8 N is nearest to column 6, row 10 - 7 = 3; 50 m deep is deep enough.
    ASSERT_EQ(place_one(5.6, 6.8), QEL_OK);
    EXPECT_EQ(ws_.source_count, 1);
    EXPECT_EQ(ws_.source_nodes[0], node(3, 6));
    EXPECT_EQ(ws_.source_depth[0], -50.0);
    EXPECT_EQ(ws_.source_shift[0], 0.0);
    EXPECT_EQ(lon_[0], 5.6);
    EXPECT_EQ(lat_[0], 6.8);
}

TEST_F(Placement, LandIsRefusedWithoutSubstitution)
{
    make({0, 10, 0, 10}, 11, 11, 1);
    set(5, 5, 0.0f);
    set(5, 6, from_bits(0x7FC00000u));
    EXPECT_EQ(place_one(5, 5), QEL_ERR_EPICENTER_ON_LAND);
    EXPECT_EQ(place_one(6, 5), QEL_ERR_EPICENTER_ON_LAND);
}

TEST_F(Placement, LandIsRelocatedToTheNearestWetNode)
{
    make({0, 10, 0, 10}, 11, 11, 1, 10.0f);  // all land
    set(2, 8, -1.0f);                         // 3 nodes east, 3 north of (5, 5)
    set(5, 1, -500.0f);                       // 4 nodes west
    ASSERT_EQ(place_one(5, 5, 1, 5), QEL_OK);
    EXPECT_EQ(ws_.source_nodes[0], node(5, 1));
    EXPECT_EQ(lon_[0], 1.0);
    EXPECT_EQ(lat_[0], 5.0);
    EXPECT_EQ(ws_.source_depth[0], -500.0);
    QEL_EXPECT_SAME_BITS(ws_.source_shift[0], qel_gc_distance(5, 5, 1, 5));
}

TEST_F(Placement, ShallowNodeIsRelocatedBySearchDepth)
{
    make({0, 10, 0, 10}, 11, 11, 1, -50.0f);
    set(4, 3, -100.0f);  // not strictly deeper than 100 m
    set(7, 4, -101.0f);
    set(0, 5, -3000.0f);
    // Stays with a search depth of 0, even with substitution on.
    ASSERT_EQ(place_one(5, 5, 1, 5, 0), QEL_OK);
    EXPECT_EQ(ws_.source_nodes[0], node(5, 5));
    // Moves with -100, also with substitution off; the depth of the old node is replaced.
    ASSERT_EQ(place_one(5.2, 5, 0, 5, -100), QEL_OK);
    EXPECT_EQ(ws_.source_nodes[0], node(7, 4));
    EXPECT_EQ(ws_.source_depth[0], -101.0);
    EXPECT_EQ(lon_[0], 4.0);
    EXPECT_EQ(lat_[0], 3.0);
    // The distance is measured from the position as given.
    QEL_EXPECT_SAME_BITS(ws_.source_shift[0], qel_gc_distance(5.2, 5, 4, 3));
}

TEST_F(Placement, NoWaterInTheWindow)
{
    make({0, 10, 0, 10}, 11, 11, 1, 10.0f);
    set(5, 6, -1000.0f);
    EXPECT_EQ(place_one(5, 5, 1, 0), QEL_ERR_EPICENTER_RELOCATE);  // the node's own window
    EXPECT_EQ(place_one(5, 5, 1, nan_deg), QEL_ERR_EPICENTER_RELOCATE);
    EXPECT_EQ(place_one(5, 5, 1, 1), QEL_OK);
    set(5, 6, 10.0f);
    set(0, 0, -1000.0f);
    // The window is a rectangle of 2 nodes around (5, 5); (0, 0) lies beyond it.
    EXPECT_EQ(place_one(5, 5, 1, 2), QEL_ERR_EPICENTER_RELOCATE);
}

TEST_F(Placement, TiesGoNorthThenWest)
{
    make({-5, 5, -5, 5}, 11, 11, 1, 10.0f);
    set(4, 4, -1000.0f);  // north-west of (0, 0)
    set(4, 6, -1000.0f);  // north-east
    ASSERT_EQ(place_one(0, 0, 1, 2), QEL_OK);
    EXPECT_EQ(ws_.source_nodes[0], node(4, 4));

    set(4, 4, 10.0f);
    set(4, 6, 10.0f);
    set(4, 5, -1000.0f);  // north
    set(6, 5, -1000.0f);  // south
    // North and south lie at the same distance only if the library's sine is symmetric.
    if (qel_gc_distance(0, 0, 0, 1) != qel_gc_distance(0, 0, 0, -1))
        GTEST_SKIP() << "north and south neighbours are not at exactly equal distances here";
    ASSERT_EQ(place_one(0, 0, 1, 2), QEL_OK);
    EXPECT_EQ(ws_.source_nodes[0], node(4, 5));
}

TEST_F(Placement, WestOfTheGridOnAGlobalGrid)
{
    make({0, 360, -60, 60}, 360, 120, 0);
    ASSERT_EQ(place_one(-30, 0.3), QEL_OK);
    // Pixel column of 330.0 is 330 (its node at 330.5); row 119 - floor(60.3) = 59.
    EXPECT_EQ(ws_.source_nodes[0], node(59, 330));
    EXPECT_EQ(lon_[0], -30.0);
}

TEST_F(Placement, SeveralEpicentresStopAtTheFirstFailure)
{
    make({0, 10, 0, 10}, 11, 11, 1);
    set(5, 2, -50.0f);
    set(8, 8, 25.0f);
    std::vector<double> lon = {2, 4, 8, 9};
    std::vector<double> lat = {5, 5, 2, 9};
    EXPECT_EQ(place(lon, lat, 0, 1, -100), QEL_ERR_EPICENTER_ON_LAND);
    EXPECT_EQ(ws_.source_count, 4);
    // The first was moved off its 50 m node to its western neighbour (a degree
    // of longitude at 5 N is shorter than one of latitude, and west comes
    // before east); the third and fourth keep what they had.
    EXPECT_EQ(lon[0], 1.0);
    EXPECT_EQ(lat[0], 5.0);
    EXPECT_EQ(lon[1], 4.0);
    EXPECT_EQ(lat[1], 5.0);
    EXPECT_EQ(lon[2], 8.0);
    EXPECT_EQ(lat[2], 2.0);
}

TEST_F(Placement, PixelEdgesHoldTheNearestInteriorNode)
{
    make({0, 10, 0, 5}, 10, 5, 0);
    struct edge {
        double lon, lat;
        int row, col;
    };
    const edge edges[] = {
        {10, 5, 0, 9},   // north-east corner rounds to row -1, column 10
        {0, 0, 4, 0},    // south-west corner
        {10, 0, 4, 9},   // south-east
        {3.2, 5, 0, 3},  // north edge
    };
    for (const edge &e : edges) {
        ASSERT_EQ(place_one(e.lon, e.lat), QEL_OK) << e.lon << "/" << e.lat;
        EXPECT_EQ(ws_.source_nodes[0], node(e.row, e.col)) << e.lon << "/" << e.lat;
    }
}

TEST_F(Placement, RepeatedLastColumnStartsFromTheFirst)
{
    // Gridline, 30-degree columns: column 12 at 360 repeats column 0.
    make({0, 360, -60, 60}, 13, 5, 1);
    ASSERT_EQ(place_one(350, 0), QEL_OK);
    EXPECT_EQ(ws_.source_nodes[0], node(2, 0));
    EXPECT_EQ(ws_.source_depth[0], -1000.0);

    // A relocation never ends on the repeated column either.
    for (int row = 0; row < 5; ++row)
        for (int col = 1; col < 12; ++col)
            set(row, col, 100.0f);
    ASSERT_EQ(place_one(330, 0, 1, 30), QEL_OK);
    EXPECT_EQ(ws_.source_nodes[0], node(2, 0));
    EXPECT_EQ(lon_[0], 0.0);
    EXPECT_EQ(lat_[0], 0.0);
}

TEST_F(Placement, WindowAtThePoleIsHeldToTheRow)
{
    make({0, 360, 60, 90}, 361, 31, 1, 100.0f);
    set(1, 200, -1000.0f);
    // At 90 degrees the cosine vanishes; the window spans the whole row.
    ASSERT_EQ(place_one(10, 90, 1, 1), QEL_OK);
    EXPECT_EQ(ws_.source_nodes[0], node(1, 200));
    // A radius beyond any grid: the window is the whole grid, found without overflow.
    ASSERT_EQ(place_one(10, 75, 1, 1e300), QEL_OK);
    EXPECT_EQ(ws_.source_nodes[0], node(1, 200));
}

}  // namespace
