#include "propagation/front_bound.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "frame/parallel_rows.h"

namespace {

// Levels step by a quarter octave from 2^-40 s; level 0 promises nothing.
constexpr int level_zero = 160;

// The bound of a ray time is kept this much below the exact product, for the
// roundings of the ray integral (a few parts in 10^7).
constexpr double rounding_margin = 1.0 - 1e-5;

}  // namespace

float qel_front_bound::level_value_of(int level)
{
    return level <= 0 ? 0.0f : static_cast<float>(std::exp2((level - level_zero) / 4.0));
}

qel_front_bound::qel_front_bound(const qel_workspace &ws, const qel_ray_plan &plan, int owners,
                                 int threads)
    : padded_nx_(static_cast<int32_t>(ws.padded_nx)), owners_(static_cast<uint32_t>(owners)),
      row_scale_(1.0 / static_cast<double>(ws.padded_nx))
{
    const int32_t padded_ny = static_cast<int32_t>(ws.padded_ny);
    tiles_x_ = (padded_nx_ + (1 << tile_shift) - 1) >> tile_shift;
    const int32_t tiles_y = (padded_ny + (1 << tile_shift) - 1) >> tile_shift;
    const std::size_t tiles = static_cast<std::size_t>(tiles_x_) * static_cast<std::size_t>(tiles_y);
    level_.assign(tiles, 0);
    for (int l = 0; l < levels; ++l)
        value_[static_cast<std::size_t>(l)] = level_value_of(l);

    // The shortest step (factor times the weights' sum) of any direction, per interior row.
    const int ny = ws.geometry.ny;
    std::vector<double> row_step(static_cast<std::size_t>(ny), std::numeric_limits<double>::infinity());
    for (int d = 0; d < plan.nodes; ++d) {
        const double weight = qel_class_weight(qel_class_of(d));
        for (int r = 0; r < ny; ++r)
            row_step[r] = std::min(row_step[r], qel_ray_factor(plan, d, r) * weight);
    }

    // Both passes over the grid by rows of tiles, each row of tiles one
    // thread's: a pass over a fine grid is a large part of a team's start.
    const int sweep = qel_sweep_threads(ws.padded_count, threads);

    // The smallest slowness magnitude in each tile (infinite without ocean).
    std::vector<float> tile_slowness(tiles, std::numeric_limits<float>::infinity());
    const float *grid = ws.grid.data();
    qel_parallel_rows(tiles_y, sweep, [&](int64_t first, int64_t end) {
        const auto row_end = static_cast<int32_t>(std::min<int64_t>(end << tile_shift, padded_ny));
        for (auto row = static_cast<int32_t>(first << tile_shift); row < row_end; ++row) {
            const float *line = grid + static_cast<std::size_t>(row) * padded_nx_;
            float *tile_row =
                tile_slowness.data() + static_cast<std::size_t>(row >> tile_shift) * tiles_x_;
            for (int32_t col = 0; col < padded_nx_; ++col) {
                const float v = line[col];
                if (v < 0.0f)
                    tile_row[col >> tile_shift] = std::min(tile_row[col >> tile_shift], -v);
            }
        }
    });

    // A ray reads at most five nodes away: within the tile and its eight neighbours.
    qel_parallel_rows(tiles_y, sweep, [&](int64_t first_tile_row, int64_t end_tile_row) {
    for (auto ty = static_cast<int32_t>(first_tile_row); ty < end_tile_row; ++ty) {
        double step = std::numeric_limits<double>::infinity();
        const int r0 = std::max(0, (ty << tile_shift) - qel_margin);
        const int r1 = std::min(ny, ((ty + 1) << tile_shift) - qel_margin);
        for (int r = r0; r < r1; ++r)
            step = std::min(step, row_step[r]);
        for (int32_t tx = 0; tx < tiles_x_; ++tx) {
            float slowness = std::numeric_limits<float>::infinity();
            for (int32_t y = std::max(0, ty - 1); y <= std::min(tiles_y - 1, ty + 1); ++y)
                for (int32_t x = std::max(0, tx - 1); x <= std::min(tiles_x_ - 1, tx + 1); ++x)
                    slowness = std::min(slowness, tile_slowness[static_cast<std::size_t>(y) * tiles_x_ + x]);
            const double bound = step * static_cast<double>(slowness) * rounding_margin;
            int level = 0;
            if (bound > 0.0 && std::isfinite(bound)) {
                level = std::clamp(static_cast<int>(std::floor(4.0 * std::log2(bound))) + level_zero,
                                   0, levels - 1);
                while (level > 0 && static_cast<double>(level_value_of(level)) > bound)
                    --level;
                while (level < levels - 1 && static_cast<double>(level_value_of(level + 1)) <= bound)
                    ++level;
            } else if (bound > 0.0) {
                level = levels - 1;  // no ocean within reach: nothing starts here
            }
            level_[static_cast<std::size_t>(ty) * tiles_x_ + tx] = static_cast<uint8_t>(level);
        }
    }
    });

    std::array<std::size_t, levels> census{};
    std::size_t ocean_tiles = 0;
    for (const uint8_t level : level_)
        if (level > 0 && level < levels - 1) {
            ++census[level];
            ++ocean_tiles;
        }
    std::size_t seen = 0;
    for (int level = 1; level < levels - 1 && ocean_tiles != 0; ++level) {
        seen += census[static_cast<std::size_t>(level)];
        if (5 * seen >= ocean_tiles) {
            typical_step_s_ = level_value_of(level);
            break;
        }
    }
}
