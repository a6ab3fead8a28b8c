// Unit tests of the solution-file reader, the offset, the statistics and the
// exact text of the KML writers.
#include "kml/kml.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "kml_test_support.hpp"

namespace kinepost {
namespace {

using kml_testing::MessageLog;
using kml_testing::read_file;
using kml_testing::TempDir;
using kml_testing::write_file;

// ---------------------------------------------------------------------------
// split_fields

struct SplitCase {
  const char* name;
  const char* text;
  const char* separators;
  // The limit passed to split_fields, which also sizes the output buffer of the test. Zero is a
  // case of its own.
  int max_fields;
  // Its size is the expected return value, so a case states both the count and the numbers stored.
  std::vector<double> expected;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in its
// messages instead of a dump of the struct's bytes.
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class SplitFieldsTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitFieldsTest, StoresTheNumbersOfTheFields) {
  const SplitCase& c = GetParam();
  // The buffer keeps at least one element even for max_fields 0, so the call gets a valid pointer
  // and the untouched check below still has an element to look at. The value -999 is in no
  // expected list, so a stray write shows.
  std::vector<double> out(static_cast<std::size_t>(std::max(c.max_fields, 1)), -999.0);
  const int k = split_fields(c.text, c.separators, out.data(), c.max_fields);
  // This has to be an ASSERT: the loop below indexes expected by k, and a count larger than the
  // list would read past its end.
  ASSERT_EQ(k, static_cast<int>(c.expected.size()));
  for (int i = 0; i < k; ++i)
    EXPECT_DOUBLE_EQ(out[static_cast<std::size_t>(i)], c.expected[static_cast<std::size_t>(i)])
        << i;
  // Nothing is written beyond the fields stored.
  for (std::size_t i = static_cast<std::size_t>(k); i < out.size(); ++i) EXPECT_EQ(out[i], -999.0);
}

// Separators work as a set of characters, and a run of them is one break: "  1,,2, " with the set
// ", " gives 1 and 2, with no empty field between the commas. With an empty set "7 8" is a single
// field, from which the leading 7 is taken. The case names become part of the test names, so they
// must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitFieldsTest,
    ::testing::Values(SplitCase{"blanks", "1 2  3", " ", 9, {1, 2, 3}},
                      SplitCase{"leading_trailing_runs", "  1,,2, ", ", ", 9, {1, 2}},
                      SplitCase{"not_a_number_is_zero", "abc 2", " ", 9, {0, 2}},
                      SplitCase{"longest_numeric_prefix", "1e3x -2.5.5", " ", 9, {1000, -2.5}},
                      SplitCase{"at_most_max_fields", "1 2 3 4", " ", 2, {1, 2}},
                      SplitCase{"line_end_is_no_field", "1 2 \r\n", " ", 9, {1, 2}},
                      SplitCase{"empty_text", "", " ", 9, {}},
                      SplitCase{"only_separators", " ,, ", ", ", 9, {}},
                      SplitCase{"no_separators_one_field", "7 8", "", 9, {7}},
                      SplitCase{"multi_character_set", "1\t;2;\t3", "\t;", 9, {1, 2, 3}},
                      // Pins: converting in place would read "1e5" across the separator "e".
                      SplitCase{"field_ends_at_separator", "1e5", "e", 9, {1, 5}},
                      SplitCase{"zero_max_fields", "1 2", " ", 0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Every field is the number strtod reads from it, bit for bit: the fast
// conversion of plain decimals must round as strtod does, also for 17 and
// more digits, halfway cases and subnormal or overflowing values, and hand
// everything else (signs, exponents, words) to strtod.
TEST(SplitFields, EachFieldIsStrtodsValueBitForBit) {
  // Edge values for rounding. 9007199254740993 is 2^53 + 1, exactly halfway between two doubles,
  // and must go to the even one, 9007199254740992. 2.2250738585072011e-308 lies just under the
  // smallest normal double. The 309-digit number lies just below the point where rounding would
  // give infinity, so it must give the largest finite double. No text here may hold a comma,
  // because the comma is the separator of the test.
  std::vector<std::string> fields = {
      "0",
      "-0",
      "0.",
      ".5",
      "-.5",
      "5.",
      "-",
      ".",
      "--1",
      "1-2",
      "1..2",
      "+1.5",
      " 1",
      "1e5",
      "0x1p3",
      "nan",
      "inf",
      "9007199254740993",
      "0.1000000000000000055511151231257827",
      "2.2250738585072011e-308",
      "0.000000000000000000000000000000000000000000000000000000000000000001",
      "17976931348623158079372897140530341507993413271003782693617377898044496829276475094664901797"
      "75872070963302864166928879109465555478519404026306574886715058206819089020007083836762738548"
      "45817711531764475730270069855571366959622842914819860834936475292719074168444365510704342711"
      "559699508093042880177904174497791.9",
      "35.6812345678",
      "-179.987654321",
      "604799.9995",
      "00012.50000"};
  // With a fixed seed the generator yields the same sequence on each run, so a failing field can
  // be reproduced.
  std::mt19937_64 random(17);
  for (int k = 0; k < 2000; ++k) {
    std::string text = (random() % 2) ? "-" : "";
    // One to 24 digits, which goes well past the 17 significant digits that identify a double.
    const int digits = 1 + static_cast<int>(random() % 24);
    // The point goes in front of digit number point. With 5 digits and point 2 the text has the
    // form dd.ddd; with point 0 or 5 no point is written and the field is an integer.
    const int point = static_cast<int>(random() % static_cast<std::uint64_t>(digits + 1));
    for (int d = 0; d < digits; ++d) {
      if (d == point && d > 0) text += '.';
      text += static_cast<char>('0' + random() % 10);
    }
    fields.push_back(text);
  }
  for (const std::string& field : fields) {
    double out = -999.0;
    // Texts without a number, such as "-" or ".", still count as one field and store the 0 that
    // strtod returns for them.
    ASSERT_EQ(split_fields(field.c_str(), ",", &out, 1), 1) << field;
    const double expected = std::strtod(field.c_str(), nullptr);
    // A NaN has many bit patterns and compares unequal even to itself, so for "nan" the test asks
    // just for some NaN.
    if (std::isnan(expected)) {
      EXPECT_TRUE(std::isnan(out)) << field;
    } else {
      // Comparing bytes rather than using == also tells -0.0 from 0.0, which the fields "-0" and
      // "0" need.
      EXPECT_EQ(std::memcmp(&out, &expected, sizeof out), 0)
          << field << " " << out << " " << expected;
    }
  }
}

// ---------------------------------------------------------------------------
// dms_to_degrees inverts the floored split of the solution writer.

TEST(DmsToDegrees, InvertsTheFlooredSplitOfNegativeAngles) {
  // The degrees are floored and carry the sign, while minutes and seconds always add upwards: -36
  // + 30/60 = -35.5. Subtracting the minutes for negative degrees would give -36.5.
  EXPECT_DOUBLE_EQ(dms_to_degrees(-36, 30, 0), -35.5);
  // An angle between -1 and 0 has -1 as its degrees: -1 + 45/60 = -0.25.
  EXPECT_DOUBLE_EQ(dms_to_degrees(-1, 45, 0), -0.25);
  EXPECT_DOUBLE_EQ(dms_to_degrees(139, 46, 1.8), 139.767166666666667);
  // Split and join again. The angle -0.0000123456 floors to -1 degree with minutes and seconds
  // just short of a full degree, so the result is a small difference of two numbers near 1; the
  // tolerance of 1e-12 leaves room for that rounding.
  for (const double angle : {-179.9876543211, -0.3, -0.0000123456, 0.0, 35.6812345678}) {
    const auto dms = kml_testing::dms_test(angle);
    EXPECT_NEAR(dms_to_degrees(dms[0], dms[1], dms[2]), angle, 1e-12) << angle;
  }
}

// ---------------------------------------------------------------------------
// Output path for an empty output path.

struct PathCase {
  const char* input;
  const char* expected;
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.input; }

class KmlOutputPathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(KmlOutputPathTest, ReplacesOnlyTheFileNameExtension) {
  EXPECT_EQ(kml_output_path(GetParam().input), GetParam().expected);
}

// The last extension is replaced and earlier dots in the file name stay, as in "d.e.f" to
// "d.e.kml"; a name without an extension gets one appended. There is no name function here because
// paths hold characters that test names may not have, so GoogleTest numbers the cases.
INSTANTIATE_TEST_SUITE_P(
    Cases, KmlOutputPathTest,
    ::testing::Values(PathCase{"sol.pos", "sol.kml"}, PathCase{"sol", "sol.kml"},
                      PathCase{"sol.", "sol.kml"}, PathCase{"a/b.c/d.e.f", "a/b.c/d.e.kml"},
                      // Pins: a dot in a folder name cut the path there and
                      // wrote "data.kml" one folder up.
                      PathCase{"data.v2/sol", "data.v2/sol.kml"}, PathCase{"./sol", "./sol.kml"},
                      PathCase{"/home/u/run.1/out.pos", "/home/u/run.1/out.kml"}));

TEST(KmlOutputPath, EmptyOutputPathWritesBesideTheInputNotInTheParentFolder) {
  TempDir dir;
  std::filesystem::create_directory(dir / "data.v2");
  const auto input = dir / "data.v2" / "sol";
  write_file(input, "208800.000 57.0 9.9 50.0 1\n");
  // This is the path that results from cutting the input path at the dot of the folder name. Its
  // content must survive the conversion.
  write_file(dir / "data.kml", "keep me");
  MessageLog log;
  const double offset[3] = {0, 0, 0};
  // The empty output path makes the conversion derive the path from the input.
  convert_positions_to_kml(input.string(), "", offset, 5, 5, 0, 0, 0, " ");
  EXPECT_TRUE(std::filesystem::exists(dir / "data.v2" / "sol.kml"));
  EXPECT_EQ(read_file(dir / "data.kml"), "keep me");
}

// ---------------------------------------------------------------------------
// Statistics

std::vector<KmlPoint> points_with_qualities(const std::vector<double>& qualities) {
  std::vector<KmlPoint> points;
  // The points differ in nothing but quality, since the expected texts are made of counts and
  // shares of the quality classes.
  for (const double q : qualities) points.push_back({35.0, 139.0, 10.0, q});
  return points;
}

TEST(KmlStatistics, ReportsEachPresentClassWithItsShare) {
  // Shares refer to the number of points n, and the trailing blank belongs to the text.
  EXPECT_EQ(kml_statistics_text(points_with_qualities({1, 1, 2})), "n=3 Q=1:2(66.7%) 2:1(33.3%) ");
  // Quality 0 (no Q column) and 6 and above are counted in no reported class.
  EXPECT_EQ(kml_statistics_text(points_with_qualities({0, 6, 7.9, 5.5})), "n=4 Q=5:1(25.0%) ");
  // Classes are reported in ascending order whatever the order of the points, and fractions are
  // cut off: 2.9 counts as class 2, as 5.5 counts as class 5 above.
  EXPECT_EQ(kml_statistics_text(points_with_qualities({4, 5, 3, 2.9})),
            "n=4 Q=2:1(25.0%) 3:1(25.0%) 4:1(25.0%) 5:1(25.0%) ");
}

TEST(KmlStatistics, QualityFlagsOutsideTheRangeOfIntAreNoUndefinedConversion) {
  // Pins: truncating 1e300 or NaN read from a file to int is undefined.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The three unusable flags still count in n, so the one point of class 1 has a share of 1/4.
  EXPECT_EQ(kml_statistics_text(points_with_qualities({1e300, -1e300, nan, 1})),
            "n=4 Q=1:1(25.0%) ");
}

// ---------------------------------------------------------------------------
// Reading

KmlPositions read_text(const std::string& text, int xyz = 0, int dms = 0,
                       const std::string& separators = " ") {
  TempDir dir;
  write_file(dir / "sol.pos", text);
  KmlPositions positions;
  // ASSERT_EQ cannot be used in a function that returns a value. A failed read is therefore
  // recorded here, and the caller goes on with whatever positions holds.
  EXPECT_EQ(read_kml_positions((dir / "sol.pos").string(), xyz, dms, separators, positions), 0);
  return positions;
}

TEST(ReadKmlPositions, CalendarAndWeekSecondsFormsGiveTheSamePoints) {
  // 4 September 2001 was a Tuesday, two days after the start of the GPS week: 2 * 86400 + 10 *
  // 3600 = 208800, the seconds of week in the second text. The two texts thus describe the same
  // epochs.
  const auto calendar = read_text(
      "% header\n"
      "2001/09/04 10:00:00.000   57.014587123    9.986123457   58.1234   1   7   0.0100\n"
      "2001/09/04 10:00:01.000  -35.500000000  149.125000000  603.2500   2   6   0.0100\n");
  const auto week = read_text(
      "% header\n"
      "208800.000   57.014587123    9.986123457   58.1234   1   7   0.0100\n"
      "208801.000  -35.500000000  149.125000000  603.2500   2   6   0.0100\n");
  ASSERT_EQ(calendar.points.size(), 2u);
  ASSERT_EQ(week.points.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    // Exact comparison holds because both texts carry the same digits for these columns; just the
    // time columns differ.
    EXPECT_EQ(calendar.points[i].latitude, week.points[i].latitude);
    EXPECT_EQ(calendar.points[i].longitude, week.points[i].longitude);
    EXPECT_EQ(calendar.points[i].height, week.points[i].height);
    EXPECT_EQ(calendar.points[i].quality, week.points[i].quality);
  }
  EXPECT_EQ(week.points[1].latitude, -35.5);
  EXPECT_EQ(week.points[1].quality, 2.0);
  EXPECT_FALSE(week.has_reference);
}

TEST(ReadKmlPositions, ApplyTheFirstMatchingRuleOfEachLine) {
  // Decimal degrees: time, lat, lon, height[, quality]; 3 numbers give nothing.
  const auto decimal = read_text("1 10 20 30\n1 10 20\n2 11 21 31 5 9\n");
  // The second line has three numbers and gives no point, so points[1] below comes from the third
  // line. The 9 at its end stands after the quality column and has no influence on the point.
  ASSERT_EQ(decimal.points.size(), 2u);
  EXPECT_EQ(decimal.points[0].quality, 0.0);  // no Q column
  EXPECT_EQ(decimal.points[1].latitude, 11.0);
  EXPECT_EQ(decimal.points[1].quality, 5.0);

  // Degrees-minutes-seconds with 8 or 9 numbers; 4 to 7 fall through to the
  // decimal rule.
  const auto dms = read_text("1 -36 30 0 139 30 36 45.5 2\n1 10 20 30 4\n", 0, 1);
  // The nine numbers of the first line are time, three for latitude, three for longitude, height
  // and quality: -36 + 30/60 = -35.5 and 139 + 30/60 + 36/3600 = 139.51. The second line has five
  // numbers and is read as decimal degrees even though dms is set.
  ASSERT_EQ(dms.points.size(), 2u);
  EXPECT_DOUBLE_EQ(dms.points[0].latitude, -35.5);
  EXPECT_DOUBLE_EQ(dms.points[0].longitude, 139.51);
  EXPECT_EQ(dms.points[0].height, 45.5);
  EXPECT_EQ(dms.points[0].quality, 2.0);
  EXPECT_EQ(dms.points[1].latitude, 10.0);
  EXPECT_EQ(dms.points[1].quality, 4.0);

  // ECEF: time, X, Y, Z[, quality].
  const auto x = kml_testing::geodetic_to_ecef_test(45.0, -120.0, 100.0);
  // Four decimals round each coordinate to 0.1 mm. The angles can therefore be compared to 1e-9
  // degrees, about 0.1 mm on the ground, and the height to 1 mm.
  const auto xyz = read_text(kml_testing::format("1 %.4f %.4f %.4f\n2 %.4f %.4f %.4f 4\n", x[0],
                                                 x[1], x[2], x[0], x[1], x[2]),
                             1, 0);
  ASSERT_EQ(xyz.points.size(), 2u);
  EXPECT_NEAR(xyz.points[0].latitude, 45.0, 1e-9);
  EXPECT_NEAR(xyz.points[0].longitude, -120.0, 1e-9);
  EXPECT_NEAR(xyz.points[0].height, 100.0, 1e-3);
  EXPECT_EQ(xyz.points[0].quality, 0.0);
  EXPECT_EQ(xyz.points[1].quality, 4.0);
}

struct ReferenceCase {
  const char* name;
  int xyz;
  int dms;
  // Header lines placed in front of one data line; the text must end with a line break, or the
  // data line would become part of the comment.
  std::string text;
  // When false, the three expected coordinates are not compared.
  bool has_reference;
  double latitude, longitude, height;
};

void PrintTo(const ReferenceCase& c, std::ostream* os) { *os << c.name; }

class ReadReferenceTest : public ::testing::TestWithParam<ReferenceCase> {};

TEST_P(ReadReferenceTest, SetsTheReferenceFromTheRefPosLine) {
  const ReferenceCase& c = GetParam();
  // The data line has five numbers, enough for a point in each form: as X/Y/Z it is read as
  // metres, and with dms set it falls through to decimal degrees.
  const auto positions = read_text(c.text + "1 10 20 30 1\n", c.xyz, c.dms);
  ASSERT_EQ(positions.has_reference, c.has_reference);
  // One point means that no "ref pos" line was also taken for data.
  ASSERT_EQ(positions.points.size(), 1u);
  if (!c.has_reference) return;
  EXPECT_NEAR(positions.reference.latitude, c.latitude, 1e-9);
  EXPECT_NEAR(positions.reference.longitude, c.longitude, 1e-9);
  EXPECT_NEAR(positions.reference.height, c.height, 1e-3);
}

// A point in the southern hemisphere, so Z is negative. The "xyz" case prints these coordinates
// with 4 decimals and expects the latitude, longitude and height given here back.
const auto REFERENCE_XYZ = kml_testing::geodetic_to_ecef_test(-33.5, 151.25, 44.0);

// The numbers are taken from behind the colon, so a line without one sets nothing. The last usable
// line counts, whichever comment character starts it: "; ref pos : 4 5" has too few numbers and
// leaves the earlier 1 2 3 in place. In degrees-minutes-seconds form -36 30 00 and 139 30 36 give
// -35.5 and 139.51, but a line with just three numbers is read as decimal degrees.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadReferenceTest,
    ::testing::Values(
        ReferenceCase{"llh", 0, 0, "% ref pos   :  57.014587123    9.986123457   58.1234\n", true,
                      57.014587123, 9.986123457, 58.1234},
        ReferenceCase{"dms", 0, 1, "% ref pos   :-36 30 00.00000  139 30 36.00000   45.0000\n",
                      true, -35.5, 139.51, 45.0},
        ReferenceCase{"xyz", 1, 0,
                      kml_testing::format("%% ref pos   :%14.4f %14.4f %14.4f\n", REFERENCE_XYZ[0],
                                          REFERENCE_XYZ[1], REFERENCE_XYZ[2]),
                      true, -33.5, 151.25, 44.0},
        ReferenceCase{"later_line_replaces", 0, 0, "% ref pos   : 1 2 3\n# ref pos : 4 5 6\n", true,
                      4, 5, 6},
        ReferenceCase{"too_few_numbers_keep_previous", 0, 0,
                      "% ref pos   : 1 2 3\n; ref pos : 4 5\n", true, 1, 2, 3},
        ReferenceCase{"dms_with_three_numbers_reads_decimal", 0, 1, "% ref pos : 1 2 3\n", true, 1,
                      2, 3},
        ReferenceCase{"no_colon", 0, 0, "% ref pos 1 2 3\n", false, 0, 0, 0},
        ReferenceCase{"no_numbers", 0, 0, "% ref pos   :\n", false, 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Pins: a data line past 255 characters was read in pieces, and its rest
// ("1 2 3 4 ...") drew a second point at latitude 2.
TEST(ReadKmlPositions, LongLinesAreReadWhole) {
  // The text has 21 characters and is filled with blanks to 255, so the "1 2 3 4" that follows
  // starts exactly where a second piece of 255 characters would. Read whole, the line has nine
  // numbers, of which the first five make the point.
  std::string line = "208800.000 10 20 30 1";
  line += std::string(255 - line.size(), ' ');
  line += "1 2 3 4";
  line += std::string(300 - line.size(), ' ');
  // Past the kept length the rest of a line is dropped, not read as a line.
  const std::string endless = "208801.000 11 21 31 2" + std::string(5000, ' ') + "1 2 3 4 5";
  // The third line shows that reading resumes at the next line break after the dropped rest of the
  // long line.
  const auto positions = read_text(line + "\n" + endless + "\n208802.000 12 22 32 1\n");
  ASSERT_EQ(positions.points.size(), 3u);
  EXPECT_EQ(positions.points[0].latitude, 10.0);
  EXPECT_EQ(positions.points[0].quality, 1.0);
  EXPECT_EQ(positions.points[1].latitude, 11.0);
  EXPECT_EQ(positions.points[1].quality, 2.0);
  EXPECT_EQ(positions.points[2].latitude, 12.0);
}

TEST(ReadKmlPositions, TheContinuationOfALongCommentLineStaysAComment) {
  // Pins: the rest of a long "% inputs" line (three long paths) was read as
  // a data line and drew a point at latitude 0, longitude 0.
  std::string inputs = "% inputs    :";
  for (int i = 0; i < 3; ++i)
    inputs += " /mnt/survey/2001/" + std::string(100, 'x') + "/a b c d.01o";
  const auto positions = read_text(inputs + "\n% ref pos   : 1 2 3\n1 10 20 30 1\n");
  // The single point must be the one of the real data line. The "ref pos" line directly after the
  // long comment still has to be recognised as well.
  ASSERT_EQ(positions.points.size(), 1u);
  EXPECT_EQ(positions.points[0].latitude, 10.0);
  EXPECT_TRUE(positions.has_reference);
}

TEST(ReadKmlPositions, AShortLineThatLooksLikeADateIsNotSkippedPastItsEnd) {
  // Pins: skipping the 11 date characters of "1/2/3" ran past the line.
  const auto positions = read_text("1/2/3\n1 10 20 30 1\n");
  // The short line gives no point itself and must not swallow the line after it.
  ASSERT_EQ(positions.points.size(), 1u);
  EXPECT_EQ(positions.points[0].latitude, 10.0);
}

TEST(ReadKmlPositions, StopsAtMaxKmlPointsAndLeavesTheRestUnread) {
  std::string text;
  // Each line takes 10 characters, so this reserve holds the whole text without growing it.
  text.reserve(16 * (MAX_KML_POINTS + 10));
  // The five lines past the limit have latitude 9 and quality 2. If one of them were read, the
  // last point or the statistics below would show it.
  for (int i = 0; i < MAX_KML_POINTS + 5; ++i)
    text += i < MAX_KML_POINTS ? "0 1 2 3 1\n" : "0 9 9 9 2\n";
  const auto positions = read_text(text);
  ASSERT_EQ(positions.points.size(), static_cast<std::size_t>(MAX_KML_POINTS));
  EXPECT_EQ(positions.points.back().latitude, 1.0);
  // The literal count also ties MAX_KML_POINTS to 100000; a change of the constant has to be made
  // here too.
  EXPECT_EQ(kml_statistics_text(positions.points), "n=100000 Q=1:100000(100.0%) ");
}

TEST(ReadKmlPositions, MissingFileIsAnErrorAndLeavesThePositionsUntouched) {
  KmlPositions positions;
  // A point put in beforehand shows whether a failed open clears or changes the caller's data.
  positions.points.push_back({1, 2, 3, 4});
  EXPECT_EQ(read_kml_positions("/nonexistent/sol.pos", 0, 0, " ", positions), -1);
  EXPECT_EQ(positions.points.size(), 1u);
}

// ---------------------------------------------------------------------------
// Offset

TEST(KmlOffset, NorthAndUpShiftLatitudeByOneDegreeAndHeightByTenMetres) {
  KmlPositions positions;
  positions.points = {{57.0, 9.9, 50.0, 1}, {-35.5, 149.1, -20.0, 2}};
  positions.reference = {40.0, 10.0, 5.0, 0};
  positions.has_reference = true;
  // The mean is taken before the offset is applied and handed in, because apply_kml_offset changes
  // the points in place.
  const KmlPoint mean = mean_kml_position(positions.points);
  // The order is north, east, up in metres. 111319.49079327357 is 6378137 * pi / 180, the length
  // of one degree on a sphere with the equatorial radius of the WGS84 ellipsoid.
  const double offset[3] = {111319.49079327357, 0.0, 10.0};
  apply_kml_offset(positions, mean, offset);
  EXPECT_NEAR(positions.points[0].latitude, 58.0, 1e-12);
  EXPECT_NEAR(positions.points[1].latitude, -34.5, 1e-12);
  EXPECT_EQ(positions.points[0].longitude, 9.9);
  EXPECT_EQ(positions.points[0].height, 60.0);
  EXPECT_EQ(positions.points[1].height, -10.0);
  // The reference moves by the same offset as the points, so their relative position is kept.
  EXPECT_NEAR(positions.reference.latitude, 41.0, 1e-12);
  EXPECT_EQ(positions.reference.height, 15.0);
}

TEST(KmlOffset, EastShiftUsesTheMeanLatitude) {
  KmlPositions positions;
  positions.points = {{59.5, 10.0, 0.0, 1}, {60.5, -170.0, 0.0, 1}};
  const KmlPoint mean = mean_kml_position(positions.points);
  EXPECT_DOUBLE_EQ(mean.latitude, 60.0);
  // At the mean latitude of 60 degrees a degree of longitude is half as long as on the equator,
  // since cos 60 = 0.5, so this offset moves both points by 2 degrees. With each point's own
  // latitude the first would move by about 1.970 degrees and fail the tolerance of 1e-9.
  const double offset[3] = {0.0, 111319.49079327357, 0.0};
  apply_kml_offset(positions, mean, offset);
  EXPECT_NEAR(positions.points[0].longitude, 12.0, 1e-9);
  EXPECT_NEAR(positions.points[1].longitude, -168.0, 1e-9);
  EXPECT_EQ(positions.points[0].latitude, 59.5);
}

TEST(KmlOffset, ReferenceOnTheEquatorIsShiftedToo) {
  // Pins: a reference latitude of exactly 0 was taken for "no reference" and
  // left unshifted while the rover moved.
  KmlPositions positions;
  positions.points = {{0.001, 30.0, 0.0, 1}};
  positions.reference = {0.0, 30.0, 0.0, 0};
  positions.has_reference = true;
  const double offset[3] = {0.0, 0.0, 2.5};
  apply_kml_offset(positions, mean_kml_position(positions.points), offset);
  EXPECT_EQ(positions.reference.height, 2.5);
}

// ---------------------------------------------------------------------------
// Writing

std::string document_text(const KmlPositions& positions, int track, int point, int altitude) {
  TempDir dir;
  const auto path = dir / "out.kml";
  // The mean passed here comes from the positions as given, so the LookAt of these documents is
  // the centre of the points written.
  EXPECT_EQ(write_kml_document(path.string(), positions, mean_kml_position(positions.points), track,
                               point, altitude),
            0);
  return read_file(path);
}

KmlPositions two_points_and_reference() {
  KmlPositions positions;
  // The two points differ in sign and number of digits, which exercises the padding of the
  // columns, and in quality, which gives them different icons. The height 603.25 is an exact tie
  // at one decimal and is expected as 603.2.
  positions.points = {{57.0145871234, 9.9861234567, 58.12, 1}, {-35.5, -149.125, 603.25, 0}};
  positions.reference = {57.0, 10.0, 45.04, 0};
  positions.has_reference = true;
  return positions;
}

TEST(WriteKmlDocument, WritesTheExactDocument) {
  // The LookAt holds the means of the unrounded coordinates: (9.9861234567 - 149.125) / 2 =
  // -69.569438272 and (57.0145871234 - 35.5) / 2 = 10.757293562. Leading blanks are part of the
  // comparison.
  const std::string expected =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<kml xmlns=\"http://earth.google.com/kml/2.0\">\n"
      "<Document>\n"
      "<Placemark>\n"
      "  <name>Rover Track</name>\n"
      "  <LookAt>\n"
      "    <longitude> -69.569438272</longitude>\n"
      "    <latitude>  10.757293562</latitude>\n"
      "  </LookAt>\n"
      "  <Style>\n"
      "    <LineStyle>\n"
      "      <color>ff00aaff</color>\n"
      "    </LineStyle>\n"
      "  </Style>\n"
      "  <LineString>\n"
      "    <altitudeMode>absolute</altitudeMode>\n"
      "    <coordinates>\n"
      "         9.986123457,  57.014587123,  58.1\n"
      "      -149.125000000, -35.500000000, 603.2\n"
      "    </coordinates>\n"
      "  </LineString>\n"
      "</Placemark>\n"
      "<Folder>\n"
      "  <name>Rover Position</name>\n"
      "<Placemark>\n"
      "  <Style>\n"
      "    <IconStyle>\n"
      "      <scale>0.2</scale>\n"
      "      <Icon><href>https://maps.google.com/mapfiles/kml/pal3/icon53.png</href></Icon>\n"
      "    </IconStyle>\n"
      "  </Style>\n"
      "  <Point>\n"
      "    <extrude>1</extrude>\n"
      "    <altitudeMode>absolute</altitudeMode>\n"
      "    <coordinates>   9.986123457,  57.014587123,  58.1</coordinates>\n"
      "  </Point>\n"
      "</Placemark>\n"
      "<Placemark>\n"
      "  <Style>\n"
      "    <IconStyle>\n"
      "      <scale>0.2</scale>\n"
      "      <Icon><href>https://maps.google.com/mapfiles/kml/pal2/icon18.png</href></Icon>\n"
      "    </IconStyle>\n"
      "  </Style>\n"
      "  <Point>\n"
      "    <extrude>1</extrude>\n"
      "    <altitudeMode>absolute</altitudeMode>\n"
      "    <coordinates>-149.125000000, -35.500000000, 603.2</coordinates>\n"
      "  </Point>\n"
      "</Placemark>\n"
      "</Folder>\n"
      "<Placemark>\n"
      "  <name>Reference Position</name>\n"
      "  <Style>\n"
      "    <IconStyle>\n"
      "      <scale>0.4</scale>\n"
      "      <Icon><href>https://maps.google.com/mapfiles/kml/pal2/icon18.png</href></Icon>\n"
      "    </IconStyle>\n"
      "  </Style>\n"
      "  <Point>\n"
      "    <extrude>1</extrude>\n"
      "    <altitudeMode>absolute</altitudeMode>\n"
      "    <coordinates>  10.000000000,  57.000000000,  45.0</coordinates>\n"
      "  </Point>\n"
      "</Placemark>\n"
      "</Document>\n"
      "</kml>\n";
  // Track colour 3 gives ff00aaff. Point colour 5 picks the icon by quality, so the point with
  // quality 1 gets icon53 and the one with quality 0 gets icon18.
  EXPECT_EQ(document_text(two_points_and_reference(), 3, 5, 1), expected);
}

TEST(WriteKmlDocument, AltitudeOffWritesHeightZeroAndNoAltitudeElements) {
  const std::string text = document_text(two_points_and_reference(), 5, 5, 0);
  EXPECT_EQ(text.find("altitudeMode"), std::string::npos);
  EXPECT_EQ(text.find("extrude"), std::string::npos);
  // The leading blanks and the line break identify a vertex of the track; the two searches below
  // look for the coordinates elements of a marker and of the reference.
  EXPECT_NE(text.find("         9.986123457,  57.014587123,   0.0\n"), std::string::npos);
  EXPECT_NE(text.find("<coordinates>-149.125000000, -35.500000000,   0.0</coordinates>"),
            std::string::npos);
  EXPECT_NE(text.find("<coordinates>  10.000000000,  57.000000000,   0.0</coordinates>"),
            std::string::npos);
}

TEST(WriteKmlDocument, ColourZeroWritesOnlyTheFrameAndTheReference) {
  const std::string header =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<kml xmlns=\"http://earth.google.com/kml/2.0\">\n"
      "<Document>\n";
  const std::string trailer = "</Document>\n</kml>\n";
  auto positions = two_points_and_reference();
  const std::string with_reference = document_text(positions, 0, 0, 0);
  // Calling rfind with position 0 can match at the very start only, so this tests that the
  // document begins with the given text.
  EXPECT_EQ(with_reference.rfind(header + "<Placemark>\n  <name>Reference Position</name>\n", 0),
            0u);
  EXPECT_EQ(with_reference.find("Rover"), std::string::npos);
  EXPECT_EQ(with_reference.substr(with_reference.size() - trailer.size()), trailer);
  positions.has_reference = false;
  // Without track, markers and reference the document is just the frame, still with its elements
  // closed.
  EXPECT_EQ(document_text(positions, 0, 0, 0), header + trailer);
}

TEST(WriteKmlDocument, ColoursOutsideTheTablesWriteNothingForThatPart) {
  auto positions = two_points_and_reference();
  positions.has_reference = false;
  const std::string frame =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<kml xmlns=\"http://earth.google.com/kml/2.0\">\n"
      "<Document>\n</Document>\n</kml>\n";
  // The colours in use run from 0 to 5 for the track and for the points. The two calls try both
  // parts above and below that range.
  EXPECT_EQ(document_text(positions, 6, -1, 1), frame);
  EXPECT_EQ(document_text(positions, -7, 6, 1), frame);
}

TEST(WriteKmlDocument, ReferenceOnTheGreenwichMeridianIsWritten) {
  // Pins: a reference longitude of exactly 0 was taken for "no reference".
  KmlPositions positions;
  positions.points = {{51.4778, 0.0001, 10.0, 1}};
  positions.reference = {51.4778, 0.0, 45.0, 0};
  positions.has_reference = true;
  EXPECT_NE(document_text(positions, 0, 0, 0).find("Reference Position"), std::string::npos);
}

class TrackColourTest : public ::testing::TestWithParam<std::pair<int, const char*>> {};

TEST_P(TrackColourTest, SelectsTheColourText) {
  const std::string text = document_text(two_points_and_reference(), GetParam().first, 0, 0);
  // The surrounding tags are searched along with the colour, so a match is the complete line.
  EXPECT_NE(text.find(std::string("      <color>") + GetParam().second + "</color>\n"),
            std::string::npos);
}

// KML writes colours as alpha, blue, green, red, so ff0000ff is opaque red and ff00ffff opaque
// yellow.
INSTANTIATE_TEST_SUITE_P(Colours, TrackColourTest,
                         ::testing::Values(std::pair{1, "ffffffff"}, std::pair{2, "ff00ff00"},
                                           std::pair{3, "ff00aaff"}, std::pair{4, "ff0000ff"},
                                           std::pair{5, "ff00ffff"}));

struct IconCase {
  int point_colour;
  double quality;
  const char* icon;
};

void PrintTo(const IconCase& c, std::ostream* os) {
  *os << "colour " << c.point_colour << " quality " << c.quality;
}

class PointIconTest : public ::testing::TestWithParam<IconCase> {};

TEST_P(PointIconTest, SelectsTheIconByColourOrQuality) {
  KmlPositions positions;
  positions.points = {{35.0, 139.0, 10.0, GetParam().quality}};
  // Track colour 0 leaves out the track, and altitude 0 the altitude elements; neither affects the
  // choice of the icon.
  const std::string text = document_text(positions, 0, GetParam().point_colour, 0);
  EXPECT_NE(text.find(std::string("<href>https://maps.google.com/mapfiles/kml/") + GetParam().icon +
                      "</href>"),
            std::string::npos)
      << text;
}

// Colours 1 to 4 fix the icon whatever the quality: colour 2 gives icon53 even for quality 5.
// Colour 5 goes by the quality with its fraction cut off, so 2.7 counts as 2. Quality 0 has an
// icon of its own, and values without one, such as 7, -3 or 1e300, share icon55 with 4 and 5.
INSTANTIATE_TEST_SUITE_P(
    Icons, PointIconTest,
    ::testing::Values(IconCase{1, 5, "pal2/icon18.png"}, IconCase{2, 5, "pal3/icon53.png"},
                      IconCase{3, 1, "pal3/icon49.png"}, IconCase{4, 1, "pal4/icon55.png"},
                      IconCase{5, 0, "pal2/icon18.png"}, IconCase{5, 1, "pal3/icon53.png"},
                      IconCase{5, 2, "pal3/icon49.png"}, IconCase{5, 2.7, "pal3/icon49.png"},
                      IconCase{5, 4, "pal4/icon55.png"}, IconCase{5, 5, "pal4/icon55.png"},
                      IconCase{5, 7, "pal4/icon55.png"}, IconCase{5, -3, "pal4/icon55.png"},
                      IconCase{5, 1e300, "pal4/icon55.png"}));

// ---------------------------------------------------------------------------
// The whole conversion and its messages

class ConversionTest : public ::testing::Test {
 protected:
  // Runs the conversion with no offset, decimal degrees, altitudes on and blanks as separators, so
  // the tests vary the paths and colours alone.
  KmlConversionResult convert(const std::string& input, const std::string& output, int track = 5,
                              int point = 5) {
    const double offset[3] = {0, 0, 0};
    return run_kml_conversion(input, output, offset, track, point, 0, 0, 1, " ");
  }
  TempDir dir;
  // GoogleTest builds a new fixture object for each test, so the messages compared in a test are
  // not mixed with those of another.
  MessageLog log;
};

TEST_F(ConversionTest, ReportsTheStatisticsOfAConvertedFile) {
  // The "ref pos" line is no epoch: n is 3, and the shares are 2/3 and 1/3.
  write_file(dir / "sol.pos",
             "% ref pos   : 57 10 45\n1 57.1 10.1 50 1\n2 57.2 10.2 50 1\n3 57.3 10.3 50 2\n");
  EXPECT_EQ(convert((dir / "sol.pos").string(), ""), KmlConversionResult::Converted);
  EXPECT_EQ(log.messages(), std::vector<std::string>{"converted : n=3 Q=1:2(66.7%) 2:1(33.3%) "});
  EXPECT_TRUE(std::filesystem::exists(dir / "sol.kml"));
}

TEST_F(ConversionTest, MissingInputReportsAnOpenErrorAndWritesNothing) {
  const std::string input = (dir / "missing.pos").string();
  EXPECT_EQ(convert(input, ""), KmlConversionResult::InputOpenError);
  EXPECT_EQ(log.messages(), std::vector<std::string>{"position file open error : " + input});
  // The path an empty output path stands for is derived from the input, so this is where a
  // document would have appeared.
  EXPECT_FALSE(std::filesystem::exists(dir / "missing.kml"));
}

TEST_F(ConversionTest, CommentOnlyFileReportsNoPositionDataAndWritesNothing) {
  const auto input = dir / "sol.pos";
  // A reference position alone is not position data, and each of the three comment characters is
  // covered.
  write_file(input, "% program   : kinepost ver.1.1\n% ref pos   : 57 10 45\n# x\n; y\n");
  EXPECT_EQ(convert(input.string(), ""), KmlConversionResult::NoPositionData);
  EXPECT_EQ(log.messages(), std::vector<std::string>{"no position data : " + input.string()});
  EXPECT_FALSE(std::filesystem::exists(dir / "sol.kml"));
}

TEST_F(ConversionTest, UnwritableOutputIsReportedOnceAsAnErrorAfterTheStatistics) {
  // Pins: the statistics alone ("converted") told the user a document had
  // been written when none could be opened; and the error, also printed on
  // stderr by the writer, reached a command-line user twice.
  write_file(dir / "sol.pos", "1 57.1 10.1 50 1\n");
  // The folder is never created, so opening the output must fail although the input is read
  // without trouble.
  const std::string output = (dir / "no-such-folder" / "out.kml").string();
  ::testing::internal::CaptureStderr();
  const auto result = convert((dir / "sol.pos").string(), output);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(result, KmlConversionResult::OutputOpenError);
  EXPECT_EQ(err, "");
  // The order counts: the statistics are reported once the input is read, and the error follows
  // when the output cannot be opened.
  EXPECT_EQ(log.messages(), (std::vector<std::string>{"converted : n=1 Q=1:1(100.0%) ",
                                                      "file open error : " + output}));
}

TEST_F(ConversionTest, PathsAreShownAsTextNotUsedAsFormats) {
  // No such file is created. If the path were used as a printf format, these conversions would
  // take arguments that do not exist, and %n would even write through one.
  const std::string input = (dir / "%s%n%x.pos").string();
  EXPECT_EQ(convert(input, ""), KmlConversionResult::InputOpenError);
  EXPECT_EQ(log.messages(), std::vector<std::string>{"position file open error : " + input});
}

TEST_F(ConversionTest, PathsAndSeparatorTextsHaveNoLengthLimit) {
  // Paths past 255 characters and separator sets past 63 characters.
  auto folder = dir.path();
  // Six nested names of 60 characters make the path longer than 300 characters, while each single
  // name stays within the usual file system limit of 255.
  for (int i = 0; i < 6; ++i) folder /= std::string(60, static_cast<char>('a' + i));
  std::filesystem::create_directories(folder);
  const auto input = folder / "sol.pos";
  ASSERT_GT(input.string().size(), 300u);
  std::string separators(100, '|');
  // The comma comes last in the set of 101 characters. If the set were cut short it would be lost,
  // and "1,10" in the line below would no longer split into time and latitude.
  separators += ",";
  // The run "|||" is one break, so the line reads as time 1, latitude 10, longitude 20, height 30
  // and quality 1. The height appears as 0.0 in the document because altitude is off.
  write_file(input, "1,10|||20,30,1\n");
  const double offset[3] = {0, 0, 0};
  ASSERT_EQ(run_kml_conversion(input.string(), "", offset, 5, 5, 0, 0, 0, separators),
            KmlConversionResult::Converted);
  EXPECT_NE(read_file(folder / "sol.kml").find("      20.000000000,  10.000000000,   0.0\n"),
            std::string::npos);
}

TEST_F(ConversionTest, LookAtUsesTheMeanBeforeTheOffset) {
  write_file(dir / "sol.pos", "1 10 20 0 1\n2 12 22 0 1\n");
  // One degree north. The mean latitude of the file is (10 + 12) / 2 = 11 and stays in the LookAt,
  // while the vertices move to 11 and 13; a mean taken after the offset would be 12.
  const double offset[3] = {111319.49079327357, 0.0, 0.0};
  ASSERT_EQ(run_kml_conversion((dir / "sol.pos").string(), "", offset, 1, 0, 0, 0, 0, " "),
            KmlConversionResult::Converted);
  const std::string text = read_file(dir / "sol.kml");
  EXPECT_NE(text.find("<latitude>  11.000000000</latitude>"), std::string::npos);
  EXPECT_NE(text.find("      20.000000000,  11.000000000,   0.0\n"), std::string::npos);
  EXPECT_NE(text.find("      22.000000000,  13.000000000,   0.0\n"), std::string::npos);
}

}  // namespace
}  // namespace kinepost
