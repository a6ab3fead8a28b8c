// WGS84 coordinate transforms between earth-centred earth-fixed (ECEF)
// Cartesian coordinates, geodetic latitude/longitude/ellipsoidal height and
// local east/north/up (ENU) components.
#include "common/geodesy.hpp"

#include <array>
#include <cmath>

#include "common/matrix.hpp"

namespace kinepost {
namespace {

// The latitude iteration stops when the extended Z coordinate moves by less
// than this (metres).
constexpr double LATITUDE_STEP_TOLERANCE = 1e-4;

// Guard on the latitude iteration. Near the earth's surface and above it the
// step falls below the tolerance within five passes; deep inside the earth,
// tens of kilometres from the centre, the iteration contracts slowly and can
// take over a thousand passes (1130 is the most seen). For coordinates so
// large that 1e-4 m is below their resolution, or not finite, the step need
// never fall under the tolerance; the cap ends the loop there, an order of
// magnitude above any converging case.
constexpr int LATITUDE_MAX_PASSES = 10000;

// Squared distance from the polar axis below which a point counts as on the
// axis (m^2): its longitude is then undefined and set to 0.
constexpr double POLAR_AXIS_R2 = 1e-12;

}  // namespace

void ecef_to_geodetic(const double* ecef, double* geodetic) {
  const double r2 = vector_dot(ecef, ecef, 2);
  const double Z = ecef[2];
  // Fixed-point iteration on z, the Z coordinate extended along the
  // ellipsoid normal to the polar axis: z = Z + v e^2 sin(lat), with v the
  // prime vertical radius of curvature. Stops when z moves by less than
  // 1e-4 m, or after LATITUDE_MAX_PASSES passes (the guard above).
  double v = WGS84_A;
  double z = Z;
  double z_prev = 0.0;
  for (int pass = 0; pass < LATITUDE_MAX_PASSES && std::fabs(z - z_prev) >= LATITUDE_STEP_TOLERANCE;
       ++pass) {
    z_prev = z;
    const double sin_lat = z / std::sqrt(r2 + z * z);
    v = WGS84_A / std::sqrt(1.0 - WGS84_E2 * sin_lat * sin_lat);
    z = Z + v * WGS84_E2 * sin_lat;
  }
  if (r2 > POLAR_AXIS_R2) {
    geodetic[0] = std::atan(z / std::sqrt(r2));
    geodetic[1] = std::atan2(ecef[1], ecef[0]);
  } else {
    geodetic[0] = Z > 0.0 ? PI / 2.0 : -PI / 2.0;
    geodetic[1] = 0.0;
  }
  geodetic[2] = std::sqrt(r2 + z * z) - v;
}

void geodetic_to_ecef(const double* geodetic, double* ecef) {
  const double sin_lat = std::sin(geodetic[0]);
  const double cos_lat = std::cos(geodetic[0]);
  const double sin_lon = std::sin(geodetic[1]);
  const double cos_lon = std::cos(geodetic[1]);
  const double h = geodetic[2];
  // Prime vertical radius of curvature at the latitude (m).
  const double v = WGS84_A / std::sqrt(1.0 - WGS84_E2 * sin_lat * sin_lat);
  ecef[0] = (v + h) * cos_lat * cos_lon;
  ecef[1] = (v + h) * cos_lat * sin_lon;
  ecef[2] = (v * (1.0 - WGS84_E2) + h) * sin_lat;
}

void enu_rotation_matrix(const double* geodetic, double* E) {
  const double sin_lat = std::sin(geodetic[0]);
  const double cos_lat = std::cos(geodetic[0]);
  const double sin_lon = std::sin(geodetic[1]);
  const double cos_lon = std::cos(geodetic[1]);
  // Rows east, north, up; stored column-major.
  E[0] = -sin_lon;
  E[1] = -sin_lat * cos_lon;
  E[2] = cos_lat * cos_lon;
  E[3] = cos_lon;
  E[4] = -sin_lat * sin_lon;
  E[5] = cos_lat * sin_lon;
  E[6] = 0.0;
  E[7] = cos_lat;
  E[8] = sin_lat;
}

namespace {

// The 3 x 3 products of the frame changes with matrix_product's arithmetic
// written out: C(i, j) = 1.0 * (sum over ascending l of A(i, l) B(l, j)),
// each sum from 0.0, B read transposed when transpose_b is set. (They run
// for every solution line, where the general routine's dispatch costs more
// than the nine sums.)
void product_3x3(const double* A, const double* B, bool transpose_b, int columns, double* C) {
  for (int j = 0; j < columns; ++j) {
    for (int i = 0; i < 3; ++i) {
      double sum = 0.0;
      for (int l = 0; l < 3; ++l) sum += A[i + 3 * l] * (transpose_b ? B[j + 3 * l] : B[l + 3 * j]);
      C[i + 3 * j] = 1.0 * sum;
    }
  }
}

}  // namespace

void ecef_vector_to_enu(const double* geodetic, const double* r, double* enu) {
  std::array<double, 9> E{};
  enu_rotation_matrix(geodetic, E.data());
  product_3x3(E.data(), r, false, 1, enu);
}

void covariance_to_enu(const double* geodetic, const double* P, double* Q) {
  std::array<double, 9> E{};
  enu_rotation_matrix(geodetic, E.data());
  std::array<double, 9> EP{};
  product_3x3(E.data(), P, false, 3, EP.data());
  product_3x3(EP.data(), E.data(), true, 3, Q);
}

}  // namespace kinepost
