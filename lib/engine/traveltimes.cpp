/*
 * Runs a whole travel-time computation: parameters are checked, the caller's grid is copied into a
 * padded workspace, epicentres are placed, and the engine turns depths into slownesses and those
 * into travel times in the same working grid. The first step to refuse ends the run with its
 * status, before the caller's grid is written. The public entry points wrap this sequence in an
 * allocation guard. With a single epicentre, an uncertainty is then read from the copied-out
 * result.
 */
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "arrivals/distance.h"
#include "engine/engine.h"
#include "frame/allocation_guard.h"
#include "frame/numbers.h"
#include "frame/parallel_rows.h"
#include "propagation/propagate.h"
#include "propagation/rays.h"

namespace {

bool is_node_count(int nodes)
{
    return nodes == 8 || nodes == 16 || nodes == 32 || nodes == 48 || nodes == 64;
}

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
    // qel_nearest_col expects a longitude in [west, west + 360): with west 0, -170 becomes 190.
    const double shifted_lon = qel_shift_lon(lon_deg, g.west);
    // Held inside the grid as placement holds an edge epicentre.
    const int col = std::clamp(qel_nearest_col(g, shifted_lon), 0, g.nx - 1);
    const int row = std::clamp(qel_nearest_row(g, lat_deg), 0, g.ny - 1);
    return qel_local_rate(&g, header, grid, col, row);
}

int calc_traveltimes(const qel_region *region, const qel_grid_header *header, int gridline,
                     int layout, float *grid, qel_sources *sources, qel_params *params,
                     int threads)
{
    qel_grid_geometry geometry;
    {
        // The workspace lives in this scope: its grid and tables are released
        // once the result is copied out, before the uncertainty is read.
        qel_workspace ws{};
        // Set first because the workspace setup already shares out its rows by this count.
        ws.threads = qel_choose_threads(threads);
        int status = qel_check_params(&ws, params);
        if (status != QEL_OK)
            return status;
        status = qel_setup_workspace(&ws, region, header, gridline, layout, grid);
        if (status != QEL_OK)
            return status;
        // Needs the depths still in the working grid and the search limits from the parameter
        // check. Relocation rewrites the caller's lon and lat in place, so a refusal at a later
        // epicentre leaves earlier ones moved.
        status = qel_place_sources(&ws, sources->count, sources->lon, sources->lat);
        if (status != QEL_OK)
            return status;
        status = qel_run_engine(&ws);
        if (status != QEL_OK)
            return status;
        qel_copy_result(&ws, grid);
        geometry = ws.geometry;
    }

    // With several epicentres sources->uncertainty is left as it was; only params receives the
    // missing value.
    if (sources->count == 1) {
        const double rate =
            source_uncertainty(geometry, header, grid, sources->lon[0], sources->lat[0]);
        sources->uncertainty = rate;
        params->uncertainty = rate;
    } else {
        // The single-precision missing value, widened.
        params->uncertainty = qel_missing;
    }
    return QEL_OK;
}

}  // namespace

int qel_check_params(qel_workspace *workspace, const qel_params *params)
{
    qel_workspace &ws = *workspace;
    // A flag counts as set only when it rounds to 1: 0.5 does, 1.5 gives 2 and does not.
    ws.no_bias = qel_round_int(params->no_bias) == 1;
    ws.nodes = qel_round_int(params->nodes);
    if (!is_node_count(ws.nodes))
        return QEL_ERR_NODES;
    ws.substitute = qel_round_int(params->substitute) == 1;
    ws.search_radius = params->search_radius;
    if (ws.search_radius < 0)
        return QEL_ERR_SEARCH_RADIUS;
    ws.search_depth = params->search_depth;
    if (ws.search_depth > 0)
        return QEL_ERR_SEARCH_DEPTH;
    // NaN rounds to INT_MIN and is refused below, while -0.5 rounds to 0 and passes.
    ws.verbose = qel_round_int(params->api_verbose);
    if (ws.verbose < 0)
        return QEL_ERR_VERBOSITY;
    // Zero leaves depths unblended; with -10, water shallower than 20 m is deepened, so 10 m
    // counts as 12.5 m.
    ws.min_depth = params->min_depth;
    if (ws.min_depth > 0)
        return QEL_ERR_MIN_DEPTH;
    return QEL_OK;
}

int qel_run_engine(qel_workspace *workspace)
{
    qel_workspace &ws = *workspace;
    progress(ws, "QEL: Calculate slowness.\n");
    // Overwrites the depths, so placement must be finished by now. The scale of -1 makes water
    // slownesses negative: 4000 m at the equator gives about -0.00506 s/m.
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
    // On success the working grid now holds the result, for qel_copy_result.
    return qel_propagate(&ws, stencil_dx, stencil_dy, stencil_offset, path_mask_lo,
                         path_mask_mid, path_mask_hi);
}

int qel_copy_result(const qel_workspace *workspace, float *grid)
{
    const qel_workspace &ws = *workspace;
    qel_parallel_rows(ws.ny, qel_sweep_threads(ws.padded_count, ws.threads.count),
                      [&](std::int64_t first, std::int64_t end) {
                          for (std::int64_t i = first; i < end; ++i) {
                              // Skips the margin of 5 on each side: for nx 100 the padded width is
                              // 110 and row 0 starts at element 555.
                              const float *row =
                                  ws.grid.data() + (i + qel_margin) * ws.padded_nx + qel_margin;
                              // Only nx values are written per row, so elements between nx and
                              // row_stride keep the caller's contents.
                              std::memcpy(grid + i * ws.row_stride, row,
                                          static_cast<std::size_t>(ws.nx) * sizeof(float));
                          }
                      });
    return QEL_OK;
}

int qel_calc_traveltimes_threads(const qel_region *region, const qel_grid_header *header,
                                 int gridline, int layout, float *grid, qel_sources *sources,
                                 qel_params *params, int threads)
{
    return qel_guard_allocation([&] {
        return calc_traveltimes(region, header, gridline, layout, grid, sources, params, threads);
    });
}

int qel_calc_traveltimes(const qel_region *region, const qel_grid_header *header, int gridline,
                         int layout, float *grid, qel_sources *sources, qel_params *params)
{
    return qel_calc_traveltimes_threads(region, header, gridline, layout, grid, sources, params, 0);
}
