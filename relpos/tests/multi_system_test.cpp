// Relative positioning over several systems: the block-wise Kalman update
// against the dense one, and whole engine runs on the simulator's
// multi-system scenarios against their truth.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/geodesy.hpp"
#include "common/gtime.hpp"
#include "common/matrix.hpp"
#include "relpos/block_update.hpp"
#include "relpos/engine.hpp"
#include "rinex/rinex.hpp"
#include "sim/simulator.hpp"
#include "support/epoch_supply.hpp"

namespace kinepost {
namespace {

// ---------------------------------------------------------------------------
// The block-wise update

// Three blocks of double differences over 14 states: each block shares its
// reference's variance, blocks are independent. Taking them one after the
// other must give the dense update with the full R.
TEST(BlockUpdate, EqualsTheDenseUpdateWithTheWholeCovariance) {
  constexpr int n = 14;
  std::mt19937 random(7);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  // A positive definite P = A A' + I.
  std::vector<double> A(n * n), P(n * n, 0.0), x(n);
  for (double& a : A) a = uniform(random);
  for (int i = 0; i < n; ++i) {
    x[i] = 10.0 * uniform(random);
    for (int j = 0; j < n; ++j) {
      for (int k = 0; k < n; ++k) P[i + n * j] += A[i + n * k] * A[j + n * k];
    }
    P[i + n * i] += 1.0;
  }
  std::vector<BlockMeasurement> measurements;
  const int block_sizes[] = {4, 1, 3};
  int state = 3;
  for (int b = 0; b < 3; ++b) {
    const int reference = state++;
    for (int k = 0; k < block_sizes[b]; ++k) {
      BlockMeasurement m;
      for (int c = 0; c < 3; ++c) m.partials[m.partial_count++] = {c, uniform(random)};
      m.partials[m.partial_count++] = {reference, 0.19};
      m.partials[m.partial_count++] = {state++, -0.19};
      m.innovation = uniform(random);
      m.shared = 0.01 * (b + 1);
      m.own = 0.02 + 0.01 * k;
      m.block = 4 * b;
      measurements.push_back(m);
    }
  }
  ASSERT_LE(state, n);
  const int m = static_cast<int>(measurements.size());
  std::vector<double> H(n * m, 0.0), R(m * m, 0.0), v(m);
  for (int k = 0; k < m; ++k) {
    for (int e = 0; e < measurements[k].partial_count; ++e) {
      H[measurements[k].partials[e].state + n * k] = measurements[k].partials[e].value;
    }
    v[k] = measurements[k].innovation;
    for (int l = 0; l < m; ++l) {
      if (measurements[l].block == measurements[k].block) R[k + m * l] = measurements[k].shared;
    }
    R[k + m * k] += measurements[k].own;
  }
  std::vector<double> x_dense(n), P_dense(n * n);
  ASSERT_EQ(kalman_update_core(x.data(), P.data(), H.data(), v.data(), R.data(), n, m,
                               x_dense.data(), P_dense.data()),
            0);
  BlockUpdate update;
  ASSERT_EQ(update.update(x.data(), P.data(), n, measurements.data(), m), 0);
  for (int i = 0; i < n; ++i) EXPECT_NEAR(x[i], x_dense[i], 1e-9) << i;
  for (int i = 0; i < n * n; ++i) EXPECT_NEAR(P[i], P_dense[i], 1e-9) << i;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) EXPECT_EQ(P[i + n * j], P[j + n * i]);
  }

  // A block whose innovation covariance is not positive definite.
  BlockMeasurement bad;
  bad.partials[bad.partial_count++] = {0, 0.0};
  bad.shared = -1.0;
  EXPECT_EQ(update.update(x.data(), P.data(), n, &bad, 1), -1);
}

// ---------------------------------------------------------------------------
// Simulated runs

struct Simulated {
  ObsList obs;
  NavData nav;
  std::array<double, 3> base{};
  std::map<long, std::array<double, 3>> truth;  // ms of week -> ECEF (m)
};

long ms_of_week(const GnssTime& t) {
  int week = 0;
  return std::lround(time_to_gps_week(t, week) * 1000.0);
}

std::array<double, 3> ecef_of_llh(double lat_deg, double lon_deg, double h) {
  const double geo[3] = {lat_deg * DEG_TO_RAD, lon_deg * DEG_TO_RAD, h};
  std::array<double, 3> xyz{};
  geodetic_to_ecef(geo, xyz.data());
  return xyz;
}

// The scenario with the given systems, written as RINEX 3 and read back.
Simulated simulate(sim::Scenario scenario, const std::vector<GnssSystem>& systems) {
  Simulated d;
  scenario.rinex_version = 3;
  scenario.systems = systems;
  const auto dir = std::filesystem::temp_directory_path() /
                   ("kinepost_multi_relpos_" + std::to_string(::getpid()));
  sim::SimFiles files;
  std::string error;
  if (sim::simulate(scenario, dir.string(), 1, files, error) != 0) {
    ADD_FAILURE() << "simulator: " << error;
    return d;
  }
  read_rinex_files({files.rover_obs, files.navigation, files.base_obs}, d.obs, d.nav);
  d.base = ecef_of_llh(scenario.base_llh[0], scenario.base_llh[1], scenario.base_llh[2]);
  std::ifstream in(files.truth);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '%') continue;
    double sow = 0.0, lat = 0.0, lon = 0.0, h = 0.0;
    std::istringstream(line) >> sow >> lat >> lon >> h;
    d.truth[std::lround(sow * 1000.0)] = ecef_of_llh(lat, lon, h);
  }
  std::filesystem::remove_all(dir);
  return d;
}

sim::Scenario preset(const std::string& name) {
  sim::Scenario s;
  EXPECT_EQ(sim::preset_scenario(name, s), 0) << name;
  return s;
}

struct Options {
  int mode = 2;
  int nf = 2;
  double mask_deg = 10.0;
  int instantaneous = 0;
  int systems = SYSTEMS_GPS_ONLY;
  int partial_ar = -1;
};

int systems_of(const char* letters) {
  int bits = 0;
  for (const char* c = letters; *c; ++c) bits |= system_bit(*system_from_letter(*c));
  return bits;
}

struct Stats {
  int epochs = 0;
  int fixed = 0;
  int status_count[6] = {};
  double sum2_fixed_3d = 0.0;
  double sum2_horizontal = 0.0;
  std::map<long, int> status_at;  // ms of week -> status
  double fix_share() const { return epochs ? 100.0 * fixed / epochs : 0.0; }
  double fixed_rms() const { return fixed ? std::sqrt(sum2_fixed_3d / fixed) : 0.0; }
  double horizontal_rms() const { return epochs ? std::sqrt(sum2_horizontal / epochs) : 0.0; }
};

Stats run(const Simulated& d, const Options& o) {
  Stats st;
  const EpochInputFn input = testing::EpochSupply(d.obs.records, d.nav);
  const SolutionOutputFn output = [&](const Solution& s) {
    const auto it = d.truth.find(ms_of_week(s.time));
    if (it == d.truth.end()) return;
    ++st.epochs;
    if (s.status >= 1 && s.status <= 5) ++st.status_count[s.status];
    st.status_at[it->first] = s.status;
    const double* p = s.status == Fixed ? s.fixed_estimate.position.data()
                                        : s.estimate.position.data();
    const double* t = it->second.data();
    const double e[3] = {p[0] - t[0], p[1] - t[1], p[2] - t[2]};
    double geo[3];
    double enu[3];
    ecef_to_geodetic(t, geo);
    ecef_vector_to_enu(geo, e, enu);
    st.sum2_horizontal += enu[0] * enu[0] + enu[1] * enu[1];
    if (s.status == Fixed) {
      ++st.fixed;
      st.sum2_fixed_3d += e[0] * e[0] + e[1] * e[1] + e[2] * e[2];
    }
  };
  run_engine(input, output, o.mode, o.nf, d.base.data(), o.mask_deg * DEG_TO_RAD, 3.0,
             o.instantaneous, o.systems, o.partial_ar);
  return st;
}

void report(const std::string& name, const Stats& st) {
  std::printf(
      "[ report   ] %-40s epochs %4d  fix %5.1f%%  float %4d  dgps %4d  single %4d  "
      "fixed 3D rms %.4f m  horiz rms %.3f m\n",
      name.c_str(), st.epochs, st.fix_share(), st.status_count[Float], st.status_count[Dgps],
      st.status_count[Single], st.fixed_rms(), st.horizontal_rms());
}

const Simulated& short_kinematic() {
  static const Simulated d = simulate(preset("short-kinematic"),
                                      {GnssSystem::Gps, GnssSystem::Glonass, GnssSystem::Galileo,
                                       GnssSystem::BeiDou, GnssSystem::Qzss});
  return d;
}

// Kinematic L1+L2 on the short drive with the systems of each row; GLONASS
// rows keep its ambiguities float, so the fix comes from the others.
TEST(MultiSystemRelative, ShortKinematicFixesAndMeetsTheTruth) {
  const Simulated& d = short_kinematic();
  ASSERT_GT(d.obs.count(), 0);
  struct Case {
    const char* systems;
    int nf;
    int instantaneous;
    double min_fix_share;
    double max_fixed_rms;
  };
  const Case cases[] = {
      {"GEC", 2, 0, 99.0, 0.015}, {"GECJR", 2, 0, 99.0, 0.015}, {"GEC", 1, 0, 99.0, 0.015},
      {"GEC", 2, 1, 99.0, 0.015}, {"E", 2, 0, 90.0, 0.03},      {"C", 2, 0, 90.0, 0.03},
  };
  for (const Case& c : cases) {
    Options o;
    o.systems = systems_of(c.systems);
    o.nf = c.nf;
    o.instantaneous = c.instantaneous;
    const Stats st = run(d, o);
    const std::string name = std::string("short-kinematic ") + c.systems +
                             (c.nf == 2 ? " L1+L2" : " L1") +
                             (c.instantaneous ? " instantaneous" : "");
    report(name, st);
    EXPECT_EQ(st.epochs, 600) << name;
    EXPECT_GE(st.fix_share(), c.min_fix_share) << name;
    EXPECT_LE(st.fixed_rms(), c.max_fixed_rms) << name;
  }
}

// GLONASS alone: its ambiguities never enter the integer search, so the
// run is float throughout, and the float solution still converges.
TEST(MultiSystemRelative, GlonassStaysFloat) {
  const Simulated& d = short_kinematic();
  Options o;
  o.systems = systems_of("R");
  const Stats st = run(d, o);
  report("short-kinematic R L1+L2", st);
  EXPECT_EQ(st.fixed, 0);
  EXPECT_GE(st.status_count[Float], 590);
  EXPECT_LT(st.horizontal_rms(), 0.3);
}

// DGPS over every system: code double differences within each system.
TEST(MultiSystemRelative, DgpsTakesTheCodeOfEverySystem) {
  const Simulated& d = short_kinematic();
  Options o;
  o.mode = 1;
  const Stats gps = run(d, o);
  o.systems = systems_of("GEC");
  const Stats gec = run(d, o);
  report("short-kinematic DGPS G", gps);
  report("short-kinematic DGPS GEC", gec);
  EXPECT_GE(gec.status_count[Dgps], 594);
  EXPECT_LT(gec.horizontal_rms(), gps.horizontal_rms());
  EXPECT_LT(gec.horizontal_rms(), 0.5);
}

// Under a high elevation mask (a rover between buildings) GPS alone has too
// few satellites; with Galileo and BeiDou the run still fixes.
TEST(MultiSystemRelative, HighMaskFixesWhereGpsAloneCannot) {
  const Simulated& d = short_kinematic();
  for (const double mask : {30.0, 40.0}) {
    Options o;
    o.mask_deg = mask;
    const Stats gps = run(d, o);
    o.systems = systems_of("GEC");
    const Stats gec = run(d, o);
    report("short-kinematic mask " + std::to_string(static_cast<int>(mask)) + " G", gps);
    report("short-kinematic mask " + std::to_string(static_cast<int>(mask)) + " GEC", gec);
    EXPECT_GE(gec.fix_share(), 99.0);
    EXPECT_LE(gec.fixed_rms(), 0.015);
    EXPECT_LT(gec.fixed_rms(), gps.fixed_rms());
    int only_multi = 0;
    for (const auto& [ms, status] : gec.status_at) {
      const auto it = gps.status_at.find(ms);
      if (status == Fixed && (it == gps.status_at.end() || it->second != Fixed)) ++only_multi;
    }
    if (mask == 40.0) {
      EXPECT_GE(only_multi, 300);
    }
  }
}

// A 10 km baseline with metre-level orbit errors: the whole set of
// ambiguities often fails the ratio test while most of it is well
// determined. Partial fixing fixes those epochs, and correctly.
TEST(MultiSystemRelative, PartialFixingRescuesALongBaseline) {
  sim::Scenario scenario = preset("short-kinematic");
  scenario.rover_offset_enu = {10000.0, 0.0, 3.0};
  scenario.orbit_error_m = 2.0;
  const Simulated d =
      simulate(scenario, {GnssSystem::Gps, GnssSystem::Galileo, GnssSystem::BeiDou});
  ASSERT_GT(d.obs.count(), 0);
  Options o;
  o.systems = systems_of("GEC");
  o.partial_ar = 0;
  const Stats whole = run(d, o);
  o.partial_ar = 1;
  const Stats partial = run(d, o);
  report("10 km baseline GEC whole set", whole);
  report("10 km baseline GEC partial", partial);
  EXPECT_LE(whole.fix_share(), 60.0);
  EXPECT_GE(partial.fix_share(), 95.0);
  EXPECT_LE(partial.fixed_rms(), 0.03);
}

// A static rover converges to the centimetre with every system.
TEST(MultiSystemRelative, ShortStaticEndsWithinOneCentimetre) {
  const Simulated d = simulate(preset("short-static"), {GnssSystem::Gps, GnssSystem::Galileo,
                                                        GnssSystem::BeiDou, GnssSystem::Glonass});
  Options o;
  o.mode = 3;
  o.systems = systems_of("GECR");
  const Stats st = run(d, o);
  report("short-static static GECR", st);
  EXPECT_GE(st.fix_share(), 99.0);
  EXPECT_LE(st.fixed_rms(), 0.01);
}

}  // namespace
}  // namespace kinepost
