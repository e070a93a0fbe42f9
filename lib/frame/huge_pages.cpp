/*
 * Serves blocks of 2 MiB or more from aligned, rounded-up storage with a huge-page hint, and
 * smaller ones from plain operator new; the byte count alone tells release which form was used.
 */
#include "frame/huge_pages.h"

#include <cstdint>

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
    const std::size_t rounded = (bytes + huge_page - 1) / huge_page * huge_page;
    // The rounding sum wraps round for a count near the top of size_t, which shows as a result
    // below the request.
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

void qel_huge_advise(void *at, std::size_t bytes) noexcept
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    const auto first = reinterpret_cast<std::uintptr_t>(at);
    // Start rounds up and end rounds down, so neighbouring memory is never advised: 6 MiB at
    // address 3 MiB gives 4 to 8 MiB.
    const std::uintptr_t begin = (first + huge_page - 1) / huge_page * huge_page;
    const std::uintptr_t end = (first + bytes) / huge_page * huge_page;
    if (bytes >= huge_page && begin < end)
        madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)at, (void)bytes;
#endif
}
