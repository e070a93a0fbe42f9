#include "propagation/band_front.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <utility>
#include <vector>

#include "frame/huge_pages.h"
#include "frame/parallel_rows.h"
#include "frame/thread_team.h"
#include "propagation/front_bound.h"
#include "propagation/front_key.h"
#include "propagation/rays.h"
#include "propagation/relax_node.h"

namespace {

// More threads than this are not started.
constexpr int max_threads = 256;
// Strips of 16 padded rows carry the limits.
constexpr int strip_shift = 4;
constexpr int strip_rows = 1 << strip_shift;
// Strips this close to each other are bounded by each tentative node's
// first ray and by the rows between them; farther ones by the rows alone.
constexpr int near_strips = 4;

constexpr float infinity = std::numeric_limits<float>::infinity();
// A front of fewer tentative nodes than this is worked by the caller alone,
// owner after owner: the same phases, without the team's meetings.
constexpr std::size_t team_front = 512;

struct tentative {
    float time_s;
    int32_t node;
};

// A candidate time for `node`, from `pusher` by the step `step` (front_key.h).
struct candidate {
    float time_s;
    int32_t node;
    int32_t pusher;
    uint8_t step;
};

// One tile owner's share of the front: only its owner writes its nodes'
// states, steps and entries while the team works.
struct alignas(64) owner_state {
    std::vector<tentative> entries;  // its pushes, outdated ones dropped at each count
    std::vector<tentative> band;
    std::vector<std::vector<candidate>> outbox;  // for each owner's nodes
    std::vector<float> least_time;   // per strip, over its current entries
    std::vector<float> least_reach;  // per strip: the least time a first ray can give
};

// The front of one computation, worked by a team.
//
// Why every bit is the single thread's. The single thread takes nodes in the
// order of key(q) = (t_q, key(pusher of q), step of that push), sources
// first in list order (front_key.h). At q's turn a ray of q is open only if
// no node it reads is taken before q, that is, has a smaller key. Here the
// grid keeps its slowness to the end and a node's time stays in its state
// (negative once relaxed), so that this test reads keys, not the order in
// which the team happens to work.
//
// Finality. Every time still to come descends, step by step, from a node
// tentative now: from u at t_u, a first ray of at least v_u, and at least
// row_cost per row moved. Float additions never lower a sum and, below the
// cap, lose at most the part row_cost keeps back, so no time still to come
// to a node y is below min over tentative u != y of (t_u + max(v_u, rows
// from u to y times row_cost)) (or the cap). For a strip S, L_S is no more
// than that bound for every y within reach of S. Let q in S, t_q < L_S:
// - q is final, and so is every y within reach of q with t_y <= t_q: no push
//   to come is as low as L_S, so neither y's time nor its pusher changes;
// - every other y within reach of q ends above t_q.
// So for each node x that q's rays read, x is taken before q exactly when
// its present time is below t_q, or equal and its key (all of whose pushers
// are relaxed) is smaller: q's open rays are those of its turn, on the same
// slowness, and give the same candidates.
//
// Settling. Each node keeps the least candidate and, among equal ones, the
// one of the smallest (key(pusher), step): the single thread's first push of
// that time, since its pushes come in that order and only a lower time
// replaces a state. A candidate wins only from a pusher whose key is below
// the target's (a later pusher finds the target final, with a time no
// higher than the candidate's and a pusher before its own), and a candidate
// above a present state is never the least, so dropping it early changes
// nothing.
class band_front {
public:
    band_front(qel_workspace &ws, float *node_state, int32_t ocean_total,
               qel_progress_meter &progress, const qel_front_stencil &stencil, int threads);

    // Returns the last time taken (seconds).
    float run();

private:
    owner_state &owner_of(int32_t node)
    {
        return owners_[static_cast<std::size_t>(bound_.owner_of(node))];
    }
    int strip_of(int32_t node) const { return node / padded_nx_ >> strip_shift; }

    // A phase on every owner: by the team, or by the caller for a small front.
    template <typename Phase>
    void work(Phase &&phase)
    {
        std::size_t front = 0;
        for (const owner_state &o : owners_)
            front += o.entries.size();
        if (front < team_front) {
            for (int m = 0; m < members_; ++m)
                phase(m);
        } else {
            team_.run(phase);
        }
    }

    void seed();
    void count(int member);
    bool limits();
    void gather(int member);
    void relax(int member);
    void settle(int member);
    void take_alone();
    void note_taken(std::size_t nodes, float latest_s);
    void write_hours();

    // The rays of band node q whose targets may still change; sink(candidate).
    template <typename Sink>
    void relax_node(int32_t q, float time_s, Sink &&sink) const;
    // Whether the candidate is to become its node's time and pusher.
    bool offer(owner_state &o, const candidate &c);

    qel_workspace &ws_;
    float *const grid_;
    float *const node_state_;
    const int32_t padded_nx_;
    const int64_t ocean_total_;
    qel_progress_meter &progress_;
    const qel_front_turn turn_;
    qel_thread_team team_;
    const int members_;
    const qel_front_bound bound_;
    qel_huge_vector<uint8_t> steps_;
    const qel_front_keys keys_;
    std::vector<owner_state> owners_;
    const int strips_;
    std::vector<float> least_time_;   // per strip, over all owners
    std::vector<float> least_reach_;
    std::vector<double> limit_s_;     // per strip
    std::vector<double> from_north_;  // far bounds, swept
    std::vector<double> from_south_;

    int64_t taken_ = 0;
    float last_s_ = 0.0f;
};

band_front::band_front(qel_workspace &ws, float *node_state, int32_t ocean_total,
                       qel_progress_meter &progress, const qel_front_stencil &stencil, int threads)
    : ws_(ws), grid_(ws.grid.data()), node_state_(node_state),
      padded_nx_(static_cast<int32_t>(ws.padded_nx)), ocean_total_(ocean_total),
      progress_(progress), turn_(ws, stencil), team_(std::min(threads, max_threads)),
      members_(team_.size()), bound_(ws, turn_.plan, members_),
      steps_(static_cast<std::size_t>(ws.padded_count)),
      keys_(ws, turn_.frame, turn_.stencil, node_state, steps_.data()),
      strips_(static_cast<int>((ws.padded_ny + strip_rows - 1) >> strip_shift)),
      least_time_(static_cast<std::size_t>(strips_)),
      least_reach_(static_cast<std::size_t>(strips_)),
      limit_s_(static_cast<std::size_t>(strips_)),
      from_north_(static_cast<std::size_t>(strips_)),
      from_south_(static_cast<std::size_t>(strips_))
{
    owners_.resize(static_cast<std::size_t>(members_));
    for (owner_state &o : owners_) {
        o.outbox.resize(static_cast<std::size_t>(members_));
        o.least_time.assign(static_cast<std::size_t>(strips_), infinity);
        o.least_reach.assign(static_cast<std::size_t>(strips_), infinity);
    }
}

// Sources, in the order listed.
void band_front::seed()
{
    qel_seed_sources(ws_, node_state_, [&](int, int32_t source) {
        steps_[static_cast<std::size_t>(source)] = qel_step_source;
        owner_of(source).entries.push_back({0.0f, source});
    });
}

// Each owner drops its outdated entries and counts, per strip, the least
// time and the least time a first ray can give.
void band_front::count(int member)
{
    owner_state &o = owners_[static_cast<std::size_t>(member)];
    std::fill(o.least_time.begin(), o.least_time.end(), infinity);
    std::fill(o.least_reach.begin(), o.least_reach.end(), infinity);
    std::size_t kept = 0;
    for (const tentative &e : o.entries) {
        if (std::bit_cast<uint32_t>(node_state_[e.node]) != std::bit_cast<uint32_t>(e.time_s))
            continue;
        o.entries[kept++] = e;
        const auto s = static_cast<std::size_t>(strip_of(e.node));
        o.least_time[s] = std::min(o.least_time[s], e.time_s);
        o.least_reach[s] = std::min(o.least_reach[s], e.time_s + bound_.ray_bound_s(e.node));
    }
    o.entries.resize(kept);
}

// Each strip's limit from the owners' counts; false when no tentative node
// is below its strip's limit.
bool band_front::limits()
{
    for (int s = 0; s < strips_; ++s) {
        float t = infinity;
        float r = infinity;
        for (const owner_state &o : owners_) {
            t = std::min(t, o.least_time[static_cast<std::size_t>(s)]);
            r = std::min(r, o.least_reach[static_cast<std::size_t>(s)]);
        }
        least_time_[static_cast<std::size_t>(s)] = t;
        least_reach_[static_cast<std::size_t>(s)] = r;
    }
    const double per_row = bound_.row_cost_s();
    const double reach = turn_.reach;
    // Rows between strip s and the nodes within reach of strip s + k (k >= 2).
    const auto rows_between = [&](int k) { return strip_rows * k - (strip_rows - 1) - reach; };
    // The far strips by two sweeps: the least of t + (rows between) * per_row.
    const double dinf = std::numeric_limits<double>::infinity();
    double run = dinf;
    for (int s = 0; s < strips_; ++s) {
        const int source = s - near_strips;
        if (source >= 0)
            run = std::min(run, static_cast<double>(least_time_[static_cast<std::size_t>(source)]) -
                                    strip_rows * source * per_row);
        from_north_[static_cast<std::size_t>(s)] = run;
    }
    run = dinf;
    for (int s = strips_ - 1; s >= 0; --s) {
        const int source = s + near_strips;
        if (source < strips_)
            run = std::min(run, static_cast<double>(least_time_[static_cast<std::size_t>(source)]) +
                                    strip_rows * source * per_row);
        from_south_[static_cast<std::size_t>(s)] = run;
    }
    bool any = false;
    for (int s = 0; s < strips_; ++s) {
        if (least_time_[static_cast<std::size_t>(s)] == infinity) {
            limit_s_[static_cast<std::size_t>(s)] = 0.0;
            continue;
        }
        double limit = qel_front_bound::time_cap_s;
        for (int i = std::max(0, s - near_strips + 1); i <= std::min(strips_ - 1, s + near_strips - 1); ++i) {
            const int k = std::abs(i - s);
            double term = least_reach_[static_cast<std::size_t>(i)];
            if (k >= 2)
                term = std::max(term, static_cast<double>(least_time_[static_cast<std::size_t>(i)]) +
                                          rows_between(k) * per_row);
            limit = std::min(limit, term);
        }
        const double base = (strip_rows - 1 + reach) * per_row;
        limit = std::min(limit, from_north_[static_cast<std::size_t>(s)] + strip_rows * s * per_row - base);
        limit = std::min(limit, from_south_[static_cast<std::size_t>(s)] - strip_rows * s * per_row - base);
        limit_s_[static_cast<std::size_t>(s)] = limit;
        any = any || static_cast<double>(least_time_[static_cast<std::size_t>(s)]) < limit;
    }
    return any;
}

// Each owner takes its nodes below their strips' limits: final from now on.
void band_front::gather(int member)
{
    owner_state &o = owners_[static_cast<std::size_t>(member)];
    o.band.clear();
    std::size_t kept = 0;
    for (const tentative &e : o.entries) {
        if (static_cast<double>(e.time_s) < limit_s_[static_cast<std::size_t>(strip_of(e.node))]) {
            o.band.push_back(e);
            node_state_[e.node] = -e.time_s;
        } else {
            o.entries[kept++] = e;
        }
    }
    o.entries.resize(kept);
}

template <typename Sink>
void band_front::relax_node(int32_t q, float time_s, Sink &&sink) const
{
    uint64_t open = turn_.scan.open_directions(grid_ + q);
    if (open != 0)
        open &= ~turn_.scan.closed_by([&](int32_t offset) {
            const float t = std::fabs(node_state_[q + offset]);
            return t < time_s || (t == time_s && offset != 0 && keys_.before(q + offset, q));
        });
    const int row = q / padded_nx_ - qel_margin;
    const qel_front_frame &f = turn_.frame;
    turn_.relax<true>(node_state_, q, time_s, open,
                      [&](int32_t target, float state, float c_s, int d) {
                          if (std::signbit(state))
                              return;  // relaxed: final
                          const int to_row = row + turn_.stencil.dy[d];
                          const bool crosses = f.periodic && ((f.geo->north_pole && to_row < 0) ||
                                                              (f.geo->south_pole && to_row >= f.ny));
                          sink(candidate{c_s, target, q,
                                         static_cast<uint8_t>(d | (crosses ? qel_step_over_pole : 0))});
                      });
}

// Each band node's rays, the candidates to their targets' owners.
void band_front::relax(int member)
{
    owner_state &o = owners_[static_cast<std::size_t>(member)];
    for (std::vector<candidate> &box : o.outbox)
        box.clear();
    const auto fetch = [&](std::size_t j) {
        if (j >= o.band.size())
            return;
        qel_prefetch_around(grid_, o.band[j].node, padded_nx_, turn_.reach);
        qel_prefetch_around(node_state_, o.band[j].node, padded_nx_, turn_.reach);
    };
    fetch(0);
    for (std::size_t j = 0; j < o.band.size(); ++j) {
        fetch(j + 1);
        relax_node(o.band[j].node, o.band[j].time_s, [&](const candidate &c) {
            o.outbox[static_cast<std::size_t>(bound_.owner_of(c.node))].push_back(c);
        });
    }
}

bool band_front::offer(owner_state &o, const candidate &c)
{
    const float state = node_state_[c.node];
    if (std::signbit(state))
        return false;
    uint8_t &step = steps_[static_cast<std::size_t>(c.node)];
    if (state == qel_state_far || c.time_s < state) {
        node_state_[c.node] = c.time_s;
        step = c.step;
        o.entries.push_back({c.time_s, c.node});
        return true;
    }
    if (c.time_s == state && keys_.push_before(c.pusher, c.step, c.node)) {
        step = c.step;
        return true;
    }
    return false;
}

// Each owner applies the candidates for its nodes, then counts again.
void band_front::settle(int member)
{
    owner_state &o = owners_[static_cast<std::size_t>(member)];
    for (const owner_state &from : owners_)
        for (const candidate &c : from.outbox[static_cast<std::size_t>(member)])
            offer(o, c);
    count(member);
}

void band_front::note_taken(std::size_t nodes, float latest_s)
{
    for (std::size_t i = 0; i < nodes; ++i)
        if (++taken_ > 1)
            progress_.update(taken_);
    last_s_ = std::max(last_s_, latest_s);
}

// No strip has a node below its limit: the earliest node of all, alone, as
// the single thread takes it.
void band_front::take_alone()
{
    float least = infinity;
    for (const float t : least_time_)
        least = std::min(least, t);
    int32_t q = -1;
    for (const owner_state &o : owners_)
        for (const tentative &e : o.entries)
            if (e.time_s == least &&
                std::bit_cast<uint32_t>(node_state_[e.node]) == std::bit_cast<uint32_t>(e.time_s) &&
                (q < 0 || keys_.before(e.node, q)))
                q = e.node;
    node_state_[q] = -least;
    note_taken(1, least);
    if (taken_ == ocean_total_ && taken_ > 1)
        return;
    relax_node(q, least, [&](const candidate &c) { offer(owner_of(c.node), c); });
}

// The times of the relaxed nodes into the grid, in hours.
void band_front::write_hours()
{
    const int threads = qel_sweep_threads(ws_.padded_count, members_);
    qel_parallel_rows(static_cast<int64_t>(ws_.padded_ny), threads, [&](int64_t first, int64_t end) {
        for (int64_t at = first * padded_nx_; at < end * padded_nx_; ++at)
            if (std::signbit(node_state_[at]))
                grid_[at] = qel_to_hours(-node_state_[at]);
    });
}

float band_front::run()
{
    seed();
    work([this](int member) { count(member); });
    // As the single-threaded front, which only counts from its second node on:
    // a lone ocean node ends with the empty queue's warning.
    while (taken_ < ocean_total_ || taken_ <= 1) {
        const bool band = limits();
        if (!band) {
            if (std::all_of(least_time_.begin(), least_time_.end(),
                            [](float t) { return t == infinity; })) {
                qel_warn_landlocked(ocean_total_ - taken_);
                break;
            }
            take_alone();
            work([this](int member) { count(member); });
            continue;
        }
        work([this](int member) { gather(member); });
        std::size_t size = 0;
        float latest = 0.0f;
        for (const owner_state &o : owners_) {
            size += o.band.size();
            for (const tentative &e : o.band)
                latest = std::max(latest, e.time_s);
        }
        note_taken(size, latest);
        if (taken_ == ocean_total_ && taken_ > 1)
            break;
        work([this](int member) { relax(member); });
        work([this](int member) { settle(member); });
    }
    write_hours();
    return last_s_;
}

}  // namespace

float qel_run_front_banded(qel_workspace &ws, float *node_state, int32_t ocean_total,
                           qel_progress_meter &progress, const qel_front_stencil &stencil,
                           int threads)
{
    band_front front(ws, node_state, ocean_total, progress, stencil, threads);
    return front.run();
}
