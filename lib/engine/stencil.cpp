#include <cmath>
#include <cstdint>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <vector>

#include "engine/engine.h"
#include "frame/numbers.h"

namespace {

constexpr double one_third = 0.3333333333333333;
constexpr double two_thirds = 0.6666666666666666;

}  // namespace

int qel_init_stencil(const qel_workspace *workspace, int *stencil_dx, int *stencil_dy,
                     int *stencil_offset)
{
    const std::int32_t padded_nx = static_cast<std::int32_t>(workspace->padded_nx);
    for (int k = 0; k < qel_stencil_size; ++k) {
        stencil_dx[k] = qel_stencil_table[k].dx;
        stencil_dy[k] = qel_stencil_table[k].dy;
        stencil_offset[k] = qel_stencil_table[k].dy * padded_nx + qel_stencil_table[k].dx;
    }
    switch (workspace->nodes) {
    case 8:
        return 8;
    case 16:
        return 16;
    case 32:
        return 72;
    case 48:
        return 84;
    case 64:
        return 92;
    default:
        std::fprintf(stderr, "QEL: Internal error.  r484707 = %d\n", workspace->nodes);
        return 0;
    }
}

int qel_init_distances(qel_workspace *workspace)
{
    qel_workspace &ws = *workspace;
    const qel_grid_geometry &g = ws.geometry;
    const int nodes = ws.nodes;
    const std::size_t ny = static_cast<std::size_t>(g.ny);
    try {
        ws.half_dx.assign(ny, 0.0);
        ws.dist_diag.assign(ny, 0.0);
        if (nodes > 8) {
            ws.dist_x12.assign(ny, 0.0);
            ws.dist_y12.assign(ny, 0.0);
        }
        if (nodes > 16) {
            ws.dist_x13.assign(ny, 0.0);
            ws.dist_y13.assign(ny, 0.0);
            ws.dist_x23.assign(ny, 0.0);
            ws.dist_y23.assign(ny, 0.0);
        }
        if (nodes > 32) {
            ws.dist_x14.assign(ny, 0.0);
            ws.dist_y14.assign(ny, 0.0);
            ws.dist_x34.assign(ny, 0.0);
            ws.dist_y34.assign(ny, 0.0);
        }
        if (nodes > 48) {
            ws.dist_x15.assign(ny, 0.0);
            ws.dist_y15.assign(ny, 0.0);
            ws.dist_x25.assign(ny, 0.0);
            ws.dist_y25.assign(ny, 0.0);
        }
    } catch (const std::bad_alloc &) {
        return QEL_ERR_MEMORY;
    } catch (const std::length_error &) {
        return QEL_ERR_MEMORY;
    }

    const double hy = g.y_inc * 0.5 * qel_metres_per_deg;
    ws.half_dy = hy;
    for (int j = 0; j < g.ny; ++j) {
        // The row's own latitude, without the half-node shift of pixel registration.
        const double lat_deg = g.north - j * g.y_inc;
        const double hx = g.x_inc * 0.5 * qel_metres_per_deg * std::cos(lat_deg * qel_deg_to_rad);
        ws.half_dx[j] = hx;
        ws.dist_diag[j] = std::hypot(hx, hy);
        // The same tests as the allocation above, so no table is written unallocated.
        if (nodes <= 8)
            continue;
        ws.dist_x12[j] = std::hypot(hx * 0.5, hy);
        ws.dist_y12[j] = std::hypot(hx, hy * 0.5);
        if (nodes <= 16)
            continue;
        ws.dist_x13[j] = std::hypot(hx * one_third, hy);
        ws.dist_y13[j] = std::hypot(hx, hy * one_third);
        ws.dist_x23[j] = std::hypot(hx * two_thirds, hy);
        ws.dist_y23[j] = std::hypot(hx, hy * two_thirds);
        if (nodes <= 32)
            continue;
        ws.dist_x14[j] = std::hypot(hx * 0.25, hy);
        ws.dist_y14[j] = std::hypot(hx, hy * 0.25);
        ws.dist_x34[j] = std::hypot(hx * 0.75, hy);
        ws.dist_y34[j] = std::hypot(hx, hy * 0.75);
        if (nodes <= 48)
            continue;
        ws.dist_x15[j] = std::hypot(hx * 0.2, hy);
        ws.dist_y15[j] = std::hypot(hx, hy * 0.2);
        ws.dist_x25[j] = std::hypot(hx * 0.4, hy);
        ws.dist_y25[j] = std::hypot(hx, hy * 0.4);
    }
    return QEL_OK;
}
