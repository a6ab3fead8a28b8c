// Geoid height above the WGS84 ellipsoid from an embedded EGM96 grid over
// 120E-155E, 20N-50N (0.25 degree spacing); 0.0 outside.
#pragma once

namespace kinepost {

inline constexpr int GEOID_LONGITUDES = 141;
inline constexpr int GEOID_LATITUDES = 121;
// Node (i, j) at 120 + 0.25 i E, 20 + 0.25 j N is element i * 121 + j (m).
extern const float GEOID_GRID[GEOID_LONGITUDES * GEOID_LATITUDES];

// geodetic: latitude, longitude (rad), height (unused).
double geoid_height(const double* geodetic);

}  // namespace kinepost
