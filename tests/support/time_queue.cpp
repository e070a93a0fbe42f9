#include "support/time_queue.h"

#include <bit>

namespace {

constexpr int32_t head = qel_time_queue::head;
constexpr int32_t nil = qel_time_queue::nil;

bool same_key(float a, float b)
{
    return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
}

int32_t new_entry(qel_time_queue &queue, float key_s, int32_t node_index)
{
    const qel_queue_node entry{key_s, node_index, nil, nil};
    if (queue.free_list >= 0) {
        const int32_t slot = queue.free_list;
        queue.free_list = queue.pool[slot].left;
        queue.pool[slot] = entry;
        return slot;
    }
    queue.pool.push_back(entry);
    return static_cast<int32_t>(queue.pool.size() - 1);
}

// Takes z, the child of parent on the side that key_s selects, out of the tree
// and puts its replacement in its place: its left child when it has no right
// one, else its in-order successor, which keeps the in-order sequence.
void unlink(qel_time_queue &queue, int32_t parent, int32_t z, float key_s)
{
    std::vector<qel_queue_node> &pool = queue.pool;
    int32_t y;
    if (pool[z].right == nil) {
        y = pool[z].left;
    } else if (pool[pool[z].right].left == nil) {
        y = pool[z].right;
        pool[y].left = pool[z].left;
    } else {
        int32_t y_parent = pool[z].right;
        y = pool[y_parent].left;
        while (pool[y].left != nil) {
            y_parent = y;
            y = pool[y].left;
        }
        pool[y_parent].left = pool[y].right;
        pool[y].left = pool[z].left;
        pool[y].right = pool[z].right;
    }
    pool[z].left = queue.free_list;
    queue.free_list = z;
    if (pool[parent].key_s > key_s)
        pool[parent].left = y;
    else
        pool[parent].right = y;
}

}  // namespace

qel_time_queue::qel_time_queue()
{
    pool.reserve(1024);
    pool.push_back({-1.0f, -1, nil, nil});  // head
    pool.push_back({-1.0f, -1, nil, nil});  // nil, linked to itself
}

void qel_queue_insert(qel_time_queue &queue, float key_s, int32_t node_index)
{
    // Allocate first: push_back may move the pool.
    const int32_t entry = new_entry(queue, key_s, node_index);
    std::vector<qel_queue_node> &pool = queue.pool;
    int32_t parent = head;
    int32_t x = pool[head].right;
    while (x != nil) {
        parent = x;
        x = pool[x].key_s > key_s ? pool[x].left : pool[x].right;
    }
    if (pool[parent].key_s > key_s)
        pool[parent].left = entry;
    else
        pool[parent].right = entry;
}

void qel_queue_pop_min(qel_time_queue &queue, float *key_s, int32_t *node_index)
{
    std::vector<qel_queue_node> &pool = queue.pool;
    // The search for the minimum's own key and node would walk this same path
    // of left links, so the parent found here is the one it would find.
    int32_t parent = head;
    int32_t z = pool[head].right;
    while (pool[z].left != nil) {
        parent = z;
        z = pool[z].left;
    }
    *key_s = pool[z].key_s;
    *node_index = pool[z].node_index;
    pool[nil].key_s = *key_s;
    pool[nil].node_index = *node_index;
    unlink(queue, parent, z, *key_s);
}

void qel_queue_remove(qel_time_queue &queue, float key_s, int32_t node_index)
{
    std::vector<qel_queue_node> &pool = queue.pool;
    // The sentinel carries the target, so the search needs no end test.
    pool[nil].key_s = key_s;
    pool[nil].node_index = node_index;
    int32_t parent = head;
    int32_t z = pool[head].right;
    while (!same_key(pool[z].key_s, key_s) || pool[z].node_index != node_index) {
        parent = z;
        z = pool[z].key_s > key_s ? pool[z].left : pool[z].right;
    }
    unlink(queue, parent, z, key_s);
}
