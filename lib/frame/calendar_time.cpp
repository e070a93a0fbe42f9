#include "qel.h"

// Placeholder until the calendar conversions land.
int64_t qel_make_time(int, int, int, int, int, int, int) { return 0; }
void qel_split_time(int64_t, int, int *y, int *mo, int *d, int *h, int *mi, int *s)
{
    *y = *mo = *d = *h = *mi = *s = 0;
}
