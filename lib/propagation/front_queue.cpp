#include "propagation/front_queue.h"

#include <algorithm>
#include <cstdint>

namespace {

// A bucket of at most this many current entries is sorted into the run; a
// larger one is split, which costs less than sorting it.
constexpr std::size_t sorted_run_most = 16;
// Only a bucket of the lowest digits: its range is narrow, so that few
// pushes fall into the run while it lasts.
constexpr int sorted_run_buckets = 3 * 16;

}  // namespace

bool qel_front_queue::refill(const float *node_state)
{
    current_.clear();
    next_ = 0;
    run_bucket_ = -1;
    for (;;) {
        if ((occupied_[0] | occupied_[1]) == 0) {
            last_ = 0;  // empty: any key may come next, also one below a skipped entry's
            return false;
        }
        const int lowest = occupied_[0] != 0 ? std::countr_zero(occupied_[0])
                                             : 64 + std::countr_zero(occupied_[1]);
        occupied_[lowest >> 6] &= ~(uint64_t{1} << (lowest & 63));
        qel_growing_array<entry> &from = buckets_[lowest];
        // One pass keeps the current entries, in order, and finds their
        // smallest rank; without a branch, as which are outdated follows no pattern.
        entry *kept = from.begin();
        uint32_t smallest = UINT32_MAX;
        for (const entry &e : from) {
            const bool current = !outdated(node_state, e);
            smallest = std::min(smallest, current ? rank(e.key_bits) : UINT32_MAX);
            *kept = e;
            kept += current;
        }
        const entry *end = kept;
        const auto count = static_cast<std::size_t>(end - from.begin());
        if (count == 0) {
            from.clear();
            continue;
        }
        if (count <= sorted_run_most && lowest < sorted_run_buckets) {
            // Sorted by rank, equal ranks in the order they came: last_ stays,
            // and so does every other entry's bucket. Each entry's place is
            // counted (the entries of smaller rank, and of its rank before
            // it), not searched for: few entries, and no branch on their keys.
            const entry *first = from.begin();
            const auto n = static_cast<int>(count);
            entry sorted[sorted_run_most];
            for (int i = 0; i < n; ++i) {
                const uint32_t r = rank(first[i].key_bits);
                int place = 0;
                for (int j = 0; j < n; ++j) {
                    const uint32_t s = rank(first[j].key_bits);
                    place += (s < r) | ((s == r) & (j < i));
                }
                sorted[place] = first[i];
            }
            for (int i = 0; i < n; ++i)
                current_.push_back(sorted[i]);
            from.clear();
            run_bucket_ = lowest;
            return true;
        }
        // The entries here share every digit above their bucket's with the new
        // last_ (and so do all entries of higher buckets, which stay where they
        // are): each lands in a lower bucket, behind nothing, since those are empty.
        last_ = smallest;
        uint64_t occupied[2] = {0, 0};
        for (const entry *e = from.begin(); e != end; ++e) {
            const uint32_t differ = rank(e->key_bits) ^ last_;
            if (differ == 0) {
                current_.push_back(*e);
                continue;
            }
            const int b = bucket_of(rank(e->key_bits), differ);
            buckets_[b].push_back(*e);
            occupied[b >> 6] |= uint64_t{1} << (b & 63);
        }
        from.clear();
        occupied_[0] |= occupied[0];
        occupied_[1] |= occupied[1];
        return true;
    }
}
