// The team's front against one thread: for every thread count the travel
// times must be the one thread's to the bit, on global grids whose fronts
// cross the seam and the poles, from extended sources, at every stencil, on
// real relief (distinct times) and on uniform depths (exact ties everywhere),
// and still so while other processes hold every processor. The grids are
// fine enough that the front's bands hold hundreds of nodes, so the members
// really share them.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "frame/thread_count.h"
#include "qel.h"
#include "qel_client_support.h"

namespace {

// Grid nodes per degree: 30' spacing, 259,200 nodes; 1 degree, where the
// team still shares bands of hundreds of nodes, beside busy processes (the
// members wait long for each other there) and under ThreadSanitizer (which
// makes a team's run tens of times slower).
// ThreadSanitizer looks for races, which every stencil meets alike: there a
// case runs its first stencil only.
#ifdef __SANITIZE_THREAD__
constexpr int fine = 1;
constexpr std::size_t stencils_per_case = 1;
#else
constexpr int fine = 2;
constexpr std::size_t stencils_per_case = 4;
#endif
constexpr int coarse = 1;

struct relief {
    int nx = 0, ny = 0;
    double west = 0, north = 0;  // of the first pixel's corner
    std::vector<float> z;        // metres, northern row first
};

const relief &world()
{
    static const relief r = [] {
        relief out;
        qel_region region{0, 0, 0, 0};
        qel_grid_header header{};
        int gridline = -1;
        float *grid = nullptr;
        const std::string path = std::string(QEL_TEST_DATA) + "/etopo60_global.b";
        if (qel_load_gmtgrid(path.c_str(), &region, &header, &gridline, QEL_TYPE_FLOAT, nullptr,
                             &grid) != QEL_OK)
            return out;
        out.nx = header.nx;
        out.ny = header.ny;
        out.west = region.west;
        out.north = region.north;
        out.z.resize(static_cast<std::size_t>(header.nx) * header.ny);
        for (int r = 0; r < header.ny; ++r)
            std::copy_n(grid + static_cast<std::ptrdiff_t>(r) * header.row_stride, header.nx,
                        out.z.begin() + static_cast<std::ptrdiff_t>(r) * header.nx);
        qel_free(grid);
        return out;
    }();
    return r;
}

// The 1-degree pixel relief at (lon, lat), bilinear between pixel centres,
// periodic in longitude, held at the outer rows in latitude.
double relief_at(const relief &w, double lon, double lat)
{
    double x = std::fmod(lon - w.west - 0.5, 360.0);
    if (x < 0)
        x += 360.0;
    const double y = std::clamp(w.north - 0.5 - lat, 0.0, w.ny - 1.0);
    const int c0 = static_cast<int>(x), r0 = std::min(static_cast<int>(y), w.ny - 2);
    const int c1 = (c0 + 1) % w.nx;
    const double fx = x - c0, fy = y - r0;
    const auto z = [&](int r, int c) { return static_cast<double>(w.z[r * w.nx + c]); };
    return (1 - fy) * ((1 - fx) * z(r0, c0) + fx * z(r0, c1)) +
           fy * ((1 - fx) * z(r0 + 1, c0) + fx * z(r0 + 1, c1));
}

enum class sea { relief, uniform_coasts, uniform_open };

struct grid_case {
    const char *what;
    sea kind;
    int gridline;
    double west;
    std::vector<double> lon, lat;  // the source's nodes
    std::vector<int> stencils;     // between them, every one: 8, 16, 48, 64
};

struct bathymetry {
    qel_region region;
    int gridline;
    int nx, ny;
    std::vector<float> z;
};

bathymetry make_bathymetry(const grid_case &c, int per_degree)
{
    const relief &w = world();
    bathymetry b{{c.west, c.west + 360, -90, 90}, c.gridline, 360 * per_degree + c.gridline,
                 180 * per_degree + c.gridline, {}};
    b.z.resize(static_cast<std::size_t>(b.nx) * b.ny);
    const double step = 1.0 / per_degree, half = c.gridline ? 0.0 : step / 2;
    for (int r = 0; r < b.ny; ++r)
        for (int q = 0; q < b.nx; ++q) {
            const double depth = relief_at(w, c.west + half + q * step, 90 - half - r * step);
            float &v = b.z[static_cast<std::size_t>(r) * b.nx + q];
            switch (c.kind) {
            case sea::relief: v = static_cast<float>(depth); break;
            case sea::uniform_coasts: v = depth < 0 ? -4000.0f : 100.0f; break;
            case sea::uniform_open: v = -4000.0f; break;
            }
        }
    return b;
}

struct run_result {
    int status;
    std::string err;        // the warnings, as the client would print them
    std::vector<float> tt;  // hours
};

// hands_over_at: the taken count at which the team gives the front to one
// thread, -1 for never.
run_result travel_times(const bathymetry &b, const grid_case &c, int nodes, int threads,
                        int64_t hands_over_at = -1)
{
    run_result r{0, {}, b.z};
    std::vector<double> lon = c.lon, lat = c.lat;
    qel_sources sources{lon.data(), lat.data(), 0, 0, 1, static_cast<int>(lon.size())};
    qel_params params{static_cast<double>(nodes), 0, 5, 0, 0, 0, 0, 0};
    qel_region region = b.region;
    const qel_grid_header header{b.nx, b.ny, b.nx};
    ::testing::internal::CaptureStderr();
    // The team at every count, on grids this small, where the front would run alone.
    qel_thread_choice choice = qel_choose_threads(threads);
    choice.team_forced = true;
    choice.team_hands_over_at = hands_over_at;
    r.status = qel_calc_traveltimes_chosen(&region, &header, b.gridline, 0, r.tt.data(), &sources,
                                           &params, choice);
    r.err = ::testing::internal::GetCapturedStderr();
    return r;
}

// Which nodes differ in their bits from the one thread's, the first few named.
::testing::AssertionResult same_bits(const bathymetry &b, const std::vector<float> &one,
                                     const std::vector<float> &many)
{
    std::size_t differing = 0;
    std::string first;
    for (std::size_t i = 0; i < one.size(); ++i)
        if (std::memcmp(&one[i], &many[i], sizeof(float)) != 0 && differing++ < 5)
            first += "\n  row " + std::to_string(i / b.nx) + " column " +
                     std::to_string(i % b.nx) + ": " + std::to_string(many[i]) +
                     " instead of " + std::to_string(one[i]);
    if (differing == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << differing << " nodes differ:" << first;
}

// Sources of several nodes: along the 2011 rupture; on both sides of the seam
// in the Pacific with one in the Arctic; and, on the open sphere, one node at
// each pole beside one on the seam.
const std::vector<double> rupture_lon{142.0, 142.6, 143.0, 143.3, 143.4};
const std::vector<double> rupture_lat{36.5, 37.5, 38.3, 39.2, 40.0};

std::vector<grid_case> cases()
{
    return {
        {"relief, pixel, seam at 20 E, rupture", sea::relief, 0, 20, rupture_lon, rupture_lat,
         {64, 8}},
        {"relief, gridline, seam at the date line, Pacific and Arctic", sea::relief, 1, -180,
         {179.8, -179.8, 0.0}, {-5.0, 5.0, 86.0}, {16, 48}},
        {"uniform depth with coasts, gridline, rupture", sea::uniform_coasts, 1, 0, rupture_lon,
         rupture_lat, {64}},
        {"uniform open sea, gridline, poles and seam", sea::uniform_open, 1, -180,
         {0.0, 37.0, 180.0}, {90.0, -90.0, 0.0}, {64, 8}},
        {"uniform open sea, pixel, three nodes", sea::uniform_open, 0, 0, {10.0, 190.0, 300.0},
         {-60.0, 20.0, 70.0}, {48, 16}},
    };
}

// These and all the processors available, each once; one thread is the reference.
std::vector<int> thread_counts(std::vector<int> counts)
{
    counts.push_back(qel_available_processors());
    std::sort(counts.begin(), counts.end());
    counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
    counts.erase(std::remove_if(counts.begin(), counts.end(), [](int n) { return n < 2; }),
                 counts.end());
    return counts;
}

void expect_one_threads_bits(const std::vector<grid_case> &which, int per_degree,
                             const std::vector<int> &counts)
{
    ASSERT_FALSE(world().z.empty()) << "cannot read etopo60_global.b";
    for (const grid_case &c : which) {
        SCOPED_TRACE(c.what);
        const bathymetry b = make_bathymetry(c, per_degree);
        for (std::size_t k = 0; k < std::min(c.stencils.size(), stencils_per_case); ++k) {
            const int nodes = c.stencils[k];
            SCOPED_TRACE("-N" + std::to_string(nodes));
            const run_result one = travel_times(b, c, nodes, 1);
            ASSERT_EQ(one.status, QEL_OK);
            const auto reached =
                std::count_if(one.tt.begin(), one.tt.end(), [](float t) { return t > 0.0f; });
            EXPECT_GT(reached, static_cast<std::ptrdiff_t>(one.tt.size() / 4));
            for (const int threads : counts) {
                SCOPED_TRACE(std::to_string(threads) + " threads");
                const run_result many = travel_times(b, c, nodes, threads);
                ASSERT_EQ(many.status, QEL_OK);
                EXPECT_EQ(many.err, one.err);
                EXPECT_TRUE(same_bits(b, one.tt, many.tt));
            }
        }
    }
}

TEST(TeamFront, EveryThreadCountGivesTheOneThreadsBits)
{
    expect_one_threads_bits(cases(), fine, thread_counts({2, 3, 7}));
}

// A team that hands the front to one thread, at its second node, early, half
// way and near the end: the nodes still tentative then go on in the team's
// take order, equal times among them (the uniform seas tie everywhere).
TEST(TeamFront, HandingTheFrontToOneThreadKeepsItsBits)
{
    ASSERT_FALSE(world().z.empty()) << "cannot read etopo60_global.b";
    for (const grid_case &c : cases()) {
        SCOPED_TRACE(c.what);
        const bathymetry b = make_bathymetry(c, fine);
        const int nodes = c.stencils[0];
        const run_result one = travel_times(b, c, nodes, 1);
        ASSERT_EQ(one.status, QEL_OK);
        const auto ocean = static_cast<int64_t>(
            std::count_if(one.tt.begin(), one.tt.end(), [](float t) { return !std::isnan(t); }));
        for (const int64_t at : {int64_t{1}, int64_t{2}, ocean / 50, ocean / 2, ocean - 3}) {
            SCOPED_TRACE("handed over at " + std::to_string(at));
            const run_result handed = travel_times(b, c, nodes, 4, at);
            ASSERT_EQ(handed.status, QEL_OK);
            EXPECT_EQ(handed.err, one.err);
            EXPECT_TRUE(same_bits(b, one.tt, handed.tt));
        }
    }
}

// One CPU-bound child process per processor, for the fixture's lifetime;
// each dies with the test process too.
class BusyMachine : public ::testing::Test {
protected:
    void SetUp() override
    {
        const pid_t parent = getpid();
        for (int k = 0; k < qel_available_processors(); ++k) {
            const pid_t child = fork();
            ASSERT_GE(child, 0) << std::strerror(errno);
            if (child == 0) {
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                if (getppid() != parent)
                    _exit(0);
                volatile unsigned long spin = 0;
                for (;;)
                    spin = spin + 1;
            }
            children_.push_back(child);
        }
    }

    void TearDown() override
    {
        for (const pid_t child : children_)
            kill(child, SIGKILL);
        for (const pid_t child : children_)
            waitpid(child, nullptr, 0);
    }

private:
    std::vector<pid_t> children_;
};

TEST_F(BusyMachine, EveryThreadCountGivesTheOneThreadsBits)
{
    // Fewer runs: a team beside busy processes waits long for its members.
    std::vector<grid_case> some{cases()[1], cases()[3]};
    some[0].stencils = {48};
    some[1].stencils = {8};
    expect_one_threads_bits(some, coarse, thread_counts({2, 7}));
}

}  // namespace
