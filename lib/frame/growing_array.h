// A growing array of plain values whose large blocks live on mappings of
// their own. Grown by doubling inside the heap, a container leaves every
// block it outgrows behind as a hole; in a long-lived process whose allocator
// already serves such sizes from the heap (its mapping threshold has risen),
// those holes stay resident beside the block that replaced them. Here a block
// of 128 KiB or more is mapped, grows by remapping (its pages move, nothing is
// copied, nothing is left behind) and goes back to the system when freed.
#ifndef QEL_FRAME_GROWING_ARRAY_H
#define QEL_FRAME_GROWING_ARRAY_H

#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>

// Storage for qel_growing_array: bytes of at least `bytes` (bytes > 0), moved
// to a new block of at least `bytes` keeping the first `kept`; throw
// std::bad_alloc and leave the old block as it was. *capacity is set to the
// bytes usable.
void *qel_growing_allocate(std::size_t bytes, std::size_t *capacity);
void *qel_growing_resize(void *at, std::size_t capacity, std::size_t kept, std::size_t bytes,
                         std::size_t *new_capacity);
void qel_growing_release(void *at, std::size_t capacity) noexcept;

template <typename T>
class qel_growing_array {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

public:
    qel_growing_array() = default;
    qel_growing_array(const qel_growing_array &) = delete;
    qel_growing_array &operator=(const qel_growing_array &) = delete;
    ~qel_growing_array()
    {
        if (data_ != nullptr)
            qel_growing_release(data_, capacity_ * sizeof(T));
    }

    // Throws std::bad_alloc when it cannot grow; then nothing changes.
    void push_back(const T &value)
    {
        if (size_ == capacity_) {
            const T kept = value;  // it may lie in the block that moves
            grow();
            data_[size_++] = kept;
            return;
        }
        data_[size_++] = value;
    }

    // Keeps the storage, as a vector's clear does.
    void clear() { size_ = 0; }
    void shrink_to(std::size_t size) { size_ = size < size_ ? size : size_; }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T &operator[](std::size_t k) { return data_[k]; }
    const T &operator[](std::size_t k) const { return data_[k]; }
    T &front() { return data_[0]; }
    const T &front() const { return data_[0]; }
    T *begin() { return data_; }
    T *end() { return data_ + size_; }
    const T *begin() const { return data_; }
    const T *end() const { return data_ + size_; }

private:
    void grow()
    {
        constexpr std::size_t most = static_cast<std::size_t>(-1) / sizeof(T) / 2;
        if (capacity_ > most)
            throw std::bad_alloc();
        const std::size_t wanted = capacity_ == 0 ? 16 : 2 * capacity_;
        std::size_t bytes = 0;
        void *at = data_ == nullptr
                       ? qel_growing_allocate(wanted * sizeof(T), &bytes)
                       : qel_growing_resize(data_, capacity_ * sizeof(T), size_ * sizeof(T),
                                            wanted * sizeof(T), &bytes);
        data_ = static_cast<T *>(at);
        capacity_ = bytes / sizeof(T);
    }

    T *data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

#endif
