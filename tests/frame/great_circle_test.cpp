/*
 * Compares great-circle distances in degrees with known arcs, including identical points,
 * antipodes, poles and longitudes a full turn apart, and requires the same bits when the two
 * points are swapped.
 */
#include "frame/great_circle.h"

#include <gtest/gtest.h>

#include "support/exact_bits.h"

namespace {

TEST(GcDistance, KnownArcs)
{
    struct arc {
        double lon1, lat1, lon2, lat2;
        double degrees;
        // Zero asks for an exact match of bits, anything else is the allowed error in degrees.
        double tolerance;
    };
    const arc arcs[] = {
        {12.5, -33.25, 12.5, -33.25, 0, 0},        // identical points: exactly 0
        {0, 0, 90, 0, 90, 1e-12},
        {-45, 0, 45, 0, 90, 1e-12},
        {0, 0, 180, 0, 180, 0},                    // antipodes: exactly 180
        {10, 30, -170, -30, 180, 0},
        {0, 90, 0, -90, 180, 0},
        {350, 20, -10, 20, 0, 1e-5},               // the formula is periodic in longitude
        {0, 90, 123, 90, 0, 1e-5},                 // any longitude at the pole
        {0, 0, 0, 1, 1, 1e-12},
        {20, 60, 21, 60, 0.49999, 1e-4},           // a degree of longitude at 60 N
    };
    for (const arc &a : arcs) {
        const double d = qel_gc_distance(a.lon1, a.lat1, a.lon2, a.lat2);
        if (a.tolerance == 0)
            QEL_EXPECT_SAME_BITS(d, a.degrees) << "exact arc";
        else
            EXPECT_NEAR(d, a.degrees, a.tolerance)
                << a.lon1 << "/" << a.lat1 << " " << a.lon2 << "/" << a.lat2;
        // Runs for the approximate arcs too: rounding may move the distance off the ideal value,
        // but it must do so equally in both directions.
        QEL_EXPECT_SAME_BITS(qel_gc_distance(a.lon2, a.lat2, a.lon1, a.lat1), d) << "symmetry";
    }
}

}  // namespace
