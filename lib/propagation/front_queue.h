// The solver's queue of tentative travel times: a radix heap over the keys'
// bit patterns. It hands out the smallest key first and, among equal keys,
// the earliest pushed, the same order as the tree of time_queue.h, at a
// fraction of its cost: entries only ever move to lower buckets, in order.
//
// Two conditions, both of which the solver meets, make this possible:
// - keys are not negative (nor NaN), so they order as their bit patterns;
//   -0.0 ranks with +0.0, as the tree's float comparisons have it;
// - no key pushed is smaller than the last key popped, unless the queue has
//   run empty since (a monotone front).
//
// There is no removal: when a node's time improves the solver pushes a new
// entry, and pop_current skips the outdated one when it comes out (its key is
// no longer the node's state), which gives the order of a removal and
// re-insertion. Times stay below the solver's state markers (1e33).
#ifndef QEL_PROPAGATION_FRONT_QUEUE_H
#define QEL_PROPAGATION_FRONT_QUEUE_H

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

class qel_front_queue {
public:
    // Throws std::bad_alloc when a bucket cannot grow.
    void push(float key_s, int32_t node_index)
    {
        const uint32_t bits = std::bit_cast<uint32_t>(key_s);
        const int b = bucket_of(rank(bits));
        buckets_[b].push_back({bits, node_index});
        occupied_ |= uint64_t{1} << b;
    }

    // Takes the smallest entry (the earliest among equal keys); false when empty.
    bool pop(float *key_s, int32_t *node_index)
    {
        if (next_ == buckets_[0].size() && !refill())
            return false;
        const entry e = buckets_[0][next_++];
        *key_s = std::bit_cast<float>(e.key_bits);
        *node_index = e.node_index;
        return true;
    }

    // Takes the smallest entry whose key is still its node's state in
    // node_state, bit for bit, skipping the outdated ones; false when none is
    // left, and then *key_s and *node_index are unchanged.
    bool pop_current(const float *node_state, float *key_s, int32_t *node_index)
    {
        float key;
        int32_t node;
        while (pop(&key, &node)) {
            if (std::bit_cast<uint32_t>(node_state[node]) == std::bit_cast<uint32_t>(key)) {
                *key_s = key;
                *node_index = node;
                return true;
            }
        }
        return false;
    }

    bool empty() const { return next_ == buckets_[0].size() && (occupied_ >> 1) == 0; }

private:
    struct entry {
        uint32_t key_bits;  // as pushed, so -0.0 comes back as -0.0
        int32_t node_index;
    };

    static uint32_t rank(uint32_t bits) { return bits & 0x7FFFFFFFu; }

    // 0: equal to the last key taken out; b: the highest differing bit is b - 1.
    int bucket_of(uint32_t r) const { return 32 - std::countl_zero(r ^ last_); }

    // Moves the lowest occupied bucket down once bucket 0 is used up.
    bool refill();

    // Bucket 0 is consumed from next_ on; bucket b > 0 holds keys whose rank
    // first differs from last_ in bit b - 1, in the order they were pushed.
    std::array<std::vector<entry>, 33> buckets_;
    std::size_t next_ = 0;
    uint32_t last_ = 0;      // rank of the smallest key when the buckets were last split
    uint64_t occupied_ = 0;  // bit b: bucket b may hold entries
};

#endif
