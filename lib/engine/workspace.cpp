#include "engine/workspace.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/engine.h"
#include "frame/numbers.h"
#include "frame/parallel_rows.h"

namespace {

// Positions into the padded grid are 32-bit signed integers.
constexpr std::int64_t max_padded_count = std::int64_t{1} << 31;

// Copies the 32 bits of one value: a float assignment could go through the x87
// stack in the 32-bit build and quiet a signalling NaN. memmove, since source
// and target coincide in the wrap of a one-column gridline grid.
inline void copy_value(float *dst, const float *src)
{
    std::memmove(dst, src, sizeof(float));
}

// Index of the caller's element for working row i and column j.
std::int64_t source_index(int layout, int i, int j, int ny, std::int64_t row_stride)
{
    switch (layout) {
    case 0:
        return j + i * row_stride;
    case 1:
        return j + (ny - 1 - i) * row_stride;
    case 2:
        return i + j * row_stride;
    default:
        return j * row_stride + ny - 1 - i;
    }
}

void wrap_longitude(qel_workspace &ws, int period)
{
    const int nx = ws.nx;
    for (int i = 0; i < ws.ny; ++i) {
        float *row = ws.grid.data() + (i + qel_margin) * ws.padded_nx + qel_margin;
        for (int k = 1; k <= qel_margin; ++k) {
            copy_value(row - k, row + period - k);
            copy_value(row + nx - 1 + k, row + nx - 1 + k - period);
        }
    }
}

// Fills margin row `margin_row` (working-row numbering, outside 0..ny-1) from
// working row `source_row`, turned half a circle across the pole.
void fill_pole_row(qel_workspace &ws, int margin_row, int source_row, int period)
{
    const int nx = ws.nx;
    float *dst = ws.grid.data() + (margin_row + qel_margin) * ws.padded_nx + qel_margin;
    const float *src = ws.grid.data() + (source_row + qel_margin) * ws.padded_nx + qel_margin;
    for (int k = -qel_margin; k < nx + qel_margin; ++k) {
        int col = k + nx / 2;
        if (col >= nx)
            col -= period;
        copy_value(dst + k, src + col);
    }
}

}  // namespace

int qel_setup_workspace(qel_workspace *workspace, const qel_region *region,
                        const qel_grid_header *header, int gridline, int layout,
                        const float *grid)
{
    qel_workspace &ws = *workspace;
    qel_grid_geometry &g = ws.geometry;
    const int status = qel_init_geometry(&g, region, header, gridline);
    if (status != QEL_OK)
        return status;
    if (layout < 0 || layout > 3)
        return QEL_ERR_GRID_FORMAT;

    // In 64 bits, so that neither nx + 10 nor the product can overflow.
    const std::int64_t padded_nx = std::int64_t{g.nx} + 2 * qel_margin;
    const std::int64_t padded_ny = std::int64_t{g.ny} + 2 * qel_margin;
    const std::int64_t padded_count = padded_nx * padded_ny;
    if (padded_count >= max_padded_count)
        return QEL_ERR_MEMORY;
    ws.padded_nx = static_cast<std::intptr_t>(padded_nx);
    ws.padded_ny = static_cast<std::intptr_t>(padded_ny);
    ws.padded_count = static_cast<std::intptr_t>(padded_count);
    ws.nx = header->nx;
    ws.ny = header->ny;
    ws.row_stride = header->row_stride;

    // Every padded row written once, by the sweep's threads: the caller's
    // values, missing all round them.
    ws.grid.clear();
    ws.grid.resize(static_cast<std::size_t>(padded_count));
    const std::int64_t row_stride = ws.row_stride;
    qel_parallel_rows(padded_ny, qel_sweep_threads(padded_count, ws.threads.count),
                      [&](std::int64_t first, std::int64_t end) {
                          for (std::int64_t r = first; r < end; ++r) {
                              float *line = ws.grid.data() + r * padded_nx;
                              const int i = static_cast<int>(r - qel_margin);
                              if (i < 0 || i >= ws.ny) {
                                  std::fill(line, line + padded_nx, qel_missing);
                                  continue;
                              }
                              std::fill(line, line + qel_margin, qel_missing);
                              std::fill(line + qel_margin + ws.nx, line + padded_nx, qel_missing);
                              if (layout < 2) {  // the caller's row is contiguous
                                  std::memcpy(line + qel_margin,
                                              grid + source_index(layout, i, 0, ws.ny, row_stride),
                                              static_cast<std::size_t>(ws.nx) * sizeof(float));
                                  continue;
                              }
                              for (int j = 0; j < ws.nx; ++j)
                                  copy_value(line + qel_margin + j,
                                             grid + source_index(layout, i, j, ws.ny, row_stride));
                          }
                      });

    if (qel_spans_full_circle(g.west, g.east)) {
        g.periodic = 1;
        // A gridline-registered global grid repeats its first column as its last.
        const int period = ws.nx - gridline;
        wrap_longitude(ws, period);
        if (qel_on_pole(g.north, 90.0)) {
            g.north_pole = 1;
            for (int m = 1; m <= qel_margin; ++m)
                fill_pole_row(ws, -m, m - 1 + gridline, period);
        }
        if (qel_on_pole(g.south, -90.0)) {
            g.south_pole = 1;
            for (int m = 1; m <= qel_margin; ++m)
                fill_pole_row(ws, ws.ny - 1 + m, ws.ny - m - gridline, period);
        }
    }
    return QEL_OK;
}

void qel_copy_result(const qel_workspace *workspace, float *grid, std::int64_t row_stride)
{
    const qel_workspace &ws = *workspace;
    qel_parallel_rows(ws.ny, qel_sweep_threads(ws.padded_count, ws.threads.count),
                      [&](std::int64_t first, std::int64_t end) {
                          for (std::int64_t i = first; i < end; ++i) {
                              const float *row =
                                  ws.grid.data() + (i + qel_margin) * ws.padded_nx + qel_margin;
                              std::memcpy(grid + i * row_stride, row,
                                          static_cast<std::size_t>(ws.nx) * sizeof(float));
                          }
                      });
}
