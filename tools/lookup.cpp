// qel_lookup: arrival times at the forecast points of a reverse database for a
// new epicentre. Each point's grid holds the travel time from that point; by
// reciprocity its value at the epicentre is the travel time to the point. Only
// a small window of each grid around the epicentre is loaded.
#include <algorithm>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "arrival_text.h"
#include "client_error.h"
#include "locations.h"
#include "options.h"
#include "qel.h"
#include "tool_main.h"
#include "sampling_window.h"

namespace {

const char usage_text[] =
    "usage: qel_lookup DB (-E<lon/lat> | -e<file>) [-O<yyyy/mm/dd/hh/mi/ss> | -o...] [--csv]\n"
    "       qel_lookup --describe GRID [TYPE]\n"
    "Arrival times at the forecast points of the reverse database DB (made by\n"
    "qel-batch --reverse) for an epicentre or an extended source (the earliest\n"
    "over its points), sorted by arrival; -O gives the origin time in UTC, -o in\n"
    "local time; --csv prints point,lon,lat,travel_time_h,arrival_utc.\n"
    "--describe prints the geometry line of a database's grids (TYPE 2: integer grids).\n";

// Processes that share the grids: one for every so many points, at most this many.
constexpr std::size_t points_per_worker = 8;
constexpr long max_workers = 8;
// The station search of the library reaches about 1.1 degrees.
constexpr double first_reach_deg = 1.5;

struct library_free {
    void operator()(void *array) const { qel_free(array); }
};

struct point {
    std::string id;
    double lon;
    double lat;
    double time_h;
};

struct database {
    std::string folder;
    std::string suffix;
    int type = QEL_TYPE_FLOAT;
    bool has_extent = false;
    qel_grid_extent extent{};
    std::vector<point> points;
};

[[noreturn]] void fail(const std::string &message)
{
    throw qel_client_error{1, "qel_lookup: " + message + "\n"};
}

double coordinate(const std::string &word, char letter)
{
    std::string text = word;
    return qel_parse_coord(text.data(), letter);
}

database read_database(const std::string &folder)
{
    database db;
    db.folder = folder;
    const std::string path = folder + "/database.txt";
    std::ifstream in(path);
    if (!in)
        fail("no reverse database in " + folder + " (" + path + " cannot be read)");
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        std::istringstream words(line);
        std::string key;
        if (!(words >> key) || key[0] == '#')
            continue;
        bool good = true;
        if (key == "format") {
            good = static_cast<bool>(words >> db.suffix);
        } else if (key == "type") {
            good = static_cast<bool>(words >> db.type);
        } else if (key == "grid") {
            qel_grid_extent &e = db.extent;
            good = static_cast<bool>(words >> e.gridline >> e.nx >> e.ny >> e.region.west >>
                                     e.region.east >> e.region.south >> e.region.north);
            db.has_extent = good;
        } else if (key == "point") {
            std::string id, lon, lat;
            good = static_cast<bool>(words >> id >> lon >> lat);
            if (good)
                db.points.push_back({id, coordinate(lon, 'W'), coordinate(lat, 'S'), NAN});
        } else {
            good = false;
        }
        if (!good)
            fail(path + ":" + std::to_string(number) + ": bad line");
    }
    if (db.suffix.empty())
        fail(path + ": no format line");
    if (!db.has_extent)
        fail(path + ": no grid line (no grid of the database was complete when it was made)");
    return db;
}

// The grid's window around the source, loaded and sampled: false when a
// node outside the window may be nearer than the one used, or none was found.
bool sample_window(const std::string &path, const database &db, const qel_epicentre_list &source,
                   const qel_region &wanted, double *time_h)
{
    qel_region region = wanted;
    qel_grid_header header{};
    int gridline = 0;
    float *loaded = nullptr;
    const int status =
        qel_load_gmtgrid(path.c_str(), &region, &header, &gridline, db.type, nullptr, &loaded);
    std::unique_ptr<float, library_free> grid(loaded);
    if (status != 0)
        qel_report_error(path.c_str(), status);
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
    if (const int s = qel_calc_etas(&region, &header, gridline, grid.get(), nullptr, 0, count,
                                    stations.data()))
        qel_report_error(path.c_str(), s);
    bool decided = true;
    for (const qel_station &s : stations)
        decided = decided && !std::isnan(s.travel_time) &&
                  qel_window_decides(db.extent, region, s.lon, s.lat, s.node_lon, s.node_lat);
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
// the whole grid gives it; false when the grid is missing. Windows grow until
// they decide: the first one almost always does.
bool sample(const database &db, const std::string &id, const qel_epicentre_list &source,
            double *time_h)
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

void sample_share(const database &db, const qel_epicentre_list &source, std::size_t first,
                  std::size_t count, int out)
{
    for (std::size_t k = first; k < db.points.size(); k += count) {
        sample_record r{NAN, static_cast<std::int32_t>(k), 0};
        r.present = sample(db, db.points[k].id, source, &r.time_h);
        if (write(out, &r, sizeof r) != static_cast<ssize_t>(sizeof r))
            _exit(1);
    }
}

// Every point's time (in db.points) and whether its grid exists. Reading a
// compressed grid costs milliseconds, mostly inside the netCDF and HDF5
// libraries, which are not thread-safe: several processes share the points,
// each reporting through a pipe. A process that fails has said why on
// standard error; its exit code ends the lookup.
std::vector<bool> sample_all(database &db, const qel_epicentre_list &source)
{
    const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    const std::size_t workers = std::clamp<std::size_t>(db.points.size() / points_per_worker, 1,
                                                        std::clamp<long>(cpus, 1, max_workers));
    std::vector<bool> present(db.points.size(), false);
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
        while (read(in, &r, sizeof r) == static_cast<ssize_t>(sizeof r)) {
            db.points[r.index].time_h = r.time_h;
            present[r.index] = r.present != 0;
        }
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
    return present;
}

std::string hms(double time_h)
{
    if (std::isnan(time_h))
        return "N/A";
    const long s = static_cast<long>(std::floor(time_h * 3600 + 0.5));
    char text[32];
    std::snprintf(text, sizeof text, "%ldh %02ldm %02lds", s / 3600, s / 60 % 60, s % 60);
    return text;
}

void print(const std::vector<point> &points, int64_t origin, bool csv)
{
    if (csv)
        std::puts("point,lon,lat,travel_time_h,arrival_utc");
    else
        std::printf("%-20s  %9s  %9s  %12s  %20s\n", "POINT", "LON", "LAT", "TRAVEL-TIME",
                    origin ? "ARRIVAL-UTC" : "");
    for (const point &p : points) {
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
            qel_read_argument(arg.c_str(), settings);
            located = located || arg[1] == 'E' || arg[1] == 'e';
        } else if (folder.empty() && arg[0] != '-') {
            folder = arg;
        } else {
            throw qel_client_error{1, "qel_lookup: unexpected argument " + arg + "\n" + usage_text};
        }
    }
    if (folder.empty() || !located)
        throw qel_client_error{1, usage_text};
    const qel_epicentre_list &source = settings.epicentres;
    if (source.lon_deg.empty())
        fail("the epicentre file lists no epicentre");

    database db = read_database(folder);
    const std::vector<bool> present = sample_all(db, source);
    std::vector<point> found;
    for (std::size_t k = 0; k < db.points.size(); ++k) {
        if (present[k])
            found.push_back(db.points[k]);
        else
            std::fprintf(stderr, "qel_lookup: no grid for point %s (its run did not complete)\n",
                         db.points[k].id.c_str());
    }
    std::stable_sort(found.begin(), found.end(), [](const point &a, const point &b) {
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
    return qel_tool_main("qel_lookup", [&] { return run(argc, argv); });
}
