/*
 * Loads a two-dimensional netCDF variable into a float array whose rows run from north to south,
 * cut to the region asked for. The load goes in a fixed order: open and size check, choice of the
 * variable, frame from its coordinates, rule for stored values, cut, allocation, and last the
 * values block by block. Each step needs the results of the ones before it, and the first failure
 * prints its reason and ends the load. The seam note repeats the steps up to the frame and reads
 * no grid values. Built without QEL_HAVE_NETCDF, the same entry points refuse the load and return
 * an empty note.
 */
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "frame/huge_pages.h"
#include "frame/numbers.h"
#include "grid/grid_bounds.h"
#include "grid/grid_cut.h"
#include "grid/grid_names.h"
#include "grid/netcdf_frame.h"
#include "grid/netcdf_grid.h"
#include "grid/source_remark.h"
#include "grid/traveltime_encoding.h"
#include "qel.h"

namespace {

// Hands back the status it was given, so that a failing path is a single return statement. Callers
// pass a status from a helper that has already refused straight up, without printing again.
int refuse(const std::string &file, const std::string &reason, int status)
{
    std::fprintf(stderr, "qelAPI: netCDF file %s: %s\n", file.c_str(), reason.c_str());
    return status;
}

}  // namespace

#ifndef QEL_HAVE_NETCDF

bool qel_netcdf_available()
{
    return false;
}

// The message names the split-off file, while the suggested command repeats the name as the caller
// gave it. The grid pointer is null on return, so there is nothing to free.
int qel_load_netcdf_grid(const char *name, qel_region *, qel_grid_header *, int *, qel_sources *,
                         float **grid)
{
    *grid = nullptr;
    qel_netcdf_name parts;
    qel_split_netcdf_name(name, &parts);
    return refuse(parts.file,
                  "this build was made without netCDF; convert the file to a native grid "
                  "first: gmt grdconvert " + std::string(name) + " grid.b=bf",
                  QEL_ERR_OPEN_READ);
}

std::string qel_netcdf_seam_note(const char *)
{
    return {};
}

#else

#include <netcdf.h>

namespace {

// Rows read in one request when the variable is not chunked: about 16 MiB.
constexpr std::size_t contiguous_block_bytes = std::size_t(16) << 20;
// Coordinates read in one request.
constexpr std::size_t coordinate_block = std::size_t(1) << 16;
// Upper bound of the chunk cache the reader asks for.
constexpr std::size_t largest_chunk_cache = std::size_t(256) << 20;
// Values a numeric attribute may hold; more is no attribute of a grid.
constexpr std::size_t most_attribute_values = std::size_t(1) << 20;

// Closes the file on every return path. The id must be -1 whenever nothing is open, which is why
// callers reset it after a failed nc_open. It must not be copied, since both copies would close
// the same id.
struct open_file {
    int id = -1;
    ~open_file()
    {
        if (id >= 0)
            nc_close(id);
    }
};

// Changes ASCII letters only, whatever the locale; other bytes, such as those of UTF-8 text, stay
// as they are. The frame code looks for lower-case words like "longitude" and "degrees_e", so
// units must pass through here first.
std::string lower(std::string s)
{
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// A text attribute, or "" when there is none.
std::string text_attribute(int nc, int var, const char *name)
{
    nc_type type;
    std::size_t length;
    // Attributes of type NC_STRING count as absent here, and so does text above 1 MiB, which keeps
    // a damaged length from asking for a huge buffer.
    if (nc_inq_att(nc, var, name, &type, &length) != NC_NOERR || type != NC_CHAR ||
        length > (1u << 20))
        return {};
    std::string text(length, '\0');
    if (nc_get_att_text(nc, var, name, text.data()) != NC_NOERR)
        return {};
    // Some writers store the terminating NUL as part of the text; all from the first NUL on is
    // dropped, so that joined strings hold none.
    const std::size_t end = text.find('\0');
    if (end != std::string::npos)
        text.resize(end);
    return text;
}

// A numeric attribute of exactly count values, read as doubles.
bool number_attribute(int nc, int var, const char *name, std::size_t count, double *values)
{
    nc_type type;
    std::size_t length;
    // The length must match before the read, because nc_get_att_double writes every value of the
    // attribute and the callers' buffers hold just count doubles.
    if (nc_inq_att(nc, var, name, &type, &length) != NC_NOERR || length != count ||
        type == NC_CHAR || type == NC_STRING)
        return false;
    return nc_get_att_double(nc, var, name, values) == NC_NOERR;
}

// Gives 0 for strings and user-defined types, which callers take as "not a number". NC_CHAR has a
// size, so callers that want numbers must exclude it themselves.
std::size_t type_bytes(nc_type type)
{
    switch (type) {
    case NC_BYTE:
    case NC_CHAR:
    case NC_UBYTE:
        return 1;
    case NC_SHORT:
    case NC_USHORT:
        return 2;
    case NC_INT:
    case NC_UINT:
    case NC_FLOAT:
        return 4;
    case NC_DOUBLE:
    case NC_INT64:
    case NC_UINT64:
        return 8;
    default:
        return 0;
    }
}

// Rounds up to a multiple of four, as netCDF-3 pads its names: 5 gives 8, and 8 stays 8.
std::size_t padded(std::size_t n)
{
    return (n + 3) & ~std::size_t(3);
}

// "its attribute z:scale_factor", or ":node_offset" for a global one.
std::string attribute_label(int nc, int var, const char *name)
{
    char var_name[NC_MAX_NAME + 1] = {};
    if (var != NC_GLOBAL && nc_inq_varname(nc, var, var_name) != NC_NOERR)
        var_name[0] = '\0';
    return std::string("its attribute ") + var_name + ":" + name;
}

// Every value of a numeric attribute, as doubles; *present tells whether the
// attribute exists. "" or the reason it cannot be used.
std::string numbers_attribute(int nc, int var, const char *name, bool *present,
                              std::vector<double> *values)
{
    values->clear();
    *present = false;
    nc_type type = NC_NAT;
    std::size_t length = 0;
    const int found = nc_inq_att(nc, var, name, &type, &length);
    // Absence is no error: the reason is empty and *present stays false. Any other failure counts
    // as present but unusable, so a damaged attribute is not passed over in silence.
    if (found == NC_ENOTATT)
        return {};
    *present = true;
    if (found != NC_NOERR)
        return attribute_label(nc, var, name) + " cannot be read";
    if (type == NC_CHAR || type == NC_STRING || type_bytes(type) == 0)
        return attribute_label(nc, var, name) + " is not a number";
    // Checked before the resize, so that the length in the file cannot demand an unbounded
    // allocation.
    if (length > most_attribute_values)
        return attribute_label(nc, var, name) + " holds more than 2^20 values";
    values->resize(length);
    // An attribute of length zero is present with an empty list; single_attribute then refuses it
    // as holding 0 values.
    if (length > 0 && nc_get_att_double(nc, var, name, values->data()) != NC_NOERR)
        return attribute_label(nc, var, name) + " cannot be read";
    return {};
}

// A numeric attribute that holds one value when present. "" or the reason.
std::string single_attribute(int nc, int var, const char *name, bool *present, double *value)
{
    std::vector<double> values;
    std::string reason = numbers_attribute(nc, var, name, present, &values);
    // *value is written only when the attribute is present with one value, so a default set by the
    // caller survives its absence.
    if (reason.empty() && *present) {
        if (values.size() != 1)
            return attribute_label(nc, var, name) + " holds " + std::to_string(values.size()) +
                   " values, not one";
        *value = values[0];
    }
    return reason;
}

// A scale or offset: finite and within single precision, in which it is applied.
std::string single_precision_attribute(int nc, int var, const char *name, double *value)
{
    bool present = false;
    std::string reason = single_attribute(nc, var, name, &present, value);
    // The comparison is negated so that NaN, which fails every comparison, is refused along with
    // infinities and numbers too large.
    if (reason.empty() && present && !(std::fabs(*value) <= FLT_MAX))
        return attribute_label(nc, var, name) + " is not a finite single-precision number";
    return reason;
}

// The least size of a netCDF-3 file with this content: its header, computed
// from the content, and every variable's data. A file cut short is smaller.
double classic_least_size(int nc, int format)
{
    // CDF-5 stores counts and lengths in 8 bytes, the older formats in 4. The position of a
    // variable's data takes 4 bytes in the classic format and 8 in the other two.
    const double counter = format == NC_FORMAT_CDF5 ? 8 : 4;
    const double offset = format == NC_FORMAT_CLASSIC ? 4 : 8;
    auto name_bytes = [&](const char *name) { return counter + padded(std::strlen(name)); };
    auto attribute_bytes = [&](int var, int count) {
        // Tag and count of the list, which take their place in the file even when there are no
        // attributes.
        double bytes = 4 + counter;
        char name[NC_MAX_NAME + 1];
        for (int a = 0; a < count; ++a) {
            nc_type type = NC_NAT;
            std::size_t length = 0;
            if (nc_inq_attname(nc, var, a, name) != NC_NOERR ||
                nc_inq_att(nc, var, name, &type, &length) != NC_NOERR)
                return -1.0;
            // Name, type, value count and padded values. In the classic format, units = "m" takes
            // 4 + 8 for the name, 4 for the type, 4 for the count and 4 for the padded text: 24
            // bytes.
            bytes += name_bytes(name) + 4 + counter +
                     std::ceil(static_cast<double>(length) *
                               static_cast<double>(type_bytes(type)) / 4) * 4;
        }
        return bytes;
    };

    int ndims = 0, nvars = 0, natts = 0, unlimited = -1;
    if (nc_inq(nc, &ndims, &nvars, &natts, &unlimited) != NC_NOERR)
        return -1;
    double bytes = 4 + counter;  // magic and record count
    // Tag and count of the dimension list; the variable list gets the same after the global
    // attributes.
    bytes += 4 + counter;
    char name[NC_MAX_NAME + 1];
    std::vector<std::size_t> lengths(static_cast<std::size_t>(ndims > 0 ? ndims : 0));
    for (int d = 0; d < ndims; ++d) {
        if (nc_inq_dim(nc, d, name, &lengths[static_cast<std::size_t>(d)]) != NC_NOERR)
            return -1;
        bytes += name_bytes(name) + counter;
    }
    const double global_attributes = attribute_bytes(NC_GLOBAL, natts);
    if (global_attributes < 0)
        return -1;
    bytes += global_attributes + 4 + counter;
    const double records = unlimited >= 0 ? static_cast<double>(lengths[static_cast<std::size_t>(unlimited)]) : 0;
    // Summed in double, because the product of dimension lengths taken from a damaged header could
    // wrap around in an integer and come out small.
    double data = 0;
    for (int v = 0; v < nvars; ++v) {
        nc_type type = NC_NAT;
        int var_dims = 0, var_atts = 0;
        int dims[NC_MAX_VAR_DIMS];
        if (nc_inq_var(nc, v, name, &type, &var_dims, dims, &var_atts) != NC_NOERR)
            return -1;
        const double own_attributes = attribute_bytes(v, var_atts);
        if (own_attributes < 0)
            return -1;
        // The variable's header entry: name, number of dimensions, one id for each, attributes,
        // type, size and the offset of its data.
        bytes += name_bytes(name) + counter + counter * var_dims + own_attributes + 4 + counter + offset;
        double values = static_cast<double>(type_bytes(type));
        bool per_record = false;
        for (int k = 0; k < var_dims; ++k) {
            if (dims[k] == unlimited)
                per_record = true;
            else if (dims[k] >= 0 && dims[k] < ndims)
                values *= static_cast<double>(lengths[static_cast<std::size_t>(dims[k])]);
        }
        // Values are padded to four bytes per variable (per record for record variables).
        values = std::ceil(values / 4) * 4;
        data += per_record ? values * records : values;
    }
    return bytes + data;
}

// The variable to read: the named one, or the first two-dimensional one.
int find_variable(int nc, const std::string &file, const std::string &wanted, int *var)
{
    // A variable asked for by name must itself be two-dimensional; there is no falling back to
    // another one. The callers rely on exactly two dimensions when they fetch the ids into an
    // array of two.
    if (!wanted.empty()) {
        if (nc_inq_varid(nc, wanted.c_str(), var) != NC_NOERR)
            return refuse(file, "has no variable '" + wanted + "'", QEL_ERR_READ_HEADER);
        int ndims = 0;
        if (nc_inq_varndims(nc, *var, &ndims) != NC_NOERR || ndims != 2)
            return refuse(file, "variable '" + wanted + "' is not two-dimensional",
                          QEL_ERR_READ_HEADER);
        return QEL_OK;
    }
    int nvars = 0;
    if (nc_inq_nvars(nc, &nvars) != NC_NOERR)
        return refuse(file, "its variables cannot be listed", QEL_ERR_READ_HEADER);
    // Taken in the file's own order. Coordinate variables have one dimension and are passed over,
    // as is a variable whose dimensions cannot be counted.
    for (int v = 0; v < nvars; ++v) {
        int ndims = 0;
        if (nc_inq_varndims(nc, v, &ndims) == NC_NOERR && ndims == 2) {
            *var = v;
            return QEL_OK;
        }
    }
    return refuse(file, "has no two-dimensional variable", QEL_ERR_READ_HEADER);
}

// Units text of a coordinate variable as GMT composes it: "long_name [units]".
std::string axis_units(int nc, int var)
{
    // The long name comes first because the frame code accepts "longitude" only at the start of
    // the text, but "degrees_e" anywhere. "Longitude" with "degrees_east" becomes "longitude
    // [degrees_east]", which meets both tests; either part alone will do too.
    const std::string long_name = text_attribute(nc, var, "long_name");
    const std::string units = text_attribute(nc, var, "units");
    if (long_name.empty())
        return lower(units);
    if (units.empty())
        return lower(long_name);
    return lower(long_name + " [" + units + "]");
}

// Reads the coordinate variable of dimension dim into a summary; 0, 21 or 24.
int read_axis(int nc, const std::string &file, int dim, const char *which, qel_netcdf_axis *axis)
{
    char name[NC_MAX_NAME + 1];
    std::size_t length = 0;
    if (nc_inq_dim(nc, dim, name, &length) != NC_NOERR)
        return refuse(file, std::string("its ") + which + " dimension cannot be read",
                      QEL_ERR_READ_HEADER);
    int var = -1;
    int ndims = 0;
    int var_dim = -1;
    nc_type type = NC_NAT;
    // A coordinate variable carries its dimension's name and has that dimension as its only one.
    // The order of the tests matters: nc_inq_vardimid writes one id per dimension, and var_dim has
    // room for one, so the count must be known to be 1 first.
    if (nc_inq_varid(nc, name, &var) != NC_NOERR || nc_inq_varndims(nc, var, &ndims) != NC_NOERR ||
        ndims != 1 || nc_inq_vardimid(nc, var, &var_dim) != NC_NOERR || var_dim != dim ||
        nc_inq_vartype(nc, var, &type) != NC_NOERR || type == NC_CHAR || type == NC_STRING ||
        type_bytes(type) == 0)
        return refuse(file, std::string("has no coordinate variable for its ") + which +
                                " dimension '" + name + "'",
                      QEL_ERR_READ_HEADER);
    // Must precede the reads below, which use indices 1 and length - 1. The upper limit lets the
    // counts fit the 32-bit sizes of the grid header.
    if (length < 2 || length > INT32_MAX)
        return refuse(file, std::string("its ") + which + " axis needs between 2 and 2^31 - 1 coordinates",
                      QEL_ERR_READ_HEADER);

    double c0 = 0, c1 = 0, c_last = 0;
    std::size_t index = 0;
    std::size_t index1 = 1;
    std::size_t index_last = length - 1;
    if (nc_get_var1_double(nc, var, &index, &c0) != NC_NOERR ||
        nc_get_var1_double(nc, var, &index1, &c1) != NC_NOERR ||
        nc_get_var1_double(nc, var, &index_last, &c_last) != NC_NOERR)
        return refuse(file, std::string("its ") + which + " coordinates cannot be read",
                      QEL_ERR_READ_DATA);
    // Has to come before the first scan, which measures each step against the mean step and each
    // coordinate against the line from first to last.
    axis->start(length, c0, c1, c_last);
    std::vector<double> block(length < coordinate_block ? length : coordinate_block);
    // Blocks go to scan in ascending order, since it carries the previous coordinate from one
    // block into the next. An axis of 100000 coordinates is read as 65536 and then 34464.
    for (std::size_t start = 0; start < length; start += block.size()) {
        std::size_t count = length - start < block.size() ? length - start : block.size();
        if (nc_get_vara_double(nc, var, &start, &count, block.data()) != NC_NOERR)
            return refuse(file, std::string("its ") + which + " coordinates cannot be read",
                          QEL_ERR_READ_DATA);
        axis->scan(block.data(), start, count);
    }
    double range[2];
    // The first source that is complete wins. With valid_min but no valid_max, only the local
    // array has been touched and the axis keeps has_range false.
    if (number_attribute(nc, var, "actual_range", 2, range) ||
        number_attribute(nc, var, "valid_range", 2, range) ||
        (number_attribute(nc, var, "valid_min", 1, &range[0]) &&
         number_attribute(nc, var, "valid_max", 1, &range[1]))) {
        axis->has_range = true;
        axis->range[0] = range[0];
        axis->range[1] = range[1];
    }
    axis->units = axis_units(nc, var);
    int modulo = -1;
    // Its presence alone counts; neither type nor value is looked at.
    axis->modulo = nc_inq_attid(nc, var, "modulo", &modulo) == NC_NOERR;
    return QEL_OK;
}

// How stored values become metres (or hours): the no-data marks, then scale
// and offset in single precision, as GMT applies them.
struct value_rule {
    std::vector<float> marks;  // no data: _FillValue, else every missing_value; sorted
    bool scaled = false;
    float scale = 1;
    float offset = 0;
    bool tens = false;  // a 16-bit travel-time grid: units of 10 s to hours
};

// "" or the reason the attributes give no rule.
std::string read_value_rule(int nc, int var, nc_type type, bool travel_times, value_rule *rule)
{
    bool present = false;
    double fill = 0;
    std::vector<double> marks;
    // _FillValue takes precedence: when it is present, missing_value is not even read, so a faulty
    // missing_value then does no harm to the load.
    std::string reason = single_attribute(nc, var, "_FillValue", &present, &fill);
    if (!reason.empty())
        return reason;
    if (present)
        marks.push_back(fill);
    else if (reason = numbers_attribute(nc, var, "missing_value", &present, &marks); !reason.empty())
        return reason;
    // Values are compared in single precision; a mark beyond it matches none.
    for (const double m : marks)
        if (std::fabs(m) <= FLT_MAX || std::isinf(m))
            rule->marks.push_back(static_cast<float>(m));
    // The binary search in marked needs ascending order. No NaN can upset the sort, because both
    // tests in the loop above fail on NaN and drop it.
    std::sort(rule->marks.begin(), rule->marks.end());

    double scale = 1.0, offset = 0.0;
    if (reason = single_precision_attribute(nc, var, "scale_factor", &scale); !reason.empty())
        return reason;
    if (reason = single_precision_attribute(nc, var, "add_offset", &offset); !reason.empty())
        return reason;
    // With scale 1 and offset 0, convert copies the value and does no arithmetic on it.
    rule->scaled = scale != 1.0 || offset != 0.0;
    rule->scale = static_cast<float>(scale);
    rule->offset = static_cast<float>(offset);
    // A travel-time grid of ours in 16 bits comes back in hours exactly as
    // its native twin does.
    rule->tens = travel_times && type == NC_SHORT && offset == 0.0 &&
                 static_cast<float>(scale) == 1.0f / static_cast<float>(qel_tens_per_hour);
    return {};
}

inline bool marked(const value_rule &rule, float v)
{
    switch (rule.marks.size()) {
    case 0:
        return false;
    case 1:
        return v == rule.marks[0];
    default:
        // The test v == v keeps NaN out of the search: NaN is neither less nor greater than any
        // mark, so binary_search would report it as found. With a single mark, the plain
        // comparison is already false for NaN.
        return v == v && std::binary_search(rule.marks.begin(), rule.marks.end(), v);
    }
}

inline void convert(const value_rule &rule, float v, float *out)
{
    // Marks are compared with the stored value, before any scaling. In a grid in units of 10 s,
    // both ends of the 16-bit range also mean no data, whatever the attributes say.
    if (marked(rule, v) || (rule.tens && (v == 32767.0f || v == -32768.0f))) {
        *out = qel_missing;
        return;
    }
    // Divides although the file gives a scale: multiplying by the rounded reciprocal could differ
    // in the last bit. This branch must be tested first, as such a grid has scaled set as well.
    if (rule.tens)
        *out = v / static_cast<float>(qel_tens_per_hour);
    else if (rule.scaled)
        *out = v * rule.scale + rule.offset;
    else
        *out = v;
}

// A run of array columns that come from consecutive file columns.
struct column_run {
    std::size_t file_column;
    std::size_t count;
    std::size_t array_column;
};

// Splits the cut where neighbouring array columns are not neighbours in the file, so that each run
// can be one request. If a file has 360 columns and the cut asks for 358, 359 and 360, the last
// wraps to 0, giving the runs {358, 2, 0} and {0, 1, 2}.
std::vector<column_run> column_runs(const qel_grid_cut &c, const qel_netcdf_frame &frame)
{
    std::vector<column_run> runs;
    for (int k = 0; k < c.nx; ++k) {
        // A column added at the seam repeats the file's first.
        const std::size_t col = static_cast<std::size_t>(
            qel_cut_column(c, frame.header.nx, k) % frame.file_nx);
        if (!runs.empty() && runs.back().file_column + runs.back().count == col)
            ++runs.back().count;
        else
            runs.push_back({col, 1, static_cast<std::size_t>(k)});
    }
    return runs;
}

// Rows per request: the chunks' height when the variable is chunked (with a
// cache for one band of chunks across the columns read, so that each chunk is
// decompressed once), else about 16 MiB of rows.
std::size_t rows_per_block(int nc, int var, std::size_t width, std::size_t rows, nc_type type)
{
    int storage = NC_CONTIGUOUS;
    std::size_t chunks[2] = {0, 0};
    if (nc_inq_var_chunking(nc, var, &storage, chunks) == NC_NOERR && storage == NC_CHUNKED &&
        chunks[0] > 0 && chunks[1] > 0) {
        // One chunk more than the width fills, because a run may begin in the middle of a chunk.
        // For 1000 columns and chunks of 256 by 256 floats, this is ceil(3.9 + 1) = 5 chunks, or
        // 1310720 bytes.
        const double band = std::ceil(static_cast<double>(width) / static_cast<double>(chunks[1]) + 1) *
                            static_cast<double>(chunks[0] * chunks[1] * type_bytes(type));
        const std::size_t least = std::size_t(1) << 20;
        const std::size_t cache = band < static_cast<double>(largest_chunk_cache)
                                      ? static_cast<std::size_t>(band) + least
                                      : largest_chunk_cache;
        // The status is not looked at, as the cache affects only speed and not the values read.
        nc_set_var_chunk_cache(nc, var, cache, 1009, 0.75f);
        return chunks[0];
    }
    // The 1 in the divisor rules out a division by zero, and the 1 added at the end gives at least
    // one row however wide the grid is. With 21600 columns, 16777216 / 86401 is 194, so 195 rows
    // are read at a time.
    const std::size_t by_bytes = contiguous_block_bytes / (width * sizeof(float) + 1) + 1;
    return by_bytes < rows ? by_bytes : rows;
}

// Reads the array rows of the cut (the file's rows from the north, j0 on),
// block by block in the file's own row order, each block within one band of
// chunks; a south-first file's rows go to the array from its bottom. 0 or 24,
// which an infinite value gives too.
int read_values(int nc, int var, const std::string &file, const qel_netcdf_frame &frame,
                const qel_grid_cut &c, const qel_region &loaded, const value_rule &rule,
                nc_type type, float *out)
{
    // An empty cut has no runs, and load has allocated no array for it, so out may be null here.
    if (c.nx == 0 || c.ny == 0)
        return QEL_OK;
    const std::vector<column_run> runs = column_runs(c, frame);
    std::size_t widest = 0;
    for (const column_run &r : runs)
        widest = r.count > widest ? r.count : widest;
    const std::size_t rows = static_cast<std::size_t>(c.ny);
    const std::size_t block_rows = rows_per_block(nc, var, widest, rows, type);
    // Large enough for every request: no block has more rows than block_rows or than the cut, and
    // no run is wider than widest.
    std::vector<float> buffer((block_rows < rows ? block_rows : rows) * widest);
    const std::size_t nx_out = static_cast<std::size_t>(c.nx);
    const std::size_t file_rows = static_cast<std::size_t>(frame.header.ny);
    const std::size_t j0 = static_cast<std::size_t>(c.j0);
    // File rows first_row .. end_row - 1 hold the array's rows.
    const std::size_t first_row = frame.north_first ? j0 : file_rows - (j0 + rows);
    // In a south-first file of 180 rows with j0 = 10 and 20 rows wanted, these are file rows 150
    // to 169, and array row 0 comes from file row 169. The caller has checked that j0 + rows does
    // not exceed the file's rows; otherwise the unsigned subtraction above would wrap.
    const std::size_t end_row = first_row + rows;

    for (std::size_t low = first_row; low < end_row;) {
        // The next multiple of block_rows above low, so that no block straddles two bands of
        // chunks. With 128 rows per block and a start at row 100, the first block has 28 rows and
        // the following ones begin on a chunk boundary.
        const std::size_t band_end = (low / block_rows + 1) * block_rows;
        const std::size_t b = (band_end < end_row ? band_end : end_row) - low;
        // All runs of a band are read before the next band, while its chunks can still be in the
        // cache.
        for (const column_run &run : runs) {
            const std::size_t start[2] = {low, run.file_column};
            const std::size_t count[2] = {b, run.count};
            const int status = nc_get_vara_float(nc, var, start, count, buffer.data());
            // Returned when a stored double does not fit a float; it gets its own message because
            // the file itself is readable.
            if (status == NC_ERANGE)
                return refuse(file, "holds values beyond single precision", QEL_ERR_READ_DATA);
            if (status != NC_NOERR)
                return refuse(file, std::string("its values cannot be read: ") + nc_strerror(status),
                              QEL_ERR_READ_DATA);
            for (std::size_t t = 0; t < b; ++t) {
                const std::size_t file_row = low + t;
                const std::size_t row = frame.north_first ? file_row - first_row
                                                          : end_row - 1 - file_row;
                // The library packs each request tightly, so rows in the buffer lie run.count
                // apart, not widest.
                const float *from = buffer.data() + t * run.count;
                float *to = out + row * nx_out + run.array_column;
                bool infinite = false;
                for (std::size_t i = 0; i < run.count; ++i) {
                    convert(rule, from[i], &to[i]);
                    // Tests the converted value, so that an overflow in scale and offset is caught
                    // as well as an infinity in the file.
                    infinite |= std::isinf(to[i]);
                }
                if (infinite) {
                    // Runs only after the flag was set for this row, so the search is sure to end.
                    // The index is within the run; adding array_column gives the column in the
                    // array.
                    std::size_t i = 0;
                    while (!std::isinf(to[i]))
                        ++i;
                    return refuse(file, "holds an infinite value, at " +
                                            qel_node_position(loaded, frame.header.x_inc,
                                                              frame.header.y_inc, c.gridline,
                                                              run.array_column + i, row),
                                  QEL_ERR_READ_DATA);
                }
            }
        }
        low += b;
    }
    return QEL_OK;
}

// The frame from the coordinates of the variable's dimensions (y, x); 0 or 21 to 24.
int read_frame(int nc, const std::string &file, const int dims[2], qel_netcdf_frame *frame)
{
    qel_netcdf_frame_input in;
    // The last dimension of a netCDF variable varies fastest, so dims[1] runs along a row and is
    // x, while dims[0] is y.
    if (const int status = read_axis(nc, file, dims[1], "x", &in.x))
        return status;
    if (const int status = read_axis(nc, file, dims[0], "y", &in.y))
        return status;
    bool has_node_offset = false;
    double node_offset_value = 0;
    // Establishes that the attribute holds a single value before it is read again below:
    // nc_get_att_int writes every value, and there is room for one int.
    std::string reason =
        single_attribute(nc, NC_GLOBAL, "node_offset", &has_node_offset, &node_offset_value);
    if (!reason.empty())
        return refuse(file, reason, QEL_ERR_READ_HEADER);
    // Read as an int, as GMT reads it: a value beyond an int counts as absent.
    int node_offset = 0;
    if (has_node_offset && nc_get_att_int(nc, NC_GLOBAL, "node_offset", &node_offset) == NC_NOERR)
        in.node_offset = node_offset == 1 ? 1 : 0;
    if (qel_frame_netcdf_grid(in, frame, &reason) != QEL_OK)
        return refuse(file, reason, QEL_ERR_READ_HEADER);
    return QEL_OK;
}

int load(const char *name, qel_region *region, qel_grid_header *header, int *gridline_out,
         qel_sources *sources, float **grid)
{
    *grid = nullptr;
    qel_netcdf_name parts;
    qel_split_netcdf_name(name, &parts);
    const std::string &file = parts.file;

    struct stat st;
    if (stat(file.c_str(), &st) != 0)
        return refuse(file, std::strerror(errno), QEL_ERR_OPEN_READ);
    // The size check further down relies on st_size, which means the length of the contents only
    // for a regular file.
    if (!S_ISREG(st.st_mode))
        return refuse(file, "is no regular file", QEL_ERR_OPEN_READ);
    open_file nc;
    const int opened = nc_open(file.c_str(), NC_NOWRITE, &nc.id);
    if (opened != NC_NOERR) {
        nc.id = -1;
        // netCDF passes on system errors as positive numbers and uses negative ones for its own. A
        // positive status therefore means the file could not be opened, a negative one that its
        // contents are not usable netCDF.
        const bool system = opened > 0;
        return refuse(file, std::string("cannot be read as netCDF: ") + nc_strerror(opened),
                      system ? QEL_ERR_OPEN_READ : QEL_ERR_READ_HEADER);
    }

    int format = 0;
    if (nc_inq_format(nc.id, &format) != NC_NOERR)
        return refuse(file, "its format cannot be told", QEL_ERR_READ_HEADER);
    // Only the netCDF-3 formats have a layout from which the size can be computed. netCDF-4 files
    // are HDF5 inside and skip this check.
    if (format == NC_FORMAT_CLASSIC || format == NC_FORMAT_64BIT_OFFSET || format == NC_FORMAT_CDF5) {
        const double least = classic_least_size(nc.id, format);
        if (least < 0 || static_cast<double>(st.st_size) < least)
            return refuse(file, "is cut short: the file ends before its values do", QEL_ERR_READ_DATA);
    }

    int var = -1;
    if (const int status = find_variable(nc.id, file, parts.variable, &var))
        return status;
    nc_type type = NC_NAT;
    // Room for two ids is enough only because find_variable accepts nothing but two-dimensional
    // variables.
    int dims[2] = {-1, -1};
    if (nc_inq_vartype(nc.id, var, &type) != NC_NOERR || nc_inq_vardimid(nc.id, var, dims) != NC_NOERR)
        return refuse(file, "its variable cannot be read", QEL_ERR_READ_HEADER);
    if (type != NC_SHORT && type != NC_INT && type != NC_FLOAT && type != NC_DOUBLE)
        return refuse(file, "holds values other than 16- or 32-bit integers, floats or doubles",
                      QEL_ERR_GRID_FORMAT);

    qel_netcdf_frame frame{};
    if (const int status = read_frame(nc.id, file, dims, &frame))
        return status;
    std::string reason;
    if (reason = qel_off_sphere(frame.header); !reason.empty())
        return refuse(file, reason, QEL_ERR_READ_HEADER);
    value_rule rule;
    // A caller that passes sources is loading a travel-time grid; only then may 16-bit values be
    // read as units of 10 s.
    if (reason = read_value_rule(nc.id, var, type, sources != nullptr, &rule); !reason.empty())
        return refuse(file, reason, QEL_ERR_READ_HEADER);

    qel_grid_cut c{};
    // Works on the joined header, so the columns it counts are those of the global grid and not
    // the file's; column_runs maps them back.
    if (const int status = qel_cut_grid(frame.header, region, &c))
        return status;
    // Widened before multiplying, since the product of two ints could overflow. When it is 0,
    // *grid stays null and the load still succeeds.
    const std::size_t count = static_cast<std::size_t>(c.nx) * static_cast<std::size_t>(c.ny);
    if (count > 0) {
        *grid = static_cast<float *>(std::calloc(count, sizeof(float)));
        if (*grid == nullptr)
            return QEL_ERR_MEMORY;
        qel_huge_advise(*grid, count * sizeof(float));  // as a native file's grid
    }
    // Rounding can ask for rows past the file's last one, as in a native file.
    if (c.ny > 0 && c.j0 + c.ny > frame.header.ny)
        return refuse(file, "has fewer rows than the region needs", QEL_ERR_READ_DATA);

    // Receives the region as it stands after the cut, which is what the position of an infinite
    // value is worked out from.
    if (const int status = read_values(nc.id, var, file, frame, c, *region, rule, type, *grid))
        return status;

    header->nx = c.nx;
    header->ny = c.ny;
    header->row_stride = c.nx;
    *gridline_out = c.gridline;

    if (sources != nullptr) {
        // Zero-filled, and at most qel_remark_bytes - 1 bytes are copied, so the remark always
        // ends in a NUL and a longer description is cut off. Without a description, an empty
        // remark is passed on.
        char remark[qel_remark_bytes] = {};
        const std::string description = text_attribute(nc.id, NC_GLOBAL, "description");
        std::memcpy(remark, description.data(),
                    description.size() < qel_remark_bytes - 1 ? description.size() : qel_remark_bytes - 1);
        return qel_load_source_remark(remark, sources);
    }
    return QEL_OK;
}

}  // namespace

bool qel_netcdf_available()
{
    return true;
}

// Frames the whole file and not a cut, so the note does not depend on any region. Every failure
// gives an empty note; the load itself is what reports a status.
std::string qel_netcdf_seam_note(const char *name)
{
    qel_netcdf_name parts;
    if (!qel_split_netcdf_name(name, &parts))
        return {};
    open_file nc;
    if (nc_open(parts.file.c_str(), NC_NOWRITE, &nc.id) != NC_NOERR) {
        nc.id = -1;
        return {};
    }
    int var = -1;
    int dims[2] = {-1, -1};
    qel_netcdf_frame frame{};
    if (find_variable(nc.id, parts.file, parts.variable, &var) != QEL_OK ||
        nc_inq_vardimid(nc.id, var, dims) != NC_NOERR ||
        read_frame(nc.id, parts.file, dims, &frame) != QEL_OK)
        return {};
    return qel_describe_seam(frame);
}

int qel_load_netcdf_grid(const char *name, qel_region *region, qel_grid_header *header,
                         int *gridline, qel_sources *sources, float **grid)
{
    return load(name, region, header, gridline, sources, grid);
}

#endif
