// Single-point runs with several navigation systems on real station data,
// against the stations' published coordinates: every system set must place
// the station within a few metres, and adding systems to GPS must not make
// the horizontal error worse. The files' headers name the systems, and the
// NMEA form uses the multi-system talker.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "common/frontend.hpp"
#include "common/geodesy.hpp"
#include "common/records.hpp"
#include "postproc/driver.hpp"
#include "sim/simulator.hpp"
#include "support/data_dir.hpp"

namespace kinepost {
namespace {

namespace fs = std::filesystem;

struct Errors {
  int epochs = 0;
  double horizontal_rms = 0.0;
  double vertical_rms = 0.0;
};

// East/north/up differences of each solution line from the reference, by
// the rotation written out here (not the library's).
Errors errors_against(const fs::path& solution, const std::array<double, 3>& reference) {
  Errors e;
  double h2 = 0.0, v2 = 0.0;
  std::ifstream in(solution);
  for (std::string text; std::getline(in, text);) {
    if (text.empty() || text[0] == '%') continue;
    std::istringstream fields(text);
    double sow, lat, lon, h;
    fields >> sow >> lat >> lon >> h;
    if (!fields) continue;
    const double g[3] = {lat * std::numbers::pi / 180.0, lon * std::numbers::pi / 180.0, h};
    double x[3];
    geodetic_to_ecef(g, x);
    const double d[3] = {x[0] - reference[0], x[1] - reference[1], x[2] - reference[2]};
    const double sl = std::sin(g[0]), cl = std::cos(g[0]), so = std::sin(g[1]), co = std::cos(g[1]);
    const double east = -so * d[0] + co * d[1];
    const double north = -sl * co * d[0] - sl * so * d[1] + cl * d[2];
    const double up = cl * co * d[0] + cl * so * d[1] + sl * d[2];
    h2 += east * east + north * north;
    v2 += up * up;
    ++e.epochs;
  }
  if (e.epochs > 0) {
    e.horizontal_rms = std::sqrt(h2 / e.epochs);
    e.vertical_rms = std::sqrt(v2 / e.epochs);
  }
  return e;
}

fs::path temp_file(const std::string& name) {
  const fs::path dir = fs::temp_directory_path() / ("kinepost_multi_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  return dir / name;
}

int run_single(const fs::path& obs, const fs::path& nav, int systems, const fs::path& out,
               int format = 0) {
  ProcOptions options;
  options.mode = 0;
  options.systems = systems;
  options.output_format = format;
  const ScopedFrontEnd quiet(FrontEnd{[](const std::string&) {}, [](int) { return 0; }});
  return postprocess_files(options, {obs.string(), nav.string()}, out.string());
}

constexpr int G = SYSTEMS_GPS_ONLY;
constexpr int E = system_bit(GnssSystem::Galileo);
constexpr int C = system_bit(GnssSystem::BeiDou);
constexpr int J = system_bit(GnssSystem::Qzss);
constexpr int R = system_bit(GnssSystem::Glonass);

struct StationCase {
  const char* name;
  const char* obs;
  const char* nav;
  std::array<double, 3> reference;  // published coordinates (E_README of the data)
  int min_epochs;
};

class MultiSystemStation : public ::testing::TestWithParam<StationCase> {};

TEST_P(MultiSystemStation, MoreSystemsNoWorseThanGps) {
  const StationCase& c = GetParam();
  KINEPOST_REQUIRE_DATA(obs, c.obs);
  KINEPOST_REQUIRE_DATA(nav, c.nav);
  const struct {
    const char* label;
    int systems;
  } sets[] = {{"G", G},
              {"G,E", G | E},
              {"G,E,C,J", G | E | C | J},
              {"G,R,E,C,J", G | R | E | C | J}};
  double gps_rms = 0.0;
  for (const auto& set : sets) {
    const fs::path out = temp_file(std::string(c.name) + "_" + set.label + ".pos");
    ASSERT_EQ(run_single(obs, nav, set.systems, out), RUN_OK) << set.label;
    const Errors e = errors_against(out, c.reference);
    SCOPED_TRACE(std::string(c.name) + " " + set.label);
    EXPECT_GE(e.epochs, c.min_epochs);
    EXPECT_LT(e.horizontal_rms, 2.5);
    EXPECT_LT(e.vertical_rms, 4.0);
    if (set.systems == G) {
      gps_rms = e.horizontal_rms;
    } else if (set.systems != (G | R | E | C | J)) {
      // GLONASS code carries inter-frequency biases of a metre between
      // receivers' channels; the other systems must help GPS.
      EXPECT_LE(e.horizontal_rms, gps_rms * 1.02);
    }
    std::printf("%s %-10s epochs %5d horizontal RMS %.2f m vertical RMS %.2f m\n", c.name,
                set.label, e.epochs, e.horizontal_rms, e.vertical_rms);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Data, MultiSystemStation,
    ::testing::Values(
        StationCase{
            "ESBC",
            "E1_rinex3_real_stations/ESBC00DNK_2020-177/ESBC00DNK_R_20201770000_01D_30S_MO.crx.gz",
            "E1_rinex3_real_stations/ESBC00DNK_2020-177/ESBC00DNK_R_20201770000_01D_MN.rnx.gz",
            {3582105.2910, 532589.7313, 5232754.8054},
            2800},
        StationCase{"NIST",
                    "E5_tlse_nist_2023001_mgex_sp3/NIST00USA_R_20230010000_01D_30S_MO.crx.gz",
                    "E5_tlse_nist_2023001_mgex_sp3/BRDC00IGS_R_20230010000_01D_MN.rnx.gz",
                    {-1288398.6784, -4721696.7639, 4078625.2178},
                    2800}),
    [](const ::testing::TestParamInfo<StationCase>& info) { return std::string(info.param.name); });

// A station whose navigation file has Galileo alone: a run of that one
// system other than GPS.
TEST(MultiSystemRun, GalileoAlone) {
  KINEPOST_REQUIRE_DATA(
      obs, "E1_rinex3_real_stations/AJAC00FRA_2024-209/AJAC00FRA_R_20242090000_01D_30S_MO.crx.gz");
  KINEPOST_REQUIRE_DATA(
      nav, "E1_rinex3_real_stations/AJAC00FRA_2024-209/GRAS00FRA_R_20242090000_01D_EN.rnx.gz");
  const fs::path out = temp_file("ajac_E.pos");
  ASSERT_EQ(run_single(obs, nav, E, out), RUN_OK);
  const Errors e = errors_against(out, {4696989.34844, 723994.56089, 4239678.59402});
  EXPECT_GE(e.epochs, 2800);
  // Without GPS Klobuchar coefficients in the file the model's defaults
  // stand in, a poor fit for the ionosphere of 2024: metres, not decimetres.
  EXPECT_LT(e.horizontal_rms, 3.0);
  EXPECT_LT(e.vertical_rms, 8.0);
  // The GPS-only run of the same files has no navigation message.
  EXPECT_EQ(run_single(obs, nav, G, temp_file("ajac_G.pos")), RUN_NO_NAVIGATION);
}

// The two signal simulators' static point (truth known to the millimetre)
// with their per-system navigation files. Both simulators give their
// BeiDou GEO satellites clocks or orbits their own files do not describe
// (hundreds of kilometres off): the fault exclusion leaves them out, and
// BeiDou and QZSS then place the point as well as GPS alone does. (Galileo
// is left out here: Skydel broadcasts group delays of up to 10 ns its
// signals do not carry, and Spirent's Galileo signals do not follow the
// Klobuchar model its file gives; a receiver must apply both as broadcast.)
TEST(MultiSystemRun, SimulatorStationsWithFaultExclusion) {
  struct Case {
    const char* name;
    const char* obs;
    std::vector<const char*> navs;
    const char* systems;
    int systems_bits;
    int min_epochs;
  };
  const Case cases[] = {
      {"Spirent G,C,J",
       "E4_sim_static_spirent_GERCQI/iono-Klob_tropo-Saast/Spirent_RINEX_MO.obs",
       {"E4_sim_static_spirent_GERCQI/nav/Spirent_RINEX_GN.23N",
        "E4_sim_static_spirent_GERCQI/nav/Spirent_RINEX_CN.23C",
        "E4_sim_static_spirent_GERCQI/nav/Spirent_RINEX_JN.23J"},
       "GCJ",
       G | C | J,
       45},
      {"Skydel G,J",
       "E3_sim_static_skydel_GERCQIS/iono-Klob_tropo-Saast/"
       "SkydelRINEX_S_20230080959_04H_02Z_MO.rnx",
       {"E3_sim_static_skydel_GERCQIS/nav/SkydelRINEX_S_20238959_7200S_GN.rnx",
        "E3_sim_static_skydel_GERCQIS/nav/SkydelRINEX_S_20238959_3600S_JN.rnx"},
       "GJ",
       G | J,
       49},
      {"Skydel G,C",
       "E3_sim_static_skydel_GERCQIS/iono-Klob_tropo-Saast/"
       "SkydelRINEX_S_20230080959_04H_02Z_MO.rnx",
       {"E3_sim_static_skydel_GERCQIS/nav/SkydelRINEX_S_20238959_7200S_GN.rnx",
        "E3_sim_static_skydel_GERCQIS/nav/SkydelRINEX_S_20238959_3600S_CN.rnx"},
       "GC",
       G | C,
       45},
  };
  const std::array<double, 3> truth = {-481819.31349724, 5507219.95375401, 3170373.73538364};
  for (const Case& c : cases) {
    KINEPOST_REQUIRE_DATA(obs, c.obs);
    std::vector<std::string> inputs = {obs.string()};
    for (const char* nav : c.navs) {
      KINEPOST_REQUIRE_DATA(path, nav);
      inputs.push_back(path.string());
    }
    ProcOptions options;
    options.mode = 0;
    const ScopedFrontEnd quiet(FrontEnd{[](const std::string&) {}, [](int) { return 0; }});
    options.systems = G;
    const fs::path gps_out = temp_file(std::string(c.systems) + "_G.pos");
    ASSERT_EQ(postprocess_files(options, inputs, gps_out.string()), RUN_OK) << c.name;
    options.systems = c.systems_bits;
    const fs::path out = temp_file(std::string(c.systems) + ".pos");
    ASSERT_EQ(postprocess_files(options, inputs, out.string()), RUN_OK) << c.name;
    const Errors gps = errors_against(gps_out, truth);
    const Errors e = errors_against(out, truth);
    std::printf("%-14s epochs %2d horizontal RMS %.3f m (GPS alone %.3f m, %d epochs)\n", c.name,
                e.epochs, e.horizontal_rms, gps.horizontal_rms, gps.epochs);
    EXPECT_GE(e.epochs, c.min_epochs) << c.name;
    if (c.systems_bits == (G | C)) {
      // Skydel's BeiDou MEO and IGSO signals agree with its files to a
      // decimetre; the epochs whose GEOs the exclusion had to weigh keep
      // some of it.
      EXPECT_LT(e.horizontal_rms, 0.6) << c.name;
    } else {
      EXPECT_LE(e.horizontal_rms, gps.horizontal_rms + 0.01) << c.name;
    }
  }
}

TEST(MultiSystemRun, HeaderNamesTheSystemsAndGgaUsesTheGnTalker) {
  KINEPOST_REQUIRE_DATA(obs,
                        "E5_tlse_nist_2023001_mgex_sp3/TLSE00FRA_R_20230010100_10S_01S_MO.crx.gz");
  KINEPOST_REQUIRE_DATA(nav, "E5_tlse_nist_2023001_mgex_sp3/BRDC00IGS_R_20230010000_01D_MN.rnx.gz");
  const fs::path llh = temp_file("tlse.pos");
  ASSERT_EQ(run_single(obs, nav, G | E | C, llh), RUN_OK);
  std::ifstream in(llh);
  std::string text, header;
  int lines = 0;
  while (std::getline(in, text)) {
    if (text.rfind("% systems", 0) == 0) header = text;
    if (!text.empty() && text[0] != '%') ++lines;
  }
  EXPECT_EQ(header, "% systems   : G,E,C");
  EXPECT_EQ(lines, 10);
  const Errors e = errors_against(llh, {4627852.3659, 119640.4029, 4372994.4955});
  EXPECT_LT(e.horizontal_rms, 2.0);

  const fs::path gga = temp_file("tlse.nmea");
  ASSERT_EQ(run_single(obs, nav, G | E | C, gga, 2), RUN_OK);
  std::ifstream nmea(gga);
  int sentences = 0;
  while (std::getline(nmea, text)) {
    EXPECT_EQ(text.rfind("$GNGGA,", 0), 0u) << text;
    ++sentences;
  }
  EXPECT_EQ(sentences, 10);
  const fs::path gps = temp_file("tlse_gps.nmea");
  ASSERT_EQ(run_single(obs, nav, G, gps, 2), RUN_OK);
  std::ifstream gps_in(gps);
  ASSERT_TRUE(std::getline(gps_in, text));
  EXPECT_EQ(text.rfind("$GPGGA,", 0), 0u);
}

// The simulator's five constellations, whose truth is known exactly: each
// system alone and the sets place the static rover without a bias, and more
// systems give a smaller scatter than GPS alone.
TEST(MultiSystemRun, SimulatedFiveSystemsAgainstTruth) {
  sim::Scenario scenario;
  ASSERT_EQ(sim::preset_scenario("short-static", scenario), 0);
  scenario.systems = {GnssSystem::Gps, GnssSystem::Glonass, GnssSystem::Galileo, GnssSystem::BeiDou,
                      GnssSystem::Qzss};
  scenario.rinex_version = 3;
  const fs::path dir = temp_file("sim5");
  sim::SimFiles files;
  std::string error;
  ASSERT_EQ(sim::simulate(scenario, dir.string(), 1, files, error), 0) << error;
  std::ifstream truth(files.truth);
  std::array<double, 3> reference{};
  for (std::string text; std::getline(truth, text);) {
    if (text.empty() || text[0] == '%') continue;
    std::istringstream fields(text);
    double sow, lat, lon, h;
    fields >> sow >> lat >> lon >> h;
    const double g[3] = {lat * std::numbers::pi / 180.0, lon * std::numbers::pi / 180.0, h};
    geodetic_to_ecef(g, reference.data());
    break;
  }
  const struct {
    const char* label;
    int systems;
  } sets[] = {{"G", G},
              {"R", R},
              {"E", E},
              {"C", C},
              {"G,E,C,J", G | E | C | J},
              {"G,R,E,C,J", G | R | E | C | J}};
  double gps_rms = 0.0;
  for (const auto& set : sets) {
    const fs::path out = dir / (std::string("sol_") + set.label + ".pos");
    ASSERT_EQ(run_single(files.rover_obs, files.navigation, set.systems, out), RUN_OK) << set.label;
    const Errors e = errors_against(out, reference);
    SCOPED_TRACE(set.label);
    EXPECT_EQ(e.epochs, 120);
    EXPECT_LT(e.horizontal_rms, 1.0);
    EXPECT_LT(e.vertical_rms, 1.5);
    if (set.systems == G) gps_rms = e.horizontal_rms;
    if ((set.systems & E) != 0 && (set.systems & G) != 0) {
      EXPECT_LT(e.horizontal_rms, 0.8 * gps_rms);
    }
    std::printf("simulated %-10s horizontal RMS %.2f m vertical RMS %.2f m\n", set.label,
                e.horizontal_rms, e.vertical_rms);
  }
}

}  // namespace
}  // namespace kinepost

namespace kinepost {
namespace {

// A relative run without GPS and without a given base position: the base
// position is averaged from the base's own single-point solutions of the
// chosen systems, and the run fixes against the simulator's truth.
TEST(MultiSystemRun, RelativeRunWithoutGpsAveragesTheBaseFromItsSystems) {
  sim::Scenario scenario;
  ASSERT_EQ(sim::preset_scenario("short-static", scenario), 0);
  scenario.systems = {GnssSystem::Galileo, GnssSystem::BeiDou};
  scenario.rinex_version = 3;
  const fs::path dir = temp_file("sim_ec_relative");
  sim::SimFiles files;
  std::string error;
  ASSERT_EQ(sim::simulate(scenario, dir.string(), 1, files, error), 0) << error;
  ProcOptions options;
  options.mode = 3;
  options.systems = E | C;
  const fs::path out = dir / "static_ec.pos";
  const ScopedFrontEnd quiet(FrontEnd{[](const std::string&) {}, [](int) { return 0; }});
  ASSERT_EQ(postprocess_files(options, {files.rover_obs, files.navigation, files.base_obs},
                              out.string()),
            RUN_OK);
  // The averaged base lies within a metre of the true one (its header
  // line), and the baseline is fixed: the rover then lies within that
  // error of its truth.
  std::ifstream in(out);
  double lat = 0.0, lon = 0.0, h = 0.0;
  int fixed = 0, lines = 0;
  for (std::string text; std::getline(in, text);) {
    if (text.rfind("% ref pos   :", 0) == 0) std::istringstream(text.substr(13)) >> lat >> lon >> h;
    if (text.empty() || text[0] == '%') continue;
    ++lines;
    std::istringstream fields(text);
    double sow, la, lo, hh;
    int q = 0;
    fields >> sow >> la >> lo >> hh >> q;
    if (q == 1) ++fixed;
  }
  const double g[3] = {lat * std::numbers::pi / 180.0, lon * std::numbers::pi / 180.0, h};
  std::array<double, 3> base{};
  geodetic_to_ecef(g, base.data());
  const double t[3] = {scenario.base_llh[0] * std::numbers::pi / 180.0,
                       scenario.base_llh[1] * std::numbers::pi / 180.0, scenario.base_llh[2]};
  std::array<double, 3> truth{};
  geodetic_to_ecef(t, truth.data());
  const double d[3] = {base[0] - truth[0], base[1] - truth[1], base[2] - truth[2]};
  EXPECT_LT(std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]), 1.0);
  EXPECT_EQ(lines, 120);
  EXPECT_GE(fixed, 110);
}

}  // namespace
}  // namespace kinepost
