// Broadcast orbits and clocks of Galileo, BeiDou, QZSS and GLONASS against
// outside truth: the CODE multi-GNSS precise orbits of 2023-01-01 (E5) and
// the satellite logs of two simulators (E3 Skydel, E4 Spirent), which
// computed their signals from the very navigation files they wrote. GPS is
// evaluated beside them by its own functions as the control.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/gtime.hpp"
#include "rinex/rinex.hpp"
#include "satmodel/broadcast_orbit.hpp"
#include "satmodel/constants.hpp"
#include "satmodel/ephemeris.hpp"
#include "satmodel/sp3.hpp"
#include "support/data_dir.hpp"
#include "support/file_text.hpp"

namespace kinepost {
namespace {

// Root mean square accumulators per key.
struct Rms {
  double sum = 0.0;
  int n = 0;
  void add(double squared) {
    sum += squared;
    ++n;
  }
  double value() const { return n > 0 ? std::sqrt(sum / n) : 0.0; }
};

double distance(const double* a, const double* b) {
  return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}

// The GPS ephemeris the positioning would choose (nearest toe within
// MAX_EPHEMERIS_AGE, none when an unhealthy one lies in the window).
const Ephemeris* gps_choice(const NavData& nav, int prn, const GnssTime& t) {
  const Ephemeris* best = nullptr;
  double best_d = MAX_EPHEMERIS_AGE;
  for (const Ephemeris& e : nav.ephemerides) {
    if (e.prn != prn) continue;
    const double d = std::fabs(time_diff_seconds(e.orbit_ref_time, t));
    if (e.health != 0 && d < MAX_EPHEMERIS_AGE) return nullptr;
    if (d < best_d) {
      best_d = d;
      best = &e;
    }
  }
  return best;
}

// Position and clock of any satellite at t from the broadcast data (GPS
// through satellite_position, the travel time set to cancel the clock so
// that the orbit is taken at t itself). The clock is that of the message's
// dual-frequency reference (no group delay), with the relativistic term
// unless periodic_relativity is false.
struct BroadcastState {
  double position[3] = {0, 0, 0};
  double clock = 0.0;
  double group_delay = 0.0;  // of the first signal alone
};

int broadcast_state(const NavData& nav, const BroadcastSelector& selector, Satellite sat,
                    const GnssTime& t, BroadcastState& out) {
  if (sat.system == GnssSystem::Gps) {
    const Ephemeris* e = gps_choice(nav, sat.number, t);
    if (e == nullptr) return -1;
    const double tc = time_diff_seconds(t, e->clock_ref_time);
    const double poly = e->clock_bias + e->clock_drift * tc + e->clock_drift_rate * tc * tc;
    if (satellite_position(t, *e, -poly * SPEED_OF_LIGHT, out.position, &out.clock) != 0) return -1;
    out.clock += e->group_delay;
    out.group_delay = e->group_delay;
    return 0;
  }
  if (sat.system != GnssSystem::Glonass) {
    const KeplerEphemeris* e = selector.kepler(sat, t);
    if (e == nullptr) return -1;
    out.group_delay = first_signal_group_delay(*e);
  }
  return selector.position(sat, t, out.position, &out.clock);
}

// The periodic relativistic clock term -2 r.v / c^2 of the broadcast orbit
// (velocity by differences over one second), which precise clocks leave out.
double periodic_relativity(const NavData& nav, const BroadcastSelector& selector, Satellite sat,
                           const GnssTime& t) {
  BroadcastState before, after;
  if (broadcast_state(nav, selector, sat, time_add_seconds(t, -0.5), before) != 0 ||
      broadcast_state(nav, selector, sat, time_add_seconds(t, 0.5), after) != 0) {
    return 0.0;
  }
  double rv = 0.0;
  for (int i = 0; i < 3; ++i) {
    rv += 0.5 * (before.position[i] + after.position[i]) * (after.position[i] - before.position[i]);
  }
  return -2.0 * rv / (SPEED_OF_LIGHT * SPEED_OF_LIGHT);
}

std::string key_of(Satellite sat) {
  if (sat.system == GnssSystem::BeiDou) {
    const bool geo = sat.number <= 5 || sat.number >= 59;
    return geo ? "C-GEO" : "C";
  }
  return std::string(1, system_letter(sat.system));
}

NavData read_navigation(const std::vector<std::filesystem::path>& paths) {
  std::vector<std::string> texts;
  for (const auto& p : paths) {
    auto t = testing::file_text(p);
    if (t) texts.push_back(std::move(*t));
  }
  std::vector<std::string_view> views(texts.begin(), texts.end());
  ObsList obs;
  NavData nav;
  read_rinex_texts(views, obs, nav);
  return nav;
}

// ---------------------------------------------------------------------------
// Against the precise orbits

TEST(BroadcastOrbit, AgainstPreciseOrbitsOfTheDay) {
  const std::string set = "E5_tlse_nist_2023001_mgex_sp3/";
  KINEPOST_REQUIRE_DATA(sp3_path, set + "COD0MGXFIN_20230010000_01D_05M_ORB.SP3.gz");
  KINEPOST_REQUIRE_DATA(nav_day, set + "BRDC00IGS_R_20230010000_01D_MN.rnx.gz");
  KINEPOST_REQUIRE_DATA(nav_before, set + "BRDC00IGS_R_20223650000_01D_MN.rnx.gz");
  const auto sp3_text = testing::file_text(sp3_path);
  ASSERT_TRUE(sp3_text);
  Sp3Orbits sp3;
  std::string error;
  ASSERT_TRUE(read_sp3(*sp3_text, sp3, error)) << error;
  EXPECT_EQ(sp3.version, 'd');
  EXPECT_EQ(sp3.epochs.size(), 289u);

  const NavData nav = read_navigation({nav_before, nav_day});
  const BroadcastSelector selector(nav.broadcast);
  std::map<std::string, Rms> orbit;
  // Broadcast minus precise clock (m) per satellite and epoch index.
  std::map<int, std::map<int, double>> clock_diff;
  for (std::size_t k = 0; k < sp3.epochs.size(); ++k) {
    const Sp3Epoch& epoch = sp3.epochs[k];
    for (const Sp3Entry& e : epoch.entries) {
      BroadcastState b;
      if (broadcast_state(nav, selector, e.satellite, epoch.time, b) != 0) continue;
      const double d = distance(b.position, e.position.data());
      orbit[key_of(e.satellite)].add(d * d);
      if (!e.has_clock) continue;
      const double rel = e.satellite.system == GnssSystem::Glonass
                             ? 0.0
                             : periodic_relativity(nav, selector, e.satellite, epoch.time);
      clock_diff[satellite_index(e.satellite)][static_cast<int>(k)] =
          (b.clock - rel - e.clock) * SPEED_OF_LIGHT;
    }
  }
  // Precise clocks have their own datum per system and epoch, and each
  // satellite's broadcast clock refers to its own signal pair: the mean of
  // each system and epoch, then each satellite's mean, are taken off.
  std::map<std::pair<int, int>, std::pair<double, int>> epoch_mean;  // (system, epoch)
  for (const auto& [index, series] : clock_diff) {
    const int system = static_cast<int>(satellite_at(index).system);
    for (const auto& [k, d] : series) {
      auto& m = epoch_mean[{system, k}];
      m.first += d;
      ++m.second;
    }
  }
  std::map<std::string, Rms> clock;
  for (const auto& [index, series] : clock_diff) {
    const int system = static_cast<int>(satellite_at(index).system);
    std::vector<double> left;
    for (const auto& [k, d] : series) {
      const auto& m = epoch_mean.at({system, k});
      if (m.second >= 3) left.push_back(d - m.first / m.second);
    }
    double mean = 0.0;
    for (const double d : left) mean += d / static_cast<double>(left.size());
    for (const double d : left) clock[key_of(satellite_at(index))].add((d - mean) * (d - mean));
  }
  // Measured on this day: orbits G 1.65, E 0.88, C 1.79, J 1.95, R 3.09 m;
  // the bounds catch a wrong constant or time scale (a GM of the wrong
  // system moves an orbit by about 10 m within two hours, BDT taken as GPS
  // time by 14 s, or 50 km).
  const std::map<std::string, std::pair<double, double>> bounds = {{"G", {2.5, 1.0}},
                                                                   {"E", {1.5, 0.5}},
                                                                   {"C", {3.0, 1.5}},
                                                                   {"J", {3.5, 1.5}},
                                                                   {"R", {4.5, 4.0}}};
  for (const auto& [key, bound] : bounds) {
    SCOPED_TRACE(key);
    ASSERT_GT(orbit[key].n, 500);
    EXPECT_LT(orbit[key].value(), bound.first);
    EXPECT_LT(clock[key].value(), bound.second);
    std::printf("broadcast - precise %s: orbit 3D RMS %.3f m (%d), clock RMS %.3f m\n", key.c_str(),
                orbit[key].value(), orbit[key].n, clock[key].value());
  }
  EXPECT_EQ(orbit.count("C-GEO"), 0u);  // the precise file holds no GEO
}

// ---------------------------------------------------------------------------
// Against the simulators' satellite logs

struct TruthRow {
  GnssTime receive;     // reception time (GPS)
  double travel = 0.0;  // s
  double position[3] = {0, 0, 0};
  double clock = 0.0;  // s
  bool has_clock = false;
};

// A comparison of broadcast positions with logged ones under the two
// readings of the log's time: the position at the reception time, or at
// the transmission time (reception less travel time) in the earth-fixed
// frame of the transmission or of the reception time.
struct TruthFit {
  Rms at_receive, at_transmit, at_transmit_rotated;
  Rms clock, clock_first_signal;  // without and with the first signal's group delay
};

void fit_row(const NavData& nav, const BroadcastSelector& selector, Satellite sat,
             const TruthRow& row, TruthFit& fit) {
  BroadcastState b;
  if (broadcast_state(nav, selector, sat, row.receive, b) != 0) return;
  const GnssTime tx = time_add_seconds(row.receive, -row.travel);
  BroadcastState s;
  if (broadcast_state(nav, selector, sat, tx, s) != 0) return;
  fit.at_receive.add(std::pow(distance(b.position, row.position), 2));
  fit.at_transmit.add(std::pow(distance(s.position, row.position), 2));
  const double a = EARTH_ROTATION_RATE * row.travel;
  const double* p = s.position;
  const double q[3] = {std::cos(a) * p[0] + std::sin(a) * p[1],
                       -std::sin(a) * p[0] + std::cos(a) * p[1], p[2]};
  fit.at_transmit_rotated.add(std::pow(distance(q, row.position), 2));
  if (row.has_clock) {
    fit.clock.add(std::pow((s.clock - row.clock) * SPEED_OF_LIGHT, 2));
    fit.clock_first_signal.add(std::pow((s.clock - s.group_delay - row.clock) * SPEED_OF_LIGHT, 2));
  }
}

void print_fits(const char* source, const std::map<std::string, TruthFit>& fits) {
  for (const auto& [key, fit] : fits) {
    std::printf(
        "%s %-6s rx %9.4f tx %9.4f tx-rot %9.4f m (%4d)  clock %8.4f, with group delay %8.4f m\n",
        source, key.c_str(), fit.at_receive.value(), fit.at_transmit.value(),
        fit.at_transmit_rotated.value(), fit.at_receive.n, fit.clock.value(),
        fit.clock_first_signal.value());
  }
}

std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> out;
  std::stringstream s(line);
  std::string f;
  while (std::getline(s, f, ',')) out.push_back(f);
  return out;
}

TEST(BroadcastOrbit, AgainstSkydelSatelliteTruth) {
  const std::string set = "E3_sim_static_skydel_GERCQIS/";
  const auto dir = testing::data_file(set + "iono-Klob_tropo-Saast/sat_data");
  if (!dir) GTEST_SKIP() << "simulator data not found (set KINEPOST_DATA_DIR)";
  std::vector<std::filesystem::path> navs;
  for (const auto& f : std::filesystem::directory_iterator(*testing::data_file(set + "nav"))) {
    navs.push_back(f.path());
  }
  const NavData nav = read_navigation(navs);
  const BroadcastSelector selector(nav.broadcast);
  const std::map<std::string, GnssSystem> prefixes = {{"L1CA", GnssSystem::Gps},
                                                      {"E1", GnssSystem::Galileo},
                                                      {"B1", GnssSystem::BeiDou},
                                                      {"QZSSL1CA", GnssSystem::Qzss},
                                                      {"G1", GnssSystem::Glonass}};
  std::map<std::string, TruthFit> fits;
  for (const auto& f : std::filesystem::directory_iterator(*dir)) {
    const std::string name = f.path().stem().string();  // "E1 01"
    const auto space = name.find(' ');
    const auto system = prefixes.find(name.substr(0, space));
    if (system == prefixes.end()) continue;
    const Satellite sat{system->second, std::stoi(name.substr(space + 1))};
    std::ifstream in(f.path());
    std::string line;
    std::getline(in, line);
    const auto header = split(line);
    std::map<std::string, std::size_t> col;
    for (std::size_t i = 0; i < header.size(); ++i) col[header[i]] = i;
    while (std::getline(in, line)) {
      const auto v = split(line);
      if (v.size() < header.size()) continue;
      TruthRow row;
      const int week = std::stoi(v[col["GPS Week Number"]]);
      row.receive = time_from_gps_week(week, std::stod(v[col["GPS TOW"]]));
      row.travel = std::stod(v[col["Range (m)"]]) / SPEED_OF_LIGHT;
      row.position[0] = std::stod(v[col["ECEF X (m)"]]);
      row.position[1] = std::stod(v[col["ECEF Y (m)"]]);
      row.position[2] = std::stod(v[col["ECEF Z (m)"]]);
      row.clock = std::stod(v[col["Clock Correction (s)"]]);
      row.has_clock = true;
      fit_row(nav, selector, sat, row, fits[key_of(sat)]);
    }
  }
  print_fits("Skydel", fits);
  // The simulator logs the position at the transmission time in the
  // earth-fixed frame of that time, and its clock correction with the
  // first signal's group delay (for Galileo without the BGD). Its logs of
  // the BeiDou GEO satellites do not follow its own navigation file (orbits
  // kilometres off, clocks without the broadcast offset): not compared.
  struct Bound {
    const char* key;
    double orbit, clock;
    bool group_delay;
  };
  for (const Bound& b :
       {Bound{"G", 0.05, 0.05, true}, Bound{"E", 0.05, 0.05, false}, Bound{"C", 0.05, 0.05, true},
        Bound{"J", 0.05, 0.05, true}, Bound{"R", 1.5, 0.6, true}}) {
    SCOPED_TRACE(b.key);
    const TruthFit& fit = fits[b.key];
    ASSERT_GT(fit.at_transmit.n, 100);
    EXPECT_LT(fit.at_transmit.value(), b.orbit);
    EXPECT_GT(fit.at_receive.value(), 100.0);  // the reading of the time matters
    EXPECT_LT((b.group_delay ? fit.clock_first_signal : fit.clock).value(), b.clock);
  }
}

TEST(BroadcastOrbit, AgainstSpirentSatelliteTruth) {
  const std::string set = "E4_sim_static_spirent_GERCQI/";
  KINEPOST_REQUIRE_DATA(log, set + "iono-none_tropo-none/sat_data_V1A1.csv");
  std::vector<std::filesystem::path> navs;
  for (const auto& f : std::filesystem::directory_iterator(*testing::data_file(set + "nav"))) {
    navs.push_back(f.path());
  }
  const NavData nav = read_navigation(navs);
  const BroadcastSelector selector(nav.broadcast);
  std::ifstream in(log);
  std::string line;
  for (int i = 0; i < 4; ++i) std::getline(in, line);  // build, start, groups
  std::getline(in, line);
  const auto header = split(line);
  std::map<std::string, std::size_t> col;
  for (std::size_t i = 0; i < header.size(); ++i) col[header[i]] = i;
  // The log's start: 1357207140 s of GPS time (week 2244, 35940 s).
  const GnssTime start = time_from_gps_week(2244, 35940.0);
  const std::map<std::string, GnssSystem> types = {{"GPS", GnssSystem::Gps},
                                                   {"GALILEO", GnssSystem::Galileo},
                                                   {"BeiDou", GnssSystem::BeiDou},
                                                   {"Quasi-Zenith", GnssSystem::Qzss},
                                                   {"GLONASS", GnssSystem::Glonass}};
  std::map<std::string, TruthFit> fits;
  while (std::getline(in, line)) {
    const auto v = split(line);
    if (v.size() < header.size()) continue;
    const auto type = types.find(v[col["Sat_type"]]);
    if (type == types.end()) continue;
    const Satellite sat{type->second, std::stoi(v[col["Sat_ID"]])};
    TruthRow row;
    row.receive = time_add_seconds(start, std::stod(v[col["Time_ms"]]) / 1000.0);
    const double range = std::stod(v[col["Range"]]);
    row.travel = range / SPEED_OF_LIGHT;
    row.position[0] = std::stod(v[col["Sat_Pos_X"]]);
    row.position[1] = std::stod(v[col["Sat_Pos_Y"]]);
    row.position[2] = std::stod(v[col["Sat_Pos_Z"]]);
    // Without atmosphere, pseudorange - range is the satellite clock (as
    // a delay: - c dt).
    row.clock = (range - std::stod(v[col["P-Range Group A"]])) / SPEED_OF_LIGHT;
    row.has_clock = true;
    fit_row(nav, selector, sat, row, fits[key_of(sat)]);
  }
  print_fits("Spirent", fits);
  // This simulator logs the position at the transmission time in the
  // earth-fixed frame of the reception time, and the clock (from its
  // pseudoranges) with the first signal's group delay. Its GLONASS log
  // drifts away from its own navigation file by hundreds of metres per hour
  // and its GEO log lies thousands of kilometres off: not compared.
  for (const char* key : {"G", "E", "C", "J"}) {
    SCOPED_TRACE(key);
    const TruthFit& fit = fits[key];
    ASSERT_GT(fit.at_transmit_rotated.n, 100);
    EXPECT_LT(fit.at_transmit_rotated.value(), 0.05);
    EXPECT_LT(fit.clock_first_signal.value(), 0.05);
  }
}

}  // namespace
}  // namespace kinepost

namespace kinepost {
namespace {

// The precise orbits hold no BeiDou GEO satellite and the simulators' GEO
// logs do not follow their own files, so the GEO form is checked on its
// own: two hourly ephemerides of one GEO, each fitted to the real orbit,
// must give the same position where their spans meet (a wrong tilt or
// earth-rotation term puts them kilometres apart), and the satellite must
// stay geostationary (radius 42164 km, within 2.5 degrees of the equator).
TEST(BroadcastOrbit, BeidouGeoEphemeridesMeetEachOther) {
  KINEPOST_REQUIRE_DATA(path,
                        "E5_tlse_nist_2023001_mgex_sp3/BRDC00IGS_R_20230010000_01D_MN.rnx.gz");
  const NavData nav = read_navigation({path});
  double worst = 0.0;
  double latitude = 0.0;  // rad
  int pairs = 0;
  const auto& kepler = nav.broadcast.kepler;
  for (std::size_t k = 0; k + 1 < kepler.size(); ++k) {
    const KeplerEphemeris& a = kepler[k];
    const KeplerEphemeris& b = kepler[k + 1];
    if (!is_beidou_geo(a) || !(a.satellite == b.satellite) || !is_healthy(a) || !is_healthy(b))
      continue;
    const double gap = time_diff_seconds(b.orbit_ref_time, a.orbit_ref_time);
    if (gap <= 0.0 || gap > 3600.0) continue;
    const GnssTime mid = time_add_seconds(a.orbit_ref_time, gap / 2);
    double pa[3], pb[3], ca = 0.0, cb = 0.0;
    ASSERT_EQ(kepler_position(a, mid, pa, &ca), 0);
    ASSERT_EQ(kepler_position(b, mid, pb, &cb), 0);
    worst = std::max(worst, distance(pa, pb));
    const double r = std::hypot(pa[0], pa[1], pa[2]);
    EXPECT_NEAR(r, 42164e3, 100e3);
    latitude = std::max(latitude, std::fabs(std::asin(pa[2] / r)));
    ++pairs;
  }
  ASSERT_GT(pairs, 100);
  std::printf(
      "BeiDou GEO: %d neighbouring ephemerides, largest difference %.3f m, latitude up to %.2f "
      "deg\n",
      pairs, worst, latitude * 57.29577951308232);
  EXPECT_LT(worst, 10.0);
  // Their inclinations stay below 2 degrees; the orbit formula without the
  // -5 degree tilt would put them 5 degrees off the equator.
  EXPECT_LT(latitude, 0.045);
}

}  // namespace
}  // namespace kinepost

namespace kinepost {
namespace {

// GLONASS states are broadcast every 30 minutes: integrated forward from
// one and backward from the next, the orbit must meet in the middle
// (a wrong sign of the Coriolis term or of J2 opens gaps of kilometres, a
// missing earth rotation of tens of kilometres).
TEST(BroadcastOrbit, GlonassStatesMeetHalfWay) {
  KINEPOST_REQUIRE_DATA(path,
                        "E5_tlse_nist_2023001_mgex_sp3/BRDC00IGS_R_20230010000_01D_MN.rnx.gz");
  const NavData nav = read_navigation({path});
  const auto& glonass = nav.broadcast.glonass;
  Rms gaps;
  double worst = 0.0;
  for (std::size_t k = 0; k + 1 < glonass.size(); ++k) {
    const GlonassEphemeris& a = glonass[k];
    const GlonassEphemeris& b = glonass[k + 1];
    const double span = time_diff_seconds(b.ref_time, a.ref_time);
    if (a.slot != b.slot || span != 1800.0 || !is_healthy(a) || !is_healthy(b)) continue;
    const GnssTime mid = time_add_seconds(a.ref_time, span / 2);
    double pa[3], pb[3], ca = 0.0, cb = 0.0;
    ASSERT_EQ(glonass_position(a, mid, pa, &ca), 0);
    ASSERT_EQ(glonass_position(b, mid, pb, &cb), 0);
    const double d = distance(pa, pb);
    gaps.add(d * d);
    worst = std::max(worst, d);
  }
  ASSERT_GT(gaps.n, 500);
  std::printf("GLONASS: %d neighbouring states meet with RMS %.3f m, largest %.3f m\n", gaps.n,
              gaps.value(), worst);
  EXPECT_LT(gaps.value(), 3.0);
  EXPECT_LT(worst, 15.0);
}

}  // namespace
}  // namespace kinepost
