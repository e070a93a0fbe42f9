// Which of a node's directions are open: those whose rays read slowness only.
#ifndef QEL_PROPAGATION_SCAN_PLAN_H
#define QEL_PROPAGATION_SCAN_PLAN_H

#include <algorithm>
#include <cstdint>

#include "propagation/rays.h"

// The blocked-set scan, turned around: for each stencil entry that some ray
// reads, the directions that read it. A blocked entry closes all of them.
class qel_scan_plan {
public:
    qel_scan_plan(int nodes, int extent, const int *stencil_offset, const uint32_t *mask_lo,
                  const uint32_t *mask_mid, const uint32_t *mask_hi)
    {
        all_ = nodes >= 64 ? ~uint64_t{0} : (uint64_t{1} << nodes) - 1;
        // The three ranges of the scan; entries beyond them count as open.
        const int ends[3][2] = {{0, std::min(nodes, 32)},
                                {32, std::min(nodes, 64)},
                                {64, std::clamp(extent, 64, 92)}};
        for (const auto &range : ends) {
            for (int e = range[0]; e < range[1]; ++e) {
                const uint32_t *mask = e < 32 ? mask_lo : e < 64 ? mask_mid : mask_hi;
                const uint32_t bit = uint32_t{1} << (e % 32);
                uint64_t readers = 0;
                for (int d = 0; d < nodes; ++d)
                    if (mask[d] & bit)
                        readers |= uint64_t{1} << d;
                if (readers != 0) {
                    offset_[count_] = stencil_offset[e];
                    readers_[count_] = readers;
                    ++count_;
                }
            }
        }
    }

    // The directions whose rays read only slowness (negative values) around g.
    template <typename Load = qel_plain_load>
    uint64_t open_directions(const float *g, Load load = {}) const
    {
        uint64_t closed = 0;
        for (int k = 0; k < count_; ++k)
            closed |= closed_by_entry(g, k, load);
        return all_ & ~closed;
    }

    // The same for a plan of exactly Count entries (entries() == Count): a
    // loop the compiler unrolls, where a short one costs more in its control.
    template <int Count, typename Load = qel_plain_load>
    uint64_t open_directions_of(const float *g, Load load = {}) const
    {
        uint64_t closed = 0;
        for (int k = 0; k < Count; ++k)
            closed |= closed_by_entry(g, k, load);
        return all_ & ~closed;
    }

    int entries() const { return count_; }

    // The directions whose rays read a node that its band takes before it.
    // state points at the node's state, time_s is its time: while a band is
    // worked, its nodes keep their times as states and every other state is
    // at least the band's limit, so a state below time_s is a band node taken
    // before, and for one equal to it earlier(offset) tells.
    // Only directions of `open` are asked about: an entry none of whose
    // readers is still open is not read.
    template <typename Earlier>
    uint64_t closed_by_band(const float *state, float time_s, uint64_t open,
                            Earlier &&earlier) const
    {
        uint64_t closed = 0;
        for (int k = 0; k < count_; ++k) {
            if ((readers_[k] & open & ~closed) == 0)
                continue;
            const float s = state[offset_[k]];
            closed |= readers_[k] & (uint64_t{0} - static_cast<uint64_t>(s < time_s));
            if (s == time_s && earlier(offset_[k]))
                closed |= readers_[k];
        }
        return closed;
    }

private:
    // The directions that entry k closes around g: its readers where it holds no slowness.
    template <typename Load>
    uint64_t closed_by_entry(const float *g, int k, Load load) const
    {
        return readers_[k] & (uint64_t{0} - static_cast<uint64_t>(!(load(g, offset_[k]) < 0.0f)));
    }

    int count_ = 0;
    int32_t offset_[92] = {};
    uint64_t readers_[92] = {};
    uint64_t all_ = 0;
};

#endif
