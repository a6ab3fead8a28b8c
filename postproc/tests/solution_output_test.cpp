// The solution file writers: header lines, time column, the three line forms
// and the degree-minute-second split.
#include "postproc/solution_output.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>

#include "common/geodesy.hpp"
#include "common/gtime.hpp"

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
  EXPECT_EQ(header(),
            "% program   : kinepost ver.1.1\n"
            "% inputs    : rover.01o rover.01n base.01o\n"
            "% obs start : 2001/09/04 09:40:00.0 GPST (gpsweek1130 207600.0s)\n"
            "% obs end   : 2001/09/04 09:40:22.0 GPST (gpsweek1130 207622.0s)\n"
            "% mode/obsv : kinematic/L1+L2/combined\n"
            "% elev mask : 15.0 deg\n"
            "% ref pos   : 35.500000000  139.250000000    50.0000\n"
            "%\n"
            "% (time=GPST, lat/lon/height=WGS84/ellipsoidal, Q=1:fix,2:float,4:dgps,5:single,ns=# of sats)\n"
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
            "%  time                      x-ecef(m)      y-ecef(m)      z-ecef(m)   Q  ns   sdx(m)   sdy(m)   sdz(m)\n");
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
            "% (time=GPST, lat/lon/height=WGS84/ellipsoidal, Q=1:fix,2:float,4:dgps,5:single,ns=# of sats)\n"
            "%  time    latitude(d'\")   longitude(d'\")   hight(m)   Q  ns   sdn(m)   sde(m)   sdu(m)\n");
}

TEST_F(HeaderTest, ReferenceLineInDegreesMinutesSeconds) {
  options.lat_lon_dms = 1;
  options.field_separator = ",";
  options.reference_position = ecef_of(-35.5, 139.25, 50.0);
  const std::string text = header();
  EXPECT_NE(text.find("% ref pos   :-36,30,00.00000, 139,15,00.00000,   50.0000\n"), std::string::npos)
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
  const int n = format_time_column(time_from_gps_week(1130, c.seconds_of_week), options, text,
                                   sizeof text);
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
  EXPECT_EQ(line(solution_at(t, ecef_of(35.5, 139.25, 50.0), 1, 1e-4)),
            " 207613.000   35.500000000  139.250000000    50.0000   1   7   0.0100   0.0100   0.0100\n");
}

TEST_F(LineTest, NorthEastUpSigmasInThatOrder) {
  // At 0N 0E the axes are: X up, Y east, Z north.
  Solution s = solution_at(t, ecef_of(0.0, 0.0, 1.0), 2);
  s.estimate.covariance = {9e-4, 0, 0, 0, 4e-4, 0, 0, 0, 1e-4};
  options.field_separator = ",";
  EXPECT_EQ(line(s), " 207613.000,   0.000000000,   0.000000000,    1.0000,  2,  7,  0.0100,  0.0200,  0.0300\n");
}

TEST_F(LineTest, EcefWithCalendarUtc) {
  options.output_format = 1;
  options.time_calendar = 1;
  options.time_utc = 1;
  Solution s = solution_at(t, {-3961904.93806, 3348993.75704, 3698211.78299}, 4, 2.25);
  s.time.fraction = 0.9996;
  EXPECT_EQ(line(s),
            "2001/09/04 09:40:01.000  -3961904.9381   3348993.7570   3698211.7830   4   7   1.5000   1.5000   1.5000\n");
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
            " 207613.000  -36 30 00.00000   -1 45 00.00000    10.0000   5   7   0.0100   0.0100   0.0100\n");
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
  const std::string text =
      sentence(solution_at(gps_calendar(2001, 9, 4, 9, 40, 13.5), ecef_of(35.75, 139.75, 100.0), 1));
  EXPECT_EQ(text.substr(0, text.find('*')),
            "$GPGGA,094000.50,3545.0000000,N,13945.0000000,E,2,07,,63.188,M,36.812,M,,,");
  expect_valid(text);
}

// Regression: minutes below 10 were padded with a blank ("077 3.96"), which
// NMEA readers cannot parse; they are zero-padded now.
TEST_F(GgaTest, MinutesAreZeroPaddedAndHemispheresFollowSigns) {
  const std::string text =
      sentence(solution_at(gps_calendar(2001, 9, 4, 9, 40, 13), ecef_of(-5.0875, -77.066, 10.0), 5));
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
  const std::string text = sentence(
      solution_at(gps_calendar(2001, 9, 4, 9, 40, 13), ecef_of(35.9999999999, 9.9999999999, 0.0), 5));
  EXPECT_EQ(text.substr(17, 32), "3600.0000000,N,01000.0000000,E,1");
  expect_valid(text);
}

}  // namespace
}  // namespace kinepost
