// The solver's queue of tentative travel times: a radix heap over the keys'
// bit patterns. It hands out the smallest key first and, among equal keys,
// the earliest pushed, the same order as a tree with removal, at a fraction
// of its cost: entries only ever move to lower buckets, in order.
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

#include "frame/growing_array.h"

class qel_front_queue {
public:
    // Throws std::bad_alloc when a bucket cannot grow.
    void push(float key_s, int32_t node_index)
    {
        const uint32_t bits = std::bit_cast<uint32_t>(key_s);
        const int b = bucket_of(rank(bits));
        buckets_[b].push_back({bits, node_index});
        occupied_[b >> 6] |= uint64_t{1} << (b & 63);
    }

    // Takes the smallest entry whose key is still its node's state in
    // node_state, bit for bit, skipping the outdated ones; false when none is
    // left, and then *key_s and *node_index are unchanged.
    bool pop_current(const float *node_state, float *key_s, int32_t *node_index)
    {
        float key;
        int32_t node;
        while (pop(node_state, &key, &node)) {
            if (std::bit_cast<uint32_t>(node_state[node]) == std::bit_cast<uint32_t>(key)) {
                *key_s = key;
                *node_index = node;
                return true;
            }
        }
        return false;
    }

    // The node of the entry that comes out next if it is at hand (it may be
    // outdated), else -1: a hint for prefetching, nothing more.
    int32_t peek() const { return next_ < buckets_[0].size() ? buckets_[0][next_].node_index : -1; }

    bool empty() const
    {
        return next_ == buckets_[0].size() && (occupied_[0] >> 1) == 0 && occupied_[1] == 0 &&
               occupied_[2] == 0;
    }

private:
    struct entry {
        uint32_t key_bits;  // as pushed, so -0.0 comes back as -0.0
        int32_t node_index;
    };

    static uint32_t rank(uint32_t bits) { return bits & 0x7FFFFFFFu; }

    // Ranks are read in hexadecimal digits, so that an entry moves down at most
    // eight times. Bucket 0 holds the rank of last_; bucket 1 + 16 l + v the
    // ranks that first differ from last_ in digit l, where they have the digit v.
    // Bucket numbers ascend with the ranks they hold.
    static constexpr int bucket_count = 1 + 8 * 16;

    int bucket_of(uint32_t r) const
    {
        const uint32_t differ = r ^ last_;
        if (differ == 0)
            return 0;
        const int digit = (31 - std::countl_zero(differ)) >> 2;
        return 1 + 16 * digit + static_cast<int>((r >> (4 * digit)) & 15u);
    }

    // Outdated: the key is no longer the node's state.
    static bool outdated(const float *node_state, const entry &e)
    {
        return std::bit_cast<uint32_t>(node_state[e.node_index]) != e.key_bits;
    }

    // With node_state given, outdated entries may be dropped on the way.
    bool pop(const float *node_state, float *key_s, int32_t *node_index)
    {
        if (next_ == buckets_[0].size() && !refill(node_state))
            return false;
        const entry e = buckets_[0][next_++];
        *key_s = std::bit_cast<float>(e.key_bits);
        *node_index = e.node_index;
        return true;
    }

    // Moves the lowest occupied bucket down once bucket 0 is used up; with
    // node_state given, drops its outdated entries first (they stay outdated:
    // a node's state only falls, and ends final).
    bool refill(const float *node_state);

    // Bucket 0 is consumed from next_ on; every bucket keeps its entries in the
    // order they reached it, and equal keys always share a bucket.
    std::array<qel_growing_array<entry>, bucket_count> buckets_;
    std::size_t next_ = 0;
    uint32_t last_ = 0;  // rank of the smallest key when the buckets were last split
    std::array<uint64_t, 3> occupied_{};  // bit b: bucket b holds entries
};

#endif
