/*
 * Tabulates, for every grid row and ray class, the lengths in metres of half-step ray pieces.
 * East-west spacing shrinks with the cosine of latitude, so rows differ, while the north-south
 * half spacing is shared. The workspace's geometry and node count must be set first.
 */
#include <cmath>
#include <cstddef>

#include "engine/engine.h"
#include "frame/numbers.h"

void qel_init_distances(qel_workspace *workspace)
{
    qel_workspace &ws = *workspace;
    const qel_grid_geometry &g = ws.geometry;
    const int classes = qel_ray_classes_for(ws.nodes);
    const std::size_t ny = static_cast<std::size_t>(g.ny);
    ws.distances.assign(2 * static_cast<std::size_t>(classes) * ny, 0.0);

    const double hy = g.y_inc * 0.5 * qel_metres_per_deg;
    ws.half_dy = hy;
    const auto at = [&](int c, qel_distance_axis axis, std::size_t j) -> double & {
        return ws.distances[(2 * static_cast<std::size_t>(c) + axis) * ny + j];
    };
    for (std::size_t j = 0; j < ny; ++j) {
        // The row's own latitude, without the half-node shift of pixel registration.
        const double lat_deg = g.north - static_cast<int>(j) * g.y_inc;
        const double hx = g.x_inc * 0.5 * qel_metres_per_deg * std::cos(lat_deg * qel_deg_to_rad);
        // Class (1,0) steps along one axis only: its pieces are the half spacings.
        at(0, qel_axis_x, j) = hy;
        at(0, qel_axis_y, j) = hx;
        for (int c = 1; c < classes; ++c) {
            const double f = qel_ray_fraction[c];
            // Class (2,1) has f = 0.5: with hx 300 and hy 400 the entries are hypot(150, 400) =
            // 427.2 and hypot(300, 200) = 360.6.
            at(c, qel_axis_x, j) = std::hypot(hx * f, hy);
            at(c, qel_axis_y, j) = std::hypot(hx, hy * f);
        }
    }
}
