#include "frame/thread_team.h"

#include <system_error>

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

}  // namespace

qel_thread_team::qel_thread_team(int size) : done_(static_cast<std::size_t>(size > 1 ? size : 1))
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

void qel_thread_team::run(const std::function<void(int)> &task)
{
    task_ = &task;
    // Release: the task and everything the caller wrote before are the members' to read.
    const uint32_t phase = phase_.fetch_add(1, std::memory_order_release) + 1;
    try {
        task(0);
    } catch (...) {
        std::lock_guard<std::mutex> lock(failure_mutex_);
        if (!failure_)
            failure_ = std::current_exception();
    }
    const std::size_t members = threads_.size() + 1;
    for (std::size_t m = 1; m < members; ++m)
        for (int spins = 0; done_[m].phase.load(std::memory_order_acquire) != phase;) {
            if (++spins > spins_before_yield)
                std::this_thread::yield();
            else
                pause_briefly();
        }
    if (failure_) {
        std::exception_ptr failure = failure_;
        failure_ = nullptr;
        std::rethrow_exception(failure);
    }
}

void qel_thread_team::serve(int member)
{
    uint32_t seen = 0;
    for (;;) {
        uint32_t phase;
        for (int spins = 0; (phase = phase_.load(std::memory_order_acquire)) == seen;) {
            if (stop_.load(std::memory_order_acquire))
                return;
            if (++spins > spins_before_yield)
                std::this_thread::yield();
            else
                pause_briefly();
        }
        seen = phase;
        try {
            (*task_)(member);
        } catch (...) {
            std::lock_guard<std::mutex> lock(failure_mutex_);
            if (!failure_)
                failure_ = std::current_exception();
        }
        // Release: what the member wrote is the caller's to read.
        done_[static_cast<std::size_t>(member)].phase.store(phase, std::memory_order_release);
    }
}
