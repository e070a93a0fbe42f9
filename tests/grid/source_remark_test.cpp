// The source description in a travel-time grid's remark, written by
// qel_save_gmtgrid and read back by qel_load_gmtgrid.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

#include "grid/grid_files.h"
#include "grid/grid_load.h"
#include "grid/source_remark.h"
#include "qel.h"

using namespace grid_test;

namespace {

constexpr int64_t tohoku_utc = 1299822384;  // 2011-03-11 05:46:24 UTC

class SourceRemark : public ::testing::Test {
protected:
    temp_dir dir;
    tz_guard tz;

    // Saves a 2 x 2 grid with this source.
    int save(const std::string &path, int type, source src)
    {
        const qel_region region{0, 1, 0, 1};
        const qel_grid_header header{2, 2, 2};
        const qel_sources s = src.record();
        const std::vector<float> grid{1, 2, 3, 4};
        return qel_save_gmtgrid(path.c_str(), &region, &header, 1, type, &s, grid.data());
    }

    // The remark such a grid carries.
    std::string remark_of(source src)
    {
        const std::string path = dir.file("saved.b");
        EXPECT_EQ(save(path, QEL_TYPE_FLOAT, src), 0);
        return get_text(read_file(path), 732, 160);
    }

    std::string write(const std::string &name, const std::vector<unsigned char> &bytes)
    {
        const std::string path = dir.file(name);
        write_file(path, bytes);
        return path;
    }

    // A 2 x 2 grid file whose remark is this text.
    std::string with_remark(const std::string &remark)
    {
        raw_header h = make_header(2, 2, 0.0, 1.0, 1.0, true);
        h.remark = remark;
        return write("remark.b", grid_bytes(h, std::vector<float>{1, 2, 3, 4}));
    }
};

TEST_F(SourceRemark, WrittenInItsTimeBase)
{
    setenv("TZ", "EST5", 1);  // five hours west, no daylight saving
    tzset();
    source utc;
    utc.origin_time = tohoku_utc;
    utc.origin_utc = 1;
    EXPECT_EQ(remark_of(utc),
              "142.5 38.25 3 11 2011 5 46 24 0.0125 [x, y, M, D, Y, hh, mm, ss (UTC), rate (s/km)]");

    source local = utc;
    local.origin_utc = 0;
    EXPECT_EQ(remark_of(local), "142.5 38.25 3 11 2011 0 46 24 0.0125 [x, y, M, D, Y, hh, mm, "
                                "ss (local), rate (s/km)]");

    // The mean of several epicentres, summed in order.
    source extended;
    extended.lon = {140.0, 141.0, 145.0};
    extended.lat = {36.0, 38.5, 40.0};
    extended.uncertainty = 0;
    EXPECT_EQ(remark_of(extended),
              "142 38.1667 0 0 0 0 0 0 0 [x, y, M, D, Y, hh, mm, ss, rate (s/km)]");

    // Epicentres on either side of the date line: their mean lies on it.
    source seam;
    seam.lon = {179.0, -179.0};
    seam.lat = {45.0, 45.0};
    seam.uncertainty = 0;
    EXPECT_EQ(remark_of(seam), "180 45 0 0 0 0 0 0 0 [x, y, M, D, Y, hh, mm, ss, rate (s/km)]");

    // A time without a calendar form is written as no origin time.
    source unconvertible = utc;
    unconvertible.origin_time = std::numeric_limits<int64_t>::max();
    EXPECT_EQ(remark_of(unconvertible),
              "142.5 38.25 0 0 0 0 0 0 0.0125 [x, y, M, D, Y, hh, mm, ss, rate (s/km)]");

    // Numbers at their widest stay inside the field, which keeps its zero.
    source wide = utc;
    wide.lon = {-1.2345678901234567e-300};
    wide.lat = {-std::numeric_limits<double>::max()};
    wide.uncertainty = -std::numeric_limits<double>::denorm_min();
    const std::string text = remark_of(wide);
    EXPECT_LT(text.size(), 160u);
    EXPECT_EQ(text.rfind("-1.23457e-300 -1.79769e+308 3 11 2011 5 46 24 -4.94066e-324 [", 0), 0u)
        << text;
}

TEST(MeanLongitude, AcrossTheDateLineAndToTheBitElsewhere)
{
    // Lists that need no turn: the plain mean, summed in order, to the bit.
    for (const std::vector<double> &lon :
         {std::vector<double>{142.37, 142.51, 142.9}, {0.1, 0.2, 0.4}, {179, 181}, {170, 200},
          {-179.5, 0.25, 0.5}, {359.9, 359.7}, {1e-300, -3e-300}}) {
        double sum = 0;
        for (double x : lon)
            sum += x;
        EXPECT_EQ(qel_mean_longitude(lon.data(), static_cast<int>(lon.size())), sum / lon.size())
            << lon[0] << " " << lon[1];
    }
    // Lists across the seam of the first one's range: each taken within 180
    // degrees of the first, the mean brought into (-180, 180] or [0, 360).
    const struct {
        std::vector<double> lon;
        double mean;
    } cases[] = {
        {{179, -179}, 180},
        {{-179, 179}, 180},
        {{170, -170, -170, -170}, -175},
        {{-170, 170, 170, 170}, 175},
        {{-179.5, 0.25, 180}, -119.75},
        {{359, 1}, 0},
        {{1, 359}, 0},
        {{350, 10, 20}, 6.6666666666666667},
        {{190, -170}, 190},  // the same point, in the first one's terms
        {{10, 370, 730}, 10},  // whole turns taken off
    };
    for (const auto &c : cases)
        EXPECT_NEAR(qel_mean_longitude(c.lon.data(), static_cast<int>(c.lon.size())), c.mean,
                    1e-12)
            << c.lon[0] << " " << c.lon[1];
    const double not_a_number[] = {NAN, 10};
    EXPECT_TRUE(std::isnan(qel_mean_longitude(not_a_number, 2)));
}

constexpr int kept_utc = 7;  // origin_utc preset, to see whether it is touched

TEST_F(SourceRemark, OriginTimeComesBackInEitherBase)
{
    setenv("TZ", "EST5", 1);
    tzset();
    struct row {
        int64_t origin_time;
        int origin_utc;
        int64_t loaded_time;
        int loaded_utc;
    };
    for (const row &t : {row{tohoku_utc, 1, tohoku_utc, 1}, row{tohoku_utc, 0, tohoku_utc, 0},
                         row{0, 1, 0, 5}, row{0, 0, 0, 5}, row{-86400, 1, -86400, 1}}) {
        SCOPED_TRACE(testing::Message() << t.origin_time << " utc " << t.origin_utc);
        source src;
        src.origin_time = t.origin_time;
        src.origin_utc = t.origin_utc;
        const std::string path = dir.file("base.i2");
        ASSERT_EQ(save(path, QEL_TYPE_SHORT, src), 0);
        qel_sources preset{};
        preset.origin_utc = 5;
        load_result r(path, whole_grid, QEL_TYPE_SHORT, true, preset);
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(r.sources.origin_time, t.loaded_time);
        EXPECT_EQ(r.sources.origin_utc, t.loaded_utc);
    }
}

TEST_F(SourceRemark, DescriptionWithOriginTimeInEitherBase)
{
    setenv("TZ", "EST5", 1);  // five hours west, no daylight saving
    tzset();
    struct row {
        const char *remark;
        int64_t origin_time;
        int origin_utc;
    };
    const row rows[] = {
        {"142.5 38.25 3 11 2011 5 46 24 0.0125 [x, y, M, D, Y, hh, mm, ss (UTC), rate (s/km)]",
         tohoku_utc, 1},
        {"142.5 38.25 3 11 2011 5 46 24 0.0125 [x, y, M, D, Y, hh, mm, ss (local), rate (s/km)]",
         tohoku_utc + 5 * 3600, 0},
        {"142.5 38.25 0 0 0 0 0 0 0.0125 [x, y, M, D, Y, hh, mm, ss, rate (s/km)]", 0, kept_utc},
        // "local" is looked for first.
        {"142.5 38.25 3 11 2011 5 46 24 0.0125 UTC local", tohoku_utc + 5 * 3600, 0},
        // A date that qel_make_time would refuse is no origin time.
        {"142.5 38.25 13 11 2011 5 46 24 0.0125 (UTC)", 0, kept_utc},
        {"142.5 38.25 3 11 2011 5 46 60 0.0125 (UTC)", 0, kept_utc},
    };
    for (const row &t : rows) {
        SCOPED_TRACE(t.remark);
        qel_sources preset{};
        preset.origin_utc = kept_utc;
        preset.origin_time = 99;
        load_result r(with_remark(t.remark), whole_grid, QEL_TYPE_FLOAT, true, preset);
        ASSERT_EQ(r.status, 0);
        ASSERT_NE(r.sources.lon, nullptr);
        ASSERT_NE(r.sources.lat, nullptr);
        EXPECT_EQ(r.sources.count, 1);
        EXPECT_EQ(r.sources.lon[0], 142.5);
        EXPECT_EQ(r.sources.lat[0], 38.25);
        EXPECT_EQ(r.sources.uncertainty, 0.0125);
        EXPECT_EQ(r.sources.origin_time, t.origin_time);
        EXPECT_EQ(r.sources.origin_utc, t.origin_utc);
    }
}

TEST_F(SourceRemark, ForeignRemarkGivesNoEpicentreAndNoOriginTime)
{
    for (const char *remark : {"", "Produced by grdmath", "142.5 38.25 3 11 2011 (UTC)",
                               "142.5 38.25 3 11 99999999999 5 46 24 0.0125 (UTC)",
                               "x 142.5 38.25 3 11 2011 5 46 24 0.0125 (UTC)"}) {
        SCOPED_TRACE(remark);
        qel_sources preset{};
        preset.origin_utc = kept_utc;
        preset.origin_time = 99;
        preset.uncertainty = 3;
        preset.count = 5;
        load_result r(with_remark(remark), whole_grid, QEL_TYPE_FLOAT, true, preset);
        ASSERT_EQ(r.status, 0);
        ASSERT_NE(r.sources.lon, nullptr);
        ASSERT_NE(r.sources.lat, nullptr);
        EXPECT_EQ(r.sources.count, 0);
        EXPECT_TRUE(std::isnan(r.sources.lon[0]));
        EXPECT_TRUE(std::isnan(r.sources.lat[0]));
        EXPECT_TRUE(std::isnan(r.sources.uncertainty));
        EXPECT_EQ(r.sources.origin_time, 0);
        EXPECT_EQ(r.sources.origin_utc, kept_utc);
    }
}

TEST_F(SourceRemark, RemarkFillingAllItsBytesIsReadNoFurther)
{
    // 160 characters without a zero, the uncertainty's last digit in the last
    // byte; the values follow the header in the file, so the bytes after the
    // field are digits too ("UTC" among them in a wider reading).
    std::string remark = "142.5 38.25 3 11 2011 5 46 24 0.0125";
    remark.insert(0, 160 - remark.size(), ' ');
    ASSERT_EQ(remark.size(), 160u);
    raw_header h = make_header(2, 2, 0.0, 1.0, 1.0, true);
    h.remark = remark;
    std::vector<unsigned char> bytes = header_bytes(h);
    for (char c : std::string("99 (UTC)"))
        bytes.push_back(static_cast<unsigned char>(c));
    const std::string path = write("full_remark.i2", bytes);
    load_result r(path, whole_grid, QEL_TYPE_SHORT, true);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.sources.count, 1);
    EXPECT_EQ(r.sources.uncertainty, 0.0125);
    EXPECT_EQ(r.sources.origin_time, 0);
}

TEST_F(SourceRemark, SourceArraysReplaceThePointersHeld)
{
    double old_lon[3] = {1, 2, 3};
    double old_lat[3] = {4, 5, 6};
    qel_sources preset{};
    preset.lon = old_lon;
    preset.lat = old_lat;
    preset.count = 3;
    load_result r(with_remark("10 20 0 0 0 0 0 0 0.5 [x]"), whole_grid, QEL_TYPE_FLOAT, true,
                  preset);
    ASSERT_EQ(r.status, 0);
    EXPECT_NE(r.sources.lon, old_lon);
    EXPECT_NE(r.sources.lat, old_lat);
    EXPECT_EQ(r.sources.count, 1);
    EXPECT_EQ(r.sources.lon[0], 10.0);
    EXPECT_EQ(r.sources.lat[0], 20.0);
    EXPECT_EQ(old_lon[0], 1.0);  // the caller's arrays are left alone
}

}  // namespace
