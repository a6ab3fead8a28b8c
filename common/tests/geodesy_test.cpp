// Tests of the WGS84 transforms between ECEF, geodetic and local ENU.
#include "common/geodesy.hpp"
#include "common/matrix.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace kinepost {
namespace {

using Vec3 = std::array<double, 3>;

// WGS84 semi-minor axis b = a (1 - f), as published (m).
constexpr double WGS84_B_PUBLISHED = 6356752.314245;

Vec3 to_ecef(double lat_deg, double lon_deg, double h) {
  const Vec3 geodetic{lat_deg * DEG_TO_RAD, lon_deg * DEG_TO_RAD, h};
  Vec3 ecef{};
  geodetic_to_ecef(geodetic.data(), ecef.data());
  return ecef;
}

Vec3 to_geodetic(const Vec3& ecef) {
  Vec3 geodetic{};
  ecef_to_geodetic(ecef.data(), geodetic.data());
  return geodetic;
}

// ---------------------------------------------------------------------------
// Round trip geodetic -> ECEF -> geodetic, one height per case, over a grid
// of latitudes (poles included) and longitudes.

class GeodeticRoundTrip : public ::testing::TestWithParam<double> {};

TEST_P(GeodeticRoundTrip, Within1e12RadAnd1e6Metres) {
  const double h = GetParam();
  for (double lat_deg :
       {-90.0, -89.999, -60.0, -45.0, -0.001, 0.0, 12.5, 45.0, 57.0, 89.9999, 90.0}) {
    for (double lon_deg : {-180.0, -135.0, -1e-6, 0.0, 10.0, 90.0, 179.999}) {
      const Vec3 back = to_geodetic(to_ecef(lat_deg, lon_deg, h));
      EXPECT_NEAR(back[0], lat_deg * DEG_TO_RAD, 1e-12) << lat_deg << " " << lon_deg;
      EXPECT_NEAR(back[2], h, 1e-6) << lat_deg << " " << lon_deg;
      // On the polar axis the longitude is undefined and reported as 0.
      const double lon = std::fabs(lat_deg) == 90.0 ? 0.0 : lon_deg * DEG_TO_RAD;
      // -180 and +180 degrees are the same meridian.
      const double lon_diff = std::remainder(back[1] - lon, 2.0 * PI);
      EXPECT_NEAR(lon_diff, 0.0, 1e-12) << lat_deg << " " << lon_deg;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Heights, GeodeticRoundTrip,
                         ::testing::Values(-1000.0, 0.0, 0.001, 1500.0, 400e3, 20000e3,
                                           20200e3 /* GPS orbit */));

// ---------------------------------------------------------------------------
// Special points.

TEST(Geodesy, EquatorPoleAndOrigin) {
  // On the equator the loop does not run: exact zeros.
  const Vec3 equator = to_geodetic({WGS84_A, 0.0, 0.0});
  EXPECT_EQ(equator, (Vec3{0.0, 0.0, 0.0}));

  const Vec3 pole = to_ecef(90.0, 0.0, 0.0);
  EXPECT_NEAR(pole[2], WGS84_B_PUBLISHED, 1e-6);
  const Vec3 north = to_geodetic({0.0, 0.0, 7e6});
  EXPECT_EQ(north[0], PI / 2.0);
  EXPECT_EQ(north[1], 0.0);
  EXPECT_NEAR(north[2], 7e6 - WGS84_B_PUBLISHED, 1e-6);
  const Vec3 south = to_geodetic({0.0, 0.0, -7e6});
  EXPECT_EQ(south[0], -PI / 2.0);
  EXPECT_NEAR(south[2], 7e6 - WGS84_B_PUBLISHED, 1e-6);

  const Vec3 origin = to_geodetic({0.0, 0.0, 0.0});
  EXPECT_EQ(origin, (Vec3{-PI / 2.0, 0.0, -WGS84_A}));
}

// Guard: coordinates too large for the 1e-4 m step (or not finite) must end
// the latitude iteration instead of hanging it.
TEST(Geodesy, ExtremeInputTerminates) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  for (const Vec3& ecef : {Vec3{1e20, 0.0, 1e20}, Vec3{3e17, 4e17, -1e19}, Vec3{0.0, 0.0, inf},
                           Vec3{nan, 1.0, 1.0}, Vec3{1.0, 1.0, nan}}) {
    const Vec3 geodetic = to_geodetic(ecef);
    (void)geodetic;
  }
  const Vec3 far = to_geodetic({1e20, 0.0, 1e20});
  EXPECT_NEAR(far[0], PI / 4.0, 1e-9);
}

// Regression for the guard: a point 43 km from the earth's centre needs over
// a thousand passes, which the cap must still allow.
TEST(Geodesy, PointNearCentreStillConverges) {
  const Vec3 ecef{-43082.906141240375, 0.0, -13.983129978642021};
  const Vec3 geodetic = to_geodetic(ecef);
  Vec3 back{};
  geodetic_to_ecef(geodetic.data(), back.data());
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(back[i], ecef[i], 1e-3) << i;
}

// ---------------------------------------------------------------------------
// Local east/north/up.

TEST(Enu, RotationAtLatitudeZeroLongitudeZero) {
  const Vec3 geodetic{0.0, 0.0, 0.0};
  std::array<double, 9> E{};
  enu_rotation_matrix(geodetic.data(), E.data());
  // Rows (0, 1, 0), (0, 0, 1), (1, 0, 0): ECEF Y is east, Z north, X up.
  const double rows[3][3] = {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(E[i + 3 * j], rows[i][j]) << i << "," << j;
}

TEST(Enu, VectorComponentsAlongLocalAxes) {
  const double lat = 35.0 * DEG_TO_RAD, lon = 139.5 * DEG_TO_RAD;
  const Vec3 geodetic{lat, lon, 50.0};
  Vec3 enu{};
  // The ellipsoid normal, east and north directions, written out.
  const Vec3 up{std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat)};
  const Vec3 east{-std::sin(lon), std::cos(lon), 0.0};
  const Vec3 north{-std::sin(lat) * std::cos(lon), -std::sin(lat) * std::sin(lon), std::cos(lat)};
  const Vec3 r{3.0 * east[0] - 2.0 * north[0] + 5.0 * up[0],
               3.0 * east[1] - 2.0 * north[1] + 5.0 * up[1],
               3.0 * east[2] - 2.0 * north[2] + 5.0 * up[2]};
  ecef_vector_to_enu(geodetic.data(), r.data(), enu.data());
  EXPECT_NEAR(enu[0], 3.0, 1e-14);
  EXPECT_NEAR(enu[1], -2.0, 1e-14);
  EXPECT_NEAR(enu[2], 5.0, 1e-14);

  // A point raised along the normal: the ECEF difference is pure up.
  const Vec3 low = to_ecef(35.0, 139.5, 0.0), high = to_ecef(35.0, 139.5, 100.0);
  const Vec3 d{high[0] - low[0], high[1] - low[1], high[2] - low[2]};
  ecef_vector_to_enu(geodetic.data(), d.data(), enu.data());
  EXPECT_NEAR(enu[0], 0.0, 1e-8);
  EXPECT_NEAR(enu[1], 0.0, 1e-8);
  EXPECT_NEAR(enu[2], 100.0, 1e-8);
}

TEST(Enu, CovarianceRotation) {
  const Vec3 geodetic{-33.9 * DEG_TO_RAD, 18.4 * DEG_TO_RAD, 0.0};
  std::array<double, 9> Q{};
  // Equal variances stay equal: E is orthonormal.
  const std::array<double, 9> isotropic{4, 0, 0, 0, 4, 0, 0, 0, 4};
  covariance_to_enu(geodetic.data(), isotropic.data(), Q.data());
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(Q[i + 3 * j], i == j ? 4.0 : 0.0, 1e-14);

  // A rank-one covariance r r^T becomes e e^T with e the ENU form of r.
  const Vec3 r{1.5, -2.0, 0.7};
  std::array<double, 9> P{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) P[i + 3 * j] = r[i] * r[j];
  Vec3 e{};
  ecef_vector_to_enu(geodetic.data(), r.data(), e.data());
  covariance_to_enu(geodetic.data(), P.data(), Q.data());
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(Q[i + 3 * j], e[i] * e[j], 1e-14);
}

// Fault pinned: the written-out 3 x 3 products of the frame changes must
// give matrix_product's bits, or every printed standard deviation could move.
TEST(Geodesy, FrameChangesEqualTheGeneralProductsBitForBit) {
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int trial = 0; trial < 200; ++trial) {
    const Vec3 geodetic{1.5 * u(rng), 3.1 * u(rng), 1000.0 * u(rng)};
    std::array<double, 9> P{}, E{}, EP{}, want{}, got{};
    for (double& p : P) p = 10.0 * u(rng);
    const Vec3 r{1e7 * u(rng), 1e7 * u(rng), 1e7 * u(rng)};
    Vec3 e_want{}, e_got{};
    enu_rotation_matrix(geodetic.data(), E.data());
    matrix_product("NN", 3, 1, 3, 1.0, E.data(), r.data(), 0.0, e_want.data());
    matrix_product("NN", 3, 3, 3, 1.0, E.data(), P.data(), 0.0, EP.data());
    matrix_product("NT", 3, 3, 3, 1.0, EP.data(), E.data(), 0.0, want.data());
    ecef_vector_to_enu(geodetic.data(), r.data(), e_got.data());
    covariance_to_enu(geodetic.data(), P.data(), got.data());
    EXPECT_EQ(std::memcmp(e_got.data(), e_want.data(), sizeof e_got), 0) << trial;
    EXPECT_EQ(std::memcmp(got.data(), want.data(), sizeof got), 0) << trial;
  }
}

}  // namespace
}  // namespace kinepost
