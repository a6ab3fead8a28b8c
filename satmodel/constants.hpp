// Physical constants of GPS (IS-GPS-200) shared by the satellite models, the
// point positioning and the relative engine.
#pragma once

#include "common/constants.hpp"

namespace kinepost {

// SPEED_OF_LIGHT and SPEED_OF_LIGHT_INV: common/constants.hpp.
inline constexpr double EARTH_GM = 3.986005e14;                 // m^3/s^2
inline constexpr double EARTH_ROTATION_RATE = 7.2921151467e-5;  // rad/s
inline constexpr double MAX_EPHEMERIS_AGE = 10800.0;            // s
// Records of one receiver at one epoch that the satellite models and the
// single-point solution take per call: the 50-70 satellites of five systems
// with room to spare.
inline constexpr int MAX_OBS_PER_EPOCH = 128;
inline constexpr int MAX_GPS_PRN = 32;
// GPS records of one receiver at one epoch that GPS-only positioning takes,
// as many as the per-satellite tables have slots; an epoch with more
// (duplicates, or PRNs no table covers) loses the excess.
inline constexpr int MAX_GPS_OBS_PER_EPOCH = MAX_GPS_PRN;

// PRNs that index the 32-slot per-satellite tables.
constexpr bool valid_gps_prn(int prn) { return prn >= 1 && prn <= MAX_GPS_PRN; }

}  // namespace kinepost
