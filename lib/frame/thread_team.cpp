#include "frame/thread_team.h"

#include <system_error>
#include <utility>

namespace {

// Spins before a waiting member lets others run: about the length of a
// short sequential phase. After that it yields, and it never sleeps. Tried on
// a virtual machine with 15 processors: with waiters that slept after 70 us,
// a 3 s run with 8 threads took 120 s; after 2 ms, 5 to 80 s. Waking a
// processor took a millisecond there, and one late member put the rest to sleep.
constexpr int spins_before_yield = 4000;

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
    : on_wake_(std::move(on_wake)), indices_(static_cast<std::size_t>(size > 1 ? size : 1))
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

// Index `first`, then every index still unclaimed. The task is read only
// after a claim: a claimed index holds the caller in this phase, so the
// task cannot change under it, while a late member that claims nothing
// never reads it.
void qel_thread_team::work(int first, uint64_t phase)
{
    const int n = size_;
    for (int k = 0; k < n; ++k) {
        const int i = (first + k) % n;
        if (!claim(i, phase))
            continue;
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

void qel_thread_team::run(const std::function<void(int)> &task)
{
    task_ = &task;
    // Release: the task and everything the caller wrote before are the members' to read.
    const uint64_t phase = phase_.fetch_add(1, std::memory_order_release) + 1;
    work(0, phase);
    // Every index is claimed now; wait for those still being worked.
    for (int i = 0; i < size_; ++i)
        wait_until([&] {
            return indices_[static_cast<std::size_t>(i)].done.load(std::memory_order_acquire) >= phase;
        });
    if (failure_) {
        std::exception_ptr failure = std::exchange(failure_, nullptr);
        std::rethrow_exception(failure);
    }
}

void qel_thread_team::serve(int member)
{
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
        work(member, phase);
    }
}
