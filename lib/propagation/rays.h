// Path masks of the 64 Huygens directions, and the ray integrals.
#ifndef QEL_PROPAGATION_RAYS_H
#define QEL_PROPAGATION_RAYS_H

#include <atomic>
#include <cfloat>
#include <cstdint>
#include <type_traits>

#include "engine/workspace.h"

// Float and double arithmetic is evaluated in its own types (SSE2, not the
// x87 unit, also in the 32-bit build): every intermediate of the ray integrals
// is rounded where the expression says, the same in both builds.
static_assert(FLT_EVAL_METHOD == 0, "float and double must be evaluated in their own precision");

inline constexpr int qel_max_directions = 64;
// Grid values a ray integral reads besides its origin: at most four pairs and the target.
inline constexpr int qel_max_ray_points = 9;

// Zero-fills the three 64-word tables and writes the masks of all 64 directions.
void qel_init_path_masks(uint32_t *path_mask_lo, uint32_t *path_mask_mid, uint32_t *path_mask_hi);

// Everything the ray integrals of one computation need, resolved once.
struct qel_ray_plan {
    int nodes = 0;
    int32_t point_offset[qel_max_directions][qel_max_ray_points] = {};  // grid steps
    const double *factor_m[qel_max_directions] = {};  // step length / 2a, per row
    int factor_row_step[qel_max_directions] = {};     // 1: row-indexed
};

// Binds the plan to the workspace's distance table and the stencil offsets.
// The workspace's table must stay in place while the plan is used.
void qel_init_ray_plan(qel_ray_plan *plan, const qel_workspace &workspace,
                       const int *stencil_offset);

// Ray classes (a, b) in stencil order; class c > c11 holds directions 8c - 8 to 8c - 1.
enum qel_ray_class { qel_c10, qel_c11, qel_c21, qel_c31, qel_c32, qel_c41, qel_c43, qel_c51, qel_c52 };

constexpr qel_ray_class qel_class_of(int direction)
{
    return static_cast<qel_ray_class>(direction < 4 ? 0 : direction < 8 ? 1 : direction / 8 + 1);
}

// The weights of a class-C ray's slowness terms add up to 2a, a its major
// step: the ray time is the step length (the factor times 2a) times the
// weighted mean slowness. Bounds on the ray times rest on this.
constexpr double qel_class_weight(qel_ray_class c)
{
    constexpr double weight[] = {2, 2, 4, 6, 6, 8, 8, 10, 10};
    return weight[c];
}

// How the ray integrals read the grid: plainly by the thread that writes it,
// atomically (relaxed) by the threads that read it while it is written.
struct qel_plain_load {
    float operator()(const float *g, int32_t o) const { return g[o]; }
};
struct qel_shared_load {
    float operator()(const float *g, int32_t o) const
    {
        return std::atomic_ref<float>(const_cast<float &>(g[o])).load(std::memory_order_relaxed);
    }
};

template <qel_ray_class C>
using qel_class_constant = std::integral_constant<qel_ray_class, C>;

// Calls f(qel_class_constant<C>{}, directions) for each class in stencil order,
// with the directions of `open` that belong to it.
template <typename F>
inline void qel_for_each_class(uint64_t open, F &&f)
{
    f(qel_class_constant<qel_c10>{}, open & 0xF);
    f(qel_class_constant<qel_c11>{}, open & 0xF0);
    if ((open >> 8) == 0)
        return;  // eight directions: the other classes have none
    f(qel_class_constant<qel_c21>{}, open & (UINT64_C(0xFF) << 8));
    f(qel_class_constant<qel_c31>{}, open & (UINT64_C(0xFF) << 16));
    f(qel_class_constant<qel_c32>{}, open & (UINT64_C(0xFF) << 24));
    f(qel_class_constant<qel_c41>{}, open & (UINT64_C(0xFF) << 32));
    f(qel_class_constant<qel_c43>{}, open & (UINT64_C(0xFF) << 40));
    f(qel_class_constant<qel_c51>{}, open & (UINT64_C(0xFF) << 48));
    f(qel_class_constant<qel_c52>{}, open & (UINT64_C(0xFF) << 56));
}

// The ray time (not positive) of one direction of class C: g points at the
// node, o are the direction's point offsets, factor its step factor for the row,
// load reads the grid.
// Classes (1,0), (1,1), (2,1) sum in single; the others weigh pair sums in double.
template <qel_ray_class C, typename Load = qel_plain_load>
inline float qel_class_ray_time(const float *g, const int32_t *o, double factor, Load load = {})
{
    const auto at = [&](int k) { return load(g, o[k]); };
    // A pair is summed in single precision, then weighed in double.
    const auto pair = [&](int a, int b) -> double { return at(a) + at(b); };
    const auto weighted = [](double weight, double value) { return weight * value; };
    const auto plus = [](double sum, double term) { return sum + term; };
    const float s_o = load(g, 0);
    double sum;
    if constexpr (C == qel_c10 || C == qel_c11) {
        sum = at(0) + s_o;
    } else if constexpr (C == qel_c21) {
        sum = at(0) + s_o + at(1) + at(2);
    } else if constexpr (C == qel_c31) {
        sum = weighted(0.6666666666666666, pair(0, 1));
        sum = plus(sum, s_o);
        sum = plus(sum, weighted(1.3333333333333333, pair(2, 3)));
        sum = plus(sum, at(4));
    } else if constexpr (C == qel_c32) {
        sum = weighted(0.5, pair(0, 1));
        sum = plus(sum, s_o);
        sum = plus(sum, weighted(1.5, pair(2, 3)));
        sum = plus(sum, at(4));
    } else if constexpr (C == qel_c41) {
        sum = weighted(0.5, pair(0, 1));
        sum = plus(sum, s_o);
        sum = plus(sum, weighted(1.5, pair(2, 3)));
        sum = plus(sum, at(4));
        sum = plus(sum, at(5));
        sum = plus(sum, at(6));
    } else if constexpr (C == qel_c43) {
        sum = weighted(0.3333333333333333, pair(0, 1));
        sum = plus(sum, s_o);
        sum = plus(sum, weighted(1.6666666666666667, pair(2, 3)));
        sum = plus(sum, at(4));
        sum = plus(sum, at(5));
        sum = plus(sum, at(6));
    } else if constexpr (C == qel_c51) {
        sum = weighted(1.6, pair(0, 1));
        sum = plus(sum, s_o);
        sum = plus(sum, weighted(0.4, pair(2, 3)));
        sum = plus(sum, weighted(0.8, pair(4, 5)));
        sum = plus(sum, weighted(1.2, pair(6, 7)));
        sum = plus(sum, at(8));
    } else {
        sum = weighted(1.2, pair(0, 1));
        sum = plus(sum, s_o);
        sum = plus(sum, weighted(0.8, pair(2, 3)));
        sum = plus(sum, weighted(1.7, pair(4, 5)));
        sum = plus(sum, weighted(0.3, pair(6, 7)));
        sum = plus(sum, at(8));
    }
    return static_cast<float>(sum * factor);
}

// The step factor of direction d for interior row `row`.
inline double qel_ray_factor(const qel_ray_plan &plan, int d, int row)
{
    return plan.factor_m[d][row * plan.factor_row_step[d]];
}

#endif
