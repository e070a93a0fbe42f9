// The team's bucketed front against a plain sorted reference: the same
// earliest entry (searched for, or from the sorted earliest bucket while
// pushes land in it), the same entries below every limit, and a reach that is
// never above an entry's own; with buckets so narrow that the front spills
// past the ring and comes back.
#include "propagation/band_calendar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

struct reference {
    std::vector<qel_band_entry> entries;  // current ones only
};

TEST(BandCalendar, MatchesSortedReference)
{
    for (const double width : {0.001, 0.05, 1.0, 40.0}) {
        SCOPED_TRACE(width);
        std::mt19937 random(7);
        std::vector<float> state(512, 1e33f);
        qel_band_calendar calendar(width);
        std::vector<qel_band_entry> current;
        float now = 0.0f;
        qel_push_order order = 0;
        const auto push = [&](int32_t node, float t) {
            state[static_cast<std::size_t>(node)] = t;
            std::erase_if(current, [&](const qel_band_entry &e) { return e.node == node; });
            const qel_band_entry e{t, node, order++};
            current.push_back(e);
            calendar.push(e, t + 0.5f);
        };
        const auto reach_of = [](const qel_band_entry &e) { return e.time_s + 0.5f; };
        for (int step = 0; step < 4000; ++step) {
            // Pushes at or after the present, some improving a node, some equal times.
            for (int k = std::uniform_int_distribution<int>(0, 4)(random); k > 0; --k) {
                const int32_t node = std::uniform_int_distribution<int32_t>(0, 511)(random);
                if (state[static_cast<std::size_t>(node)] == 1e34f)
                    continue;
                const float t = now + std::uniform_int_distribution<int>(0, 3)(random) *
                                          std::uniform_real_distribution<float>(0.0f, 300.0f)(random);
                if (t < state[static_cast<std::size_t>(node)])
                    push(node, t);
            }
            std::sort(current.begin(), current.end(), qel_band_before);
            for (const qel_band_entry &e : current)
                ASSERT_LE(calendar.reach(), e.time_s + 0.5f);
            if (current.empty()) {
                qel_band_entry e;
                ASSERT_FALSE(calendar.head(state.data(), &e, reach_of));
                continue;
            }
            // Mostly one entry at a time, as the team takes a node alone, in
            // runs that keep the earliest bucket sorted; now and then a search.
            if (step % 8 != 0) {
                qel_band_entry e;
                if (step % 8 == 1) {
                    qel_band_entry found;
                    ASSERT_TRUE(calendar.head(state.data(), &found, reach_of));
                    ASSERT_TRUE(calendar.earliest(state.data(), &e, true, reach_of));
                    ASSERT_EQ(found.order, e.order);
                } else {
                    qel_band_entry peek;
                    ASSERT_TRUE(calendar.earliest(state.data(), &peek, false, reach_of));
                    ASSERT_TRUE(calendar.earliest(state.data(), &e, true, reach_of));
                    ASSERT_EQ(peek.order, e.order);
                }
                ASSERT_EQ(e.node, current.front().node);
                ASSERT_EQ(e.order, current.front().order);
                state[static_cast<std::size_t>(e.node)] = 1e34f;
                now = e.time_s;
                current.erase(current.begin());
            } else {
                const float limit = current.front().time_s +
                                    std::uniform_real_distribution<float>(0.0f, 100.0f)(random);
                std::vector<qel_band_entry> got;
                calendar.take_below(state.data(), limit, got, reach_of);
                std::sort(got.begin(), got.end(), qel_band_before);
                std::vector<qel_band_entry> want;
                for (const qel_band_entry &e : current)
                    if (e.time_s < limit)
                        want.push_back(e);
                ASSERT_EQ(got.size(), want.size());
                for (std::size_t i = 0; i < got.size(); ++i) {
                    ASSERT_EQ(got[i].node, want[i].node);
                    ASSERT_EQ(got[i].order, want[i].order);
                    state[static_cast<std::size_t>(got[i].node)] = 1e34f;
                }
                std::erase_if(current, [&](const qel_band_entry &e) { return e.time_s < limit; });
                now = limit;
            }
        }
    }
}

}  // namespace
