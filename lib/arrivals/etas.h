// Travel times at stations.
#ifndef QEL_ARRIVALS_ETAS_H
#define QEL_ARRIVALS_ETAS_H

#include "qel.h"

// Orders by travel_time ascending, NaN after every number; qsort convention.
int qel_compare_stations(const void *a, const void *b);

#endif
