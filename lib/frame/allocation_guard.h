// The library's one answer to an allocation that fails. Each public operation
// that allocates runs its work through qel_guard_allocation; the code inside
// lets std::bad_alloc (and std::length_error, a size beyond the address space)
// travel up to it, and owns its memory in containers that release themselves
// on the way.
#ifndef QEL_FRAME_ALLOCATION_GUARD_H
#define QEL_FRAME_ALLOCATION_GUARD_H

#include <new>
#include <stdexcept>

#include "qel.h"

// The status that work() returns, or QEL_ERR_MEMORY when an allocation inside it fails.
template <class Work>
int qel_guard_allocation(Work &&work)
{
    try {
        return work();
    } catch (const std::bad_alloc &) {
        return QEL_ERR_MEMORY;
    } catch (const std::length_error &) {
        return QEL_ERR_MEMORY;
    }
}

#endif
