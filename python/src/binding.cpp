// qel._qel: the library's operations for the pure-Python layer of the qel
// package. Arrays pass as numpy arrays without copies; every failure becomes
// an exception built by qel._errors, never the end of the interpreter; the
// long operations run without the GIL.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "arrivals/eta_table.h"
#include "client_error.h"
#include "frame/geometry.h"
#include "frame/status.h"
#include "grid/gmt_header.h"
#include "grid/grid_cut.h"
#include "grid/grid_names.h"
#include "grid/netcdf_frame.h"
#include "grid/netcdf_grid.h"
#include "grid/source_remark.h"
#include "locations.h"
#include "qel.h"

#ifdef QEL_HAVE_NETCDF
#include <netcdf.h>
#endif

namespace py = pybind11;

namespace {

using region_tuple = std::tuple<double, double, double, double>;
using float_array = py::array_t<float, py::array::c_style>;
using double_array = py::array_t<double, py::array::c_style | py::array::forcecast>;

// What qel._errors turns into the exception that fits: the library's status
// (0 where the failure is no library status), the exit code qel_client would
// end with, the message and the file concerned.
struct failure {
    int status;
    int exit_code;
    std::string message;
    std::string filename;
};

// Prefixes the library's message with its number and strips trailing newlines, so that a caller
// can append to the text, as frame() does with its reason. Python sees the same text through
// status_message.
std::string status_text(int status)
{
    std::string text = "[err=" + std::to_string(status) + "] " + qel_status_message(status);
    // back() is undefined on an empty string, hence the empty test first.
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

// Takes its argument by value and trims that copy; used for whole messages that carry their own
// wording and so get no "[err=...]" prefix.
std::string without_line_end(std::string text)
{
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

// Turns a library status into a thrown failure, and does nothing on QEL_OK. Callers run it after
// their GIL-free block has closed. An empty filename reaches Python as None.
void check(int status, const std::string &filename = {})
{
    if (status == QEL_OK)
        return;
    // This code is split in two: Python gets QEL_ERR_MEMORY as the status, while the code itself
    // becomes the exit code. It has to be tested before the general throw, which would report it
    // as the status with exit code 1.
    if (status == qel_beyond_memory_limit)
        throw failure{QEL_ERR_MEMORY, qel_beyond_memory_limit,
                      without_line_end(qel_memory_limit_message(filename.c_str())), filename};
    throw failure{status, 1, status_text(status), filename};
}

qel_region to_region(const region_tuple &r)
{
    // Filled by position, so this relies on qel_region declaring west, east, south, north in that
    // order; from_region reads the fields by name.
    return {std::get<0>(r), std::get<1>(r), std::get<2>(r), std::get<3>(r)};
}

region_tuple from_region(const qel_region &r)
{
    return {r.west, r.east, r.south, r.north};
}

// Deleter that gives library memory back through qel_free. unique_ptr does not call it for a null
// pointer, so an array that was never allocated needs no special case.
struct library_free {
    void operator()(void *array) const { qel_free(array); }
};
template <typename T>
using library_array = std::unique_ptr<T, library_free>;

// A (ny, nx) array over memory the library allocated, released with it.
py::array own_grid(float *grid, int nx, int ny)
{
    // Takes over ownership of grid. The numpy array holds the capsule as its base, as do views
    // made from it, so the memory is freed when the last of them goes.
    py::capsule owner(grid, [](void *p) { qel_free(p); });
    // Shape is rows first. Because a base object is given, pybind11 wraps the memory where it
    // lies; without one it would copy the values and the capsule would free the original.
    return float_array({static_cast<py::ssize_t>(ny), static_cast<py::ssize_t>(nx)}, grid, owner);
}

// Gives the position of the first epicentre only, with count telling how many there are. With no
// epicentre the position is NaN, and the count is tested before lon[0] or lat[0] is read because
// those pointers may then be null.
py::dict source_dict(const qel_sources &s)
{
    py::dict d;
    d["count"] = s.count;
    d["lon"] = s.count > 0 ? s.lon[0] : NAN;
    d["lat"] = s.count > 0 ? s.lat[0] : NAN;
    d["uncertainty"] = s.uncertainty;
    d["origin_time"] = s.origin_time;
    d["origin_utc"] = s.origin_utc;
    return d;
}

// qel_load_gmtgrid, with the memory limit raised rather than ending the process.
py::tuple load(const std::string &path, std::optional<region_tuple> wanted, int type,
               bool with_sources)
{
    // Serves as input and output: without a wanted region it goes in zeroed, and what it holds
    // after the call is returned to Python.
    qel_region region = wanted ? to_region(*wanted) : qel_region{};
    qel_grid_header header{};
    int gridline = 0;
    qel_sources sources{};
    float *loaded = nullptr;
    int status = 0;
    {
        // No Python object is touched in this block: path is already a std::string and the rest
        // are C++ locals. The GIL is taken back at the closing brace, before arrays or dicts are
        // made.
        py::gil_scoped_release free_threads;
        status = qel_load_grid(path.c_str(), &region, &header, &gridline, type,
                               with_sources ? &sources : nullptr, &loaded);
    }
    // The three owners take their pointers before check can throw, so whatever the library
    // allocated is released on failure too. When no sources were asked for, lon and lat stay null
    // from the zeroed struct.
    library_array<float> grid(loaded);
    library_array<double> lon(sources.lon);
    library_array<double> lat(sources.lat);
    check(status, path);
    // A header without nodes gives None for the values. Otherwise release() hands the array over
    // to the capsule in own_grid, so that one owner frees it and not two.
    py::object values = py::none();
    if (header.nx > 0 && header.ny > 0)
        values = own_grid(grid.release(), header.nx, header.ny);
    // Both arms are made py::object because the conditional needs one type. The dict holds
    // numbers, not pointers, so it outlives the lon and lat arrays freed on return.
    py::object description = with_sources ? py::object(source_dict(sources)) : py::none();
    return py::make_tuple(values, from_region(region), gridline, description);
}

#ifdef QEL_HAVE_NETCDF
// Reads a global text attribute. One that is absent, or of a type other than NC_CHAR, such as
// NC_STRING, gives an empty text rather than an error.
std::string netcdf_text(int nc, const char *name)
{
    std::size_t length = 0;
    nc_type type = NC_NAT;
    if (nc_inq_att(nc, NC_GLOBAL, name, &type, &length) != NC_NOERR || type != NC_CHAR)
        return {};
    // The length is asked for first because nc_get_att_text writes exactly that many bytes and
    // adds no terminator.
    std::string text(length, '\0');
    if (nc_get_att_text(nc, NC_GLOBAL, name, text.data()) != NC_NOERR)
        return {};
    // Some writers store the terminator or padding with the text: six bytes "abc\0\0\0" come back
    // as "abc". Where no NUL is found, substr takes the whole text.
    return text.substr(0, text.find('\0'));
}
#endif

// Title, remark and command of a grid file, as its header or global
// attributes hold them; empty texts where the file has none.
py::dict grid_texts(const std::string &path)
{
    // These stay empty when the file cannot be opened or its header cannot be read; no exception
    // tells the caller so.
    std::string title, remark, command;
    qel_netcdf_name parts;
    // The name alone decides which reader is used. The file opened is parts.file, the name as
    // split, not path. In a build without netCDF support this branch leaves the texts empty.
    if (qel_split_netcdf_name(path, &parts)) {
#ifdef QEL_HAVE_NETCDF
        int nc = -1;
        if (nc_open(parts.file.c_str(), NC_NOWRITE, &nc) == NC_NOERR) {
            title = netcdf_text(nc, "title");
            remark = netcdf_text(nc, "description");
            command = netcdf_text(nc, "history");
            nc_close(nc);
        }
#endif
    } else {
        std::ifstream in(path, std::ios::binary);
        qel_gmt_header h{};
        if (in && qel_read_gmt_header(in, &h) == QEL_OK) {
            title = qel_gmt_text(h.title);
            remark = qel_gmt_text(h.remark);
            command = qel_gmt_text(h.command);
        }
    }
    // A remark that holds a source description marks a travel-time grid.
    char field[qel_remark_bytes] = {};
    // copy() adds no terminator. The field starts as zeros and at most qel_remark_bytes - 1
    // characters go in, so the last byte stays zero and a longer remark is cut.
    remark.copy(field, qel_remark_bytes - 1);
    // Storage on the stack for the position the remark may hold. Unlike the arrays from
    // qel_load_grid, it must not be passed to qel_free.
    double lon = 0, lat = 0;
    qel_sources source{};
    source.lon = &lon;
    source.lat = &lat;
    qel_read_source_remark(field, &source);
    py::dict d;
    d["title"] = title;
    d["remark"] = remark;
    d["command"] = command;
    d["source"] = source.count == 1;
    return d;
}

// The library's reading of coordinate axes (x west to east, y either way)
// into a grid's frame, as for a netCDF file with these coordinates.
qel_netcdf_axis make_axis(const double_array &c, const std::string &units,
                          std::optional<std::pair<double, double>> range)
{
    qel_netcdf_axis a;
    // The array type forces contiguous doubles, converting if need be, so v can be walked from 0
    // to n even if Python passed integers or a stepped slice.
    const std::size_t n = static_cast<std::size_t>(c.size());
    const double *v = c.data();
    // First, second and last coordinate, with NaN for one that does not exist. For n = 0 all three
    // are NaN; for n = 1 the first and last are both v[0] and the second is NaN. The tests also
    // keep the reads inside the array.
    a.start(n, n > 0 ? v[0] : NAN, n > 1 ? v[1] : NAN, n > 0 ? v[n - 1] : NAN);
    // The whole axis is handed over as a single piece starting at index 0.
    a.scan(v, 0, n);
    a.units = units;
    if (range) {
        a.has_range = true;
        a.range[0] = range->first;
        a.range[1] = range->second;
    }
    return a;
}

py::tuple frame(const double_array &x, const double_array &y, const std::string &x_units,
                const std::string &y_units, std::optional<std::pair<double, double>> x_range,
                std::optional<std::pair<double, double>> y_range, int node_offset)
{
    qel_netcdf_frame_input in;
    in.x = make_axis(x, x_units, x_range);
    in.y = make_axis(y, y_units, y_range);
    in.node_offset = node_offset;
    qel_netcdf_frame out{};
    std::string reason;
    // Throws here rather than through check, which has no place for the reason that says what was
    // wrong with the axes.
    if (const int status = qel_frame_netcdf_grid(in, &out, &reason))
        throw failure{status, 1, status_text(status) + " (" + reason + ")", {}};
    const qel_gmt_header &h = out.header;
    // The header's node_offset and the gridline flag returned to Python run opposite ways: offset
    // 0 becomes gridline 1, any other offset becomes 0.
    return py::make_tuple(region_tuple{h.x_min, h.x_max, h.y_min, h.y_max},
                          h.node_offset == 0 ? 1 : 0, out.north_first);
}

// The library's sub-region rule on a grid held in memory: the region moved
// to the nodes it takes, the first row, and the column of each node.
py::tuple cut(const region_tuple &grid_region, int nx, int ny, int gridline,
              const region_tuple &wanted)
{
    const qel_region g = to_region(grid_region);
    qel_gmt_header h{};
    h.nx = nx;
    h.ny = ny;
    // The reverse of the conversion in frame(): gridline 1 becomes node_offset 0.
    h.node_offset = gridline == 1 ? 0 : 1;
    h.x_min = g.west;
    h.x_max = g.east;
    h.y_min = g.south;
    h.y_max = g.north;
    // Gridline nodes include both edges, so there is one interval fewer than nodes. From 0 to 10,
    // 11 nodes with gridline 1 give 10 / 10 = 1, and 10 nodes with gridline 0 also give 10 / 10 =
    // 1.
    h.x_inc = (g.east - g.west) / (nx - gridline);
    h.y_inc = (g.north - g.south) / (ny - gridline);
    qel_region region = to_region(wanted);
    qel_grid_cut c{};
    const int status = qel_cut_grid(h, &region, &c);
    // Handled before check because the message needs a phrase where a file name would stand, while
    // the exception itself must name no file.
    if (status == qel_beyond_memory_limit)
        throw failure{QEL_ERR_MEMORY, qel_beyond_memory_limit,
                      without_line_end(qel_memory_limit_message("(the grid in memory)")), {}};
    check(status);
    // Rounding can ask for rows past the last one, as in a file.
    if (c.ny > 0 && c.j0 + c.ny > ny)
        check(QEL_ERR_READ_DATA);
    // Sized by the cut, not by the grid: entry k holds the grid column that node k of the cut is
    // taken from.
    py::array_t<std::int64_t> columns(c.nx);
    auto col = columns.mutable_unchecked<1>();
    for (int k = 0; k < c.nx; ++k)
        col(k) = qel_cut_column(c, nx, k);
    return py::make_tuple(from_region(region), static_cast<std::int64_t>(c.j0), c.ny, columns);
}

// Node positions by the library's rule (the last node on the exact edge).
py::tuple node_positions(const region_tuple &r, int nx, int ny, int gridline)
{
    const qel_region region = to_region(r);
    // Describes packed rows with no values behind them; the geometry is set up from the header and
    // region alone.
    const qel_grid_header header{nx, ny, nx};
    qel_grid_geometry g{};
    // Comes before the arrays are made, so sizes the library refuses raise its own error first.
    check(qel_init_geometry(&g, &region, &header, gridline));
    py::array_t<double> lon(nx), lat(ny);
    auto x = lon.mutable_unchecked<1>();
    auto y = lat.mutable_unchecked<1>();
    for (int i = 0; i < nx; ++i)
        x(i) = qel_node_lon(g, i);
    for (int j = 0; j < ny; ++j)
        y(j) = qel_node_lat(g, j);
    return py::make_tuple(lon, lat);
}

// A borrowed look at a numpy array: it keeps nothing alive, so the array must outlast it. The
// header counts its stride in values, where numpy counts in bytes.
struct grid_view {
    float *data;
    qel_grid_header header;
};

// A (ny, nx) float32 array, rows north to south, each contiguous; its row
// stride may exceed its row.
template <typename Array>
grid_view view_of(Array &a, bool writable)
{
    // Tested first, since shape(1) and strides(1) exist only for two or more dimensions.
    if (a.ndim() != 2)
        throw failure{QEL_ERR_GRID_FORMAT, 1, "the grid must be a 2-dimensional array", {}};
    // Signed on purpose of the comparison below: a grid flipped with [::-1] has a negative row
    // stride, which must compare as smaller than a row and be refused.
    const py::ssize_t value = sizeof(float);
    // Five columns sliced from a packed eight-column grid pass: strides are 32 and 4 bytes, and 32
    // is at least 20 and divisible by 4, giving nx 5 and row_stride 8. The transpose of a packed
    // grid fails, as its neighbouring values lie a whole line apart.
    if (a.strides(1) != value || a.strides(0) < value * a.shape(1) || a.strides(0) % value != 0)
        throw failure{QEL_ERR_GRID_FORMAT, 1, "the grid's rows must lie contiguous, north to south",
                      {}};
    // The header's fields are 32-bit, so larger sizes are refused before the casts below could
    // change them.
    if (a.shape(0) > INT32_MAX || a.shape(1) > INT32_MAX || a.strides(0) / value > INT32_MAX)
        throw failure{QEL_ERR_MEMORY, 1, status_text(QEL_ERR_MEMORY), {}};
    grid_view v{};
    // mutable_data() throws for an array marked read-only. Otherwise the const is cast away only
    // because the view has a single pointer type; nothing may be written through a view made with
    // writable false.
    v.data = writable ? a.mutable_data() : const_cast<float *>(a.data());
    v.header.nx = static_cast<int32_t>(a.shape(1));
    v.header.ny = static_cast<int32_t>(a.shape(0));
    v.header.row_stride = static_cast<int32_t>(a.strides(0) / value);
    return v;
}

// Copies of the caller's coordinates. The library gets writable pointers to them and may move an
// epicentre without changing the numpy arrays passed in.
struct source_points {
    std::vector<double> lon;
    std::vector<double> lat;
};

source_points points_of(const double_array &lon, const double_array &lat)
{
    source_points p;
    p.lon.assign(lon.data(), lon.data() + lon.size());
    p.lat.assign(lat.data(), lat.data() + lat.size());
    return p;
}

// Depths in grid become travel times in rows from the north: in grid itself,
// a C-ordered array, or, with out, in out, a C-ordered (ny, nx) array, grid
// then left as it is. grid holds rows (layout 0: from the north, 1: from the
// south) or, as a (nx, ny) array, columns (2: from the north, 3: from the
// south), each line contiguous. Returns the uncertainty factor and the
// epicentres as placed.
py::tuple compute(py::array_t<float> grid, int layout, const region_tuple &r, int gridline,
                  const double_array &lon, const double_array &lat, int nodes, bool substitute,
                  double search_radius, double search_depth, bool no_bias, double min_depth,
                  bool verbose, int threads, std::optional<float_array> out)
{
    if (layout < 0 || layout > 3)
        throw failure{QEL_ERR_GRID_FORMAT, 1,
                      "rows run from the north (layout 0) or from the south (1), columns "
                      "likewise (2, 3)", {}};
    // Stricter than view_of, which accepts gaps between rows. With out given, gaps in the depths
    // are allowed, because the library reads them at their own stride.
    if (!out && !(grid.flags() & py::array::c_style))
        throw failure{QEL_ERR_GRID_FORMAT, 1, "the grid must be a C-ordered array", {}};
    // Write access is asked for only when the times go back into grid, so read-only depths work
    // together with out.
    grid_view v = view_of(grid, !out);
    // view_of takes the second dimension as nx, but a column layout has shape (nx, ny). An array
    // of 360 by 180 is first read as nx 180, ny 360 and becomes nx 360, ny 180. The stride stays
    // 180, the length of a column. In place, that example ends in QEL_ERR_GRID_FORMAT, since rows
    // of 360 times would overlap at that stride; with out it is accepted.
    if (layout >= 2)
        std::swap(v.header.nx, v.header.ny);
    // Stays null when there is no out, which selects the in-place call below.
    float *times = nullptr;
    if (out) {
        const grid_view t = view_of(*out, true);
        // Compared after the swap, so out is (ny, nx) for column layouts too. Its rows must be
        // packed because qel_calc_traveltimes_into writes them at a stride of nx.
        if (t.header.nx != v.header.nx || t.header.ny != v.header.ny ||
            t.header.row_stride != t.header.nx)
            throw failure{QEL_ERR_GRID_FORMAT, 1,
                          "the times need a C-ordered array of the depths' rows and columns", {}};
        times = t.data;
    }
    const qel_region region = to_region(r);
    const qel_grid_header header = v.header;
    source_points points = points_of(lon, lat);
    qel_sources sources{};
    sources.lon = points.lon.data();
    sources.lat = points.lat.data();
    sources.count = static_cast<int>(points.lon.size());
    // Zeroed first, so that fields not set below have a defined value when the library reads them.
    qel_params params{};
    params.nodes = nodes;
    params.substitute = substitute ? 1 : 0;
    params.search_radius = search_radius;
    params.search_depth = search_depth;
    params.no_bias = no_bias ? 1 : 0;
    params.api_verbose = verbose ? 1 : 0;
    params.min_depth = min_depth;
    int status = 0;
    {
        // Only raw pointers and C++ values are used here; the function's arguments keep the arrays
        // alive. Other Python threads run meanwhile and can see the result array before it is
        // complete.
        py::gil_scoped_release free_threads;
        status = times ? qel_calc_traveltimes_into(&region, &header, gridline, layout, v.data,
                                                   times, &sources, &params, threads)
                       : qel_calc_traveltimes_threads(&region, &header, gridline, layout, v.data,
                                                      &sources, &params, threads);
    }
    check(status);
    // A relocated epicentre comes back moved, as the grid's remark gives it.
    return py::make_tuple(sources.count == 1 ? sources.uncertainty : 0.0, points.lon, points.lat);
}

void save(const std::string &path, py::array_t<float> grid, const region_tuple &r, int gridline,
          int type, const double_array &lon, const double_array &lat, double uncertainty,
          std::int64_t origin_time, int origin_utc)
{
    const grid_view v = view_of(grid, false);
    // view_of alone would let a slice with gaps through: one with nx 5 and row_stride 8 is refused
    // here.
    if (v.header.row_stride != v.header.nx)
        throw failure{QEL_ERR_GRID_FORMAT, 1, "the grid's rows must follow each other", {}};
    const qel_region region = to_region(r);
    source_points points = points_of(lon, lat);
    qel_sources sources{};
    sources.lon = points.lon.data();
    sources.lat = points.lat.data();
    sources.count = static_cast<int>(points.lon.size());
    sources.uncertainty = uncertainty;
    sources.origin_time = origin_time;
    sources.origin_utc = origin_utc;
    int status = 0;
    {
        py::gil_scoped_release free_threads;
        status = qel_save_gmtgrid(path.c_str(), &region, &v.header, gridline, type, &sources,
                                  v.data);
    }
    // The path goes along so that the exception can name the file.
    check(status, path);
}

// qel_calc_etas: the stations' records, sorted by travel time as the client prints them.
py::dict etas(py::array_t<float> grid, const region_tuple &r, int gridline,
              std::optional<py::array_t<float>> bathymetry, double threshold,
              const double_array &lon, const double_array &lat,
              const std::vector<std::optional<std::string>> &names)
{
    const grid_view v = view_of(grid, false);
    const float *depths = nullptr;
    if (bathymetry) {
        const grid_view b = view_of(*bathymetry, false);
        // The strides must agree as well as the shapes, because qel_calc_etas gets one header and
        // uses it for both arrays.
        if (b.header.nx != v.header.nx || b.header.ny != v.header.ny ||
            b.header.row_stride != v.header.row_stride)
            throw failure{QEL_ERR_GRID_FORMAT, 1,
                          "the bathymetry must have the travel-time grid's shape", {}};
        depths = b.data;
    }
    const std::size_t count = static_cast<std::size_t>(lon.size());
    // Checked before the loop, which indexes lat and names with the count taken from lon.
    if (static_cast<std::size_t>(lat.size()) != count || names.size() != count)
        throw failure{QEL_ERR_GRID_FORMAT, 1, "one longitude, latitude and name per station", {}};
    std::vector<qel_station> stations(count);
    for (std::size_t k = 0; k < count; ++k) {
        stations[k].lon = lon.data()[k];
        stations[k].lat = lat.data()[k];
        // Borrows the characters held in names, so that vector must stay unchanged until
        // sorted_names is filled. None becomes a null pointer.
        stations[k].name = names[k] ? names[k]->c_str() : nullptr;
    }
    const qel_region region = to_region(r);
    int status = 0;
    {
        py::gil_scoped_release free_threads;
        status = qel_calc_etas(&region, &v.header, gridline, v.data, depths, threshold,
                               static_cast<int>(count), stations.data());
    }
    check(status);
    // Sorted now; each name still points into names.
    std::vector<py::object> sorted_names(count);
    // names is still in the caller's order while stations has been reordered, so each name is
    // taken through its station's pointer and not as names[k].
    for (std::size_t k = 0; k < count; ++k)
        sorted_names[k] = stations[k].name ? py::object(py::str(stations[k].name))
                                           : py::object(py::none());
    py::dict d;
    // Copies one member of every station into a new array of doubles. The columns are filled after
    // the sort, so entry k belongs to the same station in each of them and in the names.
    auto column = [&](const char *key, auto field) {
        py::array_t<double> a(count);
        auto out = a.mutable_unchecked<1>();
        for (std::size_t k = 0; k < count; ++k)
            out(k) = stations[k].*field;
        d[key] = a;
    };
    column("lon", &qel_station::lon);
    column("lat", &qel_station::lat);
    column("node_lon", &qel_station::node_lon);
    column("node_lat", &qel_station::node_lat);
    column("depth", &qel_station::depth);
    column("travel_time", &qel_station::travel_time);
    column("offset_km", &qel_station::offset_km);
    column("error_rate", &qel_station::error_rate);
    d["name"] = sorted_names;
    return d;
}

bool readable_file(const std::string &name)
{
    std::error_code error;
    // access() also succeeds for a directory, hence the second test. The error_code form of
    // is_directory returns false on failure instead of throwing.
    return access(name.c_str(), R_OK) == 0 && !std::filesystem::is_directory(name, error);
}

// The client's readers of station and epicentre files.
template <typename Read>
auto read_list(const std::string &name, Read read)
{
    try {
        // Only qel_client_error is translated; other exceptions pass through to pybind11.
        return read(name.c_str());
    } catch (const qel_client_error &e) {
        // Asked only after the reader has failed, to tell a file that cannot be read from one
        // whose contents were refused. The latter is no library status, hence 0.
        const int status = readable_file(name) ? 0 : QEL_ERR_OPEN_READ;
        throw failure{status, e.exit_code, without_line_end(e.message), name};
    }
}

using station_record = std::tuple<double, double, std::optional<std::string>>;

std::vector<station_record> read_stations(const std::string &name)
{
    // The list stays alive through the loop below, which copies each name into a string of its
    // own; a station without a name gives None.
    const qel_station_list list = read_list(name, qel_read_station_file);
    std::vector<station_record> out;
    out.reserve(list.stations.size());
    for (const qel_station &s : list.stations)
        out.emplace_back(s.lon, s.lat, s.name ? std::optional<std::string>(s.name) : std::nullopt);
    return out;
}

std::pair<std::vector<double>, std::vector<double>> read_epicentres(const std::string &name)
{
    // Not const, so that the two vectors can be moved out instead of copied.
    qel_epicentre_list list = read_list(name, qel_read_epicentre_file);
    return {std::move(list.lon_deg), std::move(list.lat_deg)};
}

// NaN for a word that holds no number, which the client refuses.
double parse_coord(const std::string &text, const std::string &letter)
{
    // A private copy, because the parser is given a writable pointer.
    std::string copy = text;
    const std::size_t start = copy.find_first_not_of(" \t\n\v\f\r");
    // An empty or all-blank text is caught first, as substr(npos) would throw. The leading blanks
    // are skipped for this test only; the parser below gets the whole text.
    if (start == std::string::npos || !qel_coord_holds_number(std::string_view(copy).substr(start)))
        return std::nan("");
    // Only the first character of letter counts, and an empty one is passed as '\0'.
    return qel_parse_coord(copy.data(), letter.empty() ? '\0' : letter[0]);
}

// The client's printed ETA table read back: its layout, and per line (lat, lon,
// name bytes or None, the arrival's kind, the instant's seconds, the hours or
// bare number, offset, error rate, depth); the first line not read and why.
py::tuple read_eta_table(const py::bytes &data)
{
    const qel_eta_table table = qel_read_eta_table(std::string_view(data));
    // Indexed by the enum values below, so both lists must keep the order of their enums.
    static const char *const layouts[] = {"relative", "utc", "local", "tidetool"};
    static const char *const kinds[] = {"none", "instant", "hours", "number"};
    py::list rows;
    for (const qel_eta_row &r : table.rows)
        rows.append(py::make_tuple(r.lat, r.lon,
                                   r.named ? py::object(py::bytes(r.name)) : py::object(py::none()),
                                   kinds[static_cast<int>(r.arrival)], r.instant_s, r.value,
                                   r.offset_km, r.error_rate, r.depth));
    return py::make_tuple(layouts[static_cast<int>(table.layout)], table.with_depth, rows,
                          table.bad_line, table.problem);
}

}  // namespace

PYBIND11_MODULE(_qel, m)
{
    m.doc() = "The qel library's operations; use the qel package instead.";
    // Handles failure alone. Any other exception leaves the rethrow uncaught here, and pybind11
    // offers it to the translators registered before this one.
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p)
                std::rethrow_exception(p);
        } catch (const failure &f) {
            // Looked up when a failure is raised, so loading this module does not itself import
            // qel._errors.
            py::object make = py::module_::import("qel._errors").attr("from_library");
            py::object name = f.filename.empty() ? py::object(py::none()) : py::str(f.filename);
            py::object error = make(f.status, f.exit_code, f.message, name);
            // from_library returns a finished exception object, so its type is read from the
            // object. PyErr_SetObject takes its own references, and error may then go out of
            // scope.
            PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(error.ptr())), error.ptr());
        }
    });

    char version[83];
    qel_version(version);
    m.attr("version") = std::string(version);
    m.attr("netcdf") = qel_netcdf_available();
    // Cast to int so that Python gets plain numbers, which it can pass back as the type of load
    // and save; pybind11 cannot convert an enum that is not registered.
    m.attr("TYPE_FLOAT") = static_cast<int>(QEL_TYPE_FLOAT);
    m.attr("TYPE_SHORT") = static_cast<int>(QEL_TYPE_SHORT);

    m.def("status_message", &status_text, py::arg("status"));
    // The arguments have no defaults, so Python must pass each one, with None for a region that is
    // not wanted. Among the functions here only compute's out may be left out.
    m.def("load", &load, py::arg("path"), py::arg("region"), py::arg("type"), py::arg("sources"));
    m.def("grid_texts", &grid_texts, py::arg("path"));
    m.def("frame", &frame, py::arg("x"), py::arg("y"), py::arg("x_units"), py::arg("y_units"),
          py::arg("x_range"), py::arg("y_range"), py::arg("node_offset"));
    m.def("cut", &cut, py::arg("grid_region"), py::arg("nx"), py::arg("ny"), py::arg("gridline"),
          py::arg("region"));
    m.def("node_positions", &node_positions, py::arg("region"), py::arg("nx"), py::arg("ny"),
          py::arg("gridline"));
    // The times are written into grid or out itself: never into a converted copy.
    m.def("compute", &compute, py::arg("grid").noconvert(), py::arg("layout"), py::arg("region"),
          py::arg("gridline"), py::arg("lon"), py::arg("lat"), py::arg("nodes"),
          py::arg("substitute"), py::arg("search_radius"), py::arg("search_depth"),
          py::arg("no_bias"), py::arg("min_depth"), py::arg("verbose"), py::arg("threads"),
          py::arg("out").noconvert() = py::none());
    // Unlike in compute, grid may be converted: it is only read, so a float64 array can be saved
    // from a float32 copy. The same holds for the grids given to etas.
    m.def("save", &save, py::arg("path"), py::arg("grid"), py::arg("region"), py::arg("gridline"),
          py::arg("type"), py::arg("lon"), py::arg("lat"), py::arg("uncertainty"),
          py::arg("origin_time"), py::arg("origin_utc"));
    m.def("etas", &etas, py::arg("grid"), py::arg("region"), py::arg("gridline"),
          py::arg("bathymetry"), py::arg("threshold"), py::arg("lon"), py::arg("lat"),
          py::arg("names"));
    m.def("read_stations", &read_stations, py::arg("path"));
    m.def("read_epicentres", &read_epicentres, py::arg("path"));
    m.def("parse_coord", &parse_coord, py::arg("text"), py::arg("letter"));
    m.def("read_eta_table", &read_eta_table, py::arg("data"));
}
