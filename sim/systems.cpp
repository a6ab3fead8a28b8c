// System models and the Kepler constellations of Galileo, BeiDou and QZSS
// (see systems.hpp).
#include "sim/systems.hpp"

#include <cmath>

#include "common/constants.hpp"

#include "sim/random.hpp"

namespace kinepost::sim {
namespace {

constexpr double DEG = PI / 180.0;
constexpr double GEOSYNC_RADIUS = 42164.17e3;  // m, a revolution per sidereal day

// F = -2 sqrt(GM) / c^2 of the relativistic clock term.
double relativity_constant(double gm) {
  return -2.0 * std::sqrt(gm) / (SPEED_OF_LIGHT * SPEED_OF_LIGHT);
}

// (f1 / f2)^2 of two carriers.
constexpr double ratio_squared(double f1, double f2) { return (f1 / f2) * (f1 / f2); }

const std::array<SystemModel, GNSS_SYSTEM_COUNT>& models() {
  static const std::array<SystemModel, GNSS_SYSTEM_COUNT> table = [] {
    std::array<SystemModel, GNSS_SYSTEM_COUNT> t{};
    SystemModel& g = t[static_cast<int>(GnssSystem::Gps)];
    g.system = GnssSystem::Gps;
    g.ephemeris_spacing = EPHEMERIS_SPACING;
    g.code_codes = {"C1C", "C2W"};
    g.phase_codes = {"L1C", "L2W"};
    g.delay_factor = {1.0, GAMMA_L2};

    SystemModel& r = t[static_cast<int>(GnssSystem::Glonass)];
    r.system = GnssSystem::Glonass;
    r.ephemeris_spacing = 1800.0;
    r.code_codes = {"C1C", "C2P"};
    r.phase_codes = {"L1C", "L2P"};
    r.delay_factor = {0.0, 0.0};

    SystemModel& e = t[static_cast<int>(GnssSystem::Galileo)];
    e.system = GnssSystem::Galileo;
    e.kepler = {GALILEO_GM, GALILEO_EARTH_RATE, relativity_constant(GALILEO_GM)};
    e.ephemeris_spacing = 600.0;
    e.code_codes = {"C1C", "C5Q"};
    e.phase_codes = {"L1C", "L5Q"};
    e.delay_factor = {1.0, ratio_squared(FREQ_GAL_E1, FREQ_GAL_E5A)};

    SystemModel& c = t[static_cast<int>(GnssSystem::BeiDou)];
    c.system = GnssSystem::BeiDou;
    c.kepler = {BEIDOU_GM, BEIDOU_EARTH_RATE, relativity_constant(BEIDOU_GM)};
    c.time_offset = BDT_MINUS_GPST;
    c.week_offset = BDT_WEEK_OFFSET;
    c.ephemeris_spacing = 3600.0;
    c.code_codes = {"C2I", "C6I"};
    c.phase_codes = {"L2I", "L6I"};
    c.delay_factor = {1.0, 0.0};  // the broadcast clock refers to B3I

    SystemModel& j = t[static_cast<int>(GnssSystem::Qzss)];
    j.system = GnssSystem::Qzss;
    j.ephemeris_spacing = 3600.0;
    j.code_codes = {"C1C", "C2L"};
    j.phase_codes = {"L1C", "L2L"};
    j.delay_factor = {1.0, GAMMA_L2};
    return t;
  }();
  return table;
}

// Orbit and clock elements of one satellite of a design: a, e, i, earth-
// fixed node and argument of latitude at run second 0, perigee; the rest
// drawn at broadcast-like sizes.
SatelliteModel kepler_satellite(Random& rng, int number, double a, double ecc, double incl,
                                double node, double latitude_arg, double perigee) {
  SatelliteModel s;
  s.prn = number;
  s.iode_base = static_cast<int>(rng.integer(0, 200));
  s.sqrt_a = std::sqrt(a);
  s.eccentricity = ecc;
  s.inclination = incl;
  s.node = std::remainder(node, 2.0 * PI);
  s.perigee = perigee;
  s.mean_anomaly = std::remainder(latitude_arg - perigee, 2.0 * PI);
  s.mean_motion_delta = rng.uniform(-1.0e-9, 3.0e-9);
  s.node_rate = rng.uniform(-6.0e-9, -2.0e-9);
  s.inclination_rate = rng.uniform(-3.0e-10, 3.0e-10);
  s.crc = rng.uniform(100.0, 300.0);
  s.crs = rng.uniform(-80.0, 80.0);
  s.cuc = rng.uniform(-4.0e-6, 4.0e-6);
  s.cus = rng.uniform(-8.0e-6, 8.0e-6);
  s.cic = rng.uniform(-1.5e-7, 1.5e-7);
  s.cis = rng.uniform(-1.5e-7, 1.5e-7);
  const double sign = rng.uniform() < 0.5 ? -1.0 : 1.0;
  s.clock_bias = sign * rng.uniform(1.0e-6, 5.0e-4);
  s.clock_drift = rng.uniform(-6.0e-12, 6.0e-12);
  s.group_delay = std::round(rng.uniform(-1.0e-8, 1.0e-8) * 1e11) * 1e-11;
  s.group_delay2 = std::round(rng.uniform(-1.0e-8, 1.0e-8) * 1e11) * 1e-11;
  return s;
}

// A Walker T/P/F design: P planes with nodes 360/P apart, T/P satellites
// 360 P / T apart within a plane, neighbouring planes shifted by F 360 / T.
void walker(Random& rng, std::vector<SatelliteModel>& out, const std::vector<int>& numbers,
            int planes, int phasing, double radius, double incl, double first_node) {
  const int total = static_cast<int>(numbers.size());
  const int per_plane = total / planes;
  for (int plane = 0; plane < planes; ++plane) {
    for (int slot = 0; slot < per_plane; ++slot) {
      const double node = (first_node + plane * 360.0 / planes + rng.uniform(-0.5, 0.5)) * DEG;
      const double u =
          (slot * 360.0 / per_plane + plane * phasing * 360.0 / total + rng.uniform(-1.0, 1.0)) *
          DEG;
      const double a = radius + rng.uniform(-1500.0, 1500.0);
      out.push_back(
          kepler_satellite(rng, numbers[static_cast<std::size_t>(plane * per_plane + slot)], a,
                           rng.uniform(0.0002, 0.003), (incl + rng.uniform(-0.5, 0.5)) * DEG, node,
                           u, rng.uniform(-PI, PI)));
    }
  }
}

// Inclined geosynchronous satellites sharing one ground track over
// centre_lon: arguments of latitude 360/n apart and each node so that the
// satellite crosses the equator northwards at centre_lon (node + u at
// run second 0, the earth turning as fast as the satellite moves).
void geosynchronous(Random& rng, std::vector<SatelliteModel>& out, const std::vector<int>& numbers,
                    double incl, double ecc, double perigee, double centre_lon) {
  const int n = static_cast<int>(numbers.size());
  for (int k = 0; k < n; ++k) {
    const double u = (k * 360.0 / n + 20.0) * DEG;
    SatelliteModel s = kepler_satellite(rng, numbers[static_cast<std::size_t>(k)], GEOSYNC_RADIUS,
                                        ecc, incl * DEG, centre_lon * DEG - u, u, perigee * DEG);
    s.mean_motion_delta = 0.0;
    out.push_back(s);
  }
}

}  // namespace

const SystemModel& system_model(GnssSystem system) {
  return models()[static_cast<std::size_t>(system)];
}

double signal_frequency(GnssSystem system, int signal, int channel) {
  const std::string& code = system_model(system).code_codes[signal == 0 ? 0 : 1];
  return carrier_frequency(system, code[1], channel);
}

std::vector<std::string> system_observation_codes(GnssSystem system, bool write_p1) {
  const SystemModel& m = system_model(system);
  std::vector<std::string> codes = {m.code_codes[0], m.code_codes[1], m.phase_codes[0],
                                    m.phase_codes[1]};
  if (system == GnssSystem::Gps && write_p1) codes.insert(codes.begin() + 1, "C1W");
  return codes;
}

std::vector<GnssSystem> parse_system_list(const std::string& text, std::string& error) {
  std::array<bool, GNSS_SYSTEM_COUNT> wanted{};
  bool any = false;
  for (const char ch : text) {
    if (ch == ',' || ch == ' ') continue;
    const auto system = ch == ' ' ? std::nullopt : system_from_letter(ch);
    if (!system) {
      error = std::string("unknown system '") + ch + "' (G, R, E, C or J)";
      return {};
    }
    wanted[static_cast<std::size_t>(*system)] = true;
    any = true;
  }
  if (!any) {
    error = "empty system list (G, R, E, C or J)";
    return {};
  }
  std::vector<GnssSystem> list;
  for (const GnssSystem s : {GnssSystem::Gps, GnssSystem::Glonass, GnssSystem::Galileo,
                             GnssSystem::BeiDou, GnssSystem::Qzss})
    if (wanted[static_cast<std::size_t>(s)]) list.push_back(s);
  return list;
}

std::vector<SatelliteModel> kepler_constellation(GnssSystem system, std::uint64_t stream_seed) {
  Random rng(stream_seed);
  std::vector<SatelliteModel> sats;
  if (system == GnssSystem::Galileo) {
    std::vector<int> numbers;
    for (int n = 1; n <= 24; ++n) numbers.push_back(n);
    walker(rng, sats, numbers, 3, 1, 29600.0e3, 56.0, 25.0);
  } else if (system == GnssSystem::BeiDou) {
    std::vector<int> numbers;
    for (int n = 19; n <= 30; ++n) numbers.push_back(n);
    for (int n = 32; n <= 37; ++n) numbers.push_back(n);
    for (int n = 41; n <= 46; ++n) numbers.push_back(n);
    walker(rng, sats, numbers, 3, 1, 27906.0e3, 55.0, 70.0);
    geosynchronous(rng, sats, {38, 39, 40}, 55.0, 0.003, 190.0, 118.0);
    // Geostationary C01-C05: ellipses fixed in inertial space, broadcast
    // in the geostationary form.
    const std::array<double, 5> longitudes = {140.0, 80.0, 110.5, 160.0, 58.75};
    for (int k = 0; k < 5; ++k) {
      const double node = rng.uniform(-PI, PI);
      const double perigee = rng.uniform(-PI, PI);
      // Over its longitude at run second 0 (the inertial frame is the
      // earth-fixed one then): argument of latitude = longitude - node.
      SatelliteModel geo = kepler_satellite(rng, k + 1, GEOSYNC_RADIUS, rng.uniform(0.0001, 0.0008),
                                            rng.uniform(0.3, 1.5) * DEG, node,
                                            longitudes[static_cast<std::size_t>(k)] * DEG - node,
                                            perigee);
      geo.mean_motion_delta = geo.node_rate = geo.inclination_rate = 0.0;
      geo.crc = geo.crs = geo.cuc = geo.cus = geo.cic = geo.cis = 0.0;
      geo.beidou_geo = true;
      sats.push_back(geo);
    }
  } else if (system == GnssSystem::Qzss) {
    geosynchronous(rng, sats, {1, 2, 4}, 41.0, 0.075, 270.0, 139.0);
    SatelliteModel geo =
        kepler_satellite(rng, 3, GEOSYNC_RADIUS, 0.0002, 0.06 * DEG, 127.0 * DEG, 0.0, 0.0);
    geo.mean_motion_delta = 0.0;
    sats.push_back(geo);
  }
  for (auto& s : sats) s.system = system;
  return sats;
}

}  // namespace kinepost::sim
