// A broken promise of the code under fuzzing ends the run like a crash, so
// that libFuzzer keeps the input.
#ifndef QEL_FUZZ_CHECK_H
#define QEL_FUZZ_CHECK_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qel.h"

#define QEL_FUZZ_CHECK(condition)                                                          \
    do {                                                                                   \
        if (!(condition)) {                                                                \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                  \
        }                                                                                  \
    } while (0)

// What every successful load promises: a sane size and registration, an array
// exactly when there are values, and every value readable (so that a short
// array shows as an overflow) and not infinite.
inline void qel_fuzz_check_loaded(const qel_grid_header &header, int gridline, const float *grid)
{
    QEL_FUZZ_CHECK(header.nx >= 0 && header.ny >= 0 && header.row_stride == header.nx);
    QEL_FUZZ_CHECK(gridline == 0 || gridline == 1);
    const std::size_t count = static_cast<std::size_t>(header.nx) * static_cast<std::size_t>(header.ny);
    QEL_FUZZ_CHECK((count == 0) == (grid == nullptr));
    std::uint32_t mix = 0;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t bits;
        std::memcpy(&bits, &grid[i], sizeof bits);
        QEL_FUZZ_CHECK((bits & 0x7FFFFFFFu) != 0x7F800000u);
        mix ^= bits;
    }
    volatile std::uint32_t sink = mix;
    (void)sink;
}

#endif
