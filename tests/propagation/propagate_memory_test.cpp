// A failed allocation inside the solver is status 12, never a crash. This
// program replaces the global operator new so that a chosen allocation fails.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "propagation/propagate.h"
#include "propagation/solver_fixture.h"

namespace {
long allocations_allowed = -1;  // -1: no limit
long allocations_made = 0;
}  // namespace

void *operator new(std::size_t size)
{
    if (allocations_allowed == 0)
        throw std::bad_alloc();
    if (allocations_allowed > 0)
        --allocations_allowed;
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
qel_workspace open_sea()
{
    return qel_test::make_workspace(
        {{0, 12, -6, 6}, 0, std::vector<std::string>(120, std::string(120, '~'))}, 64, {{60, 60}});
}

int run_with_allocations(qel_workspace &ws, long allowed)
{
    const qel_test::tables t(ws.padded_nx);
    allocations_made = 0;
    allocations_allowed = allowed;
    const int status =
        qel_propagate(&ws, t.dx, t.dy, t.offset, t.mask_lo, t.mask_mid, t.mask_hi);
    allocations_allowed = -1;
    return status;
}

TEST(PropagateMemory, FailedAllocationIsStatus12)
{
    qel_workspace reference = open_sea();
    ASSERT_EQ(run_with_allocations(reference, -1), 0);
    // node_state, the queue's first block, then at least one growth of the queue.
    const long needed = allocations_made;
    ASSERT_GE(needed, 3);

    for (long allowed = 0; allowed < needed; ++allowed) {
        qel_workspace ws = open_sea();
        const std::vector<float> before(ws.grid.begin(), ws.grid.end());
        EXPECT_EQ(run_with_allocations(ws, allowed), 12) << allowed << " allocations allowed";
        if (allowed == 0) {  // nothing is touched when node_state cannot be had
            EXPECT_EQ(std::memcmp(ws.grid.data(), before.data(), before.size() * sizeof(float)),
                      0);
        }
    }
}

}  // namespace
