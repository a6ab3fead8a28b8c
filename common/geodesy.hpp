// WGS84 coordinate transforms: ECEF, geodetic latitude/longitude/height and
// local east/north/up.  Angles in radians, lengths in metres; 3x3 matrices
// column-major.
#pragma once

namespace kinepost {

inline constexpr double PI = 3.141592653589793;
inline constexpr double RAD_TO_DEG = 57.29577951308232;
inline constexpr double DEG_TO_RAD = 0.017453292519943295;

inline constexpr double WGS84_A = 6378137.0;              // semi-major axis (m)
inline constexpr double WGS84_F = 1.0 / 298.257223563;    // flattening
inline constexpr double WGS84_E2 = WGS84_F * (2.0 - WGS84_F);  // e^2

void ecef_to_geodetic(const double* ecef, double* geodetic);
void geodetic_to_ecef(const double* geodetic, double* ecef);
void enu_rotation_matrix(const double* geodetic, double* E);
void ecef_vector_to_enu(const double* geodetic, const double* r, double* enu);
void covariance_to_enu(const double* geodetic, const double* P, double* Q);

}  // namespace kinepost
