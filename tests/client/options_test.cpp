/*
 * Checks how command-line arguments turn into a qel_run_settings, and how those settings turn into
 * an input grid path and a qel_params. Arguments are read one at a time into the same settings
 * object, so their order matters where options repeat or affect each other. Rejected values are
 * expected as a qel_client_error carrying the exit code of the run. The grid tests cover the
 * choice between a name used as given and one looked up in the data directory, which comes from
 * the QEL_DIR environment variable.
 */
#include "options.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "client_error.h"

namespace {

// Starts from the default settings and applies the arguments from left to right, so a later one
// sees what the earlier ones left behind.
qel_run_settings read_all(const std::vector<const char *> &args)
{
    qel_run_settings settings;
    for (const char *arg : args)
        qel_read_argument(arg, settings);
    return settings;
}

// An error in any argument ends the reading there; the settings gathered so far are lost with the
// exception.
std::string failure_of(const std::vector<const char *> &args)
{
    try {
        read_all(args);
    } catch (const qel_client_error &e) {
        return std::to_string(e.exit_code) + ": " + e.message;
    }
    return "no failure";
}

TEST(ReadArgument, EachOptionSetsItsSetting)
{
    using check = std::function<bool(const qel_run_settings &)>;
    // A missing value does not mean the same for each option. -N alone gives 0 nodes rather than
    // the default 64, and -Z alone searches with depth 0, but -S alone keeps the radius of 5 and a
    // bare -T keeps the earlier name. -S/-100 has no radius, so its depth is ignored too. The two
    // huge counts are 2^32 + 64 and 64 - 2^32, both of which would become 64 if cut to 32 bits.
    const struct {
        std::vector<const char *> args;
        // Each case looks only at the settings its arguments should change, plus those they might
        // disturb. Report flags add up: 0x1d is 1 + 4 + 8 + 16 after four separate options.
        check holds;
    } cases[] = {
        {{}, [](auto &s) { return s.nodes == 64 && !s.substitute && s.search_radius_deg == 5 &&
                                  s.search_depth_m == 0 && s.output_format == QEL_TYPE_FLOAT &&
                                  s.report_flags == 0 && s.origin_time == 0 && !s.show_usage; }},
        {{"-Bxyz"}, [](auto &s) { return s.no_bias; }},
        {{"-D-50"}, [](auto &s) { return s.min_depth_m == -50; }},
        {{"-Dabc"}, [](auto &s) { return s.min_depth_m == 0; }},
        {{"-I"}, [](auto &s) { return s.output_format == QEL_TYPE_SHORT; }},
        {{"-N16"}, [](auto &s) { return s.nodes == 16; }},
        {{"-N"}, [](auto &s) { return s.nodes == 0; }},
        // Counts beyond int saturate rather than wrap around into 64.
        {{"-N4294967360"}, [](auto &s) { return s.nodes == 2147483647; }},
        {{"-N-4294967232"}, [](auto &s) { return s.nodes == -2147483647 - 1; }},
        {{"-P"}, [](auto &s) { return s.precalculated && s.report_flags == 0; }},
        {{"-PT"}, [](auto &s) { return s.precalculated && s.report_flags == QEL_REPORT_TIDETOOL; }},
        {{"-U", "-h", "-m", "-s"}, [](auto &s) { return s.report_flags == 0x1du; }},
        {{"-V"}, [](auto &s) { return s.verbose && !s.api_verbose; }},
        {{"-VL"}, [](auto &s) { return s.verbose && s.api_verbose; }},
        {{"-Vl"}, [](auto &s) { return s.verbose && s.api_verbose; }},
        {{"-S"}, [](auto &s) { return s.substitute && s.search_radius_deg == 5 && s.search_depth_m == 0; }},
        {{"-S0"}, [](auto &s) { return s.substitute && s.search_radius_deg == 0; }},
        {{"-S2/-100"}, [](auto &s) { return s.search_radius_deg == 2 && s.search_depth_m == -100; }},
        {{"-S2/x"}, [](auto &s) { return s.search_radius_deg == 2 && s.search_depth_m == 0; }},
        {{"-S/-100"}, [](auto &s) { return s.substitute && s.search_radius_deg == 5 && s.search_depth_m == 0; }},
        {{"-Tout.b", "-T"}, [](auto &s) { return s.output_name == "out.b"; }},
        {{"-Z-20"}, [](auto &s) { return s.depth_search && s.station_depth_m == -20; }},
        {{"-Z"}, [](auto &s) { return s.depth_search && s.station_depth_m == 0; }},
        {{"-R1/2/3/4"}, [](auto &s) { return s.region.west == 1 && s.region.north == 4; }},
        {{"a", "b"}, [](auto &s) { return s.input_count == 2 && s.input_name == "b"; }},
        {{"-"}, [](auto &s) { return s.show_usage && s.short_usage; }},
        {{"-x"}, [](auto &s) { return s.show_usage && !s.short_usage; }},
        {{"--help"}, [](auto &s) { return s.show_usage && !s.short_usage; }},
        {{"-O1970/01/01/00/00/00"}, [](auto &s) { return s.origin_utc == 1 && s.origin_time == 0; }},
        {{"-O2011/3/11/5/46/23"}, [](auto &s) { return s.origin_time == 1299822383; }},
        {{"-O2011/ 3/11/5/46/23xyz"}, [](auto &s) { return s.origin_time == 1299822383; }},
        // -O switches to UTC for good; a later -o keeps it.
        {{"-O2000/1/1/0/0/0", "-o2011/3/11/5/46/23"},
         [](auto &s) { return s.origin_utc == 1 && s.origin_time == 1299822383; }},
        // A later list replaces the earlier one.
        {{"-E1/2", "-E3/4"}, [](auto &s) { return s.epicentres.lon_deg == std::vector<double>{3}; }},
    };
    for (const auto &c : cases) {
        // Joined only so that a failure shows which arguments were read; the first case has none
        // and prints an empty line.
        std::string line;
        for (const char *a : c.args)
            line += std::string(a) + " ";
        EXPECT_TRUE(c.holds(read_all(c.args))) << line;
    }
}

TEST(ReadArgument, BadValuesEndTheRunWithTheirCode)
{
    // Time errors come in two kinds: code 3 when six numbers cannot be read, code 4 when they can
    // but one is outside its range. A blank before a slash, as in 2011 /03, stops the decoding,
    // whereas one after a slash is accepted. Second 60 is refused. The month 4294967297 is 2^32 +
    // 1, hence the need to check it before it is narrowed. Messages name -O even when -o was
    // given.
    const struct {
        std::vector<const char *> args;
        const char *failure;
    } cases[] = {
        {{"-S-1"}, "6: qel_client: Error in -S:  Search radius must be > 0!\n"},
        {{"-S-1/5"}, "6: qel_client: Error in -S:  Search radius must be > 0!\n"},
        {{"-S1/0.5"}, "6: qel_client: Error in -S:  water depth must be <= 0!\n"},
        {{"-Z0.1"}, "6: qel_client: Error in -Z:  water depth must be <= 0!\n"},
        {{"-O2011/03/11/05/46"}, "3: qel_client: Error in -O: Error decoding time of earthquake!\n"},
        {{"-o2011-03-11"}, "3: qel_client: Error in -O: Error decoding time of earthquake!\n"},
        {{"-O2011 /03/11/05/46/00"}, "3: qel_client: Error in -O: Error decoding time of earthquake!\n"},
        {{"-O2011/13/11/05/46/00"}, "4: qel_client: Error in -O: time of earthquake out of range!\n"},
        {{"-O2011/0/11/05/46/00"}, "4: qel_client: Error in -O: time of earthquake out of range!\n"},
        {{"-o2011/03/32/05/46/00"}, "4: qel_client: Error in -O: time of earthquake out of range!\n"},
        {{"-o2011/03/11/24/46/00"}, "4: qel_client: Error in -O: time of earthquake out of range!\n"},
        {{"-o2011/03/11/05/-1/00"}, "4: qel_client: Error in -O: time of earthquake out of range!\n"},
        {{"-o2011/03/11/05/46/60"}, "4: qel_client: Error in -O: time of earthquake out of range!\n"},
        // A month that would wrap around to 1 as a 32-bit int is out of range.
        {{"-O2011/4294967297/11/05/46/00"},
         "4: qel_client: Error in -O: time of earthquake out of range!\n"},
        {{"-E10"}, "2: qel_client: Error in -E: Error decoding quake location!\n"},
        {{"-R1/2/3"}, "1: qel_client: Error in -R: Error decoding sub-region!\n"},
    };
    // The last argument labels the failure, so a case here needs at least one.
    for (const auto &c : cases)
        EXPECT_EQ(failure_of(c.args), c.failure) << c.args.back();
}

TEST(InputGrid, NameEndingSelectsFormatOrDataDirectory)
{
    // A known ending means the name is used as it stands; otherwise the directory goes in front,
    // .i2 behind, and the format is short. The endings .b and .i2 must be in lower case, while the
    // netCDF ones match in either case and may be followed by ? and a variable name. Only the last
    // ending counts, so g.cdf.i2 is a short grid, and a bare b or i2 without its dot is an
    // ordinary name.
    const struct {
        const char *name;
        const char *path;
        int format;
    } cases[] = {
        {"grids/pacific.b", "grids/pacific.b", QEL_TYPE_FLOAT},
        {"pacific.i2", "pacific.i2", QEL_TYPE_SHORT},
        {".b", ".b", QEL_TYPE_FLOAT},
        {"pacific", "/data/pacific.i2", QEL_TYPE_SHORT},
        {"b", "/data/b.i2", QEL_TYPE_SHORT},
        {"i2", "/data/i2.i2", QEL_TYPE_SHORT},
        {"pacific.B", "/data/pacific.B.i2", QEL_TYPE_SHORT},
        {"pacific.b.gz", "/data/pacific.b.gz.i2", QEL_TYPE_SHORT},
        {"etopo5.cdf", "etopo5.cdf", QEL_TYPE_FLOAT},
        {"grids/ETOPO20.CDF?ROSE", "grids/ETOPO20.CDF?ROSE", QEL_TYPE_FLOAT},
        {"g.nc4", "g.nc4", QEL_TYPE_FLOAT},
        {"g.NetCDF", "g.NetCDF", QEL_TYPE_FLOAT},
        {"g.cdf.i2", "g.cdf.i2", QEL_TYPE_SHORT},
        {"g.cdf4", "/data/g.cdf4.i2", QEL_TYPE_SHORT},
    };
    for (const auto &c : cases) {
        const qel_input_grid grid = qel_resolve_input_grid(c.name, "/data");
        EXPECT_EQ(grid.path, c.path) << c.name;
        EXPECT_EQ(grid.format, c.format) << c.name;
    }
    // Long names are kept whole.
    const std::string dir(600, 'd');
    // The directory of 600 characters would be cut by a fixed buffer of a common path size.
    EXPECT_EQ(qel_resolve_input_grid("x", dir).path, dir + "/x.i2");
}

TEST(InputGrid, DataDirectoryFromEnvironment)
{
    const char *saved = std::getenv("QEL_DIR");
    // Copied at once, because the pointer from getenv may no longer be valid after the environment
    // is changed below.
    const std::string kept = saved ? saved : "";
    unsetenv("QEL_DIR");
    EXPECT_EQ(qel_data_directory(), "C:/programs/TALVORA/share/QELSDK/data");
    setenv("QEL_DIR", "/srv/grids", 1);
    EXPECT_EQ(qel_data_directory(), "/srv/grids");
    // Set but empty differs from unset: the result is the empty string, not the built-in default.
    setenv("QEL_DIR", "", 1);
    EXPECT_EQ(qel_data_directory(), "");
    // The environment belongs to the whole process, so later tests would see a leftover value. The
    // checks above are EXPECT rather than ASSERT so that a failure still reaches this point, and a
    // variable that was unset before is removed again rather than set to empty.
    if (saved)
        setenv("QEL_DIR", kept.c_str(), 1);
    else
        unsetenv("QEL_DIR");
}

TEST(Params, FilledFromSettings)
{
    // Every value here differs from its default, so a field that was not carried over shows up.
    // -VL is needed because plain -V leaves api_verbose off.
    const qel_run_settings s = read_all({"-N32", "-S3/-10", "-B", "-VL", "-D-5"});
    const qel_params p = qel_make_params(s);
    EXPECT_EQ(p.nodes, 32);
    EXPECT_EQ(p.substitute, 1);
    EXPECT_EQ(p.search_radius, 3);
    EXPECT_EQ(p.search_depth, -10);
    EXPECT_EQ(p.no_bias, 1);
    EXPECT_EQ(p.api_verbose, 1);
    EXPECT_EQ(p.uncertainty, 0);
    EXPECT_EQ(p.min_depth, -5);
    // With default settings the switches must come out as 0, while nodes and search_radius keep
    // their defaults of 64 and 5, even though substitution is off.
    const qel_params quiet = qel_make_params(qel_run_settings{});
    EXPECT_EQ(quiet.substitute, 0);
    EXPECT_EQ(quiet.no_bias, 0);
    EXPECT_EQ(quiet.api_verbose, 0);
    EXPECT_EQ(quiet.nodes, 64);
    EXPECT_EQ(quiet.search_radius, 5);
}

}  // namespace
