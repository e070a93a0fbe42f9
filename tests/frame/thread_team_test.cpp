// The team: every index runs once in each phase, whichever thread claims it;
// the caller's writes are seen by all and theirs by the caller; an exception
// reaches the caller after every index has run; a member held back before it
// claims does not hold the caller, and finds nothing to do when it wakes.
#include "frame/thread_team.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <new>
#include <stdexcept>
#include <thread>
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

// Counts of each index's runs, phase by phase; the tasks stay alive to the
// end, so that a member that ran a stale one would be seen, not crash.
struct phase_log {
    explicit phase_log(int size) : size(size) {}
    const int size;
    std::vector<std::unique_ptr<std::atomic<int>[]>> runs;
    std::vector<std::function<void(int)>> tasks;

    const std::function<void(int)> &next()
    {
        runs.emplace_back(new std::atomic<int>[static_cast<std::size_t>(size)]());
        std::atomic<int> *counts = runs.back().get();
        const int n = size;
        tasks.emplace_back([counts, n](int i) {
            ASSERT_GE(i, 0);
            ASSERT_LT(i, n);
            counts[i].fetch_add(1);
        });
        return tasks.back();
    }

    void expect_each_once() const
    {
        for (std::size_t p = 0; p < runs.size(); ++p)
            for (int i = 0; i < size; ++i)
                EXPECT_EQ(runs[p][static_cast<std::size_t>(i)].load(), 1)
                    << "phase " << p << ", index " << i;
    }
};

TEST(ThreadTeam, EachIndexOnce)
{
    // More members than processors too: some are descheduled mid-phase.
    const int crowded = 2 * static_cast<int>(std::thread::hardware_concurrency()) + 1;
    for (const int size : {1, 2, 5, crowded}) {
        SCOPED_TRACE(size);
        qel_thread_team team(size);
        ASSERT_EQ(team.size(), size);
        phase_log log(size);
        log.tasks.reserve(2000);
        for (int p = 0; p < 2000; ++p)
            team.run(log.next());
        log.expect_each_once();
    }
}

// Every index runs, even beside those that throw; one of their exceptions is
// thrown, and the team goes on.
TEST(ThreadTeam, FailuresAfterEveryIndex)
{
    qel_thread_team team(6);
    std::vector<std::atomic<int>> runs(6);
    const std::function<void(int)> odd_fail = [&](int i) {
        runs[static_cast<std::size_t>(i)].fetch_add(1);
        if (i % 2 == 1)
            throw std::runtime_error("index " + std::to_string(i));
    };
    for (int round = 0; round < 50; ++round) {
        try {
            team.run(odd_fail);
            ADD_FAILURE() << "nothing thrown";
        } catch (const std::runtime_error &e) {
            const std::string what = e.what();
            EXPECT_TRUE(what == "index 1" || what == "index 3" || what == "index 5") << what;
        }
    }
    for (const std::atomic<int> &r : runs)
        EXPECT_EQ(r.load(), 50);
}

TEST(ThreadTeam, HeldMemberDoesNotHoldTheCaller)
{
    std::atomic<bool> held{false};
    std::atomic<bool> released{false};
    // Member 1 is held on its first wake, before it claims anything.
    qel_thread_team team(4, [&](int member) {
        if (member != 1 || released.load())
            return;
        held.store(true);
        while (!released.load())
            std::this_thread::yield();
    });
    phase_log log(team.size());
    log.tasks.reserve(400);
    // Run on a thread of its own, so that a caller that waits for the held
    // member fails the test instead of hanging it.
    std::future<void> phases = std::async(std::launch::async, [&] {
        team.run(log.next());
        // It wakes for that phase, if late; the next ones all run while it is held.
        while (!held.load())
            std::this_thread::yield();
        for (int p = 0; p < 200; ++p)
            team.run(log.next());
    });
    const bool finished = phases.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    EXPECT_TRUE(finished) << "the caller waited for a member that never claimed";
    released.store(true);
    phases.get();
    // Awake now, late for its phase: it takes nothing of it, and has its
    // share of the next ones.
    for (int p = 0; p < 200; ++p)
        team.run(log.next());
    log.expect_each_once();
}

// A member the caller waited long for sits out the next phases; the others
// take its index.
TEST(ThreadTeam, LateMemberSitsOut)
{
    qel_thread_team team(4);
    const std::thread::id caller = std::this_thread::get_id();
    std::thread::id late;
    std::atomic<bool> stalled{false};
    const std::function<void(int)> stall_once = [&](int) {
        if (std::this_thread::get_id() != caller && !stalled.exchange(true)) {
            late = std::this_thread::get_id();
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
    };
    // Until a member has claimed an index and stalled in it.
    while (!stalled.load())
        team.run(stall_once);
    std::vector<std::thread::id> ran(static_cast<std::size_t>(team.size()));
    const std::function<void(int)> record = [&](int i) {
        ran[static_cast<std::size_t>(i)] = std::this_thread::get_id();
    };
    for (int p = 0; p < 10; ++p) {
        team.run(record);
        for (const std::thread::id &id : ran)
            EXPECT_NE(id, late) << "phase " << p;
    }
}

}  // namespace
