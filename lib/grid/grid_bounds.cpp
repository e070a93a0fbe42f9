/*
 * Checks whether a header's bounds can lie on the globe and words the reason when they cannot; an
 * empty string means they passed. Increments are tested first because the node counts divide by
 * them, then finiteness, node counts, latitudes and the width in longitude, and the first failure
 * is the one reported. A separate helper turns a node's column and row into a longitude/latitude
 * text.
 */
#include "grid/grid_bounds.h"

#include <cmath>
#include <cstdio>

#include "frame/geometry.h"

namespace {

// Bounds derived from single-precision coordinates, or from a first step,
// stray from the exact frame by a small part of an increment.
constexpr double bound_slack = 0.01;

std::string number(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.10g", v);
    return text;
}

bool usable_increment(double inc, double most)
{
    return std::isfinite(inc) && inc > 0 && inc <= most;
}

}  // namespace

std::string qel_off_sphere(const qel_gmt_header &h)
{
    if (!usable_increment(h.x_inc, 360.0))
        return "its x increment " + number(h.x_inc) + " is not a step between 0 and 360 degrees";
    if (!usable_increment(h.y_inc, 180.0))
        return "its y increment " + number(h.y_inc) + " is not a step between 0 and 180 degrees";
    if (!std::isfinite(h.x_min) || !std::isfinite(h.x_max) || !std::isfinite(h.y_min) ||
        !std::isfinite(h.y_max))
        return "its bounds are not all finite";
    const int gridline = h.node_offset == 0 ? 1 : 0;
    const double columns = std::floor((h.x_max - h.x_min) / h.x_inc + 0.5) + gridline;
    const double rows = std::floor((h.y_max - h.y_min) / h.y_inc + 0.5) + gridline;
    // A gridline grid of zero extent still has one node, while a pixel grid of zero extent has
    // none and is refused.
    if (!(columns >= 1) || !(rows >= 1))
        return "its bounds and increments give no node";

    // Gridline bounds are nodes and must lie on the sphere; pixel bounds are
    // cell edges, computed from the coordinates.
    const double pole_slack =
        qel_full_circle_tolerance_deg + (gridline ? 0.0 : bound_slack * h.y_inc);
    if (h.y_min < -90.0 - pole_slack || h.y_max > 90.0 + pole_slack)
        return "its latitudes run from " + number(h.y_min) + " to " + number(h.y_max) +
               ", beyond a pole";
    // Leaves room for a repeated closing column: with a 1 degree increment, 0 to 361 passes and 0
    // to 362 does not.
    const double widest = 360.0 + (1.0 + bound_slack) * h.x_inc + qel_full_circle_tolerance_deg;
    if (h.x_max - h.x_min > widest)
        return "its longitudes run from " + number(h.x_min) + " to " + number(h.x_max) +
               ", more than a turn and one column";
    return {};
}

std::string qel_node_position(const qel_region &loaded, double x_inc, double y_inc, int gridline,
                              std::size_t k, std::size_t j)
{
    // Pixel nodes are cell centres, half a step in from the edge. Rows count down from the north:
    // west 10, north 50, steps of 0.5, k 2 and j 1 give "11.25/49.25".
    const double half = gridline ? 0.0 : 0.5;
    const double lon = loaded.west + (static_cast<double>(k) + half) * x_inc;
    const double lat = loaded.north - (static_cast<double>(j) + half) * y_inc;
    return number(lon) + "/" + number(lat);
}
