// The default thread count: the affinity mask, lowered to a CPU quota found
// in either cgroup hierarchy (a fake one here), rounded up.
#include "frame/thread_count.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

int affinity_count()
{
    cpu_set_t set;
    EXPECT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    return CPU_COUNT(&set);
}

TEST(ThreadCount, AffinityLoweredToQuota)
{
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("qel-cgroup-" + std::to_string(getpid()));
    struct quota_case {
        const char *v2;  // cpu.max, "" for none
        const char *v1_quota;  // cpu.cfs_quota_us, "" for none
        int limit;  // 0: none
    };
    for (const quota_case c : {quota_case{"", "", 0}, quota_case{"max 100000\n", "", 0},
                               quota_case{"250000 100000\n", "", 3},
                               quota_case{"50000 100000\n", "", 1}, quota_case{"", "-1\n", 0},
                               quota_case{"", "150000\n", 2},
                               quota_case{"400000 100000\n", "100000\n", 1}}) {
        SCOPED_TRACE(std::string(c.v2) + "/" + c.v1_quota);
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root / "cpu");
        if (*c.v2)
            std::ofstream(root / "cpu.max") << c.v2;
        if (*c.v1_quota) {
            std::ofstream(root / "cpu" / "cpu.cfs_quota_us") << c.v1_quota;
            std::ofstream(root / "cpu" / "cpu.cfs_period_us") << "100000\n";
        }
        const int expected = c.limit ? std::min(affinity_count(), c.limit) : affinity_count();
        EXPECT_EQ(qel_available_processors(root.string()), expected);
    }
    std::filesystem::remove_all(root);
}

// The argument first, then QEL_THREADS, then the processors; what is asked
// is capped at the processors.
TEST(ThreadCount, ChosenOnce)
{
    const int available = qel_available_processors();
    struct choice_case {
        int argument;
        const char *environment;  // null: unset
        bool asked;
        int asked_for;
    };
    for (const choice_case c : {choice_case{0, nullptr, false, 0}, choice_case{0, "3", true, 3},
                                // the client refuses it; the library ignores it
                                choice_case{0, "3x", false, 0},
                                choice_case{2, "3", true, 2}, choice_case{1, nullptr, true, 1},
                                choice_case{-1, nullptr, false, 0},
                                choice_case{available + 5, nullptr, true, available + 5},
                                choice_case{0, "100000", true, 100000}}) {
        SCOPED_TRACE(std::to_string(c.argument) + " " + (c.environment ? c.environment : "unset"));
        if (c.environment)
            setenv("QEL_THREADS", c.environment, 1);
        else
            unsetenv("QEL_THREADS");
        const qel_thread_choice choice = qel_choose_threads(c.argument);
        EXPECT_EQ(choice.asked, c.asked);
        EXPECT_EQ(choice.asked_for, c.asked_for);
        EXPECT_EQ(choice.count, c.asked ? std::min(c.asked_for, available) : available);
    }
    unsetenv("QEL_THREADS");
}

}  // namespace
