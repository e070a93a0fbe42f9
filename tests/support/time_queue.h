// A queue of tentative travel times: an unbalanced binary search tree with a
// head entry and a shared sentinel, first in, first out among equal keys, with
// removal of an arbitrary entry when a node's time improves. The solver runs
// on propagation/front_queue.h, which hands out the same order; this tree is
// that order's reference.
//
// Entries live in one pool (std::vector) and are linked by index; released
// entries go to a free list, so the pool grows only while the front grows.
#ifndef QEL_TESTS_SUPPORT_TIME_QUEUE_H
#define QEL_TESTS_SUPPORT_TIME_QUEUE_H

#include <cstdint>
#include <vector>

struct qel_queue_node {
    float key_s;         // tentative travel time
    int32_t node_index;  // position in the padded grid
    int32_t left;        // pool index: entries with a smaller key
    int32_t right;       // pool index: entries with an equal or greater key
};

struct qel_time_queue {
    // Fixed pool slots. head.right is the root; nil ends every link.
    static constexpr int32_t head = 0;
    static constexpr int32_t nil = 1;

    std::vector<qel_queue_node> pool;
    int32_t free_list = -1;  // first released slot, chained through left

    // Creates head and nil; throws std::bad_alloc when the pool cannot be had.
    qel_time_queue();
};

inline bool qel_queue_empty(const qel_time_queue &queue)
{
    return queue.pool[qel_time_queue::head].right == qel_time_queue::nil;
}

// Adds (key, node); an equal key goes behind the entries already there.
// Throws std::bad_alloc when the pool cannot grow.
void qel_queue_insert(qel_time_queue &queue, float key_s, int32_t node_index);

// Removes the entry with the smallest key (the earliest among equal keys) and
// yields it. The queue must not be empty.
void qel_queue_pop_min(qel_time_queue &queue, float *key_s, int32_t *node_index);

// Removes the entry with exactly this key and node; it must be in the queue.
void qel_queue_remove(qel_time_queue &queue, float key_s, int32_t node_index);

#endif
