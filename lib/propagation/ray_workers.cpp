/*
 * Fills slots with ray times on background threads while the solver runs. The solver puts slot
 * numbers into a ring and publishes its tail; a worker advances the shared head to pop one, moves
 * the slot from queued to working, computes, and stores ready. That state settles who has the
 * node: either a worker computes it or take() cancels it.
 */
#include "propagation/ray_workers.h"

#include <algorithm>
#include <bit>
#include <system_error>

namespace {

// Bytes for the slots: about two per grid node, within 16 and 256 MiB.
constexpr std::size_t min_slot_bytes = std::size_t{16} << 20;
constexpr std::size_t max_slot_bytes = std::size_t{256} << 20;

}  // namespace

qel_ray_workers::qel_ray_workers(int workers, const qel_workspace &ws, const qel_ray_plan &plan,
                                 const qel_scan_plan &scan, int nodes)
    : ws_(ws), plan_(plan), scan_(scan)
{
    // Whole cache lines of ray times per slot.
    stride_ = (static_cast<std::size_t>(nodes) + 15) / 16 * 16;
    const std::size_t per_slot = stride_ * sizeof(float) + sizeof(slot_control) + 2 * sizeof(int32_t);
    const std::size_t budget =
        std::clamp(2 * static_cast<std::size_t>(ws.padded_count), min_slot_bytes, max_slot_bytes);
    // A power of two lets a mask replace the modulo, for slots and ring alike. With 64 nodes a
    // slot takes 256 + 64 + 8 = 328 bytes, so 16 MiB would fit 51150 and 32768 are kept.
    const std::size_t slots = std::bit_floor(budget / per_slot);
    ring_mask_ = static_cast<uint32_t>(slots - 1);
    owner_.assign(slots, -1);
    control_ = std::vector<slot_control>(slots);
    ray_s_.assign(slots * stride_, 0.0f);
    ring_ = std::vector<std::atomic<uint32_t>>(slots);
    // Threads start last: work() reads the arrays sized above.
    try {
        for (int k = 0; k < workers; ++k)
            threads_.emplace_back([this] { work(); });
    } catch (const std::system_error &) {
        // Fewer workers: the results are the same.
    } catch (...) {
        stop();  // the workers started must not outlive a failed construction
        throw;
    }
}

qel_ray_workers::~qel_ray_workers()
{
    stop();
}

void qel_ray_workers::stop()
{
    stop_.store(true, std::memory_order_relaxed);
    // A worker finishes the slot it is computing before it sees the flag; slots still queued stay
    // uncomputed.
    for (std::thread &t : threads_)
        t.join();
    threads_.clear();
}

void qel_ray_workers::work()
{
    int idle = 0;
    while (!stop_.load(std::memory_order_relaxed)) {
        uint32_t h = head_.load(std::memory_order_relaxed);
        if (h == tail_shared_.load(std::memory_order_acquire)) {
            // Nothing offered: wait a little, then let others run.
            if (++idle > 64)
                std::this_thread::yield();
            else
                qel_pause();
            continue;
        }
        idle = 0;
        // Read before the exchange: once head_ moves on, offer() may reuse this ring entry.
        const uint32_t s = ring_[h & ring_mask_].load(std::memory_order_relaxed);
        if (!head_.compare_exchange_weak(h, h + 1, std::memory_order_relaxed))
            continue;
        // The exchange fails when take() has cancelled the slot. A slot cancelled and offered
        // again can have two ring entries; only one of them gets to compute it.
        uint32_t expected = queued;
        // Acquire: the node stored before the slot was offered.
        if (control_[s].state.compare_exchange_strong(expected, working,
                                                      std::memory_order_acquire))
            compute(s);
    }
}

void qel_ray_workers::compute(uint32_t s)
{
    const int32_t node = control_[s].node.load(std::memory_order_relaxed);
    const qel_shared_load load;
    const float *g = ws_.grid.data() + node;
    const int row = static_cast<int>(node / ws_.padded_nx) - qel_margin;
    const uint64_t open = scan_.open_directions(g, load);
    float *ray_s = ray_s_.data() + static_cast<std::size_t>(s) * stride_;
    qel_for_each_class(open, [&](auto ray_class, uint64_t directions) {
        constexpr qel_ray_class C = decltype(ray_class)::value;
        while (directions != 0) {
            const int d = std::countr_zero(directions);
            directions &= directions - 1;
            // Closed directions keep values from earlier nodes, so readers must go by the open
            // mask.
            ray_s[d] = qel_class_ray_time<C>(g, plan_.point_offset[d], qel_ray_factor(plan_, d, row),
                                             load);
        }
    });
    control_[s].open = open;
    control_[s].state.store(ready, std::memory_order_release);
}
