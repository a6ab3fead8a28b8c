// Helpers of the KML tests: a scratch folder, message capture, running the
// independent readers (xmllint, fastkml) and solution files written line by
// line with the printf formats of the solution writer.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/frontend.hpp"

namespace kinepost::kml_testing {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed with its
// contents at the end of the scope.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "kinepost-kml-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Collects what the library reports through show_message for one scope.
class MessageLog {
 public:
  MessageLog()
      : scope_(FrontEnd{[this](const std::string& text) { messages_.push_back(text); },
                        [](int) { return 0; }}) {}
  const std::vector<std::string>& messages() const { return messages_; }

 private:
  std::vector<std::string> messages_;
  ScopedFrontEnd scope_;
};

// printf into a std::string (the tests' formats are literals).
inline std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
inline std::string format(const char* fmt, ...) {
  std::va_list args;
  va_start(args, fmt);
  std::va_list copy;
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  std::string text(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
  std::vsnprintf(text.data(), text.size() + 1, fmt, args);
  va_end(args);
  return text;
}

struct ProgramResult {
  int exit_code = -1;  // -1 when the program could not be started
  std::string out;
  std::string err;
};

// Runs argv[0] (a path) with its arguments, no shell, and collects its exit
// status and output.
inline ProgramResult run_program(const std::vector<std::string>& argv) {
  TempDir scratch;
  const std::string out_path = (scratch / "stdout").string();
  const std::string err_path = (scratch / "stderr").string();
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::FILE* out = std::freopen(out_path.c_str(), "w", stdout);
    std::FILE* err = std::freopen(err_path.c_str(), "w", stderr);
    if (out == nullptr || err == nullptr) ::_exit(126);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ProgramResult result;
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return result;
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = read_file(out_path);
  result.err = read_file(err_path);
  return result;
}

// ---------------------------------------------------------------------------
// Solution files in the layout the solution writer produces.

inline constexpr double TEST_RAD_TO_DEG = 180.0 / 3.14159265358979323846;

// One epoch of a fixture: the true position and what the line reports.
struct FixtureEpoch {
  double seconds_of_week = 0.0;
  double latitude = 0.0;   // degrees
  double longitude = 0.0;  // degrees
  double height = 0.0;     // m, ellipsoidal
  int quality = 1;
  int satellites = 7;
};

// The writer options that shape a solution line.
struct SolutionLayout {
  const char* label = "";
  int output_format = 0;  // 0 lat/lon/height, 1 ECEF X/Y/Z
  int lat_lon_dms = 0;
  int time_calendar = 0;
  int time_decimals = 3;
  std::string separator = " ";
};

// WGS84 geodetic (degrees, m) to ECEF (m), the closed form.
inline std::array<double, 3> geodetic_to_ecef_test(double lat_deg, double lon_deg, double h) {
  const double a = 6378137.0;
  const double f = 1.0 / 298.257223563;
  const double e2 = f * (2.0 - f);
  const double lat = lat_deg / TEST_RAD_TO_DEG;
  const double lon = lon_deg / TEST_RAD_TO_DEG;
  const double n = a / std::sqrt(1.0 - e2 * std::sin(lat) * std::sin(lat));
  return {(n + h) * std::cos(lat) * std::cos(lon), (n + h) * std::cos(lat) * std::sin(lon),
          (n * (1.0 - e2) + h) * std::sin(lat)};
}

// WGS84 ECEF (m) to geodetic latitude, longitude (degrees) and height (m):
// fixed-point iteration of the latitude, 20 rounds (converged to below
// 1e-15 rad after 5 anywhere near the earth's surface).
inline std::array<double, 3> ecef_to_geodetic_test(double x, double y, double z) {
  const double a = 6378137.0;
  const double f = 1.0 / 298.257223563;
  const double e2 = f * (2.0 - f);
  const double p = std::hypot(x, y);
  double lat = std::atan2(z, p * (1.0 - e2));
  double n = a;
  for (int i = 0; i < 20; ++i) {
    n = a / std::sqrt(1.0 - e2 * std::sin(lat) * std::sin(lat));
    lat = std::atan2(z + e2 * n * std::sin(lat), p);
  }
  n = a / std::sqrt(1.0 - e2 * std::sin(lat) * std::sin(lat));
  const double h = p / std::cos(lat) - n;
  return {lat * TEST_RAD_TO_DEG, std::atan2(y, x) * TEST_RAD_TO_DEG, h};
}

// Floored degrees, minutes, seconds as the solution writer splits an angle.
inline std::array<double, 3> dms_test(double angle) {
  const double d = std::floor(angle);
  const double m = std::floor((angle - d) * 60.0);
  return {d, m, (angle - d - m * (1.0 / 60.0)) * 3600.0};
}

inline std::string time_text(const SolutionLayout& layout, double sow) {
  const int decimals = layout.time_decimals;
  if (layout.time_calendar) {
    const double day_seconds = std::fmod(sow, 86400.0);
    const int hour = static_cast<int>(day_seconds / 3600.0);
    const int minute = static_cast<int>((day_seconds - hour * 3600.0) / 60.0);
    const double second = day_seconds - hour * 3600.0 - minute * 60.0;
    return format("2001/09/04 %02d:%02d:%0*.*f", hour, minute, decimals > 0 ? decimals + 3 : 2,
                  decimals, second);
  }
  return format("%*.*f", (decimals > 0 ? decimals + 1 : 0) + 7, decimals, sow);
}

inline std::string reference_line(const SolutionLayout& layout, const FixtureEpoch& ref) {
  const char* s = layout.separator.c_str();
  if (layout.output_format == 1) {
    const auto x = geodetic_to_ecef_test(ref.latitude, ref.longitude, ref.height);
    return format("%s ref pos   :%14.4f%s%14.4f%s%14.4f\n", "%", x[0], s, x[1], s, x[2]);
  }
  if (layout.lat_lon_dms) {
    const auto a = dms_test(ref.latitude);
    const auto b = dms_test(ref.longitude);
    return format("%s ref pos   :%3.0f%s%02.0f%s%08.5f%s%4.0f%s%02.0f%s%08.5f%s%10.4f\n", "%", a[0],
                  s, a[1], s, a[2], s, b[0], s, b[1], s, b[2], s, ref.height);
  }
  return format("%s ref pos   :%13.9f%s%14.9f%s%10.4f\n", "%", ref.latitude, s, ref.longitude, s,
                ref.height);
}

inline std::string header_text(const SolutionLayout& layout, const FixtureEpoch* ref) {
  std::string text = "% program   : kinepost ver.1.1\n";
  text += "% inputs    : rover.01o rover.01n base.01o\n";
  text += "% obs start : 2001/09/04 10:00:00.0 GPST (gpsweek1130 208800.0s)\n";
  text += "% obs end   : 2001/09/04 11:00:00.0 GPST (gpsweek1130 212400.0s)\n";
  text += "% mode/obsv : kinematic/L1+L2\n";
  text += "% elev mask : 15.0 deg\n";
  if (ref != nullptr) text += reference_line(layout, *ref);
  text += format("%s\n%s (time=%s,%s Q=1:fix,2:float,4:dgps,5:single,ns=# of sats)\n", "%", "%",
                 "GPST",
                 layout.output_format == 1 ? " x/y/z-ecef=WGS84,"
                                           : " lat/lon/height=WGS84/ellipsoidal,");
  const int width =
      (layout.time_calendar ? 17 : 5) + (layout.time_decimals > 0 ? layout.time_decimals + 1 : 0);
  text += format("%s  %-*s", "%", width, "time");
  if (layout.output_format == 1) {
    text += format("%14s %14s %14s %3s %3s %8s %8s %8s\n", "x-ecef(m)", "y-ecef(m)", "z-ecef(m)",
                   "Q", "ns", "sdx(m)", "sdy(m)", "sdz(m)");
  } else if (layout.lat_lon_dms) {
    text += format("%16s %16s %10s %3s %3s %8s %8s %8s\n", "latitude(d'\")", "longitude(d'\")",
                   "hight(m)", "Q", "ns", "sdn(m)", "sde(m)", "sdu(m)");
  } else {
    text += format("%14s %14s %10s %3s %3s %8s %8s %8s\n", "latitude(deg)", "longitude(deg)",
                   "hight(m)", "Q", "ns", "sdn(m)", "sde(m)", "sdu(m)");
  }
  return text;
}

inline std::string solution_line(const SolutionLayout& layout, const FixtureEpoch& e) {
  const std::string t = time_text(layout, e.seconds_of_week);
  const char* s = layout.separator.c_str();
  if (layout.output_format == 1) {
    const auto x = geodetic_to_ecef_test(e.latitude, e.longitude, e.height);
    return format("%s%s%14.4f%s%14.4f%s%14.4f%s%3d%s%3d%s%8.4f%s%8.4f%s%8.4f\n", t.c_str(), s, x[0],
                  s, x[1], s, x[2], s, e.quality, s, e.satellites, s, 0.0123, s, 0.0234, s, 0.0345);
  }
  std::string line;
  if (layout.lat_lon_dms) {
    const auto a = dms_test(e.latitude);
    const auto b = dms_test(e.longitude);
    line = format("%s%s%4.0f%s%02.0f%s%08.5f%s%4.0f%s%02.0f%s%08.5f", t.c_str(), s, a[0], s, a[1],
                  s, a[2], s, b[0], s, b[1], s, b[2]);
  } else {
    line = format("%s%s%14.9f%s%14.9f", t.c_str(), s, e.latitude, s, e.longitude);
  }
  return line + format("%s%10.4f%s%3d%s%3d%s%8.4f%s%8.4f%s%8.4f\n", s, e.height, s, e.quality, s,
                       e.satellites, s, 0.0123, s, 0.0234, s, 0.0345);
}

inline std::string solution_file_text(const SolutionLayout& layout,
                                      const std::vector<FixtureEpoch>& epochs,
                                      const FixtureEpoch* ref) {
  std::string text = header_text(layout, ref);
  for (const FixtureEpoch& e : epochs) text += solution_line(layout, e);
  return text;
}

// Positions that exercise the formats: both hemispheres, the floored
// degrees of negative angles (-0.3 is written -1 42 ...), longitudes near
// +-180, heights below the ellipsoid, every quality class.
inline std::vector<FixtureEpoch> fixture_epochs() {
  const std::array<std::array<double, 3>, 8> places = {{{57.0145871234, 9.9861234567, 58.1234},
                                                        {-35.5, 149.125, 603.25},
                                                        {-0.3, -0.0000123456, -30.1234},
                                                        {35.6812345678, 139.7671234567, 40.5},
                                                        {-58.4123456789, -179.9876543211, 12.0},
                                                        {0.0000004321, 179.9999998765, 4500.5},
                                                        {69.999999999, -18.0000000001, 0.0},
                                                        {-12.0454545454, -77.0282828282, 150.7}}};
  const std::array<int, 5> qualities = {1, 2, 4, 5, 1};
  std::vector<FixtureEpoch> epochs;
  for (std::size_t i = 0; i < 40; ++i) {
    const auto& p = places[i % places.size()];
    FixtureEpoch e;
    e.seconds_of_week = 208800.0 + 0.2 * static_cast<double>(i);
    // Walk a few centimetres per epoch so that no two lines are alike.
    e.latitude = p[0] + 3.1e-7 * static_cast<double>(i / places.size());
    e.longitude = p[1] - 2.3e-7 * static_cast<double>(i / places.size());
    if (e.longitude < -180.0) e.longitude += 360.0;
    e.height = p[2] + 0.0137 * static_cast<double>(i);
    e.quality = qualities[i % qualities.size()];
    e.satellites = 5 + static_cast<int>(i % 7);
    epochs.push_back(e);
  }
  return epochs;
}

// ---------------------------------------------------------------------------
// The KML as fastkml reads it.

struct ReadPlacemark {
  std::string folder;
  std::string name;
  std::string geometry;  // "Point" or "LineString"
  std::string icon_href;
  std::string scale;
  std::string line_colour;
  std::vector<std::array<double, 3>> coordinates;  // longitude, latitude, altitude
};

struct FastKmlReading {
  bool available = false;
  std::string skip_reason;
  std::vector<ReadPlacemark> placemarks;
};

inline std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> parts;
  std::stringstream in(line);
  std::string part;
  while (std::getline(in, part, '\t')) parts.push_back(part);
  return parts;
}

// The fastkml reader script beside this header (kml_tests is given its path;
// other test binaries find it from this file's own path).
inline std::string kml_reader_script() {
#ifdef KML_READER_SCRIPT
  return KML_READER_SCRIPT;
#else
  return (fs::path(__FILE__).parent_path() / "read_kml.py").string();
#endif
}

// Reads the document with Debian's python3-fastkml through read_kml.py.
inline FastKmlReading read_with_fastkml(const fs::path& kml_path) {
  FastKmlReading reading;
  const char* python = "/usr/bin/python3";
  if (!fs::exists(python)) {
    reading.skip_reason = "/usr/bin/python3 not found";
    return reading;
  }
  const ProgramResult run = run_program({python, kml_reader_script(), kml_path.string()});
  if (run.exit_code == 3) {
    reading.skip_reason = "python3-fastkml not installed: " + run.err;
    return reading;
  }
  if (run.exit_code != 0) {
    ADD_FAILURE() << "fastkml could not read " << kml_path << ":\n" << run.err;
    return reading;
  }
  reading.available = true;
  std::stringstream lines(run.out);
  std::string line;
  while (std::getline(lines, line)) {
    const auto parts = split_tabs(line);
    if (!parts.empty() && parts[0] == "placemark" && parts.size() == 8) {
      reading.placemarks.push_back(
          {parts[1], parts[2], parts[3], parts[5], parts[6], parts[7], {}});
    } else if (!parts.empty() && parts[0] == "coord" && parts.size() == 4 &&
               !reading.placemarks.empty()) {
      reading.placemarks.back().coordinates.push_back({std::strtod(parts[1].c_str(), nullptr),
                                                       std::strtod(parts[2].c_str(), nullptr),
                                                       std::strtod(parts[3].c_str(), nullptr)});
    } else {
      ADD_FAILURE() << "unexpected reader output: " << line;
    }
  }
  return reading;
}

// xmllint's verdict on well-formedness; empty when it is well formed.
// Sets skip_reason when xmllint is not installed.
inline std::string xmllint_errors(const fs::path& path, std::string& skip_reason) {
  const char* xmllint = "/usr/bin/xmllint";
  if (!fs::exists(xmllint)) {
    skip_reason = "xmllint (libxml2-utils) not installed";
    return "";
  }
  const ProgramResult run = run_program({xmllint, "--noout", path.string()});
  if (run.exit_code == 0 && run.err.empty()) return "";
  return "exit " + std::to_string(run.exit_code) + ": " + run.err;
}

}  // namespace kinepost::kml_testing
