// The simulated constellation, its broadcast ephemerides and the broadcast
// orbit/clock model that the simulator takes as the truth.
#include "sim/orbit.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numeric>

#include "common/constants.hpp"
#include "common/gtime.hpp"
#include "sim/random.hpp"

namespace kinepost::sim {
namespace {

constexpr double DEG = PI / 180.0;

// Satellites per orbital plane A-F: 31 in all, as the operational
// constellation of the 2020s.
constexpr std::array<int, 6> PLANE_SLOTS = {6, 5, 5, 5, 5, 5};

// TGD is broadcast in units of 2^-31 s (IS-GPS-200 20.3.3.3, Table 20-I).
constexpr double TGD_UNIT = 4.656612873077393e-10;

// Angle wrapped into [-pi, pi).
double wrap_angle(double a) {
  a = std::fmod(a + PI, 2.0 * PI);
  if (a < 0.0) a += 2.0 * PI;
  return a - PI;
}

}  // namespace

double round_to_rinex_digits(double value) {
  // "%.11E" keeps 12 significant digits, exactly what D19.12 (0.dddddddddddd)
  // holds, and strtod of that text is the value every reader gets back.
  char text[40];
  std::snprintf(text, sizeof text, "%.11E", value);
  return std::strtod(text, nullptr);
}

std::vector<SatelliteModel> nominal_constellation(std::uint64_t stream_seed) {
  Random rng(stream_seed);
  std::vector<int> prns(32);
  std::iota(prns.begin(), prns.end(), 1);
  // Fisher-Yates shuffle with the simulator's own generator (std::shuffle's
  // use of the generator is not specified and differs between libraries).
  for (int i = 31; i > 0; --i) {
    const auto j = static_cast<std::size_t>(rng.integer(0, i));
    std::swap(prns[static_cast<std::size_t>(i)], prns[j]);
  }

  std::vector<SatelliteModel> sats;
  std::size_t next_prn = 0;
  for (int plane = 0; plane < 6; ++plane) {
    const double node = wrap_angle(plane * 60.0 * DEG + 17.0 * DEG);
    const int slots = PLANE_SLOTS[static_cast<std::size_t>(plane)];
    for (int slot = 0; slot < slots; ++slot) {
      SatelliteModel s;
      s.prn = prns[next_prn++];
      s.iode_base = static_cast<int>(rng.integer(0, 200));
      s.sqrt_a = 5153.65 + rng.uniform(-0.35, 0.35);
      s.eccentricity = rng.uniform(0.001, 0.02);
      s.inclination = (55.0 + rng.uniform(-1.5, 1.5)) * DEG;
      s.node = wrap_angle(node + rng.uniform(-1.0, 1.0) * DEG);
      s.perigee = rng.uniform(-PI, PI);
      // Argument of latitude of the slot, staggered between planes so that
      // neighbouring planes do not pass the equator together.
      const double latitude_arg =
          (slot * 360.0 / slots + plane * 13.0 + rng.uniform(-4.0, 4.0)) * DEG;
      s.mean_anomaly = wrap_angle(latitude_arg - s.perigee);
      s.mean_motion_delta = rng.uniform(4.0e-9, 5.5e-9);
      s.node_rate = rng.uniform(-8.3e-9, -7.7e-9);
      s.inclination_rate = rng.uniform(-4.0e-10, 4.0e-10);
      s.crc = rng.uniform(150.0, 350.0);
      s.crs = rng.uniform(-120.0, 120.0);
      s.cuc = rng.uniform(-6.0e-6, 6.0e-6);
      s.cus = rng.uniform(-1.0e-5, 1.0e-5);
      s.cic = rng.uniform(-2.0e-7, 2.0e-7);
      s.cis = rng.uniform(-2.0e-7, 2.0e-7);
      const double sign = rng.uniform() < 0.5 ? -1.0 : 1.0;
      s.clock_bias = sign * rng.uniform(1.0e-6, 6.0e-4);
      s.clock_drift = rng.uniform(-8.0e-12, 8.0e-12);
      s.clock_drift_rate = 0.0;
      s.group_delay = std::round(rng.uniform(-1.5e-8, 1.0e-8) / TGD_UNIT) * TGD_UNIT;
      sats.push_back(s);
    }
  }
  return sats;
}

Ephemeris broadcast_ephemeris(const SatelliteModel& sat, double toe_run, int week0) {
  return broadcast_ephemeris(sat, toe_run, week0, GPS_KEPLER, SystemTiming{}, EPHEMERIS_SPACING);
}

Ephemeris broadcast_ephemeris(const SatelliteModel& sat, double toe_run, int week0,
                              const KeplerConstants& constants, const SystemTiming& timing,
                              double spacing) {
  // toe in the system's time scale (run seconds of that scale).
  const double toe_system = toe_run + timing.time_offset;
  const int week_offset = static_cast<int>(std::floor(toe_system / RUN_WEEK_SECONDS));
  const int week = week0 + week_offset;
  const double toe_sow = toe_system - week_offset * RUN_WEEK_SECONDS;
  const auto r = round_to_rinex_digits;

  Ephemeris e;
  e.prn = sat.prn;
  const int issue = static_cast<int>(std::floor(toe_run / spacing));
  e.issue_ephemeris = (sat.iode_base + issue) % 256;
  e.issue_clock = e.issue_ephemeris;  // IODC's 8 low bits equal IODE
  e.accuracy = 2;
  e.health = sat.health;
  e.orbit_ref_time = time_from_gps_week(week, toe_sow);
  e.clock_ref_time = e.orbit_ref_time;
  // The data set is broadcast from two hours before toe (a four-hour fit);
  // RINEX refers the transmission time to the week of toe, negative when it
  // falls into the previous week.
  e.transmit_time = time_from_gps_week(week, toe_sow - spacing);
  e.orbit_ref_seconds = toe_sow;

  const double sqrt_a = r(sat.sqrt_a);
  e.semi_major_axis = sqrt_a * sqrt_a;
  e.eccentricity = r(sat.eccentricity);
  e.mean_motion_delta = r(sat.mean_motion_delta);
  e.node_rate = r(sat.node_rate);
  e.inclination_rate = r(sat.inclination_rate);
  e.perigee_argument = r(sat.perigee);
  e.radius_cos = r(sat.crc);
  e.radius_sin = r(sat.crs);
  e.latitude_cos = r(sat.cuc);
  e.latitude_sin = r(sat.cus);
  e.inclination_cos = r(sat.cic);
  e.inclination_sin = r(sat.cis);

  // Re-reference the secular elements to toe with the rounded rates, so the
  // ephemerides of successive toe's agree on the trajectory.
  const double a = e.semi_major_axis;
  const double n = std::sqrt(constants.gm / (a * a * a)) + e.mean_motion_delta;
  e.mean_anomaly = r(wrap_angle(sat.mean_anomaly + n * toe_run));
  e.inclination = r(sat.inclination + e.inclination_rate * toe_run);
  // Broadcast node longitude OMEGA0 such that OMEGA0 + (OMEGA_DOT - we) tk -
  // we toe equals the model's node + (OMEGA_DOT - we) t for every t.
  e.node_longitude =
      r(wrap_angle(sat.node + e.node_rate * toe_run - constants.earth_rate * (toe_run - toe_sow)));

  const double tc = toe_run;
  e.clock_bias = r(sat.clock_bias + sat.clock_drift * tc + sat.clock_drift_rate * tc * tc);
  e.clock_drift = r(sat.clock_drift + 2.0 * sat.clock_drift_rate * tc);
  e.clock_drift_rate = r(sat.clock_drift_rate);
  e.group_delay = r(sat.group_delay);
  return e;
}

namespace {

// The broadcast user algorithm; geo: the form of BeiDou's geostationary
// satellites, whose elements refer to a frame tilted by 5 degrees about the
// x axis and fixed to the earth at toe.
SatelliteState kepler_state(const Ephemeris& eph, double toe_run, double toc_run, double t,
                            const KeplerConstants& constants, bool geo) {
  const double a = eph.semi_major_axis;
  const double ecc = eph.eccentricity;
  const double n = std::sqrt(constants.gm / (a * a * a)) + eph.mean_motion_delta;
  const double tk = t - toe_run;
  const double mean = eph.mean_anomaly + n * tk;

  // Kepler's equation E - e sin E = M by Newton's method; for e < 0.03 the
  // error squares each step, so the 1e-15 rad rule ends it within 3-4 steps.
  double ea = mean;
  for (int step = 0; step < 20; ++step) {
    const double delta = (ea - ecc * std::sin(ea) - mean) / (1.0 - ecc * std::cos(ea));
    ea -= delta;
    if (std::fabs(delta) < 1e-15) break;
  }
  const double sin_e = std::sin(ea);
  const double cos_e = std::cos(ea);
  const double true_anomaly = std::atan2(std::sqrt(1.0 - ecc * ecc) * sin_e, cos_e - ecc);
  const double phi = true_anomaly + eph.perigee_argument;
  const double sin2 = std::sin(2.0 * phi);
  const double cos2 = std::cos(2.0 * phi);
  const double u = phi + eph.latitude_sin * sin2 + eph.latitude_cos * cos2;
  const double radius = a * (1.0 - ecc * cos_e) + eph.radius_sin * sin2 + eph.radius_cos * cos2;
  const double incl = eph.inclination + eph.inclination_rate * tk + eph.inclination_sin * sin2 +
                      eph.inclination_cos * cos2;
  const double xp = radius * std::cos(u);
  const double yp = radius * std::sin(u);
  const double node =
      geo ? eph.node_longitude + eph.node_rate * tk - constants.earth_rate * eph.orbit_ref_seconds
          : eph.node_longitude + (eph.node_rate - constants.earth_rate) * tk -
                constants.earth_rate * eph.orbit_ref_seconds;
  const double cn = std::cos(node);
  const double sn = std::sin(node);
  const double ci = std::cos(incl);

  SatelliteState s;
  s.position = {xp * cn - yp * ci * sn, xp * sn + yp * ci * cn, yp * std::sin(incl)};
  if (geo) {
    // Rz(we tk) Rx(-5 deg) of the tilted frame's coordinates.
    const double c5 = std::cos(BEIDOU_GEO_TILT), s5 = std::sin(BEIDOU_GEO_TILT);
    const std::array<double, 3> g = s.position;
    const std::array<double, 3> tilted = {g[0], c5 * g[1] - s5 * g[2], s5 * g[1] + c5 * g[2]};
    const double angle = constants.earth_rate * tk;
    const double ca = std::cos(angle), sa = std::sin(angle);
    s.position = {ca * tilted[0] + sa * tilted[1], -sa * tilted[0] + ca * tilted[1], tilted[2]};
  }
  const double dt = t - toc_run;
  s.clock = eph.clock_bias + eph.clock_drift * dt + eph.clock_drift_rate * dt * dt +
            constants.relativity_f * ecc * std::sqrt(a) * sin_e;
  return s;
}

}  // namespace

SatelliteState satellite_state(const Ephemeris& eph, double toe_run, double toc_run, double t,
                               const KeplerConstants& constants) {
  return kepler_state(eph, toe_run, toc_run, t, constants, false);
}

SatelliteState beidou_geo_state(const Ephemeris& eph, double toe_run, double toc_run, double t,
                                const KeplerConstants& constants) {
  return kepler_state(eph, toe_run, toc_run, t, constants, true);
}

Ephemeris beidou_geo_ephemeris(const SatelliteModel& sat, double toe_run, int week0,
                               const KeplerConstants& constants, const SystemTiming& timing,
                               double spacing) {
  // Times, clock, a, e and M0 as for every record (the model has no
  // harmonic terms and no secular rates: a fixed ellipse in inertial space).
  Ephemeris e = broadcast_ephemeris(sat, toe_run, week0, constants, timing, spacing);
  // The orbit's perigee direction P and normal W in the inertial frame
  // (the earth-fixed one of run second 0) ...
  const double cn = std::cos(sat.node), sn = std::sin(sat.node);
  const double cw = std::cos(sat.perigee), sw = std::sin(sat.perigee);
  const double ci = std::cos(sat.inclination), si = std::sin(sat.inclination);
  const std::array<double, 3> p = {cn * cw - sn * sw * ci, sn * cw + cn * sw * ci, sw * si};
  const std::array<double, 3> w = {sn * si, -cn * si, ci};
  // ... in the tilted frame of this toe: Rx(+5 deg) Rz(we toe) (the
  // inverse of the user algorithm's Rz(we tk) Rx(-5 deg), with the earth's
  // turn since run second 0).
  const double angle = constants.earth_rate * toe_run;
  const double ca = std::cos(angle), sa = std::sin(angle);
  const double c5 = std::cos(BEIDOU_GEO_TILT), s5 = std::sin(BEIDOU_GEO_TILT);
  const auto to_tilted = [&](const std::array<double, 3>& v) {
    const std::array<double, 3> r = {ca * v[0] + sa * v[1], -sa * v[0] + ca * v[1], v[2]};
    return std::array<double, 3>{r[0], c5 * r[1] + s5 * r[2], -s5 * r[1] + c5 * r[2]};
  };
  const auto pt = to_tilted(p);
  const auto wt = to_tilted(w);
  const double incl = std::acos(std::clamp(wt[2], -1.0, 1.0));
  const double node = std::atan2(wt[0], -wt[1]);
  const std::array<double, 3> n = {std::cos(node), std::sin(node), 0.0};
  const std::array<double, 3> m = {wt[1] * n[2] - wt[2] * n[1], wt[2] * n[0] - wt[0] * n[2],
                                   wt[0] * n[1] - wt[1] * n[0]};
  const double perigee = std::atan2(pt[0] * m[0] + pt[1] * m[1] + pt[2] * m[2],
                                    pt[0] * n[0] + pt[1] * n[1] + pt[2] * n[2]);
  const auto r = round_to_rinex_digits;
  e.inclination = r(incl);
  e.perigee_argument = r(perigee);
  e.node_rate = 0.0;
  e.inclination_rate = 0.0;
  e.node_longitude = r(wrap_angle(node + constants.earth_rate * e.orbit_ref_seconds));
  return e;
}

}  // namespace kinepost::sim
