// WGS84 coordinate transforms: ECEF, geodetic latitude/longitude/height and
// local east/north/up.  Angles in radians, lengths in metres; 3x3 matrices
// column-major.
#pragma once

#include "common/constants.hpp"

namespace kinepost {

inline constexpr double RAD_TO_DEG = 180.0 / PI;
inline constexpr double DEG_TO_RAD = PI / 180.0;
static_assert(RAD_TO_DEG == 57.29577951308232 && DEG_TO_RAD == 0.017453292519943295);

inline constexpr double WGS84_A = 6378137.0;                   // semi-major axis (m)
inline constexpr double WGS84_F = 1.0 / 298.257223563;         // flattening
inline constexpr double WGS84_E2 = WGS84_F * (2.0 - WGS84_F);  // e^2

// Geodetic latitude, longitude (rad) and ellipsoidal height (m) of an ECEF
// position (m), by fixed-point iteration of the Z coordinate extended along
// the ellipsoid normal to the polar axis, until it moves by less than 1e-4 m
// (five passes at most from -1000 m to beyond the GPS orbits; capped at
// 10000 passes for inputs too large or not finite to settle). Round trip with
// geodetic_to_ecef: 1e-12 rad, 1e-6 m. On the polar axis (X^2 + Y^2 <=
// 1e-12 m^2) the latitude is +-pi/2 and the longitude 0; the centre of the
// earth gives (-pi/2, 0, -WGS84_A). Output must not alias input.
void ecef_to_geodetic(const double* ecef, double* geodetic);
// ECEF position (m) of a geodetic latitude, longitude (rad) and height (m).
void geodetic_to_ecef(const double* geodetic, double* ecef);
// 3x3 rotation E from ECEF to east/north/up at a geodetic latitude and
// longitude (rad; the height is not used), rows east, north, up.
void enu_rotation_matrix(const double* geodetic, double* E);
// ENU components (m) of an ECEF vector r (m) at a geodetic position: E r.
void ecef_vector_to_enu(const double* geodetic, const double* r, double* enu);
// ENU covariance Q = E P E^T (m^2) of an ECEF covariance P (m^2).
void covariance_to_enu(const double* geodetic, const double* P, double* Q);

}  // namespace kinepost
