// A small solution file with known east/north/up offsets, written by the
// solution writer: the plots must put its epochs where these numbers say.
#pragma once

#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "common/geodesy.hpp"
#include "common/gtime.hpp"
#include "common/records.hpp"
#include "postproc/solution_output.hpp"

namespace kinepost::plot_testing {

struct KnownEpoch {
  double second;              // of the GPS week
  std::array<double, 3> enu;  // m from the reference
  int quality;
  int satellites;
};

// Aalborg, the reference station of the fixture.
inline constexpr double REF_LAT = 57.0155;
inline constexpr double REF_LON = 9.9877;
inline constexpr double REF_H = 48.4;

// Eight epochs a second apart, well apart on every plot: two fixed, two
// float, one DGPS, three single.
inline std::vector<KnownEpoch> known_epochs() {
  return {{208800.0, {0.0, 0.0, 0.0}, 1, 9},     {208801.0, {12.0, 6.0, 1.0}, 1, 9},
          {208802.0, {24.0, -9.0, -2.0}, 2, 8},  {208803.0, {36.0, 15.0, 3.0}, 2, 8},
          {208804.0, {48.0, -18.0, -4.0}, 4, 7}, {208805.0, {60.0, 21.0, 5.0}, 5, 6},
          {208806.0, {72.0, -3.0, -1.0}, 5, 6},  {208807.0, {84.0, 27.0, 2.0}, 5, 5}};
}

// ECEF of an east/north/up offset from the reference, with the rotation
// written out (rows: east, north, up).
inline std::array<double, 3> ecef_of(const std::array<double, 3>& enu) {
  const double lat = REF_LAT * PI / 180.0;
  const double lon = REF_LON * PI / 180.0;
  const double geodetic[3] = {lat, lon, REF_H};
  double ref[3];
  geodetic_to_ecef(geodetic, ref);
  const double e[3] = {-std::sin(lon), std::cos(lon), 0.0};
  const double n[3] = {-std::sin(lat) * std::cos(lon), -std::sin(lat) * std::sin(lon),
                       std::cos(lat)};
  const double u[3] = {std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat)};
  std::array<double, 3> x{};
  for (int i = 0; i < 3; ++i)
    x[static_cast<std::size_t>(i)] = ref[i] + e[i] * enu[0] + n[i] * enu[1] + u[i] * enu[2];
  return x;
}

// Writes the fixture as a kinematic run's file (header with "ref pos")
// in the given layout; returns false when the file cannot be written.
inline bool write_known_file(const std::string& path, int output_format = 0, int lat_lon_dms = 0,
                             int time_calendar = 0, const char* separator = " ") {
  ProcOptions options;
  options.mode = 2;
  options.output_format = output_format;
  options.lat_lon_dms = lat_lon_dms;
  options.time_calendar = time_calendar;
  options.field_separator = separator;
  const auto ref = ecef_of({0.0, 0.0, 0.0});
  options.reference_position = {ref[0], ref[1], ref[2]};
  std::FILE* stream = std::fopen(path.c_str(), "w");
  if (stream == nullptr) return false;
  const OutputContext context = set_output_context(stream, options);
  const auto epochs = known_epochs();
  write_header(context, {"rover.01o", "rover.01n", "base.01o"},
               time_from_gps_week(1130, epochs.front().second),
               time_from_gps_week(1130, epochs.back().second));
  for (const KnownEpoch& k : epochs) {
    Solution s;
    s.time = time_from_gps_week(1130, k.second);
    s.status = k.quality;
    s.satellite_count = k.satellites;
    s.estimate.position = ecef_of(k.enu);
    s.estimate.covariance = {4e-4, 0, 0, 0, 9e-4, 0, 0, 0, 16e-4};
    s.fixed_estimate = s.estimate;
    write_solution(context, s);
  }
  return std::fclose(stream) == 0;
}

}  // namespace kinepost::plot_testing
