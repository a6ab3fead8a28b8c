// Files written by the solution writer itself (header and lines, every
// layout option) convert to KML documents whose points fastkml reads back at
// the solutions' positions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "common/gtime.hpp"
#include "common/records.hpp"
#include "kml/kml.hpp"
#include "kml/solution_file.hpp"
#include "kml_test_support.hpp"
#include "postproc/solution_output.hpp"

namespace kinepost {
namespace {

using namespace kml_testing;

struct WriterCase {
  const char* name;
  int output_format;  // 0 lat/lon/height, 1 X/Y/Z
  int lat_lon_dms;
  int time_calendar;
  int time_utc;
  int time_decimals;
  const char* separator;
  int mode;  // 0 single (no "ref pos" line), 2 kinematic
};

void PrintTo(const WriterCase& c, std::ostream* os) { *os << c.name; }

PositionEstimate estimate_at(const FixtureEpoch& e, double shift_m) {
  PositionEstimate estimate;
  const auto x = geodetic_to_ecef_test(e.latitude, e.longitude, e.height);
  for (int i = 0; i < 3; ++i)
    estimate.position[static_cast<std::size_t>(i)] = x[static_cast<std::size_t>(i)] + shift_m;
  estimate.covariance = {1e-4, 0, 0, 0, 2e-4, 0, 0, 0, 3e-4};
  return estimate;
}

// Writes a whole solution file through the solution writer: a header with
// three long input paths holding blanks (the "inputs" line runs past 255
// characters and its rest has enough fields to pass for a data line) and
// one line per epoch. Fixed solutions carry their position in
// fixed_estimate and a float estimate 5 m away, which must not be written.
void write_solution_file(const std::string& path, const WriterCase& c,
                         const std::vector<FixtureEpoch>& epochs, const FixtureEpoch& reference) {
  ProcOptions options;
  options.mode = c.mode;
  options.output_format = c.output_format;
  options.lat_lon_dms = c.lat_lon_dms;
  options.time_calendar = c.time_calendar;
  options.time_utc = c.time_utc;
  options.time_decimals = c.time_decimals;
  options.field_separator = c.separator;
  const auto ref = geodetic_to_ecef_test(reference.latitude, reference.longitude, reference.height);
  options.reference_position = {ref[0], ref[1], ref[2]};
  std::FILE* stream = std::fopen(path.c_str(), "w");
  ASSERT_NE(stream, nullptr);
  const OutputContext context = set_output_context(stream, options);
  const std::string folder =
      "/home/surveyor/GPS data/campaign 2001 09 04/site " + std::string(60, 'd') + " a b/";
  const GnssTime ts = time_from_gps_week(1130, epochs.front().seconds_of_week);
  const GnssTime te = time_from_gps_week(1130, epochs.back().seconds_of_week);
  write_header(context, {folder + "rover.01o", folder + "rover.01n", folder + "base.01o"}, ts, te);
  for (const FixtureEpoch& e : epochs) {
    Solution solution;
    solution.time = time_from_gps_week(1130, e.seconds_of_week);
    solution.status = e.quality;
    solution.satellite_count = e.satellites;
    if (e.quality == Fixed) {
      solution.fixed_estimate = estimate_at(e, 0.0);
      solution.estimate = estimate_at(e, 5.0);
    } else {
      solution.estimate = estimate_at(e, 0.0);
    }
    write_solution(context, solution);
  }
  std::fclose(stream);
}

// The longest field separator the front ends accept (31 characters).
constexpr const char* LONG_SEPARATOR = " ,;|,;|,;|,;|,;|,;|,;|,;|,;|,; ";

class KmlFromSolutionWriterTest : public ::testing::TestWithParam<WriterCase> {};

TEST_P(KmlFromSolutionWriterTest, EverySolutionBecomesOnePointAtItsPosition) {
  const WriterCase& c = GetParam();
  const std::vector<FixtureEpoch> epochs = fixture_epochs();
  const FixtureEpoch reference{0.0, 57.0152345678, 9.9712345678, 45.1234, 0, 0};
  TempDir dir;
  const std::string input = (dir / "rover.pos").string();
  write_solution_file(input, c, epochs, reference);
  if (HasFatalFailure()) return;

  MessageLog log;
  const double offset[3] = {0.0, 0.0, 0.0};
  ASSERT_EQ(run_kml_conversion(input, "", offset, 5, 5, c.output_format == 1, c.lat_lon_dms, 1,
                               c.separator),
            KmlConversionResult::Converted)
      << read_file(input);
  EXPECT_EQ(log.messages(),
            std::vector<std::string>{
                "converted : n=40 Q=1:16(40.0%) 2:8(20.0%) 4:8(20.0%) 5:8(20.0%) "})
      << read_file(input);

  const auto kml_path = dir / "rover.kml";
  std::string skip;
  EXPECT_EQ(xmllint_errors(kml_path, skip), "");
  const FastKmlReading reading = read_with_fastkml(kml_path);
  if (!reading.available) {
    if (!reading.skip_reason.empty()) GTEST_SKIP() << reading.skip_reason;
    return;
  }
  std::vector<const ReadPlacemark*> points;
  const ReadPlacemark* track = nullptr;
  const ReadPlacemark* ref = nullptr;
  for (const ReadPlacemark& p : reading.placemarks) {
    if (p.name == "Rover Track") track = &p;
    else if (p.name == "Reference Position") ref = &p;
    else points.push_back(&p);
  }
  ASSERT_NE(track, nullptr);
  ASSERT_EQ(track->coordinates.size(), epochs.size());
  ASSERT_EQ(points.size(), epochs.size());
  // 1e-9 degrees in the decimal form, 1e-5 arc seconds in the
  // degrees-minutes-seconds form, 0.1 mm in X/Y/Z; 1e-9 degrees in the KML.
  const double angle = 3e-9;
  for (std::size_t i = 0; i < epochs.size(); ++i) {
    for (const auto& xyz : {track->coordinates[i], points[i]->coordinates.at(0)}) {
      EXPECT_NEAR(xyz[1], epochs[i].latitude, angle) << i;
      EXPECT_NEAR(xyz[0], epochs[i].longitude, angle) << i;
      EXPECT_NEAR(xyz[2], epochs[i].height, 0.0502) << i;
    }
  }
  if (c.mode == 0) {
    EXPECT_EQ(ref, nullptr);
  } else {
    ASSERT_NE(ref, nullptr);
    const auto& xyz = ref->coordinates.at(0);
    EXPECT_NEAR(xyz[1], reference.latitude, angle);
    EXPECT_NEAR(xyz[0], reference.longitude, angle);
    EXPECT_NEAR(xyz[2], reference.height, 0.0502);
  }
}

// The reader behind the conversion also gives every other column of the
// lines: the time (seconds of week, or seconds since 1970 of the calendar
// text), the satellite count and the three standard deviations.
TEST_P(KmlFromSolutionWriterTest, ReaderGivesTimeSatellitesAndStandardDeviations) {
  const WriterCase& c = GetParam();
  const std::vector<FixtureEpoch> epochs = fixture_epochs();
  const FixtureEpoch reference{0.0, 57.0152345678, 9.9712345678, 45.1234, 0, 0};
  TempDir dir;
  const std::string input = (dir / "rover.pos").string();
  write_solution_file(input, c, epochs, reference);
  if (HasFatalFailure()) return;

  SolutionFile file;
  const SolutionForm form{c.output_format == 1, c.lat_lon_dms, c.separator};
  ASSERT_EQ(read_solution_file(input, form, 1000, file), 0);
  ASSERT_EQ(file.epochs.size(), epochs.size());
  EXPECT_FALSE(file.truncated);
  EXPECT_EQ(file.has_reference, c.mode != 0);
  // GPS week 1130 starts 315964800 + 1130 * 604800 s after 1970; UTC was
  // 13 s behind GPS time in 2001.
  const double week_start =
      c.time_calendar ? 315964800.0 + 1130.0 * 604800.0 - (c.time_utc ? 13.0 : 0.0) : 0.0;
  const double time_step = c.time_decimals == 0 ? 0.5 : 0.5 * std::pow(10.0, -c.time_decimals);
  for (std::size_t i = 0; i < epochs.size(); ++i) {
    const SolutionEpoch& e = file.epochs[i];
    EXPECT_EQ(e.calendar_time, c.time_calendar != 0);
    EXPECT_NEAR(e.time, week_start + epochs[i].seconds_of_week, time_step + 1e-6) << i;
    EXPECT_EQ(e.quality, epochs[i].quality) << i;
    EXPECT_EQ(e.satellites, epochs[i].satellites) << i;
    // Variances 1e-4, 2e-4, 3e-4 m^2 along X, Y, Z; rotated to north, east
    // and up their sum stays 6e-4.
    if (c.output_format == 1) {
      EXPECT_NEAR(e.sigma[0], 0.0100, 5e-5) << i;
      EXPECT_NEAR(e.sigma[1], 0.0141, 5e-5) << i;
      EXPECT_NEAR(e.sigma[2], 0.0173, 5e-5) << i;
    } else {
      EXPECT_NEAR(e.sigma[0] * e.sigma[0] + e.sigma[1] * e.sigma[1] + e.sigma[2] * e.sigma[2], 6e-4,
                  5e-6)
          << i;
    }
  }
  // A limit cuts the file and says so; a limit at the number of epochs does not.
  ASSERT_EQ(read_solution_file(input, form, 7, file), 0);
  EXPECT_EQ(file.epochs.size(), 7u);
  EXPECT_TRUE(file.truncated);
  ASSERT_EQ(read_solution_file(input, form, epochs.size(), file), 0);
  EXPECT_FALSE(file.truncated);
  // The header states the form.
  const SolutionForm detected = detect_solution_form(input, SolutionForm{});
  EXPECT_EQ(detected.input_xyz, c.output_format == 1 ? 1 : 0);
  EXPECT_EQ(detected.input_dms, c.output_format == 1 ? 0 : c.lat_lon_dms);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, KmlFromSolutionWriterTest,
    ::testing::Values(
        WriterCase{"llh_week", 0, 0, 0, 0, 3, " ", 2},
        WriterCase{"llh_calendar_utc", 0, 0, 1, 1, 3, " ", 2},
        WriterCase{"llh_week_0dec_single", 0, 0, 0, 0, 0, " ", 0},
        WriterCase{"dms_week", 0, 1, 0, 0, 3, " ", 2},
        WriterCase{"dms_calendar_comma", 0, 1, 1, 0, 2, ",", 2},
        WriterCase{"xyz_week", 1, 0, 0, 0, 3, " ", 2},
        WriterCase{"xyz_calendar_tab", 1, 0, 1, 0, 1, "\t", 2},
        WriterCase{"llh_calendar_comma_blank", 0, 0, 1, 0, 3, ", ", 2},
        WriterCase{"dms_week_semicolon_single", 0, 1, 0, 0, 3, ";", 0},
        // Regression: with a separator of the 31 characters the window
        // allows, lines run past 255 characters; read in 255-character
        // pieces they lost their quality flag or gave a second, false point.
        WriterCase{"dms_calendar_31_character_separator", 0, 1, 1, 0, 3, LONG_SEPARATOR, 2},
        WriterCase{"llh_week_31_character_separator", 0, 0, 0, 0, 3, LONG_SEPARATOR, 2},
        WriterCase{"xyz_calendar_31_character_separator", 1, 0, 1, 1, 3, LONG_SEPARATOR, 2}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kinepost
