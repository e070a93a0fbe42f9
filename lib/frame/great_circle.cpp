/*
 * Finds the arc by the spherical law of cosines on colatitudes; equal points skip the formula and
 * give exactly 0.
 */
#include "frame/great_circle.h"

#include <cmath>

#include "frame/numbers.h"

double qel_gc_distance(double lon1_deg, double lat1_deg, double lon2_deg, double lat2_deg)
{
    if (lat1_deg == lat2_deg && lon1_deg == lon2_deg)
        return 0.0;
    const double theta1 = (90.0 - lat1_deg) * qel_deg_to_rad;
    const double theta2 = (90.0 - lat2_deg) * qel_deg_to_rad;
    const double delta = (lon2_deg - lon1_deg) * qel_deg_to_rad;
    const double k =
        std::sin(theta1) * std::sin(theta2) * std::cos(delta) + std::cos(theta1) * std::cos(theta2);
    double angle;
    // Rounding can carry the cosine just past 1 or -1, where acos would give NaN.
    if (k < -1.0)
        angle = qel_pi;
    else if (k > 1.0)
        angle = 0.0;
    else
        angle = std::acos(k);
    return angle * qel_rad_to_deg;
}
