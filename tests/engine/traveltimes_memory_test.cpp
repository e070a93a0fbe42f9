// A failed allocation anywhere inside a travel-time computation (workspace,
// epicentres, slowness, distance tables, solver state, queue) is status 12 at
// the boundary, never a crash, and the caller's grid keeps its depths. This
// program replaces the global operator new so that a chosen allocation fails;
// the sanitizer build also finds any allocation the failure leaves behind.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "qel.h"

namespace {
// Atomic: the solver's threads allocate too.
std::atomic<long> allocations_allowed{-1};  // -1: no limit
std::atomic<long> allocations_made{0};
}  // namespace

void *operator new(std::size_t size)
{
    for (long allowed = allocations_allowed.load(); allowed >= 0;) {
        if (allowed == 0)
            throw std::bad_alloc();
        if (allocations_allowed.compare_exchange_weak(allowed, allowed - 1))
            break;
    }
    ++allocations_made;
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

int run_with_allocations(std::vector<float> &grid, long allowed)
{
    double lon = 6.05;
    double lat = 0.05;
    qel_sources sources{&lon, &lat, 0, 0, 1, 1};
    qel_params params{64, 0, 0, 0, 0, 0, 0, 0};
    allocations_made = 0;
    allocations_allowed = allowed;
    const int status =
        qel_calc_traveltimes(&region, &header, 0, 0, grid.data(), &sources, &params);
    allocations_allowed = -1;
    return status;
}

// With threads, also the workers' tables and the threads themselves: a failure
// while some workers run must stop them, not end the process.
TEST(TravelTimesMemory, EveryFailedAllocationIsStatus12AndLeavesTheDepths)
{
    for (const char *threads : {"1", "3"}) {
        SCOPED_TRACE(std::string("QEL_THREADS=") + threads);
        setenv("QEL_THREADS", threads, 1);
        const std::vector<float> depths(side * side, -4000.0f);
        std::vector<float> grid = depths;
        ASSERT_EQ(run_with_allocations(grid, -1), 0);
        // The working grid, epicentres, latitudes, distance tables, solver state,
        // and the queue's buckets as the front grows.
        const long needed = allocations_made;
        ASSERT_GE(needed, 8);

        for (long allowed = 0; allowed < needed; ++allowed) {
            grid = depths;
            EXPECT_EQ(run_with_allocations(grid, allowed), QEL_ERR_MEMORY)
                << allowed << " allocations allowed";
            EXPECT_EQ(std::memcmp(grid.data(), depths.data(), depths.size() * sizeof(float)), 0)
                << allowed << " allocations allowed";
        }
        unsetenv("QEL_THREADS");
    }
}

}  // namespace
