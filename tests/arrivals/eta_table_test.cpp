// The ETA table read back: every layout qel_report_etas prints gives back its
// numbers at the precision it printed them, and a line it never prints is
// refused with its number.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <unistd.h>
#include <string>
#include <vector>

#include "arrivals/eta_table.h"
#include "qel.h"
#include "support/scoped_tz.h"

namespace {

namespace fs = std::filesystem;

// Two directions are tested: text from qel_report_etas must come back from qel_read_eta_table with
// the same numbers, and hand-written text with one flaw must be refused. The round trip runs the
// same stations through the layouts, with and without depths, and allows for the digits lost in
// printing. A bad_line of 0 means the text was accepted; otherwise it holds the line's number,
// counted from 1 with the header included, and problem says why. Local instants carry no zone in
// the text, so writing and reading must happen under the same TZ.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr int64_t tohoku_utc = 1299822384;  // 2011-03-11 05:46:24 UTC

// Depth and node position stay zero, so the station's own coordinates are printed and the depth
// column appears only if the caller sets a depth.
qel_station station(double lon, double lat, const char *name, double time_h, double offset_km,
                    double error_rate)
{
    qel_station s{};
    s.lon = lon;
    s.lat = lat;
    s.name = name;
    s.travel_time = time_h;
    s.offset_km = offset_km;
    s.error_rate = error_rate;
    return s;
}

// Names with blanks, words like arrivals and none; times that cut and round;
// no time; numbers beyond their columns' widths.
std::vector<qel_station> stations()
{
    // The second time is 122.5 s: cut to 2m 02s in the h m s form, rounded to 123 s for instants.
    // Likewise 0.999999 h is 3599.9964 s, cut to 59m 59s but rounded to a full hour. Two names
    // contain text that looks like an arrival, so the reader cannot just take the first match in a
    // line.
    return {
        station(-155.06, 19.73, "Hilo", 7.9295517, 9.437, 3.08),
        station(235.6667, 41.8333, "Crescent City", 10.0 / 3600 + 1.0 / 32, 15.731, 15.43),
        station(142.18, -27.1, "Pier 3h 05m 10s", 12.25, 123456.789, 1234567.25),
        station(-0.5, 0.0, "  Fri Mar 11 N/A", 0.999999, nan, nan),
        station(10.0, 5.0, nullptr, 2.5, 1.0, 2.0),
        station(170.0, -10.0, "Dry Harbour", nan, 7.5, 0.5),
        station(-179.99, 89.9, "The name of a gauge longer than its column", 100.0 / 7, 0, 0),
    };
}

std::string printed(const std::vector<qel_station> &list, int64_t origin, unsigned flags)
{
    // The process id keeps test programs running at the same time from overwriting each other's
    // file.
    const fs::path path = fs::temp_directory_path() / ("qel-eta-table-" + std::to_string(getpid()));
    EXPECT_EQ(qel_report_etas(path.c_str(), int(list.size()), list.data(), origin, flags), QEL_OK);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    // The text is already in memory, and POSIX allows removing a file that a stream still holds
    // open.
    fs::remove(path);
    return text.str();
}

TEST(EtaTable, EveryLayoutReadsBackAtItsPrecision)
{
    struct layout {
        const char *name;
        const char *tz;
        int64_t origin;
        unsigned flags;
        qel_eta_layout expected;
        double per_hour;  // the bare number's unit; 0 where the table prints no number
    };
    // The summer origin is 03:00 UTC on 13 March 2011, four hours before the clocks change. The
    // 2.5 h arrival is therefore printed in winter time and the 7.93 h one in summer time, and
    // both must come back as the right instant.
    const layout cases[] = {
        {"h m s", "UTC", 0, 0, qel_eta_layout::relative, 0},
        {"-h", "UTC", 0, QEL_REPORT_HOURS, qel_eta_layout::relative, 1},
        {"-m", "UTC", 0, QEL_REPORT_MINUTES, qel_eta_layout::relative, 60},
        {"-s", "UTC", 0, QEL_REPORT_SECONDS, qel_eta_layout::relative, 3600},
        {"UTC", "JST-9", tohoku_utc, QEL_REPORT_UTC, qel_eta_layout::utc, 0},
        {"local", "JST-9", tohoku_utc, 0, qel_eta_layout::local, 0},
        // Summer time begins between the first arrivals and the last.
        {"local, summer", "EST5EDT,M3.2.0,M11.1.0", 1299985200, 0, qel_eta_layout::local, 0},
        {"TideTool", "UTC", tohoku_utc, QEL_REPORT_TIDETOOL, qel_eta_layout::tidetool, 0},
    };
    for (const layout &c : cases) {
        for (const bool with_depth : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << (with_depth ? ", depth" : ""));
            // Stays in force for both the writer and the reader, which needs the same zone to turn
            // a local wall clock back into an instant.
            const scoped_tz zone(c.tz);
            std::vector<qel_station> list = stations();
            // Depths run -12.25, NaN, -36.75 and so on, so a missing depth is tested between real
            // ones.
            if (with_depth)
                for (std::size_t k = 0; k < list.size(); ++k)
                    list[k].depth = k == 1 ? nan : -12.25 * double(k + 1);
            const qel_eta_table table = qel_read_eta_table(printed(list, c.origin, c.flags));
            ASSERT_EQ(table.bad_line, 0) << table.problem;
            EXPECT_EQ(table.layout, c.expected);
            const bool tidetool = c.expected == qel_eta_layout::tidetool;
            const bool instants =
                c.expected == qel_eta_layout::utc || c.expected == qel_eta_layout::local;
            // TideTool lines report false here even when they carry depths; the depth values
            // themselves are still read and checked below.
            EXPECT_EQ(table.with_depth, with_depth && !tidetool);
            // Fatal on a mismatch, because the loop indexes both lists with the same k.
            ASSERT_EQ(table.rows.size(), list.size());
            for (std::size_t k = 0; k < list.size(); ++k) {
                const qel_station &s = list[k];
                const qel_eta_row &r = table.rows[k];
                SCOPED_TRACE(s.name ? s.name : "no name");
                // Half the last printed digit: fixed decimals in the table, six
                // significant digits in TideTool lines.
                auto near = [&](double got, double x, double fixed) {
                    // Six significant digits are off by at most 5e-6 of the value, and the worst
                    // case is a leading 1. The factor 1 + 1e-9 covers binary rounding on exact
                    // ties: -12.25 may print as -12.2, and 12.25 - 12.2 comes out just above 0.05.
                    const double step = (tidetool ? 5e-6 * std::fabs(x) : fixed) * (1 + 1e-9);
                    // NaN is handled apart because EXPECT_NEAR fails on it, even when both sides
                    // are NaN.
                    if (std::isnan(x))
                        EXPECT_TRUE(std::isnan(got));
                    else
                        EXPECT_NEAR(got, x, step);
                };
                near(r.lat, s.lat, 5e-5);
                near(r.lon, s.lon, 5e-5);
                EXPECT_EQ(r.named, s.name != nullptr);
                if (s.name) {
                    // The table's blanks around a name are its column's.
                    std::string name = s.name;
                    // Names are padded on the left in the table, so the two leading blanks of "
                    // Fri Mar 11 N/A" cannot be told from padding and are lost. Tabs bound the
                    // name in TideTool lines, which keep them.
                    if (!tidetool)
                        name.erase(0, name.find_first_not_of(' '));
                    EXPECT_EQ(r.name, name);
                }
                // TideTool lines have no error rate, and they have an offset only when depths are
                // present, which is checked further down.
                if (!tidetool) {
                    near(r.offset_km, s.offset_km, 5e-4);
                    near(r.error_rate, s.error_rate, 5e-3);
                }
                if (with_depth)
                    near(r.depth, s.depth, tidetool ? 0 : 5e-2);
                if (tidetool && with_depth)
                    near(r.offset_km, s.offset_km, 0);
                // The table prints N/A, read as no arrival. TideTool prints NaN in the hours
                // field, so the kind stays hours and the value is NaN.
                if (std::isnan(s.travel_time)) {
                    EXPECT_EQ(r.arrival,
                              tidetool ? qel_eta_arrival::hours : qel_eta_arrival::none);
                    EXPECT_TRUE(!tidetool || std::isnan(r.value));
                } else if (instants) {
                    ASSERT_EQ(r.arrival, qel_eta_arrival::instant);
                    // Repeats the writer's rounding, half a second upwards, so the comparison can
                    // be exact: 122.5 s gives origin + 123.
                    EXPECT_EQ(r.instant_s,
                              c.origin + int64_t(std::floor(s.travel_time * 3600 + 0.5)));
                } else if (c.per_hour != 0) {
                    ASSERT_EQ(r.arrival, qel_eta_arrival::number);
                    // The bare number is in the unit chosen by the flag, so it is taken back to
                    // hours first: 2.5 h printed as 150 minutes gives 150 / 60.
                    near(r.value / c.per_hour, s.travel_time, 5e-6 * s.travel_time);
                } else if (tidetool) {
                    ASSERT_EQ(r.arrival, qel_eta_arrival::hours);
                    near(r.value, s.travel_time, 0);
                } else {
                    // h m s cut the seconds.
                    ASSERT_EQ(r.arrival, qel_eta_arrival::hours);
                    // Cutting may lose up to a second but must not add time, hence the one-sided
                    // bounds.
                    EXPECT_LE(r.value, s.travel_time);
                    EXPECT_GT(r.value, s.travel_time - 1.0 / 3600);
                    // The value was put together from hours, minutes and seconds, so times 3600 it
                    // may land just under a whole second; 1e-6 keeps floor from dropping to the
                    // second before.
                    EXPECT_EQ(std::floor(r.value * 3600 + 1e-6),
                              std::floor(s.travel_time * 3600));
                }
            }
        }
    }
}

TEST(EtaTable, LinesTheWriterNeverPrintsAreRefused)
{
    const std::string utc =
        "---LAT---||---LON---||-------STATION-------||------UTC-ARRIVAL-------||--OFF-km-||"
        "-ERR-s/km-\n";
    const std::string relative =
        "---LAT---||---LON---||-------STATION-------||--ARRIVAL--||--OFF-km-||-ERR-s/km-\n";
    // Ends with the blanks before the arrival column, so a row is this piece, an arrival text and
    // the numbers.
    const std::string hilo = "  19.7300  -155.0600                  Hilo  ";
    const std::string numbers = "      9.437        3.08\n";
    struct row {
        std::string text;
        int bad_line;
        const char *problem;
    };
    // Accepted lines stand among the refused ones, which differ from them in one detail, so a
    // refusal can be put down to that detail. The header decides what an arrival may be: " 7h 58m
    // 03s" is good under the relative header and bad under the UTC one. Text that does not begin
    // like a table header is judged as TideTool, where a depth without an offset is refused. For a
    // bad relative arrival, problem quotes the last word, '3.5s', not the whole time. An empty
    // line after the rows is refused too.
    const row cases[] = {
        {"---LAT--- something else\n", 1, "not the header of an ETA table"},
        {utc + hilo + " Fri Mar 11 13:44:46 2011" + numbers, 0, ""},
        {utc + hilo + " Fri Mar 11 13:44:46 2011" + numbers + "\n", 3,
         "not a line of an ETA table"},
        {utc + hilo + " Fri Mar 11 13:44:46 2011\n", 2, "not a line of an ETA table"},
        {utc + "  19.7300  west  Hilo  Fri Mar 11 13:44:46 2011" + numbers, 2, "bad coordinates"},
        {utc + hilo + " Fri Mar 11 13:44:46 2011      9.437        many\n", 2,
         "not a line of an ETA table"},
        {utc + hilo + " Fri Mrz 11 13:44:46 2011" + numbers, 2, "bad arrival instant"},
        {utc + hilo + " Fri Mar 11 24:44:46 2011" + numbers, 2, "bad arrival instant"},
        {utc + hilo + " Fri Mar 32 13:44:46 2011" + numbers, 2, "bad arrival instant"},
        {utc + hilo + " 7h 58m 03s" + numbers, 2, "bad arrival instant"},
        {relative + hilo + " 7h 58m 03s" + numbers, 0, ""},
        {relative + hilo + " 7h 58m 3.5s" + numbers, 2, "bad arrival '3.5s'"},
        {relative + hilo + " soon" + numbers, 2, "bad arrival 'soon'"},
        {"-155.06\t19.73\tHilo\t7.92955\n", 0, ""},
        {"-155.06\t19.73\tHilo\t7.92955\t-12\n", 1, "not a line of TideTool arrivals"},
        {"-155.06\t19.73\n", 1, "not a line of TideTool arrivals"},
        {"-155.06\t19.73\tHilo\tlate\n", 1, "not a line of TideTool arrivals"},
        {"no table here\n", 1, "not a line of TideTool arrivals"},
    };
    for (const row &c : cases) {
        SCOPED_TRACE(c.text);
        const qel_eta_table table = qel_read_eta_table(c.text);
        EXPECT_EQ(table.bad_line, c.bad_line);
        EXPECT_EQ(table.problem, c.problem);
    }
}

TEST(EtaTable, WindowsLineEndsAndNoFinalLineEnd)
{
    // The first two lines end in CR LF and the last has no line end, so its final number stops at
    // the end of the text.
    const std::string text =
        "---LAT---||---LON---||-------STATION-------||--ARRIVAL--||--OFF-km-||-ERR-s/km-\r\n"
        "  19.7300  -155.0600                  Hilo   7h 58m 03s      9.437        3.08\r\n"
        "  21.3100  -157.8700              Honolulu      N/A          4.600        9.78";
    const qel_eta_table table = qel_read_eta_table(text);
    ASSERT_EQ(table.bad_line, 0) << table.problem;
    ASSERT_EQ(table.rows.size(), 2u);
    // Compared exactly, so the reader's sum must round to the same double as hours plus minutes /
    // 60 plus seconds / 3600.
    EXPECT_EQ(table.rows[0].value, 7 + 58 / 60.0 + 3 / 3600.0);
    // The last number before the CR, which must not be taken as part of it.
    EXPECT_EQ(table.rows[0].error_rate, 3.08);
    EXPECT_EQ(table.rows[1].name, "Honolulu");
    EXPECT_EQ(table.rows[1].arrival, qel_eta_arrival::none);
    EXPECT_EQ(table.rows[1].error_rate, 9.78);
}

}  // namespace
