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

TEST(Slowness, EveryNodeOfARowComesOutWithTheSameBits)
{
    // Rows of an odd length: the nodes go through in pairs and the last one
    // alone, and each must come out as the last one does, NaNs included.
    const uint32_t depths[] = {0xC57A0000u /* -4000 */, 0xC0A00000u /* -5 */,
                               0xBA83126Fu /* -0.001 */, 0xC1C80000u /* -25 */,
                               0x00000000u, 0x80000000u, 0x41480000u /* 12.5 */,
                               0x7FC12345u, 0xFFC00001u, 0x7F800001u};
    for (const double min_depth_m : {0.0, -10.0}) {
        for (const uint32_t depth : depths) {
            padded_grid g({0, 6, -60, 60}, 7, 5, 1, from_bits(depth));
            g.run(min_depth_m);
            const int last = g.geometry.nx + 9;
            for (int r = 0; r < g.geometry.ny + 10; ++r)
                for (int c = 0; c < last; ++c)
                    ASSERT_EQ(bits_of(&g.at(r, c)), bits_of(&g.at(r, last)))
                        << std::hex << "depth bits " << depth << " z0 " << min_depth_m
                        << " row " << std::dec << r << " column " << c;
        }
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
