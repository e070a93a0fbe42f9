// qel_lookup: arrival times at the forecast points of a reverse database for a
// new epicentre. Each point's grid holds the travel time from that point; by
// reciprocity its value at the epicentre is the travel time to the point. Only
// a small window of each grid around the epicentre is loaded.
#include <algorithm>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "arrival_text.h"
#include "client_error.h"
#include "library_array.h"
#include "locations.h"
#include "options.h"
#include "qel.h"
#include "reverse_database.h"
#include "sampling_window.h"
#include "tool_main.h"

namespace {

const char usage_text[] =
    "usage: qel-lookup DB (-E lon/lat | -e FILE) [-O yyyy/mm/dd/hh/mi/ss | -o ...] [--csv]\n"
    "Arrival times at the forecast points of the reverse database DB (made by\n"
    "qel-batch --reverse) for an epicentre or an extended source (the earliest\n"
    "over its points), sorted by arrival; -O gives the origin time in UTC, -o in\n"
    "local time; --csv prints point,lon,lat,travel_time_h,arrival_utc.\n"
    "Exit codes:\n"
    "  0  the table; points without a grid or a time are named on standard error\n"
    "  1  usage; a database that cannot be used (database.txt missing or with a bad\n"
    "     line, no grid at all, a grid not on the database's lattice); an epicentre\n"
    "     file that cannot be read or has a bad record; a library failure ([err=N],\n"
    "     such as an epicentre outside the grids)\n"
    "  2  -E cannot be decoded; 3, 4  -O or -o cannot be decoded, out of range\n"
    "  5  no point got a travel time (the source is inland, or in waters that no\n"
    "     point's front reaches)\n"
    "qel_lookup --describe GRID [TYPE] prints the geometry line of a database's\n"
    "grids for qel-batch (TYPE 2: integer grids).\n";

// Processes that share the grids: one for every so many points, at most this many.
constexpr std::size_t points_per_worker = 8;
constexpr long max_workers = 8;
// The station search of the library reaches about 1.1 degrees.
constexpr double first_reach_deg = 1.5;

// No point got a travel time at the source (every other failure gives the
// client's codes).
constexpr int no_time_exit_code = 5;

[[noreturn]] void fail(const std::string &message)
{
    throw qel_client_error{1, std::string(qel_lookup_program) + ": " + message + "\n"};
}

// The argument reader speaks as the client; the lookup speaks as itself.
void read_argument(const std::string &arg, qel_run_settings &settings)
{
    try {
        qel_read_argument(arg.c_str(), settings);
    } catch (qel_client_error &failure) {
        const std::string client = "qel_client: ";
        if (failure.message.compare(0, client.size(), client) == 0)
            failure.message.replace(0, client.size(), std::string(qel_lookup_program) + ": ");
        throw;
    }
}

// A library failure, named by the program and the grid.
[[noreturn]] void report(const std::string &path, int status)
{
    qel_report_error((std::string(qel_lookup_program) + ": " + path).c_str(), status);
}

// Holds standard error on /dev/null: the library warns there of every
// epicentre without a time in reach, once for each window tried and under an
// internal name; the lookup says instead which points got no time.
class muted_stderr {
public:
    muted_stderr()
    {
        std::fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        if (saved_ >= 0 && null >= 0)
            dup2(null, STDERR_FILENO);
        if (null >= 0)
            close(null);
    }
    ~muted_stderr()
    {
        std::fflush(stderr);
        if (saved_ >= 0) {
            dup2(saved_, STDERR_FILENO);
            close(saved_);
        }
    }
    muted_stderr(const muted_stderr &) = delete;
    muted_stderr &operator=(const muted_stderr &) = delete;

private:
    int saved_;
};

// The grid's window around the source, loaded and sampled: false when a
// node outside the window may be nearer than the one used, or none was found.
bool sample_window(const std::string &path, const qel_reverse_database &db,
                   const qel_epicentre_list &source, const qel_region &wanted, double *time_h)
{
    qel_region region = wanted;
    qel_grid_header header{};
    int gridline = 0;
    float *loaded = nullptr;
    const int status =
        qel_load_gmtgrid(path.c_str(), &region, &header, &gridline, db.type, nullptr, &loaded);
    qel_library_array<float> grid(loaded);
    if (status != 0)
        report(path, status);
    // The reader may move a bound by a rounding step (it brings west into the
    // grid by whole turns); anything more is another grid.
    const double tolerance = 1e-6 * (db.extent.region.north - db.extent.region.south) / db.extent.ny;
    if (gridline != db.extent.gridline || !(std::fabs(region.west - wanted.west) < tolerance) ||
        !(std::fabs(region.east - wanted.east) < tolerance) ||
        !(std::fabs(region.south - wanted.south) < tolerance) ||
        !(std::fabs(region.north - wanted.north) < tolerance))
        fail(path + " is not on the grid of the database");

    std::vector<qel_station> stations(source.lon_deg.size());
    for (std::size_t k = 0; k < stations.size(); ++k) {
        stations[k].lon = source.lon_deg[k];
        stations[k].lat = source.lat_deg[k];
        stations[k].name = "epicentre";
    }
    const int count = static_cast<int>(stations.size());
    int s = QEL_OK;
    {
        const muted_stderr quiet;
        s = qel_calc_etas(&region, &header, gridline, grid.get(), nullptr, 0, count,
                          stations.data());
    }
    if (s != QEL_OK)
        report(path, s);
    bool decided = true;
    for (const qel_station &e : stations)
        decided = decided && !std::isnan(e.travel_time) &&
                  qel_window_decides(db.extent, region, e.lon, e.lat, e.node_lon, e.node_lat);
    // Sorted by travel time, no time last: the first is the earliest.
    *time_h = stations[0].travel_time;
    return decided;
}

bool whole(const qel_region &window, const qel_region &grid)
{
    return window.west == grid.west && window.east == grid.east && window.south == grid.south &&
           window.north == grid.north;
}

// The earliest travel time from the point's grid at any of the epicentres, as
// the whole grid gives it (NaN: none in reach); false when the grid is
// missing. Windows grow until they decide: the first one almost always does.
bool sample(const qel_reverse_database &db, const std::string &id,
            const qel_epicentre_list &source, double *time_h)
{
    const std::string path = db.folder + "/" + id + "." + db.suffix;
    if (std::FILE *f = std::fopen(path.c_str(), "rb"))
        std::fclose(f);
    else
        return false;
    for (double reach_deg = first_reach_deg;; reach_deg *= 4) {
        const qel_region window =
            qel_sampling_window(db.extent, source.lon_deg, source.lat_deg, reach_deg);
        if (sample_window(path, db, source, window, time_h) || whole(window, db.extent.region))
            return true;
    }
}

// One process's share of the points: every count-th from first.
struct sample_record {
    double time_h;
    std::int32_t index;
    std::int32_t present;
};

void sample_share(const qel_reverse_database &db, const qel_epicentre_list &source,
                  std::size_t first, std::size_t count, int out)
{
    for (std::size_t k = first; k < db.points.size(); k += count) {
        sample_record r{NAN, static_cast<std::int32_t>(k), 0};
        r.present = sample(db, db.points[k].id, source, &r.time_h);
        if (write(out, &r, sizeof r) != static_cast<ssize_t>(sizeof r))
            _exit(1);
    }
}

struct point_time {
    bool present;   // its grid exists
    double time_h;  // NaN: no time at the source
};

// Every point's time, in the order of db.points. Reading a compressed grid
// costs milliseconds, mostly inside the netCDF and HDF5 libraries, which are
// not thread-safe: several processes share the points, each reporting through
// a pipe. A process that fails has said why on standard error; its exit code
// ends the lookup.
std::vector<point_time> sample_all(const qel_reverse_database &db,
                                   const qel_epicentre_list &source)
{
    const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    const std::size_t workers = std::clamp<std::size_t>(db.points.size() / points_per_worker, 1,
                                                        std::clamp<long>(cpus, 1, max_workers));
    std::vector<point_time> times(db.points.size(), {false, NAN});
    std::vector<pid_t> children;
    std::vector<int> pipes;
    std::fflush(nullptr);
    for (std::size_t w = 0; w < workers; ++w) {
        int ends[2];
        if (pipe(ends) != 0)
            fail("cannot make a pipe");
        const pid_t pid = fork();
        if (pid < 0)
            fail("cannot start a process");
        if (pid == 0) {
            close(ends[0]);
            sample_share(db, source, w, workers, ends[1]);
            _exit(0);
        }
        close(ends[1]);
        children.push_back(pid);
        pipes.push_back(ends[0]);
    }
    for (int in : pipes) {
        sample_record r;
        while (read(in, &r, sizeof r) == static_cast<ssize_t>(sizeof r))
            times[r.index] = {r.present != 0, r.time_h};
        close(in);
    }
    int code = 0;
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        if (code == 0 && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
            code = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    }
    if (code != 0)
        throw qel_client_error{code, ""};
    return times;
}

struct answer {
    std::string id;
    double lon;
    double lat;
    double time_h;
};

std::string hms(double time_h)
{
    if (std::isnan(time_h))
        return "N/A";
    const long s = static_cast<long>(std::floor(time_h * 3600 + 0.5));
    char text[32];
    std::snprintf(text, sizeof text, "%ldh %02ldm %02lds", s / 3600, s / 60 % 60, s % 60);
    return text;
}

void print(const std::vector<answer> &answers, int64_t origin, bool csv)
{
    if (csv)
        std::puts("point,lon,lat,travel_time_h,arrival_utc");
    else
        std::printf("%-20s  %9s  %9s  %12s  %20s\n", "POINT", "LON", "LAT", "TRAVEL-TIME",
                    origin ? "ARRIVAL-UTC" : "");
    for (const answer &p : answers) {
        const std::string arrival = qel_arrival_iso(origin, p.time_h);
        if (csv)
            std::printf("%s,%.10g,%.10g,%s,%s\n", p.id.c_str(), p.lon, p.lat,
                        qel_csv_number("%.6f", p.time_h).c_str(), arrival.c_str());
        else
            std::printf("%-20s  %9.4f  %9.4f  %12s  %20s\n", p.id.c_str(), p.lon, p.lat,
                        hms(p.time_h).c_str(), arrival.c_str());
    }
}

int describe(const char *path, int type)
{
    qel_region region{};
    qel_grid_header header{};
    int gridline = 0;
    float *loaded = nullptr;
    const int status =
        qel_load_gmtgrid(path, &region, &header, &gridline, type, nullptr, &loaded);
    qel_free(loaded);
    if (status != 0)
        qel_report_error(path, status);
    std::printf("grid %d %d %d %.17g %.17g %.17g %.17g\n", gridline, header.nx, header.ny,
                region.west, region.east, region.south, region.north);
    return 0;
}

int run(int argc, char **argv)
{
    if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "--describe") == 0)
        return describe(argv[2], argc == 4 && std::strcmp(argv[3], "2") == 0 ? QEL_TYPE_SHORT
                                                                              : QEL_TYPE_FLOAT);

    qel_run_settings settings;
    std::string folder;
    bool csv = false;
    bool located = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(usage_text, stdout);
            return 0;
        }
        if (arg == "--csv") {
            csv = true;
            continue;
        }
        const bool option = arg.size() >= 2 && arg[0] == '-' && std::strchr("EeOo", arg[1]);
        if (option && arg.size() == 2 && i + 1 < argc)
            arg += argv[++i];  // "-E lon/lat" as well as "-Elon/lat"
        if (option) {
            read_argument(arg, settings);
            located = located || arg[1] == 'E' || arg[1] == 'e';
        } else if (folder.empty() && arg[0] != '-') {
            folder = arg;
        } else {
            throw qel_client_error{1, std::string(qel_lookup_program) + ": unexpected argument " +
                                          arg + "\n" + usage_text};
        }
    }
    if (folder.empty() || !located)
        throw qel_client_error{1, usage_text};
    const qel_epicentre_list &source = settings.epicentres;
    if (source.lon_deg.empty())
        fail("the epicentre file lists no epicentre");

    const qel_reverse_database db = qel_read_reverse_database(folder);
    const std::vector<point_time> times = sample_all(db, source);
    std::vector<answer> found;
    std::size_t grids = 0;
    for (std::size_t k = 0; k < db.points.size(); ++k) {
        const qel_forecast_point &p = db.points[k];
        if (!times[k].present) {
            std::fprintf(stderr, "%s: no grid for point %s (its run did not complete)\n",
                         qel_lookup_program, p.id.c_str());
            continue;
        }
        ++grids;
        if (std::isnan(times[k].time_h))
            std::fprintf(stderr,
                         "%s: no travel time for point %s (its grid has no time near the %s)\n",
                         qel_lookup_program, p.id.c_str(),
                         source.lon_deg.size() == 1 ? "epicentre" : "source");
        found.push_back({p.id, p.lon, p.lat, times[k].time_h});
    }
    if (grids == 0)
        fail("no grid of the database in " + folder + " could be found");
    if (std::none_of(found.begin(), found.end(),
                     [](const answer &a) { return !std::isnan(a.time_h); }))
        throw qel_client_error{
            no_time_exit_code,
            std::string(qel_lookup_program) + ": no point got a travel time: the " +
                (source.lon_deg.size() == 1 ? "epicentre" : "source") +
                " is inland, or in waters that no point's front reaches\n"};
    std::stable_sort(found.begin(), found.end(), [](const answer &a, const answer &b) {
        if (std::isnan(a.time_h) || std::isnan(b.time_h))
            return !std::isnan(a.time_h) && std::isnan(b.time_h);
        return a.time_h < b.time_h;
    });
    print(found, settings.origin_time, csv);
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        fail("error writing the table");
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    return qel_tool_main(qel_lookup_program, [&] { return run(argc, argv); });
}
