// A team of threads that work one computation phase by phase: the caller
// hands every member the same task and waits until all are done. Between
// phases the members spin briefly, then yield, so that phases a few
// microseconds apart cost no system calls.
#ifndef QEL_FRAME_THREAD_TEAM_H
#define QEL_FRAME_THREAD_TEAM_H

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class qel_thread_team {
public:
    // The caller and up to size - 1 threads (fewer if the system will not
    // start them; the results never depend on the number).
    explicit qel_thread_team(int size);
    ~qel_thread_team();
    qel_thread_team(const qel_thread_team &) = delete;
    qel_thread_team &operator=(const qel_thread_team &) = delete;

    int size() const { return static_cast<int>(threads_.size()) + 1; }

    // task(member) on every member, the caller as member 0; returns when all
    // have returned. An exception thrown by any member is thrown here.
    void run(const std::function<void(int)> &task);

private:
    void serve(int member);
    void stop();

    // Each member reports the phase it has finished on a line of its own:
    // the caller reads them all at once instead of every member queueing to
    // write one.
    struct alignas(64) done_flag {
        std::atomic<uint32_t> phase{0};
    };

    const std::function<void(int)> *task_ = nullptr;
    alignas(64) std::atomic<uint32_t> phase_{0};
    std::vector<done_flag> done_;
    alignas(64) std::atomic<bool> stop_{false};
    std::mutex failure_mutex_;
    std::exception_ptr failure_;
    std::vector<std::thread> threads_;
};

#endif
