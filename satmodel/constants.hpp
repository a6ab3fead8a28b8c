// Physical constants of GPS (IS-GPS-200) shared by the satellite models, the
// point positioning and the relative engine.
#pragma once

#include "common/constants.hpp"

namespace kinepost {

// SPEED_OF_LIGHT and SPEED_OF_LIGHT_INV: common/constants.hpp.
inline constexpr double EARTH_GM = 3.986005e14;                     // m^3/s^2
inline constexpr double EARTH_ROTATION_RATE = 7.2921151467e-5;      // rad/s
inline constexpr double MAX_EPHEMERIS_AGE = 10800.0;                // s
inline constexpr int MAX_OBS_PER_EPOCH = 32;
inline constexpr int MAX_GPS_PRN = 32;

// PRNs that index the 32-slot per-satellite tables.
constexpr bool valid_gps_prn(int prn) { return prn >= 1 && prn <= MAX_GPS_PRN; }

}  // namespace kinepost
