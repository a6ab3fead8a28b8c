// BroadcastCache against BroadcastSelector on a day of real broadcast
// ephemerides of every system (the IGS merged navigation file of
// 2023-01-01): the same choice at every time (the selector's scan is the
// brute force the remembered spans must agree with, at the window edges
// and halfway between reference times included), Kepler positions and
// clocks of the tracks (GPS's too) within a micrometre of the direct
// evaluation, and GLONASS positions from the orbit table within
// millimetres of the integration from tb.
#include "satmodel/broadcast_cache.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <cmath>
#include <random>
#include <vector>

#include "common/constants.hpp"
#include "common/gtime.hpp"
#include "rinex/rinex.hpp"
#include "satmodel/ephemeris.hpp"
#include "support/data_dir.hpp"
#include "support/file_text.hpp"

namespace kinepost {
namespace {

constexpr const char* NAV_DAY =
    "E5_tlse_nist_2023001_mgex_sp3/BRDC00IGS_R_20230010000_01D_MN.rnx.gz";

NavData read_navigation(const std::filesystem::path& path) {
  NavData nav;
  const auto text = testing::file_text(path);
  if (!text) return nav;
  const std::vector<std::string_view> views{*text};
  ObsList obs;
  read_rinex_texts(views, obs, nav);
  return nav;
}

double distance(const double* a, const double* b) {
  return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}

// How far positions and clocks lie from those they are compared with.
struct Agreement {
  int compared = 0;
  double worst = 0.0;        // m
  double worst_clock = 0.0;  // s
  void add(const double* p, const double* p_ref, double c, double c_ref) {
    worst = std::max(worst, distance(p, p_ref));
    worst_clock = std::max(worst_clock, std::fabs(c - c_ref));
    ++compared;
  }
};

// Every satellite of E, C, J and R with an entry in the data.
std::vector<Satellite> satellites_of(const BroadcastData& data) {
  std::vector<Satellite> sats;
  const auto add = [&](Satellite s) {
    if (std::find(sats.begin(), sats.end(), s) == sats.end()) sats.push_back(s);
  };
  for (const KeplerEphemeris& e : data.kepler) add(e.satellite);
  for (const GlonassEphemeris& e : data.glonass) add({GnssSystem::Glonass, e.slot});
  return sats;
}

// Reference times of a satellite's entries.
std::vector<GnssTime> reference_times(const BroadcastData& data, Satellite sat) {
  std::vector<GnssTime> times;
  for (const KeplerEphemeris& e : data.kepler) {
    if (e.satellite == sat) times.push_back(e.orbit_ref_time);
  }
  for (const GlonassEphemeris& e : data.glonass) {
    if (sat.system == GnssSystem::Glonass && e.slot == sat.number) times.push_back(e.ref_time);
  }
  return times;
}

// The times a choice can turn at, and around them: each reference time's
// window edges and the middle between neighbours, each moved by 0, +-1 ns,
// +-1 us and +-2 us.
std::vector<GnssTime> turning_times(const std::vector<GnssTime>& refs, double max_age) {
  std::vector<GnssTime> edges;
  for (std::size_t k = 0; k < refs.size(); ++k) {
    edges.push_back(time_add_seconds(refs[k], -max_age));
    edges.push_back(time_add_seconds(refs[k], max_age));
    edges.push_back(refs[k]);
    if (k + 1 < refs.size()) {
      edges.push_back(time_add_seconds(refs[k], 0.5 * time_diff_seconds(refs[k + 1], refs[k])));
    }
  }
  std::vector<GnssTime> times;
  for (const GnssTime& t : edges) {
    for (double d : {0.0, 1e-9, -1e-9, 1e-6, -1e-6, 2e-6, -2e-6}) {
      times.push_back(time_add_seconds(t, d));
    }
  }
  return times;
}

const void* selector_choice(const BroadcastSelector& s, Satellite sat, const GnssTime& t) {
  if (sat.system == GnssSystem::Glonass) return s.glonass(sat.number, t);
  return s.kepler(sat, t);
}

const void* cache_choice(BroadcastCache& c, Satellite sat, const GnssTime& t) {
  if (sat.system == GnssSystem::Glonass) return c.glonass(sat.number, t);
  return c.kepler(sat, t);
}

TEST(BroadcastCache, ChoosesAsTheSelectorAtEveryTime) {
  KINEPOST_REQUIRE_DATA(path, NAV_DAY);
  const NavData nav = read_navigation(path);
  const BroadcastData& data = nav.broadcast;
  const BroadcastSelector selector(data);
  BroadcastCache cache(data);
  const std::vector<Satellite> sats = satellites_of(data);
  ASSERT_GT(sats.size(), 80u);
  const GnssTime day = time_from_calendar({2023, 1, 1, 0, 0, 0});
  std::mt19937 random(17);
  int checked = 0, chosen = 0;
  for (const Satellite sat : sats) {
    // A receiver's sweep at 1.3 s steps over the day and back, then the
    // turning times in their order and shuffled (jumps of hours).
    std::vector<GnssTime> times;
    for (double s = -3600.0; s <= 90000.0; s += 7.3) times.push_back(time_add_seconds(day, s));
    for (double s = 90000.0; s >= 80000.0; s -= 0.7) times.push_back(time_add_seconds(day, s));
    std::vector<GnssTime> turning =
        turning_times(reference_times(data, sat), max_ephemeris_age(sat.system));
    times.insert(times.end(), turning.begin(), turning.end());
    std::shuffle(turning.begin(), turning.end(), random);
    times.insert(times.end(), turning.begin(), turning.end());
    for (const GnssTime& t : times) {
      const void* expected = selector_choice(selector, sat, t);
      ASSERT_EQ(cache_choice(cache, sat, t), expected)
          << static_cast<int>(sat.system) << " " << sat.number << " at "
          << time_diff_seconds(t, day) << " s";
      ++checked;
      chosen += expected != nullptr;
    }
  }
  std::printf("%d choices of %zu satellites checked, %d with an ephemeris\n", checked, sats.size(),
              chosen);
  EXPECT_GT(chosen, checked / 2);
}

// The tracks' Kepler positions and clocks against the direct evaluation of
// the user algorithm (BroadcastSelector::position) as a receiver asks for
// them: a clock pass and a position pass 1 ms later each second over
// stretches of ten minutes, a sweep over the day at 97.3 s steps (the
// tracks start cold or from far) and jumps of hours back and forth. The
// same answers to within 1e-6 m and 1e-17 s; the same failures.
TEST(BroadcastCache, KeplerTracksAgreeWithTheDirectEvaluation) {
  KINEPOST_REQUIRE_DATA(path, NAV_DAY);
  const NavData nav = read_navigation(path);
  const BroadcastSelector selector(nav.broadcast);
  BroadcastCache cache(nav.broadcast);
  const GnssTime day = time_from_calendar({2023, 1, 1, 0, 0, 0});
  std::vector<double> seconds;
  for (double start = 600.0; start < 86400.0; start += 7200.0) {
    for (double s = start; s < start + 600.0; s += 1.0) seconds.push_back(s);
  }
  for (double s = 0.0; s < 86400.0; s += 97.3) seconds.push_back(s);
  for (double s : {80000.0, 3000.0, 50000.0, 49999.0, 12.5, 86000.0}) seconds.push_back(s);
  Agreement a;
  for (const Satellite sat : satellites_of(nav.broadcast)) {
    if (sat.system == GnssSystem::Glonass) continue;
    for (const double s : seconds) {
      const GnssTime t = time_add_seconds(day, s);
      const GnssTime later = time_add_seconds(t, 8e-4);
      double p_sel[3], c_sel = 0.0, c_sel_later = 0.0, p_later[3], p[3], c = 0.0, clock = 0.0;
      const int rc = selector.position(sat, t, p_sel, &c_sel);
      ASSERT_EQ(cache.clock(sat, t, &clock), rc);
      ASSERT_EQ(selector.position(sat, later, p_later, &c_sel_later), rc);
      ASSERT_EQ(cache.position(sat, later, p, &c), rc);
      if (rc != 0) continue;
      a.worst_clock = std::max(a.worst_clock, std::fabs(clock - c_sel));
      a.add(p, p_later, c, c_sel_later);
    }
  }
  std::printf("%d Kepler positions compared: within %.2e m and %.2e s\n", a.compared, a.worst,
              a.worst_clock);
  EXPECT_GT(a.compared, 200000);
  EXPECT_LT(a.worst, 1e-6);
  EXPECT_LT(a.worst_clock, 1e-17);
}

// kepler_transmission against the two passes through the selector (the
// clock at t - p / c, position and clock at that time less the clock),
// around every time a choice turns at (where the clock pass and the
// position pass can fall on either side) and over a receiver's sweep:
// within 1e-6 m and 1e-17 s, the same ephemeris, the same failures.
TEST(BroadcastCache, TransmissionAsTheTwoPassesOfTheSelector) {
  KINEPOST_REQUIRE_DATA(path, NAV_DAY);
  const NavData nav = read_navigation(path);
  const BroadcastSelector selector(nav.broadcast);
  BroadcastCache cache(nav.broadcast);
  const GnssTime day = time_from_calendar({2023, 1, 1, 0, 0, 0});
  constexpr double P = 2.2e7;  // m
  Agreement a;
  int failed = 0;
  for (const Satellite sat : satellites_of(nav.broadcast)) {
    if (sat.system == GnssSystem::Glonass) continue;
    std::vector<GnssTime> times;
    // Received P / c after the turning times, so that the passes straddle them.
    for (const GnssTime& t : turning_times(reference_times(nav.broadcast, sat),
                                           max_ephemeris_age(sat.system))) {
      for (const double shift : {0.0, 1e-4, 3e-4, -2e-4}) {
        times.push_back(time_add_seconds(t, P * SPEED_OF_LIGHT_INV + shift));
      }
    }
    for (double s = 0.0; s < 86400.0; s += 13.1) times.push_back(time_add_seconds(day, s));
    for (const GnssTime& t : times) {
      const GnssTime first = time_add_seconds(t, -P * SPEED_OF_LIGHT_INV);
      double p_sel[3], c_sel = 0.0, p[3], c = 0.0;
      int rc = selector.position(sat, first, p_sel, &c_sel);
      const GnssTime second = time_add_seconds(first, -c_sel);
      if (rc == 0) rc = selector.position(sat, second, p_sel, &c_sel);
      const KeplerEphemeris* expected = rc == 0 ? selector.kepler(sat, second) : nullptr;
      const KeplerEphemeris* used = cache.kepler_transmission(sat, t, P, p, &c);
      ASSERT_EQ(used, expected) << sat.number << " at " << time_diff_seconds(t, day);
      if (used == nullptr) {
        EXPECT_EQ(p[0], 0.0);
        ++failed;
        continue;
      }
      a.add(p, p_sel, c, c_sel);
    }
  }
  std::printf("%d transmissions compared (%d without an orbit): within %.2e m and %.2e s\n",
              a.compared, failed, a.worst, a.worst_clock);
  EXPECT_GT(a.compared, 200000);
  EXPECT_GT(failed, 1000);
  EXPECT_LT(a.worst, 1e-6);
  EXPECT_LT(a.worst_clock, 1e-17);
}

// The GPS positions of the tracks against satellite_position with the
// ephemeris the GPS selector chooses, for records at 1 s steps with a
// pseudorange of 2.2e7 m: within 5e-5 m and 1e-17 s (satellite_position
// ends its Kepler iteration at steps of 1e-12 rad, which leaves up to 3e-5 m
// along the orbit; the track settles to 1e-19 rad); none where there is no
// ephemeris.
TEST(BroadcastCache, GpsTracksAgreeWithSatellitePosition) {
  KINEPOST_REQUIRE_DATA(path, NAV_DAY);
  const NavData nav = read_navigation(path);
  ASSERT_GT(nav.count(), 100);
  EphemerisSelector gps(nav);
  BroadcastCache cache(nav.broadcast);
  const GnssTime day = time_from_calendar({2023, 1, 1, 0, 0, 0});
  Agreement a;
  int none = 0;
  for (int prn = 1; prn <= 33; ++prn) {
    for (double s = -7300.0; s < 86400.0; s += (s > 3600.0 && s < 6000.0) ? 1.0 : 61.7) {
      ObsRecord r;
      r.system = GnssSystem::Gps;
      r.prn = prn;
      r.time = time_add_seconds(day, s);
      r.pseudorange[0] = 2.2e7;
      double p[3], c = 0.0;
      const int rc = cache.gps_position(r, nav, gps, p, &c);
      const int chosen = gps.choose(prn, r.time);
      if (chosen < 0) {
        ASSERT_EQ(rc, -1);
        EXPECT_EQ(p[0], 0.0);
        ++none;
        continue;
      }
      double p_direct[3], c_direct = 0.0;
      ASSERT_EQ(satellite_position(r.time, nav.ephemerides[static_cast<std::size_t>(chosen)],
                                   r.pseudorange[0], p_direct, &c_direct),
                rc);
      if (rc != 0) continue;
      a.add(p, p_direct, c, c_direct);
    }
  }
  std::printf("%d GPS positions compared: within %.2e m and %.2e s; %d without ephemeris\n",
              a.compared, a.worst, a.worst_clock, none);
  EXPECT_GT(a.compared, 50000);
  EXPECT_GT(none, 100);
  EXPECT_LT(a.worst, 5e-5);
  EXPECT_LT(a.worst_clock, 1e-17);
}

// The orbit table against the integration from tb over the whole window of
// every fourth GLONASS ephemeris: within 1 mm (the integrators' own error
// with steps of up to 60 s); a table of a state outside any orbit fails as
// glonass_position does.
TEST(BroadcastCache, GlonassTableWithinMillimetresOfTheIntegrationFromTb) {
  KINEPOST_REQUIRE_DATA(path, NAV_DAY);
  const NavData nav = read_navigation(path);
  const auto& glonass = nav.broadcast.glonass;
  double worst = 0.0;
  int compared = 0;
  for (std::size_t k = 0; k < glonass.size(); k += 4) {
    const GlonassEphemeris& e = glonass[k];
    const GlonassOrbitTable table(e);
    for (double dt = -1799.0; dt <= 1799.0; dt += 13.7) {
      const GnssTime t = time_add_seconds(e.ref_time, dt);
      double direct[3], from_table[3], c_direct = 0.0, c_table = 0.0;
      const int rc = glonass_position(e, t, direct, &c_direct);
      ASSERT_EQ(table.position(t, from_table, &c_table), rc);
      if (rc != 0) continue;
      EXPECT_EQ(c_table, c_direct);
      worst = std::max(worst, distance(direct, from_table));
      ++compared;
    }
  }
  std::printf("%d GLONASS positions from the table within %.3f mm of the integration from tb\n",
              compared, worst * 1000.0);
  EXPECT_GT(compared, 10000);
  EXPECT_LT(worst, 0.001);

  GlonassEphemeris broken = glonass.front();
  broken.position = {0.0, 0.0, 0.0};
  const GlonassOrbitTable none(broken);
  double p[3] = {1, 1, 1}, c = 1.0;
  EXPECT_EQ(none.position(broken.ref_time, p, &c), -1);
  EXPECT_EQ(p[0], 0.0);
  EXPECT_EQ(c, 0.0);
}

}  // namespace
}  // namespace kinepost
