// Any 160 bytes as the remark of a travel-time grid, and any numbers as the
// source description written into one. Reading must stay inside the field and
// give a consistent record; what is written must fit and read back.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_check.h"
#include "grid/source_remark.h"
#include "qel.h"

namespace {

struct read_back {
    double lon = 7;
    double lat = 7;
    qel_sources sources{};

    explicit read_back(int origin_utc)
    {
        sources.lon = &lon;
        sources.lat = &lat;
        sources.origin_utc = origin_utc;
    }
};

void check_read(const read_back &r)
{
    QEL_FUZZ_CHECK(r.sources.lon == &r.lon && r.sources.lat == &r.lat);
    QEL_FUZZ_CHECK(r.sources.count == 0 || r.sources.count == 1);
    QEL_FUZZ_CHECK(r.sources.origin_utc == 0 || r.sources.origin_utc == 1);
    if (r.sources.count == 0)
        QEL_FUZZ_CHECK(r.sources.origin_time == 0);
}

// Writes a description and reads it again: the nine numbers always fit.
void round_trip(const qel_sources &written)
{
    char remark[qel_remark_bytes];
    std::memset(remark, 'x', sizeof remark);
    qel_format_source_remark(written, remark);
    QEL_FUZZ_CHECK(std::memchr(remark, '\0', sizeof remark) != nullptr);
    read_back r(written.origin_utc);
    qel_read_source_remark(remark, &r.sources);
    check_read(r);
    QEL_FUZZ_CHECK(r.sources.count == 1);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Local time without daylight saving, so that every local instant has one calendar form.
    setenv("TZ", "UTC", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The field as it stands in a header: 160 bytes, a zero not guaranteed.
    char remark[qel_remark_bytes];
    std::memset(remark, 0, sizeof remark);
    std::memcpy(remark, data, size < sizeof remark ? size : sizeof remark);
    const int utc_before = size % 2;
    read_back r(utc_before);
    qel_read_source_remark(remark, &r.sources);
    check_read(r);
    if (r.sources.count == 1)
        round_trip(r.sources);

    // The same bytes as a source of up to 8 epicentres and its origin.
    if (size >= 3 * sizeof(double) + sizeof(int64_t)) {
        size_t at = 0;
        auto take = [&](auto *out) {
            std::memcpy(out, data + at, sizeof *out);
            at += sizeof *out;
        };
        qel_sources s{};
        take(&s.uncertainty);
        take(&s.origin_time);
        s.origin_utc = data[0] & 1;
        std::vector<double> lon, lat;
        while (lon.size() < 8 && at + 2 * sizeof(double) <= size) {
            double x, y;
            take(&x);
            take(&y);
            lon.push_back(x);
            lat.push_back(y);
        }
        s.lon = lon.data();
        s.lat = lat.data();
        s.count = static_cast<int>(lon.size());
        round_trip(s);
    }
    return 0;
}
