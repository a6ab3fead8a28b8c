// Tests of the simulator's files: RINEX 2.11 layout, reading back through the
// project's reader, determinism, the injected faults as the files show them,
// the truth file, the presets and scenario validation.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <unistd.h>

#include "common/geodesy.hpp"
#include "common/gtime.hpp"
#include "rinex/rinex.hpp"
#include "satmodel/ephemeris.hpp"
#include "satmodel/pntpos.hpp"
#include "sim/atmosphere.hpp"
#include "sim/generator.hpp"
#include "sim/rinex_writer.hpp"
#include "sim/simulator.hpp"

namespace kinepost::sim {
namespace {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary directory, removed at the end.
class TempDir {
 public:
  explicit TempDir(const std::string& name) {
    path_ = fs::temp_directory_path() /
            ("kinepost-sim-test-" + name + "-" + std::to_string(::getpid()));
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string str() const { return path_.string(); }
  fs::path sub(const std::string& s) const { return path_ / s; }

 private:
  fs::path path_;
};

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// --- Fortran D edit descriptor ------------------------------------------

struct DCase {
  double value;
  int width, decimals;
  const char* text;
};

class FortranD : public ::testing::TestWithParam<DCase> {};

TEST_P(FortranD, MatchesTheFortranLayout) {
  const DCase& c = GetParam();
  EXPECT_EQ(fortran_d(c.value, c.width, c.decimals), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FortranD,
    ::testing::Values(DCase{0.0, 19, 12, " 0.000000000000D+00"},
                      DCase{-8.39701388031e-4, 19, 12, "-0.839701388031D-03"},
                      DCase{1.0, 19, 12, " 0.100000000000D+01"},
                      // Rounding carries into the exponent: 0.9999999999999 -> 0.1D+01.
                      DCase{0.99999999999995, 19, 12, " 0.100000000000D+01"},
                      DCase{5153.65432109876, 19, 12, " 0.515365432110D+04"},
                      DCase{345600.0, 19, 12, " 0.345600000000D+06"},
                      DCase{1e-100, 19, 12, " 0.000000000000D+00"},
                      DCase{1.118e-8, 12, 4, "  0.1118D-07"},
                      DCase{-3.277e5, 12, 4, " -0.3277D+06"}));

// Every value written to a navigation file reads back as the value the
// simulator propagated. Pins: orbit truth and file differing by rounding.
TEST(RinexLayout, RoundingToRinexDigitsIsWhatTheFileHolds) {
  for (double v : {0.123456789012345, -2.84146285286123, 5153.7312864512, 1.5193891559912e-08}) {
    const double r = round_to_rinex_digits(v);
    std::string d = fortran_d(v, 19, 12);
    std::replace(d.begin(), d.end(), 'D', 'E');
    EXPECT_EQ(std::strtod(d.c_str(), nullptr), r) << d;
  }
}

// An epoch of fourteen satellites takes a continuation line whose entries
// start at column 33 (1-based), and each record's five-per-line data layout
// reads back through the project's reader.
TEST(RinexLayout, EpochWithFourteenSatellitesReadsBack) {
  ObsHeader h;
  h.marker_name = "TEST";
  h.codes = {"C1", "P1", "P2", "L1", "L2", "S1"};  // six codes: two data lines each
  h.first_obs = h.last_obs = {2024, 3, 14, 3, 0, 0};
  std::string text = obs_header_text(h);
  std::vector<SatRecord> sats;
  for (int i = 0; i < 14; ++i) {
    SatRecord r;
    r.prn = i + 1;
    for (int j = 0; j < 6; ++j)
      r.values.push_back({20000000.0 + 1000.0 * i + j, j == 3 ? 1 : 0, 7, true});
    sats.push_back(r);
  }
  append_epoch(text, {2024, 3, 14, 3, 0, 30}, sats);
  const auto lines = lines_of(text);
  const auto epoch_line = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.rfind(" 24  3 14", 0) == 0;
  });
  ASSERT_NE(epoch_line, lines.end());
  EXPECT_EQ(*epoch_line, " 24  3 14  3  0 30.0000000  0 14G01G02G03G04G05G06G07G08G09G10G11G12");
  EXPECT_EQ(*(epoch_line + 1), std::string(32, ' ') + "G13G14");

  ObsList obs;
  NavData nav;
  ASSERT_EQ(read_rinex_texts({text}, obs, nav), 1);
  ASSERT_EQ(obs.count(), 14);
  for (int i = 0; i < 14; ++i) {
    const ObsRecord& r = obs.records[static_cast<std::size_t>(i)];
    EXPECT_EQ(r.prn, i + 1);
    EXPECT_DOUBLE_EQ(r.pseudorange[0], 20000000.0 + 1000.0 * i);  // C1 wins over P1
    EXPECT_DOUBLE_EQ(r.pseudorange[1], 20000000.0 + 1000.0 * i + 2);
    EXPECT_DOUBLE_EQ(r.phase[0], 20000000.0 + 1000.0 * i + 3);
    EXPECT_EQ(r.lock_lost[0], 1);
    EXPECT_DOUBLE_EQ(r.phase[1], 20000000.0 + 1000.0 * i + 4);
    EXPECT_EQ(r.lock_lost[1], 0);
  }
}

// A value F14.3 cannot hold is written as absent instead of widening the
// field and shifting the columns after it.
TEST(RinexLayout, OversizedValueIsWrittenAsAbsent) {
  std::string text;
  SatRecord r;
  r.prn = 5;
  r.values = {{1.0e10, 0, 0, true}, {123.25, 0, 0, true}};
  append_epoch(text, {2024, 3, 14, 3, 0, 0}, {r});
  const auto lines = lines_of(text);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], std::string(16, ' ') + "       123.250");
}

// --- Whole files ------------------------------------------------------------

// Header lines of 61-80 characters with a known label at column 61 and no
// line longer than 80: the fixed-column rules every RINEX 2 reader relies on.
void expect_strict_layout(const std::string& path, bool navigation) {
  const auto lines = lines_of(slurp(path));
  bool in_header = true;
  int data_lines = 0;
  for (const auto& l : lines) {
    ASSERT_LE(l.size(), 80u) << path << ": " << l;
    if (in_header) {
      ASSERT_GE(l.size(), 61u) << path << ": " << l;
      if (l.substr(60) == "END OF HEADER") in_header = false;
      continue;
    }
    ++data_lines;
    if (navigation) {
      // First lines: PRN I2; orbit lines begin with three blanks.
      ASSERT_TRUE(l.rfind("   ", 0) == 0 || std::isdigit(static_cast<unsigned char>(l[1]))) << l;
      for (std::size_t col = l.rfind("   ", 0) == 0 ? 3 : 22; col + 19 <= l.size(); col += 19)
        ASSERT_EQ(l[col + 15], 'D') << "exponent letter of " << l;
    }
  }
  EXPECT_FALSE(in_header) << path << " has no END OF HEADER";
  EXPECT_GT(data_lines, 0);
}

class PresetFiles : public ::testing::TestWithParam<const char*> {};

// Every preset reads back through the project's reader with the epoch and
// record counts and the values of the simulation itself.
TEST_P(PresetFiles, ReadBackThroughTheReader) {
  const std::string name = GetParam();
  TempDir dir(name);
  SimFiles files;
  std::string error;
  ASSERT_EQ(simulate_preset(name, dir.str(), 9, files, error), 0) << error;
  EXPECT_EQ(files.rover_obs, dir.sub("rover.24o").string());
  EXPECT_EQ(files.base_obs, dir.sub("base.24o").string());
  EXPECT_EQ(files.navigation, dir.sub("rover.24n").string());
  EXPECT_EQ(files.truth, dir.sub("truth.pos").string());
  expect_strict_layout(files.rover_obs, false);
  expect_strict_layout(files.base_obs, false);
  expect_strict_layout(files.navigation, true);

  // The same simulation in memory.
  Scenario s;
  ASSERT_EQ(preset_scenario(name, s), 0);
  Simulation sim(s, 9);
  std::map<std::tuple<std::int64_t, int, int>, SimObservation> expected;
  int epochs = 0;
  sim.run([&](const SimEpoch& rover, const SimEpoch& base) {
    bool any = false;
    for (const SimEpoch* e : {&rover, &base}) {
      if (!e->recorded || e->sats.empty()) continue;
      any = true;
      const GnssTime t = time_from_gps_week(sim.start_week(), e->tag);
      for (const auto& o : e->sats) expected[{t.seconds, e->receiver, o.prn}] = o;
    }
    epochs += any ? 1 : 0;
  });

  ObsList obs;
  NavData nav;
  const int read_epochs =
      read_rinex_files({files.rover_obs, files.navigation, files.base_obs}, obs, nav);
  EXPECT_EQ(read_epochs, epochs);
  EXPECT_EQ(read_epochs, sim.epoch_count());
  ASSERT_EQ(obs.count(), static_cast<int>(expected.size()));
  EXPECT_EQ(nav.count(), sim.navigation().count());
  for (std::size_t i = 0; i < 8; ++i) EXPECT_DOUBLE_EQ(nav.iono_params[i], SIM_IONO_PARAMS[i]);

  int lli_count = 0;
  for (const ObsRecord& r : obs.records) {
    const auto it = expected.find({r.time.seconds, r.receiver, r.prn});
    ASSERT_NE(it, expected.end()) << "unexpected record PRN " << r.prn;
    const SimObservation& o = it->second;
    EXPECT_NEAR(r.pseudorange[0], o.code[0], 5.1e-4);
    EXPECT_NEAR(r.phase[0], o.phase[0], 5.1e-4);
    if (o.has_l2) {
      EXPECT_NEAR(r.pseudorange[1], o.code[1], 5.1e-4);
      EXPECT_NEAR(r.phase[1], o.phase[1], 5.1e-4);
    } else {
      EXPECT_EQ(r.pseudorange[1], 0.0);
      EXPECT_EQ(r.phase[1], 0.0);
    }
    EXPECT_EQ(r.lock_lost[0], o.lli[0] & 1);
    EXPECT_EQ(r.lock_lost[1], o.lli[1] & 1);
    lli_count += r.lock_lost[0] + r.lock_lost[1];
  }
  // Navigation records equal the propagated ephemerides field by field.
  const auto& mine = sim.navigation().ephemerides;
  for (int k = 0; k < nav.count(); ++k) {
    const Ephemeris& a = nav.ephemerides[static_cast<std::size_t>(k)];
    const auto b = std::find_if(mine.begin(), mine.end(), [&](const Ephemeris& e) {
      return e.prn == a.prn && e.orbit_ref_time.seconds == a.orbit_ref_time.seconds;
    });
    ASSERT_NE(b, mine.end());
    EXPECT_EQ(a.semi_major_axis, b->semi_major_axis);
    EXPECT_EQ(a.mean_anomaly, b->mean_anomaly);
    EXPECT_EQ(a.node_longitude, b->node_longitude);
    EXPECT_EQ(a.clock_bias, b->clock_bias);
    EXPECT_EQ(a.group_delay, b->group_delay);
    EXPECT_EQ(a.health, b->health);
    EXPECT_EQ(a.issue_ephemeris, b->issue_ephemeris);
    EXPECT_EQ(a.transmit_time.seconds, b->transmit_time.seconds);
  }
  if (name == std::string("slips")) {
    EXPECT_GE(lli_count, 3);
  }
}

INSTANTIATE_TEST_SUITE_P(Presets, PresetFiles,
                         ::testing::Values("short-static", "short-kinematic", "slips"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// Same seed and scenario: byte-identical files; another seed: other noise
// and ambiguities over the same sky and navigation data.
TEST(SimulatorFiles, SameSeedGivesIdenticalBytes) {
  TempDir dir("determinism");
  SimFiles a, b, c;
  std::string error;
  ASSERT_EQ(simulate_preset("slips", dir.sub("a").string(), 42, a, error), 0) << error;
  ASSERT_EQ(simulate_preset("slips", dir.sub("b").string(), 42, b, error), 0) << error;
  ASSERT_EQ(simulate_preset("slips", dir.sub("c").string(), 43, c, error), 0) << error;
  EXPECT_EQ(slurp(a.rover_obs), slurp(b.rover_obs));
  EXPECT_EQ(slurp(a.base_obs), slurp(b.base_obs));
  EXPECT_EQ(slurp(a.navigation), slurp(b.navigation));
  EXPECT_EQ(slurp(a.truth), slurp(b.truth));
  EXPECT_NE(slurp(a.rover_obs), slurp(c.rover_obs));
  const auto body = [](const std::string& t) { return t.substr(t.find("END OF HEADER")); };
  EXPECT_EQ(body(slurp(a.navigation)), body(slurp(c.navigation)));
}

// The truth file: solution-file layout, one line per recorded rover epoch,
// positions equal to the simulated antenna positions (to the 1e-9 degree
// printed), times the true reception instants.
TEST(SimulatorFiles, TruthFileHoldsTheRoverPositions) {
  TempDir dir("truth");
  SimFiles files;
  std::string error;
  ASSERT_EQ(simulate_preset("slips", dir.str(), 3, files, error), 0) << error;
  Scenario s;
  preset_scenario("slips", s);
  Simulation sim(s, 3);
  std::vector<SimEpoch> rover;
  sim.run([&](const SimEpoch& r, const SimEpoch&) {
    if (r.recorded && !r.sats.empty()) rover.push_back(r);
  });
  const auto lines = lines_of(slurp(files.truth));
  std::vector<std::string> data;
  bool has_ref = false, has_legend = false;
  for (const auto& l : lines) {
    if (l.rfind("%", 0) == 0) {
      has_ref |= l.rfind("% ref pos   :", 0) == 0;
      has_legend |= l.find("latitude(deg)") != std::string::npos;
      continue;
    }
    data.push_back(l);
  }
  EXPECT_TRUE(has_ref);
  EXPECT_TRUE(has_legend);
  ASSERT_EQ(data.size(), rover.size());
  EXPECT_EQ(rover.size(), 580u);  // 600 epochs less the 20 s gap
  for (std::size_t i = 0; i < data.size(); ++i) {
    double sow, lat, lon, h, sdn, sde, sdu;
    int q, ns;
    ASSERT_EQ(std::sscanf(data[i].c_str(), "%lf %lf %lf %lf %d %d %lf %lf %lf", &sow, &lat, &lon,
                          &h, &q, &ns, &sdn, &sde, &sdu),
              9)
        << data[i];
    EXPECT_EQ(data[i].size(), 11u + 15 + 15 + 11 + 4 + 4 + 9 * 3) << data[i];
    const double g[3] = {lat * DEG_TO_RAD, lon * DEG_TO_RAD, h};
    double x[3];
    geodetic_to_ecef(g, x);
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(x[k], rover[i].position[static_cast<std::size_t>(k)], 2e-4);
    int week = 0;
    EXPECT_NEAR(sow,
                time_to_gps_week(time_from_gps_week(sim.start_week(), rover[i].reception), week),
                5e-4);
    EXPECT_EQ(q, 0);
  }
}

// The injected faults of the slips preset, as the simulation records them:
// every ambiguity change is a listed slip, flagged exactly when the event
// says so; the L2-less satellite has no L2 from its start on; the gap, the
// unhealthy satellite and PRN 33 are there.
TEST(SimulatorFaults, SlipsPresetInjectsWhatItAnnounces) {
  Scenario s;
  ASSERT_EQ(preset_scenario("slips", s), 0);
  Simulation sim(s, 1);
  struct Key {
    int receiver, prn;
    bool operator<(const Key& o) const {
      return std::tie(receiver, prn) < std::tie(o.receiver, o.prn);
    }
  };
  std::map<Key, SimObservation> last;
  int slips_flagged = 0, slips_silent = 0, gap_epochs = 0, prn33 = 0;
  int l2_prn = 0;
  bool l2_after_loss = false;
  sim.run([&](const SimEpoch& rover, const SimEpoch& base) {
    for (const SimEpoch* e : {&rover, &base}) {
      if (!e->recorded) {
        ++gap_epochs;
        continue;
      }
      for (const auto& o : e->sats) {
        if (o.prn == 33) ++prn33;
        const auto it = last.find({e->receiver, o.prn});
        if (it != last.end() && it->second.ambiguity[0] != o.ambiguity[0]) {
          (o.lli[0] & 1 ? slips_flagged : slips_silent) += 1;
        } else {
          EXPECT_EQ(o.lli[0] & 1, 0) << "loss of lock flagged without a slip";
        }
        last[{e->receiver, o.prn}] = o;
      }
    }
  });
  for (const auto& ev : sim.events())
    if (ev.rfind("L2 (L2 phase and P2) of G", 0) == 0) l2_prn = std::stoi(ev.substr(25, 2));
  ASSERT_GT(l2_prn, 0);
  // Second pass: L2 of that satellite after 180 s.
  Simulation again(s, 1);
  again.run([&](const SimEpoch& rover, const SimEpoch&) {
    for (const auto& o : rover.sats)
      if (o.prn == l2_prn && rover.tag - again.start_run() >= 180.0 && o.has_l2)
        l2_after_loss = true;
  });
  EXPECT_EQ(slips_flagged, 2);  // rover at 120 s, base at 330 s
  EXPECT_EQ(slips_silent, 2);   // rover at 240 s and 420 s
  EXPECT_EQ(gap_epochs, 20);
  EXPECT_GT(prn33, 500);
  EXPECT_FALSE(l2_after_loss);
  int unhealthy = 0;
  for (const auto& e : sim.navigation().ephemerides) unhealthy += e.health != 0 ? 1 : 0;
  EXPECT_GT(unhealthy, 0);
  EXPECT_TRUE(std::any_of(sim.navigation().ephemerides.begin(), sim.navigation().ephemerides.end(),
                          [](const Ephemeris& e) { return e.prn == 33; }));
}

// Single-point solutions of the files as read back (reader + satmodel),
// against the truth file: the whole chain file -> position.
TEST(SimulatorFiles, SinglePointOfTheFilesMatchesTheTruthFile) {
  TempDir dir("spp");
  SimFiles files;
  std::string error;
  ASSERT_EQ(simulate_preset("short-static", dir.str(), 5, files, error), 0) << error;
  ObsList obs;
  NavData nav;
  ASSERT_EQ(read_rinex_files({files.rover_obs, files.navigation}, obs, nav), 120);
  double lat = 0, lon = 0, h = 0;
  for (const auto& l : lines_of(slurp(files.truth)))
    if (l[0] != '%' && std::sscanf(l.c_str(), "%*f %lf %lf %lf", &lat, &lon, &h) == 3) break;
  const double g[3] = {lat * DEG_TO_RAD, lon * DEG_TO_RAD, h};
  double truth[3];
  geodetic_to_ecef(g, truth);
  double h2 = 0.0;
  int n_sol = 0;
  for (std::size_t i = 0; i < obs.records.size();) {
    std::size_t j = i;
    while (j < obs.records.size() &&
           std::fabs(time_diff_seconds(obs.records[j].time, obs.records[i].time)) <=
               EPOCH_TOLERANCE)
      ++j;
    const int n = std::min<int>(static_cast<int>(j - i), MAX_OBS_PER_EPOCH);
    std::vector<double> pos(3 * static_cast<std::size_t>(n)), clk(static_cast<std::size_t>(n)),
        azel(2 * static_cast<std::size_t>(n));
    satellite_positions(&obs.records[i], n, nav, pos.data(), clk.data());
    double x[3] = {0, 0, 0}, cov[9], dtr = 0;
    if (single_point_position(&obs.records[i], n, pos.data(), clk.data(), nav.iono_params.data(),
                              10.0 * DEG_TO_RAD, x, cov, &dtr, azel.data()) >= 4) {
      double d[3] = {x[0] - truth[0], x[1] - truth[1], x[2] - truth[2]}, enu[3];
      ecef_vector_to_enu(g, d, enu);
      h2 += enu[0] * enu[0] + enu[1] * enu[1];
      ++n_sol;
    }
    i = j;
  }
  ASSERT_EQ(n_sol, 120);
  const double rms = std::sqrt(h2 / n_sol);
  std::printf("single point from the files: horizontal RMS %.3f m over %d epochs\n", rms, n_sol);
  EXPECT_LT(rms, 1.5);
}

// --- Presets and validation ------------------------------------------------

TEST(SimulatorScenarios, PresetsAreNamedAndUnknownNamesFail) {
  const auto names = scenario_names();
  for (const char* n : {"short-static", "short-kinematic", "slips", "day-1hz"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), n), names.end()) << n;
    EXPECT_FALSE(scenario_description(n).empty());
    Scenario s;
    EXPECT_EQ(preset_scenario(n, s), 0);
    EXPECT_EQ(s.name, n);
    EXPECT_EQ(validate_scenario(s), "");
  }
  Scenario s;
  EXPECT_EQ(preset_scenario("no-such", s), -1);
  SimFiles files;
  std::string error;
  EXPECT_EQ(simulate_preset("no-such", fs::temp_directory_path().string(), 1, files, error), -1);
  EXPECT_NE(error.find("no-such"), std::string::npos);
}

struct BadCase {
  const char* what;
  void (*spoil)(Scenario&);
};

class InvalidScenario : public ::testing::TestWithParam<BadCase> {};

// Values the simulator cannot use are refused with a reason, before any file
// is written.
TEST_P(InvalidScenario, IsRefused) {
  Scenario s;
  GetParam().spoil(s);
  EXPECT_FALSE(validate_scenario(s).empty()) << GetParam().what;
  TempDir dir("invalid");
  SimFiles files;
  std::string error;
  EXPECT_EQ(simulate(s, dir.sub("out").string(), 1, files, error), -1);
  EXPECT_FALSE(fs::exists(dir.sub("out")));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InvalidScenario,
    ::testing::Values(BadCase{"zero interval", [](Scenario& s) { s.interval_s = 0.0; }},
                      BadCase{"NaN duration", [](Scenario& s) { s.duration_s = std::nan(""); }},
                      BadCase{"cut-off 90", [](Scenario& s) { s.cutoff_deg = 90.0; }},
                      BadCase{"clock beyond 1 ms", [](Scenario& s) { s.rover_clock_drift = 1e-6; }},
                      BadCase{"PRN 20 as extra", [](Scenario& s) { s.extra_prn = 20; }},
                      BadCase{"base at the pole", [](Scenario& s) { s.base_llh[0] = 90.0; }},
                      BadCase{"negative gap",
                              [](Scenario& s) {
                                s.gaps.push_back({ROVER, 0.0, -1.0});
                              }},
                      BadCase{"negative orbit error", [](Scenario& s) { s.orbit_error_m = -1.0; }}),
    [](const ::testing::TestParamInfo<BadCase>& info) {
      std::string name = info.param.what;
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

}  // namespace
}  // namespace kinepost::sim
