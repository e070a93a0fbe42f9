#include "propagation/band_front.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <vector>

#include "propagation/band_calendar.h"
#include "propagation/front_bound.h"
#include "propagation/rays.h"
#include "propagation/relax_node.h"
#include "propagation/scan_plan.h"
#include "frame/thread_team.h"

namespace {

// More threads than this are not started.
constexpr int max_threads = 256;
// Bands smaller than this are not worth a team's four meetings.
constexpr std::size_t team_band = 64;
// After a band that small, this many nodes (doubling, up to the cap) are
// taken one at a time before the team is tried again.
constexpr int first_backoff = 16;
constexpr int max_backoff = 64;

using entry = qel_band_entry;
constexpr float infinity = std::numeric_limits<float>::infinity();

// One tile owner's share of the front.
struct alignas(64) owner_state {
    explicit owner_state(double bucket_s) : calendar(bucket_s) {}

    qel_band_calendar calendar;    // its tentative nodes
    std::size_t tentative = 0;     // its nodes with a tentative time
    std::vector<entry> band;       // its band nodes, in take order
    std::vector<uint32_t> rank;    // of each band node in the whole band
    std::vector<std::vector<entry>> outbox;  // candidates for each owner's nodes
    bool has_head = false;
    entry head{};          // its earliest tentative node
    float reach_s = 0.0f;  // no time still to come from its nodes is below this
    bool loose = false;    // reach_s may be lower than need be

    template <typename Reach>
    void refresh(const float *node_state, Reach &&reach_of)
    {
        has_head = calendar.head(node_state, &head, reach_of);
        reach_s = calendar.reach();
        loose = false;
    }

    // After a node taken alone: the head again, the reach left as it is.
    template <typename Reach>
    void refresh_head(const float *node_state, Reach &&reach_of)
    {
        has_head = calendar.earliest(node_state, &head, false, reach_of);
        reach_s = calendar.reach();
        loose = true;
    }

    // A push lowers the head and the reach at once.
    void push(const entry &e, float reach)
    {
        calendar.push(e, reach);
        reach_s = std::min(reach_s, reach);
        if (!has_head || qel_band_before(e, head)) {
            head = e;
            has_head = true;
        }
    }
};

}  // namespace

float qel_run_front_banded(qel_workspace &ws, float *node_state, int32_t ocean_total,
                           qel_progress_meter &progress, const qel_front_stencil &stencil,
                           int threads)
{
    float *grid = ws.grid.data();
    const qel_front_frame frame(ws);
    const int nodes = std::min(ws.nodes, qel_max_directions);
    const int reach_rows = qel_stencil_reach(nodes);
    const int32_t padded_nx = frame.padded_nx;

    qel_ray_plan plan;
    qel_init_ray_plan(&plan, ws, stencil.offset);
    const qel_scan_plan scan(nodes, ws.stencil_extent, stencil.offset, stencil.path_mask_lo,
                             stencil.path_mask_mid, stencil.path_mask_hi);

    qel_thread_team team(std::min(threads, max_threads));
    const int members = team.size();
    const qel_front_bound bound(ws, plan, members);
    // Buckets narrower than most steps: a band spans a few.
    const double bucket_s = bound.typical_step_s() / 2;
    std::vector<owner_state> owners;
    owners.reserve(static_cast<std::size_t>(members));
    for (int m = 0; m < members; ++m) {
        owners.emplace_back(bucket_s);
        owners.back().outbox.resize(static_cast<std::size_t>(members));
    }
    const auto reach_of = [&](const entry &e) {
        return bound.reach(e.time_s, bound.level_of(e.node));
    };
    const auto owner_of = [&](int32_t node) -> owner_state & {
        return owners[static_cast<std::size_t>(bound.owner_of(node))];
    };

    // Sources, in the order listed, before every push.
    for (int k = 0; k < ws.source_count; ++k) {
        const int32_t source = ws.source_nodes[k];
        if (node_state[source] == 0.0f)
            continue;  // listed before
        node_state[source] = 0.0f;
        const entry e{0.0f, source, static_cast<qel_push_order>(k) - ws.source_count};
        owner_state &o = owner_of(source);
        o.push(e, reach_of(e));
        ++o.tentative;
    }

    int64_t taken = 0;
    int64_t band_start = 0;  // nodes taken before the band
    float key_s = 0.0f;
    float band_limit_s = 0.0f;

    // The earliest node alone, as the single-threaded front takes it.
    const auto take_one = [&](owner_state &first) {
        // The head may have come with a push: found again, to be removed.
        entry e;
        first.calendar.earliest(node_state, &e, true, reach_of);
        --first.tentative;
        const int32_t p = e.node;
        node_state[p] = qel_state_final;
        const int64_t index = taken++;
        if (taken > 1)
            progress.update(taken);
        key_s = e.time_s;
        if (taken < ocean_total) {
            const uint64_t open = scan.open_directions(grid + p);
            qel_relax_node(frame, plan, stencil, node_state, p, key_s, open,
                           [&](int32_t target, float state, float time_s, int d) {
                               node_state[target] = time_s;
                               const entry c{time_s, target, qel_order_of_push(index, d)};
                               owner_state &o = owner_of(target);
                               o.push(c, reach_of(c));
                               o.tentative += state == qel_state_far;
                           });
        }
        grid[p] = qel_to_hours(key_s);
        first.refresh_head(node_state, reach_of);
    };

    // The team's band, in three steps.
    // 1. Each owner takes its nodes below the limit, in take order.
    const std::function<void(int)> gather = [&](int member) {
        owner_state &o = owners[static_cast<std::size_t>(member)];
        o.band.clear();
        o.calendar.take_below(node_state, band_limit_s, o.band, reach_of);
        std::sort(o.band.begin(), o.band.end(), qel_band_before);
        o.tentative -= o.band.size();
    };
    // Whether band node q (padded position), whose time equals that of the
    // band's node `e`, is taken before it.
    const auto taken_before = [&](int32_t q, const entry &e) {
        const std::vector<entry> &list = owner_of(q).band;
        auto at = std::lower_bound(list.begin(), list.end(), entry{e.time_s, 0, INT64_MIN},
                                   qel_band_before);
        for (; at != list.end() && at->time_s == e.time_s; ++at)
            if (at->node == q)
                return at->order < e.order;
        return false;
    };
    // 2. Each node's place in the whole band (merged with the others' lists),
    // then its rays, as at its own turn; the candidates go to their targets' owners.
    const std::function<void(int)> relax = [&](int member) {
        owner_state &o = owners[static_cast<std::size_t>(member)];
        for (std::vector<entry> &box : o.outbox)
            box.clear();
        o.rank.resize(o.band.size());
        for (std::size_t j = 0; j < o.band.size(); ++j)
            o.rank[j] = static_cast<uint32_t>(j);
        for (int m = 0; m < members; ++m) {
            if (m == member)
                continue;
            const std::vector<entry> &other = owners[static_cast<std::size_t>(m)].band;
            std::size_t k = 0;
            for (std::size_t j = 0; j < o.band.size(); ++j) {
                while (k < other.size() && qel_band_before(other[k], o.band[j]))
                    ++k;
                o.rank[j] += static_cast<uint32_t>(k);
            }
        }
        // The neighbourhood of the node after next, while this one is worked.
        const auto fetch = [&](std::size_t j) {
            if (j >= o.band.size())
                return;
            const int32_t q = o.band[j].node;
            for (int dy = -reach_rows; dy <= reach_rows; ++dy) {
                __builtin_prefetch(grid + q + dy * padded_nx - reach_rows);
                __builtin_prefetch(grid + q + dy * padded_nx + reach_rows);
                __builtin_prefetch(node_state + q + dy * padded_nx - reach_rows);
                __builtin_prefetch(node_state + q + dy * padded_nx + reach_rows);
            }
        };
        fetch(0);
        for (std::size_t j = 0; j < o.band.size(); ++j) {
            fetch(j + 1);
            const entry &e = o.band[j];
            const int32_t p = e.node;
            const int64_t index = band_start + o.rank[j];
            uint64_t open = scan.open_directions(grid + p);
            if (open != 0)
                open &= ~scan.closed_by_band(node_state + p, e.time_s, [&](int32_t offset) {
                    return offset != 0 && taken_before(p + offset, e);
                });
            qel_relax_node(frame, plan, stencil, node_state, p, o.band[j].time_s, open,
                           [&](int32_t target, float, float time_s, int d) {
                               const int to = bound.owner_of(target);
                               o.outbox[static_cast<std::size_t>(to)].push_back(
                                   {time_s, target, qel_order_of_push(index, d)});
                           });
        }
    };
    // 3. Each owner applies the candidates for its nodes in push order, as the
    // single-threaded front would, and writes its band nodes' times.
    const std::function<void(int)> settle = [&](int member) {
        owner_state &o = owners[static_cast<std::size_t>(member)];
        // The boxes' bounds first: the other owners' records are theirs to write.
        const entry *at[max_threads];
        const entry *end[max_threads];
        for (int m = 0; m < members; ++m) {
            const std::vector<entry> &box =
                owners[static_cast<std::size_t>(m)].outbox[static_cast<std::size_t>(member)];
            at[m] = box.data();
            end[m] = box.data() + box.size();
        }
        for (;;) {
            int from = -1;
            for (int m = 0; m < members; ++m)
                if (at[m] != end[m] && (from < 0 || at[m]->order < at[from]->order))
                    from = m;
            if (from < 0)
                break;
            const entry next = *at[from]++;
            const float state = node_state[next.node];
            if (state == qel_state_far || state > next.time_s) {
                o.tentative += state == qel_state_far;
                node_state[next.node] = next.time_s;
                o.calendar.push(next, reach_of(next));
            }
        }
        for (const entry &e : o.band) {
            grid[e.node] = qel_to_hours(e.time_s);
            node_state[e.node] = qel_state_final;
        }
        o.refresh(node_state, reach_of);
    };

    for (owner_state &o : owners)
        o.refresh(node_state, reach_of);
    int backoff = 0;
    int alone = 0;
    // As the single-threaded front, which only counts from its second node on:
    // a lone ocean node ends with the empty queue's warning.
    while (taken < ocean_total || taken <= 1) {
        owner_state *first = nullptr;
        float reach_s = infinity;
        for (owner_state &o : owners) {
            // A band is tried: with every reach as high as it can be.
            if (o.loose && alone <= 0)
                o.refresh(node_state, reach_of);
            if (o.has_head && (first == nullptr || qel_band_before(o.head, first->head)))
                first = &o;
            reach_s = std::min(reach_s, o.reach_s);
        }
        if (first == nullptr) {
            std::fprintf(stderr, "\nqelAPI: Warning: %lld Landlocked nodes not reached\n",
                         static_cast<long long>(ocean_total - taken));
            break;
        }
        if (alone > 0 || !(first->head.time_s < reach_s)) {
            take_one(*first);
            --alone;
            continue;
        }
        band_limit_s = reach_s;
        team.run(gather);
        std::size_t band_size = 0;
        for (const owner_state &o : owners)
            band_size += o.band.size();
        // The band's latest node is the one taken last.
        const entry *latest = nullptr;
        for (const owner_state &o : owners)
            if (!o.band.empty() && (latest == nullptr || qel_band_before(*latest, o.band.back())))
                latest = &o.band.back();
        if (latest != nullptr)
            key_s = latest->time_s;
        band_start = taken;
        for (std::size_t i = 0; i < band_size; ++i)
            if (++taken > 1)
                progress.update(taken);
        if (taken == ocean_total && taken > 1) {
            for (const owner_state &o : owners)
                for (const entry &e : o.band)
                    grid[e.node] = qel_to_hours(e.time_s);
            break;
        }
        team.run(relax);
        team.run(settle);
        if (band_size < team_band) {
            backoff = backoff == 0 ? first_backoff : std::min(2 * backoff, max_backoff);
            alone = backoff;
        } else {
            backoff = 0;
        }
    }
    return key_s;
}
