// Values at the ends of the number range, straight at the library: each call
// must come back, with a status or a defined value, and never run into
// undefined arithmetic (the sanitizer build checks that).
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "grid/source_remark.h"
#include "qel.h"

namespace {

// 2^63: a turn of 360 degrees is below half the spacing of doubles here.
const double far_west = std::ldexp(1.0, 63);
const double spacing = std::ldexp(1.0, 11);  // between doubles just above far_west

// Runs body in a child that must end normally within a few seconds; body ends
// the child with another code to report a wrong answer.
template <typename Body>
void expect_returns(Body body)
{
    EXPECT_EXIT(
        {
            alarm(5);
            body();
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "");
}

TEST(ExtremeValues, YearsBeforeWhatTheCalendarHoldsGiveMinusOne)
{
    for (int year : {INT_MIN, INT_MIN + 1, INT_MIN + 1899})
        for (int utc : {0, 1})
            EXPECT_EQ(qel_make_time(year, 1, 1, 0, 0, 0, utc), -1) << year;
    // The field checks still come first.
    EXPECT_EQ(qel_make_time(INT_MIN, 13, 1, 0, 0, 0, 1), QEL_ERR_MONTH);
}

TEST(ExtremeValues, RemarkDatesAtTheEndsOfInt)
{
    // Each calendar field in turn at INT_MIN and INT_MAX: no origin time.
    const char *fields[] = {"%s 11 2011 5 46 24", "3 %s 2011 5 46 24", "3 11 2011 %s 46 24",
                            "3 11 2011 5 %s 24", "3 11 2011 5 46 %s"};
    for (const char *layout : fields) {
        for (const char *extreme : {"-2147483648", "2147483647"}) {
            char date[64];
            std::snprintf(date, sizeof date, layout, extreme);
            char remark[qel_remark_bytes] = {};
            std::snprintf(remark, sizeof remark, "142.5 38.25 %s 0.0125 [x, y (UTC)]", date);
            double lon = 0, lat = 0;
            qel_sources sources{};
            sources.lon = &lon;
            sources.lat = &lat;
            qel_read_source_remark(remark, &sources);
            EXPECT_EQ(sources.count, 1) << remark;
            EXPECT_EQ(sources.origin_time, 0) << remark;
            EXPECT_EQ(lon, 142.5);
        }
    }
}

// A grid 10 nodes wide, 2048 degrees apart, whose west edge is 2^63.
struct far_grid {
    qel_region region{far_west, far_west + 10 * spacing, 0, 2};
    qel_grid_header header{11, 3, 11};
    std::vector<float> values = std::vector<float>(33, -1000.0f);
};

TEST(ExtremeValues, StationWhereNoTurnMovesItsLongitude)
{
    // One spacing east or west of the edge: subtracting or adding 360 leaves
    // the number as it is.
    for (double lon : {far_west + spacing, far_west - spacing}) {
        expect_returns([lon] {
            far_grid g;
            std::vector<float> hours(33, 1.0f);
            qel_station station{};
            station.lon = lon;
            station.lat = 1;
            const int status = qel_calc_etas(&g.region, &g.header, 1, hours.data(), nullptr, 0, 1,
                                             &station);
            if (status != QEL_OK && status != QEL_ERR_STATION_OUTSIDE)
                std::_Exit(100 + status);
        });
    }
}

TEST(ExtremeValues, EpicentreWhereNoTurnMovesItsLongitude)
{
    for (double lon : {far_west + spacing, far_west - spacing}) {
        expect_returns([lon] {
            far_grid g;
            double lon_deg = lon, lat_deg = 1;
            qel_sources sources{};
            sources.lon = &lon_deg;
            sources.lat = &lat_deg;
            sources.count = 1;
            qel_params params{};
            params.nodes = 8;
            const int status = qel_calc_traveltimes(&g.region, &g.header, 1, 0, g.values.data(),
                                                    &sources, &params);
            // Nothing can start west of the grid.
            if (lon < far_west && status != QEL_ERR_EPICENTER_OUTSIDE)
                std::_Exit(100 + status);
        });
    }
}

TEST(ExtremeValues, SubRegionFarBeyondTheGrid)
{
    // West edge 1e20, where doubles lie 16384 apart: the one exact step that
    // brings a far bound near cannot land near it, and turns of 360 from where
    // it lands would take some 10^17 steps. One column: wider grids there are
    // no grids on the sphere.
    const std::string path =
        (std::filesystem::temp_directory_path() / ("qel-far-" + std::to_string(getpid()) + ".b"))
            .string();
    {
        char header[892] = {};
        const int32_t ints[3] = {1, 3, 0};
        const double doubles[10] = {1e20, 1e20, 0, 2, 0, 0, 1, 1, 1, 0};
        std::memcpy(header, ints, sizeof ints);
        std::memcpy(header + 12, doubles, sizeof doubles);
        std::ofstream out(path, std::ios::binary);
        out.write(header, sizeof header);
        const std::vector<float> values(3, -100.0f);
        out.write(reinterpret_cast<const char *>(values.data()), 3 * sizeof(float));
    }
    for (double bound : {1e300, -1e300, 1e25}) {
        expect_returns([&path, bound] {
            qel_region region{bound, bound, 0, 1};
            qel_grid_header header{};
            int gridline = 0;
            float *grid = nullptr;
            const int status = qel_load_gmtgrid(path.c_str(), &region, &header, &gridline,
                                                QEL_TYPE_FLOAT, nullptr, &grid);
            qel_free(grid);
            if (status != QEL_ERR_SUBREGION)
                std::_Exit(100 + status);
        });
    }
    std::filesystem::remove(path);
}

}  // namespace
