// The default thread count: the affinity mask, lowered to a CPU quota found
// in either cgroup hierarchy (a fake one here), rounded up, less the other
// tasks running at the start (a fake /proc/loadavg here).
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

// A /proc of its own holding one loadavg (none when text is null).
struct fake_proc {
    std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("qel-proc-" + std::to_string(getpid()));
    explicit fake_proc(const char *text)
    {
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root);
        if (text)
            std::ofstream(root / "loadavg") << text;
    }
    ~fake_proc() { std::filesystem::remove_all(root); }
};

// The argument first, then QEL_THREADS, then the processors; what is asked
// is capped at the processors (on an idle machine).
TEST(ThreadCount, ChosenOnce)
{
    const int available = qel_available_processors();
    const fake_proc idle("0.00 0.00 0.00 1/100 1\n");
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
        const qel_thread_choice choice = qel_choose_threads(c.argument, idle.root.string());
        EXPECT_EQ(choice.asked, c.asked);
        EXPECT_EQ(choice.asked_for, c.asked_for);
        EXPECT_EQ(choice.count, c.asked ? std::min(c.asked_for, available) : available);
    }
    unsetenv("QEL_THREADS");
}

TEST(ThreadCount, BusyIsTheOtherRunningTasks)
{
    struct load_case {
        const char *loadavg;  // null: no file
        int busy;
    };
    for (const load_case c : {load_case{"0.00 0.01 0.05 1/120 4242\n", 0},
                              load_case{"15.25 8.25 7.57 16/236 14894\n", 15},
                              load_case{"2.00 2.00 2.00 3/245 1\n", 2},
                              load_case{"0.00 0.00 0.00 0/1 1\n", 0}, load_case{"", 0},
                              load_case{"not a load average\n", 0}, load_case{nullptr, 0}}) {
        SCOPED_TRACE(c.loadavg ? c.loadavg : "no file");
        const fake_proc proc(c.loadavg);
        EXPECT_EQ(qel_busy_processors(proc.root.string()), c.busy);
    }
}

// Without a count asked, the processors the others leave free, at least one;
// a count asked is not lowered by the load, which is then not read.
TEST(ThreadCount, DefaultLeavesTheBusyProcessors)
{
    const int available = qel_available_processors();
    struct load_case {
        const char *environment;  // null: unset
        const char *loadavg;
        int busy;
        int count;
    };
    for (const load_case c : {load_case{nullptr, "0.00 0.00 0.00 1/100 1\n", 0, available},
                              load_case{nullptr, "1.00 1.00 1.00 2/100 1\n", 1,
                                        std::max(1, available - 1)},
                              load_case{nullptr, "30.0 30.0 30.0 31/300 1\n", 30, 1},
                              load_case{"1", "30.0 30.0 30.0 31/300 1\n", 0, 1},
                              load_case{"100000", "30.0 30.0 30.0 31/300 1\n", 0, available}}) {
        SCOPED_TRACE(std::string(c.environment ? c.environment : "unset") + " " + c.loadavg);
        if (c.environment)
            setenv("QEL_THREADS", c.environment, 1);
        else
            unsetenv("QEL_THREADS");
        const fake_proc proc(c.loadavg);
        const qel_thread_choice choice = qel_choose_threads(0, proc.root.string());
        EXPECT_EQ(choice.available, available);
        EXPECT_EQ(choice.busy, c.busy);
        EXPECT_EQ(choice.count, c.count);
    }
    unsetenv("QEL_THREADS");
}

// The front's team: on a grid large enough for the stencil (smaller with 32
// directions or more), the count asked from the size at which a team wins,
// the count chosen from its own; any count above 1 where the team is
// forced, whatever the grid.
TEST(ThreadCount, FrontThreads)
{
    struct front_case {
        bool asked;
        bool forced;
        int count;
        int64_t ocean;
        int directions;
        int threads;
    };
    const int64_t large = qel_team_ocean_nodes;
    const int64_t wide = qel_team_ocean_nodes_wide;
    const int least = qel_team_least_asked;
    const int many = qel_team_processors;
    for (const front_case c : {
             front_case{true, false, least, large, 8, least},
             front_case{true, false, 15, large, 16, 15},
             front_case{true, false, least - 1, large, 64, 1},
             front_case{true, false, 2, large, 8, 1},
             front_case{true, false, 1, large, 8, 1},
             front_case{true, false, 15, large - 1, 16, 1},
             front_case{true, false, 15, wide, 32, 15},
             front_case{true, true, 2, 1000, 8, 2},
             front_case{false, true, 3, 1000, 64, 3},
             front_case{true, true, 1, large, 8, 1},
             front_case{false, false, 15, large - 1, 16, 1},
             front_case{false, false, 15, large, 8, 15},
             front_case{false, false, many - 1, large, 8, 1},
             front_case{false, false, many, large, 8, many},
             front_case{false, false, 15, wide, 32, 15},
             front_case{false, false, 15, wide, 64, 15},
             front_case{false, false, 15, wide - 1, 64, 1},
             front_case{false, false, 15, wide, 16, 1},
             front_case{false, false, many - 1, wide, 64, 1},
         }) {
        qel_thread_choice choice;
        choice.asked = c.asked;
        choice.team_forced = c.forced;
        choice.count = c.count;
        EXPECT_EQ(qel_front_threads(choice, c.ocean, c.directions), c.threads)
            << c.asked << " " << c.forced << " " << c.count << " " << c.ocean << " -N"
            << c.directions;
    }
}

// A team the computation chose gives way once the others leave it fewer
// than qel_team_least_free processors; its own members count as running.
// An asked or forced team, or a load that cannot be read, never does.
TEST(ThreadCount, TeamCrowdedOut)
{
    struct crowd_case {
        const char *loadavg;  // null: no file
        bool asked;
        bool forced;
        bool crowded;
    };
    // 15 processors, a team of 14: running counts of 14 (the team alone),
    // 14 + others.
    const int available = 15, members = 14;
    // The most others that still leave the team enough, and one more.
    const int most_others = available - qel_team_least_free;
    const auto loadavg = [](int running) {
        return "9.00 9.00 9.00 " + std::to_string(running) + "/300 1\n";
    };
    const std::string just_enough = loadavg(members + most_others);
    const std::string too_many = loadavg(members + most_others + 1);
    for (const crowd_case c : {crowd_case{"0.00 0.00 0.00 14/300 1\n", false, false, false},
                               crowd_case{"0.00 0.00 0.00 3/300 1\n", false, false, false},
                               crowd_case{just_enough.c_str(), false, false, false},
                               crowd_case{too_many.c_str(), false, false, true},
                               crowd_case{"30.0 30.0 30.0 29/300 1\n", false, false, true},
                               crowd_case{"30.0 30.0 30.0 29/300 1\n", true, false, false},
                               crowd_case{"30.0 30.0 30.0 29/300 1\n", false, true, false},
                               crowd_case{"not a load average\n", false, false, false},
                               crowd_case{nullptr, false, false, false}}) {
        SCOPED_TRACE(c.loadavg ? c.loadavg : "no file");
        const fake_proc proc(c.loadavg);
        qel_thread_choice choice;
        choice.available = available;
        choice.count = members;
        choice.asked = c.asked;
        choice.team_forced = c.forced;
        EXPECT_EQ(qel_team_crowded(choice, members, proc.root.string()), c.crowded);
    }
}

}  // namespace
