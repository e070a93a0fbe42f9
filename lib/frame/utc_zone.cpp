/*
 * Copies TZ before setenv can invalidate getenv's pointer, and calls tzset to apply each change.
 */
#include "frame/utc_zone.h"

#include <cstdlib>
#include <ctime>

qel_utc_zone::qel_utc_zone()
{
    if (const char *tz = std::getenv("TZ"))
        saved_ = tz;
    setenv("TZ", "", 1);
    tzset();
}

qel_utc_zone::~qel_utc_zone()
{
    if (saved_)
        setenv("TZ", saved_->c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}
