// Sweeps that touch every node of a grid once, row by row (copying it in,
// slowness, marking, finishing), shared out among threads. Each row is worked
// by one thread with the same operations as on one thread, so the results
// never depend on the number. On a large grid the first thread to write a
// page also pays the system for clearing it, so these sweeps are where the
// pages of the big arrays are first touched.
#ifndef QEL_FRAME_PARALLEL_ROWS_H
#define QEL_FRAME_PARALLEL_ROWS_H

#include <cstdint>
#include <functional>

// work(first, end) over rows [0, rows), in up to `threads` contiguous runs,
// each worked by whichever thread, the caller among them, claims it first;
// returns when all are done. The first exception thrown by any run is thrown
// here, after every run has ended. Runs that no thread could be started for,
// or that a thread started late finds taken, are worked by the others.
void qel_parallel_rows(int64_t rows, int threads,
                       const std::function<void(int64_t first, int64_t end)> &work);

// Threads for a sweep over `nodes` nodes: the computation's `threads`, but no
// more than one for every 2^18 nodes, so that a small grid is never worth the
// threads' start.
int qel_sweep_threads(int64_t nodes, int threads);

#endif
