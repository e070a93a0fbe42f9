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

// QEL_THREADS when it is set and valid, else qel_available_processors().
// (The client refuses an invalid value before any work; the library, which
// cannot end the process, ignores it.)
int qel_thread_count();

#endif
