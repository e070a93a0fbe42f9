// Storage for the solver's large arrays on transparent huge pages: a grid of
// hundreds of millions of nodes spans far more 4 KiB pages than the
// processor's address cache holds, and each miss costs a page walk. Where the
// system has no such pages the request is ignored; the results never change.
#ifndef QEL_FRAME_HUGE_PAGES_H
#define QEL_FRAME_HUGE_PAGES_H

#include <cstddef>
#include <new>
#include <vector>

// Allocates `bytes` at a 2 MiB boundary and asks for huge pages before the
// memory is first touched; throws std::bad_alloc. Requests below 2 MiB are
// plain operator new. Release with the same byte count.
void *qel_huge_allocate(std::size_t bytes);
void qel_huge_release(void *at, std::size_t bytes) noexcept;

// Asks for huge pages on the whole 2 MiB pages within `bytes` from `at`, an
// array allocated elsewhere (and released as such), best before it is first
// touched: a hint, whose failure changes nothing.
void qel_huge_advise(void *at, std::size_t bytes) noexcept;

template <typename T>
struct qel_huge_allocator {
    using value_type = T;
    qel_huge_allocator() = default;
    template <typename U>
    qel_huge_allocator(const qel_huge_allocator<U> &) noexcept
    {
    }
    T *allocate(std::size_t n)
    {
        if (n > static_cast<std::size_t>(-1) / sizeof(T))
            throw std::bad_alloc();
        return static_cast<T *>(qel_huge_allocate(n * sizeof(T)));
    }
    void deallocate(T *at, std::size_t n) noexcept { qel_huge_release(at, n * sizeof(T)); }
    // An element made without a value is left unwritten, not cleared: each
    // array is filled whole before it is read, by the sweeps that share out
    // the first touch of its pages (frame/parallel_rows.h).
    template <typename U>
    void construct(U *at) noexcept
    {
        ::new (static_cast<void *>(at)) U;
    }
    friend bool operator==(const qel_huge_allocator &, const qel_huge_allocator &) { return true; }
};

template <typename T>
using qel_huge_vector = std::vector<T, qel_huge_allocator<T>>;

#endif
