#include "propagation/propagate.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <type_traits>
#include <vector>

#include "frame/huge_pages.h"
#include "frame/numbers.h"
#include "frame/thread_count.h"
#include "propagation/front_queue.h"
#include "propagation/ray_workers.h"
#include "propagation/rays.h"
#include "propagation/scan_plan.h"

namespace {

// node_state markers; anything else is a tentative time in seconds.
constexpr float state_far = 1e33f;       // ocean, not reached yet
constexpr float state_final = 1e34f;     // taken from the queue
constexpr float state_excluded = 1e35f;  // margin, land, duplicate column

// More threads than this are not started.
constexpr int max_threads = 1024;

constexpr double hours_per_second = 0.0002777777777777778;
constexpr double two_pi = 6.283185307179586;

float to_hours(float t_s)
{
    return static_cast<float>(static_cast<double>(t_s) * hours_per_second);
}

struct progress_meter {
    bool verbose;
    double step_percent;
    int last_computed = 0;
    int last_printed = 0;

    void update(int32_t taken)
    {
        if (!verbose)
            return;
        last_computed = static_cast<int>(taken * step_percent + 0.5);
        if (last_computed != last_printed) {
            std::fprintf(stderr, "QEL: Completed %3d %%\r", last_computed);
            last_printed = last_computed;
        }
    }
};

void print_closing_lines(const progress_meter &progress, bool no_bias, double norm_factor,
                         float last_key_s)
{
    std::fprintf(stderr, "QEL: Completed %3d %%.\n", progress.last_computed);
    if (!no_bias)
        std::fprintf(stderr, "QEL: Normalization factor = %g.\n", norm_factor);
    const double h = static_cast<double>(last_key_s) * hours_per_second;
    const double hours = std::floor(h);
    const double f = h - hours;
    const double minutes = std::floor(f * 60);
    const double seconds =
        std::floor((f - minutes / 60) * 3600);
    std::fprintf(stderr, "QEL: Maximum travel time = %d:%2.2d:%2.2d.\n", static_cast<int>(hours),
                 static_cast<int>(minutes), static_cast<int>(seconds));
}

// The grid takes node's time; atomically while workers read it.
template <bool Shared>
inline void store_time(float *at, float t_s)
{
    if constexpr (Shared)
        std::atomic_ref<float>(*at).store(to_hours(t_s), std::memory_order_relaxed);
    else
        *at = to_hours(t_s);
}

// A hint to the cache; no effect on any result.
inline void prefetch(const float *at)
{
#if defined(__GNUC__)
    __builtin_prefetch(at);
#else
    (void)at;
#endif
}

// The target of step (dx, dy) from interior (row, col) of a periodic grid:
// across the seam, and across a pole half a turn round.
inline int32_t wrapped_target(const qel_grid_geometry &geo, int period, int half_turn,
                              int32_t padded_nx, int row, int col, int dx, int dy)
{
    int to_col = col + dx;
    if (to_col < 0)
        to_col += period;
    else if (to_col >= period)
        to_col -= period;
    int to_row = row + dy;
    if (geo.north_pole && to_row < 0) {
        to_row = -to_row - geo.node_offset;
        to_col = (to_col + half_turn) % period;
    } else if (geo.south_pole && to_row >= geo.ny) {
        to_row = 2 * geo.ny - 2 + geo.node_offset - to_row;
        to_col = (to_col + half_turn) % period;
    }
    return (to_row + qel_margin) * padded_nx + to_col + qel_margin;
}

// Marking: everything but interior ocean nodes is excluded for good, the rest
// is far. Returns the number of ocean nodes.
int32_t mark_nodes(const qel_workspace &ws, float *node_state)
{
    const float *grid = ws.grid.data();
    const int32_t padded_nx = static_cast<int32_t>(ws.padded_nx);
    const int32_t padded_ny = static_cast<int32_t>(ws.padded_ny);
    const bool duplicate_column = ws.geometry.periodic != 0 && ws.geometry.node_offset == 0;
    int32_t ocean_total = static_cast<int32_t>(ws.padded_count);
    for (int32_t row = 0; row < padded_ny; ++row) {
        const bool margin_row = row < qel_margin || row >= padded_ny - qel_margin;
        for (int32_t col = 0; col < padded_nx; ++col) {
            const int32_t at = row * padded_nx + col;
            if (margin_row || col < qel_margin || col >= padded_nx - qel_margin ||
                (duplicate_column && col == padded_nx - qel_margin - 1) || std::isnan(grid[at])) {
                node_state[at] = state_excluded;
                --ocean_total;
            } else {
                node_state[at] = state_far;
            }
        }
    }
    return ocean_total;
}

// Running the front: from the sources, every node taken in order of its
// travel time has its time (hours) written into the grid in place of its
// slowness. Returns the last time taken (seconds). Threaded: with `threads` - 1
// workers computing ray times ahead (ray_workers.h); the same results.
template <bool Threaded>
float run_front(qel_workspace &ws, qel_huge_vector<float> &node_state, int32_t ocean_total,
                progress_meter &progress, const int *stencil_dx, const int *stencil_dy,
                const int *stencil_offset, const uint32_t *path_mask_lo,
                const uint32_t *path_mask_mid, const uint32_t *path_mask_hi, int threads)
{
    float *grid = ws.grid.data();
    const qel_grid_geometry &geo = ws.geometry;
    const int32_t padded_nx = static_cast<int32_t>(ws.padded_nx);
    const int ny = geo.ny;
    const bool periodic = geo.periodic != 0;
    const int period = geo.node_offset ? geo.nx : geo.nx - 1;
    const int half_turn = geo.nx / 2;
    const int nodes = std::min(ws.nodes, qel_max_directions);

    qel_front_queue queue;
    for (int k = 0; k < ws.source_count; ++k) {
        const int32_t source = ws.source_nodes[k];
        if (node_state[source] == 0.0f)
            continue;  // listed before
        node_state[source] = 0.0f;
        queue.push(0.0f, source);
    }

    qel_ray_plan plan;
    qel_init_ray_plan(&plan, ws, stencil_offset);
    const qel_scan_plan scan(nodes, ws.stencil_extent, stencil_offset, path_mask_lo,
                             path_mask_mid, path_mask_hi);
    // Single-threaded, nothing of the workers is there.
    std::conditional_t<Threaded, std::optional<qel_ray_workers>, std::nullptr_t> workers{};
    if constexpr (Threaded)
        workers.emplace(std::min(threads, max_threads) - 1, ws, plan, scan, nodes);
    else
        (void)threads;
    // Ray times of the node being taken that a worker computed, and their directions.
    const float *ready_s = nullptr;
    uint64_t ready = 0;

    // Rows and columns a step can go.
    const int reach = nodes <= 8 ? 1 : nodes <= 16 ? 2 : nodes <= 32 ? 3 : nodes <= 48 ? 4 : 5;
    float key_s = 0.0f;
    int32_t taken = 0;
    int32_t p;
    int row = 0;
    int col = 0;
    bool wraps = false;
    const float *g = grid;

    // Relaxes the open directions of class C in `open` (a subset of the
    // class's directions), in stencil order.
    const auto relax_class = [&](auto ray_class, uint64_t open) {
        constexpr qel_ray_class C = decltype(ray_class)::value;
        while (open != 0) {
            const int d = std::countr_zero(open);
            open &= open - 1;
            const int32_t target = wraps ? wrapped_target(geo, period, half_turn, padded_nx, row,
                                                          col, stencil_dx[d], stencil_dy[d])
                                         : p + stencil_offset[d];
            const float state = node_state[target];
            if (state > state_far)
                continue;  // final or excluded
            float ray_s;
            if (Threaded && (ready >> d & 1) != 0)
                ray_s = ready_s[d];
            else
                ray_s = qel_class_ray_time<C>(g, plan.point_offset[d], qel_ray_factor(plan, d, row));
            const float candidate_s = key_s - ray_s;
            if (state == state_far || state > candidate_s) {
                if constexpr (Threaded)
                    if (state == state_far)
                        workers->offer(target);
                queue.push(candidate_s, target);
                node_state[target] = candidate_s;
            }
        }
    };

    if (!queue.pop_current(node_state.data(), &key_s, &p)) {
        std::fprintf(stderr, "\nqelAPI: Warning: %d Landlocked nodes not reached\n",
                     ocean_total - taken);
        return key_s;
    }
    node_state[p] = state_final;
    taken = 1;
    for (;;) {
        row = p / padded_nx - qel_margin;
        col = periodic ? p % padded_nx - qel_margin : 0;
        // Only within five columns of the seam or five rows of the edges
        // (poles) may a step wrap; elsewhere its target is the plain offset.
        wraps = periodic && (col < 5 || col >= period - 5 || row < 5 || row >= ny - 5);
        g = grid + p;
        if constexpr (Threaded)
            workers->prepare(p);
        // The targets' states are wanted right after the scan: start their
        // loads now, so that they arrive while the scan waits for the grid.
        for (int dy = -reach; dy <= reach; ++dy) {
            prefetch(&node_state[p + dy * padded_nx - reach]);
            prefetch(&node_state[p + dy * padded_nx + reach]);
        }
        // The grid around the node that comes next: its scan will want it.
        if (const int32_t q = queue.peek(); q >= 0)
            for (int dy = -reach; dy <= reach; ++dy) {
                prefetch(&grid[q + dy * padded_nx - reach]);
                prefetch(&grid[q + dy * padded_nx + reach]);
            }
        const uint64_t open = scan.open_directions(g);
        if constexpr (Threaded)
            ready_s = workers->take(p, &ready);
        qel_for_each_class(open, relax_class);
        // Only now: the ray integrals above read p's slowness.
        store_time<Threaded>(grid + p, key_s);
        if constexpr (Threaded) {
            workers->finish();
            workers->publish();
        }

        if (!queue.pop_current(node_state.data(), &key_s, &p)) {
            std::fprintf(stderr, "\nqelAPI: Warning: %d Landlocked nodes not reached\n",
                         ocean_total - taken);
            break;
        }
        node_state[p] = state_final;
        ++taken;
        progress.update(taken);
        if (taken == ocean_total) {
            store_time<Threaded>(grid + p, key_s);
            break;
        }
    }
    return key_s;
}

// Finishing: the duplicate column copied, unreached ocean missing, and the
// times scaled by the stencil's normalisation unless asked not to.
void finish_times(qel_workspace &ws, const progress_meter &progress, float last_key_s)
{
    float *grid = ws.grid.data();
    const qel_grid_geometry &geo = ws.geometry;
    const int32_t padded_nx = static_cast<int32_t>(ws.padded_nx);
    const int32_t padded_ny = static_cast<int32_t>(ws.padded_ny);
    const int nx = geo.nx;
    const int ny = geo.ny;
    const int nodes = std::min(ws.nodes, qel_max_directions);

    // The repeated last column of a gridline global grid carries the first one's times.
    if (geo.periodic != 0 && geo.node_offset == 0)
        for (int32_t row = 0; row < padded_ny; ++row)
            grid[row * padded_nx + padded_nx - qel_margin - 1] = grid[row * padded_nx + qel_margin];

    const double theta = two_pi / nodes;
    const double norm_factor =
        std::sqrt(std::sin(theta) / theta);
    const bool no_bias = ws.no_bias != 0;
    if (progress.verbose)
        print_closing_lines(progress, no_bias, norm_factor, last_key_s);

    const float norm_single = static_cast<float>(norm_factor);
    for (int r = 0; r < ny; ++r) {
        float *line = grid + (r + qel_margin) * padded_nx + qel_margin;
        for (int q = 0; q < nx; ++q) {
            const float v = line[q];
            if (std::isnan(v))
                continue;
            if (v < 0.0f)
                line[q] = qel_missing;  // ocean that the front never reached
            else if (!no_bias)
                line[q] = v * norm_single;
        }
    }
}


int propagate(qel_workspace &ws, const int *stencil_dx, const int *stencil_dy,
              const int *stencil_offset, const uint32_t *path_mask_lo,
              const uint32_t *path_mask_mid, const uint32_t *path_mask_hi)
{
    // Positions into the grid are 32-bit; a larger grid cannot be addressed.
    if (ws.padded_count > INT32_MAX)
        return QEL_ERR_MEMORY;
    qel_huge_vector<float> node_state(static_cast<std::size_t>(ws.padded_count));
    const int32_t ocean_total = mark_nodes(ws, node_state.data());
    progress_meter progress{ws.verbose != 0, 100.0 / ocean_total};
    const int threads = qel_thread_count();
    const float last_key_s =
        threads > 1 ? run_front<true>(ws, node_state, ocean_total, progress, stencil_dx, stencil_dy,
                                      stencil_offset, path_mask_lo, path_mask_mid, path_mask_hi,
                                      threads)
                    : run_front<false>(ws, node_state, ocean_total, progress, stencil_dx,
                                       stencil_dy, stencil_offset, path_mask_lo, path_mask_mid,
                                       path_mask_hi, 1);
    finish_times(ws, progress, last_key_s);
    return QEL_OK;
}

}  // namespace

int qel_propagate(qel_workspace *workspace, const int *stencil_dx, const int *stencil_dy,
                  const int *stencil_offset, const uint32_t *path_mask_lo,
                  const uint32_t *path_mask_mid, const uint32_t *path_mask_hi)
{
    return propagate(*workspace, stencil_dx, stencil_dy, stencil_offset, path_mask_lo,
                     path_mask_mid, path_mask_hi);
}
