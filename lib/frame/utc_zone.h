// The process time zone switched to UTC for the life of a scope.
#ifndef QEL_FRAME_UTC_ZONE_H
#define QEL_FRAME_UTC_ZONE_H

#include <optional>
#include <string>

// Remembers TZ (or that it is unset), sets it to the empty value, which selects
// UTC, and re-reads the zone; the destructor puts back the old value (or removes
// TZ again) and re-reads. The one piece of process-wide state the library changes.
class qel_utc_zone {
public:
    qel_utc_zone();
    ~qel_utc_zone();
    qel_utc_zone(const qel_utc_zone &) = delete;
    qel_utc_zone &operator=(const qel_utc_zone &) = delete;

private:
    std::optional<std::string> saved_;
};

#endif
