// The frame of a netCDF grid: region, increments and registration from its
// coordinate variables and attributes, by the rules GMT applies to the same
// file, so that a netCDF grid and the native grid GMT converts it to load
// to the same array: bounds from the first step, registration guessed from a
// half-step offset of the first x coordinate, geographic increments a hair
// off whole minutes or seconds made whole (when both are), bounds a hair off
// multiples of half an increment moved onto them, and the increments then
// taken from the bounds. A longitude axis whose columns close the circle to
// within a tenth of an increment, yet not exactly, is then given the exact
// frame of a global grid (joined at its seam); its rows too, when they reach
// from pole to pole to within as much.
#ifndef QEL_GRID_NETCDF_FRAME_H
#define QEL_GRID_NETCDF_FRAME_H

#include <cstddef>
#include <string>

#include "grid/gmt_header.h"

// One coordinate axis, summarised while its values stream in.
struct qel_netcdf_axis {
    std::size_t count = 0;
    double first = 0;   // coordinates 0, 1 and count - 1
    double second = 0;
    double last = 0;
    bool finite = true;  // every coordinate seen is finite
    bool even = true;    // and each step lies close to the mean step
    bool has_range = false;  // actual_range, valid_range or valid_min and valid_max
    bool modulo = false;     // a modulo attribute marks the axis as cyclic
    double wander = 0;       // largest distance of a coordinate from the line first..last
    double range[2] = {0, 0};
    std::string units;  // "long_name [units]" in lower case, as far as present

    // Sets count, first, second and last before any values are scanned.
    void start(std::size_t n, double c0, double c1, double c_last);
    // Coordinates offset .. offset + n - 1, scanned in order.
    void scan(const double *values, std::size_t offset, std::size_t n);

private:
    double previous_ = 0;
};

struct qel_netcdf_frame_input {
    qel_netcdf_axis x;
    qel_netcdf_axis y;
    int node_offset = -1;  // the global attribute; -1 when absent
};

// How a grid that almost closes the circle was joined at its seam.
struct qel_netcdf_seam {
    bool joined = false;
    int added = 0;        // +1: the first column repeated as the last; -1: a repeat dropped
    double moved = 0;     // the largest node move, in increments (a bound)
    double file_first = 0;  // the file's first and last longitude, for the note
    double file_last = 0;
    bool modulo = false;
    bool poles = false;   // the rows given exact latitudes from pole to pole as well
};

struct qel_netcdf_frame {
    qel_gmt_header header;  // nx, ny, node_offset, bounds and increments
    bool north_first;       // the file's first row is the northern one
    int32_t file_nx;        // columns in the file; header.nx differs by seam.added
    qel_netcdf_seam seam;
};

// The tolerance of the join, in increments: no node moves farther.
inline constexpr double qel_seam_tolerance = 0.1;

// 0, or 23 with the reason when the coordinates cannot frame a grid (fewer
// than two, not finite, not evenly spaced, or a size beyond 32 bits).
int qel_frame_netcdf_grid(const qel_netcdf_frame_input &in, qel_netcdf_frame *out,
                          std::string *reason);

// One line on how the grid was joined at its seam; "" when it was not.
std::string qel_describe_seam(const qel_netcdf_frame &frame);

#endif
