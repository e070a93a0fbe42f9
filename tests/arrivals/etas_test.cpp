// Travel times at stations: node choice, interpolation, depth search, sort.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "arrivals/local_rate.h"
#include "arrivals/etas.h"
#include "frame/geometry.h"
#include "qel.h"

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr float nanf = std::numeric_limits<float>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

struct test_grid {
    qel_region region;
    qel_grid_header header;
    int gridline;
    std::vector<float> values;

    test_grid(qel_region r, int nx, int ny, int gl, float fill = 1.0f)
        : region(r), header{nx, ny, nx}, gridline(gl), values(size_t(nx) * ny, fill)
    {
    }
    float &at(int col, int row) { return values[col + size_t(row) * header.nx]; }
    int calc(std::vector<qel_station> &stations, const float *bathymetry = nullptr,
             double threshold = 0.0) const
    {
        return qel_calc_etas(&region, &header, gridline, values.data(), bathymetry, threshold,
                             int(stations.size()), stations.data());
    }
};

qel_station station(double lon, double lat, const char *name = nullptr)
{
    qel_station s{};
    s.lon = lon;
    s.lat = lat;
    s.name = name;
    return s;
}

// t = 1 + 0.25 col + 0.5 row: dyadic, so every interpolation is exact.
double linear_time(double col, double row) { return 1.0 + 0.25 * col + 0.5 * row; }

test_grid linear_grid(int gridline)
{
    // 0..10 degrees both ways, one-degree spacing in either registration.
    test_grid g({0, 10, 0, 10}, 10 + gridline, 10 + gridline, gridline);
    for (int j = 0; j < g.header.ny; ++j)
        for (int i = 0; i < g.header.nx; ++i)
            g.at(i, j) = float(linear_time(i, j));
    return g;
}

TEST(StationEtas, LinearFieldIsReproducedWhereverTheStationLies)
{
    struct row {
        int gridline;
        double lon, lat;
        bool nearest_dry;     // the station's nearest node has no time
        double col, row;      // where the field is expected to be sampled
        double node_lon, node_lat;  // 0 unless a search placed the station
    };
    const row cases[] = {
        // Inside the cell north-east of the nearest node, and south-west of it.
        {1, 3.25, 6.75, false, 3.25, 3.25, 0, 0},
        {1, 3.75, 6.125, false, 3.75, 3.875, 0, 0},
        // Half a column east rounds up: the node to the east, v = -0.5.
        {1, 4.5, 5.0, false, 4.5, 5.0, 0, 0},
        // Last column and row: no eastern neighbour, no row to the south.
        {1, 10.0, 0.25, false, 10.0, 9.75, 0, 0},
        // Nearest node dry: a node 0.76 degrees away serves it, and the weights
        // extrapolate from it (v = -0.75, w = 0.125).
        {1, 4.25, 5.125, true, 4.25, 4.875, 5, 5},
        {0, 3.25, 6.75, false, 2.75, 2.75, 0, 0},
        // Pixel grid edges: the north-eastern ones hold the edge node and
        // interpolate along the other direction only; the south-western
        // corner extrapolates.
        {0, 10.0, 5.0, false, 9.0, 4.5, 0, 0},
        {0, 5.0, 10.0, false, 4.5, 0.0, 0, 0},
        {0, 10.0, 10.0, false, 9.0, 0.0, 0, 0},
        {0, 0.0, 0.0, false, -0.5, 9.5, 0, 0},
    };
    for (const row &c : cases) {
        SCOPED_TRACE(testing::Message() << "gridline " << c.gridline << " at (" << c.lon << ", "
                                        << c.lat << ")");
        test_grid g = linear_grid(c.gridline);
        if (c.nearest_dry)
            g.at(int(std::floor(c.lon + 0.5)), int(10 - std::floor(c.lat + 0.5))) = nanf;
        std::vector<qel_station> s{station(c.lon, c.lat, "S")};
        ASSERT_EQ(g.calc(s), QEL_OK);
        EXPECT_EQ(s[0].travel_time, linear_time(c.col, c.row));
        EXPECT_EQ(s[0].node_lon, c.node_lon);
        EXPECT_EQ(s[0].node_lat, c.node_lat);
        EXPECT_EQ(s[0].depth, 0.0);
        EXPECT_EQ(s[0].lon, c.lon);
        EXPECT_EQ(s[0].lat, c.lat);
    }
}

TEST(StationEtas, StationOnAWetNodeTakesItsValue)
{
    const test_grid g = linear_grid(1);
    std::vector<qel_station> s{station(7, 2)};
    ASSERT_EQ(g.calc(s), QEL_OK);
    EXPECT_EQ(s[0].travel_time, linear_time(7, 8));
    EXPECT_EQ(s[0].offset_km, 0.0);
    EXPECT_EQ(s[0].node_lon, 0.0);
    EXPECT_EQ(s[0].node_lat, 0.0);
}

TEST(StationEtas, DryNearestNodeMovesToNearestWetNode)
{
    // 0.1-degree gridline grid on the equator, dry in its three western columns.
    test_grid g({0, 2, -1, 1}, 21, 21, 1);
    for (int j = 0; j < 21; ++j)
        for (int i = 0; i < 21; ++i)
            g.at(i, j) = i < 3 ? nanf : float(2 + 0.01 * i + 0.02 * j);
    std::vector<qel_station> s{station(0.0, 0.0, "Dry")};
    ASSERT_EQ(g.calc(s), QEL_OK);
    EXPECT_NEAR(s[0].node_lon, 0.3, 1e-12);
    EXPECT_NEAR(s[0].node_lat, 0.0, 1e-12);
    EXPECT_EQ(s[0].depth, 0.0);
    EXPECT_NEAR(s[0].offset_km, 33.3585, 1e-4);
    // Extrapolated from the wet node three columns east: v = -3, w = 0.
    EXPECT_NEAR(s[0].travel_time, 4.0 * g.at(3, 10) - 3.0 * g.at(4, 10), 1e-9);
    // The rate belongs to the node used, not to the dry one.
    qel_grid_geometry geometry;
    ASSERT_EQ(qel_init_geometry(&geometry, &g.region, &g.header, g.gridline), QEL_OK);
    EXPECT_EQ(s[0].error_rate, qel_local_rate(&geometry, &g.header, g.values.data(), 3, 10));
    EXPECT_GT(s[0].error_rate, 0.0);
}

TEST(StationEtas, DepthSearchNeedsWaterStrictlyBelowTheThreshold)
{
    struct row {
        float nearest_m, east_m;  // bathymetry at the nearest node and one column east
        double node_lon;          // 0 when no node qualifies
        double depth_m;
    };
    const row cases[] = {
        {-50.0f, -50.5f, 6, -50.5},
        {-50.5f, -4000.0f, 5, -50.5},
        // Searched even when the nearest node is already deep.
        {-4000.0f, -4000.0f, 5, -4000.0},
        {nanf, -60.0f, 6, -60.0},
        {-49.0f, -50.0f, 0, 0.0},
    };
    for (const row &c : cases) {
        SCOPED_TRACE(testing::Message() << c.nearest_m << " / " << c.east_m);
        const test_grid times({0, 10, -5, 5}, 11, 11, 1, 3.0f);
        test_grid depths({0, 10, -5, 5}, 11, 11, 1, 0.0f);
        depths.at(5, 5) = c.nearest_m;
        depths.at(6, 5) = c.east_m;
        std::vector<qel_station> s{station(5, 0, "Deep")};
        testing::internal::CaptureStderr();
        ASSERT_EQ(times.calc(s, depths.values.data(), -50.0), QEL_OK);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(s[0].node_lon, c.node_lon);
        EXPECT_EQ(s[0].node_lat, 0.0);
        EXPECT_EQ(s[0].depth, c.depth_m);
        if (c.node_lon != 0) {
            EXPECT_EQ(s[0].travel_time, 3.0);
            EXPECT_EQ(err, "");
        } else {
            EXPECT_TRUE(std::isnan(s[0].travel_time));
            EXPECT_EQ(err, "Warning: Station Deep at (5, 0) exceeds max b379358 of 2 degrees, "
                           "no ETA determined\n");
        }
    }
}

TEST(StationEtas, StationsWithoutAnArrivalAreWarnedAndGetNaN)
{
    struct row {
        const char *name;
        double x_inc_deg;
        bool one_wet_node_west;  // the only time lies one column west
        const char *warning;
    };
    const row cases[] = {
        {nullptr, 1.0, false,
         "Warning: Station (null) at (5, 0) exceeds max b379358 of 2 degrees, no ETA "
         "determined\n"},
        // One-minute spacing: the radius floor.
        {"Mini", 1.0 / 60, false,
         "Warning: Station Mini at (5, 0) exceeds max b379358 of 1.12415 degrees, no ETA "
         "determined\n"},
        // That node's own weight is 0 (v = 1) and its neighbours have no time.
        {"Edge", 1.0, true,
         "Warning: Station Edge at (5, 0) has NaN traveltimes, no ETA determined\n"},
    };
    for (const row &c : cases) {
        SCOPED_TRACE(c.warning);
        const int n = int(std::lround(10 / c.x_inc_deg)) + 1;
        test_grid g({0, 10, -5, 5}, n, n, 1, nanf);
        if (c.one_wet_node_west)
            g.at(n / 2 - 1, n / 2) = 2.0f;
        std::vector<qel_station> s{station(5, 0, c.name)};
        testing::internal::CaptureStderr();
        ASSERT_EQ(g.calc(s), QEL_OK);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.warning);
        EXPECT_TRUE(std::isnan(s[0].travel_time));
        EXPECT_TRUE(std::isnan(s[0].offset_km));
        EXPECT_TRUE(std::isnan(s[0].error_rate));
        EXPECT_EQ(s[0].name, c.name);
    }
}

TEST(StationEtas, CompareOrdersNaNAfterEveryNumber)
{
    struct row {
        double a, b;
        int sign;
    };
    const row cases[] = {
        {1.0, 2.0, -1}, {2.0, 1.0, 1},   {1.5, 1.5, 0},  {nan, 1.0, 1},
        {1.0, nan, -1}, {nan, nan, 0},   {inf, nan, -1}, {-inf, 0.0, -1},
    };
    for (const row &c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " vs " << c.b);
        qel_station a{}, b{};
        a.travel_time = c.a;
        b.travel_time = c.b;
        const int r = qel_compare_stations(&a, &b);
        EXPECT_EQ((r > 0) - (r < 0), c.sign);
    }
}

// One-degree strip 0..60 east: 3.2 h in the west, no times in columns 10 to
// 29, then times falling eastwards.
test_grid strip_grid()
{
    test_grid g({0, 60, 0, 2}, 61, 3, 1);
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 61; ++i)
            g.at(i, j) = i < 10 ? 3.2f : i < 30 ? nanf : float((60 - i) * 0.125 + 1.0);
    return g;
}

TEST(StationEtas, SortsByTimeWithNaNLast)
{
    const test_grid g = strip_grid();
    std::vector<qel_station> s{station(2, 1, "A"), station(20, 1, "B"), station(59, 1, "C")};
    testing::internal::CaptureStderr();
    ASSERT_EQ(g.calc(s), QEL_OK);
    testing::internal::GetCapturedStderr();
    EXPECT_STREQ(s[0].name, "C");
    EXPECT_EQ(s[0].travel_time, 1.125);
    EXPECT_STREQ(s[1].name, "A");
    EXPECT_EQ(s[1].travel_time, double(3.2f));
    EXPECT_STREQ(s[2].name, "B");
    EXPECT_TRUE(std::isnan(s[2].travel_time));

    // Enough stations, many without a time, for the sort's partitioning to run.
    std::vector<qel_station> many;
    for (int i = 0; i <= 60; ++i)
        many.push_back(station((i * 37) % 61, 1));
    testing::internal::CaptureStderr();
    ASSERT_EQ(g.calc(many), QEL_OK);
    testing::internal::GetCapturedStderr();
    const auto first_nan = std::find_if(many.begin(), many.end(), [](const qel_station &x) {
        return std::isnan(x.travel_time);
    });
    EXPECT_TRUE(std::is_sorted(many.begin(), first_nan, [](const qel_station &x,
                                                           const qel_station &y) {
        return x.travel_time < y.travel_time;
    }));
    EXPECT_EQ(std::count_if(first_nan, many.end(),
                            [](const qel_station &x) { return std::isnan(x.travel_time); }),
              many.end() - first_nan);
    // Columns 13 to 26 find no node; column 10's node has weight 0 and no
    // neighbour with a time.
    EXPECT_EQ(many.end() - first_nan, 15);
}

TEST(StationEtas, StationOutsideTheRegionStopsTheList)
{
    const struct {
        double lon, lat;
    } outside[] = {
        {5, -0.5}, {5, 10.5}, {10.5, 5}, {-0.5, 5}, {nan, 5}, {5, nan}, {inf, 5}, {-inf, 5}, {5, inf},
    };
    for (const auto &c : outside) {
        SCOPED_TRACE(testing::Message() << "(" << c.lon << ", " << c.lat << ")");
        const test_grid g = linear_grid(1);
        std::vector<qel_station> s{station(8, 8, "first"), station(c.lon, c.lat, "bad"),
                                   station(1, 1, "after")};
        ASSERT_EQ(g.calc(s), QEL_ERR_STATION_OUTSIDE);
        EXPECT_STREQ(s[0].name, "first");
        EXPECT_EQ(s[0].travel_time, linear_time(8, 2));
        for (const qel_station &later : {s[1], s[2]}) {
            EXPECT_EQ(later.travel_time, 0.0);
            EXPECT_EQ(later.offset_km, 0.0);
            EXPECT_EQ(later.error_rate, 0.0);
        }
    }
}

TEST(StationEtas, UnusableGeometryTouchesNoStation)
{
    test_grid g = linear_grid(1);
    g.region.east = g.region.west;
    std::vector<qel_station> s{station(5, 5)};
    EXPECT_EQ(g.calc(s), QEL_ERR_REGION_ORDER);
    EXPECT_EQ(s[0].travel_time, 0.0);
}

test_grid global_grid()
{
    test_grid g({0, 360, -90, 90}, 361, 181, 1);
    for (int j = 0; j < 181; ++j)
        for (int i = 0; i < 361; ++i)
            g.at(i, j) = float(linear_time(i, j));
    return g;
}

TEST(StationEtas, LongitudesAreTakenOnTheGridsOwnTurn)
{
    const test_grid g = global_grid();
    for (double lon : {-170.0, -530.0, 190.0, 550.0}) {
        SCOPED_TRACE(lon);
        std::vector<qel_station> s{station(lon, 10.5)};
        ASSERT_EQ(g.calc(s), QEL_OK);
        EXPECT_EQ(s[0].travel_time, linear_time(190, 79.5));
        EXPECT_EQ(s[0].lon, lon);
    }
}

TEST(StationEtas, SearchAtThePolesCoversTheWholeRow)
{
    const test_grid g = global_grid();
    const test_grid depths({0, 360, -90, 90}, 361, 181, 1, -4000.0f);
    std::vector<qel_station> s{station(0, 90, "N"), station(-170, -90, "S")};
    ASSERT_EQ(g.calc(s, depths.values.data(), -50.0), QEL_OK);
    // Every node of a pole row lies on the pole; the first one visited serves.
    EXPECT_STREQ(s[0].name, "N");
    EXPECT_EQ(s[0].travel_time, linear_time(0, 0));
    EXPECT_EQ(s[0].node_lat, 90.0);
    // 190 columns east of that node: extrapolated along the row.
    EXPECT_STREQ(s[1].name, "S");
    EXPECT_EQ(s[1].travel_time, linear_time(190, 180));
    EXPECT_EQ(s[1].node_lat, -90.0);
    EXPECT_EQ(s[1].node_lon, 0.0);
}

}  // namespace
