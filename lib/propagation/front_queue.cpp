#include "propagation/front_queue.h"

bool qel_front_queue::refill()
{
    buckets_[0].clear();
    next_ = 0;
    occupied_ &= ~uint64_t{1};
    if (occupied_ == 0) {
        last_ = 0;  // empty: any key may come next, also one below a skipped entry's
        return false;
    }
    const int lowest = std::countr_zero(occupied_);
    std::vector<entry> &from = buckets_[lowest];
    uint32_t smallest = rank(from.front().key_bits);
    for (const entry &e : from)
        if (rank(e.key_bits) < smallest)
            smallest = rank(e.key_bits);
    // Every entry here shares the bits above lowest - 1 with the new last_,
    // so each lands in a lower bucket, behind nothing (those are empty).
    last_ = smallest;
    for (const entry &e : from) {
        const int b = bucket_of(rank(e.key_bits));
        buckets_[b].push_back(e);
        occupied_ |= uint64_t{1} << b;
    }
    from.clear();
    occupied_ &= ~(uint64_t{1} << lowest);
    return true;
}
