// The source description that a travel-time grid carries in its remark:
// mean epicentre, origin time in its time base, uncertainty factor.
#ifndef QEL_GRID_SOURCE_REMARK_H
#define QEL_GRID_SOURCE_REMARK_H

#include <cstddef>

#include "qel.h"

inline constexpr std::size_t qel_remark_bytes = 160;

// The mean longitude of count >= 1 epicentres: each taken within 180 degrees of
// the first (so that 179 and -179 average to 180, not 0), the mean brought
// into the first's range, (-180, 180] or [0, 360). A list that needs no turn
// keeps the plain mean, summed in index order, to the bit.
double qel_mean_longitude(const double *lon, int count);

// Writes the description into remark, at most 159 characters and a zero.
// An origin time without a calendar form is written as no origin time.
void qel_format_source_remark(const qel_sources &sources, char (&remark)[qel_remark_bytes]);

// Reads the description back into sources, whose lon and lat arrays hold one
// element each; never reads past the field. A remark without the nine numbers
// gives no epicentre (count 0, NaN position and uncertainty) and no origin
// time; origin_utc is changed only when an origin time is found.
void qel_read_source_remark(const char (&remark)[qel_remark_bytes], qel_sources *sources);

// Gives sources new one-element lon and lat arrays (the caller's to free)
// and reads the description into them; 0, or 12 when they cannot be had.
int qel_load_source_remark(const char (&remark)[qel_remark_bytes], qel_sources *sources);

#endif
