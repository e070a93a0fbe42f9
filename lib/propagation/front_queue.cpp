#include "propagation/front_queue.h"

#include <algorithm>

bool qel_front_queue::refill(const float *node_state)
{
    buckets_[0].clear();
    next_ = 0;
    occupied_[0] &= ~uint64_t{1};
    for (;;) {
        int lowest = -1;
        for (int w = 0; w < 3; ++w)
            if (occupied_[w] != 0) {
                lowest = 64 * w + std::countr_zero(occupied_[w]);
                break;
            }
        if (lowest < 0) {
            last_ = 0;  // empty: any key may come next, also one below a skipped entry's
            return false;
        }
        qel_growing_array<entry> &from = buckets_[lowest];
        if (node_state != nullptr)
            from.shrink_to(static_cast<std::size_t>(
                std::remove_if(from.begin(), from.end(),
                               [&](const entry &e) { return outdated(node_state, e); }) -
                from.begin()));
        const uint64_t bit = uint64_t{1} << (lowest & 63);
        if (from.empty()) {
            occupied_[lowest >> 6] &= ~bit;
            continue;
        }
        if (from.size() == 1) {  // the common case: it moves straight to bucket 0
            last_ = rank(from.front().key_bits);
            buckets_[0].push_back(from.front());
            from.clear();
            occupied_[lowest >> 6] &= ~bit;
            return true;
        }
        uint32_t smallest = rank(from.front().key_bits);
        for (const entry &e : from)
            if (rank(e.key_bits) < smallest)
                smallest = rank(e.key_bits);
        // The entries here share every digit above their bucket's with the new
        // last_ (and so do all entries of higher buckets, which stay where they
        // are): each lands in a lower bucket, behind nothing, since those are empty.
        last_ = smallest;
        for (const entry &e : from) {
            const int b = bucket_of(rank(e.key_bits));
            buckets_[b].push_back(e);
            occupied_[b >> 6] |= uint64_t{1} << (b & 63);
        }
        from.clear();
        occupied_[lowest >> 6] &= ~bit;
        return true;
    }
}
