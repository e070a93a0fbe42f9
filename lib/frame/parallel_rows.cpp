#include "frame/parallel_rows.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>
#include <vector>

namespace {

// Nodes below which one more thread does not pay for its start.
constexpr int64_t nodes_per_thread = int64_t{1} << 18;

}  // namespace

void qel_parallel_rows(int64_t rows, int threads,
                       const std::function<void(int64_t first, int64_t end)> &work)
{
    const int64_t runs = std::clamp<int64_t>(threads, 1, std::max<int64_t>(rows, 1));
    if (runs == 1) {
        work(0, rows);
        return;
    }
    std::vector<std::exception_ptr> failures(static_cast<std::size_t>(runs));
    const auto run = [&](int64_t k) {
        try {
            work(rows * k / runs, rows * (k + 1) / runs);
        } catch (...) {
            failures[static_cast<std::size_t>(k)] = std::current_exception();
        }
    };
    // Each run goes to whichever thread claims it first: a thread that starts
    // late, as on a busy machine, finds its share taken rather than holding
    // the sweep; the caller claims too.
    std::atomic<int64_t> next{0};
    const auto claim_runs = [&] {
        for (int64_t k; (k = next.fetch_add(1, std::memory_order_relaxed)) < runs;)
            run(k);
    };
    std::vector<std::thread> helpers;
    helpers.reserve(static_cast<std::size_t>(runs - 1));
    try {
        for (int64_t started = 1; started < runs; ++started)
            helpers.emplace_back(claim_runs);
    } catch (...) {
        // No more threads (the system refused one, or the memory for its
        // start): the others and the caller claim the rest; the started ones
        // must be joined.
    }
    claim_runs();
    for (std::thread &t : helpers)
        t.join();
    for (const std::exception_ptr &failure : failures)
        if (failure)
            std::rethrow_exception(failure);
}

int qel_sweep_threads(int64_t nodes, int threads)
{
    const int64_t most = std::max<int64_t>(1, nodes / nodes_per_thread);
    return static_cast<int>(std::clamp<int64_t>(threads, 1, most));
}
