// Ray times computed ahead of the solver by worker threads.
//
// Ray times do not depend on the queue: a direction's time is fixed by the
// slowness its ray reads. When a node first gets a tentative time, a worker
// computes its ray times for the directions open at that moment; at the node's
// turn the solver uses them for the directions still open. A direction open at
// the turn reads only nodes that still hold slowness, which therefore held it
// when the worker read them (a node leaves slowness only by being taken, and
// slowness is never rewritten), so the worker read the same values and, with
// the same operations, computed the same bits. The output does not depend on
// the number of workers nor on how far they are.
//
// The solver is the only writer of the grid; while workers run, it stores
// with atomic stores and they load with atomic loads (relaxed: a stale value
// only closes a direction the solver then computes itself).
#ifndef QEL_PROPAGATION_RAY_WORKERS_H
#define QEL_PROPAGATION_RAY_WORKERS_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

#include "engine/workspace.h"
#include "propagation/rays.h"
#include "propagation/scan_plan.h"

// A hint to the processor that this thread is waiting.
inline void qel_pause()
{
#if defined(__i386__) || defined(__x86_64__)
    __builtin_ia32_pause();
#endif
}

class qel_ray_workers {
public:
    // Starts `workers` threads (fewer if the system will not start them) over
    // the grid; plan and scan must outlive this object.
    qel_ray_workers(int workers, const qel_workspace &ws, const qel_ray_plan &plan,
                    const qel_scan_plan &scan, int nodes);
    ~qel_ray_workers();
    qel_ray_workers(const qel_ray_workers &) = delete;
    qel_ray_workers &operator=(const qel_ray_workers &) = delete;

    // The solver: node has just got its first tentative time. Hands it to the
    // workers when its slot is free and the task ring has room.
    void offer(int32_t node)
    {
        const uint32_t s = slot_of(node);
        if (owner_[s] >= 0)
            return;
        // The workers' head is read again only when the ring looks full: its
        // line is theirs.
        if (tail_ - head_seen_ > ring_mask_) {
            head_seen_ = head_.load(std::memory_order_relaxed);
            if (tail_ - head_seen_ > ring_mask_)
                return;
        }
        owner_[s] = node;
        control_[s].node.store(node, std::memory_order_relaxed);
        control_[s].state.store(queued, std::memory_order_release);
        ring_[tail_ & ring_mask_].store(s, std::memory_order_relaxed);
        ++tail_;
    }

    // The solver: makes the nodes offered since the last call visible to the
    // workers (once per node taken, not per offer: the line is shared).
    void publish()
    {
        if (tail_ != published_) {
            published_ = tail_;
            tail_shared_.store(tail_, std::memory_order_release);
        }
    }

    // The solver, as soon as it knows the node it takes next: starts fetching
    // the node's slot from the worker's cache while it does other things.
    void prepare(int32_t node) const
    {
        const uint32_t s = slot_of(node);
#if defined(__GNUC__)
        __builtin_prefetch(&control_[s], 1);
        const float *rays = ray_s_.data() + static_cast<std::size_t>(s) * stride_;
        for (std::size_t k = 0; k < stride_; k += 16)
            __builtin_prefetch(rays + k);
#else
        (void)s;
#endif
    }

    // The solver, at node's turn: its ray times, if a worker has them (waiting
    // for one that is at it), and the directions they cover; none otherwise.
    // The slot stays the node's until finish().
    const float *take(int32_t node, uint64_t *covered)
    {
        *covered = 0;
        const uint32_t s = slot_of(node);
        if (owner_[s] != node)
            return nullptr;
        current_ = static_cast<int64_t>(s);
        uint32_t state = control_[s].state.load(std::memory_order_acquire);
        if (state == queued &&
            control_[s].state.compare_exchange_strong(state, cancelled, std::memory_order_acquire))
            return nullptr;
        while (state != ready) {
            qel_pause();
            state = control_[s].state.load(std::memory_order_acquire);
        }
        *covered = control_[s].open;
        return ray_s_.data() + static_cast<std::size_t>(s) * stride_;
    }

    // The solver: done with the node handed out by take().
    void finish()
    {
        if (current_ < 0)
            return;
        // The slot's state stays `ready` or `cancelled` until it is offered
        // again: no worker takes it before, and the solver does not write a
        // line that a worker may still hold.
        owner_[static_cast<uint32_t>(current_)] = -1;
        current_ = -1;
    }

    int started() const { return static_cast<int>(threads_.size()); }

private:
    enum : uint32_t { free_slot, queued, working, ready, cancelled };

    struct alignas(64) slot_control {
        std::atomic<uint32_t> state{free_slot};
        std::atomic<int32_t> node{-1};
        uint64_t open = 0;  // written by the worker before it stores `ready`
    };

    // Neighbours in the grid take neighbouring slots: the solver's lookups
    // stay in few cache lines.
    uint32_t slot_of(int32_t node) const { return static_cast<uint32_t>(node) & ring_mask_; }

    void work();
    void compute(uint32_t s);
    void stop();

    const qel_workspace &ws_;
    const qel_ray_plan &plan_;
    const qel_scan_plan &scan_;
    std::size_t stride_;   // floats per slot
    uint32_t ring_mask_;   // ring size - 1

    // The solver's own: which node holds each slot (-1: none), the ring's
    // tail, the slot handed out by take().
    std::vector<int32_t> owner_;
    uint32_t tail_ = 0;
    uint32_t published_ = 0;
    uint32_t head_seen_ = 0;
    int64_t current_ = -1;

    std::vector<slot_control> control_;
    std::vector<float> ray_s_;
    std::vector<std::atomic<uint32_t>> ring_;  // slots offered, in order
    alignas(64) std::atomic<uint32_t> head_{0};
    alignas(64) std::atomic<uint32_t> tail_shared_{0};
    alignas(64) std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

#endif
