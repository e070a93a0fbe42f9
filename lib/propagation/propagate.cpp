#include "propagation/propagate.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "frame/huge_pages.h"
#include "frame/numbers.h"
#include "frame/parallel_rows.h"
#include "frame/thread_count.h"
#include "propagation/band_front.h"
#include "propagation/front_queue.h"
#include "propagation/front_state.h"
#include "propagation/rays.h"
#include "propagation/relax_node.h"

namespace {

void print_closing_lines(const qel_progress_meter &progress, bool no_bias, double norm_factor,
                         float last_key_s)
{
    std::fprintf(stderr, "QEL: Completed %3d %%.\n", progress.last_computed);
    if (!no_bias)
        std::fprintf(stderr, "QEL: Normalization factor = %g.\n", norm_factor);
    const double h = static_cast<double>(last_key_s) * qel_hours_per_second;
    const double hours = std::floor(h);
    const double f = h - hours;
    const double minutes = std::floor(f * 60);
    const double seconds =
        std::floor((f - minutes / 60) * 3600);
    std::fprintf(stderr, "QEL: Maximum travel time = %d:%2.2d:%2.2d.\n", static_cast<int>(hours),
                 static_cast<int>(minutes), static_cast<int>(seconds));
}

// Marking: everything but interior ocean nodes is excluded for good, the rest
// is far; every node of the state is written. Returns the number of ocean nodes.
int32_t mark_nodes(const qel_workspace &ws, float *node_state, int threads)
{
    const float *grid = ws.grid.data();
    const int32_t padded_nx = static_cast<int32_t>(ws.padded_nx);
    const int32_t padded_ny = static_cast<int32_t>(ws.padded_ny);
    const bool duplicate_column = ws.geometry.periodic != 0 && ws.geometry.node_offset == 0;
    std::atomic<int64_t> ocean_total{0};
    qel_parallel_rows(padded_ny, threads, [&](int64_t first, int64_t end) {
        int64_t ocean = 0;
        for (auto row = static_cast<int32_t>(first); row < end; ++row) {
            float *state = node_state + static_cast<std::ptrdiff_t>(row) * padded_nx;
            const float *line = grid + static_cast<std::ptrdiff_t>(row) * padded_nx;
            if (row < qel_margin || row >= padded_ny - qel_margin) {
                std::fill(state, state + padded_nx, qel_state_excluded);
                continue;
            }
            std::fill(state, state + qel_margin, qel_state_excluded);
            std::fill(state + padded_nx - qel_margin, state + padded_nx, qel_state_excluded);
            // Branch-free, so that the compiler can take several nodes at once.
            int32_t row_ocean = 0;
            for (int32_t col = qel_margin; col < padded_nx - qel_margin; ++col) {
                const bool land = std::isnan(line[col]);
                state[col] = land ? qel_state_excluded : qel_state_far;
                row_ocean += land ? 0 : 1;
            }
            if (duplicate_column) {
                const int32_t col = padded_nx - qel_margin - 1;
                row_ocean -= std::isnan(line[col]) ? 0 : 1;
                state[col] = qel_state_excluded;
            }
            ocean += row_ocean;
        }
        ocean_total += ocean;
    });
    return static_cast<int32_t>(ocean_total.load());
}

// Reach is the turn's, fixed here so that the prefetches unroll; so is the
// scan's number of entries where ScanEntries is not 0. From the sources, or,
// with `resumed`, from where a team handed the front over (its nodes are
// let go once they are in the queue).
template <int Reach, int ScanEntries>
float run_front(qel_workspace &ws, float *node_state, int32_t ocean_total,
                qel_progress_meter &progress, const qel_front_turn &turn,
                qel_banded_front *resumed)
{
    float *grid = ws.grid.data();
    const int32_t padded_nx = turn.frame.padded_nx;

    qel_front_queue queue;
    float key_s = 0.0f;
    int32_t taken = 0;
    int32_t p;
    const auto improve = [&](int32_t target, float, float candidate_s, int) {
        queue.push(candidate_s, target);
        node_state[target] = candidate_s;
    };
    // The next node; false at the end (its time stored if it is the last).
    const auto take_next = [&] {
        if (!queue.pop_current(node_state, &key_s, &p)) {
            qel_warn_landlocked(ocean_total - taken);
            return false;
        }
        node_state[p] = qel_state_final;
        ++taken;
        progress.update(taken);
        if (taken == ocean_total) {
            grid[p] = qel_to_hours(key_s);
            return false;
        }
        return true;
    };

    if (resumed == nullptr) {
        qel_seed_sources(ws, node_state, [&](int, int32_t source) { queue.push(0.0f, source); });
        // The first node is taken as no other: no progress, always turned.
        if (!queue.pop_current(node_state, &key_s, &p)) {
            qel_warn_landlocked(ocean_total - taken);
            return key_s;
        }
        node_state[p] = qel_state_final;
        taken = 1;
    } else {
        // In take order, before any push of a node taken from here on: equal
        // times come out as the team would have taken them.
        for (const qel_band_entry &e : resumed->front)
            queue.push(e.time_s, e.node);
        std::vector<qel_band_entry>().swap(resumed->front);
        key_s = resumed->last_key_s;
        taken = static_cast<int32_t>(resumed->taken);
        if (!take_next())
            return key_s;
    }
    for (;;) {
        // The targets' states are wanted right after the scan: start their
        // loads now, so that they arrive while the scan waits for the grid.
        qel_prefetch_around(node_state, p, padded_nx, Reach);
        // The grid around the node that comes next: its scan will want it.
        if (const int32_t q = queue.peek(); q >= 0)
            qel_prefetch_around(grid, q, padded_nx, Reach);
        if constexpr (ScanEntries == 8) {
            turn.relax_eight(node_state, p, key_s, improve);
        } else {
            const uint64_t open = ScanEntries > 0
                                      ? turn.scan.open_directions_of<ScanEntries>(grid + p)
                                      : turn.scan.open_directions(grid + p);
            turn.relax_any(node_state, p, key_s, open, improve);
        }
        // Only now: the ray integrals above read p's slowness.
        grid[p] = qel_to_hours(key_s);
        if (!take_next())
            break;
    }
    return key_s;
}

// Running the front on one thread: from the sources, every node taken in
// order of its travel time has its time (hours) written into the grid in place
// of its slowness. Returns the last time taken (seconds).
float run_front(qel_workspace &ws, float *node_state, int32_t ocean_total,
                qel_progress_meter &progress, const qel_front_stencil &stencil,
                qel_banded_front *resumed)
{
    const qel_front_turn turn(ws, stencil);
    switch (turn.reach) {
    case 1:
        // Eight directions, each closed by its own target only.
        if (turn.scan.entries() == 8)
            return run_front<1, 8>(ws, node_state, ocean_total, progress, turn, resumed);
        return run_front<1, 0>(ws, node_state, ocean_total, progress, turn, resumed);
    case 2:
        return run_front<2, 0>(ws, node_state, ocean_total, progress, turn, resumed);
    case 3:
        return run_front<3, 0>(ws, node_state, ocean_total, progress, turn, resumed);
    case 4:
        return run_front<4, 0>(ws, node_state, ocean_total, progress, turn, resumed);
    default:
        return run_front<5, 0>(ws, node_state, ocean_total, progress, turn, resumed);
    }
}

// Finishing: the duplicate column copied, unreached ocean missing, and the
// times scaled by the stencil's normalisation unless asked not to.
void finish_times(qel_workspace &ws, const qel_progress_meter &progress, float last_key_s,
                  int threads)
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

    const double theta = qel_two_pi / nodes;
    const double norm_factor =
        std::sqrt(std::sin(theta) / theta);
    const bool no_bias = ws.no_bias != 0;
    if (progress.verbose)
        print_closing_lines(progress, no_bias, norm_factor, last_key_s);

    const float norm_single = static_cast<float>(norm_factor);
    qel_parallel_rows(ny, threads, [&](int64_t first, int64_t end) {
        for (auto r = static_cast<int32_t>(first); r < end; ++r) {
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
    });
}


int propagate(qel_workspace &ws, const qel_front_stencil &stencil)
{
    // Positions into the grid are 32-bit; a larger grid cannot be addressed.
    if (ws.padded_count > INT32_MAX)
        return QEL_ERR_MEMORY;
    // Left unwritten here: the marking's threads write it first.
    qel_huge_vector<float> node_state(static_cast<std::size_t>(ws.padded_count));
    const int sweep = qel_sweep_threads(ws.padded_count, ws.threads.count);
    const int32_t ocean_total = mark_nodes(ws, node_state.data(), sweep);
    qel_progress_meter progress{ws.verbose != 0, 100.0 / ocean_total};
    const int threads = qel_front_threads(ws.threads, ocean_total, ws.nodes);
    float last_key_s;
    if (threads > 1) {
        qel_banded_front banded =
            qel_run_front_banded(ws, node_state.data(), ocean_total, progress, stencil, threads);
        last_key_s = banded.last_key_s;
        if (banded.handed_over) {
            if (progress.verbose)
                std::fputs("\nQEL: Other work took the processors: the front goes on on one thread.\n",
                           stderr);
            last_key_s =
                run_front(ws, node_state.data(), ocean_total, progress, stencil, &banded);
        }
    } else {
        last_key_s = run_front(ws, node_state.data(), ocean_total, progress, stencil, nullptr);
    }
    finish_times(ws, progress, last_key_s, sweep);
    return QEL_OK;
}

}  // namespace

int qel_propagate(qel_workspace *workspace, const qel_front_stencil &stencil)
{
    return propagate(*workspace, stencil);
}
