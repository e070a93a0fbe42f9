/*
 * Maps a numeric status to a fixed message and, on request, prints it to stderr and ends the
 * process. The texts sit in one table in status order, and the error report goes through the same
 * range check as a plain lookup, so an unknown number still prints something readable. The version
 * text depends on the pointer width at compile time, and a width other than 32 or 64 bits stops
 * the build.
 */
#include "frame/status.h"

#include <cstdio>
#include <cstdlib>

#include "qel.h"

#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
const char qel_version_string[] = "3.3.2 [forced 64-bit]";
#elif UINTPTR_MAX == 0xFFFFFFFFu
const char qel_version_string[] = "3.3.2 [forced 32-bit]";
#else
#error "only 32-bit and 64-bit builds are supported"
#endif

namespace {

// Position is meaning: status 23 reads entry 22, the byte-swab message, so a text inserted in the
// middle would shift every later status.
const char *const messages[] = {
    "Grid format not recognized!\n",
    "West, east, south, and north not in proper order!\n",
    "Grid increment is <= 0!\n",
    "Grid nodes zero or negative (increment problem?)!\n",
    "Epicenter lies on land!\n",
    "Epicenter lies outside selected region!\n",
    "Unable to relocate epicenter to nearest node over deep water!\n",
    "Verbosity must be 0 (false) or 1 (true)!\n",
    "Nodes not 8|16|32|48|64!\n",
    "Search g341337 is negative!\n",
    "Epicenter depth threshold is above sealevel!\n",
    "Unable to allocate requested memory!\n",
    "Unable to reallocate memory!\n",
    "Month number must be between 1 and 12 inclusive!\n",
    "Day number must be between 1 and 31 inclusive!\n",
    "Hour number must be between 0 and 23 inclusive!\n",
    "Minute number must be between 0 and 59 inclusive!\n",
    "Second number must be between 0 and 59 inclusive!\n",
    "Error opening file for reading!\n",
    "Error opening file for writing!\n",
    "Error reading grid header\n",
    "Error writing grid header\n",
    "Error trying to byte-swab header\n",
    "Error reading grid data\n",
    "Error writing grid data\n",
    "Station location for ETA calculation is on land!\n",
    "Station location for ETA calculation is outside selected region!\n",
    "Unable to relocate station to nearest node over water!\n",
    "Sub-region not compatible with grid domain!\n",
    "Shallow depth threshold is above sealevel!\n",
};

constexpr int message_count = sizeof messages / sizeof messages[0];

}  // namespace

const char *qel_status_message(int status)
{
    if (status < 1 || status > message_count)
        return "Unknown error code!\n";
    return messages[status - 1];
}

void qel_report_error(const char *name, int status)
{
    if (name != nullptr)
        std::fprintf(stderr, "%s: ", name);
    std::fprintf(stderr, "[err=%d] ", status);
    std::fputs(qel_status_message(status), stderr);
    // Does not return: exit flushes the open streams but skips the destructors of the callers'
    // locals.
    std::exit(1);
}

int qel_version(char *buffer)
{
    // With either version string the text is 82 characters, so with its terminator it fills the 83
    // bytes the buffer must hold.
    std::snprintf(buffer, 83, "qel API version %s compiled for single floating-point precision",
                  qel_version_string);
    return 0;
}

void qel_free(void *array)
{
    std::free(array);
}
