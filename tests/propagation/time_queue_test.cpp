/*
 * Checks a binary tree queue of (time, node) entries in two ways: by the order in which entries
 * come out, and by the exact shape of the tree after a removal. Small hand-built trees pin single
 * removals, written as strings so that a wrong link shows in the failure message. A long random
 * stream then runs the queue beside an ordered map and compares the two at every pop. Throughout,
 * equal keys must leave in the order they were inserted, and an entry is removed by giving both
 * its key and its node.
 */
#include "support/time_queue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using entry = std::pair<float, int32_t>;

// Pops until the queue is empty, so the result is the full removal order and the caller's queue is
// used up.
std::vector<entry> drain(qel_time_queue &queue)
{
    std::vector<entry> out;
    while (!qel_queue_empty(queue)) {
        entry e;
        qel_queue_pop_min(queue, &e.first, &e.second);
        out.push_back(e);
    }
    return out;
}

// The tree written as key(left,right), '-' for an empty link.
std::string shape(const qel_time_queue &queue, int32_t at)
{
    // A missing child must still print, or 7(6,-) and 7(-,6) would look alike.
    if (at == qel_time_queue::nil)
        return "-";
    const qel_queue_node &n = queue.pool[at];
    // The cast drops any fraction, so the shape tells keys apart only when they are whole numbers.
    const std::string key = std::to_string(static_cast<int>(n.key_s));
    if (n.left == qel_time_queue::nil && n.right == qel_time_queue::nil)
        return key;
    return key + "(" + shape(queue, n.left) + "," + shape(queue, n.right) + ")";
}

// The root hangs from the right link of the head entry, so an empty queue prints as "-".
std::string shape(const qel_time_queue &queue)
{
    return shape(queue, queue.pool[qel_time_queue::head].right);
}

// The order of the keys decides the tree's shape. Each node is 100 plus its key, so a test can
// name the entry to remove from the key alone: key 7 is node 107.
void insert_keys(qel_time_queue &queue, const std::vector<int> &keys)
{
    for (int k : keys)
        qel_queue_insert(queue, static_cast<float>(k), 100 + k);
}

TEST(TimeQueue, EqualKeysComeOutInInsertionOrder)
{
    qel_time_queue queue;
    // The nodes are out of numeric order, so breaking ties by node number would bring out 1 first
    // and fail.
    for (int32_t node : {7, 3, 9, 1, 5})
        qel_queue_insert(queue, 0.0f, node);
    qel_queue_insert(queue, 2.5f, 42);
    // Inserted after the later time 2.5, yet due before it and behind the five earlier zeros.
    qel_queue_insert(queue, 0.0f, 11);
    const std::vector<entry> expected = {{0.0f, 7}, {0.0f, 3}, {0.0f, 9}, {0.0f, 1},
                                         {0.0f, 5}, {0.0f, 11}, {2.5f, 42}};
    EXPECT_EQ(drain(queue), expected);
}

TEST(TimeQueue, RemovalPutsItsReplacementInPlace)
{
    struct removal_case {
        const char *what;
        std::vector<int> keys;
        int removed;
        const char *before;
        const char *after;
    };
    const removal_case cases[] = {
        {"no right child: the left child moves up", {5, 3, 8, 2, 4, 7, 9, 6}, 7,
         "5(3(2,4),8(7(6,-),9))", "5(3(2,4),8(6,9))"},
        {"right child without a left child moves up", {5, 3, 8, 2, 4, 7, 9, 6}, 3,
         "5(3(2,4),8(7(6,-),9))", "5(4(2,-),8(7(6,-),9))"},
        {"successor deeper down takes the place", {10, 3, 2, 6, 5, 7, 20}, 3,
         "10(3(2,6(5,7)),20)", "10(5(2,6(-,7)),20)"},
        {"the root, replaced by its successor", {5, 3, 8, 2, 4, 7, 9, 6}, 5,
         "5(3(2,4),8(7(6,-),9))", "6(3(2,4),8(7,9))"},
        {"a leaf", {5, 3, 8}, 8, "5(3,8)", "5(3,-)"},
    };
    for (const removal_case &c : cases) {
        SCOPED_TRACE(c.what);
        qel_time_queue queue;
        insert_keys(queue, c.keys);
        // The expected result means nothing unless the starting tree is the intended one, so a
        // mismatch ends the test here.
        ASSERT_EQ(shape(queue), c.before);
        qel_queue_remove(queue, static_cast<float>(c.removed), 100 + c.removed);
        EXPECT_EQ(shape(queue), c.after);
    }
}

TEST(TimeQueue, PopMinReplacesTheMinimumByItsSuccessor)
{
    // Not by splicing in its right subtree: the shape is part of the contract.
    qel_time_queue queue;
    insert_keys(queue, {1, 5, 3, 7, 4});
    ASSERT_EQ(shape(queue), "1(-,5(3(-,4),7))");
    entry e;
    qel_queue_pop_min(queue, &e.first, &e.second);
    EXPECT_EQ(e, entry(1.0f, 101));
    // 3 is the leftmost key right of the root: it moves to the top and its right child 4 takes its
    // old place under 5. Splicing would have given 5(3(-,4),7).
    EXPECT_EQ(shape(queue), "3(-,5(4,7))");
}

TEST(TimeQueue, RemovalsKeepEqualKeysInInsertionOrder)
{
    // Among equal keys every removal case occurs: the tree of equal keys is a right spine.
    for (int32_t removed = 0; removed < 6; ++removed) {
        qel_time_queue queue;
        for (int32_t node = 0; node < 6; ++node)
            qel_queue_insert(queue, 1.0f, node);
        qel_queue_insert(queue, 0.5f, 50);
        qel_queue_insert(queue, 2.0f, 60);
        // All six entries share the key 1.0, so only the node number tells which one has to go.
        qel_queue_remove(queue, 1.0f, removed);
        std::vector<entry> expected = {{0.5f, 50}};
        for (int32_t node = 0; node < 6; ++node)
            if (node != removed)
                expected.push_back({1.0f, node});
        expected.push_back({2.0f, 60});
        EXPECT_EQ(drain(queue), expected) << "removed node " << removed;
    }
}

TEST(TimeQueue, ReinsertedEntryCountsAsNew)
{
    qel_time_queue queue;
    qel_queue_insert(queue, 2.0f, 1);
    qel_queue_insert(queue, 3.0f, 2);
    qel_queue_insert(queue, 2.0f, 3);
    qel_queue_remove(queue, 3.0f, 2);
    // Node 2 now ties with nodes 1 and 3 and must queue behind both, although it first entered
    // before node 3.
    qel_queue_insert(queue, 2.0f, 2);
    const std::vector<entry> expected = {{2.0f, 1}, {2.0f, 3}, {2.0f, 2}};
    EXPECT_EQ(drain(queue), expected);
}

TEST(TimeQueue, PopOnOneEntryEmptiesTheQueue)
{
    qel_time_queue queue;
    EXPECT_TRUE(qel_queue_empty(queue));
    qel_queue_insert(queue, 0.0f, 17);
    EXPECT_FALSE(qel_queue_empty(queue));
    entry e;
    qel_queue_pop_min(queue, &e.first, &e.second);
    EXPECT_EQ(e, entry(0.0f, 17));
    EXPECT_TRUE(qel_queue_empty(queue));
    EXPECT_EQ(queue.pool[qel_time_queue::head].right, qel_time_queue::nil);
    // The queue is usable again afterwards.
    qel_queue_insert(queue, 1.0f, 18);
    EXPECT_EQ(drain(queue), std::vector<entry>({{1.0f, 18}}));
}

TEST(TimeQueue, RandomStreamMatchesOrderByKeyThenInsertion)
{
    // Reference: a map ordered by (key, insertion sequence); the solver's use:
    // each node has at most one entry, improvements remove and re-insert.
    std::mt19937 random(20110311);
    std::uniform_int_distribution<int> op(0, 9);
    std::uniform_int_distribution<int> key_step(0, 15);
    std::uniform_int_distribution<int32_t> node_pick(0, 199);

    qel_time_queue queue;
    // The sequence number makes every map key unique, so equal times neither collide nor lose
    // their insertion order.
    std::map<std::tuple<float, long>, int32_t> reference;
    std::map<int32_t, std::tuple<float, long>> queued;  // node -> its reference key
    long sequence = 0;
    std::size_t most_queued = 0;
    float front_s = 0.0f;  // keys never fall below the last popped one, as in the solver

    for (int step = 0; step < 200000; ++step) {
        const int what = op(random);
        const int32_t node = node_pick(random);
        // Quarter-second steps give many equal keys.
        const float key = front_s + 0.25f * static_cast<float>(key_step(random));
        auto found = queued.find(node);
        if (what < 5) {
            if (found == queued.end()) {
                qel_queue_insert(queue, key, node);
                const std::tuple<float, long> k{key, sequence++};
                reference.emplace(k, node);
                queued.emplace(node, k);
            } else if (std::get<0>(found->second) > key) {
                // Removal needs the key the entry was queued under, not the new one, which is why
                // the old key is kept per node.
                qel_queue_remove(queue, std::get<0>(found->second), node);
                reference.erase(found->second);
                qel_queue_insert(queue, key, node);
                const std::tuple<float, long> k{key, sequence++};
                reference.emplace(k, node);
                found->second = k;
            }
        } else if (what < 6 && found != queued.end()) {
            qel_queue_remove(queue, std::get<0>(found->second), node);
            reference.erase(found->second);
            queued.erase(found);
        } else if (!reference.empty()) {
            entry got;
            qel_queue_pop_min(queue, &got.first, &got.second);
            const auto first = reference.begin();
            ASSERT_EQ(got, entry(std::get<0>(first->first), first->second)) << "step " << step;
            front_s = got.first;
            // The node is read through the iterator, so this must come before the erase that
            // invalidates it.
            queued.erase(first->second);
            reference.erase(first);
        }
        ASSERT_EQ(qel_queue_empty(queue), reference.empty()) << "step " << step;
        // Measuring after the step is enough: an improvement removes before it inserts, so the
        // count never peaks in between. With 200 possible nodes the pool may hold at most 202
        // entries.
        most_queued = std::max(most_queued, reference.size());
    }
    while (!reference.empty()) {
        entry got;
        qel_queue_pop_min(queue, &got.first, &got.second);
        ASSERT_EQ(got, entry(std::get<0>(reference.begin()->first), reference.begin()->second));
        reference.erase(reference.begin());
    }
    EXPECT_TRUE(qel_queue_empty(queue));
    // Released entries are reused: the pool holds no more than the most ever queued.
    EXPECT_LE(queue.pool.size(), most_queued + 2);
}

}  // namespace
