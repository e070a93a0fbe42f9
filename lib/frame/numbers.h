// Fixed numbers that the whole library shares: angle, arc and time conversions
// and the value that marks a missing grid value. Each is defined here alone.
#ifndef QEL_FRAME_NUMBERS_H
#define QEL_FRAME_NUMBERS_H

#include <bit>
#include <cstdint>

inline constexpr double qel_pi = 3.141592653589793;
inline constexpr double qel_two_pi = 6.283185307179586;

// Radians per degree, and degrees per radian.
inline constexpr double qel_deg_to_rad = 0.017453292519943295;
inline constexpr double qel_rad_to_deg = 57.29577951308232;

// Length of one degree of great-circle arc on the sphere of the Earth's
// authalic radius (GRS 80, 6371007.181 m), in metres and kilometres, and its
// inverse in degrees per kilometre.
inline constexpr double qel_metres_per_deg = 111195.05197665232;
inline constexpr double qel_km_per_deg = 111.19505197665232;
inline constexpr double qel_deg_per_km = 0.008993205922597801;

// Hours per second: the solver works in seconds, the grids hold hours.
inline constexpr double qel_hours_per_second = 0.0002777777777777778;

// A missing grid value (land, no data, no travel time) is the NaN with these
// bits, wherever the library writes one.
inline constexpr std::uint32_t qel_missing_bits = 0x7FFFFFFFu;
inline constexpr float qel_missing = std::bit_cast<float>(qel_missing_bits);

#endif
