// Any bytes as a small bathymetry (every float bit pattern a depth may have:
// NaN, infinities, subnormals, -0, huge values), its registration and extent,
// the parameters and one epicentre; then arrival times at a few stations.
// The computation may refuse with its statuses but must never misbehave.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_check.h"
#include "qel.h"

namespace {

// Takes bytes from the input, zeros once it runs out.
class reader {
public:
    reader(const uint8_t *data, size_t size) : data_(data), size_(size) {}

    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }

    float value()
    {
        uint8_t bytes[4];
        for (uint8_t &b : bytes)
            b = byte();
        float v;
        std::memcpy(&v, bytes, sizeof v);
        return v;
    }

private:
    const uint8_t *data_;
    size_t size_;
    size_t at_ = 0;
};

bool engine_status(int status)
{
    switch (status) {
    case QEL_OK:
    case QEL_ERR_REGION_ORDER:
    case QEL_ERR_INCREMENT:
    case QEL_ERR_NODE_COUNT:
    case QEL_ERR_EPICENTER_ON_LAND:
    case QEL_ERR_EPICENTER_OUTSIDE:
    case QEL_ERR_EPICENTER_RELOCATE:
    case QEL_ERR_NODES:
    case QEL_ERR_SEARCH_RADIUS:
    case QEL_ERR_SEARCH_DEPTH:
    case QEL_ERR_MIN_DEPTH:
        return true;
    default:
        return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    reader in(data, size);
    const int nx = 1 + in.byte() % 24;
    const int ny = 1 + in.byte() % 24;
    const uint8_t flags = in.byte();
    const int gridline = flags & 1;
    const bool global = flags & 2;
    const double node_counts[] = {8, 16, 32, 48, 64, 12, 0, 7.5};

    qel_region region = global ? qel_region{-180, 180, -90, 90} : qel_region{140, 150, 30, 35};
    if (flags & 4)  // a narrow strip instead
        region = {0, 0.01 * (1 + in.byte()), -1, 1};
    const qel_grid_header header{nx, ny, nx};

    qel_params params{};
    params.nodes = node_counts[(flags >> 3) & 7];
    params.substitute = (flags >> 6) & 1;
    params.no_bias = flags >> 7;
    params.search_radius = in.byte() / 16.0;
    params.search_depth = -10.0 * in.byte();
    params.min_depth = -1.0 * in.byte();

    // The epicentre anywhere from a little west and south of the region to a
    // little east and north of it.
    const double fx = in.byte() / 200.0 - 0.1;
    const double fy = in.byte() / 200.0 - 0.1;
    double lon = region.west + fx * (region.east - region.west);
    double lat = region.south + fy * (region.north - region.south);

    std::vector<float> grid(static_cast<size_t>(nx) * ny);
    for (float &v : grid)
        v = in.value();

    qel_sources sources{};
    sources.lon = &lon;
    sources.lat = &lat;
    sources.count = 1;
    const int status =
        qel_calc_traveltimes(&region, &header, gridline, 0, grid.data(), &sources, &params);
    QEL_FUZZ_CHECK(engine_status(status));
    if (status != QEL_OK)
        return 0;

    std::vector<qel_station> stations(4);
    for (size_t k = 0; k < stations.size(); ++k) {
        stations[k].lon = region.west + (in.byte() / 255.0) * (region.east - region.west);
        stations[k].lat = region.south + (in.byte() / 255.0) * (region.north - region.south);
    }
    const int etas = qel_calc_etas(&region, &header, gridline, grid.data(), nullptr, 0,
                                   static_cast<int>(stations.size()), stations.data());
    // A station on the eastern edge can come back from its turns west and east
    // a rounding error beyond the edge, and is then outside.
    QEL_FUZZ_CHECK(etas == QEL_OK || etas == QEL_ERR_STATION_OUTSIDE);
    QEL_FUZZ_CHECK(qel_report_etas("/dev/null", static_cast<int>(stations.size()),
                                   stations.data(), 0, 0) == QEL_OK);
    return 0;
}
