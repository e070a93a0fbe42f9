// An array that the library allocated for the caller, released with qel_free
// however the caller's scope ends.
#ifndef QEL_CLIENT_LIBRARY_ARRAY_H
#define QEL_CLIENT_LIBRARY_ARRAY_H

#include <memory>

#include "qel.h"

struct qel_library_free {
    void operator()(void *array) const { qel_free(array); }
};

template <typename T>
using qel_library_array = std::unique_ptr<T, qel_library_free>;

#endif
