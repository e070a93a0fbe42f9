// How many threads one computation uses: the environment variable
// QEL_THREADS, else the processors this process may use that other work
// does not keep busy at the start.
#ifndef QEL_FRAME_THREAD_COUNT_H
#define QEL_FRAME_THREAD_COUNT_H

#include <cstdint>
#include <string>

// Reads a thread count: a positive decimal integer, nothing else (no sign,
// no blanks, no suffix). Returns false, *count unchanged, for anything else.
bool qel_parse_thread_count(const char *text, int *count);

// The processors this process may run on: its affinity mask, lowered to a
// CPU quota (cgroup v2 cpu.max, or v1 cfs_quota_us / cfs_period_us) rounded
// up; at least 1. cgroup_root is where the cgroup file systems are mounted.
int qel_available_processors(const std::string &cgroup_root = "/sys/fs/cgroup");

// The other tasks ready to run on the machine now: the running count of
// /proc/loadavg ("1.02 0.98 0.91 3/245 1234": 3) less the reader itself;
// 0 when it cannot be read. Machine-wide, so tasks outside this process's
// processors count too: the count errs towards fewer threads.
int qel_busy_processors(const std::string &proc_root = "/proc");

// QEL_THREADS when it is set and valid (true), else false, *count unchanged.
bool qel_requested_threads(int *count);

// The threads of one computation, resolved once at its start.
struct qel_thread_choice {
    int count = 1;       // threads for every pass: at least 1, at most the processors available
    bool asked = false;  // a count was asked for (argument or QEL_THREADS), not taken by default
    int asked_for = 0;   // the count asked for, before the cap; 0 when none
    int available = 1;   // qel_available_processors()
    int busy = 0;        // qel_busy_processors(), read only when none is asked
    // The front's team at any count above 1, whatever the grid: for the tests
    // that hold the team to one thread's bits.
    bool team_forced = false;
    // For those tests too: the team hands the front to one thread once this
    // many nodes are taken (-1: only when the machine crowds it out).
    int64_t team_hands_over_at = -1;
};

// threads > 0 asks for that many, 0 takes QEL_THREADS when it is set and
// valid; an asked count is capped at qel_available_processors(). When none
// is asked, the processors available less the busy ones, at least 1: on a
// shared machine a thread beside a busy one runs only part of the time, and a
// team waits for it. (The client refuses an invalid QEL_THREADS before any
// work; the library, which cannot end the process, ignores it.)
qel_thread_choice qel_choose_threads(int threads, const std::string &proc_root = "/proc");

// The front's team pays only where a band, about one front perimeter of
// nodes, gives every member real work, and where members are many enough to
// outweigh what a band costs beyond one thread's work (measured on 15 cores,
// -N64: the 1' grid 3.2 times faster with 15 threads, 2.3 with 8, 1.4 with 4,
// 1.06 with 2; the 5' grid 1.28 times with 14 threads but slower with 4, and
// slower at -N8; see bench/scale.md).
constexpr int64_t qel_team_ocean_nodes = 16000000;
constexpr int qel_team_processors = 8;
// With 32 directions or more a node's turn is dear enough for the team to win
// on smaller grids too. Measured on 15 processors, default count (14), the
// team's time over one thread's: the 4' grid (9.7 M ocean nodes) 0.75 at
// -N32, 0.60 at -N64; the 5' grid (6.2 M) 0.88 at -N32, 0.80 at -N48, 0.71
// at -N64, but 1.07 at -N16; the 7' grid (3.2 M) 1.09 at -N32, 0.89 at -N64.
constexpr int64_t qel_team_ocean_nodes_wide = 6000000;
constexpr int qel_team_wide_directions = 32;

// An asked count runs the team on the same grids from this many threads;
// fewer run the front alone, while the sweeps still take the count. Measured
// beside other work, -N64: on the 1' grid two threads took 1.55 times one
// thread's time, four 0.95, eight 0.70; on the 5' grid (6 M ocean nodes) no
// count from 2 to 8 was surely faster than one thread, and on the Pacific 10'
// grid every one was slower (bench/scale.md, the small teams).
constexpr int qel_team_least_asked = 4;

// The front's threads over `ocean_nodes` ocean nodes with a stencil of
// `directions`: the count chosen or asked where the grid is large enough
// for the stencil and the team big enough to win; any count where the team
// is forced; 1 otherwise.
int qel_front_threads(const qel_thread_choice &choice, int64_t ocean_nodes, int directions);

// A team the computation chose for itself goes on while other work that
// started after its count was taken leaves it this many processors; with
// fewer, its members are descheduled at every meeting. Measured on the 1'
// grid, -N64, a team of 14 on 15 processors, CPU-bound processes started
// half a second into the run: beside 9 of them it took 22.5 s, 11: 25.6 s,
// 13: 37.3 s, 14: 60.8 s, 15: 95 s, against 31 to 32.5 s for one thread.
constexpr int qel_team_least_free = 3;

// Whether a team of `members` threads that the computation chose for itself
// (not asked for, not forced) is crowded out: the other tasks running now
// (the running count of /proc/loadavg less the members, all of which run or
// wait running) leave it fewer than qel_team_least_free processors.
bool qel_team_crowded(const qel_thread_choice &choice, int members,
                      const std::string &proc_root = "/proc");

#endif
