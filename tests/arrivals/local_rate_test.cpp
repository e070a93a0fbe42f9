/*
 * Checks qel_local_rate against travel-time fields whose slope is known beforehand. Each test
 * builds a rate_grid, fills it with great-circle distances or with NaN and a few times set by
 * hand, and asks for the rate at one node. Results are in seconds per kilometre, so a field that
 * grows by one hour per degree has to give about 32.3755. Nodes holding NaN must stay out of the
 * sums.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "arrivals/local_rate.h"
#include "frame/geometry.h"
#include "frame/great_circle.h"
#include "support/exact_bits.h"

namespace {

// Turns hours per degree into seconds per kilometre: 3600 seconds in an hour times the degrees of
// arc in one kilometre, about 1 / 111.195.
constexpr double seconds_per_km_per_deg_hour = 3600 * 0.008993205922597801;  // 32.3755...

// A travel-time grid (hours) with junk between the rows, to show that the row
// stride is honoured.
struct rate_grid {
    qel_grid_geometry geometry{};
    qel_grid_header header{};
    std::vector<float> hours;

    rate_grid(const qel_region &region, int nx, int ny, int gridline)
    {
        header = {nx, ny, nx + 3};
        EXPECT_EQ(qel_init_geometry(&geometry, &region, &header, gridline), QEL_OK);
        // distance_field writes only the first nx columns, so three values per row stay at 1e6
        // hours, and a reader that stepped by nx would pick them up and spoil the rate.
        hours.assign(static_cast<std::size_t>(ny) * header.row_stride, 1e6f);
    }
    float &at(int col, int row) { return hours[col + row * header.row_stride]; }
    // Every node holds its great-circle distance in degrees from (col, row), read as hours.
    void distance_field(int col, int row)
    {
        const double lon0 = qel_node_lon(geometry, col), lat0 = qel_node_lat(geometry, row);
        for (int j = 0; j < header.ny; ++j)
            for (int i = 0; i < header.nx; ++i)
                at(i, j) = static_cast<float>(
                    qel_gc_distance(lon0, lat0, qel_node_lon(geometry, i), qel_node_lat(geometry, j)));
    }
    double rate(int col, int row) const
    {
        return qel_local_rate(&geometry, &header, hours.data(), col, row);
    }
};

TEST(LocalRate, DistanceFieldGivesOneHourPerDegree)
{
    struct field {
        qel_region region;
        int nx, ny, gridline, col, row;
    };
    const double minute = 1.0 / 60;
    const field fields[] = {
        {{0, 20 * minute, 0, 20 * minute}, 21, 21, 1, 10, 10},  // radius 2/60 degree
        {{100, 102, -31, -29}, 20, 20, 0, 9, 9},                  // radius 0.2, pixel
        {{0, 20 * minute, 0, 20 * minute}, 21, 21, 1, 0, 0},      // window cut by the corner
        {{0, 10, 88, 90}, 101, 21, 1, 50, 0},                     // at the pole: the whole row
    };
    for (const field &f : fields) {
        rate_grid g(f.region, f.nx, f.ny, f.gridline);
        g.distance_field(f.col, f.row);
        EXPECT_NEAR(g.rate(f.col, f.row), seconds_per_km_per_deg_hour, 1e-4)
            << "nx " << f.nx << " at " << f.col << "," << f.row;
    }
}

TEST(LocalRate, RatioOfSumsNotMeanOfRatios)
{
    const double minute = 1.0 / 60;
    rate_grid g({0, 20 * minute, 0, 20 * minute}, 21, 21, 1);
    // This overwrites the padding as well, so the three nodes set below are the only numbers in
    // the array.
    for (float &v : g.hours)
        v = std::numeric_limits<float>::quiet_NaN();
    const double lon0 = qel_node_lon(g.geometry, 10), lat0 = qel_node_lat(g.geometry, 10);
    const double d_east = qel_gc_distance(lon0, lat0, qel_node_lon(g.geometry, 11), lat0);
    const double d_north_east =
        qel_gc_distance(lon0, lat0, qel_node_lon(g.geometry, 11), qel_node_lat(g.geometry, 9));
    g.at(10, 10) = 1.0f;
    g.at(11, 10) = static_cast<float>(1.0 + 2.0 * d_east);
    g.at(11, 9) = static_cast<float>(1.0 - 0.5 * d_north_east);
    // The north-east time lies below the centre's, so differences count by size, not sign. With
    // d_north_east about 1.414 times d_east the quotient is 2.707 / 2.414 = 1.121; the mean of the
    // ratios 2 and 0.5 would be 1.25.
    const double expected = (2.0 * d_east + 0.5 * d_north_east) / (d_east + d_north_east) *
                            seconds_per_km_per_deg_hour;
    EXPECT_NEAR(g.rate(10, 10), expected, 1e-3);
}

TEST(LocalRate, NoNeighbourGivesZero)
{
    // Half-degree spacing: the radius is capped at 0.25 degree and only the centre counts.
    rate_grid coarse({0, 5, -2.5, 2.5}, 11, 11, 1);
    coarse.distance_field(5, 5);
    EXPECT_EQ(coarse.rate(5, 5), 0.0);

    rate_grid isolated({0, 0.2, 0, 0.2}, 21, 21, 1);
    for (float &v : isolated.hours)
        v = std::numeric_limits<float>::quiet_NaN();
    // At 0.01 degree spacing there are neighbours in reach, but none has a time. Dividing 0 by 0
    // would give NaN, which fails the comparison with 0.0.
    isolated.at(10, 10) = 3.0f;
    EXPECT_EQ(isolated.rate(10, 10), 0.0);
}

}  // namespace
