// The multi-system simulation: every system's broadcast records against the
// simulator's truth (read from the written navigation file and evaluated
// here, independently of the simulator's own orbit code), the signals of
// each system rebuilt from the truth terms with their published
// frequencies, the GLONASS channel plan in the header, the number of
// satellites a receiver sees, and GPS-only files that did not change.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/gtime.hpp"
#include "rinex/rinex.hpp"
#include "satmodel/broadcast_orbit.hpp"
#include "sim/generator.hpp"
#include "sim/simulator.hpp"
#include "sim/systems.hpp"

namespace kinepost::sim {
namespace {

namespace fs = std::filesystem;

constexpr double PI_VALUE = 3.141592653589793;
constexpr double C_LIGHT = 299792458.0;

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

// Seconds since the GPS origin of a calendar epoch (in whatever time scale
// the calendar reads).
double seconds_of(const CalendarEpoch& e) {
  return time_diff_seconds(time_from_calendar(e), time_from_calendar(gps_time_origin()));
}

// One navigation record as the file holds it: system, number, epoch (s
// since the GPS origin, in the record's own time scale) and the values of
// its lines (clock line: 3, then four per broadcast orbit line).
struct NavRecord {
  char system = 'G';
  int number = 0;
  double epoch = 0.0;
  std::vector<double> v;
};

struct NavFile {
  int leap_seconds = 0;
  std::vector<NavRecord> records;
};

NavFile read_nav(const std::string& path) {
  NavFile nav;
  const auto lines = lines_of(slurp(path));
  std::size_t k = 0;
  for (; k < lines.size(); ++k) {
    if (lines[k].find("LEAP SECONDS") != std::string::npos)
      nav.leap_seconds = std::stoi(lines[k].substr(0, 6));
    if (lines[k].find("END OF HEADER") != std::string::npos) break;
  }
  for (++k; k < lines.size();) {
    const std::string& head = lines[k];
    NavRecord r;
    r.system = head[0];
    r.number = std::stoi(head.substr(1, 2));
    CalendarEpoch e{};
    std::istringstream fields(head.substr(4, 19));
    for (auto& f : e) fields >> f;
    r.epoch = seconds_of(e);
    for (int i = 0; i < 3; ++i) r.v.push_back(parse_fixed_number(head.c_str(), 23 + 19 * i, 19));
    const int orbit_lines = r.system == 'R' ? 3 : 7;
    for (int l = 1; l <= orbit_lines; ++l) {
      const std::string& line = lines[k + static_cast<std::size_t>(l)];
      for (int i = 0; i < 4; ++i) r.v.push_back(parse_fixed_number(line.c_str(), 4 + 19 * i, 19));
    }
    k += static_cast<std::size_t>(orbit_lines + 1);
    nav.records.push_back(r);
  }
  return nav;
}

// The published constants of each Kepler system's user algorithm, and its
// time scale: system time = GPS time + offset, system week = GPS week - weeks.
struct KeplerSystem {
  char letter;
  double gm, earth_rate, offset;
  int weeks;
};
constexpr KeplerSystem KEPLER_SYSTEMS[] = {
    {'G', 3.986005e14, 7.2921151467e-5, 0.0, 0},
    {'E', 3.986004418e14, 7.2921151467e-5, 0.0, 0},
    {'C', 3.986004418e14, 7.292115e-5, -14.0, 1356},
    {'J', 3.986005e14, 7.2921151467e-5, 0.0, 0},
};

// Position (earth-fixed) and clock of a Kepler record at t_gps (s since the
// GPS origin), the broadcast user algorithm with the relativistic term; for
// BeiDou's geostationary C01-C05 its form for them (B1I ICD 5.2.4.12).
void kepler_eval(const NavRecord& r, const KeplerSystem& sys, double t_gps,
                 std::array<double, 3>& pos, double& clock) {
  const auto& v = r.v;
  const double crs = v[4], dn = v[5], m0 = v[6], cuc = v[7], e = v[8], cus = v[9];
  const double sqrt_a = v[10], toe = v[11], cic = v[12], omega0 = v[13], cis = v[14];
  const double i0 = v[15], crc = v[16], w = v[17], omega_dot = v[18], idot = v[19];
  const double week = v[21];
  const double t = t_gps + sys.offset;  // the system's time scale
  const double toe_abs = (week + sys.weeks) * 604800.0 + toe;
  const double tk = t - toe_abs;
  const double a = sqrt_a * sqrt_a;
  const double n = std::sqrt(sys.gm / (a * a * a)) + dn;
  const double m = m0 + n * tk;
  double ea = m;
  for (int i = 0; i < 30; ++i) ea = m + e * std::sin(ea);
  const double nu = std::atan2(std::sqrt(1 - e * e) * std::sin(ea), std::cos(ea) - e);
  const double phi = nu + w;
  const double u = phi + cus * std::sin(2 * phi) + cuc * std::cos(2 * phi);
  const double rr = a * (1 - e * std::cos(ea)) + crs * std::sin(2 * phi) + crc * std::cos(2 * phi);
  const double inc = i0 + idot * tk + cis * std::sin(2 * phi) + cic * std::cos(2 * phi);
  const double x = rr * std::cos(u), y = rr * std::sin(u);
  const bool geo = r.system == 'C' && r.number <= 5;
  const double om = geo ? omega0 + omega_dot * tk - sys.earth_rate * toe
                        : omega0 + (omega_dot - sys.earth_rate) * tk - sys.earth_rate * toe;
  pos = {x * std::cos(om) - y * std::cos(inc) * std::sin(om),
         x * std::sin(om) + y * std::cos(inc) * std::cos(om), y * std::sin(inc)};
  if (geo) {
    const double f5 = -5.0 * PI_VALUE / 180.0, z = sys.earth_rate * tk;
    // Rx(f5) then Rz(z), both rotations of the coordinate frame.
    const std::array<double, 3> g = {pos[0], std::cos(f5) * pos[1] + std::sin(f5) * pos[2],
                                     -std::sin(f5) * pos[1] + std::cos(f5) * pos[2]};
    pos = {std::cos(z) * g[0] + std::sin(z) * g[1], -std::sin(z) * g[0] + std::cos(z) * g[1], g[2]};
  }
  const double dt = t - r.epoch;
  const double f = -2.0 * std::sqrt(sys.gm) / (C_LIGHT * C_LIGHT);
  clock = v[0] + v[1] * dt + v[2] * dt * dt + f * e * sqrt_a * std::sin(ea);
}

// GLONASS: the ICD's equations of motion (PZ-90: GM, J2, the earth's
// rotation, broadcast luni-solar accelerations) by 4th-order Runge-Kutta.
using State6 = std::array<double, 6>;
State6 glonass_rates(const State6& s, const std::array<double, 3>& acc) {
  constexpr double gm = 398600.4418e9, ae = 6378136.0, j2 = 1082625.75e-9, we = 7.292115e-5;
  const double r = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
  const double g = gm / (r * r * r);
  const double c = 1.5 * j2 * gm * ae * ae / std::pow(r, 5);
  const double zz = 5.0 * s[2] * s[2] / (r * r);
  return {s[3],
          s[4],
          s[5],
          -g * s[0] - c * s[0] * (1 - zz) + we * we * s[0] + 2 * we * s[4] + acc[0],
          -g * s[1] - c * s[1] * (1 - zz) + we * we * s[1] - 2 * we * s[3] + acc[1],
          -g * s[2] - c * s[2] * (3 - zz) + acc[2]};
}

State6 glonass_eval(const NavRecord& r, double dt) {
  State6 s{};
  std::array<double, 3> acc{};
  for (int axis = 0; axis < 3; ++axis) {
    s[static_cast<std::size_t>(axis)] = r.v[static_cast<std::size_t>(3 + 4 * axis)] * 1000.0;
    s[static_cast<std::size_t>(axis + 3)] = r.v[static_cast<std::size_t>(4 + 4 * axis)] * 1000.0;
    acc[static_cast<std::size_t>(axis)] = r.v[static_cast<std::size_t>(5 + 4 * axis)] * 1000.0;
  }
  const int steps = std::max(1, static_cast<int>(std::ceil(std::fabs(dt) / 30.0)));
  const double h = dt / steps;
  const auto add = [](const State6& a, const State6& b, double f) {
    State6 out{};
    for (std::size_t i = 0; i < 6; ++i) out[i] = a[i] + f * b[i];
    return out;
  };
  for (int i = 0; i < steps; ++i) {
    const State6 k1 = glonass_rates(s, acc);
    const State6 k2 = glonass_rates(add(s, k1, h / 2), acc);
    const State6 k3 = glonass_rates(add(s, k2, h / 2), acc);
    const State6 k4 = glonass_rates(add(s, k3, h), acc);
    for (std::size_t j = 0; j < 6; ++j) s[j] += h / 6 * (k1[j] + 2 * k2[j] + 2 * k3[j] + k4[j]);
  }
  return s;
}

Scenario five_systems(const std::string& preset) {
  Scenario s;
  EXPECT_EQ(preset_scenario(preset, s), 0);
  s.systems = {GnssSystem::Gps, GnssSystem::Glonass, GnssSystem::Galileo, GnssSystem::BeiDou,
               GnssSystem::Qzss};
  s.rinex_version = 3;
  return s;
}

class Written : public ::testing::Test {
 protected:
  void write(const Scenario& s, std::uint64_t seed) {
    dir_ = fs::temp_directory_path() / ("kinepost-simgnss-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    std::string error;
    ASSERT_EQ(simulate(s, dir_.string(), seed, files_, error), 0) << error;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
  SimFiles files_;
};

// Every record of every system, evaluated from the file at its reference
// time, a quarter spacing and half a spacing away, against the truth the
// observations were made of: cm-level agreement (Kepler systems: the
// truth is these records; GLONASS: the truth is the integrated orbit the
// state vectors were sampled from).
TEST_F(Written, BroadcastRecordsOfEverySystemReproduceTheTruth) {
  const Scenario s = five_systems("short-static");
  write(s, 3);
  const Simulation sim(s, 3);
  const NavFile nav = read_nav(files_.navigation);
  const double week_start = sim.start_week() * 604800.0;
  std::map<char, int> checked;
  std::map<char, double> worst_pos, worst_clock;
  for (const NavRecord& r : nav.records) {
    const auto system = system_from_letter(r.system);
    ASSERT_TRUE(system.has_value()) << r.system;
    if (r.system == 'R') {
      const double tb_gps = r.epoch + nav.leap_seconds;
      for (const double dt : {0.0, 450.0, -450.0, 900.0, -900.0}) {
        SatelliteState truth;
        ASSERT_TRUE(sim.true_state({*system, r.number}, tb_gps + dt - week_start, truth));
        const State6 st = glonass_eval(r, dt);
        const double d = std::hypot(st[0] - truth.position[0], st[1] - truth.position[1],
                                    st[2] - truth.position[2]);
        const double clock = r.v[0] + r.v[1] * dt;
        worst_pos['R'] = std::max(worst_pos['R'], d);
        worst_clock['R'] = std::max(worst_clock['R'], std::fabs(clock - truth.clock) * C_LIGHT);
      }
      ++checked['R'];
      continue;
    }
    const KeplerSystem* sys = nullptr;
    for (const auto& k : KEPLER_SYSTEMS)
      if (k.letter == r.system) sys = &k;
    ASSERT_NE(sys, nullptr);
    const double spacing = system_model(*system).ephemeris_spacing;
    const double toc_gps = r.epoch - sys->offset;
    for (const double frac : {0.0, 0.25, -0.25, 0.49, -0.49}) {
      const double t = toc_gps + frac * spacing;
      SatelliteState truth;
      ASSERT_TRUE(sim.true_state({*system, r.number}, t - week_start, truth));
      std::array<double, 3> p{};
      double clock = 0.0;
      kepler_eval(r, *sys, t, p, clock);
      const double d =
          std::hypot(p[0] - truth.position[0], p[1] - truth.position[1], p[2] - truth.position[2]);
      worst_pos[r.system] = std::max(worst_pos[r.system], d);
      worst_clock[r.system] =
          std::max(worst_clock[r.system], std::fabs(clock - truth.clock) * C_LIGHT);
    }
    ++checked[r.system];
  }
  for (const char letter : {'G', 'R', 'E', 'C', 'J'}) {
    std::printf("%c: %d records, worst 3D %.2e m, worst clock %.2e m\n", letter, checked[letter],
                worst_pos[letter], worst_clock[letter]);
    EXPECT_GT(checked[letter], 0) << letter;
    EXPECT_LT(worst_pos[letter], 0.01) << letter << " worst 3D difference (m)";
    EXPECT_LT(worst_clock[letter], 0.001) << letter << " worst clock difference (m)";
  }
  // The constellations: 31 GPS, 24 GLONASS, 24 Galileo, 32 BeiDou, 4 QZSS.
  std::map<char, std::set<int>> numbers;
  for (const NavRecord& r : nav.records) numbers[r.system].insert(r.number);
  EXPECT_EQ(numbers['G'].size(), 31u);
  EXPECT_EQ(numbers['R'].size(), 24u);
  EXPECT_EQ(numbers['E'].size(), 24u);
  EXPECT_EQ(numbers['C'].size(), 32u);
  EXPECT_EQ(numbers['J'].size(), 4u);
}

// The same records through the project's own navigation reader and
// broadcast orbits (satmodel/broadcast_orbit.hpp, with its selector,
// validity windows, GLONASS integration and BeiDou geostationary form):
// every simulated satellite of E, C, J and R at every 5 minutes of the
// hour agrees with the truth to a few millimetres.
TEST_F(Written, ProjectBroadcastOrbitsReproduceTheTruth) {
  const Scenario s = five_systems("short-static");
  write(s, 3);
  const Simulation sim(s, 3);
  ObsList obs;
  NavData nav;
  read_rinex_files({files_.navigation}, obs, nav);
  const BroadcastSelector selector(nav.broadcast);
  std::map<char, double> worst, worst_clock;
  std::map<char, int> count;
  for (const GnssSystem system :
       {GnssSystem::Glonass, GnssSystem::Galileo, GnssSystem::BeiDou, GnssSystem::Qzss}) {
    for (int number = 1; number <= 63; ++number) {
      for (double dt = 0.0; dt <= 3600.0; dt += 300.0) {
        const double t = sim.start_run() + dt;
        SatelliteState truth;
        if (!sim.true_state({system, number}, t, truth)) continue;
        double p[3], clock = 0.0;
        const char letter = system_letter(system);
        ASSERT_EQ(selector.position({system, number}, time_from_gps_week(sim.start_week(), t), p,
                                    &clock),
                  0)
            << letter << number << " at +" << dt << " s";
        const double d = std::hypot(p[0] - truth.position[0], p[1] - truth.position[1],
                                    p[2] - truth.position[2]);
        worst[letter] = std::max(worst[letter], d);
        worst_clock[letter] =
            std::max(worst_clock[letter], std::fabs(clock - truth.clock) * C_LIGHT);
        ++count[letter];
      }
    }
  }
  for (const char letter : {'R', 'E', 'C', 'J'}) {
    std::printf("%c: %d positions, worst 3D %.2e m, worst clock %.2e m\n", letter, count[letter],
                worst[letter], worst_clock[letter]);
    EXPECT_GT(count[letter], 0) << letter;
    EXPECT_LT(worst[letter], 0.01) << letter;
    EXPECT_LT(worst_clock[letter], 0.001) << letter;
  }
}

// The orbits have the sizes of their designs: semi-major axes, GLONASS
// radius and period, and geosynchronous satellites that stay over their
// longitudes.
TEST(MultiGnssOrbits, DesignSizes) {
  Scenario s = five_systems("short-static");
  s.duration_s = 86400.0;
  s.interval_s = 3600.0;
  const Simulation sim(s, 1);
  struct Case {
    Satellite sat;
    double radius_km, tolerance_km;
  };
  const Case cases[] = {
      {{GnssSystem::Galileo, 7}, 29600.0, 100.0}, {{GnssSystem::BeiDou, 21}, 27906.0, 100.0},
      {{GnssSystem::BeiDou, 39}, 42164.0, 140.0}, {{GnssSystem::Qzss, 3}, 42164.0, 20.0},
      {{GnssSystem::Glonass, 5}, 25510.0, 30.0},
  };
  for (const Case& c : cases) {
    for (double t = sim.start_run(); t < sim.start_run() + 86400.0; t += 3600.0) {
      SatelliteState st;
      ASSERT_TRUE(sim.true_state(c.sat, t, st));
      const double r = std::hypot(st.position[0], st.position[1], st.position[2]) / 1000.0;
      EXPECT_NEAR(r, c.radius_km, c.tolerance_km) << system_letter(c.sat.system) << c.sat.number;
    }
  }
  // J03 is geostationary over 127 degrees east, C01 over 140 and C05 over
  // 58.75 (their records in the geostationary form).
  struct Geo {
    Satellite sat;
    double longitude, max_z_km;
  };
  for (const Geo geo :
       {Geo{{GnssSystem::Qzss, 3}, 127.0, 60.0}, Geo{{GnssSystem::BeiDou, 1}, 140.0, 1200.0},
        Geo{{GnssSystem::BeiDou, 5}, 58.75, 1200.0}}) {
    for (double t = sim.start_run(); t < sim.start_run() + 86400.0; t += 1800.0) {
      SatelliteState st;
      ASSERT_TRUE(sim.true_state(geo.sat, t, st));
      EXPECT_NEAR(std::atan2(st.position[1], st.position[0]) * 180.0 / PI_VALUE, geo.longitude, 1.6)
          << system_letter(geo.sat.system) << geo.sat.number;
      EXPECT_NEAR(st.position[2] / 1000.0, 0.0, geo.max_z_km);
      EXPECT_NEAR(std::hypot(st.position[0], st.position[1], st.position[2]) / 1000.0, 42164.0,
                  40.0);
    }
  }
  // A GLONASS satellite is back over the same ground point after 17 orbits
  // (eight sidereal days); within one day it moves 2.125 revolutions, so
  // here only the period: 11 h 15 min 44 s, from the crossings of z = 0.
  SatelliteState a;
  std::vector<double> ascending;
  double last_z = 0.0;
  for (double t = sim.start_run(); t < sim.start_run() + 86400.0; t += 10.0) {
    ASSERT_TRUE(sim.true_state({GnssSystem::Glonass, 9}, t, a));
    if (t > sim.start_run() && last_z < 0.0 && a.position[2] >= 0.0) ascending.push_back(t);
    last_z = a.position[2];
  }
  ASSERT_GE(ascending.size(), 2u);
  // The draconic period of the earth-fixed crossings differs little from
  // the inertial one (the crossings are of the orbit plane).
  EXPECT_NEAR(ascending[1] - ascending[0], 40544.0, 120.0);
}

// Each signal rebuilt from the truth terms with the published carrier
// frequencies: the code and phase equations of generator.hpp, the
// ionosphere scaled by (1575.42 MHz / f)^2, the group delays as each
// system's clock defines them, GLONASS wavelengths of the channel.
TEST(MultiGnssSignals, CodeAndPhaseFollowEachSystemsFrequencies) {
  Scenario s = five_systems("short-kinematic");
  s.duration_s = 20.0;
  Simulation sim(s, 5);
  const std::map<int, int> glonass_channel = [&] {
    std::map<int, int> m;
    for (const auto& sc : sim.glonass_channels()) m[sc[0]] = sc[1];
    return m;
  }();
  struct Expected {
    double f1, f2, delay1, delay2;  // delays in units of the group delay
  };
  const auto expected = [&](const SimObservation& o) -> Expected {
    const double gamma = std::pow(1575.42 / 1227.60, 2);
    switch (o.system) {
      case GnssSystem::Gps:
      case GnssSystem::Qzss: return {1575.42e6, 1227.60e6, 1.0, gamma};
      case GnssSystem::Galileo: return {1575.42e6, 1176.45e6, 1.0, std::pow(1575.42 / 1176.45, 2)};
      case GnssSystem::BeiDou: return {1561.098e6, 1268.52e6, 1.0, 0.0};
      case GnssSystem::Glonass: {
        const int k = glonass_channel.at(o.prn);
        return {1602.0e6 + k * 0.5625e6, 1246.0e6 + k * 0.4375e6, 0.0, 0.0};
      }
    }
    return {};
  };
  std::map<GnssSystem, int> seen;
  double worst_code = 0.0, worst_phase = 0.0;
  sim.run([&](const SimEpoch& rover, const SimEpoch&) {
    for (const SimObservation& o : rover.sats) {
      ++seen[o.system];
      const Expected e = expected(o);
      const double common =
          o.range + C_LIGHT * (rover.receiver_clock - o.satellite_clock) + o.tropo;
      const std::array<double, 2> f = {e.f1, e.f2};
      const std::array<double, 2> delay = {e.delay1 * C_LIGHT * o.group_delay,
                                           e.delay2 * C_LIGHT * o.group_delay};
      for (std::size_t l = 0; l < 2; ++l) {
        const double iono = o.iono_l1 * std::pow(1575.42e6 / f[l], 2);
        const double code = common + delay[l] + iono + o.code_noise[l];
        const double lambda = C_LIGHT / f[l];
        const double phase = (common + delay[l] - iono + o.phase_noise[l]) / lambda +
                             static_cast<double>(o.ambiguity[l]);
        worst_code = std::max(worst_code, std::fabs(code - o.code[l]));
        worst_phase = std::max(worst_phase, std::fabs(phase - o.phase[l]));
      }
      if (o.system == GnssSystem::Glonass) {
        EXPECT_EQ(o.group_delay, 0.0);
      }
    }
  });
  for (const GnssSystem system : s.systems) EXPECT_GT(seen[system], 0) << system_letter(system);
  EXPECT_LT(worst_code, 1e-6);
  EXPECT_LT(worst_phase, 1e-5);
}

// The observation header: each system's codes, and the GLONASS slots with
// channels in -7..+6 where exactly the two antipodal satellites of a plane
// (four slots apart) share a channel, the same numbers as the navigation
// records carry.
TEST_F(Written, HeaderNamesEverySystemAndTheGlonassChannels) {
  const Scenario s = five_systems("short-static");
  write(s, 1);
  const auto lines = lines_of(slurp(files_.rover_obs));
  std::map<char, std::string> types;
  std::map<int, int> channel_of_slot;
  int announced = 0;
  bool cod_phs_bis = false;
  for (const std::string& line : lines) {
    if (line.find("END OF HEADER") != std::string::npos) break;
    const std::string label = line.size() > 60 ? line.substr(60) : "";
    if (label.rfind("SYS / # / OBS TYPES", 0) == 0) types[line[0]] = line.substr(0, 58);
    if (label.rfind("GLONASS COD/PHS/BIS", 0) == 0) cod_phs_bis = true;
    if (label.rfind("GLONASS SLOT / FRQ #", 0) == 0) {
      if (line[2] != ' ') announced = std::stoi(line.substr(0, 3));
      for (std::size_t i = 4; i + 6 <= 60; i += 7) {
        if (line[i] != 'R') continue;
        channel_of_slot[std::stoi(line.substr(i + 1, 2))] = std::stoi(line.substr(i + 4, 2));
      }
    }
  }
  EXPECT_NE(lines[0].find("M: MIXED"), std::string::npos);
  EXPECT_EQ(types['G'].substr(0, 22), "G    4 C1C C2W L1C L2W");
  EXPECT_EQ(types['R'].substr(0, 22), "R    4 C1C C2P L1C L2P");
  EXPECT_EQ(types['E'].substr(0, 22), "E    4 C1C C5Q L1C L5Q");
  EXPECT_EQ(types['C'].substr(0, 22), "C    4 C2I C6I L2I L6I");
  EXPECT_EQ(types['J'].substr(0, 22), "J    4 C1C C2L L1C L2L");
  EXPECT_TRUE(cod_phs_bis);
  EXPECT_EQ(announced, 24);
  ASSERT_EQ(channel_of_slot.size(), 24u);
  std::map<int, std::vector<int>> slots_of_channel;
  for (const auto& [slot, channel] : channel_of_slot) {
    EXPECT_GE(channel, -7);
    EXPECT_LE(channel, 6);
    slots_of_channel[channel].push_back(slot);
  }
  for (const auto& [channel, slots] : slots_of_channel) {
    ASSERT_EQ(slots.size(), 2u) << "channel " << channel;
    EXPECT_EQ(slots[1] - slots[0], 4) << "channel " << channel;
    EXPECT_EQ((slots[0] - 1) / 8, (slots[1] - 1) / 8) << "channel " << channel;
  }
  for (const NavRecord& r : read_nav(files_.navigation).records)
    if (r.system == 'R') {
      EXPECT_EQ(static_cast<int>(r.v[10]), channel_of_slot[r.number]);
    }
  // Every satellite line of the data starts with a letter of the header.
  int sat_lines = 0;
  bool data = false;
  for (const std::string& line : lines) {
    if (data && !line.empty() && line[0] != '>') {
      EXPECT_EQ(types.count(line[0]), 1u) << line;
      ++sat_lines;
    }
    if (line.find("END OF HEADER") != std::string::npos) data = true;
  }
  EXPECT_GT(sat_lines, 0);
}

// At a mid-latitude site away from the geostationary and inclined
// geosynchronous satellites (Denver) five systems give 25-35 satellites
// above 10 degrees at every quarter hour of a day; Munich sees one BeiDou
// geostationary satellite more (C05 over 58.75 degrees east), and Tokyo,
// under all the regional satellites (BeiDou's geostationary and inclined
// geosynchronous ones, QZSS), up to ten more.
TEST(MultiGnssSky, FiveSystemsGiveTwentyFiveToThirtyFiveSatellites) {
  struct Site {
    const char* name;
    double lat, lon;
    int fewest, most;
  };
  for (const Site site :
       {Site{"Denver", 39.74, -104.99, 25, 35}, Site{"Munich", 48.15, 11.57, 25, 36},
        Site{"Tokyo", 35.68, 139.77, 30, 45}}) {
    Scenario s = five_systems("short-static");
    s.base_llh = {site.lat, site.lon, 500.0};
    s.duration_s = 86400.0;
    s.interval_s = 900.0;
    s.cutoff_deg = 10.0;
    Simulation sim(s, 1);
    int fewest = 1000, most = 0;
    sim.run([&](const SimEpoch&, const SimEpoch& base) {
      const int n = static_cast<int>(base.sats.size());
      fewest = std::min(fewest, n);
      most = std::max(most, n);
    });
    EXPECT_GE(fewest, site.fewest) << site.name;
    EXPECT_LE(most, site.most) << site.name;
    std::printf("%s: %d-%d satellites above 10 degrees\n", site.name, fewest, most);
  }
}

// 64-bit FNV-1a of a file's bytes.
std::uint64_t fnv1a(const std::string& text) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (const unsigned char c : text) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return h;
}

// Hashes of the GPS-only files of the slips scenario with orbit errors, P1
// and five random slips, seed 1 (RINEX 2.11 and 3.04).
constexpr std::uint64_t ROVER_2 = 0x312c9d5abd2d7ab5ULL;
constexpr std::uint64_t BASE_2 = 0xd82ea7834c7ca943ULL;
constexpr std::uint64_t NAV_2 = 0xe1c3b63be9fd2049ULL;
constexpr std::uint64_t TRUTH_2 = 0x1eb574337f1fba79ULL;
constexpr std::uint64_t ROVER_3 = 0xbd6023def60371c6ULL;
constexpr std::uint64_t BASE_3 = 0x3c844c3802cb5c3cULL;
constexpr std::uint64_t NAV_3 = 0x27a78567b55150d5ULL;
constexpr std::uint64_t TRUTH_3 = 0x4f28daaeec5dca80ULL;

// GPS-only output is what it was before the other systems existed: the
// hashes of the slips scenario's files (every fault kind, orbit errors,
// P1), written by the GPS-only simulator, in both RINEX versions; and
// naming GPS explicitly changes nothing.
TEST_F(Written, GpsOnlyFilesAreUnchanged) {
  Scenario s;
  ASSERT_EQ(preset_scenario("slips", s), 0);
  s.orbit_error_m = 2.0;
  s.write_p1 = true;
  s.random_slips = 5;
  struct Pinned {
    int version;
    std::uint64_t rover, base, nav, truth;
  };
  const Pinned pins[] = {
      {2, ROVER_2, BASE_2, NAV_2, TRUTH_2},
      {3, ROVER_3, BASE_3, NAV_3, TRUTH_3},
  };
  for (const Pinned& p : pins) {
    s.rinex_version = p.version;
    write(s, 1);
    EXPECT_EQ(fnv1a(slurp(files_.rover_obs)), p.rover) << "RINEX " << p.version;
    EXPECT_EQ(fnv1a(slurp(files_.base_obs)), p.base) << "RINEX " << p.version;
    EXPECT_EQ(fnv1a(slurp(files_.navigation)), p.nav) << "RINEX " << p.version;
    EXPECT_EQ(fnv1a(slurp(files_.truth)), p.truth) << "RINEX " << p.version;
  }
}

// Systems other than GPS need RINEX 3, BeiDou a start after its time began,
// and a list names each system once.
TEST(MultiGnssScenario, Validation) {
  Scenario s;
  ASSERT_EQ(preset_scenario("short-static", s), 0);
  s.systems = {GnssSystem::Gps, GnssSystem::Galileo};
  EXPECT_NE(validate_scenario(s).find("RINEX 3"), std::string::npos);
  s.rinex_version = 3;
  EXPECT_EQ(validate_scenario(s), "");
  s.systems = {GnssSystem::Galileo, GnssSystem::Galileo};
  EXPECT_NE(validate_scenario(s), "");
  s.systems = {};
  EXPECT_NE(validate_scenario(s), "");
  s.systems = {GnssSystem::BeiDou};
  s.start = {2005, 6, 1, 0, 0, 0};
  EXPECT_NE(validate_scenario(s).find("BeiDou"), std::string::npos);

  std::string error;
  const auto list = parse_system_list("C,G,E,J,R", error);
  EXPECT_EQ(list,
            (std::vector<GnssSystem>{GnssSystem::Gps, GnssSystem::Glonass, GnssSystem::Galileo,
                                     GnssSystem::BeiDou, GnssSystem::Qzss}));
  EXPECT_EQ(parse_system_list("GEC", error).size(), 3u);
  EXPECT_TRUE(parse_system_list("G,S", error).empty());
  EXPECT_NE(error.find("'S'"), std::string::npos);
  EXPECT_TRUE(parse_system_list(",", error).empty());
}

// A run of one system other than GPS: its file type, and no GPS in it.
TEST_F(Written, GalileoAloneWritesAGalileoFile) {
  Scenario s;
  ASSERT_EQ(preset_scenario("short-static", s), 0);
  s.systems = {GnssSystem::Galileo};
  s.rinex_version = 3;
  s.duration_s = 600.0;
  write(s, 1);
  for (const std::string& path : {files_.rover_obs, files_.navigation}) {
    const auto lines = lines_of(slurp(path));
    EXPECT_NE(lines[0].find("E: GALILEO"), std::string::npos) << path;
    std::set<char> starts;
    bool data = false;
    for (const std::string& line : lines) {
      if (data && !line.empty() && line[0] != ' ' && line[0] != '>') starts.insert(line[0]);
      if (line.find("END OF HEADER") != std::string::npos) data = true;
    }
    EXPECT_EQ(starts, std::set<char>{'E'}) << path;
  }
}

}  // namespace
}  // namespace kinepost::sim
