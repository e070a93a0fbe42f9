// A broken promise of the code under fuzzing ends the run like a crash, so
// that libFuzzer keeps the input.
#ifndef QEL_FUZZ_CHECK_H
#define QEL_FUZZ_CHECK_H

#include <cstdio>
#include <cstdlib>

#define QEL_FUZZ_CHECK(condition)                                                          \
    do {                                                                                   \
        if (!(condition)) {                                                                \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                  \
        }                                                                                  \
    } while (0)

#endif
