// The ETA table and the TideTool lines, written to a file and read back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "qel.h"
#include "support/scoped_tz.h"

namespace {

namespace fs = std::filesystem;

// Stations with known values go to qel_report_etas, and the text it writes is compared with
// expected lines down to the blanks. The origin chooses the arrival column: 0 gives times relative
// to the event, a nonzero value gives instants, in UTC with QEL_REPORT_UTC and otherwise in the
// zone of TZ. The fixture supplies a temporary directory and report(), which writes and reads back
// in one step. Since TZ belongs to the whole process, the tests of instants set it first and then
// check that the writer left it as it was.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr int64_t tohoku_utc = 1299822384;  // 2011-03-11 05:46:24 UTC

// The headers stop before the line end because "||-DEPTH-m-" may still follow them; the tests add
// the line end themselves.
const std::string relative_header =
    "---LAT---||---LON---||-------STATION-------||--ARRIVAL--||--OFF-km-||-ERR-s/km-";
const std::string utc_header =
    "---LAT---||---LON---||-------STATION-------||------UTC-ARRIVAL-------||--OFF-km-||-ERR-s/km-";
const std::string local_header =
    "---LAT---||---LON---||-------STATION-------||--------ARRIVAL---------||--OFF-km-||-ERR-s/km-";

// report() uses one file name inside dir_, so a second call in the same test replaces the text of
// the first.
class EtaReport : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the generated name over the six X characters, so it needs a writable
        // buffer and not a literal.
        std::string pattern = (fs::temp_directory_path() / "qel-report-XXXXXX").string();
        // dir_ is set only after this succeeds. On failure the test body is skipped and TearDown
        // finds an empty path instead of the unfilled pattern.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // The report as written to a fresh file.
    std::string report(const std::vector<qel_station> &stations, int64_t origin, unsigned flags,
                       int expected_status = QEL_OK)
    {
        const fs::path path = dir_ / "eta.txt";
        // EXPECT and not ASSERT, because gtest's fatal checks return without a value and this
        // method returns a string. The text is read back even when the status is wrong.
        EXPECT_EQ(qel_report_etas(path.c_str(), int(stations.size()), stations.data(), origin,
                                  flags),
                  expected_status);
        std::ifstream in(path);
        std::stringstream text;
        // From an empty file this inserts nothing and sets the fail bit of text; str() still gives
        // "", which the TideTool case of EmptyList expects.
        text << in.rdbuf();
        return text.str();
    }

    fs::path dir_;
};

// Takes longitude first, although the table prints latitude first. Node position and depth stay
// zero, which the writer takes as no searched node and no depth column. Offset and error rate are
// fixed so that one suffix fits the plain rows.
qel_station station(double lon, double lat, const char *name, double time_h)
{
    qel_station s{};
    s.lon = lon;
    s.lat = lat;
    s.name = name;
    s.travel_time = time_h;
    s.offset_km = 12.5;
    s.error_rate = 3.25;
    return s;
}

// Everything of a table line before and after the arrival column.
const std::string hilo_prefix = "  19.7300  -155.0600                  Hilo  ";
// Holds the 12.5 and 3.25 set by station(), at three and two decimals; change them together.
const std::string hilo_suffix = "     12.500        3.25\n";

TEST_F(EtaReport, RelativeArrivalColumn)
{
    struct row {
        double time_h;
        unsigned flags;
        const char *arrival;
    };
    // In the h m s form 0.1 h is 360 s, so 6 minutes, and 1/32 h is 112.5 s, cut to 1m 52s. A unit
    // bit replaces it with a bare number of six significant digits and no padding. With several
    // unit bits set, hours win over minutes and minutes over seconds. NaN, or a time too large to
    // split such as 1e300, gives N/A.
    const row cases[] = {
        {1.5, 0, " 1h 30m 00s"},
        {0.1, 0, " 0h 06m 00s"},
        {12.25, 0, "12h 15m 00s"},
        {1.0 / 7200, 0, " 0h 00m 00s"},  // seconds are cut
        {1.0 / 32, 0, " 0h 01m 52s"},
        {1.5, QEL_REPORT_HOURS, "1.5"},
        {1.5, QEL_REPORT_MINUTES, "90"},
        {1.5, QEL_REPORT_SECONDS, "5400"},
        {1.5, QEL_REPORT_MINUTES | QEL_REPORT_SECONDS, "90"},
        {1.5, QEL_REPORT_HOURS | QEL_REPORT_MINUTES | QEL_REPORT_SECONDS, "1.5"},
        {7.929551, QEL_REPORT_HOURS, "7.92955"},
        {1.5, QEL_REPORT_UTC, " 1h 30m 00s"},
        {nan, 0, "    N/A    "},
        {nan, QEL_REPORT_MINUTES, "    N/A    "},
        {1e300, 0, "    N/A    "},
    };
    for (const row &c : cases) {
        SCOPED_TRACE(testing::Message() << c.time_h << " flags " << c.flags);
        const std::string out = report({station(-155.06, 19.73, "Hilo", c.time_h)}, 0, c.flags);
        EXPECT_EQ(out, relative_header + "\n" + hilo_prefix + c.arrival + hilo_suffix);
    }
}

TEST_F(EtaReport, ArrivalInstants)
{
    struct row {
        // A null pointer stands for TZ not being set at all.
        const char *tz;
        int64_t origin;
        double time_h;
        unsigned flags;
        const std::string *header;
        const char *arrival;
    };
    // The origin 05:46:24 plus half an hour is 06:16:24 UTC, 15:16:24 at JST-9 and 01:16:24 in
    // EST, as summer time starts only on 13 March 2011. Instants round where the relative form
    // cuts: 112.5 s becomes 113 s, hence 05:48:17. An origin of -1 is a real instant, since only 0
    // means no origin. INT64_MAX plus half an hour does not fit the integer and must end as N/A.
    const row cases[] = {
        {"JST-9", tohoku_utc, 0.5, QEL_REPORT_UTC, &utc_header, " Fri Mar 11 06:16:24 2011"},
        {nullptr, tohoku_utc, 0.5, QEL_REPORT_UTC, &utc_header, " Fri Mar 11 06:16:24 2011"},
        // 112.5 s: the half second goes up.
        {"UTC", tohoku_utc, 1.0 / 32, QEL_REPORT_UTC, &utc_header,
         " Fri Mar 11 05:48:17 2011"},
        // The unit bits do not apply to instants.
        {"UTC", tohoku_utc, 0.5, QEL_REPORT_UTC | QEL_REPORT_MINUTES, &utc_header,
         " Fri Mar 11 06:16:24 2011"},
        {"JST-9", tohoku_utc, 0.5, 0, &local_header, " Fri Mar 11 15:16:24 2011"},
        {"EST5EDT,M3.2.0,M11.1.0", tohoku_utc, 0.5, QEL_REPORT_HOURS, &local_header,
         " Fri Mar 11 01:16:24 2011"},
        // Summer time: the wall clock of the day.
        {"EST5EDT,M3.2.0,M11.1.0", 1310000000, 0, 0, &local_header,
         " Wed Jul 06 20:53:20 2011"},
        {"UTC", 1298970307, 0, QEL_REPORT_UTC, &utc_header, " Tue Mar 01 09:05:07 2011"},
        {"UTC", -1, 0, QEL_REPORT_UTC, &utc_header, " Wed Dec 31 23:59:59 1969"},
        {"UTC", 4102444800, 0, QEL_REPORT_UTC, &utc_header, " Fri Jan 01 00:00:00 2100"},
        {"UTC", tohoku_utc, nan, QEL_REPORT_UTC, &utc_header, "           N/A          "},
        // Past year 9999: no four-digit year to write.
        {"UTC", tohoku_utc, 1e8, QEL_REPORT_UTC, &utc_header, "           N/A          "},
        {"UTC", tohoku_utc, 1e300, QEL_REPORT_UTC, &utc_header, "           N/A          "},
        {"UTC", INT64_MAX, 0.5, QEL_REPORT_UTC, &utc_header, "           N/A          "},
    };
    for (const row &c : cases) {
        SCOPED_TRACE(testing::Message() << (c.tz ? c.tz : "TZ unset") << " " << c.origin << " + "
                                        << c.time_h << " h");
        // Must be set before the report is written, because the local rows are formatted in this
        // zone.
        const scoped_tz zone(c.tz);
        const std::string out =
            report({station(-155.06, 19.73, "Hilo", c.time_h)}, c.origin, c.flags);
        EXPECT_EQ(out, *c.header + "\n" + hilo_prefix + c.arrival + hilo_suffix);
        // The UTC switch leaves TZ as it found it.
        const char *after = std::getenv("TZ");
        // Unset and empty are different states: a TZ put back as an empty string would fail the
        // null check.
        if (c.tz)
            EXPECT_STREQ(after, c.tz);
        else
            EXPECT_EQ(after, nullptr);
    }
}

TEST_F(EtaReport, UtcBitWithoutOriginLeavesTheZoneAlone)
{
    const scoped_tz zone("JST-9");
    const std::string out = report({station(-155.06, 19.73, "Hilo", 1.5)}, 0, QEL_REPORT_UTC);
    // Comparing one character past the header shows that the line ends there, with no depth column
    // added.
    EXPECT_EQ(out.substr(0, relative_header.size() + 1), relative_header + "\n");
    EXPECT_STREQ(std::getenv("TZ"), "JST-9");
}

TEST_F(EtaReport, PositionNameNumbersAndDepthColumn)
{
    // With a node position set, the table shows the node instead of the station: 19.73 and -155.06
    // print as 19.8000 and 204.9000.
    qel_station searched = station(-155.06, 19.73, "Hilo", 1.5);
    searched.node_lon = 204.9;
    searched.node_lat = 19.8;
    searched.depth = -123.45;
    qel_station unnamed = station(144.65, -13.44, nullptr, 2.0);
    unnamed.offset_km = nan;
    // The sign bit of a NaN must not reach the text; both NaNs print as plain NaN.
    unnamed.error_rate = -nan;
    qel_station on_equator = station(10, 0, "Equator", 3.0);
    on_equator.node_lon = 10.5;  // a searched node on the equator still shows

    // One station with a depth adds the column to the whole table, so the other two rows print
    // 0.0. The null name prints as N/A, right-aligned like a name.
    EXPECT_EQ(report({searched, unnamed, on_equator}, 0, 0),
              relative_header + "||-DEPTH-m-\n" +
                  "  19.8000   204.9000                  Hilo   1h 30m 00s"
                  "     12.500        3.25    -123.5\n"
                  " -13.4400   144.6500                   N/A   2h 00m 00s"
                  "        NaN         NaN       0.0\n"
                  "   0.0000    10.5000               Equator   3h 00m 00s"
                  "     12.500        3.25       0.0\n");

    // Without any depth there is no column; a NaN depth counts as one.
    searched.depth = 0;
    EXPECT_EQ(report({searched}, 0, 0), relative_header + "\n" +
                                            "  19.8000   204.9000                  Hilo"
                                            "   1h 30m 00s     12.500        3.25\n");
    searched.depth = nan;
    EXPECT_EQ(report({searched}, 0, 0), relative_header + "||-DEPTH-m-\n" +
                                            "  19.8000   204.9000                  Hilo"
                                            "   1h 30m 00s     12.500        3.25       NaN\n");
}

TEST_F(EtaReport, TideToolLines)
{
    qel_station named = station(-155.06, 19.73, "Hilo", 7.92955);
    qel_station unnamed = station(144.65, 13.44, nullptr, nan);
    unnamed.offset_km = nan;
    // The unit bit, the UTC bit and the origin have no effect on TideTool lines, whose times stay
    // in hours.
    const unsigned flags = QEL_REPORT_TIDETOOL | QEL_REPORT_MINUTES;
    // A null name drops its field altogether, so the NaN in the third field of the second line is
    // the time and not a name.
    EXPECT_EQ(report({named, unnamed}, tohoku_utc, flags | QEL_REPORT_UTC),
              "-155.06\t19.73\tHilo\t7.92955\n"
              "144.65\t13.44\tNaN\n");
    // A depth on one station appends depth and offset to both lines; the second then shows its
    // zero depth and NaN offset. The node position replaces the station's here too.
    named.depth = -4000;
    named.node_lon = -155.1;
    named.node_lat = 19.7;
    EXPECT_EQ(report({named, unnamed}, 0, flags),
              "-155.1\t19.7\tHilo\t7.92955\t-4000\t12.5\n"
              "144.65\t13.44\tNaN\t0\tNaN\n");
}

TEST_F(EtaReport, EmptyList)
{
    // The table header is written even with no rows, while TideTool output has no header and
    // leaves the file empty.
    EXPECT_EQ(report({}, 0, 0), relative_header + "\n");
    EXPECT_EQ(report({}, tohoku_utc, QEL_REPORT_UTC), utc_header + "\n");
    EXPECT_EQ(report({}, 0, QEL_REPORT_TIDETOOL), "");
}

TEST_F(EtaReport, OutputTargets)
{
    // An empty path is standard output.
    const std::vector<qel_station> one{station(-155.06, 19.73, "Hilo", 1.5)};
    // Capturing works on the file descriptor, so it also catches output written through C stdio.
    testing::internal::CaptureStdout();
    EXPECT_EQ(qel_report_etas("", 1, one.data(), 0, 0), QEL_OK);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              relative_header + "\n" + hilo_prefix + " 1h 30m 00s" + hilo_suffix);

    // An existing file is truncated.
    const fs::path path = dir_ / "eta.txt";
    // The temporary stream closes at the end of this statement, so the 1000 characters are on disk
    // before the report opens the file. They outnumber the report's, so any left over would show
    // after it.
    std::ofstream(path) << std::string(1000, 'x');
    EXPECT_EQ(report(one, 0, 0), relative_header + "\n" + hilo_prefix + " 1h 30m 00s" + hilo_suffix);

    // A file that cannot be created: status 20, and the zone untouched.
    const scoped_tz zone("JST-9");
    const fs::path missing = dir_ / "no-such-dir" / "eta.txt";
    // A nonzero origin with the UTC bit asks for UTC formatting, so the TZ check below covers the
    // failure path of a call that would otherwise need another zone.
    EXPECT_EQ(qel_report_etas(missing.c_str(), 1, one.data(), tohoku_utc, QEL_REPORT_UTC),
              QEL_ERR_OPEN_WRITE);
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_STREQ(std::getenv("TZ"), "JST-9");
}

}  // namespace
