// qel_client: reads the command line, then calls the library in one fixed
// order: load, compute and write the travel-time grid (or load one written
// earlier), then the arrival times at the stations.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <new>
#include <vector>

#include "client_error.h"
#include "library_array.h"
#include "options.h"
#include "qel.h"
#include "qel_client_support.h"
#include "usage.h"

namespace {

// A failed library call ends the run with the library's message.
void check(int status, const char *program)
{
    // Zero is success and returns to the caller. Any other status goes to the report, which ends
    // the process, so code after a check can rely on the call having worked.
    if (status != 0)
        qel_report_error(program, status);
}

// Judges combinations of options, which can only be done once every argument has been read. Each
// refusal is an exception with exit code 1, thrown before any grid is loaded.
void check_settings(const qel_run_settings &settings)
{
    if (settings.input_count > 1)
        throw qel_client_error{1, "qel_client: Only one bathymetry grid file may be specified!\n"};
    // The depth grid can be left out only when travel times are loaded and no depth search is
    // asked for, because a depth search reads the depths again further down.
    if (settings.input_count == 0 && (!settings.precalculated || settings.depth_search))
        throw qel_client_error{1, "qel_client: Must specify an input bathymetry grid file!\n"};
    const qel_region &r = settings.region;
    // Both comparisons are strict, so the default region of four zeros, which stands for the whole
    // grid, passes.
    if (r.west > r.east || r.south > r.north)
        throw qel_client_error{1, "qel: Sub-region not compatible with grid domain!\n"};
    // A loaded grid is not written again, so without stations such a run would produce nothing.
    if (settings.precalculated && settings.stations.stations.empty())
        throw qel_client_error{1, "qel: Cannot select previuosly calculated travel time grid and "
                                  "not give stations via -A!\n"};
}

// QEL_THREADS, when set, must be a thread count; refused before any work.
void check_thread_count()
{
    const char *text = std::getenv("QEL_THREADS");
    int count = 0;
    // An unset variable skips the parse. The parsed count is not kept, as only its validity
    // matters here.
    if (text != nullptr && !qel_parse_thread_count(text, &count))
        throw qel_client_error{1, "qel_client: QEL_THREADS must be a positive integer, not \"" +
                                      std::string(text) + "\"!\n"};
}

int run(int argc, char **argv)
{
    qel_run_settings settings;
    // Arguments take effect from left to right, and a usage request stops the loop at once. The
    // usage text therefore shows the options given before it and ignores those after it.
    for (int i = 1; i < argc; ++i) {
        qel_read_argument(argv[i], settings);
        if (settings.show_usage) {
            qel_print_usage(stderr, settings, settings.short_usage);
            return 1;
        }
    }
    if (argc <= 1) {
        qel_print_usage(stderr, settings, false);
        return 1;
    }
    check_settings(settings);
    check_thread_count();

    const char *program = argv[0];
    const bool verbose = settings.verbose;
    // Progress goes to standard error, which keeps it out of the station table on standard output.
    auto say = [verbose](const char *text) {
        if (verbose)
            std::fputs(text, stderr);
    };

    qel_params params = qel_make_params(settings);
    qel_input_grid input{};
    // The path stays empty when no depth grid is needed; both loads that use it below run only
    // under this same condition.
    if (!settings.precalculated || settings.depth_search)
        input = qel_resolve_input_grid(settings.input_name, qel_data_directory());
    // One name serves two purposes: the file to load when travel times are precalculated,
    // otherwise the file to write.
    if (settings.output_name.empty())
        settings.output_name = qel_default_output_name(settings.output_format);

    qel_sources sources{};
    // These pointers borrow the vectors' storage, so the epicentre lists must not grow or be
    // replaced while sources is in use.
    sources.lon = settings.epicentres.lon_deg.data();
    sources.lat = settings.epicentres.lat_deg.data();
    sources.count = static_cast<int>(settings.epicentres.lon_deg.size());
    sources.origin_time = settings.origin_time;
    sources.origin_utc = settings.origin_utc;

    qel_region region = settings.region;
    qel_grid_header header{};
    int gridline = 0;
    // Declared outside the branches because the station step still needs the grid, and sources may
    // point into the stored arrays until the run ends.
    qel_library_array<float> grid;
    qel_library_array<double> stored_lon;
    qel_library_array<double> stored_lat;

    say("qel_client: Initialize qelAPI.\n");
    if (settings.precalculated) {
        say("qel_client: Load previously calculated qel grid.\n");
        float *loaded = nullptr;
        const int status = qel_load_gmtgrid(settings.output_name.c_str(), &region, &header,
                                            &gridline, settings.output_format, &sources, &loaded);
        grid.reset(loaded);
        // The grid's own source description replaces ours, in arrays of the library.
        if (sources.lon != settings.epicentres.lon_deg.data())
            stored_lon.reset(sources.lon);
        // Each pointer is compared separately, since one still pointing at a vector's storage must
        // not be handed to qel_free.
        if (sources.lat != settings.epicentres.lat_deg.data())
            stored_lat.reset(sources.lat);
        check(status, program);
    } else {
        float *loaded = nullptr;
        const int status = qel_load_gmtgrid(input.path.c_str(), &region, &header, &gridline,
                                            input.format, nullptr, &loaded);
        grid.reset(loaded);
        check(status, program);
        if (verbose) {
            const std::string seam = qel_netcdf_seam_note(input.path.c_str());
            if (!seam.empty())
                std::fprintf(stderr, "qel_client: %s: %s\n", input.path.c_str(), seam.c_str());
        }
        // Opened before the computation, so that a target that cannot be
        // written ends the run before the work rather than after it.
        qel_safe_output output;
        check(output.open(settings.output_name.c_str()), program);
        say("qel_client: Calculate qel grid.\n");
        const qel_thread_choice threads = qel_choose_threads(0);
        if (verbose && threads.asked_for > threads.count)
            std::fprintf(stderr,
                         "qel_client: QEL_THREADS=%d capped at the %d processors available.\n",
                         threads.asked_for, threads.count);
        // Said where the load takes threads from a front that would have had a team.
        qel_thread_choice idle = threads;
        // A copy with the full processor count shows what team the front would get if no other
        // tasks were running.
        idle.count = threads.available;
        // The node count is multiplied in 64 bits: 50000 by 50000 nodes is 2500000000, too large
        // for a 32-bit int.
        if (verbose && !threads.asked && threads.count < threads.available &&
            qel_front_threads(idle, int64_t{header.nx} * header.ny,
                              static_cast<int>(params.nodes)) > 1)
            std::fprintf(stderr,
                         "qel_client: threads: %d (the %d processors available, less %d other "
                         "running tasks).\n",
                         threads.count, threads.available, threads.busy);
        // The depths in grid are replaced by travel times, using the same thread choice that the
        // messages above describe.
        int result = qel_calc_traveltimes_chosen(&region, &header, gridline, 0, grid.get(),
                                                 &sources, &params, threads);
        if (result == 0) {
            if (verbose && sources.count == 1)
                std::fprintf(stderr,
                             "qel_client: source position uncertainty factor: %g sec/km\n",
                             params.uncertainty);
            say("qel_client: Write qel grid.\n");
            // Saving runs only after a successful computation and reuses result, so a failure of
            // either step reaches the one cleanup below.
            result = qel_save_gmtgrid(output, &region, &header, gridline, settings.output_format,
                                      &sources, grid.get());
        }
        if (result != 0) {
            // The report ends the process, which runs no destructor.
            output.discard();
            check(result, program);
        }
    }

    std::vector<qel_station> &stations = settings.stations.stations;
    const int station_count = static_cast<int>(stations.size());
    if (station_count != 0) {
        // The first array holds travel times by now: depths need a second load.
        qel_library_array<float> bathymetry;
        if (settings.depth_search) {
            float *loaded = nullptr;
            const int status = qel_load_gmtgrid(input.path.c_str(), &region, &header, &gridline,
                                                input.format, nullptr, &loaded);
            bathymetry.reset(loaded);
            check(status, program);
        }
        // Without a depth search bathymetry is empty and a null pointer is passed. This call must
        // come before the report, which prints from the same station records.
        check(qel_calc_etas(&region, &header, gridline, grid.get(), bathymetry.get(),
                            settings.station_depth_m, station_count, stations.data()),
              program);
        // The origin time comes from sources, not settings, because loading a stored grid may have
        // replaced it.
        check(qel_report_etas("", station_count, stations.data(), sources.origin_time,
                              settings.report_flags),
              program);
        // A table lost on a full disk or a closed output must not pass for one written.
        if (std::fflush(stdout) != 0 || std::ferror(stdout))
            throw qel_client_error{1, "qel_client: Error writing the ETA table!\n"};
        say("qel_client: Calc and save ETAs.\n");
    }
    say("qel_client: Done.\n");
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    try {
        return run(argc, argv);
    } catch (const qel_client_error &failure) {
        // The message carries its own line end. By now the stack of run has been unwound, so its
        // grids and lists are released.
        std::fputs(failure.message.c_str(), stderr);
        return failure.exit_code;
    } catch (const std::bad_alloc &) {
        // A fixed literal is printed, so reporting the shortage builds no string of its own.
        std::fputs("qel_client: Unable to allocate memory!\n", stderr);
        return 1;
    }
}
