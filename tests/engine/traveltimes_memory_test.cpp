// A failed allocation anywhere inside a travel-time computation (workspace,
// epicentres, slowness, distance tables, solver state, queue, the team) is
// status 12 at the boundary, never a crash, and the caller's grid keeps its
// depths. This program replaces the global operator new so that the first
// allocation made at a chosen site (one call path) fails; the sanitizer build
// also finds any allocation the failure leaves behind.
#include <execinfo.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "frame/thread_count.h"
#include "frame/thread_team.h"
#include "qel.h"
#include "qel_client_support.h"

namespace {

// The call path of an allocation, hashed: a loop that grows one container
// allocates at one site however often it grows.
constexpr int max_frames = 64;
constexpr int max_sites = 1024;

// Shared with the solver's threads; the lists are fixed arrays, since
// nothing here may allocate.
std::atomic<bool> recording{false};
std::atomic<uint64_t> failing_site{0};  // 0: none
std::atomic<bool> failed{false};
std::mutex site_mutex;
uint64_t sites[max_sites];
int site_count = 0;
// Frames of the calling thread from solve() outwards, which differ from call
// to call; the team's threads have none.
thread_local int outer_frames = 0;

// Where the team calls a task, from the caller's side and from a member's
// (two places once the compiler has copied the dispatch into both): a path
// is hashed up to there, so that a task's allocation is one site whether the
// caller or a member runs it.
void *team_dispatch[2] = {nullptr, nullptr};

uint64_t call_site()
{
    void *frames[max_frames];
    const int n = backtrace(frames, max_frames);
    const int inner = outer_frames > 0 ? n - outer_frames + 1 : n;
    uint64_t h = 14695981039346656037u;
    for (int k = 1; k < inner; ++k) {
        if (frames[k] == team_dispatch[0] || frames[k] == team_dispatch[1])
            break;
        h ^= static_cast<uint64_t>(reinterpret_cast<std::uintptr_t>(frames[k]));
        h *= 1099511628211u;
    }
    return h | 1;
}

void note(uint64_t site)
{
    const std::lock_guard<std::mutex> lock(site_mutex);
    for (int k = 0; k < site_count; ++k)
        if (sites[k] == site)
            return;
    if (site_count < max_sites)
        sites[site_count++] = site;
}

}  // namespace

void *operator new(std::size_t size)
{
    const uint64_t target = failing_site.load();
    if (recording.load() || target != 0) {
        const uint64_t site = call_site();
        if (recording.load())
            note(site);
        else if (site == target && !failed.exchange(true))
            throw std::bad_alloc();
    }
    if (void *p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

// GCC with AddressSanitizer takes free() inside a replaced delete for a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

// Open sea wide enough for a front of more than a thousand queued nodes.
constexpr int side = 120;
const qel_region region{0, 12, -6, 6};
const qel_grid_header header{side, side, side};

// The innermost frames of a task run by the caller and by a member agree up
// to the team's call of the task: the first that differ are its two places.
void find_team_dispatch()
{
    qel_thread_team team(2);
    ASSERT_EQ(team.size(), 2);
    const std::thread::id caller = std::this_thread::get_id();
    void *by_caller[max_frames];
    void *by_member[max_frames];
    int caller_depth = 0;
    int member_depth = 0;
    const std::function<void(int)> probe = [&](int) {
        void *frames[max_frames];
        const int depth = backtrace(frames, max_frames);
        const bool by_the_caller = std::this_thread::get_id() == caller;
        if (by_the_caller ? caller_depth == 0 : member_depth == 0) {
            std::copy(frames, frames + depth, by_the_caller ? by_caller : by_member);
            (by_the_caller ? caller_depth : member_depth) = depth;
        }
        // Time for the member to claim its own index.
        if (by_the_caller)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    while (caller_depth == 0 || member_depth == 0)
        team.run(probe);
    int k = 0;
    while (k < caller_depth && k < member_depth && by_caller[k] == by_member[k])
        ++k;
    ASSERT_GT(k, 0);
    ASSERT_LT(k, std::min(caller_depth, member_depth));
    team_dispatch[0] = by_caller[k];
    team_dispatch[1] = by_member[k];
}

// Never inlined: its frame is the same at every call. One thread as the
// library chooses it; more as a team chosen beforehand and forced, since on a
// grid this small the front would run alone.
[[gnu::noinline]] int solve(std::vector<float> &grid, int threads, const qel_thread_choice &team)
{
    double lon = 6.05;
    double lat = 0.05;
    qel_sources sources{&lon, &lat, 0, 0, 1, 1};
    qel_params params{64, 0, 0, 0, 0, 0, 0, 0};
    void *frames[max_frames];
    outer_frames = backtrace(frames, max_frames);
    const int status =
        threads == 1 ? qel_calc_traveltimes_threads(&region, &header, 0, 0, grid.data(), &sources,
                                                    &params, threads)
                     : qel_calc_traveltimes_chosen(&region, &header, 0, 0, grid.data(), &sources,
                                                   &params, team);
    outer_frames = 0;
    return status;
}

// One thread, and a team of three: its members' tables and the threads
// themselves fail too, and a failure while some members run must stop them,
// not end the process.
TEST(TravelTimesMemory, EveryFailingAllocationSiteIsStatus12AndLeavesTheDepths)
{
    find_team_dispatch();
    std::size_t one_thread_sites = 0;
    for (const int threads : {1, 3}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        qel_thread_choice team = qel_choose_threads(threads);
        team.team_forced = true;
        const std::vector<float> depths(side * side, -4000.0f);
        std::vector<float> grid = depths;
        site_count = 0;
        recording = true;
        const int status = solve(grid, threads, team);
        recording = false;
        ASSERT_EQ(status, 0);
        // The working grid, epicentres, latitudes, distance tables, solver
        // state and the queue's buckets at least.
        const std::vector<uint64_t> seen(sites, sites + site_count);
        ASSERT_GE(seen.size(), 8u);
        ASSERT_LT(seen.size(), static_cast<std::size_t>(max_sites));
        if (threads == 1) {
            one_thread_sites = seen.size();
        } else if (qel_available_processors() > 1) {
            EXPECT_GT(seen.size(), one_thread_sites) << "the count asked for was not used";
        }

        for (std::size_t k = 0; k < seen.size(); ++k) {
            grid = depths;
            failed = false;
            failing_site = seen[k];
            const int failing_status = solve(grid, threads, team);
            failing_site = 0;
            ASSERT_TRUE(failed) << "site " << k << " of " << seen.size() << " never reached";
            EXPECT_EQ(failing_status, QEL_ERR_MEMORY) << "site " << k << " of " << seen.size();
            EXPECT_EQ(std::memcmp(grid.data(), depths.data(), depths.size() * sizeof(float)), 0)
                << "site " << k << " of " << seen.size();
        }
    }
}

}  // namespace
