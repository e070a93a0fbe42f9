// Any bytes as a station file and as an epicentre file; the stations read are
// then placed on a small global travel-time grid and reported, so that odd
// coordinates and names go all the way through.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "client_error.h"
#include "fuzz_check.h"
#include "locations.h"
#include "qel.h"

namespace {

// With a node on both ends, 10-degree steps give 360 / 10 + 1 = 37 columns and 180 / 10 + 1 = 19
// rows.
constexpr int grid_nx = 37;  // 0 to 360 by 10 degrees, gridline
constexpr int grid_ny = 19;  // -90 to 90

// Travel times rising eastwards and southwards, with a dry patch; a
// bathymetry of the same shape for the depth search.
struct world {
    std::vector<float> times;
    std::vector<float> depths;

    world() : times(grid_nx * grid_ny), depths(grid_nx * grid_ny)
    {
        for (int j = 0; j < grid_ny; ++j)
            for (int i = 0; i < grid_nx; ++i) {
                // The strict bounds make the patch columns 11 to 14 and rows 6 to 11; row 0 is dry
                // along its whole length. A wet node such as i = 20, j = 8 gets time 12 and depth
                // -280.
                const bool dry = (i > 10 && i < 15 && j > 5 && j < 12) || j == 0;
                times[i + j * grid_nx] = dry ? NAN : 0.5f * i + 0.25f * j;
                depths[i + j * grid_nx] = dry ? NAN : -10.0f * static_cast<float>(i + j);
            }
    }
};

const world &the_world()
{
    // Built on the first call and then shared by the later inputs; being const, it cannot carry
    // anything from one input to the next.
    static const world w;
    return w;
}

bool starts_with(const std::string &text, const char *prefix)
{
    return text.rfind(prefix, 0) == 0;
}

// The stations come by value because qel_calc_etas fills in travel times through the pointer; the
// caller's list stays as read for its second call.
void place_and_report(std::vector<qel_station> stations, const float *depths)
{
    const world &w = the_world();
    const qel_region region{0, 360, -90, 90};
    const qel_grid_header header{grid_nx, grid_ny, grid_nx};
    const int count = static_cast<int>(stations.size());
    const int status = qel_calc_etas(&region, &header, 1, w.times.data(), depths, -50.0, count,
                                     stations.data());
    QEL_FUZZ_CHECK(status == QEL_OK || status == QEL_ERR_STATION_OUTSIDE);
    if (status != QEL_OK)
        return;
    // Times must ascend with NaN at the end: 3, 5, NaN, NaN passes. A comparison with NaN is
    // false, so the first condition alone would let NaN, 5 through; the second one catches it.
    for (int k = 1; k < count; ++k)
        QEL_FUZZ_CHECK(!(stations[k].travel_time < stations[k - 1].travel_time) &&
                       !(std::isnan(stations[k - 1].travel_time) &&
                         !std::isnan(stations[k].travel_time)));
    for (unsigned flags : {0u, unsigned{QEL_REPORT_MINUTES}, unsigned{QEL_REPORT_TIDETOOL}})
        QEL_FUZZ_CHECK(qel_report_etas("/dev/null", count, stations.data(), 0, flags) == QEL_OK);
    QEL_FUZZ_CHECK(qel_report_etas("/dev/null", count, stations.data(), 1300000000,
                                   QEL_REPORT_UTC) == QEL_OK);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char *>(data), size);

    // A refused file must end in a qel_client_error with exit code 1 and the fixed message start.
    // Any other exception escapes and stops the fuzzer.
    try {
        std::istringstream in(bytes);
        const qel_station_list list = qel_read_stations(in);
        for (const qel_station &s : list.stations) {
            if (s.name == nullptr)
                continue;
            const size_t length = std::strlen(s.name);
            QEL_FUZZ_CHECK(length > 0 && length <= 511);
            QEL_FUZZ_CHECK(std::memchr(s.name, '\n', length) == nullptr);
        }
        QEL_FUZZ_CHECK(list.names.size() <= list.stations.size());
        // The same stations run twice, without depths and then with them, so both forms of the
        // call are exercised.
        place_and_report(list.stations, nullptr);
        place_and_report(list.stations, the_world().depths.data());
    } catch (const qel_client_error &e) {
        QEL_FUZZ_CHECK(e.exit_code == 1);
        QEL_FUZZ_CHECK(starts_with(e.message, "qel_client: Error reading station location record # "));
    }

    // The bytes are read afresh from a new stream, whether or not they were accepted as stations.
    try {
        std::istringstream in(bytes);
        const qel_epicentre_list list = qel_read_epicentres(in);
        QEL_FUZZ_CHECK(list.lon_deg.size() == list.lat_deg.size());
    } catch (const qel_client_error &e) {
        QEL_FUZZ_CHECK(e.exit_code == 1);
        QEL_FUZZ_CHECK(starts_with(e.message, "qel_client: Error reading source location record # "));
    }
    return 0;
}
