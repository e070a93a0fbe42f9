#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ext/stdio_filebuf.h>
#include <istream>
#include <limits>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "frame/allocation_guard.h"
#include "frame/geometry.h"
#include "frame/huge_pages.h"
#include "frame/numbers.h"
#include "frame/parallel_rows.h"
#include "frame/thread_count.h"
#include "grid/gmt_header.h"
#include "grid/grid_bounds.h"
#include "grid/grid_cut.h"
#include "grid/grid_names.h"
#include "grid/netcdf_grid.h"
#include "grid/source_remark.h"
#include "grid/traveltime_encoding.h"
#include "qel.h"

namespace {

// A requested bound this close to a node position (in increments) is kept as given.
constexpr double on_node_tolerance = 1e-4;

// The part of the file that the array covers, in file columns and rows.
struct cut {
    double nx;  // columns and rows of the array, before conversion to int
    double ny;
    double i0;  // first file column
    double j0;  // file rows skipped from the top
    int wrap;   // columns skipped where a row runs past the file's last column
};

double round_half_up(double q)
{
    return std::floor(q + 0.5);
}

// Shifts west and east together by whole turns until x_min <= west < x_min + 360;
// false where the numbers are too large for a turn to change them.
bool shift_into_grid(double x_min, double *west, double *east)
{
    // Far-away bounds first come near in one exact step, so the turns below stay few.
    const double far = *west - x_min;
    if (std::fabs(far) > 7200.0) {
        const double turns_deg = far - std::fmod(far, 360.0);
        *west -= turns_deg;
        *east -= turns_deg;
    }
    if (!std::isfinite(*west) || !std::isfinite(*east))
        return false;
    // Numbers too large for that step to land near x_min would take more
    // turns than can ever be made.
    if (!(std::fabs(*west - x_min) <= 7200.0))
        return false;
    return qel_turn_lon(west, x_min, east);
}

// The bound of the loaded nodes, or the requested one when it lies on them.
double snap(double requested, double loaded, double inc)
{
    return std::fabs(requested - loaded) < on_node_tolerance * inc ? requested : loaded;
}

// Checks a requested sub-region, brings it onto the grid and moves its bounds
// to the extent of the nodes it loads; 0 or 29.
int cut_subregion(const qel_gmt_header &h, int gridline, bool global, qel_region *region,
                  cut *c)
{
    if (!std::isfinite(region->west) || !std::isfinite(region->east) ||
        !std::isfinite(region->south) || !std::isfinite(region->north))
        return QEL_ERR_SUBREGION;
    if (region->south < h.y_min || region->south >= h.y_max || region->north > h.y_max)
        return QEL_ERR_SUBREGION;
    if (!shift_into_grid(h.x_min, &region->west, &region->east))
        return QEL_ERR_SUBREGION;
    if (region->east > h.x_max && !global)
        return QEL_ERR_SUBREGION;

    c->nx = round_half_up((region->east - region->west) / h.x_inc) + gridline;
    c->ny = round_half_up((region->north - region->south) / h.y_inc) + gridline;
    c->i0 = round_half_up((region->west - h.x_min) / h.x_inc);
    c->j0 = round_half_up((h.y_max - region->north) / h.y_inc);
    // A region given in reverse order would make negative counts; written so
    // that NaN fails too.
    if (!(c->nx >= 0 && c->ny >= 0 && c->i0 >= 0 && c->i0 <= INT32_MAX && c->j0 >= 0 &&
          c->j0 <= INT32_MAX))
        return QEL_ERR_SUBREGION;

    const double cells_x = c->nx - gridline;
    const double cells_y = c->ny - gridline;
    const double west = h.x_min + c->i0 * h.x_inc;
    const double north = h.y_max - c->j0 * h.y_inc;
    const double east = west + cells_x * h.x_inc;
    const double south = north - cells_y * h.y_inc;
    region->west = snap(region->west, west, h.x_inc);
    region->east = snap(region->east, east, h.x_inc);
    region->north = snap(region->north, north, h.y_inc);
    region->south = snap(region->south, south, h.y_inc);
    return QEL_OK;
}

[[noreturn]] void exceed_memory_limit(const char *path)
{
    std::fputs(qel_memory_limit_message(path).c_str(), stderr);
    std::exit(qel_beyond_memory_limit);
}

// Bytes from the current position to the end, or -1 when the stream cannot tell.
double bytes_left(std::istream &in)
{
    const std::streampos here = in.tellg();
    if (here == std::streampos(-1) || !in.seekg(0, std::ios::end))
        return -1;
    const std::streampos end = in.tellg();
    in.seekg(here);
    if (end == std::streampos(-1) || !in)
        return -1;
    return static_cast<double>(end - here);
}

struct row_plan {
    int nx_out;
    int i0;
    int wrap;
    int nx_file;
};

// File column of array column k: past the file's last column the row goes on
// from its first, skipping the repeated column of a global gridline grid.
inline std::size_t source_column(const row_plan &plan, int k)
{
    std::size_t col = static_cast<std::size_t>(plan.i0) + static_cast<std::size_t>(k);
    if (col >= static_cast<std::size_t>(plan.nx_file))
        col = (col + plan.wrap) % static_cast<std::size_t>(plan.nx_file);
    return col;
}

// Returns whether the row holds an infinite value.
bool convert_float_row(const row_plan &plan, const uint32_t *row, bool reversed, float *out)
{
    // Bits are copied, never passed through a float register, so every NaN
    // arrives as it was stored.
    constexpr uint32_t magnitude = 0x7FFFFFFFu, infinity = 0x7F800000u;
    bool infinite = false;
    for (int k = 0; k < plan.nx_out; ++k) {
        uint32_t bits = row[source_column(plan, k)];
        if (reversed)
            bits = qel_reverse_32(bits);
        infinite |= (bits & magnitude) == infinity;
        std::memcpy(&out[k], &bits, sizeof bits);
    }
    return infinite;
}

void convert_short_row(const row_plan &plan, const uint16_t *row, bool reversed, bool in_tens,
                       float *out)
{
    for (int k = 0; k < plan.nx_out; ++k) {
        uint16_t bits = row[source_column(plan, k)];
        if (reversed)
            bits = qel_reverse_16(bits);
        const int16_t v = static_cast<int16_t>(bits);
        if (v == 32767 || v == -32768)
            out[k] = qel_missing;
        else if (in_tens)
            out[k] = static_cast<float>(v) / static_cast<float>(qel_tens_per_hour);
        else
            out[k] = static_cast<float>(v);
    }
}

// An integer grid that the travel-time writer made holds units of 10 seconds,
// which come back in hours like those of a float grid.
bool holds_ten_second_units(const qel_gmt_header &h)
{
    return h.z_scale_factor == qel_tens_per_hour || qel_gmt_text(h.z_units) == "sec * 10";
}

// One row of the file as read, and its conversion into the array's columns.
class file_row {
public:
    file_row(int type, std::size_t values) : type_(type)
    {
        if (type == QEL_TYPE_FLOAT)
            floats_.resize(values);
        else
            shorts_.resize(values);
    }

    char *bytes()
    {
        return type_ == QEL_TYPE_FLOAT ? reinterpret_cast<char *>(floats_.data())
                                       : reinterpret_cast<char *>(shorts_.data());
    }

    // Returns whether the row holds an infinite value.
    bool convert(const row_plan &plan, bool reversed, bool in_tens, float *out) const
    {
        if (type_ == QEL_TYPE_FLOAT)
            return convert_float_row(plan, floats_.data(), reversed, out);
        convert_short_row(plan, shorts_.data(), reversed, in_tens, out);
        return false;
    }

private:
    int type_;
    std::vector<uint32_t> floats_;
    std::vector<uint16_t> shorts_;
};

// The column of a row's first infinite value; the row holds one.
std::size_t first_infinite(const float *line)
{
    std::size_t k = 0;
    while (!std::isinf(line[k]))
        ++k;
    return k;
}

// Skips j0 rows, then reads ny rows one at a time through one row buffer and
// converts the columns of the plan into out; 0, 12 or 24. An infinite value
// stops the reading with 24 and its index in *infinite.
int read_rows(std::istream &in, const row_plan &plan, int ny, double j0, int type, bool reversed,
              bool in_tens, float *out, std::size_t *infinite)
{
    const std::size_t value_bytes = type == QEL_TYPE_SHORT ? 2 : 4;
    const double row_bytes = static_cast<double>(plan.nx_file) * static_cast<double>(value_bytes);
    const double skip_bytes = j0 * row_bytes;
    if (skip_bytes > 0x1p62)
        return QEL_ERR_READ_DATA;
    if (!in.seekg(static_cast<std::streamoff>(skip_bytes), std::ios::cur))
        return QEL_ERR_READ_DATA;

    if (row_bytes > static_cast<double>(std::numeric_limits<std::ptrdiff_t>::max() / 2))
        return QEL_ERR_MEMORY;
    const std::size_t row_values = static_cast<std::size_t>(plan.nx_file);
    const std::streamsize row_size = static_cast<std::streamsize>(row_values * value_bytes);
    file_row row(type, row_values);
    for (int j = 0; j < ny; ++j, out += plan.nx_out) {
        if (!in.read(row.bytes(), row_size))
            return QEL_ERR_READ_DATA;
        if (row.convert(plan, reversed, in_tens, out)) {
            *infinite = static_cast<std::size_t>(j) * static_cast<std::size_t>(plan.nx_out) +
                        first_infinite(out);
            return QEL_ERR_READ_DATA;
        }
    }
    return QEL_OK;
}

// Reads exactly `bytes` at `offset`; false at the end of the file or on an error.
bool read_at(int fd, char *to, std::size_t bytes, off_t offset)
{
    while (bytes > 0) {
        const ssize_t got = ::pread(fd, to, bytes, offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        to += got;
        bytes -= static_cast<std::size_t>(got);
        offset += got;
    }
    return true;
}

// read_rows for a regular file, its rows shared out among threads: each reads
// and converts a run of rows through a row buffer of its own, with pread from
// `first_row` (the byte where the array's first row starts). A large grid's
// reading was one thread's, and so was the clearing of its array's pages; a
// row is converted as read_rows converts it. The result is read_rows': the
// failure of the earliest row that fails, which is the one the row-by-row
// reading would have stopped at.
int read_rows_shared(int fd, off_t first_row, const row_plan &plan, int ny, int type,
                     bool reversed, bool in_tens, float *out, std::size_t *infinite, int threads)
{
    const std::size_t value_bytes = type == QEL_TYPE_SHORT ? 2 : 4;
    const std::size_t row_values = static_cast<std::size_t>(plan.nx_file);
    const std::size_t row_size = row_values * value_bytes;
    const std::size_t width = static_cast<std::size_t>(plan.nx_out);
    // The earliest row found short, and the earliest holding an infinite value.
    std::atomic<int64_t> short_row{INT64_MAX};
    std::atomic<int64_t> infinite_row{INT64_MAX};
    const auto lower = [](std::atomic<int64_t> &to, int64_t row) {
        int64_t seen = to.load(std::memory_order_relaxed);
        while (row < seen && !to.compare_exchange_weak(seen, row, std::memory_order_relaxed)) {
        }
    };
    qel_parallel_rows(ny, threads, [&](int64_t first, int64_t end) {
        file_row row(type, row_values);
        for (int64_t j = first; j < end; ++j) {
            float *to = out + static_cast<std::size_t>(j) * width;
            const off_t at = first_row + static_cast<off_t>(j) * static_cast<off_t>(row_size);
            if (!read_at(fd, row.bytes(), row_size, at)) {
                lower(short_row, j);
                return;
            }
            if (row.convert(plan, reversed, in_tens, to)) {
                lower(infinite_row, j);
                return;
            }
        }
    });
    const int64_t bad_short = short_row.load();
    const int64_t bad_infinite = infinite_row.load();
    if (bad_infinite < bad_short) {
        const std::size_t at = static_cast<std::size_t>(bad_infinite) * width;
        *infinite = at + first_infinite(out + at);
        return QEL_ERR_READ_DATA;
    }
    return bad_short == INT64_MAX ? QEL_OK : QEL_ERR_READ_DATA;
}

// The threads for reading `count` values from fd: more than one only for a
// regular file, whose parts can be read at once.
int reading_threads(int fd, std::size_t count)
{
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return 1;
    return qel_sweep_threads(static_cast<int64_t>(count), qel_choose_threads(0).count);
}

int load_grid(const char *path, qel_region *region, qel_grid_header *header, int *gridline_out,
              int type, qel_sources *sources, float **grid)
{
    if (path == nullptr)
        return QEL_ERR_OPEN_READ;
    // One descriptor for the header's stream and the rows' threads: both read the same file.
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return QEL_ERR_OPEN_READ;
    __gnu_cxx::stdio_filebuf<char> file(fd, std::ios::in | std::ios::binary);  // closes fd
    std::istream in(&file);

    qel_gmt_header h;
    if (const int status = qel_read_gmt_header(in, &h))
        return status;
    bool reversed = false;
    if (const int status = qel_settle_byte_order(&h, &reversed))
        return status;
    if (const std::string reason = qel_off_sphere(h); !reason.empty()) {
        std::fprintf(stderr, "qelAPI: File %s: %s\n", path, reason.c_str());
        return QEL_ERR_READ_HEADER;
    }
    qel_grid_cut c{};
    if (const int status = qel_cut_grid(h, region, &c))
        return status;
    const int gridline = c.gridline;
    const int nx_out = c.nx;
    const int ny_out = c.ny;
    const std::size_t count = static_cast<std::size_t>(nx_out) * static_cast<std::size_t>(ny_out);

    const bool known_type = type == QEL_TYPE_FLOAT || type == QEL_TYPE_SHORT;
    const std::size_t value_bytes = type == QEL_TYPE_SHORT ? 2 : 4;
    const double row_bytes = static_cast<double>(h.nx) * static_cast<double>(value_bytes);
    if (known_type) {
        // A file too short for the rows asked for fails before anything is
        // allocated for them.
        const double left = bytes_left(in);
        if (left >= 0 && ny_out > 0 && (c.j0 + ny_out) * row_bytes > left) {
            *grid = nullptr;
            return QEL_ERR_READ_DATA;
        }
    }

    *grid = nullptr;
    if (count > 0) {
        *grid = static_cast<float *>(std::calloc(count, sizeof(float)));
        if (*grid == nullptr)
            return QEL_ERR_MEMORY;
        // Filled row by row just below: a fault per 2 MiB rather than per 4 KiB.
        qel_huge_advise(*grid, count * sizeof(float));
    }
    if (!known_type)
        return QEL_ERR_GRID_FORMAT;

    const row_plan plan{nx_out, c.i0, c.wrap, h.nx};
    const bool in_tens = type == QEL_TYPE_SHORT && holds_ten_second_units(h);
    std::size_t infinite = SIZE_MAX;
    const auto read = [&] {
        if (count > 0) {
            const std::streampos data = in.tellg();
            const double first_row = static_cast<double>(data) + c.j0 * row_bytes;
            if (const int threads = reading_threads(fd, count);
                threads > 1 && data != std::streampos(-1) && first_row <= 0x1p62)
                return read_rows_shared(fd, static_cast<off_t>(first_row), plan, ny_out,
                                        type, reversed, in_tens, *grid, &infinite, threads);
        }
        return read_rows(in, plan, ny_out, c.j0, type, reversed, in_tens, *grid, &infinite);
    };
    if (const int status = read()) {
        if (infinite != SIZE_MAX) {
            const std::size_t width = static_cast<std::size_t>(nx_out);
            std::fprintf(stderr, "qelAPI: File %s: holds an infinite value, at %s\n", path,
                         qel_node_position(*region, h.x_inc, h.y_inc, gridline,
                                           infinite % width, infinite / width)
                             .c_str());
        }
        return status;
    }
    file.close();

    header->nx = nx_out;
    header->ny = ny_out;
    header->row_stride = nx_out;
    *gridline_out = gridline;

    if (sources != nullptr)
        return qel_load_source_remark(h.remark, sources);
    return QEL_OK;
}

}  // namespace

int qel_cut_grid(const qel_gmt_header &h, qel_region *region, qel_grid_cut *out)
{
    const int gridline = h.node_offset == 0 ? 1 : 0;
    const bool global = qel_spans_full_circle(h.x_min, h.x_max);
    cut c{};
    if (region->west == region->east && region->south == region->north) {
        region->west = h.x_min;
        region->east = h.x_max;
        region->south = h.y_min;
        region->north = h.y_max;
        c.nx = round_half_up((region->east - region->west) / h.x_inc) + gridline;
        c.ny = round_half_up((region->north - region->south) / h.y_inc) + gridline;
    } else if (const int status = cut_subregion(h, gridline, global, region, &c)) {
        return status;
    }
    c.wrap = (c.i0 != 0 && global && gridline == 1) ? 1 : 0;

    if (c.nx * c.ny * 4.0 >= 4294967296.0)
        return qel_beyond_memory_limit;
    // Below the limit a count can still be out of range when the other one is 0.
    if (c.nx > INT32_MAX || c.ny > INT32_MAX)
        return QEL_ERR_SUBREGION;
    out->nx = static_cast<int>(c.nx);
    out->ny = static_cast<int>(c.ny);
    out->i0 = static_cast<int>(c.i0);
    out->j0 = c.j0;
    out->wrap = c.wrap;
    out->gridline = gridline;
    return QEL_OK;
}

std::string qel_memory_limit_message(const char *path)
{
    return std::string("qelAPI: File ") + path +
           " requires more memory than is available in 32-bit mode.\n"
           "qelAPI: Recompile and run in 64-bit mode.\n";
}

int qel_load_grid(const char *path, qel_region *region, qel_grid_header *header, int *gridline,
                  int type, qel_sources *sources, float **grid)
{
    *grid = nullptr;
    return qel_guard_allocation([&] {
        // A travel-time grid loads again under the rule that wrote it.
        const bool netcdf = path != nullptr && (sources != nullptr ? qel_is_netcdf_output_name(path)
                                                                   : qel_is_netcdf_name(path));
        if (netcdf)
            return qel_load_netcdf_grid(path, region, header, gridline, sources, grid);
        return load_grid(path, region, header, gridline, type, sources, grid);
    });
}

int qel_load_gmtgrid(const char *path, qel_region *region, qel_grid_header *header, int *gridline,
                     int type, qel_sources *sources, float **grid)
{
    const int status = qel_load_grid(path, region, header, gridline, type, sources, grid);
    if (status == qel_beyond_memory_limit)
        exceed_memory_limit(path);
    return status;
}
