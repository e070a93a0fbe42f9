// The solver's radix-heap queue against the reference tree queue: the same
// entries in the same order, also after improvements, with many equal keys.
#include "propagation/front_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "support/time_queue.h"

namespace {

struct out {
    uint32_t key_bits;
    int32_t node;
    bool operator==(const out &) const = default;
};

std::ostream &operator<<(std::ostream &os, const out &o)
{
    return os << "(" << std::bit_cast<float>(o.key_bits) << " [" << std::hex << o.key_bits
              << std::dec << "], " << o.node << ")";
}

out make_out(float key, int32_t node) { return {std::bit_cast<uint32_t>(key), node}; }

// The queue with a node state that follows every push, so that each entry
// is current until it is taken; nodes are small indices.
struct tracked_queue {
    qel_front_queue queue;
    std::vector<float> state = std::vector<float>(64, 1e33f);

    void push(float key, int32_t node)
    {
        state[static_cast<std::size_t>(node)] = key;
        queue.push(key, node);
    }
    bool pop(float *key, int32_t *node) { return queue.pop_current(state.data(), key, node); }
    bool empty() const { return queue.empty(); }
};

std::vector<out> drain(tracked_queue &queue)
{
    std::vector<out> got;
    float key;
    int32_t node;
    while (queue.pop(&key, &node))
        got.push_back(make_out(key, node));
    return got;
}

TEST(FrontQueue, OrderByKeyThenPush)
{
    struct order_case {
        const char *what;
        std::vector<std::pair<float, int32_t>> pushed;
        std::vector<std::pair<float, int32_t>> expected;
    };
    const order_case cases[] = {
        {"equal keys in push order", {{0.0f, 7}, {0.0f, 3}, {2.5f, 42}, {0.0f, 9}},
         {{0.0f, 7}, {0.0f, 3}, {0.0f, 9}, {2.5f, 42}}},
        {"-0.0 ranks with +0.0 and comes back as pushed", {{0.0f, 1}, {-0.0f, 2}, {0.0f, 3}},
         {{0.0f, 1}, {-0.0f, 2}, {0.0f, 3}}},
        {"keys far apart", {{1e30f, 1}, {3.0f, 2}, {1e-30f, 3}, {0.0f, 4}, {INFINITY, 5}},
         {{0.0f, 4}, {1e-30f, 3}, {3.0f, 2}, {1e30f, 1}, {INFINITY, 5}}},
        {"keys one unit in the last place apart, pushed backwards",
         {{std::nextafter(1.0f, 2.0f), 1}, {1.0f, 2}, {std::nextafter(1.0f, 0.0f), 3}, {1.0f, 4}},
         {{std::nextafter(1.0f, 0.0f), 3}, {1.0f, 2}, {1.0f, 4}, {std::nextafter(1.0f, 2.0f), 1}}},
    };
    for (const order_case &c : cases) {
        SCOPED_TRACE(c.what);
        tracked_queue queue;
        EXPECT_TRUE(queue.empty());
        for (const auto &[key, node] : c.pushed)
            queue.push(key, node);
        EXPECT_FALSE(queue.empty());
        std::vector<out> expected;
        for (const auto &[key, node] : c.expected)
            expected.push_back(make_out(key, node));
        EXPECT_EQ(drain(queue), expected);
        EXPECT_TRUE(queue.empty());
    }
}

TEST(FrontQueue, PushOfTheKeyJustTakenGoesBehindItsEquals)
{
    tracked_queue queue;
    queue.push(2.0f, 1);
    queue.push(2.0f, 2);
    queue.push(5.0f, 3);
    float key;
    int32_t node;
    ASSERT_TRUE(queue.pop(&key, &node));
    EXPECT_EQ(make_out(key, node), make_out(2.0f, 1));
    queue.push(2.0f, 4);
    queue.push(3.0f, 5);
    const std::vector<out> expected = {make_out(2.0f, 2), make_out(2.0f, 4), make_out(3.0f, 5),
                                       make_out(5.0f, 3)};
    EXPECT_EQ(drain(queue), expected);
    // Usable again once drained.
    queue.push(7.0f, 6);
    EXPECT_EQ(drain(queue), std::vector<out>{make_out(7.0f, 6)});
}

TEST(FrontQueue, PopCurrentSkipsOutdatedEntriesAndLeavesItsOutputsWhenNoneIsLeft)
{
    std::vector<float> state = {4.0f, 1e33f, 9.0f};
    qel_front_queue queue;
    queue.push(9.0f, 0);  // improved to 4.0 since
    queue.push(9.0f, 2);
    queue.push(4.0f, 0);
    float key = -1.0f;
    int32_t node = -1;
    ASSERT_TRUE(queue.pop_current(state.data(), &key, &node));
    EXPECT_EQ(make_out(key, node), make_out(4.0f, 0));
    state[0] = 1e34f;  // final
    ASSERT_TRUE(queue.pop_current(state.data(), &key, &node));
    EXPECT_EQ(make_out(key, node), make_out(9.0f, 2));
    state[2] = 1e34f;
    queue.push(12.0f, 2);  // a final node's late entry is outdated too
    EXPECT_FALSE(queue.pop_current(state.data(), &key, &node));
    EXPECT_EQ(make_out(key, node), make_out(9.0f, 2));
    EXPECT_TRUE(queue.empty());
    // Run empty, it takes keys below the skipped 12.0 again.
    state = {1e34f, 10.0f, 1e34f, 11.0f};
    queue.push(10.0f, 1);
    queue.push(11.0f, 3);
    ASSERT_TRUE(queue.pop_current(state.data(), &key, &node));
    EXPECT_EQ(make_out(key, node), make_out(10.0f, 1));
    ASSERT_TRUE(queue.pop_current(state.data(), &key, &node));
    EXPECT_EQ(make_out(key, node), make_out(11.0f, 3));
}

// A bucket taken whole is sorted into the run: by counting each entry's place
// when it is small, by one pass per digit below the bucket's when larger, and
// split as usual beyond that. Every way must hand out the tree's order, also
// with many equal keys, improved nodes and pushes into the run while it is
// taken.
TEST(FrontQueue, BucketsTakenWholeComeOutInTheTreesOrder)
{
    struct bucket_case {
        const char *what;
        int digit;     // the hexadecimal digit in which the keys first differ from the last taken
        int count;     // entries reached
        int distinct;  // key values they share
    };
    const bucket_case cases[] = {
        {"digit 1, places counted", 1, 16, 5},
        {"digit 1, one pass", 1, 200, 16},
        {"digit 2, two passes, the most sorted whole", 2, 512, 30},
        {"digit 3, three passes, few keys", 3, 300, 4},
        {"digit 3, one too many: split", 3, 513, 200},
    };
    constexpr float state_far = 1e33f;
    constexpr float state_final = 1e34f;
    const uint32_t start_bits = std::bit_cast<uint32_t>(1000.0f);  // its lowest 16 bits are 0
    ASSERT_EQ(start_bits & 0xFFFFu, 0u);
    for (const bucket_case &c : cases) {
        SCOPED_TRACE(c.what);
        std::mt19937 random(static_cast<uint32_t>(c.count * 31 + c.digit));
        const uint32_t low_span = uint32_t{1} << (4 * c.digit);
        std::vector<uint32_t> values;  // bits, all in one bucket above start_bits
        for (int k = 0; k < c.distinct; ++k)
            values.push_back(start_bits + low_span + random() % low_span);
        std::vector<float> state(static_cast<std::size_t>(3 * c.count + 1), state_far);
        qel_time_queue tree;
        qel_front_queue queue;
        int32_t nodes = 0;
        const auto reach = [&](int32_t node, float key) {
            float &s = state[static_cast<std::size_t>(node)];
            if (s != state_far)
                qel_queue_remove(tree, s, node);
            qel_queue_insert(tree, key, node);
            queue.push(key, node);
            s = key;
        };
        const auto value_at_least = [&](uint32_t bits) {
            uint32_t v = values[random() % values.size()];
            return std::bit_cast<float>(std::max(v, bits));
        };

        // The key taken first fixes the digits above.
        reach(nodes++, 1000.0f);
        float key = -1.0f;
        int32_t node = -1;
        ASSERT_TRUE(queue.pop_current(state.data(), &key, &node));
        ASSERT_EQ(node, 0);
        state[0] = state_final;
        float tree_key;
        int32_t tree_node;
        qel_queue_pop_min(tree, &tree_key, &tree_node);

        long improved = 0;
        for (int k = 0; k < c.count; ++k) {
            reach(nodes++, value_at_least(0));
            if (k % 3 == 2) {  // an earlier node improves, within the bucket
                const auto earlier = static_cast<int32_t>(1 + random() % static_cast<unsigned>(nodes - 1));
                const float better = value_at_least(0);
                if (better < state[static_cast<std::size_t>(earlier)]) {
                    reach(earlier, better);
                    ++improved;
                }
            }
        }
        EXPECT_GT(improved, c.count / 20);  // the outdated entries must be dropped, in place
        // Taken, with pushes of keys not below the last taken now and then.
        long taken = 0;
        while (queue.pop_current(state.data(), &key, &node)) {
            ASSERT_FALSE(qel_queue_empty(tree));
            qel_queue_pop_min(tree, &tree_key, &tree_node);
            ASSERT_EQ(make_out(key, node), make_out(tree_key, tree_node)) << "taken " << taken;
            state[static_cast<std::size_t>(node)] = state_final;
            ++taken;
            if (random() % 8 == 0 && nodes < static_cast<int32_t>(state.size()))
                reach(nodes++, value_at_least(std::bit_cast<uint32_t>(key)));
        }
        EXPECT_TRUE(qel_queue_empty(tree));
        EXPECT_TRUE(queue.empty());
        EXPECT_GE(taken, c.count);
    }
}

// Solver-shaped streams: reach a node (first time or improvement) with a key
// not below the last one taken, or take the minimum. The tree removes and
// re-inserts on improvement; the radix heap pushes and skips.
struct stream_case {
    const char *what;
    uint32_t seed;
    int steps;
    int window;          // nodes reached lie in [taken, taken + window)
    int take_per_mille;  // share of steps that take the minimum
    int key_kind;        // see next_key
};

float next_key(std::mt19937 &random, float front, int kind)
{
    switch (kind) {
    case 0:  // quarter-second steps: many equal keys
        return front + 0.25f * static_cast<float>(random() % 16);
    case 1:  // only two keys at a time: ties everywhere
        return front + static_cast<float>(random() % 2);
    case 2: {  // scattered over many binary orders of magnitude
        const float step = std::ldexp(1.0f, static_cast<int>(random() % 60) - 40);
        return front + step * static_cast<float>(random() % 1000);
    }
    default: {  // a few units in the last place: the lowest buckets
        float key = front;
        for (unsigned k = random() % 4; k > 0; --k)
            key = std::nextafter(key, INFINITY);
        return key;
    }
    }
}

TEST(FrontQueue, SolverStreamsTakeWhatTheTreeTakes)
{
    const stream_case cases[] = {
        {"quarter seconds, narrow front", 20110311, 400000, 100, 100, 0},
        {"quarter seconds, wide front", 1960, 400000, 20000, 150, 0},
        {"two keys at a time", 2004, 300000, 100, 80, 1},
        {"many orders of magnitude", 1755, 300000, 2000, 250, 2},
        {"units in the last place", 1883, 300000, 100, 80, 3},
    };
    constexpr float state_far = 1e33f;
    constexpr float state_final = 1e34f;
    for (const stream_case &c : cases) {
        SCOPED_TRACE(c.what);
        std::mt19937 random(c.seed);
        std::vector<float> state(static_cast<std::size_t>(c.steps + c.window), state_far);
        qel_time_queue tree;
        qel_front_queue queue;
        float front = 0.0f;
        long taken = 0;
        long improved = 0;
        long ties = 0;
        for (int step = 0; step < c.steps; ++step) {
            if (static_cast<int>(random() % 1000) < c.take_per_mille) {
                float key = -1.0f;
                int32_t node = -1;
                const bool got = queue.pop_current(state.data(), &key, &node);
                ASSERT_EQ(got, !qel_queue_empty(tree)) << "step " << step;
                if (!got)
                    continue;
                float tree_key;
                int32_t tree_node;
                qel_queue_pop_min(tree, &tree_key, &tree_node);
                ASSERT_EQ(make_out(key, node), make_out(tree_key, tree_node)) << "step " << step;
                ties += key == front;
                front = key;
                state[static_cast<std::size_t>(node)] = state_final;
                ++taken;
                continue;
            }
            const int32_t node =
                static_cast<int32_t>(taken + random() % static_cast<unsigned>(c.window));
            float &s = state[static_cast<std::size_t>(node)];
            const float key = next_key(random, front, c.key_kind);
            if (s > state_far)
                continue;
            if (s == state_far || s > key) {
                if (s != state_far) {
                    qel_queue_remove(tree, s, node);
                    ++improved;
                }
                qel_queue_insert(tree, key, node);
                queue.push(key, node);
                s = key;
            }
        }
        // Whatever is left comes out in the same order too.
        for (;;) {
            float key = -1.0f;
            int32_t node = -1;
            const bool got = queue.pop_current(state.data(), &key, &node);
            ASSERT_EQ(got, !qel_queue_empty(tree));
            if (!got)
                break;
            float tree_key;
            int32_t tree_node;
            qel_queue_pop_min(tree, &tree_key, &tree_node);
            ASSERT_EQ(make_out(key, node), make_out(tree_key, tree_node));
            state[static_cast<std::size_t>(node)] = state_final;
            ++taken;
        }
        EXPECT_TRUE(queue.empty());
        // The streams must exercise what they are named for.
        EXPECT_GT(taken, c.steps / 20);
        EXPECT_GT(improved, c.steps / 100);
        EXPECT_GT(ties, taken / 100);
    }
}

}  // namespace
