// The part of a grid file that one load covers: the sub-region rules, the
// array's size and the memory limit, shared by the readers of every format.
#ifndef QEL_GRID_GRID_CUT_H
#define QEL_GRID_GRID_CUT_H

#include <string>

#include "grid/gmt_header.h"
#include "qel.h"

struct qel_grid_cut {
    int nx;        // columns and rows of the array
    int ny;
    int i0;        // first file column
    double j0;     // file rows skipped from the north
    int wrap;      // columns skipped where a row runs past the file's last column
    int gridline;  // 1 gridline, 0 pixel registration
};

// What a load returns, inside the library, for an array of 2^32 bytes or
// more; qel_load_gmtgrid turns it into the end of the process (exit code 31).
inline constexpr int qel_beyond_memory_limit = 31;

// Brings region onto the grid that h describes (all four equal pairs: the
// whole grid) and sizes the array; 0, 29 or qel_beyond_memory_limit.
int qel_cut_grid(const qel_gmt_header &h, qel_region *region, qel_grid_cut *out);

// The two "qelAPI:" lines of the memory limit, naming path.
std::string qel_memory_limit_message(const char *path);

// qel_load_gmtgrid for callers that must not end: an array beyond the memory
// limit returns qel_beyond_memory_limit, with *grid null.
int qel_load_grid(const char *path, qel_region *region, qel_grid_header *header, int *gridline,
                  int type, qel_sources *sources, float **grid);

// File column of array column k (0 <= k < nx) in a file of nx_file columns.
inline long long qel_cut_column(const qel_grid_cut &c, int nx_file, int k)
{
    long long col = static_cast<long long>(c.i0) + k;
    if (col >= nx_file)
        col = (col + c.wrap) % nx_file;
    return col;
}

#endif
