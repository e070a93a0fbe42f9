// How many threads one computation uses: the environment variable
// QEL_THREADS, 1 when it is not set.
#ifndef QEL_FRAME_THREAD_COUNT_H
#define QEL_FRAME_THREAD_COUNT_H

// Reads a thread count: a positive decimal integer, nothing else (no sign,
// no blanks, no suffix). Returns false, *count unchanged, for anything else.
bool qel_parse_thread_count(const char *text, int *count);

// QEL_THREADS when it is set and valid, else 1. (The client refuses an invalid
// value before any work; the library, which cannot end the process, uses 1.)
int qel_thread_count();

#endif
