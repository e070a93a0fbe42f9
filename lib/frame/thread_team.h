// A team of threads that work one computation phase by phase. A phase is
// task(i) for every index i of the team, each run exactly once, by whichever
// thread claims it: a member first claims its own index, then any left over,
// and the caller does the same. The caller waits only for indices a member
// has claimed and not yet finished, never for a member that has not started:
// on a shared machine a descheduled member would otherwise stall every phase.
// A member that wakes late finds nothing to claim. A member the caller had
// to wait for long (descheduled with a claim in hand) sits out the next
// phases, more of them each time it is late again: its indices go to the
// others, the results are the same.
//
// So a task must depend on its index only, never on which thread runs it (no
// per-thread scratch, no thread-local state); an index's work may run on a
// different thread from phase to phase.
//
// Between phases the members spin briefly, then yield, so that phases a few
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
    // Called by a member, with its index, each time it sees a new phase and
    // before it claims: tests hold a member back with it.
    using wake_hook = std::function<void(int member)>;

    // The caller and up to size - 1 threads (fewer if the system will not
    // start them; the results never depend on the number).
    explicit qel_thread_team(int size, wake_hook on_wake = {});
    ~qel_thread_team();
    qel_thread_team(const qel_thread_team &) = delete;
    qel_thread_team &operator=(const qel_thread_team &) = delete;

    int size() const { return size_; }

    // task(i) once for every i in [0, size()); returns when all have
    // returned. An exception thrown by any of them is thrown here, after all.
    void run(const std::function<void(int)> &task);

private:
    // One index's claim and completion, each on a line of its own: claims
    // and reports of different indices never contend. Phases count up from
    // 1 and never wrap, so a stamp at or past a phase means taken in it.
    struct alignas(64) index_state {
        std::atomic<uint64_t> claimed{0};
        std::atomic<uint64_t> done{0};
        std::atomic<int> by{0};  // the member that claimed it last
    };

    // Phases a member sits out: the caller writes, the member reads.
    struct alignas(64) bench_state {
        std::atomic<uint64_t> until{0};  // the first phase it is offered again
    };

    // The caller's account of a member's lateness.
    struct lateness {
        uint64_t bench = 0;    // phases it sits out when next late
        uint32_t on_time = 0;  // phases waited on without lateness since then
    };

    void serve(int member);
    void work(int member, uint64_t phase);
    bool claim(int index, uint64_t phase);
    void waited_on(int member, bool late, uint64_t phase);
    void stop();

    const wake_hook on_wake_;
    const std::function<void(int)> *task_ = nullptr;
    alignas(64) std::atomic<uint64_t> phase_{0};
    std::vector<index_state> indices_;
    std::vector<bench_state> benches_;
    std::vector<lateness> lateness_;
    alignas(64) std::atomic<bool> stop_{false};
    std::mutex failure_mutex_;
    std::exception_ptr failure_;
    std::vector<std::thread> threads_;
    int size_ = 1;  // the caller and the threads started
};

#endif
