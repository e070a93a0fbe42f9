// The source description that a travel-time grid carries in its remark:
// mean epicentre, origin time in its time base, uncertainty factor.
#ifndef QEL_GRID_SOURCE_REMARK_H
#define QEL_GRID_SOURCE_REMARK_H

#include <cstddef>

#include "qel.h"

inline constexpr std::size_t qel_remark_bytes = 160;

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
