// Run settings and the reading of one command-line argument.
#ifndef QEL_CLIENT_OPTIONS_H
#define QEL_CLIENT_OPTIONS_H

#include <cstdint>
#include <string>

#include "locations.h"
#include "qel.h"

// Filled while the arguments are read; the defaults hold when an option is absent.
struct qel_run_settings {
    int nodes = 64;
    bool substitute = false;
    double search_radius_deg = 5;
    double search_depth_m = 0;  // shallowest depth for placing an epicentre
    bool no_bias = false;
    bool verbose = false;
    bool api_verbose = false;
    double min_depth_m = 0;  // z0 of the slowness model
    bool depth_search = false;
    double station_depth_m = 0;  // -Z
    int output_format = QEL_TYPE_FLOAT;
    std::string output_name;  // empty: the default of the output format
    bool precalculated = false;
    unsigned report_flags = 0;
    qel_region region{};  // all 0: the whole grid
    int64_t origin_time = 0;  // 0: no origin time
    int origin_utc = 0;
    qel_epicentre_list epicentres;
    qel_station_list stations;
    std::string input_name;  // the last argument that is no option
    int input_count = 0;
    bool show_usage = false;
    bool short_usage = false;
};

// Acts on one argument; throws qel_client_error when its value is bad. A later
// -A, -E or -e replaces the list read before.
void qel_read_argument(const char *arg, qel_run_settings &settings);

// Where a bare input grid name is looked for: QEL_DIR, or the built-in default.
std::string qel_data_directory();

struct qel_input_grid {
    std::string path;
    int format;  // qel_value_type
};

// A netCDF name (".nc", ".grd", ".cdf", ".nc4", ".netcdf", optionally
// "?variable") and ".b" are used as they stand (floats), ".i2" too (shorts);
// any other name becomes "<data_dir>/<name>.i2".
qel_input_grid qel_resolve_input_grid(const std::string &name, const std::string &data_dir);

// "qel.b" or "qel.i2".
std::string qel_default_output_name(int format);

// The library's parameters from the settings.
qel_params qel_make_params(const qel_run_settings &settings);

#endif
