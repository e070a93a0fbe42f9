#include "qel.h"

// Placeholder until the report lands.
int qel_report_etas(const char *, int, const qel_station *, int64_t, unsigned) { return 0; }
