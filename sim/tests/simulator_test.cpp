// Tests of the GPS data simulator: its observations against an independent
// recomputation of the geometry, the phase/code relation, single-point
// solutions of its data, determinism, the RINEX layout and the presets.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "common/geodesy.hpp"
#include "common/gtime.hpp"
#include "satmodel/ephemeris.hpp"
#include "satmodel/models.hpp"
#include "satmodel/pntpos.hpp"
#include "sim/generator.hpp"
#include "sim/rinex_writer.hpp"
#include "sim/simulator.hpp"

namespace kinepost::sim {
namespace {

constexpr double C = 299792458.0;
constexpr double OMEGA_E = 7.2921151467e-5;
constexpr double MU = 3.986005e14;
constexpr double L1_WAVE = 299792458.0 / 1575.42e6;
constexpr double GAMMA = (1575.42 / 1227.60) * (1575.42 / 1227.60);

// A short scenario of the preset's shape, 2 minutes of it.
Scenario short_drive(double code_noise, double phase_noise) {
  Scenario s;
  EXPECT_EQ(preset_scenario("short-kinematic", s), 0);
  s.duration_s = 120.0;
  s.code_noise_m = code_noise;
  s.phase_noise_m = phase_noise;
  return s;
}

// Every epoch of a simulation, kept in memory.
struct Captured {
  std::vector<SimEpoch> rover, base;
};

Captured capture(Simulation& sim) {
  Captured c;
  sim.run([&](const SimEpoch& r, const SimEpoch& b) {
    c.rover.push_back(r);
    c.base.push_back(b);
  });
  return c;
}

// --- An orbit computation of the test's own (IS-GPS-200 20.3.3.4.3 with a
// fixed-point Kepler iteration), independent of the simulator's.
struct TestSat {
  std::array<double, 3> pos;
  double clock;  // s, polynomial + relativistic
};

TestSat kepler(const Ephemeris& e, double tk, double tc) {
  const double a = e.semi_major_axis;
  const double n = std::sqrt(MU / (a * a * a)) + e.mean_motion_delta;
  const double m = e.mean_anomaly + n * tk;
  double ea = m;
  for (int i = 0; i < 50; ++i) ea = m + e.eccentricity * std::sin(ea);
  const double v = std::atan2(std::sqrt(1 - e.eccentricity * e.eccentricity) * std::sin(ea),
                              std::cos(ea) - e.eccentricity);
  const double phi = v + e.perigee_argument;
  const double u = phi + e.latitude_cos * std::cos(2 * phi) + e.latitude_sin * std::sin(2 * phi);
  const double r = a * (1 - e.eccentricity * std::cos(ea)) + e.radius_cos * std::cos(2 * phi) +
                   e.radius_sin * std::sin(2 * phi);
  const double i = e.inclination + e.inclination_rate * tk + e.inclination_cos * std::cos(2 * phi) +
                   e.inclination_sin * std::sin(2 * phi);
  const double node =
      e.node_longitude + (e.node_rate - OMEGA_E) * tk - OMEGA_E * e.orbit_ref_seconds;
  const double x = r * std::cos(u), y = r * std::sin(u);
  TestSat s;
  s.pos = {x * std::cos(node) - y * std::cos(i) * std::sin(node),
           x * std::sin(node) + y * std::cos(i) * std::cos(node), y * std::sin(i)};
  // Clock polynomial plus the relativistic term F e sqrt(A) sin E,
  // F = -4.442807633e-10 s/m^(1/2).
  s.clock = e.clock_bias + e.clock_drift * tc + e.clock_drift_rate * tc * tc +
            (-4.442807633e-10) * e.eccentricity * std::sqrt(a) * std::sin(ea);
  return s;
}

// Nearest-toe ephemeris of a PRN in the navigation data.
const Ephemeris* nearest(const NavData& nav, int prn, const GnssTime& t) {
  const Ephemeris* best = nullptr;
  double best_d = 1e99;
  for (const auto& e : nav.ephemerides) {
    if (e.prn != prn) continue;
    const double d = std::fabs(time_diff_seconds(e.orbit_ref_time, t));
    if (d < best_d) {
      best_d = d;
      best = &e;
    }
  }
  return best;
}

// Geometric range with light time and earth rotation, the test's way: the
// satellite position at transmission rotated by the earth's turn.
struct TestRange {
  double range;
  double sat_clock;
};

TestRange test_range(const NavData& nav, int prn, const GnssTime& reception,
                     const std::array<double, 3>& rx) {
  double tau = 0.07;
  TestRange out{0, 0};
  for (int it = 0; it < 8; ++it) {
    const GnssTime tx = time_add_seconds(reception, -tau);
    const Ephemeris* e = nearest(nav, prn, tx);
    const TestSat s = kepler(*e, time_diff_seconds(tx, e->orbit_ref_time),
                             time_diff_seconds(tx, e->clock_ref_time));
    const double th = OMEGA_E * tau;
    const double x = std::cos(th) * s.pos[0] + std::sin(th) * s.pos[1];
    const double y = -std::sin(th) * s.pos[0] + std::cos(th) * s.pos[1];
    const double d = std::sqrt((x - rx[0]) * (x - rx[0]) + (y - rx[1]) * (y - rx[1]) +
                               (s.pos[2] - rx[2]) * (s.pos[2] - rx[2]));
    out = {d, s.clock};
    tau = d / C;
  }
  return out;
}

// The rover's true position of a static scenario, computed here from the
// base's geodetic position and the east/north/up offset.
std::array<double, 3> static_rover(const Scenario& s) {
  const double g[3] = {s.base_llh[0] * DEG_TO_RAD, s.base_llh[1] * DEG_TO_RAD, s.base_llh[2]};
  double b[3];
  geodetic_to_ecef(g, b);
  const double sl = std::sin(g[0]), cl = std::cos(g[0]), so = std::sin(g[1]), co = std::cos(g[1]);
  const auto& d = s.rover_offset_enu;
  return {b[0] - so * d[0] - sl * co * d[1] + cl * co * d[2],
          b[1] + co * d[0] - sl * so * d[1] + cl * so * d[2], b[2] + cl * d[1] + sl * d[2]};
}

// Code minus the independently modelled terms equals the injected noise, for
// every satellite of both receivers; a wrong light time, earth rotation,
// clock sign, TGD or relativistic term shows as metres here.
// Pins: the satellite clock in the observations not matching the broadcast
// clock model.
class IndependentModel : public ::testing::TestWithParam<std::array<double, 6>> {};

TEST_P(IndependentModel, CodeMinusModelIsTheInjectedNoise) {
  Scenario s = short_drive(0.3, 0.003);
  s.trajectory = Trajectory::Static;  // rover truth computed here independently
  s.start = GetParam();
  s.duration_s = 240.0;
  s.interval_s = 2.0;
  Simulation sim(s, 7);
  const Captured cap = capture(sim);
  const std::array<double, 3> rover_truth = static_rover(s);
  double worst = 0.0, worst_p2 = 0.0, worst_clean = 0.0;
  int checked = 0;
  for (const auto* list : {&cap.rover, &cap.base}) {
    for (const SimEpoch& e : *list) {
      const auto& rx = e.receiver == ROVER ? rover_truth : sim.base_position();
      const GnssTime reception =
          time_add_seconds(time_from_gps_week(sim.start_week(), e.tag), -e.receiver_clock);
      for (const SimObservation& o : e.sats) {
        const TestRange r = test_range(sim.navigation(), o.prn, reception, rx);
        const double tgd = nearest(sim.navigation(), o.prn, reception)->group_delay;
        const double model = r.range + C * (e.receiver_clock - r.sat_clock) + o.tropo;
        const double c1 = o.code[0] - (model + C * tgd + o.iono_l1);
        const double p2 = o.code[1] - (model + C * GAMMA * tgd + GAMMA * o.iono_l1);
        worst = std::max(worst, std::fabs(c1 - o.code_noise[0]));
        worst_p2 = std::max(worst_p2, std::fabs(p2 - o.code_noise[1]));
        worst_clean = std::max(worst_clean, std::fabs(r.range - o.range));
        ++checked;
      }
    }
  }
  EXPECT_GT(checked, 2 * 120 * 6);  // 120 epochs, two receivers, 6+ satellites
  EXPECT_LT(worst, 1e-3) << "C1 minus model differs from the injected noise";
  EXPECT_LT(worst_p2, 1e-3) << "P2 minus model differs from the injected noise";
  EXPECT_LT(worst_clean, 1e-3) << "geometric range differs from the independent one";
}

// A daytime hour, and two minutes either side of the end of a GPS week,
// where toe, OMEGA0 and the transmission time change week (pins a node
// longitude that jumps by the week's earth rotation).
INSTANTIATE_TEST_SUITE_P(Starts, IndependentModel,
                         ::testing::Values(std::array<double, 6>{2024, 3, 14, 3, 0, 0},
                                           std::array<double, 6>{2024, 3, 16, 23, 58, 0}),
                         [](const ::testing::TestParamInfo<std::array<double, 6>>& info) {
                           return info.index == 0 ? std::string("Daytime")
                                                  : std::string("AcrossWeekEnd");
                         });

// An orbit error shows in code minus the broadcast model as metres, and as
// the same metres at both ends of a 1 km baseline: what differencing removes.
TEST(SimulatorPhysics, OrbitErrorIsCommonToBothReceivers) {
  Scenario s = short_drive(0.0, 0.0);
  s.trajectory = Trajectory::Static;
  s.orbit_error_m = 3.0;
  Simulation sim(s, 2);
  const Captured cap = capture(sim);
  const std::array<double, 3> rover_truth = static_rover(s);
  double sum2 = 0.0, worst_between = 0.0;
  int n = 0;
  for (std::size_t k = 0; k < cap.rover.size(); ++k) {
    for (const SimObservation& r : cap.rover[k].sats) {
      const auto b = std::find_if(cap.base[k].sats.begin(), cap.base[k].sats.end(),
                                  [&](const SimObservation& o) { return o.prn == r.prn; });
      if (b == cap.base[k].sats.end()) continue;
      double res[2];
      const SimEpoch* epochs[2] = {&cap.rover[k], &cap.base[k]};
      const SimObservation* obs[2] = {&r, &*b};
      for (int i = 0; i < 2; ++i) {
        const auto& rx = i == 0 ? rover_truth : sim.base_position();
        const GnssTime reception =
            time_add_seconds(time_from_gps_week(sim.start_week(), epochs[i]->tag),
                             -epochs[i]->receiver_clock);
        const TestRange tr = test_range(sim.navigation(), r.prn, reception, rx);
        res[i] = obs[i]->code[0] -
                 (tr.range + C * (epochs[i]->receiver_clock - tr.sat_clock + obs[i]->group_delay) +
                  obs[i]->iono_l1 + obs[i]->tropo);
      }
      sum2 += res[0] * res[0];
      worst_between = std::max(worst_between, std::fabs(res[0] - res[1]));
      ++n;
    }
  }
  ASSERT_GT(n, 500);
  const double rms = std::sqrt(sum2 / n);
  EXPECT_GT(rms, 0.5);
  EXPECT_LT(rms, 10.0);
  EXPECT_LT(worst_between, 0.01);
}

// L1 phase (in metres) minus C1 holds only minus twice the ionosphere, the
// integer ambiguity and the two noises; the ionosphere seen on the
// geometry-free code combination matches the one subtracted from phase.
TEST(SimulatorPhysics, PhaseMinusCodeIsTwiceTheIonosphereAndTheAmbiguity) {
  Simulation sim(short_drive(0.3, 0.003), 11);
  const Captured cap = capture(sim);
  double worst = 0.0, worst_gf = 0.0, max_iono = 0.0;
  for (const SimEpoch& e : cap.rover) {
    for (const SimObservation& o : e.sats) {
      const double diff = o.phase[0] * L1_WAVE - o.code[0];
      const double expected = -2.0 * o.iono_l1 + static_cast<double>(o.ambiguity[0]) * L1_WAVE +
                              o.phase_noise[0] - o.code_noise[0];
      worst = std::max(worst, std::fabs(diff - expected));
      // P2 - C1 = (gamma - 1) (iono + c TGD) + noise difference.
      const double gf =
          (o.code[1] - o.code_noise[1] - o.code[0] + o.code_noise[0]) / (GAMMA - 1.0) -
          C * o.group_delay;
      worst_gf = std::max(worst_gf, std::fabs(gf - o.iono_l1));
      max_iono = std::max(max_iono, o.iono_l1);
    }
  }
  EXPECT_LT(worst, 1e-4);
  EXPECT_LT(worst_gf, 1e-4);
  EXPECT_GT(max_iono, 2.0) << "a daytime ionosphere of several metres was expected";
}

// The simulator's atmosphere against the processing models: the broadcast
// ionosphere is the same IS-GPS-200 algorithm (agreement to a millimetre),
// the troposphere the refined Saastamoinen model against the simplified one
// (a decimetre apart at 10 degrees, a centimetre or two above 30).
TEST(SimulatorPhysics, AtmosphereAgreesWithTheProcessingModels) {
  Simulation sim(short_drive(0.0, 0.0), 3);
  const Captured cap = capture(sim);
  double worst_iono = 0.0, worst_tropo = 0.0, worst_tropo_high = 0.0;
  for (const SimEpoch& e : cap.base) {
    double g[3];
    ecef_to_geodetic(e.position.data(), g);
    const GnssTime t = time_from_gps_week(sim.start_week(), e.reception);
    for (const SimObservation& o : e.sats) {
      const double azel[2] = {o.azimuth, o.elevation};
      worst_iono =
          std::max(worst_iono,
                   std::fabs(ionosphere_delay(t, sim.navigation().iono_params.data(), g, azel) -
                             o.iono_l1));
      const double dtrop = std::fabs(troposphere_delay(g, azel) - o.tropo);
      if (o.elevation > 10.0 * DEG_TO_RAD) worst_tropo = std::max(worst_tropo, dtrop);
      if (o.elevation > 30.0 * DEG_TO_RAD) worst_tropo_high = std::max(worst_tropo_high, dtrop);
    }
  }
  EXPECT_LT(worst_iono, 1e-3);
  EXPECT_LT(worst_tropo, 0.15);
  EXPECT_LT(worst_tropo_high, 0.02);
}

// ObsRecords of one simulated epoch as the reader would give them.
std::vector<ObsRecord> records_of(const Simulation& sim, const SimEpoch& e) {
  std::vector<ObsRecord> out;
  for (const SimObservation& o : e.sats) {
    ObsRecord r;
    r.time = time_from_gps_week(sim.start_week(), e.tag);
    r.prn = o.prn;
    r.receiver = e.receiver;
    r.pseudorange = {o.code[0], o.has_l2 ? o.code[1] : 0.0};
    r.phase = {o.phase[0], o.has_l2 ? o.phase[1] : 0.0};
    out.push_back(r);
  }
  return out;
}

struct SppStats {
  double horizontal_rms = 0.0;
  double vertical_rms = 0.0;
  double clock_bias_m = 0.0;  // mean of (estimated - true) receiver clock, metres
  int solutions = 0;
  int epochs = 0;
};

SppStats single_point_stats(Simulation& sim) {
  SppStats st;
  double h2 = 0.0, v2 = 0.0, dclk = 0.0;
  sim.run([&](const SimEpoch& rover, const SimEpoch&) {
    if (!rover.recorded) return;
    ++st.epochs;
    auto recs = records_of(sim, rover);
    recs.erase(std::remove_if(recs.begin(), recs.end(),
                              [](const ObsRecord& r) { return r.prn > 32; }),
               recs.end());
    const int n = std::min<int>(static_cast<int>(recs.size()), MAX_OBS_PER_EPOCH);
    std::vector<double> pos(3 * static_cast<std::size_t>(n)), clk(static_cast<std::size_t>(n)),
        azel(2 * static_cast<std::size_t>(n));
    satellite_positions(recs.data(), n, sim.navigation(), pos.data(), clk.data());
    double x[3] = {0, 0, 0}, cov[9], dtr = 0.0;
    if (single_point_position(recs.data(), n, pos.data(), clk.data(),
                              sim.navigation().iono_params.data(), 10.0 * DEG_TO_RAD, x, cov, &dtr,
                              azel.data()) < 4)
      return;
    double g[3], d[3], enu[3];
    ecef_to_geodetic(rover.position.data(), g);
    for (int i = 0; i < 3; ++i) d[i] = x[i] - rover.position[static_cast<std::size_t>(i)];
    ecef_vector_to_enu(g, d, enu);
    h2 += enu[0] * enu[0] + enu[1] * enu[1];
    v2 += enu[2] * enu[2];
    dclk += C * (dtr - rover.receiver_clock);
    ++st.solutions;
  });
  if (st.solutions > 0) {
    st.horizontal_rms = std::sqrt(h2 / st.solutions);
    st.vertical_rms = std::sqrt(v2 / st.solutions);
    st.clock_bias_m = dclk / st.solutions;
  }
  return st;
}

// Single-point solutions (satmodel) of simulated data land within the code
// noise of the truth, and the estimated receiver clock is the simulated one.
TEST(SimulatorPhysics, SinglePointSolutionsLandOnTheTruth) {
  Scenario s = short_drive(0.3, 0.003);
  Simulation sim(s, 5);
  const SppStats st = single_point_stats(sim);
  ASSERT_EQ(st.solutions, st.epochs);
  RecordProperty("horizontal_rms_m", std::to_string(st.horizontal_rms));
  EXPECT_LT(st.horizontal_rms, 1.5);
  EXPECT_LT(st.vertical_rms, 3.0);
  EXPECT_LT(std::fabs(st.clock_bias_m), 1.0);
  std::printf(
      "single point: %d epochs, horizontal RMS %.3f m, vertical RMS %.3f m, clock bias %.3f m\n",
      st.solutions, st.horizontal_rms, st.vertical_rms, st.clock_bias_m);
}

// Without noise the single-point solution is exact to the sub-decimetre
// level left by the troposphere model difference.
TEST(SimulatorPhysics, NoiseFreeSinglePointIsNearlyExact) {
  Simulation sim(short_drive(0.0, 0.0), 5);
  const SppStats st = single_point_stats(sim);
  ASSERT_GT(st.solutions, 100);
  EXPECT_LT(st.horizontal_rms, 0.1);
  EXPECT_LT(st.vertical_rms, 0.3);
}

// With 1 ms clock jumps the observations stay consistent: the single-point
// solution absorbs the jump in its clock estimate.
TEST(SimulatorPhysics, ClockJumpsKeepTheSolutionsOnTheTruth) {
  Scenario s = short_drive(0.3, 0.003);
  s.clock_jumps = true;
  s.rover_clock_drift = 6e-6;  // passes +-0.5 ms within the two minutes
  Simulation sim(s, 5);
  double lo = 1.0, hi = -1.0;
  for (int k = 0; k < sim.epoch_count(); ++k) {
    const double c = sim.receiver_clock(ROVER, sim.epoch_tag(k));
    lo = std::min(lo, c);
    hi = std::max(hi, c);
  }
  EXPECT_GT(hi - lo, 0.9e-3) << "no jump happened";
  EXPECT_LE(hi, 0.5e-3 + 1e-12);
  const SppStats st = single_point_stats(sim);
  EXPECT_EQ(st.solutions, st.epochs);
  EXPECT_LT(st.horizontal_rms, 1.5);
}

}  // namespace
}  // namespace kinepost::sim
