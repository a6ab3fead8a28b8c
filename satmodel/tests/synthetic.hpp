// Hand-made GPS data for the satellite-model tests and the benchmark: a
// plausible broadcast ephemeris and one receiver epoch whose satellites sit at
// chosen azimuths and elevations, with pseudoranges that the models of this
// folder reproduce exactly at the true receiver state.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/geodesy.hpp"
#include "common/gtime.hpp"
#include "common/records.hpp"
#include "satmodel/constants.hpp"
#include "satmodel/models.hpp"

namespace kinepost::synthetic {

// The bit pattern of a double, for tests that compare results bit for bit
// (NaN payloads and the sign of zero included).
inline std::uint64_t bits(double v) {
  std::uint64_t u = 0;
  std::memcpy(&u, &v, sizeof u);
  return u;
}

// GPS week and seconds of week as an instant, built without the time module
// so that the tests do not lean on it.
inline GnssTime gps_time(int week, double seconds_of_week) {
  const double whole = std::floor(seconds_of_week);
  return GnssTime{GPS_ORIGIN_SECONDS + static_cast<std::int64_t>(week) * 604800 +
                      static_cast<std::int64_t>(whole),
                  seconds_of_week - whole};
}

inline constexpr int WEEK = 1306;
inline constexpr double TOE = 345600.0;  // Thursday 00:00 of the week

// An ephemeris with the magnitudes of a real GPS IIR record (semi-major axis
// 26560 km, inclination 55 deg, small harmonic terms), reference times at
// toe_seconds of WEEK.
inline Ephemeris sample_ephemeris(int prn, double toe_seconds = TOE) {
  Ephemeris e;
  e.prn = prn;
  e.health = 0;
  e.orbit_ref_time = gps_time(WEEK, toe_seconds);
  e.clock_ref_time = e.orbit_ref_time;
  e.transmit_time = gps_time(WEEK, toe_seconds - 1800.0);
  e.orbit_ref_seconds = toe_seconds;
  e.semi_major_axis = 5153.65 * 5153.65;
  e.eccentricity = 0.0123;
  e.inclination = 0.9610;
  e.node_longitude = 1.2345 + 0.2 * prn;
  e.perigee_argument = -1.8765;
  e.mean_anomaly = 0.4321 + 0.7 * prn;
  e.mean_motion_delta = 4.6e-9;
  e.node_rate = -8.1e-9;
  e.inclination_rate = 2.1e-10;
  e.radius_cos = 215.3;
  e.radius_sin = -48.7;
  e.latitude_cos = -2.4e-6;
  e.latitude_sin = 8.1e-6;
  e.inclination_cos = 1.3e-7;
  e.inclination_sin = -6.0e-8;
  e.clock_bias = 1.234e-4;
  e.clock_drift = 3.4e-12;
  e.clock_drift_rate = 0.0;
  e.group_delay = -4.7e-9;
  return e;
}

// One satellite of a synthetic epoch by its direction at the receiver.
struct SkyPoint {
  double azimuth_deg;
  double elevation_deg;
};

// One receiver's epoch: records, satellite positions and clocks as
// satellite_positions would give them, and the true receiver state.
struct Epoch {
  std::vector<ObsRecord> records;
  std::vector<double> positions;  // 3 per record, ECEF m
  std::vector<double> clocks;     // 1 per record, s
  std::array<double, 3> receiver{};
  std::array<double, 3> geodetic{};
  double receiver_clock_m = 0.0;
  std::array<double, 8> iono{1.1176e-08, 7.4506e-09, -5.9605e-08, -5.9605e-08,
                             1.0035e+05, 3.2768e+04, -1.9661e+05, -6.5536e+04};
  GnssTime time = gps_time(WEEK, TOE + 50000.0);
  int count() const { return static_cast<int>(records.size()); }
};

// Unit vector (ECEF) of the direction azimuth/elevation at a latitude and
// longitude, by the east/north/up basis written out here.
inline std::array<double, 3> direction(double lat, double lon, double az, double el) {
  const double e = std::cos(el) * std::sin(az);
  const double n = std::cos(el) * std::cos(az);
  const double u = std::sin(el);
  const double sl = std::sin(lat), cl = std::cos(lat), so = std::sin(lon), co = std::cos(lon);
  return {-so * e - sl * co * n + cl * co * u, co * e - sl * so * n + cl * so * u, cl * n + sl * u};
}

// The modelled pseudorange (m) of one record at the true state: what
// pseudorange_residuals computes, so that the residual at the truth is zero.
inline double modelled_pseudorange(const Epoch& ep, int i) {
  double unit[3];
  const double r = geometric_range(&ep.positions[3 * i], ep.receiver.data(), unit);
  double azel[2];
  satellite_azimuth_elevation(ep.geodetic.data(), unit, azel);
  return r + ep.receiver_clock_m - SPEED_OF_LIGHT * ep.clocks[i] +
         ionosphere_delay(ep.records[i].time, ep.iono.data(), ep.geodetic.data(), azel) +
         troposphere_delay(ep.geodetic.data(), azel);
}

// Builds the epoch of a receiver at (lat_deg, lon_deg, height_m) with the
// given receiver clock (m) and one satellite per sky point, each 26560 km
// from the earth's centre, PRNs 1, 2, ... and satellite clocks of a few
// microseconds.
inline Epoch make_epoch(const std::vector<SkyPoint>& sky, double lat_deg = 40.8,
                        double lon_deg = 0.5, double height_m = 108.0,
                        double receiver_clock_m = 1234.5) {
  Epoch ep;
  ep.geodetic = {lat_deg * DEG_TO_RAD, lon_deg * DEG_TO_RAD, height_m};
  geodetic_to_ecef(ep.geodetic.data(), ep.receiver.data());
  ep.receiver_clock_m = receiver_clock_m;
  const double orbit_radius = 26560e3;
  const auto& R = ep.receiver;
  for (std::size_t k = 0; k < sky.size(); ++k) {
    const auto u = direction(ep.geodetic[0], ep.geodetic[1], sky[k].azimuth_deg * DEG_TO_RAD,
                             sky[k].elevation_deg * DEG_TO_RAD);
    const double ru = R[0] * u[0] + R[1] * u[1] + R[2] * u[2];
    const double rr = R[0] * R[0] + R[1] * R[1] + R[2] * R[2];
    const double rho = -ru + std::sqrt(ru * ru - rr + orbit_radius * orbit_radius);
    for (int j = 0; j < 3; ++j) ep.positions.push_back(R[j] + rho * u[j]);
    ep.clocks.push_back(1e-6 * (static_cast<double>(k) - 3.5));
    ObsRecord rec;
    rec.time = ep.time;
    rec.prn = static_cast<std::int32_t>(k + 1);
    rec.receiver = 1;
    ep.records.push_back(rec);
  }
  for (int i = 0; i < ep.count(); ++i) ep.records[i].pseudorange[0] = modelled_pseudorange(ep, i);
  return ep;
}

// A spread of directions: three rings and the zenith, n of them.
inline std::vector<SkyPoint> spread_sky(int n) {
  std::vector<SkyPoint> sky;
  const double rings[3] = {15.0, 40.0, 65.0};
  for (int k = 0; static_cast<int>(sky.size()) < n; ++k) {
    if (k == 11) {
      sky.push_back({0.0, 88.0});
      continue;
    }
    sky.push_back({std::fmod(37.0 * k + 11.0 * (k / 3), 360.0) - 180.0, rings[k % 3] + 0.3 * k});
  }
  return sky;
}

}  // namespace kinepost::synthetic
