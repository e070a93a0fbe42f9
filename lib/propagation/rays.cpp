/*
 * Works out which grid points each direction's ray integral reads. Terms are listed once per
 * class, and make_ray_points() turns and mirrors them at compile time into stencil entry numbers.
 * The path masks and the ray plan are both built from that one table, so the points that can close
 * a direction are the ones its integral reads.
 */
#include "propagation/rays.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "engine/stencil_table.h"

namespace {

// Term points of each class in the direction's own frame (u along the major
// axis, v along the minor one), origin left out, in term order, target last.
struct frame_point {
    int u;
    int v;
};
struct class_terms {
    int count;
    frame_point points[qel_max_ray_points];
};
constexpr class_terms terms_10{1, {{1, 0}}};
constexpr class_terms terms_11{1, {{1, 1}}};
constexpr class_terms terms_21{3, {{1, 0}, {1, 1}, {2, 1}}};
// qel_class_ray_time() reads points by position, so their order fixes their weights. Paired points
// add up to the target: (2,0) and (1,1) weigh 2/3 each, (2,1) and (1,0) 4/3 each. With origin and
// target at 1 the sum is 4/3 + 8/3 + 2 = 6, twice the major step.
constexpr class_terms terms_31{5, {{2, 0}, {1, 1}, {2, 1}, {1, 0}, {3, 1}}};
constexpr class_terms terms_32{5, {{2, 2}, {1, 0}, {2, 1}, {1, 1}, {3, 2}}};
constexpr class_terms terms_41{7, {{3, 0}, {1, 1}, {3, 1}, {1, 0}, {2, 0}, {2, 1}, {4, 1}}};
constexpr class_terms terms_43{7, {{3, 3}, {1, 0}, {3, 2}, {1, 1}, {2, 1}, {2, 2}, {4, 3}}};
constexpr class_terms terms_51{
    9, {{4, 1}, {1, 0}, {4, 0}, {1, 1}, {3, 0}, {2, 1}, {2, 0}, {3, 1}, {5, 1}}};
constexpr class_terms terms_52{
    9, {{4, 2}, {1, 0}, {4, 1}, {1, 1}, {3, 1}, {2, 1}, {2, 0}, {3, 2}, {5, 2}}};

// Indexed by qel_ray_class, so the order must match the enum.
constexpr const class_terms *class_table[] = {&terms_10, &terms_11, &terms_21,
                                              &terms_31, &terms_32, &terms_41,
                                              &terms_43, &terms_51, &terms_52};

constexpr const class_terms &terms_of(int direction)
{
    return *class_table[qel_class_of(direction)];
}

constexpr int sign(int x) { return (x > 0) - (x < 0); }

constexpr int find_entry(int dx, int dy)
{
    for (int e = 0; e < qel_stencil_size; ++e)
        if (qel_stencil_table[e].dx == dx && qel_stencil_table[e].dy == dy)
            return e;
    return -1;
}

using point_table = std::array<std::array<int8_t, qel_max_ray_points>, qel_max_directions>;

constexpr point_table make_ray_points()
{
    point_table table{};
    for (int d = 0; d < qel_max_directions; ++d) {
        const int dx = qel_stencil_table[d].dx;
        const int dy = qel_stencil_table[d].dy;
        const bool columns_major = (dx < 0 ? -dx : dx) >= (dy < 0 ? -dy : dy);
        const class_terms &terms = terms_of(d);
        for (int k = 0; k < qel_max_ray_points; ++k) {
            if (k >= terms.count) {
                // Entry 0 is a valid one, so unused places need a negative mark.
                table[d][k] = -1;
                continue;
            }
            const frame_point pt = terms.points[k];
            // For a step of (-1, 2) the major axis is y: (1,0) becomes (0,1), (1,1) becomes
            // (-1,1), and (2,1) becomes the target (-1,2).
            const int px = (columns_major ? pt.u : pt.v) * sign(dx);
            const int py = (columns_major ? pt.v : pt.u) * sign(dy);
            table[d][k] = static_cast<int8_t>(find_entry(px, py));
        }
    }
    return table;
}

constexpr point_table ray_points = make_ray_points();

constexpr bool every_point_in_stencil()
{
    for (int d = 0; d < qel_max_directions; ++d)
        for (int k = 0; k < terms_of(d).count; ++k)
            if (ray_points[d][k] < 0)
                return false;
    return true;
}
static_assert(every_point_in_stencil());
// The last term is the direction's own target: direction 26 has five terms, direction 58 has nine.
static_assert(ray_points[26][4] == 26 && ray_points[58][8] == 58);
static_assert(qel_c52 + 1 == qel_ray_class_count);

}  // namespace

void qel_init_path_masks(uint32_t *path_mask_lo, uint32_t *path_mask_mid, uint32_t *path_mask_hi)
{
    std::fill_n(path_mask_lo, qel_max_directions, 0u);
    std::fill_n(path_mask_mid, qel_max_directions, 0u);
    std::fill_n(path_mask_hi, qel_max_directions, 0u);
    for (int d = 0; d < qel_max_directions; ++d) {
        for (int k = 0; k < terms_of(d).count; ++k) {
            // Entry 40, for instance, sets bit 8 of the middle word.
            const int e = ray_points[d][k];
            if (e < 32)
                path_mask_lo[d] |= 1u << e;
            else if (e < 64)
                path_mask_mid[d] |= 1u << (e - 32);
            else
                path_mask_hi[d] |= 1u << (e - 64);
        }
    }
}

void qel_init_ray_plan(qel_ray_plan *plan, const qel_workspace &workspace,
                       const int *stencil_offset)
{
    plan->nodes = std::min(workspace.nodes, qel_max_directions);
    for (int d = 0; d < plan->nodes; ++d) {
        for (int k = 0; k < qel_max_ray_points; ++k) {
            // The entry may lie beyond the directions in use, so stencil_offset must cover such
            // entries too.
            const int e = ray_points[d][k];
            plan->point_offset[d][k] = e < 0 ? 0 : stencil_offset[e];
        }
        // A direction mainly along the columns has the smaller row offset.
        const int dx = qel_stencil_table[d].dx;
        const int dy = qel_stencil_table[d].dy;
        const bool columns_major = std::abs(dx) >= std::abs(dy);
        // The signs of dx and dy play no part, so mirrored directions share one array of factors.
        plan->factor_m[d] =
            qel_distances(workspace, qel_class_of(d), columns_major ? qel_axis_y : qel_axis_x);
        plan->factor_row_step[d] = 1;
    }
}
