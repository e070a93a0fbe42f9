/*
 * Checks the steps that turn a node's surroundings into ray times: scanning nearby nodes into a
 * set of blocked bits, testing that set against a mask per direction, and summing weighted
 * slownesses along each ray. What is expected comes from a small table of ray classes, written for
 * one octant and carried to every direction by grid_step. The same table thus predicts both the
 * masks and the sums. The tests change single nodes of a ray_bench first and then ask it for flags
 * or times, since both are read from its grid at the time of the call.
 */
#include "propagation/rays.h"


#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <set>
#include <vector>

#include "propagation/solver_fixture.h"
#include "support/reference_rays.h"

namespace {

using qel_test::entry_of;

// A position along a ray in its own octant: u counts nodes on the longer axis, v on the shorter
// one.
struct point {
    int u;
    int v;
};

// A term of a class: a weighted pair sum, or a lone value when b is absent.
// (0,0) is the origin.
struct term {
    double weight;
    point a;
    // Real points have no negative coordinates, so -1 can stand for an absent partner.
    point b = {-1, -1};
};

struct ray_class {
    // In such a class the weights are all 1 and are not read.
    bool single_sum;  // all values summed in single precision, left to right
    std::vector<term> terms;
};

// The class table: terms in order, weights as listed.
const ray_class &class_of(int d)
{
    // In each class the weights, with a pair counted twice, add up to twice the longer step a of
    // its target. For (3,1) that is 2 * 0.667 + 1 + 2 * 1.333 + 1 = 6. A changed weight must keep
    // this sum, or even a uniform field gets a wrong time.
    static const std::vector<ray_class> classes = {
        {true, {{1, {1, 0}}, {1, {0, 0}}}},
        {true, {{1, {1, 1}}, {1, {0, 0}}}},
        {true, {{1, {1, 0}}, {1, {0, 0}}, {1, {1, 1}}, {1, {2, 1}}}},
        {false, {{0.6666666666666666, {2, 0}, {1, 1}}, {1, {0, 0}},
                 {1.3333333333333333, {2, 1}, {1, 0}}, {1, {3, 1}}}},
        {false, {{0.5, {2, 2}, {1, 0}}, {1, {0, 0}}, {1.5, {2, 1}, {1, 1}}, {1, {3, 2}}}},
        {false, {{0.5, {3, 0}, {1, 1}}, {1, {0, 0}}, {1.5, {3, 1}, {1, 0}}, {1, {2, 0}},
                 {1, {2, 1}}, {1, {4, 1}}}},
        {false, {{0.3333333333333333, {3, 3}, {1, 0}}, {1, {0, 0}},
                 {1.6666666666666667, {3, 2}, {1, 1}}, {1, {2, 1}}, {1, {2, 2}}, {1, {4, 3}}}},
        {false, {{1.6, {4, 1}, {1, 0}}, {1, {0, 0}}, {0.4, {4, 0}, {1, 1}},
                 {0.8, {3, 0}, {2, 1}}, {1.2, {2, 0}, {3, 1}}, {1, {5, 1}}}},
        {false, {{1.2, {4, 2}, {1, 0}}, {1, {0, 0}}, {0.8, {4, 1}, {1, 1}},
                 {1.7, {3, 1}, {2, 1}}, {0.3, {2, 0}, {3, 2}}, {1, {5, 2}}}},
    };
    // Four axis directions and four diagonals come first, then each class has eight: direction 8
    // gives class 2, 16 gives 3 and 63 gives 8, the last one.
    return classes[d < 4 ? 0 : d < 8 ? 1 : d / 8 + 1];
}

int sign(int x) { return (x > 0) - (x < 0); }

// The grid step of point (u, v) of direction d, by the symmetry rule.
std::pair<int, int> grid_step(int d, point p)
{
    const int dx = qel_stencil_table[d].dx;
    const int dy = qel_stencil_table[d].dy;
    // Where |dy| is larger the axes swap: for direction 13, (-1,2), point (1,0) becomes (0,1). On
    // a tie either branch serves, because a diagonal's class holds only (1,1) and the origin. A
    // zero step has sign 0 and so drops its coordinate.
    if (std::abs(dx) >= std::abs(dy))
        return {p.u * sign(dx), p.v * sign(dy)};
    return {p.v * sign(dx), p.u * sign(dy)};
}

std::set<int> mask_entries(const uint32_t *lo, const uint32_t *mid, const uint32_t *hi, int d)
{
    std::set<int> out;
    for (int b = 0; b < 32; ++b) {
        // The three words form one run of bits: lo holds entries 0 to 31, mid 32 to 63 and hi 64
        // to 95.
        if (lo[d] >> b & 1u)
            out.insert(b);
        if (mid[d] >> b & 1u)
            out.insert(32 + b);
        if (hi[d] >> b & 1u)
            out.insert(64 + b);
    }
    return out;
}

TEST(PathMasks, TellingRows)
{
    uint32_t lo[64], mid[64], hi[64];
    std::fill_n(lo, 64, ~0u);  // the tables are cleared first
    std::fill_n(mid, 64, ~0u);
    std::fill_n(hi, 64, ~0u);
    qel_init_path_masks(lo, mid, hi);
    EXPECT_EQ(lo[0], 1u);
    EXPECT_EQ(mid[0], 0u);
    EXPECT_EQ(hi[0], 0u);
    // Direction 8 is (2,-1): it reads (1,0) and (1,-1), entries 0 and 4, and its own target.
    // Entries from 64 on, such as 70 for (2,2), are points that rays pass but that are no
    // direction themselves.
    const std::vector<std::pair<int, std::set<int>>> rows = {
        {0, {0}},
        {8, {0, 4, 8}},
        {26, {0, 6, 10, 26, 70}},
        {42, {0, 6, 10, 26, 42, 70, 82}},
        {58, {0, 6, 10, 18, 26, 34, 58, 64, 86}},
    };
    for (const auto &[d, entries] : rows)
        EXPECT_EQ(mask_entries(lo, mid, hi, d), entries) << "direction " << d;
    // Eight directions read their target only.
    for (int d = 0; d < 8; ++d)
        EXPECT_EQ(mask_entries(lo, mid, hi, d), std::set<int>({d}));
}

TEST(PathMasks, EveryMaskIsItsClassMappedBySymmetry)
{
    uint32_t lo[64], mid[64], hi[64];
    qel_init_path_masks(lo, mid, hi);
    for (int d = 0; d < 64; ++d) {
        std::set<int> expected;
        for (const term &t : class_of(d).terms)
            for (point p : {t.a, t.b}) {
                // The origin is the node being left. It is summed but has no bit, since it cannot
                // block its own rays.
                if (p.u < 0 || (p.u == 0 && p.v == 0))
                    continue;
                const auto [dx, dy] = grid_step(d, p);
                const int e = entry_of(dx, dy);
                // Each point of a class must have an entry in the table, otherwise land on it
                // could not be noticed.
                ASSERT_GE(e, 0) << "direction " << d;
                expected.insert(e);
            }
        EXPECT_EQ(mask_entries(lo, mid, hi, d), expected) << "direction " << d;
        // Only entries of the scanned ranges of the smallest node count that uses d.
        const int nodes = d < 8 ? 8 : d < 16 ? 16 : d < 32 ? 32 : d < 48 ? 48 : 64;
        // A mask bit outside the scanned ranges would never be matched, and land there would go
        // unseen. Direction 26, for instance, is first used with 32 nodes, so its entry 70 has to
        // lie below the extent for 32.
        for (int e : expected)
            EXPECT_TRUE(e < nodes || (e >= 64 && e < qel_test::extent_for(nodes)))
                << "direction " << d << " entry " << e;
    }
}

// A 13 x 13 open sea around the centre node at 50 degrees north, where an
// east-west step is shorter than a north-south one.
struct ray_bench {
    // Members are initialised in the order they are declared, so ws has to stay ahead of t and
    // centre, which are computed from it.
    qel_workspace ws;
    qel_test::tables t;
    int32_t centre;
    // The data row, without the margin, which selects the east-west spacing; centre is the
    // position in the padded grid.
    int row = 6;

    explicit ray_bench(int nodes)
        : ws(qel_test::make_workspace({{0, 13, 43.5, 56.5}, 0,
                                       std::vector<std::string>(13, std::string(13, '~'))},
                                      nodes, {})),
          t(ws.padded_nx),
          centre(qel_test::node_at(ws, 6, 6))
    {
    }

    // Offsets run from -6 to 6, and dy grows southwards like the rows. The result is a reference,
    // so tests can write through it.
    float &at(int dx, int dy) { return qel_test::value_at(ws, row + dy, 6 + dx); }

    std::vector<int> usable()
    {
        const qel_blocked_set b =
            qel_scan_blocked(ws.grid.data(), centre, t.offset, ws.nodes, ws.stencil_extent);
        // Flags beyond the node count are not looked at by unusable, so their filling value does
        // not matter.
        std::vector<int> flags(64, -1);
        qel_usable_directions(b, t.mask_lo, t.mask_mid, t.mask_hi, ws.nodes, flags.data());
        return flags;
    }

    std::vector<float> times()
    {
        qel_ray_plan plan;
        qel_init_ray_plan(&plan, ws, t.offset);
        std::vector<int> all(64, 1);
        // Slowness is negative and so are ray times, so an entry left at 1 would stand out.
        std::vector<float> out(64, 1.0f);
        qel_ray_times(plan, ws.grid.data(), centre, row, all.data(), out.data());
        return out;
    }

    // Step length of direction d in metres, from the half spacings of the row.
    double length_m(int d) const
    {
        const double hx = qel_test::half_dx(ws, row);
        return std::hypot(2 * hx * qel_stencil_table[d].dx, 2 * ws.half_dy * qel_stencil_table[d].dy);
    }
};

std::set<int> unusable(const std::vector<int> &flags, int nodes)
{
    std::set<int> out;
    // Stops at the node count, as longer directions are not in use for this bench.
    for (int d = 0; d < nodes; ++d)
        if (!flags[static_cast<std::size_t>(d)])
            out.insert(d);
    return out;
}

TEST(BlockedSet, ScansOnlyTheRangesOfTheNodeCount)
{
    struct scan_case {
        int nodes;
        int dx, dy;  // the one land node
        qel_blocked_set expected;
    };
    // Expected bits follow from the entry number: 48 is bit 16 of mid, 71 is bit 7 of hi and 91 is
    // bit 27. Cases of all zeros put land just outside what that node count scans.
    const scan_case cases[] = {
        {8, 1, 0, {1u, 0, 0}},
        {8, 2, -1, {0, 0, 0}},         // entry 8 is beyond eight nodes
        {16, 2, -1, {1u << 8, 0, 0}},
        {32, 4, -1, {0, 0, 0}},        // entry 32
        {32, -2, -2, {0, 0, 1u << 7}}, // entry 71
        {32, 3, 0, {0, 0, 0}},         // entry 72, beyond 32 nodes' extent
        {48, 4, 0, {0, 0, 1u << 12}},  // entry 76
        {48, 4, -2, {0, 0, 0}},        // entry 84
        {48, 5, -1, {0, 0, 0}},        // entry 48
        {64, 5, -1, {0, 1u << 16, 0}},
        {64, -2, -4, {0, 0, 1u << 27}}, // entry 91
    };
    for (const scan_case &c : cases) {
        // A fresh bench per case, so land from an earlier case cannot add bits.
        ray_bench bench(c.nodes);
        bench.at(c.dx, c.dy) = qel_test::missing;
        const qel_blocked_set b = qel_scan_blocked(bench.ws.grid.data(), bench.centre,
                                                   bench.t.offset, c.nodes,
                                                   bench.ws.stencil_extent);
        EXPECT_EQ(b.lo, c.expected.lo) << c.nodes << " nodes, land at " << c.dx << "," << c.dy;
        EXPECT_EQ(b.mid, c.expected.mid) << c.nodes << " nodes, land at " << c.dx << "," << c.dy;
        EXPECT_EQ(b.hi, c.expected.hi) << c.nodes << " nodes, land at " << c.dx << "," << c.dy;
    }
}

TEST(UsableDirections, KnightsMoveBlockedByEitherNodeBesideTheRay)
{
    struct block_case {
        int dx, dy;
        std::set<int> unusable;
    };
    // A knight's move (2,1) passes between (1,0) and (1,1), and land on either one closes it. Land
    // on (2,1) itself closes direction 10 alone, because longer rays are not used with 16 nodes.
    const block_case cases[] = {
        {1, 0, {0, 8, 10}},    // beside (2,-1) and (2,1), and the target of 0
        {1, -1, {4, 8, 12}},   // beside (2,-1) and (1,-2)
        {2, 1, {10}},          // only the knight's target itself
        {-1, 2, {13}},
        {0, 1, {2, 13, 14}},
    };
    for (const block_case &c : cases) {
        ray_bench bench(16);
        bench.at(c.dx, c.dy) = qel_test::missing;
        EXPECT_EQ(unusable(bench.usable(), 16), c.unusable) << "land at " << c.dx << "," << c.dy;
    }
}

TEST(UsableDirections, NodeWithAStoredTimeBlocksEveryRayThroughIt)
{
    // Every direction whose terms read the node one column east.
    const std::set<int> through_east = {0, 8, 10, 16, 18, 24, 26, 32, 34, 40, 42, 48, 50, 56, 58};
    // Zero is the edge case: a source stores exactly 0, and that must block like any later time.
    for (float stored_h : {0.0f, 0.25f, 30.0f}) {
        ray_bench bench(64);
        bench.at(1, 0) = stored_h;
        EXPECT_EQ(unusable(bench.usable(), 64), through_east) << stored_h << " h";
    }
    ray_bench open(64);
    EXPECT_TRUE(unusable(open.usable(), 64).empty());
}

TEST(RayTimes, UniformSlownessGivesSlownessTimesStepLength)
{
    ray_bench bench(64);
    const float s = bench.at(0, 0);
    const std::vector<float> times = bench.times();
    for (int d = 0; d < 64; ++d) {
        // The length is positive and the slowness negative, so the expected time is negative. The
        // tolerance is relative, close to the rounding of single precision.
        const double expected = s * bench.length_m(d);
        EXPECT_NEAR(times[static_cast<std::size_t>(d)], expected, std::fabs(expected) * 2e-7)
            << "direction " << d;
    }
}

TEST(RayTimes, LinearSlownessGivesTheMeanOfTheEnds)
{
    // Along a straight ray a linear field averages to the mean of its ends;
    // a misplaced point or a wrong weight shows up in either axis.
    ray_bench bench(64);
    for (int dy = -6; dy <= 6; ++dy)
        for (int dx = -6; dx <= 6; ++dx)
            bench.at(dx, dy) = static_cast<float>(-0.004 - 0.00011 * dx + 0.00023 * dy);
    const float s_o = bench.at(0, 0);
    const std::vector<float> times = bench.times();
    for (int d = 0; d < 64; ++d) {
        const float s_t = bench.at(qel_stencil_table[d].dx, qel_stencil_table[d].dy);
        const double expected = 0.5 * (double(s_o) + double(s_t)) * bench.length_m(d);
        EXPECT_NEAR(times[static_cast<std::size_t>(d)], expected, std::fabs(expected) * 1e-6)
            << "direction " << d;
    }
}

TEST(RayTimes, SumsInTheListedOrderAndPrecision)
{
    ray_bench bench(64);
    std::mt19937 random(38);
    // Uneven random values make the order of additions show in the last bits, which a uniform
    // field would hide.
    std::uniform_real_distribution<float> slowness(-0.02f, -0.0005f);
    for (int trial = 0; trial < 20; ++trial) {
        for (int dy = -5; dy <= 5; ++dy)
            for (int dx = -5; dx <= 5; ++dx)
                bench.at(dx, dy) = slowness(random);
        const std::vector<float> times = bench.times();
        const qel_workspace &ws = bench.ws;
        for (int d = 0; d < 64; ++d) {
            const ray_class &c = class_of(d);
            auto value = [&](point p) {
                const auto [dx, dy] = grid_step(d, p);
                return bench.at(dx, dy);
            };
            double sum = 0;
            if (c.single_sum) {
                float s = 0.0f;
                bool first = true;
                for (const term &t : c.terms) {
                    // The sum starts from the first value itself, and each later one is added and
                    // rounded in single precision.
                    s = first ? value(t.a) : s + value(t.a);
                    first = false;
                }
                sum = s;
            } else {
                // A pair is added in single precision before it is widened and weighted; widening
                // each value first would change the result.
                for (const term &t : c.terms)
                    sum += t.b.u < 0 ? t.weight * double(value(t.a))
                                     : t.weight * double(value(t.a) + value(t.b));
            }
            // Step length / 2a from the half spacings: the minor spacing
            // scaled by b / a, which for (1,0) leaves the major one alone.
            const int adx = std::abs(qel_stencil_table[d].dx);
            const int ady = std::abs(qel_stencil_table[d].dy);
            const double hx = qel_test::half_dx(ws, bench.row);
            const double hy = ws.half_dy;
            double factor;
            // For (2,1) the factor is hypot(hx, hy / 2). On a uniform field the sum is four
            // slownesses, and the product is the slowness times the full length of two steps by
            // one.
            if (adx >= ady)
                factor = ady == 0 ? hx : std::hypot(hx, hy * (double(ady) / adx));
            else
                factor = adx == 0 ? hy : std::hypot(hx * (double(adx) / ady), hy);
            // Sum and factor are multiplied in double and rounded to single once.
            QEL_EXPECT_SAME_BITS(times[static_cast<std::size_t>(d)],
                                  static_cast<float>(sum * factor));
        }
    }
}

TEST(RayTimes, OnlyUsableDirectionsAreWritten)
{
    ray_bench bench(16);
    qel_ray_plan plan;
    qel_init_ray_plan(&plan, bench.ws, bench.t.offset);
    std::vector<int> usable(64, 0);
    usable[3] = usable[9] = 1;
    // Ray times are negative, so 7 cannot be mistaken for a result.
    std::vector<float> out(64, 7.0f);
    qel_ray_times(plan, bench.ws.grid.data(), bench.centre, bench.row, usable.data(), out.data());
    // Runs over all 64 places, so a write beyond the 16 directions of the bench would be noticed
    // too.
    for (int d = 0; d < 64; ++d)
        if (d == 3 || d == 9)
            EXPECT_LT(out[static_cast<std::size_t>(d)], 0.0f);
        else
            EXPECT_EQ(out[static_cast<std::size_t>(d)], 7.0f) << "direction " << d;
}

}  // namespace
