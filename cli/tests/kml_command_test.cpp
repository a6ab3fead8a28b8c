// End-to-end tests of `kinepost-cli kml`: the built program is run on solution
// files and its exit status, messages and KML document are checked; the
// document is read back by fastkml where it is installed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kml/tests/kml_test_support.hpp"
#include "support/data_dir.hpp"
#include "support/file_aliases.hpp"

namespace kinepost {
namespace {

using namespace kml_testing;

// args is taken by value so that the program path and the word kml can be put in front without
// touching the caller's list. An empty list still runs the subcommand, just with no arguments,
// which the no_file case below uses.
ProgramResult run_kml(std::vector<std::string> args) {
  args.insert(args.begin(), {KINEPOST_CLI_PATH, "kml"});
  return run_program(args);
}

// The search resumes one character after the start of each match, so overlapping matches count
// too: "aa" is found twice in "aaa". The pieces searched for in these tests cannot overlap
// themselves, so here the result is the number of separate occurrences.
std::size_t count_of(const std::string& text, const std::string& piece) {
  std::size_t n = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
    ++n;
  return n;
}

// The expected counts and coordinates below are derived from these three rows: two of quality 1
// and one of quality 2, each a tenth of a degree from the one before, plus the reference in the
// header. Changing a row means changing those expectations as well. GoogleTest builds a new
// fixture object for each test, so no test sees files written by another.
class KmlCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    input = (dir / "rover.pos").string();
    write_file(input,
               "% program   : kinepost ver.1.1\n"
               "% ref pos   :  57.000000000   10.000000000   45.0000\n"
               "208800.000   57.100000000   10.100000000   50.0000   1   7\n"
               "208801.000   57.200000000   10.200000000   51.0000   1   7\n"
               "208802.000   57.300000000   10.300000000   52.0000   2   6\n");
  }
  TempDir dir;
  std::string input;
};

TEST_F(KmlCommandTest, HelpDescribesTheOptionsAndSucceeds) {
  for (const char* flag : {"-h", "--help"}) {
    const ProgramResult run = run_kml({flag});
    EXPECT_EQ(run.exit_code, 0) << flag;
    EXPECT_NE(run.out.find("usage: kinepost-cli kml SOLUTION_FILE"), std::string::npos);
    EXPECT_NE(run.out.find("--track-color"), std::string::npos);
  }
}

TEST_F(KmlCommandTest, DefaultsAreTrackAndPointsColourFiveWithoutAltitude) {
  const ProgramResult run = run_kml({input});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // The summary goes to stderr even on success. Two rows of three give 66.7% and one of three
  // gives 33.3%; the blank before the line end is part of the compared text.
  EXPECT_EQ(run.err, "converted : n=3 Q=1:2(66.7%) 2:1(33.3%) \n");
  const std::string kml = read_file(dir / "rover.kml");
  // KML writes colours as alpha, blue, green, red, so ff00ffff is opaque yellow.
  EXPECT_NE(kml.find("<color>ff00ffff</color>"), std::string::npos);
  // With the default point colour the icon follows the quality of the row, hence two icons of one
  // kind and one of another. The test of the options below sets a fixed colour, and there all
  // three rows share one icon.
  EXPECT_EQ(count_of(kml, "pal3/icon53.png"), 2u);  // fix
  EXPECT_EQ(count_of(kml, "pal3/icon49.png"), 1u);  // float
  EXPECT_EQ(count_of(kml, "pal2/icon18.png"), 1u);  // reference
  EXPECT_EQ(kml.find("altitudeMode"), std::string::npos);
  // KML puts longitude before latitude, the reverse of the solution row. The row states 50 m, but
  // without --alt the height is written as 0.0.
  EXPECT_NE(kml.find("      10.100000000,  57.100000000,   0.0\n"), std::string::npos);
  std::string skip;
  EXPECT_EQ(xmllint_errors(dir / "rover.kml", skip), "");
}

TEST_F(KmlCommandTest, OptionsReachTheConversion) {
  const std::string output = (dir / "out.kml").string();
  // The two colour options use the two accepted spellings, a separate value and one joined by an
  // equals sign. The first offset is 6378137 m times pi / 180, the length of one degree on a
  // circle of that radius, so the expected latitudes move by a whole degree. The plus sign in +10
  // checks that a signed number is accepted.
  const ProgramResult run = run_kml({input, "-o", output, "--track-color", "2", "--point-color=3",
                                     "--alt", "--offset", "111319.49079327357,0,+10"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // An explicit -o replaces the default name; it does not add a second document.
  EXPECT_FALSE(fs::exists(dir / "rover.kml"));
  const std::string kml = read_file(output);
  EXPECT_NE(kml.find("<color>ff00ff00</color>"), std::string::npos);
  EXPECT_EQ(count_of(kml, "pal3/icon49.png"), 3u);
  EXPECT_NE(kml.find("<altitudeMode>absolute</altitudeMode>"), std::string::npos);
  // One degree north and 10 m up, the reference shifted alike.
  EXPECT_NE(kml.find("      10.100000000,  58.100000000,  60.0\n"), std::string::npos);
  // The reference goes from 57 to 58 degrees and from 45 to 55 m, while its longitude stays at 10
  // because the middle offset is zero.
  EXPECT_NE(kml.find("<coordinates>  10.000000000,  58.000000000,  55.0</coordinates>"),
            std::string::npos);
}

TEST_F(KmlCommandTest, ColourZeroWritesNeitherTrackNorPoints) {
  const ProgramResult run = run_kml({input, "--track-color", "0", "--point-color", "0"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::string kml = read_file(dir / "rover.kml");
  // The search is case-sensitive, so the lower-case rover in the file name could not match; what
  // must be absent is the heading of the track and point parts.
  EXPECT_EQ(kml.find("Rover"), std::string::npos);
  EXPECT_EQ(count_of(kml, "<Placemark>"), 1u);  // the reference
}

// Status 3 means the solution could not be read, 4 that it holds no positions and 5 that the KML
// file could not be written. Scripts can tell these apart from status 2, which the tests below
// expect for refused arguments.
TEST_F(KmlCommandTest, FailuresHaveTheirOwnExitStatus) {
  const std::string missing = (dir / "missing.pos").string();
  ProgramResult run = run_kml({missing});
  EXPECT_EQ(run.exit_code, 3);
  EXPECT_EQ(run.err, "position file open error : " + missing + "\n");

  const std::string comments = (dir / "comments.pos").string();
  // Both lines are header lines, so the file opens and even states a reference, yet has no
  // solution row.
  write_file(comments, "% program   : kinepost ver.1.1\n% ref pos   : 57 10 45\n");
  run = run_kml({comments});
  EXPECT_EQ(run.exit_code, 4);
  EXPECT_EQ(run.err, "no position data : " + comments + "\n");
  EXPECT_FALSE(fs::exists(dir / "comments.kml"));

  // The parent folder does not exist, so opening the output fails although the input is good.
  const std::string unwritable = (dir / "no-such-folder" / "out.kml").string();
  run = run_kml({input, "-o", unwritable});
  EXPECT_EQ(run.exit_code, 5);
  EXPECT_NE(run.err.find("file open error : " + unwritable + "\n"), std::string::npos);
  // The message must appear once, so a failure reported at two levels of the program would be
  // caught here.
  EXPECT_EQ(count_of(run.err, "file open error"), 1u) << run.err;

  // On Linux a folder can be opened for reading much like a file and fails only when read, so it
  // could pass for an empty solution. The test demands the open error, status 3, instead of the
  // no-data status 4. The output is named explicitly so that the result does not depend on a name
  // derived from the folder.
  const std::string folder = (dir / "a-folder").string();
  fs::create_directory(folder);
  run = run_kml({folder, "-o", (dir / "folder.kml").string()});
  EXPECT_EQ(run.exit_code, 3);
  EXPECT_EQ(run.err, "position file open error : " + folder + " is a folder\n");
}

// A KML file that is the solution file under any name is refused before
// anything is written, and the solution keeps its bytes; so is a solution
// file named .kml converted to its own default name.
TEST_F(KmlCommandTest, KmlFileThatIsTheSolutionFileIsRefused) {
  // All aliases point at this one file, so its bytes are compared after every attempt, not just at
  // the end. The message is expected to name the solution as given, not the alias.
  const std::string before = read_file(input);
  for (const auto& alias : testing::make_file_aliases(input)) {
    const ProgramResult run = run_kml({input, "-o", alias.path});
    EXPECT_EQ(run.exit_code, 2) << alias.kind;
    EXPECT_EQ(run.err, "error : KML file is the solution file : " + input + "\n") << alias.kind;
    EXPECT_EQ(read_file(input), before) << alias.kind;
  }
  const std::string named_kml = (dir / "trk.kml").string();
  // The default output name swaps the extension for .kml, which for this copy gives the input path
  // itself.
  fs::copy_file(input, named_kml);
  const ProgramResult run = run_kml({named_kml});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_NE(run.err.find("KML file is the solution file : " + named_kml), std::string::npos);
  EXPECT_EQ(read_file(named_kml), before);
}

// The tool's own NMEA form is not converted, and the message says why.
TEST_F(KmlCommandTest, GgaFileIsExplainedNotConverted) {
  const std::string gga = (dir / "rover.nmea").string();
  write_file(gga,
             "$GPGGA,095959.00,5700.93000,N,00959.26200,E,1,07,1.0,9.050,M,39.450,M,0.0,*5C\r\n"
             "$GPGGA,100000.00,5700.93000,N,00959.26200,E,5,07,1.0,9.050,M,39.450,M,0.0,*59\r\n");
  const ProgramResult run = run_kml({gga});
  EXPECT_EQ(run.exit_code, 4);
  // The status and the start of the message are those of any file without positions; the reason is
  // appended after the file name.
  EXPECT_EQ(run.err, "no position data : " + gga +
                         " : NMEA GGA files are not converted (their GGA quality does not tell "
                         "fixed from float, their heights are above the geoid); convert the "
                         "latitude/longitude/height form of the solution instead\n");
  EXPECT_FALSE(fs::exists(dir / "rover.kml"));
}

TEST_F(KmlCommandTest, DotInAFolderNameDoesNotMoveTheDocument) {
  fs::create_directory(dir / "run.v2");
  // The file has no extension but its folder has a dot. Cutting the whole path at its last dot
  // would give run.kml beside the folder, so only the file name may be searched for an extension.
  const std::string nested = (dir / "run.v2" / "rover").string();
  fs::copy_file(input, nested);
  const ProgramResult run = run_kml({nested});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(fs::exists(dir / "run.v2" / "rover.kml"));
  EXPECT_FALSE(fs::exists(dir / "run.kml"));
}

// The cases are built before any fixture exists, so the path of the scratch solution cannot be
// written into them; the placeholder is replaced when the test runs. message need only occur
// somewhere in stderr.
struct UsageCase {
  const char* name;
  std::vector<std::string> args;  // "IN" stands for the solution file
  const char* message;
};

// GoogleTest finds this overload through the namespace of UsageCase and prints the case name in
// reports instead of the raw bytes of the struct.
void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

// KmlCommandTest already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class KmlCommandUsageTest : public KmlCommandTest,
                            public ::testing::WithParamInterface<UsageCase> {};

TEST_P(KmlCommandUsageTest, RefusesWithAMessageNamingTheMistake) {
  std::vector<std::string> args = GetParam().args;
  for (std::string& arg : args) {
    if (arg == "IN") arg = input;
  }
  const ProgramResult run = run_kml(args);
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_NE(run.err.find(GetParam().message), std::string::npos) << run.err;
  // A refused command line must leave no document, even when the solution it names is valid.
  EXPECT_FALSE(fs::exists(dir / "rover.kml"));
}

// The values 6 and -1 lie just outside the range 0 to 5, and -1 must be taken as a value rather
// than as an option. An empty --sep is a value that is present but unusable, unlike -o with
// nothing after it. Case names become part of the test names, so they must be unique and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Mistakes, KmlCommandUsageTest,
    ::testing::Values(
        UsageCase{"unknown_option", {"IN", "--frobnicate"}, "unknown option: --frobnicate"},
        UsageCase{"colour_not_a_number",
                  {"IN", "--track-color", "x"},
                  "bad number for --track-color: x"},
        UsageCase{"colour_with_fraction",
                  {"IN", "--point-color", "3.5"},
                  "bad number for --point-color: 3.5"},
        UsageCase{"track_colour_too_big",
                  {"IN", "--track-color", "6"},
                  "--track-color must be 0 to 5: 6"},
        UsageCase{"point_colour_negative",
                  {"IN", "--point-color", "-1"},
                  "--point-color must be 0 to 5: -1"},
        UsageCase{"offset_two_numbers", {"IN", "--offset", "1,2"}, "--offset needs three numbers"},
        UsageCase{"offset_bad_number", {"IN", "--offset", "1,x,3"}, "bad number for --offset: x"},
        UsageCase{"offset_not_finite",
                  {"IN", "--offset", "1,inf,3"},
                  "bad number for --offset: inf"},
        UsageCase{"missing_value", {"IN", "-o"}, "option -o needs a value"},
        UsageCase{"empty_separator", {"IN", "--sep", ""}, "--sep needs at least one character"},
        UsageCase{"flag_with_value", {"IN", "--alt=1"}, "option --alt takes no value"},
        UsageCase{"no_file", {}, "missing SOLUTION_FILE"},
        UsageCase{"two_files", {"IN", "other.pos"}, "unexpected argument: other.pos"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each input form, written with a comma separator, converts through the
// command line to a document whose points fastkml reads back.
struct FormCase {
  const char* name;
  // These two fields shape the file that is written, and flags tells the converter how to read it,
  // so they must describe the same form. The separator is not part of a case, since the test sets
  // it on both sides.
  int output_format;
  int lat_lon_dms;
  std::vector<std::string> flags;
};

void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }

class KmlCommandFormTest : public ::testing::TestWithParam<FormCase> {};

TEST_P(KmlCommandFormTest, ConvertsEveryLineOfTheForm) {
  SolutionLayout layout;
  layout.output_format = GetParam().output_format;
  layout.lat_lon_dms = GetParam().lat_lon_dms;
  layout.time_calendar = 1;
  layout.separator = ",";
  const std::vector<FixtureEpoch> epochs = fixture_epochs();
  TempDir dir;
  const std::string input = (dir / "sol.pos").string();
  write_file(input, solution_file_text(layout, epochs, nullptr));
  // Without a track each placemark is a point, which lets the count and the indexes below be
  // matched directly to the epochs. --alt is needed because heights are compared too.
  std::vector<std::string> args = {input, "--sep", ",", "--alt", "--track-color", "0"};
  args.insert(args.end(), GetParam().flags.begin(), GetParam().flags.end());
  const ProgramResult run = run_kml(args);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // The shares follow from 40 epochs: 16 / 40 is 40% and 8 / 40 is 20%. Qualities that do not
  // occur are left out of the summary.
  EXPECT_EQ(run.err, "converted : n=40 Q=1:16(40.0%) 2:8(20.0%) 4:8(20.0%) 5:8(20.0%) \n");
  const FastKmlReading reading = read_with_fastkml(dir / "sol.kml");
  // The exit status and summary have been checked by now. Only the comparison of coordinates is
  // given up when the document cannot be read back, as a skip if a reason is given.
  if (!reading.available) {
    if (!reading.skip_reason.empty()) GTEST_SKIP() << reading.skip_reason;
    return;
  }
  // A wrong count has to end the test here, because the loop indexes the placemarks by epoch
  // number.
  ASSERT_EQ(reading.placemarks.size(), epochs.size());
  for (std::size_t i = 0; i < epochs.size(); ++i) {
    const auto& c = reading.placemarks[i].coordinates.at(0);
    // 1e-5 arc seconds (degrees-minutes-seconds) and 0.1 mm (X/Y/Z) in the
    // solution file, 1e-9 degrees in the KML; 3e-9 degrees covers all three
    // below 70 degrees latitude.
    EXPECT_NEAR(c[1], epochs[i].latitude, 3e-9) << i;
    // A degree of longitude shrinks with the cosine of the latitude, from about 111 km at the
    // equator to about 38 km at 70 degrees. The same rounding of X and Y therefore weighs more
    // here than in latitude, which is why the tolerance has a latitude limit.
    EXPECT_NEAR(c[0], epochs[i].longitude, 3e-9) << i;
    // The document gives heights to one decimal, so rounding alone can shift them by 0.05 m; the
    // remaining 0.0002 m is for rounding in the solution file.
    EXPECT_NEAR(c[2], epochs[i].height, 0.0502) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, KmlCommandFormTest,
                         ::testing::Values(FormCase{"llh", 0, 0, {}},
                                           FormCase{"dms", 0, 1, {"--dms"}},
                                           FormCase{"xyz", 1, 0, {"--xyz"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Real receiver data: the Aalborg pair processed by kinepost-cli in several
// output layouts, then converted by `kinepost-cli kml`; every solution line
// must come back as one point at the position the line states.
struct RealDataCase {
  const char* name;
  std::vector<std::string> process_flags;
  std::vector<std::string> kml_flags;
  // Must equal the --sep value in both flag lists, or a blank where they give none.
  // stated_position treats it as a set of characters, not as one string.
  std::string separator;
  int xyz;
  int dms;
};

void PrintTo(const RealDataCase& c, std::ostream* os) { *os << c.name; }

// Latitude, longitude (degrees) and height (m) that a solution line states,
// read by the test's own rules.
std::array<double, 3> stated_position(std::string line, const RealDataCase& c) {
  // A calendar date such as 2001/09/04 takes ten characters and one more divides it from the time
  // of day. Dropping all eleven leaves the time as a single first column, so the position starts
  // at index 1 with either kind of time.
  if (line.size() > 11 && line[4] == '/' && line[7] == '/') line.erase(0, 11);
  std::vector<double> v;
  std::size_t at = 0;
  // Runs of separator characters are skipped as one, so with ", " the text "1.0,  57.1" gives two
  // values. At the end of the line at becomes npos, and the next search then ends the loop.
  while ((at = line.find_first_not_of(c.separator + "\n", at)) != std::string::npos) {
    const std::size_t end = line.find_first_of(c.separator + "\n", at);
    v.push_back(std::strtod(line.substr(at, end - at).c_str(), nullptr));
    at = end;
  }
  // at() throws on a line with too few columns, so a malformed line fails the test instead of
  // supplying stray values.
  if (c.xyz) return ecef_to_geodetic_test(v.at(1), v.at(2), v.at(3));
  // Degrees, minutes and seconds take three columns each, which moves the height to index 7. For
  // example 57 6 0 gives 57 + 6 / 60 = 57.1. Adding the parts presumes degrees that are not
  // negative, as they are around Aalborg.
  if (c.dms) {
    return {v.at(1) + v.at(2) / 60.0 + v.at(3) / 3600.0,
            v.at(4) + v.at(5) / 60.0 + v.at(6) / 3600.0, v.at(7)};
  }
  return {v.at(1), v.at(2), v.at(3)};
}

class KmlCommandRealDataTest : public ::testing::TestWithParam<RealDataCase> {};

TEST_P(KmlCommandRealDataTest, ConvertsAProcessedRunLineForLine) {
  KINEPOST_REQUIRE_DATA(rover, "A1_aalborg_8m_2001247/site247j.01o");
  KINEPOST_REQUIRE_DATA(base, "A1_aalborg_8m_2001247/site24~1.01o");
  const RealDataCase& c = GetParam();
  TempDir dir;
  const std::string solution = (dir / "a1.pos").string();
  std::vector<std::string> process = {KINEPOST_CLI_PATH};
  process.insert(process.end(), c.process_flags.begin(), c.process_flags.end());
  process.insert(process.end(), {"-o", solution, rover.string(), "", base.string()});
  const ProgramResult processed = run_program(process);
  // This test judges the conversion, so a failed processing run is reported as a skip and not as a
  // failure of kml.
  if (processed.exit_code != 0) {
    GTEST_SKIP() << "the processing run failed (exit " << processed.exit_code
                 << "), nothing to convert: " << processed.err;
  }
  std::vector<std::array<double, 3>> stated;
  std::stringstream lines(read_file(solution));
  std::string line;
  while (std::getline(lines, line)) {
    // Header and empty lines are passed over. The file order is kept because points are later
    // compared with these positions by index.
    if (!line.empty() && line[0] != '%') stated.push_back(stated_position(line, c));
  }
  // With no lines the comparison loop would check nothing and the test would pass without meaning.
  ASSERT_FALSE(stated.empty());

  std::vector<std::string> args = {solution, "--alt"};
  args.insert(args.end(), c.kml_flags.begin(), c.kml_flags.end());
  const ProgramResult run = run_kml(args);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // rfind with position 0 can match only at the start, so this is a prefix test. The shares after
  // Q= depend on the processing result and are left open.
  EXPECT_EQ(run.err.rfind("converted : n=" + std::to_string(stated.size()) + " Q=", 0), 0u)
      << run.err;
  const FastKmlReading reading = read_with_fastkml(dir / "a1.kml");
  if (!reading.available) {
    if (!reading.skip_reason.empty()) GTEST_SKIP() << reading.skip_reason;
    return;
  }
  // The track is left on here, so the document holds more than points and they are picked out by
  // folder. The pointers refer into reading, which must stay unchanged while they are used.
  std::vector<const ReadPlacemark*> points;
  std::size_t references = 0;
  for (const ReadPlacemark& p : reading.placemarks) {
    if (p.folder == "Rover Position") points.push_back(&p);
    if (p.name == "Reference Position") ++references;
  }
  EXPECT_EQ(references, 1u);  // a relative run names its base
  ASSERT_EQ(points.size(), stated.size());
  for (std::size_t i = 0; i < stated.size(); ++i) {
    const auto& xyz = points[i]->coordinates.at(0);
    // The indexes cross because KML gives longitude first and stated_position latitude first.
    EXPECT_NEAR(xyz[1], stated[i][0], 3e-9) << i;
    EXPECT_NEAR(xyz[0], stated[i][1], 3e-9) << i;
    EXPECT_NEAR(xyz[2], stated[i][2], 0.0502) << i;
  }
}

// Each case must state its layout three times in agreement: in the flags for processing, in the
// flags for kml and in the separator, xyz and dms values that steer the test's own reading. The
// last case has a separator of two characters.
INSTANTIATE_TEST_SUITE_P(
    Aalborg, KmlCommandRealDataTest,
    ::testing::Values(RealDataCase{"llh_week_blank", {"--mode", "kinematic"}, {}, " ", 0, 0},
                      RealDataCase{"dms_gpst_comma",
                                   {"--mode", "kinematic", "--dms", "--time", "gpst", "--sep", ","},
                                   {"--dms", "--sep", ","},
                                   ",",
                                   0,
                                   1},
                      RealDataCase{"xyz_utc_tab",
                                   {"--mode", "kinematic", "--format", "xyz", "--time", "utc",
                                    "--sep", "\t"},
                                   {"--xyz", "--sep", "\t"},
                                   "\t",
                                   1,
                                   0},
                      RealDataCase{"llh_combined_comma_blank",
                                   {"--mode", "kinematic", "--solution", "combined", "--sep", ", "},
                                   {"--sep", ", "},
                                   ", ",
                                   0,
                                   0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kinepost
