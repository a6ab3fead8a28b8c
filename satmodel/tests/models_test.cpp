// Tests of the range, azimuth/elevation, ionosphere and troposphere models:
// limits of their domains, the first-order Sagnac formula, directions built
// from an independent east/north/up basis, and hand-evaluated atmosphere
// values.
#include "satmodel/models.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "common/geodesy.hpp"
#include "satmodel/constants.hpp"
#include "synthetic.hpp"

namespace kinepost {
namespace {

using synthetic::gps_time;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// ---------------------------------------------------------------------------
// geometric_range

struct UnusableSatellite {
  const char* name;
  double x, y, z;
};
void PrintTo(const UnusableSatellite& c, std::ostream* os) { *os << c.name; }

class RangeRejects : public ::testing::TestWithParam<UnusableSatellite> {};

TEST_P(RangeRejects, ReturnsMinusOne) {
  const auto& c = GetParam();
  const double sat[3] = {c.x, c.y, c.z};
  const double rcv[3] = {4833520.38, 41536.83, 4147461.28};
  double unit[3] = {5, 5, 5};
  EXPECT_EQ(geometric_range(sat, rcv, unit), -1.0);
}

INSTANTIATE_TEST_SUITE_P(Table, RangeRejects,
                         ::testing::Values(UnusableSatellite{"zero_position", 0.0, 0.0, 0.0},
                                           UnusableSatellite{"just_inside_earth", 0.0, 6378136.9,
                                                             0.0},
                                           UnusableSatellite{"nan", kNaN, 2e7, 1e7},
                                           UnusableSatellite{"infinite", kInf, 2e7, 1e7}),
                         [](const auto& info) { return std::string(info.param.name); });

// From the earth's centre the range is the orbit radius (rotation changes it
// by well under a millimetre) and the unit vector points along the satellite
// position turned by the earth's rotation during the travel time.
TEST(GeometricRange, FromEarthCentre) {
  const double radius = 26560e3;
  const double dirs[][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0.6, -0.8, 0}, {0.48, 0.6, 0.64}};
  for (const auto& d : dirs) {
    const double sat[3] = {radius * d[0], radius * d[1], radius * d[2]};
    const double rcv[3] = {0, 0, 0};
    double unit[3];
    const double r = geometric_range(sat, rcv, unit);
    EXPECT_NEAR(r, radius, 1e-3);
    const double theta = EARTH_ROTATION_RATE * radius / SPEED_OF_LIGHT;  // ~6.5e-6 rad
    const double turned[3] = {d[0] * std::cos(theta) + d[1] * std::sin(theta),
                              -d[0] * std::sin(theta) + d[1] * std::cos(theta), d[2]};
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(unit[j], turned[j], 1e-10) << "axis " << j;
  }
}

// Against the first-order Sagnac correction of textbooks:
// r = |s - R| + omega_e / c (xs yR - ys xR).
TEST(GeometricRange, MatchesFirstOrderSagnac) {
  const auto ep = synthetic::make_epoch(synthetic::spread_sky(12), 38.9, -77.07, 49.0);
  for (int i = 0; i < ep.count(); ++i) {
    const double* s = &ep.positions[3 * i];
    const double* R = ep.receiver.data();
    double unit[3];
    const double r = geometric_range(s, R, unit);
    const double d[3] = {s[0] - R[0], s[1] - R[1], s[2] - R[2]};
    const double plain = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    const double sagnac = EARTH_ROTATION_RATE / SPEED_OF_LIGHT * (s[0] * R[1] - s[1] * R[0]);
    EXPECT_NEAR(r, plain + sagnac, 1e-3) << "satellite " << i;
    EXPECT_NEAR(unit[0] * unit[0] + unit[1] * unit[1] + unit[2] * unit[2], 1.0, 1e-14);
  }
}

// ---------------------------------------------------------------------------
// satellite_azimuth_elevation

struct Direction {
  const char* name;
  double lat_deg, lon_deg;
  double az_deg, el_deg;  // direction built
  double want_az_deg;     // as atan2 reports it
};
void PrintTo(const Direction& c, std::ostream* os) { *os << c.name; }

class AzimuthElevation : public ::testing::TestWithParam<Direction> {};

TEST_P(AzimuthElevation, RecoversDirection) {
  const auto& c = GetParam();
  const double geo[3] = {c.lat_deg * DEG_TO_RAD, c.lon_deg * DEG_TO_RAD, 100.0};
  const auto u = synthetic::direction(geo[0], geo[1], c.az_deg * DEG_TO_RAD, c.el_deg * DEG_TO_RAD);
  double azel[2];
  satellite_azimuth_elevation(geo, u.data(), azel);
  EXPECT_NEAR(azel[0], c.want_az_deg * DEG_TO_RAD, 1e-9);
  EXPECT_NEAR(azel[1], c.el_deg * DEG_TO_RAD, c.el_deg == 90.0 ? 1e-7 : 1e-9);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AzimuthElevation,
    ::testing::Values(Direction{"north", 40.8, 0.5, 0.0, 30.0, 0.0},
                      Direction{"east", 40.8, 0.5, 90.0, 10.0, 90.0},
                      // due west is -pi/2, not 3 pi/2
                      Direction{"west", 40.8, 0.5, 270.0, 45.0, -90.0},
                      Direction{"south_west", -33.9, 151.2, 225.0, 60.0, -135.0},
                      Direction{"south_east_below_horizon", 26.2, 50.6, 135.0, -5.0, 135.0},
                      Direction{"zenith", 38.9, -77.1, 123.0, 90.0, 0.0},
                      Direction{"equator_north", 0.0, 0.0, 0.0, 5.0, 0.0},
                      Direction{"near_pole", 89.9, 10.0, 100.0, 20.0, 100.0}),
    [](const auto& info) { return std::string(info.param.name); });

// A receiver at the earth's centre (height -WGS84_A) sees every satellite at
// the zenith, whatever the vector.
TEST(AzimuthElevationEdges, EarthCentreIsZenith) {
  const double geo[3] = {-PI / 2, 0.0, -WGS84_A};
  const double unit[3] = {0.3, -0.4, -0.866};
  double azel[2] = {9, 9};
  satellite_azimuth_elevation(geo, unit, azel);
  EXPECT_EQ(azel[0], 0.0);
  EXPECT_EQ(azel[1], PI / 2);
}

// Regression: an up component a rounding step above 1 must give the zenith,
// not the NaN of asin.
TEST(AzimuthElevationEdges, UpComponentAboveOneIsZenith) {
  const double geo[3] = {0.0, 0.0, 0.0};
  const double unit[3] = {1.0 + 4e-16, 0.0, 0.0};  // ECEF X is up at (0, 0)
  double azel[2];
  satellite_azimuth_elevation(geo, unit, azel);
  EXPECT_EQ(azel[0], 0.0);
  EXPECT_EQ(azel[1], PI / 2);
}

// ---------------------------------------------------------------------------
// ionosphere_delay. The obliquity factor at elevation el (semicircles s):
// f = 1 + 16 (0.53 - s)^3.
double obliquity(double el) { return 1.0 + 16.0 * std::pow(0.53 - el / PI, 3.0); }

struct IonoCase {
  const char* name;
  double height_m;
  double el_deg;
  double alpha0, beta0;    // other coefficients zero
  double seconds_of_week;  // local time = this at longitude 0, zenith
  double want_vertical_s;  // vertical delay in seconds; <0: expect exactly 0.0
};
void PrintTo(const IonoCase& c, std::ostream* os) { *os << c.name; }

class Ionosphere : public ::testing::TestWithParam<IonoCase> {};

TEST_P(Ionosphere, Table) {
  const auto& c = GetParam();
  const double params[8] = {c.alpha0, 0, 0, 0, c.beta0, 0, 0, 0};
  const double geo[3] = {0.7, 0.0, c.height_m};
  const double azel[2] = {0.0, c.el_deg * DEG_TO_RAD};
  const double d = ionosphere_delay(gps_time(1306, c.seconds_of_week), params, geo, azel);
  if (c.want_vertical_s < 0) {
    EXPECT_EQ(d, 0.0);
  } else {
    EXPECT_NEAR(d, SPEED_OF_LIGHT * obliquity(azel[1]) * c.want_vertical_s, 1e-9);
  }
}

constexpr double kA0 = 2e-8;  // 6 m of vertical delay at the afternoon peak
// x = 2 pi (t - 50400) / period, cosine by its fourth-order series
double day_term(double x) { return kA0 * (1.0 + x * x * (-0.5 + x * x / 24.0)); }

INSTANTIATE_TEST_SUITE_P(
    Table, Ionosphere,
    ::testing::Values(
        // all coefficients zero: the 5 ns night floor, ~1.5 m at the zenith
        IonoCase{"zero_coefficients_zenith", 100.0, 90.0, 0.0, 0.0, 50400.0, 5e-9},
        IonoCase{"zero_coefficients_low", 100.0, 5.0, 0.0, 0.0, 50400.0, 5e-9},
        IonoCase{"peak_at_14h_local", 100.0, 90.0, kA0, 72000.0, 50400.0, 5e-9 + kA0},
        IonoCase{"peak_on_another_day", 100.0, 90.0, kA0, 72000.0, 50400.0 + 3 * 86400.0,
                 5e-9 + kA0},
        IonoCase{"afternoon", 100.0, 90.0, kA0, 90000.0, 50400.0 + 9000.0,
                 5e-9 + day_term(2 * PI * 0.1)},
        IonoCase{"night", 100.0, 90.0, kA0, 72000.0, 50400.0 + 18000.0, 5e-9},
        IonoCase{"period_floor_72000", 100.0, 90.0, kA0, 1000.0, 50400.0 + 14400.0,
                 5e-9 + day_term(2 * PI * 0.2)},
        IonoCase{"negative_amplitude_clipped", 100.0, 90.0, -kA0, 72000.0, 50400.0, 5e-9},
        IonoCase{"height_minus_1000_applies", -1000.0, 90.0, 0.0, 0.0, 50400.0, 5e-9},
        IonoCase{"height_below_minus_1000", -1000.5, 90.0, kA0, 72000.0, 50400.0, -1},
        IonoCase{"elevation_zero", 100.0, 0.0, kA0, 72000.0, 50400.0, -1},
        IonoCase{"elevation_negative", 100.0, -3.0, kA0, 72000.0, 50400.0, -1}),
    [](const auto& info) { return std::string(info.param.name); });

// The pierce point moves with the azimuth: looking east makes the local time
// later, so before the peak the delay grows east and shrinks west.
TEST(IonosphereGeometry, PiercePointLongitudeShiftsLocalTime) {
  const double params[8] = {kA0, 0, 0, 0, 72000.0, 0, 0, 0};
  const double geo[3] = {0.7, 0.0, 100.0};
  const GnssTime t = gps_time(1306, 40000.0);  // 11:07 at longitude 0
  const double east[2] = {PI / 2, 0.3};
  const double west[2] = {-PI / 2, 0.3};
  EXPECT_GT(ionosphere_delay(t, params, geo, east), ionosphere_delay(t, params, geo, west));
}

// ---------------------------------------------------------------------------
// troposphere_delay. At sea level with the standard atmosphere the model
// gives 1013.25 hPa, 15 degC and a water vapour pressure of 8.527 hPa at
// 50 %, so the zenith delay is 0.002277 (1013.25 + (1255/288.15 + 0.05)
// 8.527) = 2.3927 m, the textbook 2.3-2.4 m.
struct TropoCase {
  const char* name;
  double height_m;
  double el_deg;
  double want_m;  // <0: expect exactly 0.0
  double tolerance_m;
};
void PrintTo(const TropoCase& c, std::ostream* os) { *os << c.name; }

class Troposphere : public ::testing::TestWithParam<TropoCase> {};

TEST_P(Troposphere, Table) {
  const auto& c = GetParam();
  const double geo[3] = {0.7, 0.1, c.height_m};
  const double azel[2] = {1.0, c.el_deg * DEG_TO_RAD};
  const double d = troposphere_delay(geo, azel);
  if (c.want_m < 0) {
    EXPECT_EQ(d, 0.0);
  } else {
    EXPECT_NEAR(d, c.want_m, c.tolerance_m);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Troposphere,
    ::testing::Values(TropoCase{"sea_level_zenith", 0.0, 90.0, 2.3927, 5e-4},
                      // p = 1013.25 (1 - 0.22557)^5.257 = 264.3 hPa, T = -50 degC, e = 0.030 hPa
                      TropoCase{"height_10000_still_applies", 10000.0, 90.0, 0.6022, 5e-4},
                      TropoCase{"height_10000_5", 10000.5, 90.0, -1, 0},
                      // Below the ellipsoid the model still applies (coastal stations
                      // where the geoid is negative): p = 1025.33 hPa, T = 15.65 degC,
                      // e = 8.891 hPa at -100 m.
                      TropoCase{"height_minus_0_5", -0.5, 90.0, 2.3929, 5e-4},
                      TropoCase{"height_minus_100", -100.0, 90.0, 2.4237, 1e-3},
                      TropoCase{"height_minus_1000_5", -1000.5, 90.0, -1, 0},
                      TropoCase{"elevation_zero", 100.0, 0.0, -1, 0},
                      TropoCase{"elevation_negative", 100.0, -1.0, -1, 0},
                      // 1 / sin(30 deg) = 2, less 0.002277 tan^2(60 deg) / 0.5
                      TropoCase{"sea_level_30_deg", 0.0, 30.0, 2 * 2.3927 - 0.002277 * 3 / 0.5,
                                1e-3}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kinepost
