#include "propagation/front_queue.h"

#include <algorithm>
#include <cstdint>

namespace {

// A bucket of at most this many current entries is sorted into the run: a
// pass per digit costs less than splitting it and refilling from each piece.
// A larger one is split: the longer a run lasts, the more pushes fall into
// it, each moving the entries behind its place.
constexpr std::size_t sorted_run_most = 512;
// Only a bucket of the lowest digits, for the same reason: its range is narrow.
constexpr int sorted_run_buckets = 4 * 16;
// Up to this many entries, each one's place is counted.
constexpr std::size_t counted_most = 16;

}  // namespace

void qel_front_queue::sort_into_run(const entry *first, std::size_t count, int level)
{
    // The entries of a bucket of digit `level` differ in the digits below it only.
    if (level == 0) {
        for (std::size_t i = 0; i < count; ++i)
            current_.push_back(first[i]);
        return;
    }
    entry sorted[2][sorted_run_most];
    if (count <= counted_most) {
        // Each entry's place is counted (the entries of smaller rank, and of
        // its rank before it), not searched for: no branch on the keys.
        const auto n = static_cast<int>(count);
        for (int i = 0; i < n; ++i) {
            const uint32_t r = rank(first[i].key_bits);
            int place = 0;
            for (int j = 0; j < n; ++j) {
                const uint32_t s = rank(first[j].key_bits);
                place += (s < r) | ((s == r) & (j < i));
            }
            sorted[0][place] = first[i];
        }
        first = sorted[0];
    } else {
        // One stable counting pass per digit below the bucket's, the lowest first.
        for (int digit = 0; digit < level; ++digit) {
            entry *to = sorted[digit & 1];
            const int shift = 4 * digit;
            uint32_t place[16] = {};
            for (std::size_t i = 0; i < count; ++i)
                ++place[(rank(first[i].key_bits) >> shift) & 15u];
            uint32_t sum = 0;
            for (uint32_t &p : place) {
                const uint32_t here = p;
                p = sum;
                sum += here;
            }
            for (std::size_t i = 0; i < count; ++i)
                to[place[(rank(first[i].key_bits) >> shift) & 15u]++] = first[i];
            first = to;
        }
    }
    for (std::size_t i = 0; i < count; ++i)
        current_.push_back(first[i]);
}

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
            // and so does every other entry's bucket.
            sort_into_run(from.begin(), count, lowest / 16);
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
