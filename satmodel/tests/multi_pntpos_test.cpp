// Multi-system single point: synthetic epochs whose pseudoranges the models
// reproduce at a known position with a different receiver clock for each
// system; with GPS alone it must agree with the GPS-only solution, which is
// a separate implementation of the same equations.
#include "satmodel/multi_pntpos.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include <cmath>
#include <vector>

#include "satmodel/pntpos.hpp"
#include "synthetic.hpp"

namespace kinepost {
namespace {

using synthetic::Epoch;
using synthetic::make_epoch;
using synthetic::spread_sky;

constexpr double MASK = 10.0 * DEG_TO_RAD;

struct SystemClock {
  GnssSystem system;
  double clock_m;     // receiver clock of the system (m)
  double iono_scale;  // (f_L1 / f)^2 of the system's signal
};

// The pseudoranges of ep's satellites, the k-th satellite assigned to
// systems[k % systems.size()] and modelled with that system's clock and
// ionosphere scale.
std::vector<SystemPseudorange> multi_epoch(const Epoch& ep,
                                           const std::vector<SystemClock>& systems) {
  std::vector<SystemPseudorange> obs;
  for (int i = 0; i < ep.count(); ++i) {
    const SystemClock& s = systems[static_cast<std::size_t>(i) % systems.size()];
    SystemPseudorange o;
    o.system = s.system;
    for (int j = 0; j < 3; ++j) o.satellite[j] = ep.positions[3 * i + j];
    o.satellite_clock = ep.clocks[i];
    o.iono_scale = s.iono_scale;
    o.iono_params = ep.iono.data();
    double unit[3], azel[2];
    const double r = geometric_range(o.satellite.data(), ep.receiver.data(), unit);
    satellite_azimuth_elevation(ep.geodetic.data(), unit, azel);
    o.pseudorange =
        r + s.clock_m - SPEED_OF_LIGHT * o.satellite_clock +
        s.iono_scale * ionosphere_delay(ep.time, ep.iono.data(), ep.geodetic.data(), azel) +
        troposphere_delay(ep.geodetic.data(), azel);
    obs.push_back(o);
  }
  return obs;
}

double distance(const std::array<double, 3>& a, const std::array<double, 3>& b) {
  return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                   (a[2] - b[2]) * (a[2] - b[2]));
}

// Galileo E1 shares GPS L1's frequency; BeiDou B1I is 1561.098 MHz.
const double B1I_SCALE = (1575.42 / 1561.098) * (1575.42 / 1561.098);

TEST(MultiPoint, GpsAloneAgreesWithTheGpsSolution) {
  const Epoch ep = make_epoch(spread_sky(9));
  const auto obs = multi_epoch(ep, {{GnssSystem::Gps, ep.receiver_clock_m, 1.0}});
  MultiPointSolution sol;
  std::vector<double> azel(2 * obs.size());
  ASSERT_EQ(multi_system_point_position(obs.data(), static_cast<int>(obs.size()), ep.time, MASK,
                                        {0, 0, 0}, sol, azel.data()),
            9);

  double position[3] = {0, 0, 0}, covariance[9], clock = 0;
  std::vector<double> gps_azel(2 * MAX_OBS_PER_EPOCH);
  ASSERT_EQ(single_point_position(ep.records.data(), ep.count(), ep.positions.data(),
                                  ep.clocks.data(), ep.iono.data(), MASK, position, covariance,
                                  &clock, gps_azel.data()),
            9);
  for (int j = 0; j < 3; ++j) EXPECT_NEAR(sol.position[j], position[j], 1e-6);
  // The ionosphere's part of the weights is formed at fewer points: the
  // covariances agree to 1e-8 of the largest variance.
  const double largest = std::max({covariance[0], covariance[4], covariance[8]});
  for (int j = 0; j < 9; ++j) EXPECT_NEAR(sol.covariance[j], covariance[j], 1e-8 * largest);
  EXPECT_NEAR(sol.clocks[0], clock, 1e-15);
  EXPECT_TRUE(sol.clock_solved[0]);
  EXPECT_FALSE(sol.clock_solved[static_cast<int>(GnssSystem::Galileo)]);
}

// As the engine runs it: started from the last epoch's position, on
// pseudoranges with metre-level errors (the solution is not the truth),
// with elevations down to the mask. The atmosphere terms are formed at
// fewer points than the GPS solution forms them (which evaluates every
// model at every iteration), and a start within CARRIED_STEP of the
// solution ends after one step with the troposphere carried to the new
// height: the positions must agree to far below 0.1 mm, the clocks as
// closely, the covariances to 1e-6 of the largest variance.
TEST(MultiPoint, WarmStartAgreesWithTheGpsSolutionOnNoisyRanges) {
  struct Start {
    double offset[3];  // m, from the GPS solution
    double bound;      // m
  };
  const Start starts[] = {{{2.1, -1.6, 2.7}, 1e-5},     // 3.8 m: iterated
                          {{0.6, -0.4, 0.9}, 3e-5},     // 1.2 m: carried
                          {{-1.1, 0.8, -1.3}, 3e-5},    // 1.9 m: carried
                          {{0.02, 0.01, -0.03}, 1e-6}};  // 4 cm: carried
  double worst = 0.0;
  for (const double lat : {35.7, -33.9, 64.1}) {
    Epoch ep = make_epoch(spread_sky(12), lat, 139.8, 45.0);
    auto obs = multi_epoch(ep, {{GnssSystem::Gps, ep.receiver_clock_m, 1.0}});
    for (int i = 0; i < ep.count(); ++i) {
      const double error = 1.3 * std::sin(3.7 * i + lat);
      obs[static_cast<std::size_t>(i)].pseudorange += error;
      ep.records[static_cast<std::size_t>(i)].pseudorange[0] =
          obs[static_cast<std::size_t>(i)].pseudorange;
    }
    double position[3] = {ep.receiver[0], ep.receiver[1], ep.receiver[2]}, covariance[9],
           clock = 0;
    std::vector<double> gps_azel(2 * MAX_OBS_PER_EPOCH);
    ASSERT_EQ(single_point_position(ep.records.data(), ep.count(), ep.positions.data(),
                                    ep.clocks.data(), ep.iono.data(), MASK, position, covariance,
                                    &clock, gps_azel.data()),
              12);
    const std::array<double, 3> gps = {position[0], position[1], position[2]};
    EXPECT_GT(distance(gps, ep.receiver), 0.1) << "the errors must move the solution";
    for (const Start& st : starts) {
      const std::array<double, 3> start = {gps[0] + st.offset[0], gps[1] + st.offset[1],
                                           gps[2] + st.offset[2]};
      MultiPointSolution sol;
      ASSERT_EQ(multi_system_point_position(obs.data(), static_cast<int>(obs.size()), ep.time,
                                            MASK, start, sol, nullptr),
                12);
      worst = std::max(worst, distance(sol.position, gps));
      EXPECT_LT(distance(sol.position, gps), st.bound) << "latitude " << lat;
      EXPECT_NEAR(sol.clocks[0], clock, st.bound / 3e8) << "latitude " << lat;
      const double largest = std::max({covariance[0], covariance[4], covariance[8]});
      for (int j = 0; j < 9; ++j) {
        EXPECT_NEAR(sol.covariance[j], covariance[j], 1e-6 * largest) << "latitude " << lat;
      }
    }
  }
  std::printf("warm starts: within %.2e m of the GPS solution\n", worst);
}

// Each system's clock is recovered separately: clocks tens of metres to
// kilometres apart (BeiDou time is 14 s off GPS time, which the satellite
// clocks carry; what is left is the receiver's bias per system).
TEST(MultiPoint, RecoversPositionAndOneClockPerSystem) {
  const Epoch ep = make_epoch(spread_sky(15), -33.9, 151.2, 40.0);
  const std::vector<SystemClock> systems = {{GnssSystem::Gps, 1234.5, 1.0},
                                            {GnssSystem::Galileo, 1264.5, 1.0},
                                            {GnssSystem::BeiDou, -2765.5, B1I_SCALE}};
  const auto obs = multi_epoch(ep, systems);
  MultiPointSolution sol;
  std::vector<double> azel(2 * obs.size());
  ASSERT_EQ(multi_system_point_position(obs.data(), static_cast<int>(obs.size()), ep.time, MASK,
                                        {0, 0, 0}, sol, azel.data()),
            15);
  EXPECT_LT(distance(sol.position, ep.receiver), 1e-4);
  for (const SystemClock& s : systems) {
    const int k = static_cast<int>(s.system);
    EXPECT_TRUE(sol.clock_solved[k]);
    EXPECT_NEAR(sol.clocks[k] * SPEED_OF_LIGHT, s.clock_m, 1e-4) << system_letter(s.system);
  }
  EXPECT_FALSE(sol.clock_solved[static_cast<int>(GnssSystem::Glonass)]);
}

TEST(MultiPoint, SystemWithOneSatelliteIsLeftOut) {
  const Epoch ep = make_epoch(spread_sky(8));
  auto obs = multi_epoch(ep, {{GnssSystem::Gps, 1234.5, 1.0}});
  obs[7].system = GnssSystem::Qzss;
  obs[7].pseudorange += 5000.0;  // a clock no other satellite shares
  MultiPointSolution sol;
  std::vector<double> azel(2 * obs.size());
  ASSERT_EQ(multi_system_point_position(obs.data(), 8, ep.time, MASK, {0, 0, 0}, sol, azel.data()),
            7);
  EXPECT_FALSE(sol.clock_solved[static_cast<int>(GnssSystem::Qzss)]);
  EXPECT_LT(distance(sol.position, ep.receiver), 1e-4);
}

// The unknowns are 3 + k: that many pseudoranges solve without a residual
// test, one fewer fails, and a gross outlier fails the chi-square test with
// used - 3 - k degrees of freedom and is left out.
TEST(MultiPoint, UnknownCountAndChiSquare) {
  const Epoch ep = make_epoch(spread_sky(12));
  const std::vector<SystemClock> two = {{GnssSystem::Gps, 1234.5, 1.0},
                                        {GnssSystem::Galileo, 1300.0, 1.0}};
  const auto obs = multi_epoch(ep, two);
  MultiPointSolution sol;
  sol.position = {1, 2, 3};
  std::vector<double> azel(2 * obs.size());
  EXPECT_EQ(multi_system_point_position(obs.data(), 5, ep.time, MASK, {0, 0, 0}, sol, azel.data()),
            5);
  MultiPointSolution untouched;
  untouched.position = {1, 2, 3};
  EXPECT_EQ(multi_system_point_position(obs.data(), 4, ep.time, MASK, {0, 0, 0}, untouched,
                                        azel.data()),
            -1);
  EXPECT_EQ(untouched.position, (std::array<double, 3>{1, 2, 3}));

  // The outlier is left out and the rest solves; with one degree of freedom
  // to begin with, leaving it out would leave nothing to test, and the epoch
  // fails.
  auto bad = obs;
  bad[4].pseudorange += 300.0;
  EXPECT_EQ(multi_system_point_position(bad.data(), 6, ep.time, MASK, {0, 0, 0}, untouched,
                                        azel.data()),
            -1);
  EXPECT_EQ(untouched.position, (std::array<double, 3>{1, 2, 3}));
  MultiPointSolution excluded;
  EXPECT_EQ(multi_system_point_position(bad.data(), 12, ep.time, MASK, {0, 0, 0}, excluded,
                                        azel.data()),
            11);
  EXPECT_LT(distance(excluded.position, ep.receiver), 1e-4);
  EXPECT_EQ(azel[2 * 4 + 1], 0.0);
  // Two outliers in different systems go one after the other.
  bad[9].pseudorange -= 150.0;
  EXPECT_EQ(multi_system_point_position(bad.data(), 12, ep.time, MASK, {0, 0, 0}, excluded,
                                        azel.data()),
            10);
  EXPECT_LT(distance(excluded.position, ep.receiver), 1e-4);
  EXPECT_EQ(multi_system_point_position(obs.data(), 12, ep.time, MASK, {0, 0, 0}, sol, azel.data()),
            12);
}

TEST(MultiPoint, SkipsUnobservedAndSatellitesWithoutEphemeris) {
  const Epoch ep = make_epoch(spread_sky(10));
  auto obs = multi_epoch(ep, {{GnssSystem::Gps, 1234.5, 1.0}});
  obs[2].pseudorange = 0.0;
  obs[5].satellite = {0, 0, 0};
  obs[6].pseudorange = std::nan("");
  MultiPointSolution sol;
  std::vector<double> azel(2 * obs.size(), -3.0);
  EXPECT_EQ(multi_system_point_position(obs.data(), 10, ep.time, MASK, {0, 0, 0}, sol, azel.data()),
            7);
  EXPECT_EQ(azel[2 * 2 + 1], 0.0);
  EXPECT_LT(distance(sol.position, ep.receiver), 1e-4);
}

}  // namespace
}  // namespace kinepost
