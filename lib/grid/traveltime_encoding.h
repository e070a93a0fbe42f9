// Travel times in 16 bits: units of 10 seconds, 32767 for no value.
#ifndef QEL_GRID_TRAVELTIME_ENCODING_H
#define QEL_GRID_TRAVELTIME_ENCODING_H

#include <cstdint>

// Integer travel-time grids hold units of 10 seconds, 360 to the hour.
inline constexpr double qel_tens_per_hour = 360.0;
inline constexpr int16_t qel_missing_tens = 32767;

// Hours to units of 10 s, halves up; NaN and times beyond the range give 32767.
int16_t qel_encode_tens(float time_h);

#endif
