/*
 * Runs the travel-time calculation from parameter check to finished grid on a small synthetic
 * ocean, and checks statuses, results and what a failed call leaves untouched. The ocean struct
 * owns the depths and offers two ways in: run replaces the depths with the times, while run_into
 * writes them to a separate array. The rate helper reads the same array, so the uncertainty tests
 * call it after run, when it holds times. Grids are compared byte by byte, since land comes out as
 * NaN and NaN is unequal to itself.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "arrivals/local_rate.h"
#include "engine/engine_fixture.h"

namespace {

constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();

TEST(CheckParams, RoundingAndRefusals)
{
    // One altered parameter set and the status it must give. The lambdas capture nothing, so they
    // convert to the plain function pointer.
    struct change {
        const char *what;
        void (*apply)(qel_params &);
        int status;
    };
    // The row with 8.5 tells the rounding rules apart: half to even would give 8, a permitted
    // count, but half away from zero gives 9, which is refused. Rows with two bad values show
    // which check comes first, since each check has its own status.
    const change changes[] = {
        {"defaults", [](qel_params &) {}, QEL_OK},
        {"nodes 7.5 rounds to 8", [](qel_params &p) { p.nodes = 7.5; }, QEL_OK},
        {"nodes 63.5 rounds to 64", [](qel_params &p) { p.nodes = 63.5; }, QEL_OK},
        {"nodes 8.5 rounds to 9", [](qel_params &p) { p.nodes = 8.5; }, QEL_ERR_NODES},
        {"nodes 12", [](qel_params &p) { p.nodes = 12; }, QEL_ERR_NODES},
        {"nodes NaN", [](qel_params &p) { p.nodes = nan_value; }, QEL_ERR_NODES},
        {"nodes checked before the radius",
         [](qel_params &p) { p.nodes = 12; p.search_radius = -1; }, QEL_ERR_NODES},
        {"radius -1e-300", [](qel_params &p) { p.search_radius = -1e-300; },
         QEL_ERR_SEARCH_RADIUS},
        {"radius NaN passes", [](qel_params &p) { p.search_radius = nan_value; }, QEL_OK},
        {"radius before search depth",
         [](qel_params &p) { p.search_radius = -1; p.search_depth = 1; }, QEL_ERR_SEARCH_RADIUS},
        {"search depth 0", [](qel_params &p) { p.search_depth = 0; }, QEL_OK},
        {"search depth 1e-300", [](qel_params &p) { p.search_depth = 1e-300; },
         QEL_ERR_SEARCH_DEPTH},
        {"search depth before verbosity",
         [](qel_params &p) { p.search_depth = 1; p.api_verbose = -1; }, QEL_ERR_SEARCH_DEPTH},
        {"verbose 2", [](qel_params &p) { p.api_verbose = 2; }, QEL_OK},
        {"verbose -0.4 rounds to 0", [](qel_params &p) { p.api_verbose = -0.4; }, QEL_OK},
        {"verbose -0.6 rounds to -1", [](qel_params &p) { p.api_verbose = -0.6; },
         QEL_ERR_VERBOSITY},
        {"verbosity before minimum depth",
         [](qel_params &p) { p.api_verbose = -1; p.min_depth = 1; }, QEL_ERR_VERBOSITY},
        {"min depth 0", [](qel_params &p) { p.min_depth = 0; }, QEL_OK},
        {"min depth 1e-300", [](qel_params &p) { p.min_depth = 1e-300; }, QEL_ERR_MIN_DEPTH},
    };
    for (const change &c : changes) {
        // Every row starts from fresh defaults and an empty workspace, so one change can't carry
        // over into the next.
        qel_params params = default_params();
        c.apply(params);
        qel_workspace ws{};
        EXPECT_EQ(qel_check_params(&ws, &params), c.status) << c.what;
    }
}

TEST(CheckParams, FlagsAreOnOnlyWhenTheyRoundToOne)
{
    struct flag_case {
        double value;
        int on;
    };
    // The flag is not a test for nonzero: 1.5 rounds to 2 and counts as off, as does -1, while 0.5
    // rounds up to 1 and counts as on.
    const flag_case cases[] = {{1, 1}, {0.5, 1}, {1.49, 1}, {1.5, 0}, {2, 0}, {0.49, 0}, {-1, 0}};
    for (const flag_case &c : cases) {
        qel_params params = default_params();
        params.substitute = c.value;
        params.no_bias = c.value;
        // The node count and verbosity are rounded (47.6 to 48, 2.4 to 2), but the radius and the
        // two depths must arrive as given, 0.75 included.
        params.nodes = 47.6;
        params.api_verbose = 2.4;
        params.search_radius = 0.75;
        params.search_depth = -20;
        params.min_depth = -3;
        qel_workspace ws{};
        ASSERT_EQ(qel_check_params(&ws, &params), QEL_OK);
        EXPECT_EQ(ws.substitute, c.on) << c.value;
        EXPECT_EQ(ws.no_bias, c.on) << c.value;
        EXPECT_EQ(ws.nodes, 48);
        EXPECT_EQ(ws.verbose, 2);
        EXPECT_EQ(ws.search_radius, 0.75);
        EXPECT_EQ(ws.search_depth, -20);
        EXPECT_EQ(ws.min_depth, -3);
    }
}

// A small gridline ocean, 0..2 E and 0..1 N at 0.1 degree (fine enough for
// neighbours within the rate's radius), depths varying by node so that
// neighbouring nodes have different travel-time rates.
struct ocean {
    // Gridline registration puts nodes on both edges, so 2 degrees at 0.1 need 21 columns and 1
    // degree needs 11 rows. The methods below pass 1 for gridline to match.
    qel_region region{0, 2, 0, 1};
    qel_grid_header header{21, 11, 21};
    std::vector<float> depths;
    ocean() : depths(21 * 11)
    {
        // Row i counts from the north in layout 0. The square makes the slope change from column
        // to column: column 10 of row 3 is 500 + 3700 + 33 = 4233 m deep.
        for (int i = 0; i < 11; ++i)
            for (int j = 0; j < 21; ++j)
                depths[j + i * 21] = -(500.0f + 37.0f * j * j + 11.0f * i);
    }
    // Positive values are land. The order here is row, then column, the reverse of rate_at.
    void land(int row, int col) { depths[col + row * 21] = 50.0f; }
    // Success overwrites depths with times, so a second run on the same object would take times
    // for depths. The count comes from lon alone, so lat must be as long, and sources keeps
    // pointers into both vectors after the call.
    int run(std::vector<double> &lon, std::vector<double> &lat, qel_sources &sources,
            qel_params &params, int layout = 0)
    {
        sources.lon = lon.data();
        sources.lat = lat.data();
        sources.count = static_cast<int>(lon.size());
        return qel_calc_traveltimes(&region, &header, 1, layout, depths.data(), &sources, &params);
    }
    // The same with the times into their own array, the depths left as they are.
    int run_into(std::vector<double> &lon, std::vector<double> &lat, qel_sources &sources,
                 qel_params &params, int layout, std::vector<float> &times) const
    {
        // The caller sizes times for the packed result, 21 * 11 values, whatever stride the depths
        // have.
        sources.lon = lon.data();
        sources.lat = lat.data();
        sources.count = static_cast<int>(lon.size());
        return qel_calc_traveltimes_into(&region, &header, 1, layout, depths.data(), times.data(),
                                         &sources, &params, 0);
    }
    qel_grid_geometry geometry() const
    {
        qel_grid_geometry g{};
        EXPECT_EQ(qel_init_geometry(&g, &region, &header, 1), QEL_OK);
        return g;
    }
    double rate_at(int col, int row) const
    {
        // Works on whatever depths holds at the moment: before run that is depths, afterwards
        // travel times.
        const qel_grid_geometry g = geometry();
        return qel_local_rate(&g, &header, depths.data(), col, row);
    }
};

TEST(CalcTraveltimes, FailuresLeaveTheDepthsAndUncertaintiesAlone)
{
    struct failure {
        const char *what;
        qel_region region;
        int layout;
        double nodes;
        double lon;
        int status;
    };
    // Each row breaks one thing. The last puts the epicentre at 0.3 E, 0.5 N, which is column 3
    // and row (1 - 0.5) / 0.1 = 5, the node made land below; the others keep off that node.
    const failure failures[] = {
        {"node count", {0, 2, 0, 1}, 0, 12, 0.5, QEL_ERR_NODES},
        {"region order", {2, 0, 0, 1}, 0, 64, 0.5, QEL_ERR_REGION_ORDER},
        {"layout", {0, 2, 0, 1}, 7, 64, 0.5, QEL_ERR_GRID_FORMAT},
        {"outside", {0, 2, 0, 1}, 0, 64, 2.5, QEL_ERR_EPICENTER_OUTSIDE},
        {"on land", {0, 2, 0, 1}, 0, 64, 0.3, QEL_ERR_EPICENTER_ON_LAND},
    };
    for (const failure &f : failures) {
        ocean o;
        o.region = f.region;
        o.land(5, 3);
        const std::vector<float> before = o.depths;
        std::vector<double> lon = {f.lon}, lat = {0.5};
        qel_sources sources{};
        // Recognisable values that a failing call must not replace, here and in params below.
        sources.uncertainty = 4.25;
        qel_params params = default_params();
        params.nodes = f.nodes;
        params.uncertainty = -7;
        EXPECT_EQ(o.run(lon, lat, sources, params, f.layout), f.status) << f.what;
        EXPECT_EQ(std::memcmp(o.depths.data(), before.data(), before.size() * sizeof(float)), 0)
            << f.what;
        EXPECT_EQ(sources.uncertainty, 4.25) << f.what;
        EXPECT_EQ(params.uncertainty, -7) << f.what;

        // The same failure through the other entry point, where the output array has to keep its
        // filling as well.
        std::vector<float> times(before.size(), 3.5f);
        EXPECT_EQ(o.run_into(lon, lat, sources, params, f.layout, times), f.status) << f.what;
        EXPECT_EQ(std::memcmp(o.depths.data(), before.data(), before.size() * sizeof(float)), 0)
            << f.what;
        EXPECT_EQ(times, std::vector<float>(before.size(), 3.5f)) << f.what;
        EXPECT_EQ(sources.uncertainty, 4.25) << f.what;
    }
}

TEST(CalcTraveltimes, EmptySourceListIsRefused)
{
    ocean o;
    std::vector<double> none;
    // The count is 0 and data() of an empty vector may be null, so the refusal is needed before a
    // coordinate is read.
    qel_sources sources{};
    qel_params params = default_params();
    EXPECT_EQ(o.run(none, none, sources, params), QEL_ERR_EPICENTER_OUTSIDE);
}

TEST(CalcTraveltimes, SeveralEpicentresGiveAMissingUncertainty)
{
    ocean o;
    std::vector<double> lon = {0.5, 1.2}, lat = {0.5, 0.3};
    qel_sources sources{};
    sources.uncertainty = 4.25;
    qel_params params = default_params();
    ASSERT_EQ(o.run(lon, lat, sources, params), QEL_OK);
    // Compared as bits, because a NaN would fail an ordinary equality even with itself. Widening
    // moves the 23 fraction bits of the float to the top of the double's 52, which leaves 29 zero
    // bits at the end.
    std::uint64_t bits;
    std::memcpy(&bits, &params.uncertainty, sizeof bits);
    EXPECT_EQ(bits, 0x7FFFFFFFE0000000u);  // the float 0x7FFFFFFF widened
    // With more than one epicentre the missing value goes to params, and the field in sources
    // stays as it was.
    EXPECT_EQ(sources.uncertainty, 4.25);
}

TEST(CalcTraveltimes, UncertaintyAtTheEpicentreNode)
{
    ocean o;
    // Longitude 361.02 is 1.02 after a full turn: 1.02 / 0.1 = 10.2 gives column 10, and (1 -
    // 0.69) / 0.1 = 3.1 gives row 3.
    std::vector<double> lon = {361.02}, lat = {0.69};  // node (1 E, 0.7 N): column 10, row 3
    qel_sources sources{};
    qel_params params = default_params();
    ASSERT_EQ(o.run(lon, lat, sources, params), QEL_OK);
    const double expected = o.rate_at(10, 3);
    // If the neighbours had the same rate, the equality below could not tell which node was used.
    ASSERT_NE(expected, o.rate_at(11, 3));
    ASSERT_NE(expected, o.rate_at(10, 2));
    EXPECT_EQ(params.uncertainty, expected);
    EXPECT_EQ(sources.uncertainty, expected);
    // An epicentre that isn't moved keeps its longitude as given, without being brought into the
    // region's range.
    EXPECT_EQ(lon[0], 361.02);
}

TEST(CalcTraveltimes, UncertaintyAtTheNodeMovedTo)
{
    ocean o;
    // Makes the nearest node land, so that the epicentre has to move. A radius of 0.1 degree
    // reaches the direct neighbours: column 11 is about 0.081 degrees from the given point, row 4
    // below about 0.092.
    o.land(3, 10);
    std::vector<double> lon = {1.02}, lat = {0.69};
    qel_sources sources{};
    qel_params params = default_params();
    params.substitute = 1;
    params.search_radius = 0.1;
    ASSERT_EQ(o.run(lon, lat, sources, params), QEL_OK);
    // Nearest wet node to (1.02, 0.69) around column 10, row 3: column 11.
    QEL_EXPECT_SAME_BITS(lon[0], qel_node_lon(o.geometry(), 11));
    // Compared with the library's own node position, not with 0.7, which may differ from the
    // computed latitude in the last bit.
    QEL_EXPECT_SAME_BITS(lat[0], qel_node_lat(o.geometry(), 3));
    const double expected = o.rate_at(11, 3);
    ASSERT_NE(expected, o.rate_at(10, 3));
    EXPECT_EQ(params.uncertainty, expected);
}

TEST(CalcTraveltimes, ResultIsWrittenRowsNorthFirst)
{
    // Southern row first in the input (layout 1) gives the same output as layout 0.
    ocean north_first;
    north_first.land(2, 15);
    // Copied after the land is set, so both grids describe the same sea before the rows are turned
    // over; the land in row 2 then sits in row 8 of the input.
    ocean south_first = north_first;
    for (int i = 0; i < 11; ++i)
        std::memcpy(&south_first.depths[(10 - i) * 21], &north_first.depths[i * 21],
                    21 * sizeof(float));
    std::vector<double> lon = {0.5}, lat = {0.5};
    std::vector<double> lon2 = lon, lat2 = lat;
    qel_sources sources{}, sources2{};
    qel_params params = default_params(), params2 = default_params();
    ASSERT_EQ(north_first.run(lon, lat, sources, params, 0), QEL_OK);
    ASSERT_EQ(south_first.run(lon2, lat2, sources2, params2, 1), QEL_OK);
    EXPECT_EQ(std::memcmp(north_first.depths.data(), south_first.depths.data(),
                          north_first.depths.size() * sizeof(float)),
              0);
    // Land stays NaN; no ocean node keeps its depth.
    EXPECT_TRUE(std::isnan(north_first.depths[15 + 2 * 21]));
    // Row 5, column 5 is the epicentre's own node, 1480 m deep in the input.
    EXPECT_NE(north_first.depths[5 + 5 * 21], -(500.0f + 37.0f * 25 + 55.0f));
}

TEST(CalcTraveltimes, ColumnsInNeedARowStrideThatHoldsTheResultRows)
{
    // Columns of 11 values (layout 2) with a stride of 11: the input reads well,
    // but the result, written in rows of 21 at that stride, would overlap itself.
    ocean rows;
    rows.land(2, 15);
    // The columns fill the first 231 of these 441 values. The comparison after the refused call
    // covers the unused rest too.
    std::vector<float> columns(21 * 21, 0.0f);
    for (int i = 0; i < 11; ++i)
        for (int j = 0; j < 21; ++j)
            columns[i + j * 11] = rows.depths[j + i * 21];
    ocean narrow;
    narrow.depths = columns;
    narrow.header.row_stride = 11;
    std::vector<double> lon = {0.5}, lat = {0.5};
    qel_sources sources{};
    qel_params params = default_params();
    EXPECT_EQ(narrow.run(lon, lat, sources, params, 2), QEL_ERR_GRID_FORMAT);
    EXPECT_EQ(std::memcmp(narrow.depths.data(), columns.data(), columns.size() * sizeof(float)), 0);

    // A stride of 21 holds both the columns and the result's rows.
    ocean wide;
    // Each column of 11 is followed by 10 unused values. The result's rows of 21 fit this stride
    // exactly and end up packed at the front, so the first 231 values can be compared with the
    // other grid.
    wide.depths.assign(21 * 21, 0.0f);
    for (int i = 0; i < 11; ++i)
        for (int j = 0; j < 21; ++j)
            wide.depths[i + j * 21] = rows.depths[j + i * 21];
    std::vector<double> lon2 = lon, lat2 = lat;
    qel_sources sources2{};
    qel_params params2 = default_params();
    ASSERT_EQ(rows.run(lon, lat, sources, params, 0), QEL_OK);
    ASSERT_EQ(wide.run(lon2, lat2, sources2, params2, 2), QEL_OK);
    EXPECT_EQ(std::memcmp(wide.depths.data(), rows.depths.data(), rows.depths.size() * sizeof(float)),
              0);
}

TEST(CalcTraveltimesInto, EveryLayoutGivesTheTimesInPlaceAndLeavesTheDepths)
{
    ocean rows;
    rows.land(2, 15);
    // Taken before the run below, which replaces the depths in rows with the reference times.
    const ocean north_first = rows;
    std::vector<double> lon = {0.5}, lat = {0.5};
    qel_sources sources{};
    qel_params params = default_params();
    ASSERT_EQ(rows.run(lon, lat, sources, params, 0), QEL_OK);

    // Each layout with a stride past its line, the gaps holding a value that
    // would show if it were read.
    struct form {
        int layout;
        bool by_columns;
        bool from_south;
    };
    // Bit 0 of the layout means the south comes first, bit 1 that the lines are columns.
    const form forms[] = {{0, false, false}, {1, false, true}, {2, true, false}, {3, true, true}};
    for (const form &f : forms) {
        SCOPED_TRACE("layout " + std::to_string(f.layout));
        ocean o = north_first;
        const int lines = f.by_columns ? 21 : 11;
        const int length = f.by_columns ? 11 : 21;
        // Rows take 11 lines of 24 values, columns 21 lines of 14. The filling of -1 would count
        // as very shallow sea, so reading a gap would alter the times.
        o.header.row_stride = length + 3;
        o.depths.assign(static_cast<std::size_t>(lines) * o.header.row_stride, -1.0f);
        for (int i = 0; i < 11; ++i)
            for (int j = 0; j < 21; ++j) {
                const int row = f.from_south ? 10 - i : i;
                // The land node at row 2, column 15 goes in layout 3 to row 10 - 2 = 8, and so to
                // index 8 + 15 * 14 = 218.
                const int at = f.by_columns ? row + j * o.header.row_stride
                                            : j + row * o.header.row_stride;
                o.depths[at] = north_first.depths[j + i * 21];
            }
        const std::vector<float> before = o.depths;
        // The times come out as packed rows, north first, for each of the four layouts, so one
        // reference serves them all.
        std::vector<float> times(21 * 11, 0.0f);
        std::vector<double> lon2 = {0.5}, lat2 = {0.5};
        qel_sources sources2{};
        qel_params params2 = default_params();
        ASSERT_EQ(o.run_into(lon2, lat2, sources2, params2, f.layout, times), QEL_OK);
        EXPECT_EQ(std::memcmp(times.data(), rows.depths.data(), times.size() * sizeof(float)), 0);
        EXPECT_EQ(std::memcmp(o.depths.data(), before.data(), before.size() * sizeof(float)), 0);
        EXPECT_EQ(sources2.uncertainty, sources.uncertainty);
        EXPECT_EQ(params2.uncertainty, params.uncertainty);
    }
}

TEST(CalcTraveltimesInto, LinesCloserThanTheirLengthAreRefused)
{
    // Rows of 21 at a stride of 20, and columns of 11 at a stride of 10, would overlap.
    for (const auto &[layout, stride] : {std::pair{0, 20}, std::pair{1, 20}, std::pair{2, 10},
                                         std::pair{3, 10}}) {
        ocean o;
        // Even at the shorter stride the last line would end inside the 231 depths (10 * 20 + 21 =
        // 221 for rows), so it is the overlap that calls for the refusal, not a buffer that is too
        // short.
        o.header.row_stride = stride;
        const std::vector<float> before = o.depths;
        std::vector<float> times(21 * 11, 3.5f);
        std::vector<double> lon = {0.5}, lat = {0.5};
        qel_sources sources{};
        qel_params params = default_params();
        EXPECT_EQ(o.run_into(lon, lat, sources, params, layout, times), QEL_ERR_GRID_FORMAT)
            << "layout " << layout;
        EXPECT_EQ(times, std::vector<float>(21 * 11, 3.5f)) << "layout " << layout;
    }
}

TEST(CalcTraveltimes, ProgressLinesOnlyWhenVerbose)
{
    for (const double verbose : {0.0, 1.0, 2.0}) {
        ocean o;
        std::vector<double> lon = {0.5}, lat = {0.5};
        qel_sources sources{};
        qel_params params = default_params();
        params.api_verbose = verbose;
        // Output is fetched straight after the run, before the assertion on the status, so a
        // failure there can't leave the capture switched on.
        testing::internal::CaptureStderr();
        const int status = o.run(lon, lat, sources, params);
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_EQ(status, QEL_OK);
        const std::size_t slowness = err.find("QEL: Calculate slowness.\n");
        const std::size_t offsets = err.find("QEL: Initialize various offsets.\n");
        const std::size_t solver = err.find("QEL: Calculate qel.\n");
        if (verbose == 0) {
            EXPECT_EQ(err.find("QEL: "), std::string::npos) << err;
        } else {
            // Nothing may come before the slowness line on the error stream.
            EXPECT_EQ(slowness, 0u) << err;
            // The order checks below need these two first: npos is the largest value of its type,
            // so a missing line would pass as a late one.
            EXPECT_NE(offsets, std::string::npos) << err;
            EXPECT_NE(solver, std::string::npos) << err;
            EXPECT_LT(slowness, offsets);
            EXPECT_LT(offsets, solver);
        }
    }
}

}  // namespace
