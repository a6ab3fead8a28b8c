// Round trip through independent readers: solution files in every layout the
// solution writer produces (built here line by line from its printf formats)
// are converted, checked for well-formed XML by xmllint and read back by
// fastkml; every solution line must come back as one track vertex and one
// point marker at the solution's position, to the printed precision.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kml/kml.hpp"
#include "kml_test_support.hpp"

namespace kinepost {
namespace {

using namespace kml_testing;

struct RoundTripCase {
  SolutionLayout layout;
  bool reference = true;
};

void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.layout.label; }

std::string case_name(const ::testing::TestParamInfo<RoundTripCase>& info) {
  return info.param.layout.label;
}

// Largest difference (degrees) between the solution's true angle and the
// angle fastkml reads back: the rounding of the solution line plus the
// rounding of the KML's 9 decimals. cos_latitude widens it for longitudes of
// ECEF input, where a 0.05 mm rounding of X/Y/Z is a larger angle near the
// poles.
double angle_tolerance(const SolutionLayout& layout, double cos_latitude) {
  const double kml_rounding = 0.5e-9;
  if (layout.output_format == 1) {
    const double ecef_rounding_m = 0.5e-4 * std::sqrt(3.0);
    return ecef_rounding_m / (6.35e6 * cos_latitude) * TEST_RAD_TO_DEG + kml_rounding + 1e-12;
  }
  if (layout.lat_lon_dms) return 0.5e-5 / 3600.0 + kml_rounding + 1e-12;
  return 0.5e-9 + kml_rounding + 1e-12;
}

void expect_position(const SolutionLayout& layout, const FixtureEpoch& truth,
                     const std::array<double, 3>& read, const std::string& where) {
  const double cos_latitude = std::cos(truth.latitude / TEST_RAD_TO_DEG);
  EXPECT_NEAR(read[1], truth.latitude, angle_tolerance(layout, 1.0)) << where;
  EXPECT_NEAR(read[0], truth.longitude, angle_tolerance(layout, cos_latitude)) << where;
  // Heights: 4 decimals in the solution file, 1 in the KML.
  EXPECT_NEAR(read[2], truth.height, 0.05 + 1.1e-4) << where;
  if (layout.output_format == 0 && !layout.lat_lon_dms) {
    // Decimal degrees keep their 9 printed decimals digit for digit.
    EXPECT_EQ(format("%.9f", read[1]), format("%.9f", truth.latitude)) << where;
    EXPECT_EQ(format("%.9f", read[0]), format("%.9f", truth.longitude)) << where;
  }
}

const char* expected_icon(int quality) {
  switch (quality) {
    case 1: return "https://maps.google.com/mapfiles/kml/pal3/icon53.png";
    case 2: return "https://maps.google.com/mapfiles/kml/pal3/icon49.png";
    default: return "https://maps.google.com/mapfiles/kml/pal4/icon55.png";
  }
}

class KmlRoundTripTest : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(KmlRoundTripTest, EverySolutionLineComesBackAsOnePointAtItsPosition) {
  const SolutionLayout& layout = GetParam().layout;
  const std::vector<FixtureEpoch> epochs = fixture_epochs();
  const FixtureEpoch reference{0.0, 57.0152345678, 9.9712345678, 45.1234, 0, 0};
  TempDir dir;
  const auto input = dir / "rover.pos";
  write_file(input,
             solution_file_text(layout, epochs, GetParam().reference ? &reference : nullptr));

  MessageLog log;
  const double offset[3] = {0.0, 0.0, 0.0};
  ASSERT_EQ(run_kml_conversion(input.string(), "", offset, 5, 5, layout.output_format == 1,
                               layout.lat_lon_dms, 1, layout.separator),
            KmlConversionResult::Converted);
  EXPECT_EQ(log.messages(),
            std::vector<std::string>{
                "converted : n=40 Q=1:16(40.0%) 2:8(20.0%) 4:8(20.0%) 5:8(20.0%) "});
  const auto kml_path = dir / "rover.kml";

  std::string skip;
  const std::string xml_errors = xmllint_errors(kml_path, skip);
  EXPECT_EQ(xml_errors, "");
  if (!skip.empty()) GTEST_SKIP() << skip;

  const FastKmlReading reading = read_with_fastkml(kml_path);
  if (!reading.available) {
    if (!reading.skip_reason.empty()) GTEST_SKIP() << reading.skip_reason;
    return;  // the failure is recorded
  }
  std::vector<const ReadPlacemark*> tracks, points, references;
  for (const ReadPlacemark& p : reading.placemarks) {
    if (p.name == "Rover Track") tracks.push_back(&p);
    else if (p.name == "Reference Position") references.push_back(&p);
    else points.push_back(&p);
  }
  ASSERT_EQ(tracks.size(), 1u);
  ASSERT_EQ(points.size(), epochs.size());
  ASSERT_EQ(references.size(), GetParam().reference ? 1u : 0u);

  const ReadPlacemark& track = *tracks[0];
  EXPECT_EQ(track.geometry, "LineString");
  EXPECT_EQ(track.line_colour, "ff00ffff");
  ASSERT_EQ(track.coordinates.size(), epochs.size());
  for (std::size_t i = 0; i < epochs.size(); ++i) {
    expect_position(layout, epochs[i], track.coordinates[i], "track vertex " + std::to_string(i));
    const ReadPlacemark& point = *points[i];
    EXPECT_EQ(point.folder, "Rover Position");
    EXPECT_EQ(point.geometry, "Point");
    ASSERT_EQ(point.coordinates.size(), 1u);
    expect_position(layout, epochs[i], point.coordinates[0], "point " + std::to_string(i));
    EXPECT_EQ(point.icon_href, expected_icon(epochs[i].quality)) << i;
    EXPECT_EQ(point.scale, "0.2");
  }
  if (GetParam().reference) {
    const ReadPlacemark& ref = *references[0];
    EXPECT_EQ(ref.icon_href, "https://maps.google.com/mapfiles/kml/pal2/icon18.png");
    EXPECT_EQ(ref.scale, "0.4");
    ASSERT_EQ(ref.coordinates.size(), 1u);
    expect_position(layout, reference, ref.coordinates[0], "reference");
  }
}

std::vector<RoundTripCase> round_trip_cases() {
  std::vector<RoundTripCase> cases;
  const struct {
    const char* name;
    int format;
    int dms;
  } forms[] = {{"llh", 0, 0}, {"dms", 0, 1}, {"xyz", 1, 0}};
  const struct {
    const char* name;
    int calendar;
    int decimals;
    const char* separator;
    bool reference;
  } columns[] = {{"week_3dec_blank", 0, 3, " ", true},
                 {"calendar_3dec_blank", 1, 3, " ", true},
                 {"week_0dec_comma_noref", 0, 0, ",", false},
                 {"calendar_1dec_tab", 1, 1, "\t", true},
                 {"calendar_3dec_comma_blank", 1, 3, ", ", true},
                 {"week_2dec_semicolon", 0, 2, ";", true}};
  static std::vector<std::string> names;  // the labels outlive the cases
  names.reserve(std::size(forms) * std::size(columns));
  for (const auto& form : forms) {
    for (const auto& column : columns) {
      names.push_back(std::string(form.name) + "_" + column.name);
      RoundTripCase c;
      c.layout.label = names.back().c_str();
      c.layout.output_format = form.format;
      c.layout.lat_lon_dms = form.dms;
      c.layout.time_calendar = column.calendar;
      c.layout.time_decimals = column.decimals;
      c.layout.separator = column.separator;
      c.reference = column.reference;
      cases.push_back(c);
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Layouts, KmlRoundTripTest, ::testing::ValuesIn(round_trip_cases()),
                         case_name);

TEST(KmlRoundTrip, OffsetDocumentIsReadBackShifted) {
  // North 111319.49079327357 m is one degree of latitude, up 10 m adds to
  // every height, as fastkml reads the document.
  SolutionLayout layout;
  const std::vector<FixtureEpoch> epochs = fixture_epochs();
  TempDir dir;
  write_file(dir / "sol.pos", solution_file_text(layout, epochs, nullptr));
  MessageLog log;
  const double offset[3] = {111319.49079327357, 0.0, 10.0};
  ASSERT_EQ(run_kml_conversion((dir / "sol.pos").string(), (dir / "out.kml").string(), offset, 0, 1,
                               0, 0, 1, " "),
            KmlConversionResult::Converted);
  const FastKmlReading reading = read_with_fastkml(dir / "out.kml");
  if (!reading.available) {
    if (!reading.skip_reason.empty()) GTEST_SKIP() << reading.skip_reason;
    return;
  }
  ASSERT_EQ(reading.placemarks.size(), epochs.size());
  for (std::size_t i = 0; i < epochs.size(); ++i) {
    const auto& c = reading.placemarks[i].coordinates.at(0);
    EXPECT_NEAR(c[1], epochs[i].latitude + 1.0, 1e-9) << i;
    EXPECT_NEAR(c[0], epochs[i].longitude, 1e-9) << i;
    EXPECT_NEAR(c[2], epochs[i].height + 10.0, 0.0501) << i;
    EXPECT_EQ(reading.placemarks[i].icon_href,
              "https://maps.google.com/mapfiles/kml/pal2/icon18.png");
  }
}

}  // namespace
}  // namespace kinepost
