// Tests of EphemerisSelector: its choice against a literal scan of all
// ephemerides per record (the rules of satellite_positions) on every real
// navigation file, a simulated day, random navigation data and hand-made
// edge cases, at many times including the edges of the 3-hour window; and
// the selector form of satellite_positions against the scan form, bit for
// bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "common/gtime.hpp"
#include "rinex/rinex.hpp"
#include "satmodel/constants.hpp"
#include "satmodel/ephemeris.hpp"
#include "sim/generator.hpp"
#include "sim/simulator.hpp"
#include "support/data_dir.hpp"
#include "synthetic.hpp"

namespace kinepost {
namespace {

using synthetic::gps_time;
using synthetic::sample_ephemeris;
using synthetic::TOE;
using synthetic::WEEK;

using synthetic::bits;

// The choice rules written as a scan over every ephemeris in NavData order,
// one record at a time: an unhealthy ephemeris of the PRN within the window
// ends the scan with no choice; otherwise a strictly nearer one replaces the
// choice; the choice counts when it lies strictly within the window.
int scan_choice(const NavData& nav, int prn, const GnssTime& t) {
  if (prn < 1 || prn > 32) return -1;
  int choice = -1;
  double best = 1e99;
  for (int k = 0; k < nav.count(); ++k) {
    const Ephemeris& e = nav.ephemerides[k];
    if (e.prn != prn) continue;
    const double d = std::fabs(time_diff_seconds(e.orbit_ref_time, t));
    if (e.health != 0 && d < 10800.0) return -1;
    if (d < best) {
      best = d;
      choice = k;
    }
  }
  return choice >= 0 && best < 10800.0 ? choice : -1;
}

// Query times around every reference time of nav: the window edges at
// +-10800 s and a quarter second and a microsecond inside and outside them,
// the reference time itself, and the midpoints between reference times of the
// same PRN (equal distances); plus a regular grid over the whole span.
std::vector<GnssTime> probe_times(const NavData& nav) {
  std::vector<GnssTime> times;
  if (nav.count() == 0) return times;
  GnssTime first = nav.ephemerides[0].orbit_ref_time, last = first;
  for (const Ephemeris& e : nav.ephemerides) {
    const GnssTime& toe = e.orbit_ref_time;
    if (time_diff_seconds(toe, first) < 0.0) first = toe;
    if (time_diff_seconds(toe, last) > 0.0) last = toe;
    for (double edge : {-10800.0, 10800.0}) {
      for (double nudge : {-0.25, -1e-6, 0.0, 1e-6, 0.25, -1.0, 1.0}) {
        times.push_back(time_add_seconds(toe, edge + nudge));
      }
    }
    times.push_back(toe);
    for (const Ephemeris& other : nav.ephemerides) {
      if (other.prn != e.prn) continue;
      const double gap = time_diff_seconds(other.orbit_ref_time, toe);
      if (gap > 0.0 && gap <= 4.0 * 10800.0) times.push_back(time_add_seconds(toe, 0.5 * gap));
    }
  }
  const double span = time_diff_seconds(last, first) + 2.0 * 14400.0;
  for (double s = 0.0; s <= span; s += 97.37) {
    times.push_back(time_add_seconds(first, s - 14400.0));
  }
  return times;
}

// Checks the selector against the scan for PRNs -1..34 and 99 at the given
// times (each time twice: the second answer comes from the selector's
// memory), and the selector form of satellite_positions against the scan
// form on one epoch of all PRNs per time. Returns the number of choices
// checked that found an ephemeris.
int expect_same_choices(const NavData& nav, const std::vector<GnssTime>& times) {
  EphemerisSelector selector(nav);
  EXPECT_TRUE(selector.built_from(nav));
  std::vector<int> prns;
  for (int prn = -1; prn <= 34; ++prn) prns.push_back(prn);
  prns.push_back(99);
  int found = 0;
  for (const GnssTime& t : times) {
    for (int prn : prns) {
      const int want = scan_choice(nav, prn, t);
      for (int pass = 0; pass < 2; ++pass) {
        const int got = selector.choose(prn, t);
        EXPECT_EQ(got, want) << "prn " << prn << " at " << t.seconds << " + " << t.fraction;
        if (got != want) return found;
      }
      if (want >= 0) ++found;
    }
  }
  // Whole epochs: two receivers 3 ms apart, every PRN, 32 records each call.
  std::vector<ObsRecord> recs;
  for (int receiver = 1; receiver <= 2; ++receiver) {
    for (int prn = 1; prn <= 32; ++prn) {
      ObsRecord r;
      r.prn = prn;
      r.receiver = receiver;
      r.pseudorange[0] = prn == 7 ? 0.0 : 2.05e7 + 1.0e4 * prn;
      recs.push_back(r);
    }
  }
  std::vector<double> want_pos(3 * 32), want_clk(32), got_pos(3 * 32), got_clk(32);
  for (std::size_t k = 0; k < times.size(); k += 7) {
    for (int half = 0; half < 2; ++half) {
      ObsRecord* first = recs.data() + 32 * half;
      for (int i = 0; i < 32; ++i) first[i].time = time_add_seconds(times[k], 0.003 * half);
      satellite_positions(first, 32, nav, want_pos.data(), want_clk.data());
      satellite_positions(first, 32, nav, selector, got_pos.data(), got_clk.data());
      for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(bits(got_clk[i]), bits(want_clk[i])) << "record " << i;
        for (int j = 0; j < 3; ++j) {
          EXPECT_EQ(bits(got_pos[3 * i + j]), bits(want_pos[3 * i + j])) << "record " << i;
        }
      }
    }
  }
  return found;
}

// ---------------------------------------------------------------------------
// Real navigation files (the parser fixtures of another toolkit are left out).

class RealNavigation : public ::testing::TestWithParam<const char*> {};

TEST_P(RealNavigation, SelectorMatchesScan) {
  KINEPOST_REQUIRE_DATA(path, GetParam());
  ObsList obs;
  NavData nav;
  read_rinex_files({path.string()}, obs, nav);
  const std::vector<GnssTime> times = probe_times(nav);
  const int found = expect_same_choices(nav, times);
  if (nav.count() > 0) {
    EXPECT_GT(found, 0);
  }
  std::printf("[ figures  ] %s: %d ephemerides, %zu times, %d choices made\n", GetParam(),
              nav.count(), times.size(), found);
}

INSTANTIATE_TEST_SUITE_P(
    Files, RealNavigation,
    ::testing::Values("A1_aalborg_8m_2001247/site247j.01n",
                      "B1_ebre_bell_115km_2002030/brdc0300.02n",
                      "B2_netherlands_35km_2021001_snippets/cbw10010.21n",
                      "C1_usno_2005020_nav_sp3/brdc0200.05n",
                      "C3_arl1_2015200_nav_sp3/arlm2000.15n", "C7_bahr_2004162_1h_nav/bahr1620.04n",
                      "D1_hostile_rinex2/blank.10n", "D1_hostile_rinex2/14601736.18n",
                      "D1_hostile_rinex2/minimal2.10n", "D1_hostile_rinex2/ab422100.18n",
                      "D1_hostile_rinex2/ijmu3650.21n", "D1_hostile_rinex2/brdc3040.03n"),
    [](const auto& info) {
      std::string name = info.param;
      name = name.substr(name.rfind('/') + 1);
      for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      }
      return name;
    });

// ---------------------------------------------------------------------------
// The simulated benchmark day (2-hourly ephemerides, one satellite unhealthy,
// PRN 33 added), with the record times of its 1 Hz epochs.

TEST(SimulatedDay, SelectorMatchesScan) {
  sim::Scenario scenario;
  ASSERT_EQ(sim::preset_scenario("day-1hz", scenario), 0);
  scenario.unhealthy_prn = 0;
  scenario.extra_prn = 33;
  const sim::Simulation simulation(scenario, 1);
  const NavData& nav = simulation.navigation();
  ASSERT_GT(nav.count(), 300);
  std::vector<GnssTime> times = probe_times(nav);
  const GnssTime start = time_from_gps_week(simulation.start_week(), simulation.start_run());
  for (double s = 0.0; s < 86400.0; s += 7.0 + 1.0 / 64.0) {
    times.push_back(time_add_seconds(start, s));
  }
  EXPECT_GT(expect_same_choices(nav, times), 100000);
}

// ---------------------------------------------------------------------------
// Random navigation data: few reference times per PRN on a coarse grid (so
// that equal distances, duplicates and window edges are common), random
// health, PRNs 0..34, unsorted, with odd fractions in some runs.

struct RandomCase {
  const char* name;
  double fraction_scale;  // 0: whole seconds; else fractions up to this
  bool shuffle;
};
void PrintTo(const RandomCase& c, std::ostream* os) { *os << c.name; }

class RandomNavigation : public ::testing::TestWithParam<RandomCase> {};

TEST_P(RandomNavigation, SelectorMatchesScan) {
  const RandomCase& c = GetParam();
  std::mt19937_64 rng(20261221);
  std::uniform_int_distribution<int> prn_of(0, 34);
  std::uniform_int_distribution<int> slot_of(-12, 12);  // steps of 1800 s
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const GnssTime base = gps_time(WEEK, TOE);
  int found = 0;
  for (int run = 0; run < 20; ++run) {
    NavData nav;
    for (int k = 0; k < 120; ++k) {
      Ephemeris e = sample_ephemeris(prn_of(rng), TOE);
      const double fraction = c.fraction_scale * (unit(rng) - 0.25);
      e.orbit_ref_time = base;
      e.orbit_ref_time.seconds += 1800 * slot_of(rng);
      e.orbit_ref_time.fraction = fraction;
      e.health = unit(rng) < 0.08 ? 1 : 0;
      e.clock_bias = 1e-6 * k;
      nav.ephemerides.push_back(e);
    }
    if (!c.shuffle) {
      std::stable_sort(nav.ephemerides.begin(), nav.ephemerides.end(),
                       [](const Ephemeris& a, const Ephemeris& b) {
                         return time_diff_seconds(a.orbit_ref_time, b.orbit_ref_time) < 0.0;
                       });
    }
    std::vector<GnssTime> times;
    for (int q = 0; q < 300; ++q) {
      GnssTime t = base;
      t.seconds += 900 * slot_of(rng) + static_cast<std::int64_t>(slot_of(rng));
      t.fraction = c.fraction_scale * unit(rng);
      times.push_back(t);
    }
    found += expect_same_choices(nav, times);
    if (::testing::Test::HasFailure()) return;
  }
  EXPECT_GT(found, 1000);
}

INSTANTIATE_TEST_SUITE_P(Table, RandomNavigation,
                         ::testing::Values(RandomCase{"whole_seconds_sorted", 0.0, false},
                                           RandomCase{"whole_seconds_unsorted", 0.0, true},
                                           RandomCase{"fractions_unsorted", 1.0, true},
                                           RandomCase{"unnormalised_fractions", 7.5, true},
                                           RandomCase{"fractions_beyond_window_search", 4.0e6,
                                                      true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Hand-made cases, one PRN (5) unless stated; offsets are toe - record time.

struct EdgeSpec {
  double offset_s;
  int health;
  int prn = 5;
  double fraction = 0.0;  // replaces the toe's fraction when not 0
};

struct EdgeCase {
  const char* name;
  std::vector<EdgeSpec> ephemerides;  // in NavData order
  int expected;                       // index chosen, -1 none
  double record_fraction = 0.0;
};
void PrintTo(const EdgeCase& c, std::ostream* os) { *os << c.name; }

class SelectorEdges : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(SelectorEdges, ChoosesAsScan) {
  const EdgeCase& c = GetParam();
  const GnssTime t_whole = gps_time(WEEK, TOE + 20000.0);
  GnssTime t = t_whole;
  t.fraction = c.record_fraction;
  NavData nav;
  for (const EdgeSpec& s : c.ephemerides) {
    Ephemeris e = sample_ephemeris(s.prn, TOE);
    e.orbit_ref_time = time_add_seconds(t_whole, s.offset_s);
    if (s.fraction != 0.0) e.orbit_ref_time.fraction = s.fraction;
    e.health = s.health;
    nav.ephemerides.push_back(e);
  }
  ASSERT_EQ(scan_choice(nav, 5, t), c.expected) << "the case's expectation";
  EphemerisSelector selector(nav);
  EXPECT_EQ(selector.choose(5, t), c.expected);
  EXPECT_EQ(selector.choose(5, t), c.expected);
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Table, SelectorEdges,
    ::testing::Values(
        EdgeCase{"age_10799_used", {{10799.0, 0}}, 0},
        EdgeCase{"age_10800_unused", {{10800.0, 0}}, -1},
        EdgeCase{"age_minus_10800_unused", {{-10800.0, 0}}, -1},
        EdgeCase{"age_10800_less_half_second_used", {{10800.0, 0}}, 0, 0.5},
        EdgeCase{"equal_distance_keeps_earlier", {{-3600.0, 0}, {3600.0, 0}}, 0},
        EdgeCase{"equal_distance_keeps_first_in_order", {{3600.0, 0}, {-3600.0, 0}}, 0},
        EdgeCase{"duplicate_toe_keeps_first", {{600.0, 0}, {-7200.0, 0}, {600.0, 0}}, 0},
        EdgeCase{"unsorted_nearest_last", {{7000.0, 0}, {-5000.0, 0}, {-20.0, 0}}, 2},
        EdgeCase{"unhealthy_neighbour_before", {{-7200.0, 1}, {600.0, 0}, {7800.0, 0}}, -1},
        EdgeCase{"unhealthy_neighbour_after_in_order_first", {{7200.0, 1}, {600.0, 0}}, -1},
        EdgeCase{"unhealthy_at_10800_ignored", {{-10800.0, 1}, {600.0, 0}}, 1},
        EdgeCase{"unhealthy_just_inside_rules_out", {{600.0, 0}, {10799.75, 1}}, -1},
        EdgeCase{"unhealthy_far_is_nearest_so_far", {{-14400.0, 1}, {9000.0, 0}}, 1},
        EdgeCase{"only_far_unhealthy", {{-14400.0, 1}}, -1},
        EdgeCase{"other_prns_only", {{0.0, 0, 0}, {0.0, 0, 33}, {0.0, 0, 99}}, -1},
        EdgeCase{"toe_fraction_unnormalised", {{10798.0, 0, 5, 1.75}}, 0},
        EdgeCase{"toe_fraction_negative", {{10801.0, 0, 5, -1.5}}, 0},
        EdgeCase{"toe_fraction_nan_ignored", {{0.0, 0, 5, kNaN}, {3000.0, 0}}, 1},
        EdgeCase{"toe_fraction_huge", {{-2000000.0, 0, 5, 2.0e6 + 100.0}}, 0},
        EdgeCase{"record_fraction_nan", {{0.0, 0}}, -1, kNaN},
        EdgeCase{"record_fraction_huge", {{3.0e6 + 1200.0, 0}}, 0, 3.0e6}),
    [](const auto& info) { return std::string(info.param.name); });

// PRNs outside 1..32, records and ephemerides alike, get no choice; the
// zero output of satellite_positions for them matches the scan form.
TEST(Selector, PrnsOutsideGpsRange) {
  NavData nav;
  for (int prn : {0, 5, 33, 99}) nav.ephemerides.push_back(sample_ephemeris(prn));
  EphemerisSelector selector(nav);
  const GnssTime t = gps_time(WEEK, TOE + 60.0);
  for (int prn :
       {0, 33, 99, -1, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()}) {
    EXPECT_EQ(selector.choose(prn, t), -1) << prn;
  }
  EXPECT_EQ(selector.choose(5, t), 1);
}

// A selector built from other navigation data (another object, or the same
// one after it grew) is not used: the outputs are those of the scan.
TEST(Selector, OtherNavigationFallsBackToScan) {
  NavData nav;
  nav.ephemerides.push_back(sample_ephemeris(5, TOE));
  EphemerisSelector selector(nav);
  NavData other = nav;
  other.ephemerides[0].clock_bias += 1e-3;
  EXPECT_TRUE(selector.built_from(nav));
  EXPECT_FALSE(selector.built_from(other));
  ObsRecord rec;
  rec.prn = 5;
  rec.time = gps_time(WEEK, TOE + 60.0);
  rec.pseudorange[0] = 2.2e7;
  double want[3], want_clk, got[3], got_clk;
  satellite_positions(&rec, 1, other, want, &want_clk);
  satellite_positions(&rec, 1, other, selector, got, &got_clk);
  EXPECT_EQ(bits(got_clk), bits(want_clk));
  for (int j = 0; j < 3; ++j) EXPECT_EQ(bits(got[j]), bits(want[j]));
  nav.ephemerides.push_back(sample_ephemeris(6, TOE));
  EXPECT_FALSE(selector.built_from(nav));
}

// Fault pinned: the Kepler iterations of up to four records run side by
// side; a lane that settles early, one that never settles within the step
// limit (e = 0.98 near perigee), one with a NaN mean anomaly and an unusable
// orbit (e >= 1) in the same group must each give what satellite_position
// gives for that record alone, for every epoch size and record order.
TEST(Selector, OverlappedKeplerIterationsEqualOneRecordPositions) {
  const double NaN = std::numeric_limits<double>::quiet_NaN();
  const double eccentricities[] = {0.01, 0.98, 0.3, 0.0, 1.2, 0.005, 0.7, 0.02, 0.98};
  NavData nav;
  for (int k = 0; k < 9; ++k) {
    Ephemeris eph = sample_ephemeris(k + 1);
    eph.eccentricity = eccentricities[k];
    if (k == 1 || k == 8) eph.mean_anomaly = 0.0;  // near perigee: slowest contraction
    if (k == 5) eph.mean_anomaly = NaN;
    nav.ephemerides.push_back(eph);
  }
  EphemerisSelector selector(nav);
  std::vector<ObsRecord> recs(9);
  for (int n = 1; n <= 9; ++n) {
    for (int shift = 0; shift < 3; ++shift) {
      for (int i = 0; i < n; ++i) {
        recs[i].prn = 1 + (i * 4 + shift) % 9;
        recs[i].time = gps_time(WEEK, TOE + 30.0 * i);
        recs[i].pseudorange[0] = 2.1e7 + 1.0e5 * i;
      }
      std::vector<double> pos(3 * 9, -7.0), clk(9, -7.0);
      satellite_positions(recs.data(), n, nav, selector, pos.data(), clk.data());
      for (int i = 0; i < n; ++i) {
        double want_pos[3] = {-7, -7, -7}, want_clk = -7.0;
        satellite_position(recs[i].time, nav.ephemerides[recs[i].prn - 1], recs[i].pseudorange[0],
                           want_pos, &want_clk);
        EXPECT_EQ(bits(clk[i]), bits(want_clk)) << "n " << n << " record " << i;
        for (int j = 0; j < 3; ++j) EXPECT_EQ(bits(pos[3 * i + j]), bits(want_pos[j]));
      }
    }
  }
}

}  // namespace
}  // namespace kinepost
