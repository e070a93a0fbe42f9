/*
 * Allocates and frees blocks whose byte count alone decides between plain and 2 MiB aligned
 * operator new, so release repeats the same test to reach the matching delete.
 */
#include "frame/huge_pages.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace {

constexpr std::size_t huge_page = std::size_t{2} << 20;

}  // namespace

void *qel_huge_allocate(std::size_t bytes)
{
    if (bytes < huge_page)
        return ::operator new(bytes);
    // Rounds up to whole huge pages: 3 MiB becomes 4 MiB.
    const std::size_t rounded = (bytes + huge_page - 1) / huge_page * huge_page;
    if (rounded < bytes)
        throw std::bad_alloc();
    void *at = ::operator new(rounded, std::align_val_t{huge_page});
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    madvise(at, rounded, MADV_HUGEPAGE);  // a hint: failure changes nothing
#endif
    return at;
}

void qel_huge_release(void *at, std::size_t bytes) noexcept
{
    if (bytes < huge_page)
        ::operator delete(at);
    else
        ::operator delete(at, std::align_val_t{huge_page});
}
