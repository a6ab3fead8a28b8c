// The solution file writers: header lines, time column, the three line forms
// and the degree-minute-second split.
#include "postproc/solution_output.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "common/geodesy.hpp"
#include "common/gtime.hpp"
#include "relpos/geoid.hpp"

namespace kinepost {
namespace {

// Runs a writer against an in-memory stream and returns what it wrote.
std::string capture(const std::function<void(std::FILE*)>& write) {
  char* data = nullptr;
  std::size_t size = 0;
  std::FILE* stream = open_memstream(&data, &size);
  write(stream);
  std::fclose(stream);
  std::string text(data, size);
  std::free(data);
  return text;
}

GnssTime gps_calendar(double y, double mo, double d, double h, double mi, double s) {
  return time_from_calendar(CalendarEpoch{y, mo, d, h, mi, s});
}

std::array<double, 3> ecef_of(double lat_deg, double lon_deg, double height_m) {
  const double geodetic[3] = {lat_deg * DEG_TO_RAD, lon_deg * DEG_TO_RAD, height_m};
  std::array<double, 3> r{};
  geodetic_to_ecef(geodetic, r.data());
  return r;
}

Solution solution_at(const GnssTime& t, const std::array<double, 3>& ecef, int status,
                     double variance = 1e-4) {
  Solution s;
  s.time = t;
  s.status = status;
  s.satellite_count = 7;
  s.estimate.position = ecef;
  s.estimate.covariance = {variance, 0, 0, 0, variance, 0, 0, 0, variance};
  s.fixed_estimate = s.estimate;
  return s;
}

class HeaderTest : public ::testing::Test {
 protected:
  HeaderTest() {
    options.mode = 2;
    options.frequency_count = 2;
    options.solution_type = 2;
    options.elevation_mask_deg = 15.0;
    options.reference_position = ecef_of(35.5, 139.25, 50.0);
  }
  std::string header() const {
    return capture([&](std::FILE* f) {
      write_header(set_output_context(f, options), {"rover.01o", "rover.01n", "base.01o"},
                   gps_calendar(2001, 9, 4, 9, 40, 0), gps_calendar(2001, 9, 4, 9, 40, 22));
    });
  }
  ProcOptions options;
};

// Golden headers, one per form: every character of the header is fixed.
TEST_F(HeaderTest, LatLonHeightForm) {
  EXPECT_EQ(
      header(),
      "% program   : kinepost ver.1.1\n"
      "% inputs    : rover.01o rover.01n base.01o\n"
      "% obs start : 2001/09/04 09:40:00.0 GPST (gpsweek1130 207600.0s)\n"
      "% obs end   : 2001/09/04 09:40:22.0 GPST (gpsweek1130 207622.0s)\n"
      "% mode/obsv : kinematic/L1+L2/combined\n"
      "% elev mask : 15.0 deg\n"
      "% ref pos   : 35.500000000  139.250000000    50.0000\n"
      "%\n"
      "% (time=GPST, lat/lon/height=WGS84/ellipsoidal, Q=1:fix,2:float,4:dgps,5:single,ns=# of "
      "sats)\n"
      "%  time      latitude(deg) longitude(deg)   hight(m)   Q  ns   sdn(m)   sde(m)   sdu(m)\n");
}

TEST_F(HeaderTest, EcefFormWithCalendarUtcTime) {
  options.output_format = 1;
  options.mode = 1;
  options.solution_type = 1;
  options.validation_threshold = 0.0;
  options.time_calendar = 1;
  options.time_utc = 1;
  options.reference_position = {-3961904.9380, 3348993.7570, 3698211.7830};
  EXPECT_EQ(header(),
            "% program   : kinepost ver.1.1\n"
            "% inputs    : rover.01o rover.01n base.01o\n"
            "% obs start : 2001/09/04 09:39:47.0 UTC (gpsweek1130 207600.0s)\n"
            "% obs end   : 2001/09/04 09:40:09.0 UTC (gpsweek1130 207622.0s)\n"
            "% mode/obsv : dgps/L1+L2/float/backward\n"
            "% elev mask : 15.0 deg\n"
            "% ref pos   : -3961904.9380   3348993.7570   3698211.7830\n"
            "%\n"
            "% (time=UTC, x/y/z-ecef=WGS84, Q=1:fix,2:float,4:dgps,5:single,ns=# of sats)\n"
            "%  time                      x-ecef(m)      y-ecef(m)      z-ecef(m)   Q  ns   sdx(m) "
            "  sdy(m)   sdz(m)\n");
}

TEST_F(HeaderTest, DegreesMinutesSecondsFormSingleMode) {
  options.mode = 0;
  options.frequency_count = 1;
  options.solution_type = 0;
  options.instantaneous_ar = 1;
  options.lat_lon_dms = 1;
  options.time_decimals = 0;
  EXPECT_EQ(header(),
            "% program   : kinepost ver.1.1\n"
            "% inputs    : rover.01o rover.01n base.01o\n"
            "% obs start : 2001/09/04 09:40:00.0 GPST (gpsweek1130 207600.0s)\n"
            "% obs end   : 2001/09/04 09:40:22.0 GPST (gpsweek1130 207622.0s)\n"
            "% mode/obsv : single/C1/instantaneous AR\n"
            "% elev mask : 15.0 deg\n"
            "%\n"
            "% (time=GPST, lat/lon/height=WGS84/ellipsoidal, Q=1:fix,2:float,4:dgps,5:single,ns=# "
            "of sats)\n"
            "%  time    latitude(d'\")   longitude(d'\")   hight(m)   Q  ns   sdn(m)   sde(m)   "
            "sdu(m)\n");
}

TEST_F(HeaderTest, ReferenceLineInDegreesMinutesSeconds) {
  options.lat_lon_dms = 1;
  options.field_separator = ",";
  options.reference_position = ecef_of(-35.5, 139.25, 50.0);
  const std::string text = header();
  EXPECT_NE(text.find("% ref pos   :-36,30,00.00000, 139,15,00.00000,   50.0000\n"),
            std::string::npos)
      << text;
}

struct TimeCase {
  double seconds_of_week;
  int decimals;
  const char* text;
};

class TimeColumn : public ::testing::TestWithParam<TimeCase> {};

// Pins the end-of-week rule: a time that would print as 604800 is written as
// 0, and the column width is decimals + 8 (7 without decimals).
TEST_P(TimeColumn, SecondsOfWeek) {
  const TimeCase c = GetParam();
  ProcOptions options;
  options.time_decimals = c.decimals;
  char text[64];
  const int n =
      format_time_column(time_from_gps_week(1130, c.seconds_of_week), options, text, sizeof text);
  EXPECT_EQ(std::string(text, static_cast<std::size_t>(n)), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    EndOfWeek, TimeColumn,
    ::testing::Values(TimeCase{207600.0, 3, " 207600.000"}, TimeCase{604799.9996, 3, "      0.000"},
                      TimeCase{604799.9994, 3, " 604799.999"}, TimeCase{604799.6, 0, "      0"},
                      TimeCase{604799.4, 0, " 604799"}, TimeCase{12.25, 1, "     12.2"},
                      TimeCase{604799.96, 1, "      0.0"}, TimeCase{0.0, 3, "      0.000"}));

// The per-line calendar text is formatted without the heap; it must agree with
// the library's format_time_text, carry into the next day included.
TEST(TimeColumnCalendar, AgreesWithFormatTimeText) {
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> fraction(0.0, 1.0);
  ProcOptions options;
  options.time_calendar = 1;
  GnssTime t = gps_calendar(2001, 12, 31, 23, 59, 59);
  for (int k = 0; k < 2000; ++k) {
    GnssTime u = t;
    u.seconds += k * 3;
    u.fraction = k % 5 == 0 ? 0.99996 : fraction(random);
    for (int decimals : {0, 1, 3, 6}) {
      options.time_decimals = decimals;
      char text[64];
      const int n = format_time_column(u, options, text, sizeof text);
      ASSERT_EQ(std::string(text, static_cast<std::size_t>(n)), format_time_text(u, decimals));
    }
  }
}

class LineTest : public ::testing::Test {
 protected:
  std::string line(const Solution& s) const {
    return capture([&](std::FILE* f) { write_solution(set_output_context(f, options), s); });
  }
  ProcOptions options;
  GnssTime t = gps_calendar(2001, 9, 4, 9, 40, 13);  // 09:40:00 UTC (13 leap seconds)
};

TEST_F(LineTest, LatLonHeight) {
  EXPECT_EQ(
      line(solution_at(t, ecef_of(35.5, 139.25, 50.0), 1, 1e-4)),
      " 207613.000   35.500000000  139.250000000    50.0000   1   7   0.0100   0.0100   0.0100\n");
}

TEST_F(LineTest, NorthEastUpSigmasInThatOrder) {
  // At 0N 0E the axes are: X up, Y east, Z north.
  Solution s = solution_at(t, ecef_of(0.0, 0.0, 1.0), 2);
  s.estimate.covariance = {9e-4, 0, 0, 0, 4e-4, 0, 0, 0, 1e-4};
  options.field_separator = ",";
  EXPECT_EQ(
      line(s),
      " 207613.000,   0.000000000,   0.000000000,    1.0000,  2,  7,  0.0100,  0.0200,  0.0300\n");
}

TEST_F(LineTest, EcefWithCalendarUtc) {
  options.output_format = 1;
  options.time_calendar = 1;
  options.time_utc = 1;
  Solution s = solution_at(t, {-3961904.93806, 3348993.75704, 3698211.78299}, 4, 2.25);
  s.time.fraction = 0.9996;
  EXPECT_EQ(line(s),
            "2001/09/04 09:40:01.000  -3961904.9381   3348993.7570   3698211.7830   4   7   1.5000 "
            "  1.5000   1.5000\n");
}

// Pins the choice of estimate: only status 1 writes the fixed one.
TEST_F(LineTest, FixedEstimateOnlyForStatusOne) {
  options.output_format = 1;
  Solution s = solution_at(t, {1.0, 2.0, 3.0}, 2);
  s.fixed_estimate.position = {7.0, 8.0, 9.0};
  EXPECT_NE(line(s).find("        1.0000         2.0000         3.0000"), std::string::npos);
  s.status = 1;
  EXPECT_NE(line(s).find("        7.0000         8.0000         9.0000"), std::string::npos);
}

TEST_F(LineTest, DegreesMinutesSecondsOfASouthernLatitude) {
  options.lat_lon_dms = 1;
  EXPECT_EQ(line(solution_at(t, ecef_of(-35.5, -0.25, 10.0), 5)),
            " 207613.000  -36 30 00.00000   -1 45 00.00000    10.0000   5   7   0.0100   0.0100   "
            "0.0100\n");
}

// Regression: seconds of 59.999995 or more printed as "60.00000"; they now
// carry into the minutes (and the degrees), and the value read back stays.
TEST_F(LineTest, DmsSecondsCarryInsteadOfPrintingSixty) {
  options.lat_lon_dms = 1;
  const double lat = 35.0 + 59.0 / 60.0 + 59.999998 / 3600.0;
  const double lon = 139.0 + 14.0 / 60.0 + 59.999999 / 3600.0;
  const std::string text = line(solution_at(t, ecef_of(lat, lon, 0.0), 5));
  EXPECT_EQ(text.substr(0, 40), " 207613.000   36 00 00.00000  139 15 00.");
  EXPECT_EQ(text.find("60.0"), std::string::npos) << text;
}

TEST(DegreesToDms, FloorsAndReadsBack) {
  for (double a : {-35.5, 35.5, -0.25, 0.0, 139.7512345678, -179.999, 89.99999}) {
    const auto dms = degrees_to_dms(a);
    EXPECT_EQ(dms[0], std::floor(a));
    EXPECT_GE(dms[1], 0.0);
    EXPECT_GE(dms[2], 0.0);
    EXPECT_NEAR(dms[0] + dms[1] / 60.0 + dms[2] / 3600.0, a, 1e-12) << a;
    const auto shown = degrees_to_dms_for_print(a, 5);
    EXPECT_NEAR(shown[0] + shown[1] / 60.0 + shown[2] / 3600.0, a, 1e-8) << a;
    EXPECT_LT(shown[1], 60.0);
  }
  const auto d = degrees_to_dms(-35.5);
  EXPECT_EQ(d[0], -36.0);
  EXPECT_EQ(d[1], 30.0);
  EXPECT_NEAR(d[2], 0.0, 1e-9);
  // -35 minus a hair: -36 59 59.99999..., shown as -35 00 00.00000
  const auto carried = degrees_to_dms_for_print(-35.0 - 1e-12, 5);
  EXPECT_EQ(carried[0], -35.0);
  EXPECT_EQ(carried[1], 0.0);
  EXPECT_EQ(carried[2], 0.0);
}

// XOR of the characters between "$" and "*", recomputed from the text.
unsigned nmea_checksum(const std::string& sentence) {
  unsigned sum = 0;
  for (std::size_t k = 1; k < sentence.size() && sentence[k] != '*'; ++k) {
    sum ^= static_cast<unsigned char>(sentence[k]);
  }
  return sum;
}

class GgaTest : public ::testing::Test {
 protected:
  std::string sentence(const Solution& s) const {
    ProcOptions options;
    options.output_format = 2;
    options.time_utc = 0;  // GGA is UTC whatever the option says
    return capture([&](std::FILE* f) { write_solution(set_output_context(f, options), s); });
  }
  static void expect_valid(const std::string& text) {
    ASSERT_GE(text.size(), 5u);
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    const std::size_t star = text.find('*');
    ASSERT_NE(star, std::string::npos);
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", nmea_checksum(text));
    EXPECT_EQ(text.substr(star + 1, 2), hex);
  }
};

TEST_F(GgaTest, TokyoSentenceWithGeoidSeparation) {
  // 139.75E 35.75N is a node of the geoid grid: N = 36.812 m.
  const std::string text = sentence(
      solution_at(gps_calendar(2001, 9, 4, 9, 40, 13.5), ecef_of(35.75, 139.75, 100.0), 1));
  EXPECT_EQ(text.substr(0, text.find('*')),
            "$GPGGA,094000.50,3545.0000000,N,13945.0000000,E,2,07,,63.188,M,36.812,M,,,");
  expect_valid(text);
}

// Regression: minutes below 10 were padded with a blank ("077 3.96"), which
// NMEA readers cannot parse; they are zero-padded now.
TEST_F(GgaTest, MinutesAreZeroPaddedAndHemispheresFollowSigns) {
  const std::string text = sentence(
      solution_at(gps_calendar(2001, 9, 4, 9, 40, 13), ecef_of(-5.0875, -77.066, 10.0), 5));
  EXPECT_EQ(text.substr(0, text.find('*')),
            "$GPGGA,094000.00,0505.2500000,S,07703.9600000,W,1,07,,10.000,M,0.000,M,,,");
  expect_valid(text);
}

// Regression: 59.995 s or more printed as "60.00" seconds, an invalid NMEA
// time; the rounding now carries into the minutes and hours (and wraps at
// midnight, GGA having no date).
TEST_F(GgaTest, SecondsRoundingCarriesIntoMinutesAndHours) {
  const auto r = ecef_of(10.0, 10.0, 0.0);
  EXPECT_EQ(sentence(solution_at(gps_calendar(2001, 9, 4, 11, 59, 59.996 + 13), r, 5)).substr(7, 9),
            "120000.00");
  EXPECT_EQ(sentence(solution_at(gps_calendar(2001, 9, 4, 23, 59, 59.999 + 13), r, 5)).substr(7, 9),
            "000000.00");
  EXPECT_EQ(sentence(solution_at(gps_calendar(2001, 9, 4, 11, 58, 59.994 + 13), r, 5)).substr(7, 9),
            "115859.99");
}

// Regression: minutes that round to 60.0000000 carry into the degrees.
TEST_F(GgaTest, MinutesRoundingCarriesIntoDegrees) {
  const std::string text = sentence(solution_at(gps_calendar(2001, 9, 4, 9, 40, 13),
                                                ecef_of(35.9999999999, 9.9999999999, 0.0), 5));
  EXPECT_EQ(text.substr(17, 32), "3600.0000000,N,01000.0000000,E,1");
  expect_valid(text);
}

// ---------------------------------------------------------------------------
// The printf-exact conversions of LineText against snprintf itself.

struct Conversion {
  int width;
  int precision;
  bool zero_pad;
};

std::string printf_fixed(double value, const Conversion& c) {
  std::vector<char> text(1024);  // holds every conversion of the tables below
  const int n = std::snprintf(text.data(), text.size(), c.zero_pad ? "%0*.*f" : "%*.*f", c.width,
                              c.precision, value);
  EXPECT_TRUE(n >= 0 && static_cast<std::size_t>(n) < text.size());
  return std::string(text.data(), static_cast<std::size_t>(std::max(n, 0)));
}

std::string line_text_fixed(double value, const Conversion& c) {
  LineText line;
  line.append_fixed(value, c.width, c.precision, c.zero_pad);
  return std::string(line.view());
}

std::string describe(double value, const Conversion& c) {
  char text[96];
  std::snprintf(text, sizeof text, "%a under %%%s%d.%df", value, c.zero_pad ? "0" : "", c.width,
                c.precision);
  return text;
}

// Every conversion of the solution lines, the GGA sentence, the calendar and
// the seconds-of-week time columns with 0 to 12 decimals, left-justified and
// long-precision fields.
std::vector<Conversion> line_conversions() {
  std::vector<Conversion> list = {{14, 9, false}, {13, 9, false}, {10, 4, false}, {8, 4, false},
                                  {14, 4, false}, {4, 0, false},  {3, 0, false},  {2, 0, true},
                                  {8, 5, true},   {5, 2, true},   {10, 7, true},  {3, 0, true},
                                  {4, 0, true},   {0, 3, false},  {0, 7, false},  {0, 5, false}};
  for (int d = 0; d <= 12; ++d) {
    list.push_back({(d > 0 ? d + 1 : 0) + 7, d, false});
    list.push_back({d > 0 ? d + 3 : 2, d, true});
  }
  return list;
}

std::vector<Conversion> unusual_conversions() {
  return {{-12, 3, false}, {-3, 0, true},   {7, -1, false}, {20, 30, true},
          {0, 60, false},  {0, 400, false}, {330, 2, true}, {1, 1, false}};
}

std::vector<double> tricky_values() {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> values = {0.0,
                                -0.0,
                                0.5,
                                1.5,
                                2.5,
                                -0.5,
                                -2.5,
                                0.125,
                                0.375,
                                -0.625,
                                9.99995,
                                9.999949999,
                                -9.99995,
                                9.5,
                                99.5,
                                0.00005,
                                -0.00005,
                                -0.00004,
                                -0.0000001,
                                5e-10,
                                4.5e-10,
                                5.5e-10,
                                -1.5,
                                59.999995,
                                59.9999949,
                                59.995,
                                59.99999999999999,
                                99.9999999995,
                                999.99999,
                                604799.9995,
                                604799.99949,
                                12.25,
                                0.1,
                                0.3,
                                1e15,
                                1e16 + 2,
                                9007199254740992.0,
                                9007199254740994.0,
                                123456789012.345,
                                -6378137.0,
                                4e9,
                                1e21,
                                1e22,
                                -1e22,
                                1e300,
                                -1e300,
                                4.9e-324,
                                -4.9e-324,
                                1e-310,
                                DBL_MIN,
                                DBL_MAX,
                                -DBL_MAX,
                                DBL_EPSILON,
                                inf,
                                -inf,
                                nan,
                                -nan,
                                std::sqrt(-1.0)};
  for (int k = 0; k <= 20; ++k) {  // values that round up to the next power of ten
    const double p = std::pow(10.0, k - 10);
    values.push_back(p - p * 1e-9);
    values.push_back(-(p - p * 1e-6));
    values.push_back(std::nextafter(p, 0.0));
  }
  return values;
}

TEST(LineTextFixed, TrickyValuesMatchPrintf) {
  std::vector<Conversion> conversions = line_conversions();
  for (const Conversion& c : unusual_conversions()) conversions.push_back(c);
  for (const Conversion& c : conversions) {
    for (const double v : tricky_values()) {
      ASSERT_EQ(line_text_fixed(v, c), printf_fixed(v, c)) << describe(v, c);
    }
  }
}

// Random doubles of every magnitude: log-uniform magnitudes from 1e-12 to
// 1e18 with either sign, decimal ties (short binary fractions such as
// 0.375 that printf rounds to even), and raw bit patterns, which cover the
// whole exponent range, subnormals, infinities and NaNs of both signs.
class RandomDoubles {
 public:
  explicit RandomDoubles(std::uint64_t seed) : random_(seed) {}
  double next() {
    const std::uint64_t pick = random_() % 16;
    if (pick == 0) {
      const std::uint64_t bits = random_();
      double v;
      std::memcpy(&v, &bits, sizeof v);
      return v;
    }
    if (pick == 1) {  // k / 2^j: exact binary fractions, ties in the last decimal
      const double k = static_cast<double>(random_() % 2000001) - 1000000.0;
      return std::ldexp(k, -static_cast<int>(random_() % 12));
    }
    const double magnitude = std::pow(10.0, exponent_(random_));
    return random_() % 2 ? -magnitude : magnitude;
  }

 private:
  std::mt19937_64 random_;
  std::uniform_real_distribution<double> exponent_{-12.0, 18.0};
};

// Samples per conversion: 100000 by default; KINEPOST_FORMAT_SAMPLES sets
// another count for a long sweep (a few million per conversion take minutes).
int samples_per_conversion() {
  const char* text = std::getenv("KINEPOST_FORMAT_SAMPLES");
  const long samples = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
  return samples > 0 && samples < 1000000000 ? static_cast<int>(samples) : 100000;
}

TEST(LineTextFixed, RandomDoublesMatchPrintf) {
  const int samples = samples_per_conversion();
  RandomDoubles random(20261221);
  const std::vector<Conversion> conversions = line_conversions();
  for (std::size_t index = 0; index < conversions.size(); ++index) {
    const Conversion& c = conversions[index];
    // The seconds-of-week and calendar columns of 0 to 12 decimals follow the
    // sixteen conversions of the lines; only 3 decimals is the common one.
    const int count = index < 16 ? samples : samples / 4;
    for (int k = 0; k < count; ++k) {
      const double v = random.next();
      char expected[512];
      const int n = std::snprintf(expected, sizeof expected, c.zero_pad ? "%0*.*f" : "%*.*f",
                                  c.width, c.precision, v);
      LineText line;
      line.append_fixed(v, c.width, c.precision, c.zero_pad);
      ASSERT_TRUE(n >= 0 && static_cast<std::size_t>(n) < sizeof expected) << describe(v, c);
      ASSERT_EQ(line.view(), std::string_view(expected, static_cast<std::size_t>(n)))
          << describe(v, c);
    }
  }
}

TEST(LineTextInt, MatchesPrintf) {
  std::vector<int> values = {0,
                             1,
                             -1,
                             7,
                             9,
                             10,
                             99,
                             100,
                             -99,
                             -100,
                             999,
                             1000,
                             12345,
                             std::numeric_limits<int>::max(),
                             std::numeric_limits<int>::min()};
  std::mt19937 random(5);
  for (int k = 0; k < 20000; ++k) values.push_back(static_cast<int>(random()) >> (k % 31));
  for (const int v : values) {
    for (const int width : {0, 2, 3, 12, -4}) {
      for (const bool zero : {false, true}) {
        char expected[64];
        std::snprintf(expected, sizeof expected, zero ? "%0*d" : "%*d", width, v);
        LineText line;
        line.append_int(v, width, zero);
        ASSERT_EQ(line.view(), expected) << v << " width " << width << " zero " << zero;
      }
    }
  }
}

// A text far beyond the stack buffer moves to the heap whole.
TEST(LineTextGrowth, LongTextsMoveToTheHeapIntact) {
  LineText line;
  std::string expected;
  for (int k = 0; k < 40; ++k) {
    line.append("abcdefghijklmnopqrstuvwxyz01234");
    line.append_fixed(-1e300, 14, 9);
    expected += "abcdefghijklmnopqrstuvwxyz01234" + printf_fixed(-1e300, {14, 9, false});
  }
  EXPECT_EQ(line.view(), expected);
}

// ---------------------------------------------------------------------------
// Whole lines against the fprintf writers that LineText replaced, kept here
// as the reference.

namespace reference {

bool prints_as_sixty(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return std::strtod(text, nullptr) >= 60.0;
}

std::array<double, 2> degrees_minutes_for_print(double degrees) {
  const std::array<double, 3> dms = degrees_to_dms(degrees);
  std::array<double, 2> dm = {dms[0], dms[1] + dms[2] * (1.0 / 60.0)};
  if (prints_as_sixty(dm[1], 7)) {
    dm[0] += 1.0;
    dm[1] = 0.0;
  }
  return dm;
}

std::string time_column(GnssTime t, const ProcOptions& options) {
  const int n = options.time_decimals;
  char text[512];
  if (options.time_calendar) {
    if (n >= 0 && 1.0 - t.fraction < 0.5 / std::pow(10.0, n)) {
      t.seconds += 1;
      t.fraction = 0.0;
    }
    CalendarEpoch ep{};
    time_to_calendar(t, ep);
    std::snprintf(text, sizeof text, "%04.0f/%02.0f/%02.0f %02.0f:%02.0f:%0*.*f", ep[0], ep[1],
                  ep[2], ep[3], ep[4], n > 0 ? n + 3 : 2, n > 0 ? n : 0, ep[5]);
    return text;
  }
  int week = 0;
  double sow = time_to_gps_week(t, week);
  if (SECONDS_PER_WEEK - sow < 0.5 / std::pow(10.0, n)) sow = 0.0;
  std::snprintf(text, sizeof text, "%*.*f", (n > 0 ? n + 1 : 0) + 7, n, sow);
  return text;
}

void llh(std::FILE* stream, const ProcOptions& options, const std::string& time_text,
         const PositionEstimate& estimate, int status, int satellite_count) {
  const char* sep = options.field_separator.c_str();
  double pos[3];
  double enu_cov[9];
  ecef_to_geodetic(estimate.position.data(), pos);
  covariance_to_enu(pos, estimate.covariance.data(), enu_cov);
  const double lat = pos[0] * RAD_TO_DEG;
  const double lon = pos[1] * RAD_TO_DEG;
  if (options.lat_lon_dms) {
    // The fields themselves are pinned by DmsFields below; here the
    // printing of them.
    const std::array<double, 3> a = degrees_to_dms_for_print(lat, 5);
    const std::array<double, 3> b = degrees_to_dms_for_print(lon, 5);
    std::fprintf(stream, "%s%s%4.0f%s%02.0f%s%08.5f%s%4.0f%s%02.0f%s%08.5f", time_text.c_str(), sep,
                 a[0], sep, a[1], sep, a[2], sep, b[0], sep, b[1], sep, b[2]);
  } else {
    std::fprintf(stream, "%s%s%14.9f%s%14.9f", time_text.c_str(), sep, lat, sep, lon);
  }
  std::fprintf(stream, "%s%10.4f%s%3d%s%3d%s%8.4f%s%8.4f%s%8.4f\n", sep, pos[2], sep, status, sep,
               satellite_count, sep, std::sqrt(enu_cov[4]), sep, std::sqrt(enu_cov[0]), sep,
               std::sqrt(enu_cov[8]));
}

void xyz(std::FILE* stream, const ProcOptions& options, const std::string& time_text,
         const PositionEstimate& estimate, int status, int satellite_count) {
  const char* sep = options.field_separator.c_str();
  const double* r = estimate.position.data();
  const double* P = estimate.covariance.data();
  std::fprintf(stream, "%s%s%14.4f%s%14.4f%s%14.4f%s%3d%s%3d%s%8.4f%s%8.4f%s%8.4f\n",
               time_text.c_str(), sep, r[0], sep, r[1], sep, r[2], sep, status, sep,
               satellite_count, sep, std::sqrt(P[0]), sep, std::sqrt(P[4]), sep, std::sqrt(P[8]));
}

void gga(std::FILE* stream, const GnssTime& time, const PositionEstimate& estimate, int status,
         int satellite_count) {
  CalendarEpoch ep{};
  time_to_calendar(gps_to_utc(time), ep);
  double hour = ep[3], minute = ep[4], second = ep[5];
  if (prints_as_sixty(second, 2)) {
    second = 0.0;
    minute += 1.0;
    if (minute >= 60.0) {
      minute -= 60.0;
      hour += 1.0;
      if (hour >= 24.0) hour -= 24.0;
    }
  }
  double pos[3];
  ecef_to_geodetic(estimate.position.data(), pos);
  const double separation = geoid_height(pos);
  const std::array<double, 2> lat = degrees_minutes_for_print(std::fabs(pos[0] * RAD_TO_DEG));
  const std::array<double, 2> lon = degrees_minutes_for_print(std::fabs(pos[1] * RAD_TO_DEG));
  std::vector<char> sentence(2048);
  std::snprintf(
      sentence.data(), sentence.size(),
      "$GPGGA,%02.0f%02.0f%05.2f,%02.0f%010.7f,%s,%03.0f%010.7f,%s,%d,%02d,,%.3f,M,%.3f,M,,,", hour,
      minute, second, lat[0], lat[1], pos[0] < 0.0 ? "S" : "N", lon[0], lon[1],
      pos[1] < 0.0 ? "W" : "E", status > 2 ? 1 : 2, satellite_count, pos[2] - separation,
      separation);
  unsigned checksum = 0;
  for (const char* c = sentence.data() + 1; *c != '\0'; ++c) {
    checksum ^= static_cast<unsigned char>(*c);
  }
  std::fprintf(stream, "%s*%02X%c%c", sentence.data(), checksum, 13, 10);
}

void write_solution(std::FILE* stream, const ProcOptions& options, const Solution& solution) {
  const PositionEstimate& estimate =
      solution.status == SolutionStatus::Fixed ? solution.fixed_estimate : solution.estimate;
  if (options.output_format == 2) {
    gga(stream, solution.time, estimate, solution.status, solution.satellite_count);
    return;
  }
  const std::string text =
      time_column(options.time_utc ? gps_to_utc(solution.time) : solution.time, options);
  if (options.output_format == 1) {
    xyz(stream, options, text, estimate, solution.status, solution.satellite_count);
  } else {
    llh(stream, options, text, estimate, solution.status, solution.satellite_count);
  }
}

}  // namespace reference

// degrees_to_dms_for_print printed as the solution line prints its fields:
// degrees, two-digit minutes, seconds with the given decimals.
std::string printed_dms(double degrees, int decimals) {
  const std::array<double, 3> dms = degrees_to_dms_for_print(degrees, decimals);
  char text[128];
  std::snprintf(text, sizeof text, "%.0f %02.0f %0*.*f", dms[0], dms[1],
                decimals > 0 ? decimals + 3 : 2, decimals, dms[2]);
  return text;
}

// Fault pinned: a carry of seconds that print as 60 into the minutes (and of
// 60 minutes into the degrees) that is missing, goes the wrong way for the
// floored degrees of a negative angle, or fires on seconds that print below
// 60. The expected texts are worked out by hand from the angle: degrees
// floored, then minutes, then seconds rounded to the decimals.
TEST(DmsFields, PrintAsWorkedOutByHand) {
  const struct {
    double degrees;
    int decimals;
    const char* text;
  } cases[] = {
      {0.0, 5, "0 00 00.00000"},
      {35.5, 5, "35 30 00.00000"},
      {-35.5, 5, "-36 30 00.00000"},
      {-0.25, 5, "-1 45 00.00000"},
      {89.99999, 5, "89 59 59.96400"},
      {-179.999, 5, "-180 00 03.60000"},
      // Seconds a little below 60 that print as 60: carry into the minutes,
      // and 59 minutes on into the degrees.
      {139.0 + 14.0 / 60.0 + 59.999999 / 3600.0, 5, "139 15 00.00000"},
      {35.0 + 59.0 / 60.0 + 59.999998 / 3600.0, 5, "36 00 00.00000"},
      {-35.0 - 1e-12, 5, "-35 00 00.00000"},  // -36 59 59.9999999964
      {-1e-10, 5, "0 00 00.00000"},           // -1 59 59.99999964
      // A hair below 0: the angle minus its floor (-1) rounds to 1, giving 60
      // minutes and 0 seconds.
      {-1e-17, 5, "0 00 00.00000"},
      // ... and a little further below 60, where they print as they are.
      {139.0 + 14.0 / 60.0 + 59.999994 / 3600.0, 5, "139 14 59.99999"},
      {35.0 + 59.0 / 60.0 + 59.99 / 3600.0, 5, "35 59 59.99000"},
      // Other numbers of decimals move the edge.
      {12.0 + 34.0 / 60.0 + 59.6 / 3600.0, 0, "12 35 00"},
      {12.0 + 34.0 / 60.0 + 59.4 / 3600.0, 0, "12 34 59"},
      {45.0 + 59.0 / 60.0 + 59.996 / 3600.0, 2, "46 00 00.00"},
      {45.0 + 59.0 / 60.0 + 59.994 / 3600.0, 2, "45 59 59.99"},
      {45.0 + 59.0 / 60.0 + 59.9999996 / 3600.0, 6, "46 00 00.000000"},
      {45.0 + 59.0 / 60.0 + 59.9999994 / 3600.0, 6, "45 59 59.999999"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(printed_dms(c.degrees, c.decimals), c.text)
        << std::hexfloat << c.degrees << " with " << c.decimals << " decimals";
  }
}

// Fault pinned: the carry rule (which reads the integer digits of the
// printed seconds instead of parsing them back) disagreeing with what the
// printed text means, for any number of decimals, on angles a few steps of
// doubles below a whole degree (seconds a hair below 60) and on the edges of
// whole minutes: read back, no field may be 60 or more, and the angle read
// back must lie within half a unit of the last printed decimal of the angle.
TEST(DmsFields, ReadBackBelowSixtyAndWithinHalfAUnit) {
  std::vector<double> angles;
  for (const double whole : {36.0, -35.0, 0.0, 139.0, -180.0}) {
    double a = whole;
    for (int k = 0; k < 3000; ++k) angles.push_back(a = std::nextafter(a, -1000.0));
    for (int e = 4; e <= 16; ++e) angles.push_back(whole - std::pow(10.0, -e));
  }
  for (int m = 0; m < 60; ++m) {
    for (int e = 3; e <= 12; ++e) angles.push_back(35.0 + m / 60.0 - std::pow(10.0, -e));
  }
  for (const double a : angles) {
    for (int decimals = 0; decimals <= 20; ++decimals) {
      const std::array<double, 3> dms = degrees_to_dms_for_print(a, decimals);
      char seconds_text[64];
      std::snprintf(seconds_text, sizeof seconds_text, "%.*f", decimals, dms[2]);
      const double seconds = std::strtod(seconds_text, nullptr);
      ASSERT_LT(seconds, 60.0) << std::hexfloat << a << " with " << decimals << " decimals";
      ASSERT_LT(dms[1], 60.0) << std::hexfloat << a << " with " << decimals << " decimals";
      ASSERT_EQ(dms[1], std::floor(dms[1])) << std::hexfloat << a;
      // Half a printed unit, and the rounding of the field arithmetic (a few
      // steps of doubles of 180 degrees, in seconds).
      const double tolerance = 0.5 * std::pow(10.0, -decimals) + 1e-9;
      const double read_back = dms[0] * 3600.0 + dms[1] * 60.0 + seconds;
      ASSERT_NEAR(read_back, a * 3600.0, tolerance)
          << std::hexfloat << a << " with " << decimals << " decimals: " << seconds_text;
    }
  }
}

// Random solutions in every form: positions all over the earth (and absurd
// or non-finite ones), angles whose seconds or minutes sit at the rounding
// edge of 60, times at the end of the week and of the second, negative and
// huge variances, 0 to 12 time decimals and separators up to 31 characters.
class RandomSolutions {
 public:
  explicit RandomSolutions(std::uint64_t seed) : random_(seed) {}

  Solution next() {
    Solution s;
    s.time = time_from_gps_week(2305, pick_seconds_of_week());
    s.status = static_cast<int>(random_() % 6);
    s.satellite_count = random_() % 50 == 0 ? -3 : static_cast<int>(random_() % 40);
    s.estimate.position = pick_position();
    for (double& c : s.estimate.covariance) c = 0.0;
    for (int k = 0; k < 9; k += 4) s.estimate.covariance[k] = pick_variance();
    s.estimate.covariance[1] = s.estimate.covariance[3] = 1e-5 * uniform(-1.0, 1.0);
    s.fixed_estimate = s.estimate;
    s.fixed_estimate.position[0] += 0.25;
    return s;
  }

  ProcOptions options() {
    static const char* const SEPARATORS[] = {" ",  ",",   "",
                                             "\t", " , ", "abcdefghijklmnopqrstuvwxyz01234"};
    ProcOptions o;
    o.output_format = static_cast<int>(random_() % 3);
    o.lat_lon_dms = static_cast<int>(random_() % 2);
    o.time_calendar = static_cast<int>(random_() % 2);
    o.time_utc = static_cast<int>(random_() % 2);
    o.time_decimals = static_cast<int>(random_() % 14) - 1;
    o.field_separator = SEPARATORS[random_() % 6];
    return o;
  }

 private:
  double uniform(double low, double high) {
    return std::uniform_real_distribution<double>(low, high)(random_);
  }

  double pick_seconds_of_week() {
    switch (random_() % 4) {
      case 0: return SECONDS_PER_WEEK - std::pow(10.0, uniform(-13.0, 0.0));
      case 1:
        return std::floor(uniform(0.0, SECONDS_PER_WEEK)) + 1.0 -
               std::pow(10.0, uniform(-13.0, -1.0));
      case 2: return std::floor(uniform(0.0, SECONDS_PER_WEEK));
      default: return uniform(0.0, SECONDS_PER_WEEK);
    }
  }

  // Degrees whose seconds (or decimal minutes) lie just below 60.
  double edge_angle(double limit) {
    const double degrees = std::floor(uniform(-limit, limit));
    const double minutes = static_cast<double>(random_() % 60);
    const double seconds = 60.0 - std::pow(10.0, uniform(-11.0, -4.0));
    return degrees + minutes / 60.0 + seconds / 3600.0;
  }

  std::array<double, 3> pick_position() {
    switch (random_() % 8) {
      case 0: return {uniform(-1e300, 1e300), -1e300, 1e22};
      case 1: return {std::numeric_limits<double>::quiet_NaN(), 1.0, 2.0};
      case 2: return {0.0, 0.0, 0.0};
      case 3: return ecef_of(edge_angle(89.0), edge_angle(179.0), uniform(-100.0, 1e4));
      default: return ecef_of(uniform(-90.0, 90.0), uniform(-180.0, 180.0), uniform(-500.0, 3e4));
    }
  }

  double pick_variance() {
    switch (random_() % 6) {
      case 0: return -uniform(0.0, 1.0);
      case 1: return std::pow(10.0, uniform(10.0, 40.0));
      case 2: return 0.0;
      default: return std::pow(10.0, uniform(-10.0, 4.0));
    }
  }

  std::mt19937_64 random_;
};

TEST(WholeLines, EveryFormMatchesTheFprintfWriters) {
  RandomSolutions random(42);
  for (int run = 0; run < 300; ++run) {
    const ProcOptions options = random.options();
    std::vector<Solution> solutions;
    for (int k = 0; k < 200; ++k) solutions.push_back(random.next());
    const std::string expected = capture([&](std::FILE* f) {
      for (const Solution& s : solutions) reference::write_solution(f, options, s);
    });
    const std::string written = capture([&](std::FILE* f) {
      const OutputContext context = set_output_context(f, options);
      for (const Solution& s : solutions) write_solution(context, s);
    });
    ASSERT_EQ(written, expected) << "format " << options.output_format << " dms "
                                 << options.lat_lon_dms << " calendar " << options.time_calendar
                                 << " decimals " << options.time_decimals << " separator '"
                                 << options.field_separator << "'";
  }
}

// The public time-column formatter keeps snprintf's contract: the length of
// the whole text, a truncated and terminated copy in a short buffer.
TEST(TimeColumnText, TruncatesLikeSnprintf) {
  ProcOptions options;
  options.time_calendar = 1;
  options.time_decimals = 9;
  const GnssTime t = gps_calendar(2024, 3, 14, 3, 0, 0.123456789);
  const std::string whole = reference::time_column(t, options);
  char text[8];
  ASSERT_EQ(format_time_column(t, options, text, sizeof text), static_cast<int>(whole.size()));
  EXPECT_EQ(std::string(text), whole.substr(0, 7));
  EXPECT_EQ(format_time_column(t, options, nullptr, 0), static_cast<int>(whole.size()));
}

}  // namespace
}  // namespace kinepost
