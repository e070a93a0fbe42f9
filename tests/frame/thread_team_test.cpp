// The team: every member runs each phase once, the caller's writes are seen by
// all and theirs by the caller, and a member's exception reaches the caller.
#include "frame/thread_team.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <vector>

namespace {

TEST(ThreadTeam, PhasesSeeEachOthersWrites)
{
    for (const int size : {1, 2, 5}) {
        qel_thread_team team(size);
        ASSERT_EQ(team.size(), size);
        std::vector<long> sums(static_cast<std::size_t>(size));
        long value = 0;
        const std::function<void(int)> add = [&](int m) { sums[static_cast<std::size_t>(m)] += value; };
        for (value = 1; value <= 1000; ++value)
            team.run(add);
        for (const long s : sums)
            EXPECT_EQ(s, 500500);
    }
}

TEST(ThreadTeam, MemberFailureReachesCaller)
{
    qel_thread_team team(3);
    const std::function<void(int)> fail_last = [](int m) {
        if (m == 2)
            throw std::bad_alloc();
    };
    EXPECT_THROW(team.run(fail_last), std::bad_alloc);
    int runs = 0;
    const std::function<void(int)> count = [&](int m) {
        if (m == 0)
            ++runs;
    };
    team.run(count);  // still usable
    EXPECT_EQ(runs, 1);
}

}  // namespace
