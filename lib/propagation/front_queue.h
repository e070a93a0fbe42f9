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
// The lowest bucket, when it is one of the four lowest digits and not too
// large, is sorted whole into the current run rather than split, stably (one
// counting pass per digit below its own); a push whose key falls in that
// bucket's range is then put into the run at its place, behind its equals.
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
        const uint32_t differ = rank(bits) ^ last_;
        if (differ == 0) {  // the run holds last_'s rank only: its place is the end
            current_.push_back({bits, node_index});
            return;
        }
        const int b = bucket_of(rank(bits), differ);
        if (b == run_bucket_) {
            insert_into_run({bits, node_index});
            return;
        }
        buckets_[b].push_back({bits, node_index});
        occupied_[b >> 6] |= uint64_t{1} << (b & 63);
    }

    // Takes the smallest entry whose key is still its node's state in
    // node_state, bit for bit, skipping the outdated ones; false when none is
    // left, and then *key_s and *node_index are unchanged.
    bool pop_current(const float *node_state, float *key_s, int32_t *node_index)
    {
        for (;;) {
            if (next_ == current_.size() && !refill(node_state))
                return false;
            const entry e = current_[next_++];
            if (!outdated(node_state, e)) {
                *key_s = std::bit_cast<float>(e.key_bits);
                *node_index = e.node_index;
                return true;
            }
        }
    }

    // The node of the entry that comes out next if it is at hand (it may be
    // outdated), else -1: a hint for prefetching, nothing more.
    int32_t peek() const { return next_ < current_.size() ? current_[next_].node_index : -1; }

    bool empty() const
    {
        return next_ == current_.size() && occupied_[0] == 0 && occupied_[1] == 0;
    }

private:
    struct entry {
        uint32_t key_bits;  // as pushed, so -0.0 comes back as -0.0
        int32_t node_index;
    };

    static uint32_t rank(uint32_t bits) { return bits & 0x7FFFFFFFu; }

    // Ranks are read in hexadecimal digits, so that an entry moves down at most
    // eight times. Bucket 16 l + v holds the ranks that first differ from
    // last_ in digit l, where they have the digit v; bucket numbers ascend
    // with the ranks they hold. last_'s own rank is only ever in the run.
    static constexpr int bucket_count = 8 * 16;

    // differ: r ^ last_, not zero.
    static int bucket_of(uint32_t r, uint32_t differ)
    {
        const int digit = (31 - std::countl_zero(differ)) >> 2;
        return 16 * digit + static_cast<int>((r >> (4 * digit)) & 15u);
    }

    // Outdated: the key is no longer the node's state.
    static bool outdated(const float *node_state, const entry &e)
    {
        return std::bit_cast<uint32_t>(node_state[e.node_index]) != e.key_bits;
    }

    // Behind the run's entries of the same or a smaller rank; the key is not
    // below the last one taken, so its place is not before next_.
    void insert_into_run(const entry &e)
    {
        current_.push_back(e);
        std::size_t k = current_.size() - 1;
        for (; k > next_ && rank(current_[k - 1].key_bits) > rank(e.key_bits); --k)
            current_[k] = current_[k - 1];
        current_[k] = e;
    }

    // Puts count entries of a bucket of digit `level` into the empty run,
    // sorted by rank, equal ranks in the order given.
    void sort_into_run(const entry *first, std::size_t count, int level);

    // Makes the next run once the current one is used up, from the lowest
    // occupied bucket, dropping its outdated entries (they stay outdated: a
    // node's state only falls, and ends final).
    bool refill(const float *node_state);

    // The run: entries in the order they come out, consumed from next_ on.
    // It holds either last_'s rank (run_bucket_ -1) or the whole of bucket
    // run_bucket_. Every bucket keeps its entries in the order they reached
    // it, and equal keys always share a bucket or the run.
    qel_growing_array<entry> current_;
    std::array<qel_growing_array<entry>, bucket_count> buckets_;
    std::size_t next_ = 0;
    int run_bucket_ = -1;
    uint32_t last_ = 0;  // rank of the smallest key when the buckets were last split
    std::array<uint64_t, 2> occupied_{};  // bit b: bucket b holds entries
};

#endif
