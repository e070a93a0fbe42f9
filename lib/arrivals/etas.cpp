#include "arrivals/etas.h"

// Placeholder until the arrival estimation lands.
int qel_calc_etas(const qel_region *, const qel_grid_header *, int, const float *, const float *,
                  double, int, qel_station *)
{
    return 0;
}
int qel_compare_stations(const void *, const void *) { return 0; }
