// Sweeps shared out among threads: every row worked exactly once for any
// number of rows and threads, a failure in any run thrown to the caller only
// after every run has ended, threads that cannot be started for want of memory
// (this program replaces the global operator new) and one thread for a small
// grid.
#include "frame/parallel_rows.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <vector>

namespace {

// Allocations fail from the armed one on while armed is set (counted down).
std::atomic<int> armed{-1};

}  // namespace

void *operator new(std::size_t bytes)
{
    if (armed.load() >= 0 && armed.fetch_sub(1) == 0) {
        armed = -1;
        throw std::bad_alloc();
    }
    if (void *at = std::malloc(bytes != 0 ? bytes : 1))
        return at;
    throw std::bad_alloc();
}
// GCC with AddressSanitizer takes free() inside a replaced delete for a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void *at) noexcept
{
    std::free(at);
}
void operator delete(void *at, std::size_t) noexcept
{
    std::free(at);
}
#pragma GCC diagnostic pop

namespace {

TEST(ParallelRows, EveryRowOnce)
{
    struct split_case {
        int64_t rows;
        int threads;
    };
    for (const split_case c : {split_case{0, 4}, split_case{1, 1}, split_case{1, 8},
                               split_case{7, 3}, split_case{5, 5}, split_case{3, 16},
                               split_case{1000, 7}, split_case{1000, 0}}) {
        SCOPED_TRACE(std::to_string(c.rows) + " rows, " + std::to_string(c.threads) + " threads");
        std::vector<std::atomic<int>> seen(static_cast<std::size_t>(c.rows));
        std::atomic<int> runs{0};
        qel_parallel_rows(c.rows, c.threads, [&](int64_t first, int64_t end) {
            ++runs;
            EXPECT_LE(first, end);
            for (int64_t r = first; r < end; ++r)
                ++seen[static_cast<std::size_t>(r)];
        });
        for (const std::atomic<int> &n : seen)
            EXPECT_EQ(n.load(), 1);
        EXPECT_LE(runs.load(), std::max(1, c.threads));
    }
}

TEST(ParallelRows, FailureAfterEveryRun)
{
    std::atomic<int> finished{0};
    EXPECT_THROW(qel_parallel_rows(64, 4,
                                   [&](int64_t first, int64_t) {
                                       if (first == 16)
                                           throw std::runtime_error("row 16");
                                       ++finished;
                                   }),
                 std::runtime_error);
    EXPECT_EQ(finished.load(), 3);
}

// A thread that cannot be started for want of memory: its rows are worked by
// the caller, and the threads already started are joined, not abandoned; a
// failure before any row is worked is the caller's.
TEST(ParallelRows, ThreadStartWithoutMemory)
{
    for (int fail = 0; fail < 8; ++fail) {
        SCOPED_TRACE(fail);
        std::vector<std::atomic<int>> seen(40);
        bool thrown = false;
        armed = fail;
        try {
            qel_parallel_rows(40, 6, [&](int64_t first, int64_t end) {
                for (int64_t r = first; r < end; ++r)
                    ++seen[static_cast<std::size_t>(r)];
            });
        } catch (const std::bad_alloc &) {
            thrown = true;
        }
        armed = -1;
        for (const std::atomic<int> &n : seen)
            EXPECT_EQ(n.load(), thrown ? 0 : 1);
    }
}

TEST(ParallelRows, SweepThreads)
{
    EXPECT_EQ(qel_sweep_threads(1000, 6), 1);             // a small grid
    EXPECT_EQ(qel_sweep_threads(int64_t{3} << 18, 6), 3);  // one thread per 2^18 nodes
    EXPECT_EQ(qel_sweep_threads(int64_t{933} << 20, 6), 6);
}

}  // namespace
