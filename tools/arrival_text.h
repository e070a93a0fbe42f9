// Text forms shared by the batch helper programs: arrival instants and CSV fields.
#ifndef QEL_TOOLS_ARRIVAL_TEXT_H
#define QEL_TOOLS_ARRIVAL_TEXT_H

#include <cstdint>
#include <string>

// Origin plus the travel time in whole seconds, halves up (the ETA table's
// rounding), as ISO 8601 UTC "yyyy-mm-ddThh:mm:ssZ"; empty without an origin
// time (0) or a travel time, and where the ETA table has no instant to show
// (a year without four digits).
std::string qel_arrival_iso(int64_t origin_time_s, double time_h);

// A number for a CSV field: printf format, or empty for NaN.
std::string qel_csv_number(const char *format, double x);

// A CSV field, quoted when it holds a comma, a quote or a line break.
std::string qel_csv_field(const std::string &text);

#endif
