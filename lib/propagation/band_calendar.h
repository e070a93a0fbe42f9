// One tile owner's tentative nodes, in buckets of a fixed span of time: a
// band takes whole buckets below its limit and splits the one it ends in,
// so that each entry is handled a few times at most, whatever the front's
// size. Entries carry the order in which the single-threaded front would
// have pushed them, which breaks ties between equal times.
#ifndef QEL_PROPAGATION_BAND_CALENDAR_H
#define QEL_PROPAGATION_BAND_CALENDAR_H

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <vector>

// A push's place among equal times: sources first, in the order listed; then
// the pushes of the n-th node taken (n from 0), in direction order.
using qel_push_order = int64_t;

inline qel_push_order qel_order_of_push(int64_t taken_index, int direction)
{
    return (taken_index + 1) * 64 + direction;
}

struct qel_band_entry {
    float time_s;
    int32_t node;
    qel_push_order order;
};

// Earlier in take order: the smaller time, among equal times the earlier push.
inline bool qel_band_before(const qel_band_entry &a, const qel_band_entry &b)
{
    const uint32_t ka = std::bit_cast<uint32_t>(a.time_s);
    const uint32_t kb = std::bit_cast<uint32_t>(b.time_s);
    return ka != kb ? ka < kb : a.order < b.order;
}

// Still the node's state: not outdated by a later improvement, nor taken.
inline bool qel_band_current(const float *node_state, const qel_band_entry &e)
{
    return std::bit_cast<uint32_t>(node_state[e.node]) == std::bit_cast<uint32_t>(e.time_s);
}

// The ring holds the buckets of two aligned blocks, the one the earliest
// entry is in and the next; later blocks wait in a map, a block at a time,
// until the ring reaches them.
class qel_band_calendar {
public:
    // Buckets of width_s seconds (positive).
    explicit qel_band_calendar(double width_s)
        : inv_width_(1.0 / width_s), slots_(ring), slot_reach_(ring, infinity),
          group_reach_(ring / group, infinity)
    {
    }

    // An entry, and the earliest time that a ray from it can give (reach_s).
    void push(const qel_band_entry &e, float reach_s)
    {
        const int64_t b = bucket_of(e.time_s);
        if (empty()) {
            base_ = b;
            top_ = b - 1;
            base_sorted_ = false;
        } else if (b < base_) {
            lower_base(b);
        }
        if (block_of(b) >= block_of(base_) + 2) {
            later_block &block = later_[block_of(b)];
            block.entries.push_back(e);
            block.reach_s = std::min(block.reach_s, reach_s);
            return;
        }
        const std::size_t s = slot(b);
        std::vector<qel_band_entry> &bucket = slots_[s];
        if (b == base_ && base_sorted_)
            bucket.insert(std::upper_bound(bucket.begin(), bucket.end(), e, taken_later), e);
        else
            bucket.push_back(e);
        lower_reach(s, reach_s);
        top_ = std::max(top_, b);
    }

    // Moves every current entry below limit_s to `out` (in no order), drops
    // the outdated ones it meets. reach_of(entry) gives an entry's reach again.
    template <typename Reach>
    void take_below(const float *node_state, float limit_s, std::vector<qel_band_entry> &out,
                    Reach &&reach_of)
    {
        const int64_t last = bucket_of(limit_s);
        base_sorted_ = false;
        for (;;) {
            for (; base_ <= top_ && base_ <= last; advance(reach_of)) {
                const std::size_t s = slot(base_);
                std::vector<qel_band_entry> &bucket = slots_[s];
                if (base_ < last) {
                    for (const qel_band_entry &e : bucket)
                        if (qel_band_current(node_state, e))
                            out.push_back(e);
                    release(bucket);
                    set_reach(s, infinity);
                    continue;
                }
                // The bucket the limit falls in: split.
                float reach = infinity;
                std::size_t kept = 0;
                for (const qel_band_entry &e : bucket) {
                    if (!qel_band_current(node_state, e))
                        continue;
                    if (e.time_s < limit_s) {
                        out.push_back(e);
                    } else {
                        bucket[kept++] = e;
                        reach = std::min(reach, reach_of(e));
                    }
                }
                bucket.resize(kept);
                if (kept == 0)
                    release(bucket);
                set_reach(s, reach);
                if (kept != 0)
                    return;
            }
            if (base_ <= top_ || later_.empty() || later_.begin()->first > block_of(last))
                return;
            jump(reach_of);
        }
    }

    // Moves every current entry to `out` (in no order) and leaves the
    // calendar empty.
    void drain(const float *node_state, std::vector<qel_band_entry> &out)
    {
        const auto keep_current = [&](const std::vector<qel_band_entry> &entries) {
            for (const qel_band_entry &e : entries)
                if (qel_band_current(node_state, e))
                    out.push_back(e);
        };
        for (; base_ <= top_; ++base_) {
            const std::size_t s = slot(base_);
            keep_current(slots_[s]);
            release(slots_[s]);
            set_reach(s, infinity);
        }
        for (const auto &[block, waiting] : later_)
            keep_current(waiting.entries);
        later_.clear();
        base_sorted_ = false;
    }

    // The earliest current entry; false when none is left. Outdated entries
    // met on the way are dropped, and its bucket's reach is made exact again
    // (taken entries must not hold it down).
    template <typename Reach>
    bool head(const float *node_state, qel_band_entry *e, Reach &&reach_of)
    {
        for (;;) {
            for (; base_ <= top_; advance(reach_of)) {
                std::vector<qel_band_entry> &bucket = slots_[slot(base_)];
                std::size_t kept = 0;
                std::size_t best = 0;
                float reach = infinity;
                for (const qel_band_entry &x : bucket) {
                    if (!qel_band_current(node_state, x))
                        continue;
                    reach = std::min(reach, reach_of(x));
                    if (kept != 0 && !qel_band_before(x, bucket[best]))
                        bucket[kept] = x;
                    else
                        bucket[best = kept] = x;
                    ++kept;
                }
                bucket.resize(kept);
                set_reach(slot(base_), reach);
                if (kept != 0) {
                    *e = bucket[best];
                    return true;
                }
                release(bucket);
            }
            if (later_.empty())
                return false;
            jump(reach_of);
        }
    }

    // The earliest current entry, as head() finds it, removed when `take`;
    // for a front taken one entry at a time. The earliest bucket is sorted
    // once, latest first, and kept so, so that each entry costs a logarithm,
    // not a pass over its bucket. The reach is not made exact again: it stays
    // a bound, lower than need be, until head() or take_below().
    template <typename Reach>
    bool earliest(const float *node_state, qel_band_entry *e, bool take, Reach &&reach_of)
    {
        for (;;) {
            for (; base_ <= top_; advance(reach_of)) {
                const std::size_t s = slot(base_);
                std::vector<qel_band_entry> &bucket = slots_[s];
                if (!base_sorted_) {
                    std::erase_if(bucket, [&](const qel_band_entry &x) {
                        return !qel_band_current(node_state, x);
                    });
                    std::sort(bucket.begin(), bucket.end(), taken_later);
                    base_sorted_ = true;
                }
                while (!bucket.empty() && !qel_band_current(node_state, bucket.back()))
                    bucket.pop_back();
                if (!bucket.empty()) {
                    *e = bucket.back();
                    if (take)
                        bucket.pop_back();
                    return true;
                }
                release(bucket);
                set_reach(s, infinity);
            }
            if (later_.empty())
                return false;
            jump(reach_of);
        }
    }

    // No time still to come from these entries is below this. Slots outside
    // the ring's span are empty and hold no reach, so every group counts.
    float reach() const
    {
        float r = infinity;
        for (const float g : group_reach_)
            r = std::min(r, g);
        for (const auto &[block, waiting] : later_)
            r = std::min(r, waiting.reach_s);
        return r;
    }

private:
    static constexpr int block_shift = 10;
    static constexpr int64_t ring = int64_t{2} << block_shift;
    static constexpr float infinity = std::numeric_limits<float>::infinity();
    // Slots whose reaches are kept together, so that the reach of the whole
    // ring is a short minimum, however far the front spreads in time.
    static constexpr std::size_t group = 64;

    int64_t bucket_of(float t_s) const
    {
        return static_cast<int64_t>(std::floor(static_cast<double>(t_s) * inv_width_));
    }
    static int64_t block_of(int64_t b) { return b >> block_shift; }
    static bool taken_later(const qel_band_entry &a, const qel_band_entry &b)
    {
        return qel_band_before(b, a);
    }

    // A slot's reach, and its group's with it: a group is no more than any
    // of its slots, and exact again whenever a slot's reach rises.
    void lower_reach(std::size_t s, float reach_s)
    {
        slot_reach_[s] = std::min(slot_reach_[s], reach_s);
        float &g = group_reach_[s / group];
        g = std::min(g, reach_s);
    }
    void set_reach(std::size_t s, float reach_s)
    {
        slot_reach_[s] = reach_s;
        float g = infinity;
        const std::size_t first = s / group * group;
        for (std::size_t k = first; k < first + group; ++k)
            g = std::min(g, slot_reach_[k]);
        group_reach_[s / group] = g;
    }
    static std::size_t slot(int64_t b) { return static_cast<std::size_t>(b & (ring - 1)); }
    bool empty() const { return base_ > top_ && later_.empty(); }

    // Emptied; a large buffer goes back, or the ring would keep every
    // bucket's largest size for good.
    static void release(std::vector<qel_band_entry> &bucket)
    {
        if (bucket.capacity() > 128)
            std::vector<qel_band_entry>().swap(bucket);
        else
            bucket.clear();
    }

    // The earliest bucket moves on; entering a new block brings the block
    // after it into the ring.
    template <typename Reach>
    void advance(Reach &&reach_of)
    {
        const int64_t from = block_of(base_);
        ++base_;
        base_sorted_ = false;
        if (block_of(base_) != from)
            bring(block_of(base_) + 1, reach_of);
    }

    // Later block `block` into the ring, if it waits; each bucket's reach
    // from its own entries.
    template <typename Reach>
    void bring(int64_t block, Reach &&reach_of)
    {
        const auto at = later_.find(block);
        if (at == later_.end())
            return;
        const std::vector<qel_band_entry> waiting = std::move(at->second.entries);
        later_.erase(at);
        for (const qel_band_entry &e : waiting) {
            const int64_t b = bucket_of(e.time_s);
            const std::size_t s = slot(b);
            slots_[s].push_back(e);
            lower_reach(s, reach_of(e));
            top_ = std::max(top_, b);
        }
    }

    // The ring is empty: on to the earliest later block.
    template <typename Reach>
    void jump(Reach &&reach_of)
    {
        base_ = later_.begin()->first << block_shift;
        top_ = base_ - 1;
        base_sorted_ = false;
        bring(block_of(base_), reach_of);
        bring(block_of(base_) + 1, reach_of);
    }

    // An entry before the ring: the ring starts at its block, and what no
    // longer fits waits in the later blocks.
    void lower_base(int64_t b)
    {
        const int64_t keep_below = (block_of(b) + 2) << block_shift;
        for (; top_ >= keep_below; --top_) {
            const std::size_t s = slot(top_);
            if (slots_[s].empty())
                continue;
            later_block &block = later_[block_of(top_)];
            block.entries.insert(block.entries.end(), slots_[s].begin(), slots_[s].end());
            block.reach_s = std::min(block.reach_s, slot_reach_[s]);
            release(slots_[s]);
            set_reach(s, infinity);
        }
        base_ = b;
        base_sorted_ = false;
    }

    double inv_width_;
    int64_t base_ = 0;  // the earliest bucket that may hold entries
    int64_t top_ = -1;  // the latest bucket in the ring that may
    std::vector<std::vector<qel_band_entry>> slots_;
    std::vector<float> slot_reach_;  // no more than the reach of any entry in the slot
    std::vector<float> group_reach_;  // the least of its slots' reaches
    struct later_block {
        std::vector<qel_band_entry> entries;
        float reach_s = infinity;  // no more than the reach of any of them
    };
    std::map<int64_t, later_block> later_;  // blocks beyond the ring
    // The earliest bucket is in order, latest first (earliest() sorted it).
    bool base_sorted_ = false;
};

#endif
