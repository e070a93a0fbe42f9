/*
 * Serves blocks from two sources: on Linux anonymous mappings from 128 KiB up, otherwise operator
 * new. Nothing in a block records its source; resize and release infer it from the capacity alone,
 * so the caller must hand back the capacity last reported. A heap block crosses to a mapping in
 * the resize that reaches the threshold.
 */
#include "frame/growing_array.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace {

// glibc's own starting threshold for mapping a block: below it the heap
// serves small blocks better than a mapping of whole pages would.
constexpr std::size_t mapped_from = std::size_t{128} << 10;
constexpr std::size_t page = std::size_t{4} << 10;

#if defined(__linux__)
bool mapped(std::size_t capacity) { return capacity >= mapped_from; }

std::size_t whole_pages(std::size_t bytes)
{
    // 131073 bytes become 33 pages, 135168 bytes; a sum that wraps comes out smaller than bytes
    // and is refused.
    const std::size_t rounded = (bytes + page - 1) / page * page;
    if (rounded < bytes)
        throw std::bad_alloc();
    return rounded;
}

void *map(std::size_t bytes)
{
    void *at = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED)
        throw std::bad_alloc();
    return at;
}
#else
bool mapped(std::size_t) { return false; }
#endif

}  // namespace

void *qel_growing_allocate(std::size_t bytes, std::size_t *capacity)
{
#if defined(__linux__)
    if (bytes >= mapped_from) {
        const std::size_t rounded = whole_pages(bytes);
        void *at = map(rounded);
        *capacity = rounded;
        return at;
    }
#endif
    void *at = ::operator new(bytes);
    *capacity = bytes;
    return at;
}

void *qel_growing_resize(void *at, std::size_t capacity, std::size_t kept, std::size_t bytes,
                         std::size_t *new_capacity)
{
#if defined(__linux__)
    if (mapped(capacity)) {
        const std::size_t rounded = whole_pages(bytes);
        // A failed mremap leaves the old mapping in place, so the throw loses nothing.
        void *moved = mremap(at, capacity, rounded, MREMAP_MAYMOVE);
        if (moved == MAP_FAILED)
            throw std::bad_alloc();
        *new_capacity = rounded;
        return moved;
    }
#endif
    std::size_t got = 0;
    // Allocated before the old block is released: if this throws, the caller still owns its data.
    void *to = qel_growing_allocate(bytes, &got);
    std::memcpy(to, at, kept);
    qel_growing_release(at, capacity);
    *new_capacity = got;
    return to;
}

void qel_growing_release(void *at, std::size_t capacity) noexcept
{
#if defined(__linux__)
    if (mapped(capacity)) {
        munmap(at, capacity);
        return;
    }
#endif
    ::operator delete(at);
}
