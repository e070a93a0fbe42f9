// One call of qel_load_gmtgrid whose arrays are released with the result, and
// the source description a saved grid carries.
#ifndef QEL_TESTS_GRID_LOAD_H
#define QEL_TESTS_GRID_LOAD_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "qel.h"

namespace grid_test {

struct load_result {
    int status = -1;
    qel_region region{};
    qel_grid_header header{-1, -1, -1};
    int gridline = -1;
    float *grid = nullptr;
    qel_sources sources{};

    load_result(const std::string &path, qel_region requested, int type, bool with_sources = false,
                qel_sources preset = qel_sources{})
        : region(requested), sources(preset)
    {
        status = qel_load_gmtgrid(path.c_str(), &region, &header, &gridline, type,
                                  with_sources ? &sources : nullptr, &grid);
    }
    ~load_result()
    {
        qel_free(grid);
        qel_free(sources.lon);
        qel_free(sources.lat);
    }
    load_result(const load_result &) = delete;
    load_result &operator=(const load_result &) = delete;

    // The loaded values as bit patterns, so that NaN compares too.
    std::vector<uint32_t> bits() const
    {
        std::vector<uint32_t> out;
        if (grid == nullptr || status != 0)
            return out;
        const std::size_t count = static_cast<std::size_t>(header.nx) * header.ny;
        out.resize(count);
        std::memcpy(out.data(), grid, count * sizeof(float));
        return out;
    }
};

inline constexpr qel_region whole_grid{0, 0, 0, 0};

// A source description to save: one epicentre, or several forming one source.
struct source {
    std::vector<double> lon{142.5};
    std::vector<double> lat{38.25};
    double uncertainty = 0.0125;
    int64_t origin_time = 0;
    int origin_utc = 0;

    qel_sources record()
    {
        qel_sources s{};
        s.lon = lon.data();
        s.lat = lat.data();
        s.uncertainty = uncertainty;
        s.origin_time = origin_time;
        s.origin_utc = origin_utc;
        s.count = static_cast<int>(lon.size());
        return s;
    }
};

}  // namespace grid_test

#endif
