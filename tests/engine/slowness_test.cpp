#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/engine_fixture.h"

namespace {

// A padded grid of one depth on every node, margins included.
struct padded_grid {
    qel_grid_geometry geometry{};
    std::vector<float> values;

    padded_grid(const qel_region &region, int nx, int ny, int gridline, float depth_m)
    {
        const qel_grid_header header{nx, ny, nx};
        EXPECT_EQ(qel_init_geometry(&geometry, &region, &header, gridline), QEL_OK);
        values.assign(static_cast<std::size_t>(nx + 10) * (ny + 10), depth_m);
    }
    float &at(int padded_row, int padded_col)
    {
        return values[padded_row * (geometry.nx + 10) + padded_col];
    }
    void run(double min_depth_m)
    {
        qel_calc_slowness(&geometry, values.data(), -1.0, min_depth_m, 1);
    }
};

TEST(Slowness, ShallowWaterSpeedWithNormalGravity)
{
    // Gridline rows at 45, 0 and -45 degrees.
    padded_grid deep({0, 2, -45, 45}, 3, 3, 1, -4000.0f);
    for (int c = 0; c < 13; ++c)
        deep.at(6, c) = -1000.0f;
    deep.run(0);
    EXPECT_NEAR(deep.at(6, 7), -0.01011168, 5e-9);   // g = 9.7803267715 on the equator
    EXPECT_NEAR(deep.at(5, 7), -0.005049166, 5e-10);  // g = 9.80619905 at 45 degrees
    // Same g along a row and at latitudes of opposite sign.
    EXPECT_EQ(deep.at(5, 0), deep.at(5, 12));
    EXPECT_EQ(deep.at(5, 7), deep.at(7, 7));
}

TEST(Slowness, LandAndMissingValuesBecomeNaN)
{
    padded_grid g({0, 2, -1, 1}, 3, 3, 1, -100.0f);
    const float inputs[] = {0.0f, -0.0f, 12.5f, from_bits(0x7FC00000u), from_bits(0x7FC12345u)};
    for (int k = 0; k < 5; ++k)
        g.at(7, 5 + k) = inputs[k];
    g.run(0);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(bits_of(&g.at(7, 5 + k)), missing_bits) << "input " << inputs[k];
    EXPECT_TRUE(std::isnan(g.at(7, 8)));
    EXPECT_TRUE(std::isnan(g.at(7, 9)));
    EXPECT_LT(g.at(7, 4), 0.0f);
}

TEST(Slowness, MinimumDepthBlend)
{
    struct blend_case {
        double min_depth_m;
        float depth_m;
        double treated_as_m;
    };
    const blend_case cases[] = {
        {-10, -5.0f, 10.625}, {-10, -20.0f, 20}, {-10, -25.0f, 25}, {-10, -0.001f, 10.0000000025},
        {-10, -19.999f, 19.999000025}, {0, -5.0f, 5}, {-0.000005, -5.0f, 5},
        {-0.000005, -0.000001f, 0.000001},
    };
    for (const blend_case &c : cases) {
        padded_grid blended({0, 2, -1, 1}, 3, 3, 1, c.depth_m);
        blended.run(c.min_depth_m);
        padded_grid plain({0, 2, -1, 1}, 3, 3, 1, -static_cast<float>(c.treated_as_m));
        plain.run(0);
        EXPECT_FLOAT_EQ(blended.at(6, 6), plain.at(6, 6))
            << "z0 " << c.min_depth_m << " depth " << c.depth_m;
    }
}

TEST(Slowness, MarginRowsMirrorTheEdgeRows)
{
    // Rows where every latitude differs, so a wrong mirror row shows.
    for (const int gridline : {0, 1}) {
        padded_grid g({0, 8, 10, 80}, 9, 14, gridline, -3000.0f);
        g.run(0);
        const int ny = 14;
        for (int m = 1; m <= qel_margin; ++m) {
            EXPECT_EQ(g.at(5 - m, 0), g.at(5 + m - 1 + gridline, 0)) << "north m " << m;
            EXPECT_EQ(g.at(ny + 4 + m, 0), g.at(5 + ny - m - gridline, 0)) << "south m " << m;
        }
    }
}

TEST(Slowness, RowLatitudeFollowsTheRegistration)
{
    // The first pixel row lies half an increment inside the north edge, the
    // first gridline row on it; the last rows on south + half_shift * y_inc.
    padded_grid pixel({0, 4, 0, 60}, 4, 4, 0, -4000.0f);
    pixel.run(0);
    padded_grid reference({0, 4, 7.5, 52.5}, 4, 4, 1, -4000.0f);  // gridline rows at 52.5 ... 7.5
    reference.run(0);
    EXPECT_EQ(pixel.at(5, 5), reference.at(5, 5));
    EXPECT_EQ(pixel.at(8, 5), reference.at(8, 5));
}

}  // namespace
