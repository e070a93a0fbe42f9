// The entry of one travel-time computation: the engine prepares the
// workspace, the solver propagates the front over it, and the result goes
// back to the caller's grid.
#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "arrivals/local_rate.h"
#include "engine/engine.h"
#include "frame/allocation_guard.h"
#include "frame/numbers.h"
#include "frame/thread_count.h"
#include "propagation/propagate.h"
#include "propagation/rays.h"
#include "qel.h"
#include "qel_client_support.h"

namespace {

void progress(const qel_workspace &ws, const char *line)
{
    if (ws.verbose)
        std::fputs(line, stderr);
}

// Rate of change of travel time around the node of a single epicentre (after
// any relocation), read from the caller's grid, which now holds hours.
double source_uncertainty(const qel_grid_geometry &g, const qel_grid_header *header,
                          const float *grid, double lon_deg, double lat_deg)
{
    const double shifted_lon = qel_shift_lon(lon_deg, g.west);
    // Held inside the grid as placement holds an edge epicentre.
    const int col = std::clamp(qel_nearest_col(g, shifted_lon), 0, g.nx - 1);
    const int row = std::clamp(qel_nearest_row(g, lat_deg), 0, g.ny - 1);
    return qel_local_rate(&g, header, grid, col, row);
}

// Slowness, stencils, masks, distances, solver; the working grid then holds
// hours for qel_copy_result. QEL_OK, or the solver's QEL_ERR_MEMORY for a
// grid too large for its positions.
int run_engine(qel_workspace &ws)
{
    progress(ws, "QEL: Calculate slowness.\n");
    qel_calc_slowness(&ws.geometry, ws.grid.data(), -1.0, ws.min_depth, ws.threads.count);

    progress(ws, "QEL: Initialize various offsets.\n");
    int stencil_dx[qel_stencil_size];
    int stencil_dy[qel_stencil_size];
    int stencil_offset[qel_stencil_size];
    ws.stencil_extent = qel_init_stencil(&ws, stencil_dx, stencil_dy, stencil_offset);
    std::uint32_t path_mask_lo[64];
    std::uint32_t path_mask_mid[64];
    std::uint32_t path_mask_hi[64];
    qel_init_path_masks(path_mask_lo, path_mask_mid, path_mask_hi);
    qel_init_distances(&ws);

    progress(ws, "QEL: Calculate qel.\n");
    return qel_propagate(&ws, {stencil_dx, stencil_dy, stencil_offset, path_mask_lo,
                               path_mask_mid, path_mask_hi});
}

// The depths are read from depth and the times written to times (layout 0,
// rows at times_header's stride); the two may be one array.
int calc_traveltimes(const qel_region *region, const qel_grid_header *header, int gridline,
                     int layout, const float *depth, float *times,
                     const qel_grid_header &times_header, qel_sources *sources,
                     qel_params *params, const qel_thread_choice &threads)
{
    qel_grid_geometry geometry;
    {
        // The workspace lives in this scope: its grid and tables are released
        // once the result is copied out, before the uncertainty is read.
        qel_workspace ws{};
        ws.threads = threads;
        int status = qel_check_params(&ws, params);
        if (status != QEL_OK)
            return status;
        status = qel_setup_workspace(&ws, region, header, gridline, layout, depth);
        if (status != QEL_OK)
            return status;
        // The result goes out in rows at the caller's stride: a stride shorter
        // than a row (columns given at their own length) would overlap them.
        if (times_header.row_stride < header->nx)
            return QEL_ERR_GRID_FORMAT;
        status = qel_place_sources(&ws, sources->count, sources->lon, sources->lat);
        if (status != QEL_OK)
            return status;
        status = run_engine(ws);
        if (status != QEL_OK)
            return status;
        qel_copy_result(&ws, times, times_header.row_stride);
        geometry = ws.geometry;
    }

    if (sources->count == 1) {
        const double rate =
            source_uncertainty(geometry, &times_header, times, sources->lon[0], sources->lat[0]);
        sources->uncertainty = rate;
        params->uncertainty = rate;
    } else {
        // The single-precision missing value, widened.
        params->uncertainty = qel_missing;
    }
    return QEL_OK;
}

}  // namespace

int qel_calc_traveltimes_threads(const qel_region *region, const qel_grid_header *header,
                                 int gridline, int layout, float *grid, qel_sources *sources,
                                 qel_params *params, int threads)
{
    return qel_guard_allocation([&] {
        return calc_traveltimes(region, header, gridline, layout, grid, grid, *header, sources,
                                params, qel_choose_threads(threads));
    });
}

int qel_calc_traveltimes_chosen(const qel_region *region, const qel_grid_header *header,
                                int gridline, int layout, float *grid, qel_sources *sources,
                                qel_params *params, const qel_thread_choice &threads)
{
    return qel_guard_allocation([&] {
        return calc_traveltimes(region, header, gridline, layout, grid, grid, *header, sources,
                                params, threads);
    });
}

int qel_calc_traveltimes_into(const qel_region *region, const qel_grid_header *header,
                              int gridline, int layout, const float *depth, float *times,
                              qel_sources *sources, qel_params *params, int threads)
{
    // Each row (layouts 0 and 1) or column (2 and 3) of depths lies apart from the next.
    const bool by_rows = layout == 0 || layout == 1;
    if (header->row_stride < (by_rows ? header->nx : header->ny))
        return QEL_ERR_GRID_FORMAT;
    const qel_grid_header times_header{header->nx, header->ny, header->nx};
    return qel_guard_allocation([&] {
        return calc_traveltimes(region, header, gridline, layout, depth, times, times_header,
                                sources, params, qel_choose_threads(threads));
    });
}

int qel_calc_traveltimes(const qel_region *region, const qel_grid_header *header, int gridline,
                         int layout, float *grid, qel_sources *sources, qel_params *params)
{
    return qel_calc_traveltimes_threads(region, header, gridline, layout, grid, sources, params, 0);
}
