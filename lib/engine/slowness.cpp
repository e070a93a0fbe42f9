#include <cmath>
#include <cstdint>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/engine.h"
#include "frame/numbers.h"
#include "frame/parallel_rows.h"

namespace {

// Shallower than this the minimum-depth blend stays off.
constexpr double blend_threshold_m = -0.00001;

// Normal gravity of the GRS 80 ellipsoid, m/s^2, series cut after sin^4.
double normal_gravity(double lat_deg)
{
    const double s = std::sin(lat_deg * qel_deg_to_rad);
    const double s2 = s * s;
    return 9.7803267715 * (1 + 0.0052790414 * s2 + 0.0000232718 * s2 * s2);
}

// Latitude of every padded row; each margin row mirrors the interior row
// across the grid's edge, the same row that a pole fill copies there.
std::vector<double> row_latitudes(const qel_grid_geometry &g)
{
    const int gridline = 1 - g.node_offset;
    std::vector<double> lat(static_cast<std::size_t>(g.ny) + 2 * qel_margin);
    for (int i = 0; i < g.ny; ++i)
        lat[i + qel_margin] = qel_node_lat(g, i);
    for (int m = 1; m <= qel_margin; ++m) {
        lat[qel_margin - m] = qel_node_lat(g, m - 1 + gridline);
        lat[g.ny - 1 + m + qel_margin] = qel_node_lat(g, g.ny - m - gridline);
    }
    return lat;
}

// What one row needs besides its nodes: the depth rule and the row's gravity.
struct slowness_rule {
    double scale;
    double gravity;
    bool blend;
    double z0;
    double q;

    // Missing on land; a NaN depth falls through both tests and comes out NaN.
    float of(double v) const
    {
        if (v >= 0)
            return qel_missing;
        double h;
        if (!blend || v < 2 * z0)
            h = -v;
        else
            h = -(v * q * v + z0);
        return static_cast<float>(scale / std::sqrt(gravity * h));
    }
};

void slowness_row(const slowness_rule &rule, float *node, std::int64_t count)
{
    std::int64_t k = 0;
#if defined(__SSE2__)
    // Two nodes at a time, by the same operations in the same order as `of`
    // (SSE2's square root and division round as the scalar ones do; negation
    // flips the sign bit, NaNs included), selected where `of` branches.
    const __m128d sign = _mm_set1_pd(-0.0);
    const __m128d scale = _mm_set1_pd(rule.scale);
    const __m128d gravity = _mm_set1_pd(rule.gravity);
    const __m128d z0 = _mm_set1_pd(rule.z0);
    const __m128d twice_z0 = _mm_set1_pd(2 * rule.z0);
    const __m128d q = _mm_set1_pd(rule.q);
    const __m128i missing = _mm_set1_epi32(static_cast<int>(qel_missing_bits));
    for (; k + 2 <= count; k += 2) {
        double pair[2] = {node[k], node[k + 1]};
        const __m128d v = _mm_loadu_pd(pair);
        const __m128d dry = _mm_cmpge_pd(v, _mm_setzero_pd());
        if (_mm_movemask_pd(dry) == 3) {
            // Both on land, as land comes in long stretches: the division and
            // the square root, the costly part of a pair, are not wanted.
            node[k] = qel_missing;
            node[k + 1] = qel_missing;
            continue;
        }
        const __m128d plain = _mm_xor_pd(v, sign);
        __m128d h = plain;
        if (rule.blend) {
            const __m128d blended =
                _mm_xor_pd(_mm_add_pd(_mm_mul_pd(_mm_mul_pd(v, q), v), z0), sign);
            const __m128d below = _mm_cmplt_pd(v, twice_z0);
            h = _mm_or_pd(_mm_and_pd(below, plain), _mm_andnot_pd(below, blended));
        }
        const __m128d slowness = _mm_div_pd(scale, _mm_sqrt_pd(_mm_mul_pd(gravity, h)));
        const __m128i single = _mm_castps_si128(_mm_cvtpd_ps(slowness));
        // The land test per node, narrowed from two 64-bit lanes to two 32-bit ones.
        const __m128i land = _mm_shuffle_epi32(_mm_castpd_si128(dry), 0x08);
        const __m128i out =
            _mm_or_si128(_mm_and_si128(land, missing), _mm_andnot_si128(land, single));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(node + k), out);
    }
#endif
    for (; k < count; ++k)
        node[k] = rule.of(node[k]);
}

}  // namespace

void qel_calc_slowness(const qel_grid_geometry *geometry, float *grid, double scale,
                       double min_depth, int threads)
{
    const qel_grid_geometry &g = *geometry;
    // Before the grid is touched, so that a failed allocation leaves it as it was.
    const std::vector<double> lat = row_latitudes(g);

    const bool blend = min_depth < blend_threshold_m;
    const double z0 = min_depth;
    const double q = blend ? 0.25 / z0 : 0.0;

    const std::int64_t padded_nx = std::int64_t{g.nx} + 2 * qel_margin;
    const auto rows = static_cast<std::int64_t>(lat.size());
    const int sweep = qel_sweep_threads(rows * padded_nx, threads);
    qel_parallel_rows(rows, sweep, [&](std::int64_t first, std::int64_t end) {
        for (std::int64_t r = first; r < end; ++r) {
            const slowness_rule rule{scale, normal_gravity(lat[static_cast<std::size_t>(r)]),
                                     blend, z0, q};
            slowness_row(rule, grid + r * padded_nx, padded_nx);
        }
    });
}
