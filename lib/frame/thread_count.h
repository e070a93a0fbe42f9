// How many threads one computation uses: the environment variable
// QEL_THREADS, else the processors this process may use.
#ifndef QEL_FRAME_THREAD_COUNT_H
#define QEL_FRAME_THREAD_COUNT_H

#include <string>

// Reads a thread count: a positive decimal integer, nothing else (no sign,
// no blanks, no suffix). Returns false, *count unchanged, for anything else.
bool qel_parse_thread_count(const char *text, int *count);

// The processors this process may run on: its affinity mask, lowered to a
// CPU quota (cgroup v2 cpu.max, or v1 cfs_quota_us / cfs_period_us) rounded
// up; at least 1. cgroup_root is where the cgroup file systems are mounted.
int qel_available_processors(const std::string &cgroup_root = "/sys/fs/cgroup");

// QEL_THREADS when it is set and valid (true), else false, *count unchanged.
bool qel_requested_threads(int *count);

// The threads of one computation, resolved once at its start.
struct qel_thread_choice {
    int count = 1;       // threads for every pass: at least 1, at most the processors available
    bool asked = false;  // a count was asked for (argument or QEL_THREADS), not taken by default
    int asked_for = 0;   // the count asked for, before the cap; 0 when none
};

// threads > 0 asks for that many, 0 takes QEL_THREADS when it is set and
// valid; an asked count is capped at qel_available_processors(), which is
// also the count when none is asked. (The client refuses an invalid
// QEL_THREADS before any work; the library, which cannot end the process,
// ignores it.)
qel_thread_choice qel_choose_threads(int threads);

#endif
