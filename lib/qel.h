// qelAPI — tsunami travel times on GMT bathymetry grids.
//
// The boundary between the client and the library: plain records, int status
// codes, free functions. Units: degrees for positions, metres for depths
// (negative below sea level), hours for travel times, seconds per kilometre for
// rates, seconds since 1970-01-01 00:00:00 UTC for origin times.
//
// Grid array: 32-bit floats, rows from north to south, each row from west to
// east; value (column i, row j) at index i + j * row_stride; NaN marks land,
// no data or no travel time. qel_calc_traveltimes also reads three other
// layouts (its layout argument); every array the library writes is in this one.
//
// Arrays that qel_load_gmtgrid allocates (the grid and the one-element lon/lat
// arrays of a source description) belong to the caller, who releases them
// with qel_free.
#ifndef QEL_H
#define QEL_H

#include <cstdint>

// Version of the library; the text names the build (64-bit or 32-bit).
extern const char qel_version_string[];

// Status codes. 0 is success; 13, 26 and 28 are reserved and never returned.
// QEL_ERR_MEMORY (12) answers every allocation that fails inside an operation.
enum qel_status : int {
    QEL_OK = 0,
    QEL_ERR_GRID_FORMAT = 1,
    QEL_ERR_REGION_ORDER = 2,
    QEL_ERR_INCREMENT = 3,
    QEL_ERR_NODE_COUNT = 4,
    QEL_ERR_EPICENTER_ON_LAND = 5,
    QEL_ERR_EPICENTER_OUTSIDE = 6,
    QEL_ERR_EPICENTER_RELOCATE = 7,
    QEL_ERR_VERBOSITY = 8,
    QEL_ERR_NODES = 9,
    QEL_ERR_SEARCH_RADIUS = 10,
    QEL_ERR_SEARCH_DEPTH = 11,
    QEL_ERR_MEMORY = 12,
    QEL_ERR_REALLOC = 13,
    QEL_ERR_MONTH = 14,
    QEL_ERR_DAY = 15,
    QEL_ERR_HOUR = 16,
    QEL_ERR_MINUTE = 17,
    QEL_ERR_SECOND = 18,
    QEL_ERR_OPEN_READ = 19,
    QEL_ERR_OPEN_WRITE = 20,
    QEL_ERR_READ_HEADER = 21,
    QEL_ERR_WRITE_HEADER = 22,
    QEL_ERR_SWAB_HEADER = 23,
    QEL_ERR_READ_DATA = 24,
    QEL_ERR_WRITE_DATA = 25,
    QEL_ERR_STATION_ON_LAND = 26,
    QEL_ERR_STATION_OUTSIDE = 27,
    QEL_ERR_STATION_RELOCATE = 28,
    QEL_ERR_SUBREGION = 29,
    QEL_ERR_MIN_DEPTH = 30,
};

// Value type codes of a grid file.
enum qel_value_type : int {
    QEL_TYPE_FLOAT = 1,  // 4-byte float: metres, or travel times in hours
    QEL_TYPE_SHORT = 2,  // 2-byte integer: metres, or travel times in units of 10 s
};

// report_flags bits of qel_report_etas.
enum qel_report_bits : unsigned {
    QEL_REPORT_UTC = 0x01,
    QEL_REPORT_HOURS = 0x04,
    QEL_REPORT_MINUTES = 0x08,
    QEL_REPORT_SECONDS = 0x10,
    QEL_REPORT_TIDETOOL = 0x20,
};

// Geographic extent, degrees. All four 0 asks the reader for the whole grid.
struct qel_region {
    double west;
    double east;
    double south;
    double north;
};

// Size of a grid array as the caller holds it.
struct qel_grid_header {
    int32_t nx;          // columns
    int32_t ny;          // rows
    int32_t row_stride;  // values from one row's start to the next
};

// Run parameters; flags and counts travel as doubles, rounded with floor(x + 0.5).
struct qel_params {
    double nodes;          // Huygens node count: 8, 16, 32, 48 or 64
    double substitute;     // 1 = move an epicentre on land to water
    double search_radius;  // degrees, >= 0
    double search_depth;   // metres, <= 0
    double no_bias;        // 1 = travel times are not normalised
    double api_verbose;    // 1 = library progress lines on standard error
    double uncertainty;    // out: source position uncertainty factor, s/km
    double min_depth;      // metres, <= 0: minimum water depth z0
};

// Epicentres of one (possibly extended) source and its origin time.
struct qel_sources {
    double *lon;          // count longitudes, degrees east
    double *lat;          // count latitudes, degrees north
    double uncertainty;   // s/km
    int64_t origin_time;  // seconds since 1970 UTC; 0 = none
    int origin_utc;       // 1 = origin given in UTC, 0 = local time
    int count;
};

// One station; the client sets lon, lat and name, the library the rest.
struct qel_station {
    double lon;          // degrees
    double lat;          // degrees
    double node_lon;     // node found by a search, 0 when none was searched
    double node_lat;
    double depth;        // metres at that node, when bathymetry was consulted
    double travel_time;  // hours; NaN when none could be determined
    double offset_km;    // station to the node whose time it uses
    double error_rate;   // s/km
    const char *name;    // or null
};

// Writes the version text (82 characters) into buffer (at least 83 bytes); returns QEL_OK.
int qel_version(char *buffer);

// Calendar form to seconds since 1970; utc = 1 for UTC, 0 for local time.
// A field out of range returns its status (14 to 18) in place of the time.
int64_t qel_make_time(int year, int month, int day, int hour, int minute, int second, int utc);

// Seconds since 1970 to the calendar form in UTC (utc = 1) or local time.
void qel_split_time(int64_t time, int utc, int *year, int *month, int *day, int *hour, int *minute,
                    int *second);

// Reads a GMT native grid (type QEL_TYPE_FLOAT or QEL_TYPE_SHORT) into a new
// array; region in and out (all four 0 for the whole grid, else the sub-region,
// moved to the nodes it loads). With sources non-null, recovers the source
// description of a travel-time grid into new one-element lon and lat arrays.
// An array of 2^32 bytes or more does not return: the two "qelAPI:" memory
// lines go to standard error and the process ends with exit code 31, in
// either build.
int qel_load_gmtgrid(const char *path, qel_region *region, qel_grid_header *header, int *gridline,
                     int type, qel_sources *sources, float **grid);

// Depths in grid (metres) become travel times (hours, NaN where no ray arrives).
// layout says how grid holds the depths, for row i (0 = north) and
// column j (0 = west): 0 at j + i * row_stride (rows, northern row first),
// 1 at j + (ny - 1 - i) * row_stride (rows, southern row first), 2 at
// i + j * row_stride (columns, each from north to south), 3 at
// j * row_stride + ny - 1 - i (columns, each from south to north); anything
// else is QEL_ERR_GRID_FORMAT. The travel times are written in layout 0, so a
// row_stride below nx (columns given at their length) is QEL_ERR_GRID_FORMAT too.
int qel_calc_traveltimes(const qel_region *region, const qel_grid_header *header, int gridline,
                         int layout, float *grid, qel_sources *sources, qel_params *params);

// Like qel_calc_traveltimes, with the computation's thread count: threads > 0 asks for that many (capped at the
// processors available), 0 takes QEL_THREADS or the processors available less those other tasks keep busy at
// the start.
int qel_calc_traveltimes_threads(const qel_region *region, const qel_grid_header *header, int gridline, int layout,
                                 float *grid, qel_sources *sources, qel_params *params, int threads);

// Like qel_calc_traveltimes_threads, with the depths left as they are: read
// from depth (layout and row_stride as there; each row, or column in layouts
// 2 and 3, at least its length from the next) and the travel times written to
// times, ny rows of nx values one after the other, which keeps its values when
// the computation fails.
int qel_calc_traveltimes_into(const qel_region *region, const qel_grid_header *header, int gridline, int layout,
                              const float *depth, float *times, qel_sources *sources, qel_params *params,
                              int threads);

// Writes a travel-time grid (hours) with its source description.
int qel_save_gmtgrid(const char *path, const qel_region *region, const qel_grid_header *header,
                     int gridline, int type, const qel_sources *sources, const float *grid);

// Travel time at every station; bathymetry non-null (metres, the travel-time
// grid's geometry) asks for the depth search, in which a node qualifies only
// when its depth is strictly below threshold (metres, <= 0; -50 takes nodes
// deeper than 50 m). The stations are sorted by travel time on return.
int qel_calc_etas(const qel_region *region, const qel_grid_header *header, int gridline,
                  const float *grid, const float *bathymetry, double threshold, int count,
                  qel_station *stations);

// Prints the ETA table to path ("" = standard output).
int qel_report_etas(const char *path, int count, const qel_station *stations, int64_t origin_time,
                    unsigned flags);

// Prints "name: [err=N] message" on standard error ("[err=N] message" for a
// null name) and ends the process with exit code 1; it never returns.
[[noreturn]] void qel_report_error(const char *name, int status);

// Releases an array that the library allocated for the caller (null is fine).
void qel_free(void *array);

#endif
