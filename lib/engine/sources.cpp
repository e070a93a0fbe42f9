#include <algorithm>
#include <cmath>
#include <cstdint>

#include "engine/engine.h"
#include "frame/great_circle.h"

namespace {

bool is_land(double depth_m)
{
    return std::isnan(depth_m) || depth_m >= 0;
}

class source_placer {
public:
    explicit source_placer(qel_workspace &ws)
        : ws_(ws),
          g_(ws.geometry),
          // The repeated last column of a global gridline grid is not a node of its
          // own; its first column's node stands for it.
          duplicate_column_(g_.periodic && g_.node_offset == 0)
    {
    }

    int place(int i, double *lon, double *lat)
    {
        const double lon_deg = lon[i];
        const double lat_deg = lat[i];
        if (!std::isfinite(lon_deg) || !std::isfinite(lat_deg))
            return QEL_ERR_EPICENTER_OUTSIDE;
        if (lat_deg < g_.south || lat_deg > g_.north)
            return QEL_ERR_EPICENTER_OUTSIDE;
        const double shifted_lon = qel_shift_lon(lon_deg, g_.west);
        // Negated, so that a longitude no turn can bring near is refused too.
        if (!(shifted_lon <= g_.east))
            return QEL_ERR_EPICENTER_OUTSIDE;

        // On a pixel grid a point on the north or east edge rounds one node
        // outside; a margin node can never be a source.
        const int col = std::clamp(qel_nearest_col(g_, shifted_lon), 0, g_.nx - 1);
        const int row = std::clamp(qel_nearest_row(g_, lat_deg), 0, g_.ny - 1);
        ws_.source_nodes[i] = position(row, col);

        const double depth = ws_.grid[ws_.source_nodes[i]];
        const bool land = is_land(depth);
        if (land && !ws_.substitute)
            return QEL_ERR_EPICENTER_ON_LAND;
        ws_.source_depth[i] = depth;
        if (land || depth > ws_.search_depth)
            return relocate(i, row, col, lon, lat);
        return QEL_OK;
    }

private:
    int node_col(int col) const { return duplicate_column_ && col == g_.nx - 1 ? 0 : col; }

    std::int32_t position(int row, int col) const
    {
        return static_cast<std::int32_t>((row + qel_margin) * ws_.padded_nx + node_col(col) +
                                         qel_margin);
    }

    // Nearest node deeper than search_depth in a rectangle sized from the
    // radius; ties keep the node visited first (north, then west). A NaN
    // radius leaves the window empty, so nothing is relocated.
    int relocate(int i, int row, int col, double *lon, double *lat)
    {
        const qel_node_window w = qel_search_window(g_, col, row, lat[i], ws_.search_radius);
        if (w.row_first > w.row_last)
            return QEL_ERR_EPICENTER_RELOCATE;

        double best_deg = 180.0;
        int best_row = 0;
        int best_col = 0;
        for (int r = w.row_first; r <= w.row_last; ++r) {
            const double node_lat = qel_node_lat(g_, r);
            for (int c = w.col_first; c <= w.col_last; ++c) {
                const double w = ws_.grid[position(r, c)];
                if (!(w < 0 && w < ws_.search_depth))
                    continue;
                const double d = qel_gc_distance(lon[i], lat[i], qel_node_lon(g_, node_col(c)),
                                                 node_lat);
                if (d < best_deg) {
                    best_deg = d;
                    best_row = r;
                    best_col = c;
                }
            }
        }
        if (best_deg == 180.0)
            return QEL_ERR_EPICENTER_RELOCATE;

        const std::int32_t node = position(best_row, best_col);
        lon[i] = qel_node_lon(g_, node_col(best_col));
        lat[i] = qel_node_lat(g_, best_row);
        ws_.source_depth[i] = ws_.grid[node];
        ws_.source_shift[i] = best_deg;
        ws_.source_nodes[i] = node;
        return QEL_OK;
    }

    qel_workspace &ws_;
    const qel_grid_geometry &g_;
    const bool duplicate_column_;
};

}  // namespace

int qel_place_sources(qel_workspace *workspace, int count, double *lon, double *lat)
{
    // The solver needs at least one starting node.
    if (count < 1)
        return QEL_ERR_EPICENTER_OUTSIDE;
    qel_workspace &ws = *workspace;
    ws.source_depth.assign(static_cast<std::size_t>(count), 0.0);
    ws.source_shift.assign(static_cast<std::size_t>(count), 0.0);
    ws.source_nodes.assign(static_cast<std::size_t>(count), 0);
    ws.source_count = count;

    source_placer placer(ws);
    for (int i = 0; i < count; ++i) {
        const int status = placer.place(i, lon, lat);
        if (status != QEL_OK)
            return status;
    }
    return QEL_OK;
}
