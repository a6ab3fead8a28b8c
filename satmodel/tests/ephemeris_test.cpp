// Tests of the broadcast satellite position and clock and of the ephemeris
// choice, against a second formulation of the orbit, IS-GPS-200's published
// relativity constant and NGA precise orbits.
#include "satmodel/ephemeris.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "common/gtime.hpp"
#include "rinex/rinex.hpp"
#include "satmodel/constants.hpp"
#include "support/data_dir.hpp"
#include "synthetic.hpp"

namespace kinepost {
namespace {

using synthetic::gps_time;
using synthetic::sample_ephemeris;
using synthetic::TOE;
using synthetic::WEEK;

double norm3(const double* a) { return std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]); }

// ---------------------------------------------------------------------------
// A second formulation: Newton's method on Kepler's equation, the true
// anomaly by atan2, and the orbit turned into the earth-fixed frame by
// explicit rotations Rz(O) Rx(i). Same model, independent code.
struct Reference {
  double position[3];
  double clock;
};

Reference reference_orbit(const Ephemeris& eph, double tk, double tc) {
  const double A = eph.semi_major_axis, e = eph.eccentricity;
  const double n = std::sqrt(EARTH_GM / (A * A * A)) + eph.mean_motion_delta;
  const double M = eph.mean_anomaly + n * tk;
  double E = M;
  for (int k = 0; k < 50; ++k) E -= (E - e * std::sin(E) - M) / (1.0 - e * std::cos(E));
  const double nu = std::atan2(std::sqrt(1.0 - e * e) * std::sin(E), std::cos(E) - e);
  const double phi = nu + eph.perigee_argument;
  const double du = eph.latitude_sin * std::sin(2 * phi) + eph.latitude_cos * std::cos(2 * phi);
  const double dr = eph.radius_sin * std::sin(2 * phi) + eph.radius_cos * std::cos(2 * phi);
  const double di =
      eph.inclination_sin * std::sin(2 * phi) + eph.inclination_cos * std::cos(2 * phi);
  const double u = phi + du, r = A * (1 - e * std::cos(E)) + dr;
  const double inc = eph.inclination + di + eph.inclination_rate * tk;
  const double node = eph.node_longitude + (eph.node_rate - EARTH_ROTATION_RATE) * tk -
                      EARTH_ROTATION_RATE * eph.orbit_ref_seconds;
  // in-plane vector, then Rx(inc), then Rz(node)
  const double p[3] = {r * std::cos(u), r * std::sin(u), 0.0};
  const double q[3] = {p[0], std::cos(inc) * p[1] - std::sin(inc) * p[2],
                       std::sin(inc) * p[1] + std::cos(inc) * p[2]};
  Reference ref{};
  ref.position[0] = std::cos(node) * q[0] - std::sin(node) * q[1];
  ref.position[1] = std::sin(node) * q[0] + std::cos(node) * q[1];
  ref.position[2] = q[2];
  // IS-GPS-200 20.3.3.3.3.1: F = -2 sqrt(mu) / c^2 = -4.442807633e-10 s/m^(1/2)
  const double F = -4.442807633e-10;
  ref.clock = eph.clock_bias + eph.clock_drift * tc + eph.clock_drift_rate * tc * tc +
              F * e * std::sqrt(A) * std::sin(E) - eph.group_delay;
  return ref;
}

struct OrbitCase {
  double eccentricity;
  double seconds_from_toe;
  double pseudorange;  // m
};
void PrintTo(const OrbitCase& c, std::ostream* os) {
  *os << "e " << c.eccentricity << ", " << c.seconds_from_toe << " s from toe, P " << c.pseudorange;
}

class OrbitFormulation : public ::testing::TestWithParam<OrbitCase> {};

TEST_P(OrbitFormulation, AgreesWithSecondFormulation) {
  const OrbitCase c = GetParam();
  Ephemeris eph = sample_ephemeris(7);
  eph.eccentricity = c.eccentricity;
  eph.clock_drift_rate = 1e-19;
  const GnssTime t = gps_time(WEEK, TOE + c.seconds_from_toe);
  double pos[3], clk;
  ASSERT_EQ(satellite_position(t, eph, c.pseudorange, pos, &clk), 0);

  // transmission time: one pass of travel time plus satellite clock
  const double tc0 = c.seconds_from_toe;
  const double dt = eph.clock_bias + eph.clock_drift * tc0 + eph.clock_drift_rate * tc0 * tc0 +
                    c.pseudorange / SPEED_OF_LIGHT;
  const Reference ref = reference_orbit(eph, tc0 - dt, tc0 - dt);
  for (int j = 0; j < 3; ++j) EXPECT_NEAR(pos[j], ref.position[j], 1e-3) << "axis " << j;
  EXPECT_NEAR(clk, ref.clock, 1e-15);
  // a GPS orbit: 26560 km from the earth's centre, give or take e * A
  EXPECT_NEAR(norm3(pos), eph.semi_major_axis, c.eccentricity * eph.semi_major_axis + 300.0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, OrbitFormulation,
    ::testing::Values(OrbitCase{0.0123, 0.0, 0.0}, OrbitCase{0.0123, 3599.5, 2.2e7},
                      OrbitCase{0.0123, -7200.0, 2.4e7}, OrbitCase{0.0, 1800.0, 2.1e7},
                      OrbitCase{0.02, 10799.0, 2.5e7}, OrbitCase{0.3, -5000.0, 2.0e7},
                      OrbitCase{0.0123, -302400.0 - 10.0, 2.2e7}));

// The pseudorange enters as travel time: a signal received at t with range P
// left where a zero-range call at t - P/c puts the satellite.
TEST(SatellitePosition, PseudorangeIsTravelTime) {
  Ephemeris eph = sample_ephemeris(3);
  const double P = 2.3e7;
  const GnssTime t = gps_time(WEEK, TOE + 1000.0);
  const GnssTime t_tx = time_add_seconds(t, -P / SPEED_OF_LIGHT);
  double a[3], b[3], ca, cb;
  ASSERT_EQ(satellite_position(t, eph, P, a, &ca), 0);
  ASSERT_EQ(satellite_position(t_tx, eph, 0.0, b, &cb), 0);
  for (int j = 0; j < 3; ++j) EXPECT_NEAR(a[j], b[j], 1e-5);
  EXPECT_NEAR(ca, cb, 1e-15);
  // and it is not the reception-time position: the satellite moves ~3 km/s
  double c[3], cc;
  satellite_position(t, eph, 0.0, c, &cc);
  const double d[3] = {a[0] - c[0], a[1] - c[1], a[2] - c[2]};
  EXPECT_GT(norm3(d), 100.0);
}

// Mean anomaly exactly 0 at the transmission time: E = 0, so the
// relativistic term vanishes and only the group delay remains of the clock;
// the satellite is at perigee, A (1 - e) from the centre.
TEST(SatellitePosition, ZeroMeanAnomalyHasNoRelativisticTerm) {
  Ephemeris eph = sample_ephemeris(9);
  eph.mean_anomaly = 0.0;
  eph.clock_bias = eph.clock_drift = eph.clock_drift_rate = 0.0;
  eph.radius_cos = eph.radius_sin = 0.0;
  for (double e : {0.0, 0.01, 0.5}) {
    eph.eccentricity = e;
    double pos[3], clk;
    ASSERT_EQ(satellite_position(eph.orbit_ref_time, eph, 0.0, pos, &clk), 0);
    EXPECT_EQ(clk, -eph.group_delay) << "e = " << e;
    EXPECT_NEAR(norm3(pos), eph.semi_major_axis * (1.0 - e), 1e-6) << "e = " << e;
  }
}

// A circular orbit: E = M after one step, radius A plus the harmonic terms.
TEST(SatellitePosition, CircularOrbitRadius) {
  Ephemeris eph = sample_ephemeris(9);
  eph.eccentricity = 0.0;
  eph.radius_cos = eph.radius_sin = 0.0;
  double pos[3], clk;
  ASSERT_EQ(satellite_position(gps_time(WEEK, TOE + 777.0), eph, 2.2e7, pos, &clk), 0);
  EXPECT_NEAR(norm3(pos), eph.semi_major_axis, 1e-6);
}

// Corrupt navigation records: none may hang or leave non-finite numbers; each
// gives -1 and the zero position and clock of an absent satellite.
struct CorruptCase {
  const char* name;
  double eccentricity;
  double semi_major_axis;
  double mean_anomaly;
};
void PrintTo(const CorruptCase& c, std::ostream* os) { *os << c.name; }

class CorruptEphemeris : public ::testing::TestWithParam<CorruptCase> {};

TEST_P(CorruptEphemeris, GivesZeroPositionAndFailure) {
  const CorruptCase c = GetParam();
  Ephemeris eph = sample_ephemeris(4);
  eph.eccentricity = c.eccentricity;
  eph.semi_major_axis = c.semi_major_axis;
  eph.mean_anomaly = c.mean_anomaly;
  double pos[3] = {7, 7, 7}, clk = 7;
  EXPECT_EQ(satellite_position(gps_time(WEEK, TOE + 60.0), eph, 2.2e7, pos, &clk), -1);
  EXPECT_EQ(pos[0], 0.0);
  EXPECT_EQ(pos[1], 0.0);
  EXPECT_EQ(pos[2], 0.0);
  EXPECT_EQ(clk, 0.0);

  // the same through the epoch call
  NavData nav;
  nav.ephemerides.push_back(eph);
  ObsRecord rec;
  rec.prn = 4;
  rec.time = gps_time(WEEK, TOE + 60.0);
  rec.pseudorange[0] = 2.2e7;
  double p2[3] = {7, 7, 7}, c2 = 7;
  satellite_positions(&rec, 1, nav, p2, &c2);
  EXPECT_EQ(norm3(p2), 0.0);
  EXPECT_EQ(c2, 0.0);
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
const double kA = 5153.65 * 5153.65;

INSTANTIATE_TEST_SUITE_P(
    Table, CorruptEphemeris,
    ::testing::Values(CorruptCase{"e_one", 1.0, kA, 0.4}, CorruptCase{"e_above_one", 1.5, kA, 0.4},
                      CorruptCase{"e_minus_one", -1.0, kA, 0.4},
                      CorruptCase{"e_nan", kNaN, kA, 0.4}, CorruptCase{"e_inf", kInf, kA, 0.4},
                      // settles only after hundreds of steps near perigee
                      CorruptCase{"e_099_near_perigee", 0.99, kA, 0.01},
                      CorruptCase{"a_nan", 0.01, kNaN, 0.4}, CorruptCase{"a_zero", 0.01, 0.0, 0.4},
                      CorruptCase{"a_negative", 0.01, -kA, 0.4},
                      CorruptCase{"m_nan", 0.01, kA, kNaN}, CorruptCase{"m_inf", 0.01, kA, kInf}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Ephemeris choice. Each ephemeris of a case carries its own clock bias so
// that the clock output names the one chosen.
struct EphSpec {
  double offset_s;  // toe - record time
  int health;
  int prn = 5;
};

struct ChoiceCase {
  const char* name;
  std::vector<EphSpec> ephemerides;  // in NavData order (toe ascending)
  int expected;                      // index of the chosen one, -1 = none
  double record_fraction = 0.0;      // part of a second in the record time
};
void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

class EphemerisChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(EphemerisChoice, PicksExpected) {
  const ChoiceCase& c = GetParam();
  const GnssTime t = gps_time(WEEK, TOE + 20000.0 + c.record_fraction);
  const GnssTime t_whole = gps_time(WEEK, TOE + 20000.0);
  NavData nav;
  for (std::size_t k = 0; k < c.ephemerides.size(); ++k) {
    const EphSpec& s = c.ephemerides[k];
    Ephemeris e = sample_ephemeris(s.prn, TOE + 20000.0 + s.offset_s);
    e.orbit_ref_time = time_add_seconds(t_whole, s.offset_s);
    e.clock_ref_time = e.orbit_ref_time;
    e.health = s.health;
    e.clock_bias = 1e-5 * static_cast<double>(k + 1);
    nav.ephemerides.push_back(e);
  }
  ObsRecord rec;
  rec.prn = 5;
  rec.time = t;
  rec.pseudorange[0] = 2.25e7;
  double pos[3] = {9, 9, 9}, clk = 9;
  satellite_positions(&rec, 1, nav, pos, &clk);
  if (c.expected < 0) {
    EXPECT_EQ(norm3(pos), 0.0);
    EXPECT_EQ(clk, 0.0);
  } else {
    double want[3], want_clk;
    ASSERT_EQ(satellite_position(t, nav.ephemerides[c.expected], rec.pseudorange[0], want,
                                 &want_clk),
              0);
    for (int j = 0; j < 3; ++j) EXPECT_EQ(pos[j], want[j]);
    EXPECT_EQ(clk, want_clk);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, EphemerisChoice,
    ::testing::Values(ChoiceCase{"age_10799_used", {{10799.0, 0}}, 0},
                      ChoiceCase{"age_10800_unused", {{10800.0, 0}}, -1},
                      ChoiceCase{"age_minus_10799_used", {{-10799.0, 0}}, 0},
                      ChoiceCase{"age_minus_10800_unused", {{-10800.0, 0}}, -1},
                      ChoiceCase{"age_10800_less_half_second_used", {{10800.0, 0}}, 0, 0.5},
                      ChoiceCase{"equal_distance_keeps_earlier", {{-3600.0, 0}, {3600.0, 0}}, 0},
                      ChoiceCase{"nearest_of_three", {{-7200.0, 0}, {-1800.0, 0}, {3000.0, 0}}, 1},
                      ChoiceCase{"unhealthy_2h_after_rules_out", {{600.0, 0}, {7200.0, 1}}, -1},
                      ChoiceCase{"unhealthy_2h_before_rules_out", {{-7200.0, 1}, {600.0, 0}}, -1},
                      ChoiceCase{"unhealthy_4h_away_ignored", {{600.0, 0}, {14400.0, 1}}, 0},
                      ChoiceCase{"unhealthy_at_10800_ignored", {{-10800.0, 63}, {600.0, 0}}, 1},
                      ChoiceCase{"unhealthy_at_10799_rules_out", {{600.0, 0}, {10799.0, 1}}, -1},
                      ChoiceCase{"unhealthy_alone", {{0.0, 1}}, -1},
                      ChoiceCase{"other_prn_only", {{0.0, 0, 6}, {60.0, 0, 4}}, -1},
                      ChoiceCase{"other_prn_unhealthy_ignored", {{0.0, 1, 6}, {60.0, 0}}, 1},
                      ChoiceCase{"none", {}, -1}),
    [](const auto& info) { return std::string(info.param.name); });

// The two forms of satellite_positions: the scan over the navigation data,
// and the ephemeris choice of a selector built from it.
struct PositionsForm {
  const char* name;
  bool selector;
};

class SatellitePositionsForms : public ::testing::TestWithParam<PositionsForm> {};

// An epoch with more records than the output arrays hold: the first
// MAX_OBS_PER_EPOCH records get the positions of satellite_position, the
// entries past them stay as they were, in both forms.
TEST_P(SatellitePositionsForms, WritesAtMostMaxObsRecords) {
  constexpr int COUNT = MAX_OBS_PER_EPOCH + 8;
  NavData nav;
  for (int prn = 1; prn <= 32; ++prn) nav.ephemerides.push_back(sample_ephemeris(prn));
  std::vector<ObsRecord> recs(COUNT);
  for (int i = 0; i < COUNT; ++i) {
    recs[i].prn = 1 + i % 32;
    recs[i].receiver = 1 + i / 32;
    recs[i].time = gps_time(WEEK, TOE + 30.0);
    recs[i].pseudorange[0] = 2.2e7;
  }
  recs[7].pseudorange[0] = 0.0;  // no L1 code: still a position, travel time 0
  std::vector<double> pos(3 * COUNT, -7.0), clk(COUNT, -7.0);
  if (GetParam().selector) {
    EphemerisSelector selector(nav);
    satellite_positions(recs.data(), COUNT, nav, selector, pos.data(), clk.data());
  } else {
    satellite_positions(recs.data(), COUNT, nav, pos.data(), clk.data());
  }
  for (int i = 0; i < MAX_OBS_PER_EPOCH; ++i) EXPECT_GT(norm3(&pos[3 * i]), 2e7) << "record " << i;
  double want[3], want_clk;
  satellite_position(recs[7].time, nav.ephemerides[7], 0.0, want, &want_clk);
  for (int j = 0; j < 3; ++j) EXPECT_EQ(pos[3 * 7 + j], want[j]);
  EXPECT_EQ(clk[7], want_clk);
  for (int i = MAX_OBS_PER_EPOCH; i < COUNT; ++i) {
    EXPECT_EQ(clk[i], -7.0) << "record " << i;
    for (int j = 0; j < 3; ++j) EXPECT_EQ(pos[3 * i + j], -7.0);
  }
}

// Records of other systems get zeros in both forms: the ephemerides are
// GPS ephemerides, whatever the record's number.
TEST_P(SatellitePositionsForms, OtherSystemsGetZeros) {
  NavData nav;
  for (int prn = 1; prn <= 32; ++prn) nav.ephemerides.push_back(sample_ephemeris(prn));
  std::vector<ObsRecord> recs(3);
  for (int i = 0; i < 3; ++i) {
    recs[i].prn = 5;
    recs[i].time = gps_time(WEEK, TOE + 30.0);
    recs[i].pseudorange[0] = 2.2e7;
  }
  recs[1].system = GnssSystem::Galileo;
  recs[2].system = GnssSystem::Glonass;
  std::vector<double> pos(9, -7.0), clk(3, -7.0);
  if (GetParam().selector) {
    EphemerisSelector selector(nav);
    satellite_positions(recs.data(), 3, nav, selector, pos.data(), clk.data());
  } else {
    satellite_positions(recs.data(), 3, nav, pos.data(), clk.data());
  }
  EXPECT_GT(norm3(&pos[0]), 2e7);
  for (int i = 1; i < 3; ++i) {
    EXPECT_EQ(norm3(&pos[3 * i]), 0.0) << "record " << i;
    EXPECT_EQ(clk[i], 0.0);
  }
}

INSTANTIATE_TEST_SUITE_P(BothForms, SatellitePositionsForms,
                         ::testing::Values(PositionsForm{"scan", false},
                                           PositionsForm{"selector", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Regression: a PRN outside 1..32 must not index a per-satellite table; the
// record gets zeros while its neighbours are served as usual, also when the
// navigation data holds ephemerides of such PRNs.
TEST(SatellitePositions, PrnOutsideGpsRangeGetsZeros) {
  NavData nav;
  for (int prn : {0, 5, 33, 1000}) nav.ephemerides.push_back(sample_ephemeris(prn));
  const int prns[] = {
      0, 5, 33, -1, 1000, std::numeric_limits<int>::max(), std::numeric_limits<int>::min(), 5};
  const int n = static_cast<int>(std::size(prns));
  std::vector<ObsRecord> recs(n);
  for (int i = 0; i < n; ++i) {
    recs[i].prn = prns[i];
    recs[i].time = gps_time(WEEK, TOE + 10.0 + 0.003 * i);
    recs[i].pseudorange[0] = 2.2e7 + i;
  }
  std::vector<double> pos(3 * n, 5.0), clk(n, 5.0);
  satellite_positions(recs.data(), n, nav, pos.data(), clk.data());
  for (int i = 0; i < n; ++i) {
    if (prns[i] == 5) {
      double want[3], want_clk;
      satellite_position(recs[i].time, nav.ephemerides[1], recs[i].pseudorange[0], want, &want_clk);
      for (int j = 0; j < 3; ++j) EXPECT_EQ(pos[3 * i + j], want[j]);
      EXPECT_EQ(clk[i], want_clk);
    } else {
      EXPECT_EQ(norm3(&pos[3 * i]), 0.0) << "prn " << prns[i];
      EXPECT_EQ(clk[i], 0.0) << "prn " << prns[i];
    }
  }
}

// The one-pass choice against a full scan per record over a day of
// ephemerides with mixed health and two receivers a few ms apart.
TEST(SatellitePositions, OnePassMatchesScanPerRecord) {
  NavData nav;
  for (int hour = -4; hour <= 28; hour += 2) {
    for (int prn = 1; prn <= 32; ++prn) {
      Ephemeris e = sample_ephemeris(prn, TOE + 3600.0 * hour);
      e.health = ((prn * 7 + hour) % 23 == 0) ? 1 : 0;
      e.clock_bias = 1e-6 * (prn + hour);
      nav.ephemerides.push_back(e);
    }
  }
  for (double sow = TOE - 3600.0; sow < TOE + 90000.0; sow += 1234.5) {
    std::vector<ObsRecord> recs;
    for (int receiver = 1; receiver <= 2; ++receiver) {
      for (int prn = 1; prn <= 31; prn += 2) {
        ObsRecord r;
        r.prn = prn;
        r.receiver = receiver;
        r.time = gps_time(WEEK, sow + 0.004 * receiver);
        r.pseudorange[0] = 2.1e7 + 1000.0 * prn;
        recs.push_back(r);
      }
    }
    const int n = static_cast<int>(recs.size());
    std::vector<double> pos(3 * n), clk(n);
    satellite_positions(recs.data(), n, nav, pos.data(), clk.data());
    for (int i = 0; i < n; ++i) {
      int choice = -1;
      double best = 1e99;
      for (int k = 0; k < nav.count(); ++k) {
        const Ephemeris& e = nav.ephemerides[k];
        if (e.prn != recs[i].prn) continue;
        const double d = std::fabs(time_diff_seconds(e.orbit_ref_time, recs[i].time));
        if (e.health != 0 && d < MAX_EPHEMERIS_AGE) {
          choice = -1;
          break;
        }
        if (d < best) {
          best = d;
          choice = k;
        }
      }
      double want[3] = {0, 0, 0}, want_clk = 0.0;
      if (choice >= 0 && best < MAX_EPHEMERIS_AGE) {
        satellite_position(recs[i].time, nav.ephemerides[choice], recs[i].pseudorange[0], want,
                           &want_clk);
      }
      for (int j = 0; j < 3; ++j) ASSERT_EQ(pos[3 * i + j], want[j]) << "sow " << sow;
      ASSERT_EQ(clk[i], want_clk) << "sow " << sow << " prn " << recs[i].prn;
    }
  }
}

// ---------------------------------------------------------------------------
// The algorithm in the plain order of its steps, every term formed where it
// is used, against satellite_position bit for bit on real broadcast records
// (the terms the library forms once per ephemeris must not move a bit).

int literal_position(const GnssTime& t, const Ephemeris& eph, double P, double* pos,
                     double* clock) {
  const double A = eph.semi_major_axis, e = eph.eccentricity;
  pos[0] = pos[1] = pos[2] = *clock = 0.0;
  if (!std::isfinite(e) || std::fabs(e) >= 1.0) return -1;
  double tk = time_diff_seconds(t, eph.orbit_ref_time);
  double tc = time_diff_seconds(t, eph.clock_ref_time);
  const double dt = eph.clock_bias + eph.clock_drift * tc + eph.clock_drift_rate * tc * tc +
                    P * SPEED_OF_LIGHT_INV;
  tk -= dt;
  tc -= dt;
  const double n = std::sqrt(EARTH_GM / (A * A * A)) + eph.mean_motion_delta;
  const double M = eph.mean_anomaly + n * tk;
  double E = M, E_prev = 0.0, s = 0.0;
  for (int step = 0; std::fabs(E - E_prev) > 1e-12; ++step) {
    if (step == 30) return -1;
    E_prev = E;
    s = std::sin(E_prev);
    E = e * s + M;
  }
  const double cos_E = std::cos(E);
  const double u = std::atan2(std::sqrt(1.0 - e * e) * s, cos_E - e) + eph.perigee_argument;
  const double s2 = std::sin(2.0 * u), c2 = std::cos(2.0 * u);
  const double uc = u + eph.latitude_sin * s2 + eph.latitude_cos * c2;
  const double r = A * (1.0 - e * cos_E) + eph.radius_sin * s2 + eph.radius_cos * c2;
  const double i = eph.inclination + eph.inclination_sin * s2 + eph.inclination_cos * c2 +
                   eph.inclination_rate * tk;
  const double O = eph.node_longitude + (eph.node_rate - EARTH_ROTATION_RATE) * tk -
                   EARTH_ROTATION_RATE * eph.orbit_ref_seconds;
  const double x = r * std::cos(uc), y = r * std::sin(uc);
  const double p[3] = {x * std::cos(O) - y * std::cos(i) * std::sin(O),
                       x * std::sin(O) + y * std::cos(i) * std::cos(O), y * std::sin(i)};
  const double clk =
      eph.clock_bias + eph.clock_drift * tc + eph.clock_drift_rate * tc * tc -
      (2.0 * std::sqrt(EARTH_GM * A) * e * s * SPEED_OF_LIGHT_INV * SPEED_OF_LIGHT_INV +
       eph.group_delay);
  if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]) || !std::isfinite(clk)) {
    return -1;
  }
  for (int j = 0; j < 3; ++j) pos[j] = p[j];
  *clock = clk;
  return 0;
}

class LiteralOrbit : public ::testing::TestWithParam<const char*> {};

TEST_P(LiteralOrbit, SatellitePositionEqualsLiteralAlgorithm) {
  KINEPOST_REQUIRE_DATA(path, GetParam());
  ObsList obs;
  NavData nav;
  read_rinex_files({path.string()}, obs, nav);
  if (nav.count() == 0) GTEST_SKIP() << "no ephemerides read from " << GetParam();
  int compared = 0;
  for (const Ephemeris& eph : nav.ephemerides) {
    for (double offset : {-10799.0, -3600.25, 0.0, 1.5e-3, 7199.75}) {
      const GnssTime t = time_add_seconds(eph.orbit_ref_time, offset);
      for (double P : {0.0, 2.05e7, 2.6e7}) {
        double want[3], want_clk, got[3], got_clk;
        const int want_rc = literal_position(t, eph, P, want, &want_clk);
        ASSERT_EQ(satellite_position(t, eph, P, got, &got_clk), want_rc) << "prn " << eph.prn;
        ASSERT_EQ(std::bit_cast<std::uint64_t>(got_clk), std::bit_cast<std::uint64_t>(want_clk));
        for (int j = 0; j < 3; ++j) {
          ASSERT_EQ(std::bit_cast<std::uint64_t>(got[j]), std::bit_cast<std::uint64_t>(want[j]))
              << "prn " << eph.prn << " offset " << offset;
        }
        ++compared;
      }
    }
  }
  EXPECT_EQ(compared, 15 * nav.count());
}

INSTANTIATE_TEST_SUITE_P(Files, LiteralOrbit,
                         ::testing::Values("C1_usno_2005020_nav_sp3/brdc0200.05n",
                                           "B1_ebre_bell_115km_2002030/brdc0300.02n",
                                           "D1_hostile_rinex2/brdc3040.03n",
                                           "C3_arl1_2015200_nav_sp3/arlm2000.15n"));

// ---------------------------------------------------------------------------
// Broadcast orbits and clocks against precise orbits (SP3).

struct Sp3Point {
  GnssTime time;
  int prn;
  double position[3];  // m
  double velocity[3];  // m/s (0 when the file has none)
  double clock;        // s; NaN when the file marks it bad
};

// Minimal SP3 'a'/'c' position/velocity reader: epoch lines "*", position
// lines "P" (km, microseconds), velocity lines "V" (dm/s). GPS satellites only.
std::vector<Sp3Point> read_sp3(const std::filesystem::path& path) {
  std::vector<Sp3Point> points;
  std::ifstream in(path);
  std::string line;
  GnssTime epoch{};
  bool have_epoch = false;
  std::map<int, std::size_t> index_of;  // prn -> point of the current epoch
  while (std::getline(in, line)) {
    if (line.size() >= 31 && line[0] == '*') {
      CalendarEpoch cal{};
      if (std::sscanf(line.c_str() + 1, "%lf %lf %lf %lf %lf %lf", &cal[0], &cal[1], &cal[2],
                      &cal[3], &cal[4], &cal[5]) == 6) {
        epoch = time_from_calendar(cal);
        have_epoch = true;
        index_of.clear();
      }
      continue;
    }
    if (!have_epoch || line.size() < 60 || (line[0] != 'P' && line[0] != 'V')) continue;
    const char system = line[1];
    if (system != ' ' && system != 'G') continue;
    const int prn = std::atoi(line.substr(2, 2).c_str());
    double v[4];
    for (int j = 0; j < 4; ++j) v[j] = std::atof(line.substr(4 + 14 * j, 14).c_str());
    if (line[0] == 'P') {
      Sp3Point p{};
      p.time = epoch;
      p.prn = prn;
      for (int j = 0; j < 3; ++j) p.position[j] = v[j] * 1000.0;
      p.clock = std::fabs(v[3]) >= 999999.0 ? std::nan("") : v[3] * 1e-6;
      if (p.position[0] == 0.0 && p.position[1] == 0.0 && p.position[2] == 0.0) continue;
      index_of[prn] = points.size();
      points.push_back(p);
    } else if (auto it = index_of.find(prn); it != index_of.end()) {
      for (int j = 0; j < 3; ++j) points[it->second].velocity[j] = v[j] * 0.1;
    }
  }
  return points;
}

struct OrbitStats {
  int compared = 0;
  int skipped = 0;      // SP3 points without a usable ephemeris
  double rms_3d = 0.0;  // m
  double worst_satellite_rms = 0.0;
  int worst_prn = 0;
  double max_error = 0.0;                       // m, any single point
  double clock_rms = 0.0;                       // s, mean removed
  double clock_max = 0.0;                       // s, mean removed
  double clock_mean = 0.0;                      // s
  double clock_rms_without_tgd_restored = 0.0;  // s, mean removed
};

// Satellite positions from the broadcast ephemerides at each SP3 epoch,
// compared with the SP3 positions. SP3 positions are at the epoch in GPS
// time: the ephemerides' clock polynomial is zeroed for the position call so
// that no clock bias moves the transmission time (a pseudorange of 0 removes
// the travel time). Clocks: SP3 clocks follow the precise-product convention
// (dual-frequency, periodic relativistic term not included), so SP3 clock -
// 2 r.v / c^2 - TGD is what the broadcast L1 clock should match.
OrbitStats compare_with_sp3(const NavData& nav, const std::vector<Sp3Point>& sp3) {
  NavData orbit_only = nav;
  for (Ephemeris& e : orbit_only.ephemerides) {
    e.clock_bias = e.clock_drift = e.clock_drift_rate = 0.0;
  }
  OrbitStats st;
  std::map<int, std::pair<double, int>> per_sat;  // prn -> (sum sq, n)
  std::vector<double> clock_diffs, clock_diffs_no_tgd;
  double sum_sq = 0.0;
  for (const Sp3Point& p : sp3) {
    ObsRecord rec;
    rec.time = p.time;
    rec.prn = p.prn;
    double pos[3], clk, unused[3], clk_full;
    satellite_positions(&rec, 1, orbit_only, pos, &clk);
    satellite_positions(&rec, 1, nav, unused, &clk_full);
    if (norm3(pos) == 0.0) {
      ++st.skipped;
      continue;
    }
    const double d[3] = {pos[0] - p.position[0], pos[1] - p.position[1], pos[2] - p.position[2]};
    const double err = norm3(d);
    sum_sq += err * err;
    per_sat[p.prn].first += err * err;
    per_sat[p.prn].second += 1;
    st.max_error = std::max(st.max_error, err);
    ++st.compared;
    if (!std::isnan(p.clock) && norm3(p.velocity) > 0.0) {
      double tgd = 0.0;  // TGD of the satellite's ephemerides near the epoch
      const double relativity_sp3 = -2.0 *
                                    (p.position[0] * p.velocity[0] + p.position[1] * p.velocity[1] +
                                     p.position[2] * p.velocity[2]) /
                                    (SPEED_OF_LIGHT * SPEED_OF_LIGHT);
      for (const Ephemeris& e : nav.ephemerides) {
        if (e.prn == p.prn &&
            std::fabs(time_diff_seconds(e.orbit_ref_time, p.time)) < MAX_EPHEMERIS_AGE) {
          tgd = e.group_delay;
        }
      }
      clock_diffs.push_back(p.clock + relativity_sp3 - tgd - clk_full);
      clock_diffs_no_tgd.push_back(p.clock + relativity_sp3 - clk_full);
    }
  }
  if (st.compared > 0) st.rms_3d = std::sqrt(sum_sq / st.compared);
  for (const auto& [prn, acc] : per_sat) {
    const double rms = std::sqrt(acc.first / acc.second);
    if (rms > st.worst_satellite_rms) {
      st.worst_satellite_rms = rms;
      st.worst_prn = prn;
    }
  }
  auto centred = [](const std::vector<double>& x, double& mean, double& rms, double& mx) {
    mean = 0.0;
    for (double v : x) mean += v;
    mean /= static_cast<double>(x.size());
    double s = 0.0;
    mx = 0.0;
    for (double v : x) {
      s += (v - mean) * (v - mean);
      mx = std::max(mx, std::fabs(v - mean));
    }
    rms = std::sqrt(s / static_cast<double>(x.size()));
  };
  if (!clock_diffs.empty()) {
    double m2, mx2;
    centred(clock_diffs, st.clock_mean, st.clock_rms, st.clock_max);
    centred(clock_diffs_no_tgd, m2, st.clock_rms_without_tgd_restored, mx2);
  }
  return st;
}

void print_stats(const char* name, const OrbitStats& st) {
  std::printf(
      "[ figures  ] %s: %d points (%d without usable ephemeris), 3D RMS %.3f m, worst "
      "satellite PRN %d RMS %.3f m, max %.3f m; clock (SP3 - broadcast - TGD) mean %.2f ns, "
      "RMS %.2f ns, max %.2f ns (RMS without TGD %.2f ns)\n",
      name, st.compared, st.skipped, st.rms_3d, st.worst_prn, st.worst_satellite_rms, st.max_error,
      st.clock_mean * 1e9, st.clock_rms * 1e9, st.clock_max * 1e9,
      st.clock_rms_without_tgd_restored * 1e9);
}

struct Sp3Case {
  const char* name;
  const char* nav;
  const char* sp3;
  int min_points;
};
void PrintTo(const Sp3Case& c, std::ostream* os) { *os << c.name; }

class BroadcastVersusPrecise : public ::testing::TestWithParam<Sp3Case> {};

TEST_P(BroadcastVersusPrecise, OrbitsAndClocksAgree) {
  const Sp3Case& c = GetParam();
  KINEPOST_REQUIRE_DATA(nav_path, c.nav);
  KINEPOST_REQUIRE_DATA(sp3_path, c.sp3);
  ObsList obs;
  NavData nav;
  read_rinex_files({nav_path.string()}, obs, nav);
  if (nav.count() == 0) GTEST_SKIP() << "the RINEX reader gave no ephemerides for " << c.nav;
  const std::vector<Sp3Point> sp3 = read_sp3(sp3_path);
  ASSERT_GT(sp3.size(), 1000u);
  const OrbitStats st = compare_with_sp3(nav, sp3);
  print_stats(c.name, st);
  EXPECT_GE(st.compared, c.min_points);
  // Antenna-phase-centre precise orbits against broadcast orbits: about 1-3 m;
  // the last ephemerides of a day-old upload reach 10-13 m (USNO day: PRN 8
  // IODE 118 at 22:00 against the fresh IODE 140 at 21:59:44, 2 m).
  EXPECT_LT(st.rms_3d, 5.0);
  EXPECT_LT(st.worst_satellite_rms, 10.0);
  EXPECT_LT(st.max_error, 15.0);
  // Broadcast clocks are good to a few ns; a wrong relativistic sign alone
  // would leave tens of ns.
  EXPECT_LT(st.clock_rms, 10e-9);
  EXPECT_LT(st.clock_max, 40e-9);
}

INSTANTIATE_TEST_SUITE_P(
    Data, BroadcastVersusPrecise,
    ::testing::Values(Sp3Case{"usno_2005020", "C1_usno_2005020_nav_sp3/brdc0200.05n",
                              "C1_usno_2005020_nav_sp3/nga13064.apc", 2000},
                      Sp3Case{"arl1_2015200", "C3_arl1_2015200_nav_sp3/arlm2000.15n",
                              "C3_arl1_2015200_nav_sp3/nga2015200_test_input.sp3", 5000}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kinepost
