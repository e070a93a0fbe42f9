#include "frame/thread_team.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <utility>

namespace {

// Spins before a waiting member lets others run: about the length of a
// short sequential phase. After that it yields, and it never sleeps (only a
// member sitting out does, as no one waits for it to wake). Tried on
// a virtual machine with 15 processors: with waiters that slept after 70 us,
// a 3 s run with 8 threads took 120 s; after 2 ms, 5 to 80 s. Waking a
// processor took a millisecond there, and one late member put the rest to sleep.
constexpr int spins_before_yield = 4000;

// A wait longer than this and than lateness_factor times the caller's own
// work in the phase is a member's lateness: longer than a phase's usual
// imbalance, as long as the pause of a descheduled thread. Benching a member
// that was merely slow costs only its help for a few phases.
constexpr std::chrono::microseconds least_lateness{2000};
constexpr int lateness_factor = 4;
// Phases a late member first sits out, doubled each time it is late again up
// to the most; halved again after enough phases on time.
constexpr uint64_t first_bench = 16;
constexpr uint64_t most_bench = 4096;
constexpr uint32_t on_time_to_forgive = 256;
// How long a member sitting out rests between looks at the phase.
constexpr std::chrono::microseconds bench_rest{200};

using team_clock = std::chrono::steady_clock;

inline void pause_briefly()
{
#if defined(__i386__) || defined(__x86_64__)
    __builtin_ia32_pause();
#endif
}

// Spins, then yields, until ready() holds.
template <typename Ready>
void wait_until(Ready &&ready)
{
    for (int spins = 0; !ready();) {
        if (++spins > spins_before_yield)
            std::this_thread::yield();
        else
            pause_briefly();
    }
}

}  // namespace

qel_thread_team::qel_thread_team(int size, wake_hook on_wake)
    : on_wake_(std::move(on_wake)),
      indices_(static_cast<std::size_t>(size > 1 ? size : 1)),
      benches_(indices_.size()),
      lateness_(indices_.size(), lateness{first_bench, 0})
{
    try {
        for (int m = 1; m < size; ++m)
            threads_.emplace_back([this, m] { serve(m); });
    } catch (const std::system_error &) {
        // A smaller team: the same results.
    } catch (...) {
        stop();
        throw;
    }
    // Indices only for the threads there are: task(i) for i below size().
    size_ = static_cast<int>(threads_.size()) + 1;
}

qel_thread_team::~qel_thread_team()
{
    stop();
}

void qel_thread_team::stop()
{
    stop_.store(true, std::memory_order_release);
    for (std::thread &t : threads_)
        t.join();
    threads_.clear();
}

bool qel_thread_team::claim(int index, uint64_t phase)
{
    std::atomic<uint64_t> &claimed = indices_[static_cast<std::size_t>(index)].claimed;
    for (uint64_t stamp = claimed.load(std::memory_order_relaxed); stamp < phase;)
        if (claimed.compare_exchange_weak(stamp, phase, std::memory_order_acq_rel,
                                          std::memory_order_relaxed))
            return true;
    return false;
}

// Index `member`, then every index still unclaimed. The task is read only
// after a claim: a claimed index holds the caller in this phase, so the
// task cannot change under it, while a late member that claims nothing
// never reads it.
void qel_thread_team::work(int member, uint64_t phase)
{
    const int n = size_;
    for (int k = 0; k < n; ++k) {
        const int i = (member + k) % n;
        if (!claim(i, phase))
            continue;
        indices_[static_cast<std::size_t>(i)].by.store(member, std::memory_order_relaxed);
        try {
            (*task_)(i);
        } catch (...) {
            std::lock_guard<std::mutex> lock(failure_mutex_);
            if (!failure_)
                failure_ = std::current_exception();
        }
        // Release: what the task wrote is the caller's to read.
        indices_[static_cast<std::size_t>(i)].done.store(phase, std::memory_order_release);
    }
}

void qel_thread_team::waited_on(int member, bool late, uint64_t phase)
{
    if (member == 0)
        return;
    lateness &l = lateness_[static_cast<std::size_t>(member)];
    if (late) {
        benches_[static_cast<std::size_t>(member)].until.store(phase + 1 + l.bench,
                                                               std::memory_order_relaxed);
        l.bench = std::min(2 * l.bench, most_bench);
        l.on_time = 0;
    } else if (++l.on_time >= on_time_to_forgive) {
        l.bench = std::max(l.bench / 2, first_bench);
        l.on_time = 0;
    }
}

void qel_thread_team::run(const std::function<void(int)> &task)
{
    task_ = &task;
    const team_clock::time_point start = team_clock::now();
    // Release: the task, the benches and everything the caller wrote before
    // are the members' to read.
    const uint64_t phase = phase_.fetch_add(1, std::memory_order_release) + 1;
    work(0, phase);
    // Every index is claimed now; wait for those still being worked.
    const team_clock::time_point worked = team_clock::now();
    const team_clock::duration late_after =
        std::max<team_clock::duration>(least_lateness, lateness_factor * (worked - start));
    for (int i = 0; i < size_; ++i) {
        const index_state &s = indices_[static_cast<std::size_t>(i)];
        if (s.done.load(std::memory_order_acquire) >= phase) {
            waited_on(s.by.load(std::memory_order_relaxed), false, phase);
            continue;
        }
        const team_clock::time_point waiting = team_clock::now();
        wait_until([&] { return s.done.load(std::memory_order_acquire) >= phase; });
        // Acquired with its completion: who claimed it.
        waited_on(s.by.load(std::memory_order_relaxed), team_clock::now() - waiting > late_after,
                  phase);
    }
    if (failure_) {
        std::exception_ptr failure = std::exchange(failure_, nullptr);
        std::rethrow_exception(failure);
    }
}

void qel_thread_team::serve(int member)
{
    const std::atomic<uint64_t> &until = benches_[static_cast<std::size_t>(member)].until;
    uint64_t seen = 0;
    for (;;) {
        uint64_t phase = seen;
        bool stopped = false;
        wait_until([&] {
            phase = phase_.load(std::memory_order_acquire);
            stopped = phase == seen && stop_.load(std::memory_order_acquire);
            return phase != seen || stopped;
        });
        if (stopped)
            return;
        seen = phase;
        if (on_wake_)
            on_wake_(member);
        if (phase < until.load(std::memory_order_relaxed)) {
            // Sitting out: resting, so as not to take a processor from the others.
            while (phase_.load(std::memory_order_acquire) < until.load(std::memory_order_relaxed) &&
                   !stop_.load(std::memory_order_acquire))
                std::this_thread::sleep_for(bench_rest);
            continue;
        }
        work(member, phase);
    }
}
