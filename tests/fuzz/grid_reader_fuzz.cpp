// Any bytes as a grid file, loaded whole and in sub-regions, as floats and as
// shorts, with and without a source description. The reader must answer with
// one of its statuses, leave the caller's records alone where it promises to,
// and hand over an array exactly as large as the header it reports.
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_check.h"
#include "qel.h"

namespace {

// The file lives in memory; every load opens it afresh by name.
struct memory_file {
    int fd = memfd_create("qel-fuzz-grid", 0);
    std::string path = "/proc/self/fd/" + std::to_string(fd);

    void fill(const uint8_t *data, size_t size)
    {
        QEL_FUZZ_CHECK(fd >= 0 && ftruncate(fd, 0) == 0);
        size_t done = 0;
        while (done < size) {
            const ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
            QEL_FUZZ_CHECK(n > 0);
            done += static_cast<size_t>(n);
        }
    }
};

// The header fields the reader computes its sizes from, in one byte order.
struct extent {
    int32_t node_offset;
    double x_min, x_max, y_min, y_max, x_inc, y_inc;
};

template <typename T>
T field(const uint8_t *data, size_t offset, bool reversed)
{
    uint8_t bytes[sizeof(T)];
    std::memcpy(bytes, data + offset, sizeof(T));
    if (reversed)
        for (size_t i = 0; i < sizeof(T) / 2; ++i)
            std::swap(bytes[i], bytes[sizeof(T) - 1 - i]);
    T v;
    std::memcpy(&v, bytes, sizeof(T));
    return v;
}

extent read_extent(const uint8_t *data, bool reversed)
{
    return {field<int32_t>(data, 8, reversed),  field<double>(data, 12, reversed),
            field<double>(data, 20, reversed),  field<double>(data, 28, reversed),
            field<double>(data, 36, reversed),  field<double>(data, 60, reversed),
            field<double>(data, 68, reversed)};
}

// Bytes of the array for a region, as the reader sizes it; NaN when unknown.
// By the increments' sizes: a negative one must not make a huge region look small.
double array_bytes(const extent &e, double west, double east, double south, double north)
{
    const int gridline = e.node_offset == 0 ? 1 : 0;
    const double nx = std::floor(std::fabs(east - west) / std::fabs(e.x_inc) + 0.5) + gridline + 1;
    const double ny =
        std::floor(std::fabs(north - south) / std::fabs(e.y_inc) + 0.5) + gridline + 1;
    return nx * ny * 4.0;
}

// Arrays of 2^32 bytes end the process (exit 31), by design. Below that a
// load is harmless but takes time in proportion: a region many turns wide on
// a global grid fills its array with the same columns again, a gigabyte in
// seconds. 16 MiB keeps an input's loads well inside the run's timeout.
bool small_enough(double bytes)
{
    return bytes < 0x1p24;
}

// A region sized by both byte orders' increments, since the reader settles on
// one of them whichever order the region was made from.
bool small_enough(const uint8_t *data, const qel_region &r)
{
    for (bool reversed : {false, true})
        if (!small_enough(array_bytes(read_extent(data, reversed), r.west, r.east, r.south, r.north)))
            return false;
    return true;
}

bool known_status(int status)
{
    switch (status) {
    case QEL_OK:
    case QEL_ERR_GRID_FORMAT:
    case QEL_ERR_MEMORY:
    case QEL_ERR_OPEN_READ:
    case QEL_ERR_READ_HEADER:
    case QEL_ERR_SWAB_HEADER:
    case QEL_ERR_READ_DATA:
    case QEL_ERR_SUBREGION:
        return true;
    default:
        return false;
    }
}

bool same_bits(const qel_region &a, const qel_region &b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

void load(const std::string &path, const qel_region &asked, int type, bool with_sources)
{
    qel_region region = asked;
    const qel_grid_header untouched{-7, -7, -7};
    qel_grid_header header = untouched;
    int gridline = -7;
    float *grid = nullptr;
    qel_sources sources{};
    sources.origin_utc = 1;
    const int status = qel_load_gmtgrid(path.c_str(), &region, &header, &gridline, type,
                                        with_sources ? &sources : nullptr, &grid);
    QEL_FUZZ_CHECK(known_status(status));

    if (status == QEL_ERR_OPEN_READ || status == QEL_ERR_READ_HEADER ||
        status == QEL_ERR_SWAB_HEADER) {
        QEL_FUZZ_CHECK(same_bits(region, asked));
        QEL_FUZZ_CHECK(header.nx == -7 && header.ny == -7 && header.row_stride == -7);
        QEL_FUZZ_CHECK(grid == nullptr && sources.lon == nullptr && sources.lat == nullptr);
    }
    if (status == QEL_OK) {
        qel_fuzz_check_loaded(header, gridline, grid);
        if (with_sources) {
            QEL_FUZZ_CHECK(sources.lon != nullptr && sources.lat != nullptr);
            QEL_FUZZ_CHECK(sources.count == 0 || sources.count == 1);
            QEL_FUZZ_CHECK(sources.origin_utc == 0 || sources.origin_utc == 1);
            if (sources.count == 0)
                QEL_FUZZ_CHECK(sources.origin_time == 0);
        }
    }
    qel_free(grid);
    qel_free(sources.lon);
    qel_free(sources.lat);
}

void load_all_ways(const std::string &path, const qel_region &region)
{
    for (int type : {QEL_TYPE_FLOAT, QEL_TYPE_SHORT})
        for (bool with_sources : {false, true})
            load(path, region, type, with_sources);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static memory_file file;
    file.fill(data, size);

    if (size < 92) {
        load_all_ways(file.path, qel_region{0, 0, 0, 0});
        return 0;
    }
    // The sizes in either byte order, since the reader may take either.
    for (bool reversed : {false, true}) {
        const extent e = read_extent(data, reversed);
        if (!small_enough(array_bytes(e, e.x_min, e.x_max, e.y_min, e.y_max)))
            return 0;
    }
    load_all_ways(file.path, qel_region{0, 0, 0, 0});

    for (bool reversed : {false, true}) {
        const extent e = read_extent(data, reversed);
        const double w = e.x_max - e.x_min;
        const double h = e.y_max - e.y_min;
        // The middle of the grid, the same a turn further west, and a band
        // across the grid's western edge.
        const qel_region inner{e.x_min + w / 4, e.x_max - w / 4, e.y_min + h / 4, e.y_max - h / 4};
        const qel_region west_turn{inner.west - 360, inner.east - 360, inner.south, inner.north};
        const qel_region across{e.x_min - w / 4, e.x_min + w / 4, e.y_min, e.y_max};
        for (const qel_region &r : {inner, west_turn, across})
            if (small_enough(data, r))
                load_all_ways(file.path, r);

        // A region of the input's own choosing: its last 32 bytes.
        if (size >= 892 + 32) {
            qel_region own;
            std::memcpy(&own, data + size - 32, sizeof own);
            if (small_enough(data, own) ||
                !std::isfinite(own.west + own.east + own.south + own.north))
                load_all_ways(file.path, own);
        }
    }
    return 0;
}
