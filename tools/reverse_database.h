// The index of a reverse database (database.txt, written by qel-batch
// --reverse): the grids' format and geometry and the forecast points.
#ifndef QEL_TOOLS_REVERSE_DATABASE_H
#define QEL_TOOLS_REVERSE_DATABASE_H

#include <string>
#include <string_view>
#include <vector>

#include "sampling_window.h"

// The name the lookup speaks with: users run it as this script.
inline constexpr char qel_lookup_program[] = "qel-lookup";

struct qel_forecast_point {
    std::string id;
    double lon;  // as listed, degrees
    double lat;
};

struct qel_reverse_database {
    std::string folder;
    std::string suffix;  // of every grid: "<folder>/<id>.<suffix>"
    int type;            // qel_value_type of the grids
    qel_grid_extent extent;
    std::vector<qel_forecast_point> points;
};

// A forecast point's id as qel-batch accepts a source id, so that it names a
// file inside the database and nothing else.
bool qel_is_point_id(std::string_view id);

// Reads <folder>/database.txt; throws qel_client_error (exit code 1) naming the
// file, and the line with its text, when the database cannot be used.
qel_reverse_database qel_read_reverse_database(const std::string &folder);

#endif
