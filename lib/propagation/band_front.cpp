#include "propagation/band_front.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <vector>

#include "frame/thread_count.h"
#include "frame/thread_team.h"
#include "propagation/band_calendar.h"
#include "propagation/front_bound.h"
#include "propagation/rays.h"
#include "propagation/relax_node.h"

namespace {

// More threads than this are not started.
constexpr int max_threads = 256;
// Bands smaller than this are not worth a team's four meetings.
constexpr std::size_t team_band = 64;
// After a band that small, this many nodes (doubling, up to the cap) are
// taken one at a time before the team is tried again.
constexpr int first_backoff = 16;
constexpr int max_backoff = 64;
// Where no band can be had, this many nodes at most (doubling from one) are
// taken alone before the team is tried again: a try makes every owner's
// reach exact, about as dear as a node taken alone, and where one fails the
// next ones mostly do too (the 1' grid: 0.96 x the wall against a try
// before every node; 8 at most: 0.99; 256: 0.99 x that of 64).
constexpr int max_missed = 64;
// Whether other work crowds the team is looked at every this many turns of
// the main loop, at most this often, and believed when seen so many times in
// a row: a short job beside must not cost the rest of the run its team.
constexpr int crowd_turns = 16;
constexpr std::chrono::milliseconds crowd_interval{50};
constexpr int crowd_sightings = 3;
// Up to this many merges for the band's ranks are stepped side by side: each
// is a chain of dependent loads, and chains side by side overlap.
constexpr int merge_lanes = 4;

using entry = qel_band_entry;

// One tile owner's share of the front.
struct alignas(64) owner_state {
    explicit owner_state(double bucket_s) : calendar(bucket_s) {}

    qel_band_calendar calendar;    // its tentative nodes
    std::vector<entry> band;       // its band nodes, in take order
    std::vector<uint32_t> rank;    // of each band node in the whole band
    std::vector<uint32_t> merge_count[merge_lanes];  // the relax's scratch for the ranks
    std::vector<std::vector<entry>> outbox;  // candidates for each owner's nodes
    bool has_head = false;
    entry head{};          // its earliest tentative node
    float reach_s = 0.0f;  // no time still to come from its nodes is below this
    bool loose = false;    // reach_s may be lower than need be
    float sent_reach_s = 0.0f;  // no time to come from its band's candidates is below this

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

// The least time still to come from a tentative node's rays.
struct band_reach {
    const qel_front_bound *bound;
    float operator()(const entry &e) const
    {
        return bound->reach(e.time_s, bound->level_of(e.node));
    }
};

// The front of one computation, worked by a team. The main thread takes a
// node alone where no band is worth the team, else the team gathers a band,
// relaxes its nodes and settles the candidates.
class band_front {
public:
    band_front(qel_workspace &ws, float *node_state, int32_t ocean_total,
               qel_progress_meter &progress, const qel_front_stencil &stencil, int threads);

    qel_banded_front run();

private:
    owner_state &owner_of(int32_t node)
    {
        return owners_[static_cast<std::size_t>(bound_.owner_of(node))];
    }
    const owner_state &owner_of(int32_t node) const
    {
        return owners_[static_cast<std::size_t>(bound_.owner_of(node))];
    }

    void seed();
    owner_state *earliest_owner(bool tighten, float *reach_s);
    void take_alone(owner_state &first);
    std::size_t take_band(float limit_s);
    std::size_t settle_and_take_band(float limit_s);
    std::size_t count_band();
    void gather(int member);
    bool taken_before(int32_t q, const entry &e) const;
    void relax(int member);
    void settle(int member, bool refresh);
    float next_limit() const;
    std::size_t work_bands(std::size_t band_size);
    bool hand_over_now();
    qel_banded_front hand_over();

    const qel_workspace &ws_;
    float *const grid_;
    float *const node_state_;
    const int64_t ocean_total_;
    qel_progress_meter &progress_;
    const qel_front_turn turn_;
    qel_thread_team team_;
    const int members_;
    const qel_front_bound bound_;
    const band_reach reach_of_;
    std::vector<owner_state> owners_;

    int64_t taken_ = 0;
    int64_t band_start_ = 0;  // nodes taken before the band
    bool handing_over_ = false;
    int turns_ = 0;
    int crowd_seen_ = 0;
    std::chrono::steady_clock::time_point crowd_looked_{};
    float key_s_ = 0.0f;
    float band_limit_s_ = 0.0f;
};

band_front::band_front(qel_workspace &ws, float *node_state, int32_t ocean_total,
                       qel_progress_meter &progress, const qel_front_stencil &stencil, int threads)
    : ws_(ws), grid_(ws.grid.data()), node_state_(node_state), ocean_total_(ocean_total),
      progress_(progress), turn_(ws, stencil), team_(std::min(threads, max_threads)),
      members_(team_.size()), bound_(ws, turn_.plan, members_, members_), reach_of_{&bound_}
{
    // Buckets narrower than most steps: a band spans a few.
    const double bucket_s = bound_.typical_step_s() / 2;
    owners_.reserve(static_cast<std::size_t>(members_));
    for (int m = 0; m < members_; ++m) {
        owners_.emplace_back(bucket_s);
        owners_.back().outbox.resize(static_cast<std::size_t>(members_));
    }
}

// Sources, in the order listed, before every push.
void band_front::seed()
{
    qel_seed_sources(ws_, node_state_, [&](int k, int32_t source) {
        const entry e{0.0f, source, static_cast<qel_push_order>(k) - ws_.source_count};
        owner_state &o = owner_of(source);
        o.push(e, reach_of_(e));
    });
}

// The owner of the earliest tentative node (null when there is none), and in
// *reach_s the least time still to come from any. With `tighten`, a band is
// to be tried: every reach first made as high as it can be.
owner_state *band_front::earliest_owner(bool tighten, float *reach_s)
{
    owner_state *first = nullptr;
    *reach_s = std::numeric_limits<float>::infinity();
    for (owner_state &o : owners_) {
        if (o.loose && tighten)
            o.refresh(node_state_, reach_of_);
        if (o.has_head && (first == nullptr || qel_band_before(o.head, first->head)))
            first = &o;
        *reach_s = std::min(*reach_s, o.reach_s);
    }
    return first;
}

// The earliest node alone, as the single-threaded front takes it.
void band_front::take_alone(owner_state &first)
{
    // The head may have come with a push: found again, to be removed.
    entry e;
    first.calendar.earliest(node_state_, &e, true, reach_of_);
    const int32_t p = e.node;
    node_state_[p] = qel_state_final;
    const int64_t index = taken_++;
    if (taken_ > 1)
        progress_.update(taken_);
    key_s_ = e.time_s;
    if (taken_ < ocean_total_) {
        const uint64_t open = turn_.scan.open_directions(grid_ + p);
        turn_.relax(node_state_, p, key_s_, open,
                    [&](int32_t target, float, float time_s, int d) {
                        node_state_[target] = time_s;
                        const entry c{time_s, target, qel_order_of_push(index, d)};
                        owner_of(target).push(c, reach_of_(c));
                    });
    }
    grid_[p] = qel_to_hours(key_s_);
    first.refresh_head(node_state_, reach_of_);
}

// The team gathers every node below limit_s; they count as taken, the last
// of them giving the key. Returns the band's size.
std::size_t band_front::take_band(float limit_s)
{
    band_limit_s_ = limit_s;
    team_.run([this](int member) { gather(member); });
    return count_band();
}

// The last band's candidates applied, and the next band gathered below
// limit_s, in one meeting. Returns the new band's size.
std::size_t band_front::settle_and_take_band(float limit_s)
{
    band_limit_s_ = limit_s;
    team_.run([this](int member) {
        settle(member, false);
        gather(member);
    });
    return count_band();
}

// The gathered band counted as taken, its latest node giving the key.
std::size_t band_front::count_band()
{
    std::size_t band_size = 0;
    for (const owner_state &o : owners_)
        band_size += o.band.size();
    // The band's latest node is the one taken last.
    const entry *latest = nullptr;
    for (const owner_state &o : owners_)
        if (!o.band.empty() && (latest == nullptr || qel_band_before(*latest, o.band.back())))
            latest = &o.band.back();
    if (latest != nullptr)
        key_s_ = latest->time_s;
    band_start_ = taken_;
    if (!progress_.verbose) {
        taken_ += static_cast<int64_t>(band_size);
        return band_size;
    }
    for (std::size_t i = 0; i < band_size; ++i)
        if (++taken_ > 1)
            progress_.update(taken_);
    return band_size;
}

// 1. Each owner takes its nodes below the limit, in take order; what is
// left is its head and reach.
void band_front::gather(int member)
{
    owner_state &o = owners_[static_cast<std::size_t>(member)];
    o.band.clear();
    o.calendar.take_below(node_state_, band_limit_s_, o.band, reach_of_);
    // Through a lambda, so that the comparison is inlined, not called.
    std::sort(o.band.begin(), o.band.end(),
              [](const entry &a, const entry &b) { return qel_band_before(a, b); });
    o.refresh(node_state_, reach_of_);
}

// Whether band node q (padded position), whose time equals that of the
// band's node `e`, is taken before it.
bool band_front::taken_before(int32_t q, const entry &e) const
{
    const std::vector<entry> &list = owner_of(q).band;
    auto at = std::lower_bound(list.begin(), list.end(), entry{e.time_s, 0, INT64_MIN},
                               qel_band_before);
    for (; at != list.end() && at->time_s == e.time_s; ++at)
        if (at->node == q)
            return at->order < e.order;
    return false;
}

// For each entry of `own`, the entries of each of the `lists` (up to
// merge_lanes, all in take order) before it, added to rank: one merge of own
// with each list. Which list goes next follows no pattern, so a merge does
// not branch on it: each step stores the count so far for the own entry at
// hand, and the last store before that entry is passed is its count.
void add_counts_before(const std::vector<entry> &own, const std::vector<entry> *const *lists,
                       int list_count, std::vector<uint32_t> (&count)[merge_lanes],
                       std::vector<uint32_t> &rank)
{
    const std::size_t n = own.size();
    std::size_t i[merge_lanes] = {};
    std::size_t k[merge_lanes] = {};
    for (int c = 0; c < list_count; ++c)
        count[c].resize(n);
    for (bool stepped = true; stepped;) {
        stepped = false;
        for (int c = 0; c < list_count; ++c) {
            const std::vector<entry> &other = *lists[c];
            if (i[c] >= n || k[c] >= other.size())
                continue;
            stepped = true;
            const entry &a = other[k[c]];
            const entry &b = own[i[c]];
            const uint32_t ka = std::bit_cast<uint32_t>(a.time_s);
            const uint32_t kb = std::bit_cast<uint32_t>(b.time_s);
            const bool other_first = (ka < kb) | ((ka == kb) & (a.order < b.order));
            count[c][i[c]] = static_cast<uint32_t>(k[c]);
            k[c] += other_first;
            i[c] += !other_first;
        }
    }
    for (int c = 0; c < list_count; ++c) {
        for (std::size_t j = i[c]; j < n; ++j)
            count[c][j] = static_cast<uint32_t>(lists[c]->size());
        for (std::size_t j = 0; j < n; ++j)
            rank[j] += count[c][j];
    }
}

// 2. Each node's place in the whole band (merged with the others' lists),
// then its rays, as at its own turn; the candidates go to their targets' owners.
void band_front::relax(int member)
{
    owner_state &o = owners_[static_cast<std::size_t>(member)];
    for (std::vector<entry> &box : o.outbox)
        box.clear();
    o.rank.resize(o.band.size());
    for (std::size_t j = 0; j < o.band.size(); ++j)
        o.rank[j] = static_cast<uint32_t>(j);
    const std::vector<entry> *lists[max_threads];
    int list_count = 0;
    for (int m = 0; m < members_; ++m)
        if (m != member && !owners_[static_cast<std::size_t>(m)].band.empty())
            lists[list_count++] = &owners_[static_cast<std::size_t>(m)].band;
    // The groups as even as their number allows: 13 lists go 3, 3, 3 and 4.
    const int groups = (list_count + merge_lanes - 1) / merge_lanes;
    for (int g = 0; g < groups; ++g) {
        const int first = list_count * g / groups;
        const int end = list_count * (g + 1) / groups;
        add_counts_before(o.band, lists + first, end - first, o.merge_count, o.rank);
    }
    const int32_t padded_nx = turn_.frame.padded_nx;
    // The neighbourhood of the node after next, while this one is worked.
    const auto fetch = [&](std::size_t j) {
        if (j >= o.band.size())
            return;
        qel_prefetch_around(grid_, o.band[j].node, padded_nx, turn_.reach);
        qel_prefetch_around(node_state_, o.band[j].node, padded_nx, turn_.reach);
    };
    float sent_reach_s = std::numeric_limits<float>::infinity();
    fetch(0);
    for (std::size_t j = 0; j < o.band.size(); ++j) {
        fetch(j + 1);
        const entry &e = o.band[j];
        const int32_t p = e.node;
        const int64_t index = band_start_ + o.rank[j];
        uint64_t open = turn_.scan.open_directions(grid_ + p);
        const auto earlier = [&](int32_t offset) {
            return offset != 0 && taken_before(p + offset, e);
        };
        if (open != 0)
            open &= ~turn_.scan.closed_by_band(node_state_ + p, e.time_s, open, earlier);
        turn_.relax_any(node_state_, p, e.time_s, open,
                        [&](int32_t target, float, float time_s, int d) {
                            const int to = bound_.owner_of(target);
                            const entry c{time_s, target, qel_order_of_push(index, d)};
                            o.outbox[static_cast<std::size_t>(to)].push_back(c);
                            sent_reach_s = std::min(sent_reach_s, reach_of_(c));
                        });
    }
    o.sent_reach_s = sent_reach_s;
}

// 3. Each owner applies the candidates for its nodes in push order, as the
// single-threaded front would, and writes its band nodes' times; with
// `refresh`, its head and reach are found again (a gather that follows
// finds them itself).
void band_front::settle(int member, bool refresh)
{
    owner_state &o = owners_[static_cast<std::size_t>(member)];
    // The boxes' bounds first: the other owners' records are theirs to write.
    const entry *at[max_threads];
    const entry *end[max_threads];
    for (int m = 0; m < members_; ++m) {
        const std::vector<entry> &box =
            owners_[static_cast<std::size_t>(m)].outbox[static_cast<std::size_t>(member)];
        at[m] = box.data();
        end[m] = box.data() + box.size();
    }
    // Only the boxes that hold candidates are compared: most of a square's
    // rays end in squares of the same few owners.
    int active[max_threads];
    int active_count = 0;
    for (int m = 0; m < members_; ++m)
        if (at[m] != end[m])
            active[active_count++] = m;
    while (active_count > 0) {
        int best = 0;
        for (int a = 1; a < active_count; ++a)
            if (at[active[a]]->order < at[active[best]]->order)
                best = a;
        const int from = active[best];
        const entry next = *at[from]++;
        if (at[from] == end[from])
            active[best] = active[--active_count];
        const float state = node_state_[next.node];
        if (state == qel_state_far || state > next.time_s) {
            node_state_[next.node] = next.time_s;
            o.calendar.push(next, reach_of_(next));
        }
    }
    for (const entry &e : o.band) {
        grid_[e.node] = qel_to_hours(e.time_s);
        node_state_[e.node] = qel_state_final;
    }
    if (refresh)
        o.refresh(node_state_, reach_of_);
}

// A limit for the band after the one just relaxed, before its candidates
// are settled: no time still to come is below it. What is left in the
// calendars is bounded by their reaches, and whatever settling pushes is
// one of the candidates, each bounded by its own reach; a candidate that
// betters nothing only lowers the limit, which keeps it sound.
float band_front::next_limit() const
{
    float limit_s = std::numeric_limits<float>::infinity();
    for (const owner_state &o : owners_)
        limit_s = std::min({limit_s, o.reach_s, o.sent_reach_s});
    return limit_s;
}

// The gathered band and those that follow it while each is worth the team:
// a band's candidates are settled in the same meeting as the next band is
// gathered. Returns the size of the last band relaxed, whose candidates are
// settled; 0 when the computation ended with a band gathered.
std::size_t band_front::work_bands(std::size_t band_size)
{
    for (;;) {
        team_.run([this](int member) { relax(member); });
        if (band_size < team_band || hand_over_now()) {
            team_.run([this](int member) { settle(member, true); });
            return band_size;
        }
        const std::size_t next_size = settle_and_take_band(next_limit());
        if (taken_ == ocean_total_) {
            for (const owner_state &o : owners_)
                for (const entry &e : o.band)
                    grid_[e.node] = qel_to_hours(e.time_s);
            return 0;
        }
        if (next_size == 0)
            return band_size;
        band_size = next_size;
    }
}

// Whether the team is to stop and hand the front over; once true, it stays so.
bool band_front::hand_over_now()
{
    if (handing_over_)
        return true;
    // Never before the first node: it is taken as no other.
    if (taken_ < 1)
        return false;
    const int64_t at = ws_.threads.team_hands_over_at;
    if (at >= 0 && taken_ >= at)
        return handing_over_ = true;
    if (++turns_ < crowd_turns)
        return false;
    turns_ = 0;
    const auto now = std::chrono::steady_clock::now();
    if (now - crowd_looked_ < crowd_interval)
        return false;
    crowd_looked_ = now;
    crowd_seen_ = qel_team_crowded(ws_.threads, members_) ? crowd_seen_ + 1 : 0;
    return handing_over_ = crowd_seen_ >= crowd_sightings;
}

// Between bands: every owner's tentative nodes, in take order.
qel_banded_front band_front::hand_over()
{
    qel_banded_front out;
    out.handed_over = true;
    out.taken = taken_;
    out.last_key_s = key_s_;
    for (owner_state &o : owners_)
        o.calendar.drain(node_state_, out.front);
    std::sort(out.front.begin(), out.front.end(),
              [](const entry &a, const entry &b) { return qel_band_before(a, b); });
    return out;
}

qel_banded_front band_front::run()
{
    seed();
    for (owner_state &o : owners_)
        o.refresh(node_state_, reach_of_);
    int backoff = 0;
    int missed = 0;
    int alone = 0;
    // As the single-threaded front, which only counts from its second node on:
    // a lone ocean node ends with the empty queue's warning.
    while (taken_ < ocean_total_ || taken_ <= 1) {
        if (hand_over_now())
            return hand_over();
        float reach_s;
        owner_state *first = earliest_owner(alone <= 0, &reach_s);
        if (first == nullptr) {
            qel_warn_landlocked(ocean_total_ - taken_);
            break;
        }
        if (alone > 0 || !(first->head.time_s < reach_s)) {
            if (alone <= 0) {
                missed = missed == 0 ? 1 : std::min(2 * missed, max_missed);
                alone = missed;
            }
            take_alone(*first);
            --alone;
            continue;
        }
        missed = 0;
        std::size_t band_size = take_band(reach_s);
        if (taken_ == ocean_total_ && taken_ > 1) {
            for (const owner_state &o : owners_)
                for (const entry &e : o.band)
                    grid_[e.node] = qel_to_hours(e.time_s);
            break;
        }
        band_size = work_bands(band_size);
        if (taken_ == ocean_total_)
            break;
        if (band_size < team_band) {
            backoff = backoff == 0 ? first_backoff : std::min(2 * backoff, max_backoff);
            alone = backoff;
        } else {
            backoff = 0;
        }
    }
    qel_banded_front out;
    out.last_key_s = key_s_;
    out.taken = taken_;
    return out;
}

}  // namespace

qel_banded_front qel_run_front_banded(qel_workspace &ws, float *node_state, int32_t ocean_total,
                                      qel_progress_meter &progress,
                                      const qel_front_stencil &stencil, int threads)
{
    return band_front(ws, node_state, ocean_total, progress, stencil, threads).run();
}
