// kinepost-cli end to end: usage errors, driver errors and their exit
// statuses, golden headers, every mode, frequency setting, direction and
// output form on real and simulated data, and the GGA output read back by an
// independent NMEA reader.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/process_options.hpp"
#include "common/geodesy.hpp"
#include "cli_run.hpp"
#include "support/data_dir.hpp"
#include "support/file_aliases.hpp"

namespace {

namespace fs = std::filesystem;
using kinepost::testing::data_file;

using kinepost::cli::test_support::CliResult;
using kinepost::cli::test_support::read_text;
using kinepost::cli::test_support::run_program;
using kinepost::cli::test_support::ScratchDir;
using kinepost::cli::test_support::shell_quote;

CliResult run_cli(const std::vector<std::string>& args, const ScratchDir& scratch) {
  return run_program(KINEPOST_CLI_PATH, args, scratch);
}

// Splits at line feeds only, so a carriage return before one stays at the end of the line; the
// NMEA test relies on that. A final line feed adds no empty last element, and empty text gives an
// empty list.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// One solution line of the llh (or xyz) form read back: time column, three
// coordinates, Q, ns.
struct SolutionLine {
  double sow = 0.0;
  std::array<double, 3> value{};
  int quality = 0;
  int satellites = 0;
};

// Expects the time as one number, the seconds of the week, and columns parted by blanks. Calendar
// times do not fit: sscanf would stop at the first slash. Callers therefore use it on runs with
// the default time form and separator.
std::vector<SolutionLine> solution_lines(const std::string& text) {
  std::vector<SolutionLine> lines;
  for (const std::string& line : lines_of(text)) {
    if (line.empty() || line[0] == '%') continue;
    SolutionLine s;
    // This is an EXPECT because ASSERT can only be used in functions returning void. A line that
    // does not parse is reported and still added with its remaining fields zero, so the number of
    // lines stays comparable with the expected one.
    EXPECT_EQ(std::sscanf(line.c_str(), "%lf %lf %lf %lf %d %d", &s.sow, &s.value[0], &s.value[1],
                          &s.value[2], &s.quality, &s.satellites),
              6)
        << line;
    lines.push_back(s);
  }
  return lines;
}

// Takes degrees and metres as the llh output prints them. The angles are converted to radians for
// geodetic_to_ecef, while the ellipsoidal height passes through unchanged.
std::array<double, 3> ecef_of_llh(const std::array<double, 3>& llh) {
  const double geodetic[3] = {llh[0] * kinepost::DEG_TO_RAD, llh[1] * kinepost::DEG_TO_RAD, llh[2]};
  std::array<double, 3> r{};
  kinepost::geodetic_to_ecef(geodetic, r.data());
  return r;
}

// The straight line between two ECEF points in metres, so height errors count as much as
// horizontal ones. Both arguments must be ECEF; llh values have to go through ecef_of_llh first.
double distance(const std::array<double, 3>& a, const std::array<double, 3>& b) {
  return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}

// The "% ref pos" line of an llh header as ECEF.
std::array<double, 3> header_reference(const std::string& text) {
  std::array<double, 3> llh{};
  const std::size_t at = text.find("% ref pos   :");
  EXPECT_NE(at, std::string::npos);
  if (at == std::string::npos) return llh;
  // The offset 13 is the length of the label "% ref pos   :", so reading starts right after the
  // colon. The three numbers must be decimal degrees and metres; a header in the xyz or the
  // degrees-minutes-seconds form does not suit this function.
  std::sscanf(text.c_str() + at + 13, "%lf %lf %lf", &llh[0], &llh[1], &llh[2]);
  return ecef_of_llh(llh);
}

// Compares neighbours strictly, so two lines with the same time fail in either direction. Lists of
// no or one line pass without a check, which is why callers test the number of lines first. An
// ASSERT in here ends this helper but not the calling test.
void expect_time_order(const std::vector<SolutionLine>& lines, bool descending) {
  for (std::size_t k = 1; k < lines.size(); ++k) {
    if (descending) {
      ASSERT_LT(lines[k].sow, lines[k - 1].sow) << "line " << k;
    } else {
      ASSERT_GT(lines[k].sow, lines[k - 1].sow) << "line " << k;  // one line per epoch
    }
  }
}

// ---------------------------------------------------------------- usage

struct UsageCase {
  // Becomes the last part of the test's name, so it has to be unique in the list and made of
  // letters, digits and underscores.
  const char* name;
  std::vector<std::string> args;
  // A part of the expected stderr text, not the whole of it.
  const char* message;
};

class UsageError : public ::testing::TestWithParam<UsageCase> {};

// Every bad command line ends with exit status 2 and a message naming the
// option or value; nothing runs.
TEST_P(UsageError, ExitsTwoNamingTheProblem) {
  const ScratchDir scratch;
  const UsageCase& c = GetParam();
  const CliResult r = run_cli(c.args, scratch);
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  // Error text belongs on stderr alone, because standard output is where a solution goes when no
  // output file is named.
  EXPECT_TRUE(r.out.empty());
}

// File names such as a.01o or b are not created by the test. The expected status 2 instead of 3
// thus also shows that the arguments are judged before a file is opened. Some values sit just
// beyond a limit: 32 separator characters against the 31 allowed, 90.01 degrees against 90, and
// 1e999, which is beyond the range of a double.
INSTANTIATE_TEST_SUITE_P(
    Cli, UsageError,
    ::testing::Values(
        UsageCase{"unknown_option", {"--bogus", "a.01o"}, "unknown option: --bogus"},
        UsageCase{"trailing_text_in_number",
                  {"--elmask", "10x", "a.01o"},
                  "bad number for --elmask: '10x'"},
        UsageCase{"empty_number", {"--ratio", "", "a.01o"}, "bad number for --ratio: ''"},
        UsageCase{"not_finite", {"--elmask", "nan", "a.01o"}, "bad number for --elmask: 'nan'"},
        UsageCase{"overflow", {"--ratio", "1e999", "a.01o"}, "bad number for --ratio: '1e999'"},
        UsageCase{"bad_mode", {"--mode", "rtk", "a.01o"}, "unknown value for --mode: 'rtk'"},
        UsageCase{"bad_freq", {"--freq", "l2", "a.01o"}, "unknown value for --freq: 'l2'"},
        UsageCase{"bad_solution",
                  {"--solution", "both", "a.01o"},
                  "unknown value for --solution: 'both'"},
        UsageCase{"bad_time", {"--time", "gps", "a.01o"}, "unknown value for --time: 'gps'"},
        UsageCase{"bad_format", {"--format", "kml", "a.01o"}, "unknown value for --format: 'kml'"},
        UsageCase{"two_coordinates",
                  {"--ref-llh", "57,10", "a.01o"},
                  "--ref-llh needs three comma-separated numbers"},
        UsageCase{"four_coordinates",
                  {"--ref-xyz", "1,2,3,4", "a.01o"},
                  "--ref-xyz needs three comma-separated numbers"},
        UsageCase{"bad_coordinate",
                  {"--ref-xyz", "1,2e,3", "a.01o"},
                  "bad number for --ref-xyz: '2e'"},
        UsageCase{"both_references",
                  {"--ref-xyz", "1,2,3", "--ref-llh", "1,2,3", "a", "b", "c"},
                  "exclude each other"},
        UsageCase{"missing_value", {"a.01o", "-o"}, "option -o needs a value"},
        UsageCase{"long_separator",
                  {"--sep", std::string(32, ','), "a.01o"},
                  "--sep: at most 31 characters"},
        UsageCase{"inst_ar_combined",
                  {"--inst-ar", "--solution", "combined", "a", "b", "c"},
                  "--inst-ar applies to"},
        UsageCase{"inst_ar_single", {"--inst-ar", "--mode", "single", "a"}, "--inst-ar applies to"},
        UsageCase{"no_rover", {"--mode", "single"}, "error : no rover obs file"},
        UsageCase{"no_reference_file", {"a.01o", "a.01n"}, "error : no ref obs file"},
        UsageCase{"too_many_files", {"a", "b", "c", "d"}, "too many file names: 'd'"},
        // Values outside their range, each naming the option.
        UsageCase{"elmask_below_0",
                  {"--elmask", "-0.5", "a.01o"},
                  "--elmask (degrees) must be 0 to 90, got -0.5"},
        UsageCase{"elmask_above_90",
                  {"--elmask", "90.01", "a.01o"},
                  "--elmask (degrees) must be 0 to 90, got 90.01"},
        UsageCase{"latitude_above_90",
                  {"--ref-llh", "90.5,10,40", "a", "b", "c"},
                  "--ref-llh latitude (degrees) must be -90 to 90, got 90.5"},
        UsageCase{"latitude_below_minus_90",
                  {"--ref-llh", "-91,10,40", "a", "b", "c"},
                  "--ref-llh latitude (degrees) must be -90 to 90, got -91"},
        UsageCase{"longitude_below_minus_180",
                  {"--ref-llh", "57,-180.5,40", "a", "b", "c"},
                  "--ref-llh longitude (degrees) must be -180 to 360, got -180.5"},
        UsageCase{"longitude_above_360",
                  {"--ref-llh", "57,361,40", "a", "b", "c"},
                  "--ref-llh longitude (degrees) must be -180 to 360, got 361"},
        UsageCase{"ratio_between_0_and_1",
                  {"--ratio", "0.5", "a", "b", "c"},
                  "--ratio must be 0 (float only) or at least 1: '0.5'"},
        UsageCase{"ratio_just_below_1",
                  {"--ratio", "0.999", "a", "b", "c"},
                  "--ratio must be 0 (float only) or at least 1: '0.999'"},
        UsageCase{"ratio_negative",
                  {"--ratio", "-3", "a", "b", "c"},
                  "--ratio must be 0 (float only) or at least 1: '-3'"},
        UsageCase{"partial_ar_value",
                  {"--partial-ar", "yes", "a", "b", "c"},
                  "--partial-ar takes on or off: 'yes'"},
        UsageCase{"partial_ar_single_mode",
                  {"--partial-ar", "on", "--mode", "single", "a"},
                  "--partial-ar applies to the kinematic and static modes"},
        // Systems: RINEX letters only.
        UsageCase{"system_letter_unknown",
                  {"--systems", "G,S", "--mode", "single", "a"},
                  "unknown system for --systems: 'S'"},
        UsageCase{"system_lower_case",
                  {"--systems", "g", "--mode", "single", "a"},
                  "unknown system for --systems: 'g'"},
        UsageCase{"systems_empty",
                  {"--systems", ",", "--mode", "single", "a"},
                  "--systems needs at least one system letter"},
        UsageCase{"nav_without_value", {"a.01o", "--nav"}, "option --nav needs a value"},
        UsageCase{"nav_empty", {"--nav", "", "a.01o"}, "--nav needs a file name"},
        UsageCase{"ref_header_and_xyz",
                  {"--ref-header", "--ref-xyz", "1,2,3", "a", "b", "c"},
                  "--ref-header and --ref-xyz exclude each other"},
        UsageCase{"ref_header_and_llh",
                  {"--ref-llh", "1,2,3", "--ref-header", "a", "b", "c"},
                  "--ref-header and --ref-llh exclude each other"},
        UsageCase{"ref_header_single",
                  {"--ref-header", "--mode", "single", "a"},
                  "--ref-header applies to the dgps, kinematic and static modes"}),
    [](const ::testing::TestParamInfo<UsageCase>& info) { return std::string(info.param.name); });

// The edges of every range are values in it; "-o -" is standard output.
TEST(ProcessArguments, RangeEdgesAreAccepted) {
  using kinepost::cli::parse_process_arguments;
  // Calls the parser directly, without starting the program. The two --ref-llh rows set neither
  // the mask nor the ratio, so their 10.0 and 3.0 are the defaults of these options; changing a
  // default means changing these rows.
  struct Edge {
    std::vector<std::string> args;
    double elmask, ratio;
  };
  const std::vector<Edge> edges = {
      {{"--elmask", "0", "--ratio", "0"}, 0.0, 0.0},
      {{"--elmask", "90", "--ratio", "1"}, 90.0, 1.0},
      {{"--ref-llh", "90,-180,0"}, 10.0, 3.0},
      {{"--ref-llh", "-90,360,0"}, 10.0, 3.0},
  };
  for (const Edge& e : edges) {
    std::vector<std::string> args = e.args;
    args.insert(args.end(), {"a.01o", "a.01n", "b.01o"});
    const kinepost::cli::ProcessRequest request = parse_process_arguments(args);
    // Exact comparison of doubles is fine here, since 0, 1, 3, 10 and 90 are all represented
    // without rounding.
    EXPECT_EQ(request.options.elevation_mask_deg, e.elmask) << e.args[1];
    EXPECT_EQ(request.options.validation_threshold, e.ratio) << e.args[1];
  }
  EXPECT_EQ(parse_process_arguments({"-o", "-", "a.01o", "a.01n", "b.01o"}).output_path, "");
  EXPECT_EQ(parse_process_arguments({"-o", "x.pos", "a.01o", "a.01n", "b.01o"}).output_path,
            "x.pos");
}

TEST(ProcessArguments, SystemsList) {
  using kinepost::cli::parse_process_arguments;
  // Parses a list in single mode, which needs no base file, and returns the resulting bit set.
  // Letters may stand with or without commas, and a repeated letter changes nothing because its
  // bit is already set: "E,E" gives the same value as "E".
  const auto systems = [](const std::string& list) {
    return parse_process_arguments({"--mode", "single", "--systems", list, "a.01o"})
        .options.systems;
  };
  const int G = kinepost::system_bit(kinepost::GnssSystem::Gps);
  const int R = kinepost::system_bit(kinepost::GnssSystem::Glonass);
  const int E = kinepost::system_bit(kinepost::GnssSystem::Galileo);
  const int C = kinepost::system_bit(kinepost::GnssSystem::BeiDou);
  const int J = kinepost::system_bit(kinepost::GnssSystem::Qzss);
  // Without --systems the set is GPS alone.
  EXPECT_EQ(parse_process_arguments({"--mode", "single", "a.01o"}).options.systems, G);
  EXPECT_EQ(systems("G"), G);
  EXPECT_EQ(systems("G,E,C"), G | E | C);
  EXPECT_EQ(systems("GRECJ"), G | R | E | C | J);
  EXPECT_EQ(systems("E"), E);
  EXPECT_EQ(systems("E,E"), E);
  // GPS alone stays allowed in every mode.
  EXPECT_EQ(parse_process_arguments({"--systems", "G", "a", "b", "c"}).options.systems, G);
}

TEST(CliHelp, ListsOptionsAndExitStatuses) {
  const ScratchDir scratch;
  const CliResult r = run_cli({"--help"}, scratch);
  EXPECT_EQ(r.status, 0);
  // Each text is looked up by itself, so the help may be rearranged freely as long as these
  // options and exit statuses remain in it word for word.
  for (const char* text : {"-o FILE",
                           "--mode",
                           "--freq",
                           "--solution",
                           "--elmask",
                           "--ratio",
                           "--inst-ar",
                           "--ref-llh",
                           "--ref-xyz",
                           "--time",
                           "--format",
                           "--dms",
                           "--sep",
                           "--systems LIST",
                           "--nav FILE",
                           "--ref-header",
                           "--version",
                           "_MN.rnx",
                           "3  no observation data",
                           "4  no navigation message",
                           "5  no reference position",
                           "6  output file cannot be opened or written",
                           "7  no solution",
                           "an output file that is one of the inputs",
                           "elevation mask, 0 to 90 degrees",
                           "(default, and \"-\": standard output)"}) {
    EXPECT_NE(r.out.find(text), std::string::npos) << text;
  }
}

// The version of the build, the one the solution header names as well.
TEST(CliVersion, PrintsTheProjectVersion) {
  const ScratchDir scratch;
  const CliResult r = run_cli({"--version"}, scratch);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string("kinepost-cli ") + KINEPOST_VERSION + "\n");
  EXPECT_TRUE(r.err.empty());
  // --version has to win over a complete set of other arguments: the output equals that of the
  // plain call, although a.01o does not exist in the test.
  const CliResult also = run_cli({"--mode", "single", "--version", "a.01o"}, scratch);
  EXPECT_EQ(also.out, r.out);
}

// ---------------------------------------------------------------- A1 data

class A1Cli : public ::testing::Test {
 protected:
  // GTEST_SKIP in SetUp keeps the test body from running, so the tests below can use the three
  // paths without checking them. The data set is optional, and a machine without it reports
  // skipped tests instead of failed ones.
  void SetUp() override {
    const auto r = data_file("A1_aalborg_8m_2001247/site247j.01o");
    const auto n = data_file("A1_aalborg_8m_2001247/site247j.01n");
    const auto b = data_file("A1_aalborg_8m_2001247/site24~1.01o");
    if (!r || !n || !b) GTEST_SKIP() << "receiver data not found: A1_aalborg_8m_2001247";
    rover = r->string();
    nav = n->string();
    base = b->string();
  }
  std::string rover, nav, base;
  // GoogleTest builds a new fixture object for every test, so tests never see one another's output
  // files.
  ScratchDir scratch;
};

struct DriverErrorCase {
  const char* name;
  // Also selects the command line in the test's switch. The values 3 to 6 are the exit statuses
  // themselves, while 7 is just a label for the write error, which shares status 6 with the open
  // error and could not be told from it otherwise.
  int status;
  const char* message;
};

class DriverError : public A1Cli, public ::testing::WithParamInterface<DriverErrorCase> {};

// Each driver error has its own exit status and its exact message on stderr.
TEST_P(DriverError, ExitStatusAndMessage) {
  const DriverErrorCase& c = GetParam();
  std::vector<std::string> args;
  // Messages about the output end with its path. The scratch path is not known when the parameter
  // table is built, so the cases that need it append it here.
  std::string message = c.message;
  switch (c.status) {
    case 3: args = {"--mode", "single", scratch.file("none.01o"), scratch.file("none.01n")}; break;
    // The rover file is real and just the navigation file is absent, so the run gets past the
    // observation check that ends the case above.
    case 4: args = {"--mode", "single", rover, scratch.file("none.01n")}; break;
    // The braces are needed because a variable is declared inside the case; later labels may not
    // jump past its initialisation. The base file is from 2004 and the rover from 2001, and no
    // reference option is given, so the run has no base position to work with.
    case 5: {
      KINEPOST_REQUIRE_DATA(other_day, "C7_bahr_2004162_1h_nav/bahr1620.04o");
      args = {"--mode", "kinematic", rover, nav, other_day.string()};
      break;
    }
    case 6:
      // The folder "missing" does not exist in the scratch directory, so opening the output fails.
      args = {"--mode", "single", "-o", scratch.file("missing/out.pos"), rover, nav};
      message += scratch.file("missing/out.pos");
      break;
    case 7:  // a full disk: written, but not saved (exit 6 as well)
      if (!fs::exists("/dev/full")) GTEST_SKIP() << "/dev/full missing";
      args = {"--mode", "single", "-o", "/dev/full", rover, nav};
      message += "/dev/full";
      break;
  }
  const CliResult r = run_cli(args, scratch);
  EXPECT_EQ(r.status, c.status == 7 ? 6 : c.status);
  const auto lines = lines_of(r.err);
  ASSERT_FALSE(lines.empty());
  // Only the last line is compared, so other lines may come before the error, but the error must
  // come last and match completely.
  EXPECT_EQ(lines.back(), message);
  EXPECT_TRUE(r.out.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cli, DriverError,
    ::testing::Values(DriverErrorCase{"no_observation_data", 3, "error : no observation data"},
                      DriverErrorCase{"no_navigation_message", 4, "error : no navigation message"},
                      DriverErrorCase{"no_reference_position", 5, "error : no reference position"},
                      DriverErrorCase{"output_open_error", 6, "error : output file open error : "},
                      DriverErrorCase{"output_write_error", 7,
                                      "error : output file write error : "}),
    [](const ::testing::TestParamInfo<DriverErrorCase>& info) {
      return std::string(info.param.name);
    });

// Golden headers, one per form, byte for byte.
TEST_F(A1Cli, GoldenHeaderLatLonHeight) {
  const std::string out = scratch.file("a.pos");
  const CliResult r = run_cli({"--solution", "combined", "--ref-llh", "57.0155,9.9877,48.5", "-o",
                               out, rover, nav, base},
                              scratch);
  ASSERT_EQ(r.status, 0) << r.err;
  // The paths are inserted at run time because the place of the data differs between machines.
  // Start and end agree with the number of epochs elsewhere: 207600 to 207622 s at one-second
  // steps are 23 epochs. The week seconds come from day 2 at 09:40: 2 * 86400 + 9 * 3600 + 40 * 60
  // = 207600.
  const std::string expected =
      "% program   : kinepost ver.1.1\n"
      "% inputs    : " +
      rover + " " + nav + " " + base +
      "\n"
      "% obs start : 2001/09/04 09:40:00.0 GPST (gpsweek1130 207600.0s)\n"
      "% obs end   : 2001/09/04 09:40:22.0 GPST (gpsweek1130 207622.0s)\n"
      "% mode/obsv : kinematic/L1+L2/combined\n"
      "% elev mask : 10.0 deg\n"
      "% ref pos   : 57.015500000    9.987700000    48.5000\n"
      "%\n"
      "% (time=GPST, lat/lon/height=WGS84/ellipsoidal, Q=1:fix,2:float,4:dgps,5:single,ns=# of "
      "sats)\n"
      "%  time      latitude(deg) longitude(deg)   hight(m)   Q  ns   sdn(m)   sde(m)   sdu(m)\n";
  const std::string text = read_text(out);
  EXPECT_EQ(text.substr(0, expected.size()), expected);
  // The character after the expected text must start a solution line; another '%' would mean that
  // the header has grown.
  EXPECT_NE(text[expected.size()], '%');
}

TEST_F(A1Cli, GoldenHeaderEcef) {
  const std::string out = scratch.file("a.pos");
  const CliResult r =
      run_cli({"--mode", "dgps", "--solution", "backward", "--time", "gpst", "--format", "xyz",
               "--ref-xyz", "3427820.3520,603655.8174,5326881.0837", "-o", out, rover, "", base},
              scratch);
  ASSERT_EQ(r.status, 0) << r.err;
  // The text goes on into the first solution line. In a backward run that is the last epoch,
  // 09:40:22, so the order of the output is checked along with the header. The digits after the
  // decimal point are left open.
  const std::string expected =
      "% program   : kinepost ver.1.1\n"
      "% inputs    : " +
      rover + " " + nav + " " + base +
      "\n"
      "% obs start : 2001/09/04 09:40:00.0 GPST (gpsweek1130 207600.0s)\n"
      "% obs end   : 2001/09/04 09:40:22.0 GPST (gpsweek1130 207622.0s)\n"
      "% mode/obsv : dgps/L1+L2/backward\n"
      "% elev mask : 10.0 deg\n"
      "% ref pos   :  3427820.3520    603655.8174   5326881.0837\n"
      "%\n"
      "% (time=GPST, x/y/z-ecef=WGS84, Q=1:fix,2:float,4:dgps,5:single,ns=# of sats)\n"
      "%  time                      x-ecef(m)      y-ecef(m)      z-ecef(m)   Q  ns   sdx(m)   "
      "sdy(m)   sdz(m)\n"
      "2001/09/04 09:40:22.";
  EXPECT_EQ(read_text(out).substr(0, expected.size()), expected);
}

TEST_F(A1Cli, GoldenHeaderDegreesMinutesSeconds) {
  const std::string out = scratch.file("a.pos");
  const CliResult r = run_cli({"--mode", "static",   "--freq", "l1",        "--ratio",
                               "0",      "--elmask", "15",     "--time",    "utc",
                               "--dms",  "--sep",    ",",      "--ref-llh", "57.0155,9.9877,48.5",
                               "-o",     out,        rover,    nav,         base},
                              scratch);
  ASSERT_EQ(r.status, 0) << r.err;
  // The reference follows from the decimal input: 0.0155 degrees * 3600 = 55.8 seconds, and 0.9877
  // * 60 = 59.262 minutes, which is 59 minutes and 15.72 seconds. UTC is 13 s behind, so 09:40:00
  // becomes 09:39:47 while the week seconds in brackets stay in GPS time. With --ratio 0 the last
  // part of the mode line reads "float".
  const std::string expected =
      "% program   : kinepost ver.1.1\n"
      "% inputs    : " +
      rover + " " + nav + " " + base +
      "\n"
      "% obs start : 2001/09/04 09:39:47.0 UTC (gpsweek1130 207600.0s)\n"
      "% obs end   : 2001/09/04 09:40:09.0 UTC (gpsweek1130 207622.0s)\n"
      "% mode/obsv : static/L1/float\n"
      "% elev mask : 15.0 deg\n"
      "% ref pos   : 57,00,55.80000,   9,59,15.72000,   48.5000\n"
      "%\n"
      "% (time=UTC, lat/lon/height=WGS84/ellipsoidal, Q=1:fix,2:float,4:dgps,5:single,ns=# of "
      "sats)\n"
      "%  time                    latitude(d'\")   longitude(d'\")   hight(m)   Q  ns   sdn(m)   "
      "sde(m)   sdu(m)\n"
      "2001/09/04 09:39:47.";
  EXPECT_EQ(read_text(out).substr(0, expected.size()), expected);
}

TEST_F(A1Cli, NmeaHasNoHeaderAndGoesToStandardOutput) {
  const CliResult r = run_cli({"--format", "nmea", rover, nav, base}, scratch);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.err.empty()) << r.err;  // no progress bar when stderr is not a terminal
  EXPECT_EQ(r.out.find('%'), std::string::npos);
  const auto lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 23u);
  for (const std::string& line : lines) {
    // rfind with start position 0 can match at the beginning only, so this asks whether the line
    // starts with the text. The same form is used throughout these tests.
    EXPECT_EQ(line.rfind("$GPGGA,", 0), 0u) << line;
    EXPECT_EQ(line.back(), '\r') << line;  // CR LF line ends
  }
}

// Every other name of an input file given as the output is refused before
// anything is written: exit 2, the message names the input, and the input
// keeps its bytes. The same run with a new output name succeeds.
TEST_F(A1Cli, OutputThatIsAnInputIsRefused) {
  // The inputs are copied into the scratch folder first. Should the program overwrite one after
  // all, the copy is damaged and not the shared data set.
  const std::vector<std::string> originals = {rover, nav, base};
  std::vector<std::string> copies;
  for (const std::string& original : originals) {
    copies.push_back(scratch.file(fs::path(original).filename().string()));
    fs::copy_file(original, copies.back());
  }
  for (std::size_t k = 0; k < copies.size(); ++k) {
    // Read before the aliases are made and used, so each later comparison is with the untouched
    // content.
    const std::string before = read_text(copies[k]);
    for (const auto& alias : kinepost::testing::make_file_aliases(copies[k])) {
      const CliResult r = run_cli({"-o", alias.path, copies[0], copies[1], copies[2]}, scratch);
      EXPECT_EQ(r.status, 2) << alias.kind << " of input " << k;
      EXPECT_EQ(lines_of(r.err).back(), "error : output file is an input file : " + copies[k])
          << alias.kind;
      EXPECT_EQ(read_text(copies[k]), before) << alias.kind << " of input " << k;
    }
  }
  // The control run: with the same three copies and a fresh output name it must succeed, so the
  // refusals above come from the output name and not from the copied inputs.
  const CliResult r =
      run_cli({"-o", scratch.file("new.pos"), copies[0], copies[1], copies[2]}, scratch);
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(A1Cli, DashAsOutputIsStandardOutput) {
  const CliResult r = run_cli({"--mode", "single", "-o", "-", rover, nav}, scratch);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("% program   : kinepost ver.1.1\n", 0), 0u);
  EXPECT_EQ(solution_lines(r.out).size(), 23u);
  // A dash must not be taken as a file name and create a file called "-".
  EXPECT_FALSE(fs::exists(scratch.file("-")));
}

TEST_F(A1Cli, FolderAsInputFileIsReportedByItsPath) {
  const std::string folder = scratch.file("base-folder");
  fs::create_directory(folder);
  // The folder stands in the base position, after two valid files. The run has to stop with a
  // usage error before the output file is created.
  const CliResult r = run_cli({"-o", scratch.file("a.pos"), rover, nav, folder}, scratch);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(lines_of(r.err).back(), "error : input file is a folder : " + folder);
  EXPECT_FALSE(fs::exists(scratch.file("a.pos")));
}

// The first eight-line record of a RINEX 2 navigation file with its header:
// the ephemeris of one satellite only.
std::string one_satellite_navigation(const std::string& text) {
  const std::size_t header_end = text.find("END OF HEADER");
  // Points to the first character after the header line. Each pass of the loop then moves to the
  // start of the following line, so after eight passes the cut falls right behind the first
  // record. The text must hold a header and at least eight lines after it.
  std::size_t end = text.find('\n', header_end) + 1;
  for (int line = 0; line < 8; ++line) end = text.find('\n', end) + 1;
  return text.substr(0, end);
}

struct NoSolutionCase {
  const char* name;
  std::vector<std::string> options;
  const char* navigation;  // "other_day", "one_satellite" or "own"
  // What follows "error : no solution : " on the last stderr line, compared in full.
  const char* cause;
};

class A1NoSolution : public A1Cli, public ::testing::WithParamInterface<NoSolutionCase> {};

// A run that solves no epoch exits 7 with the likely cause; the output file
// keeps the header that was written.
TEST_P(A1NoSolution, ExitsSevenNamingTheCause) {
  const NoSolutionCase& c = GetParam();
  std::string navigation = nav;
  if (std::string(c.navigation) == "other_day") {
    KINEPOST_REQUIRE_DATA(other_day, "C7_bahr_2004162_1h_nav/bahr1620.04n");
    navigation = other_day.string();
  } else if (std::string(c.navigation) == "one_satellite") {
    navigation = scratch.file("one.01n");
    // The stream is a temporary and is closed at the end of this statement, so the file is
    // complete before the program reads it. The other tests write their input files in the same
    // way.
    std::ofstream(navigation) << one_satellite_navigation(read_text(nav));
  }
  const std::string out = scratch.file("none.pos");
  std::vector<std::string> args = c.options;
  // The output and the files come after the case's own options. The base is passed in single mode
  // as well, where the run accepts it.
  args.insert(args.end(), {"-o", out, rover, navigation, base});
  const CliResult r = run_cli(args, scratch);
  EXPECT_EQ(r.status, 7) << r.err;
  EXPECT_EQ(lines_of(r.err).back(), std::string("error : no solution : ") + c.cause);
  const std::string text = read_text(out);
  EXPECT_EQ(text.rfind("% program   : kinepost ver.1.1\n", 0), 0u);
  // The header is written before the solving starts, so a run without a solution leaves a file
  // with a header and no solution lines.
  EXPECT_TRUE(solution_lines(text).empty()) << text;
}

// The two cases without --mode run in the default relative mode and give --ref-xyz, so they do not
// depend on a base position computed from the same unusable ephemerides. Masks of 90 and 75
// degrees separate two messages: no satellite left, and some left but fewer than the four a
// position needs.
INSTANTIATE_TEST_SUITE_P(
    Cli, A1NoSolution,
    ::testing::Values(NoSolutionCase{"navigation_of_another_day",
                                     {"--mode", "single"},
                                     "other_day",
                                     "no ephemeris within the validity window of the observations"},
                      NoSolutionCase{"navigation_of_another_day_kinematic",
                                     {"--ref-xyz", "3427820.3520,603655.8174,5326881.0837",
                                      "--solution", "combined"},
                                     "other_day",
                                     "no ephemeris within the validity window of the observations"},
                      NoSolutionCase{"mask_of_90_degrees",
                                     {"--mode", "single", "--elmask", "90"},
                                     "own",
                                     "every satellite below the elevation mask (90.0 deg)"},
                      NoSolutionCase{"mask_above_the_highest_satellites",
                                     {"--mode", "dgps", "--elmask", "75"},
                                     "own",
                                     "fewer than 4 satellites above the elevation mask (75.0 deg)"},
                      NoSolutionCase{"ephemerides_of_one_satellite",
                                     {"--ref-xyz", "3427820.3520,603655.8174,5326881.0837"},
                                     "one_satellite",
                                     "fewer than 4 satellites with a usable ephemeris"}),
    [](const ::testing::TestParamInfo<NoSolutionCase>& info) {
      return std::string(info.param.name);
    });

// Warnings of relative runs, on stderr; the run itself goes on as before.
TEST_F(A1Cli, WarnsWhenRoverAndBaseAreOneFileOrNeverOverlap) {
  KINEPOST_REQUIRE_DATA(other_day, "C7_bahr_2004162_1h_nav/bahr1620.04o");
  const std::string reference = "3427820.3520,603655.8174,5326881.0837";
  CliResult r =
      run_cli({"--ref-xyz", reference, "-o", scratch.file("same.pos"), rover, nav, rover}, scratch);
  EXPECT_EQ(r.status, 0) << r.err;
  // The whole of stderr is compared, so a second warning or any progress output would fail here
  // too. The third run, with the proper base, is the counterpart and has to stay silent.
  EXPECT_EQ(r.err, "warning : rover and base are the same file : " + rover + "\n");
  r = run_cli({"--ref-xyz", reference, "-o", scratch.file("apart.pos"), rover, nav,
               other_day.string()},
              scratch);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "warning : rover and base observations never overlap in time\n");
  // Without common epochs the rover still gets a line for each of its 23 epochs.
  EXPECT_EQ(solution_lines(read_text(scratch.file("apart.pos"))).size(), 23u);
  r = run_cli({"--ref-xyz", reference, "-o", scratch.file("pair.pos"), rover, nav, base}, scratch);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

struct ModeCase {
  const char* mode;
  const char* freq;
  const char* solution;
  // The numbers are those of the solution header: 1 fix, 2 float, 4 dgps, 5 single.
  int quality;  // expected Q of every epoch
};

class A1Modes : public A1Cli, public ::testing::WithParamInterface<ModeCase> {};

// Every mode, both frequency settings and all three directions on the real
// 8 m pair: 23 epochs, in the direction's order; L1+L2 fixes every epoch
// with the 8.42 m baseline to the averaged base position, L1 alone stays float.
TEST_P(A1Modes, SolvesEveryEpochInOrder) {
  const ModeCase& c = GetParam();
  const std::string out = scratch.file("a.pos");
  const CliResult r = run_cli({"--mode", c.mode, "--freq", c.freq, "--solution", c.solution, "-o",
                               out, rover, nav, base},
                              scratch);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string text = read_text(out);
  const auto lines = solution_lines(text);
  ASSERT_EQ(lines.size(), 23u);
  expect_time_order(lines, std::string(c.solution) == "backward");
  for (const SolutionLine& s : lines) EXPECT_EQ(s.quality, c.quality);
  // Q 1 and 2 are the carrier-phase results, the ones precise enough for a check against the known
  // distance. Fixed epochs must agree within 2 cm, while float epochs get 1 m because their
  // ambiguities are not resolved to whole numbers.
  if (c.quality <= 2) {
    const auto reference = header_reference(text);
    for (const SolutionLine& s : lines) {
      EXPECT_NEAR(distance(ecef_of_llh(s.value), reference), 8.42, c.quality == 1 ? 0.02 : 1.0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cli, A1Modes,
    ::testing::Values(
        ModeCase{"single", "l1", "forward", 5}, ModeCase{"single", "l1+l2", "backward", 5},
        ModeCase{"single", "l1", "combined", 5}, ModeCase{"dgps", "l1", "forward", 4},
        ModeCase{"dgps", "l1+l2", "backward", 4}, ModeCase{"dgps", "l1+l2", "combined", 4},
        ModeCase{"kinematic", "l1", "forward", 2}, ModeCase{"kinematic", "l1", "backward", 2},
        ModeCase{"kinematic", "l1", "combined", 2}, ModeCase{"kinematic", "l1+l2", "forward", 1},
        ModeCase{"kinematic", "l1+l2", "backward", 1},
        ModeCase{"kinematic", "l1+l2", "combined", 1}, ModeCase{"static", "l1", "forward", 2},
        ModeCase{"static", "l1", "combined", 2}, ModeCase{"static", "l1+l2", "forward", 1},
        ModeCase{"static", "l1+l2", "backward", 1}, ModeCase{"static", "l1+l2", "combined", 1}),
    [](const ::testing::TestParamInfo<ModeCase>& info) {
      std::string name =
          std::string(info.param.mode) + "_" + info.param.freq + "_" + info.param.solution;
      // Test names may not contain a plus sign, so "l1+l2" becomes "l1pl2" and a full name reads,
      // for example, kinematic_l1pl2_combined.
      for (char& ch : name) ch = ch == '+' ? 'p' : ch;
      return name;
    });

// The output forms of one run agree with one another: ECEF and DMS lines
// give the llh positions back, the calendar times the seconds of week, and
// UTC lies 13 s (the 2001 leap seconds) behind GPS time.
TEST_F(A1Cli, OutputFormsAgree) {
  // Every call writes the same file again and returns its text, so a result does not change when
  // the next form is run. The extra options go before the file names, and the remaining settings
  // are the defaults for every form.
  const auto run_form = [&](std::vector<std::string> extra) {
    const std::string out = scratch.file("form.pos");
    std::vector<std::string> args = {"-o", out};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {rover, nav, base});
    const CliResult r = run_cli(args, scratch);
    EXPECT_EQ(r.status, 0) << r.err;
    return read_text(out);
  };
  const auto llh = solution_lines(run_form({}));
  const auto xyz = solution_lines(run_form({"--format", "xyz"}));
  ASSERT_EQ(llh.size(), 23u);
  ASSERT_EQ(xyz.size(), llh.size());
  for (std::size_t k = 0; k < llh.size(); ++k) {
    EXPECT_EQ(xyz[k].sow, llh[k].sow);
    // One millimetre leaves room for the rounding of both forms. The printed 1e-9 degree of
    // latitude is about 0.1 mm, and the ECEF columns are rounded separately.
    EXPECT_LT(distance(ecef_of_llh(llh[k].value), xyz[k].value), 1e-3);
  }
  const std::vector<std::string> dms_lines = lines_of(run_form({"--dms", "--sep", ";"}));
  std::size_t k = 0;
  for (const std::string& line : dms_lines) {
    if (line[0] == '%') continue;
    double sow, d1, m1, s1, d2, m2, s2, h;
    // With --sep ";" the parts of an angle are separated by semicolons as well, so a line starts
    // with eight numbers: time, two angles of three parts, and the height.
    ASSERT_EQ(std::sscanf(line.c_str(), "%lf;%lf;%lf;%lf;%lf;%lf;%lf;%lf", &sow, &d1, &m1, &s1, &d2,
                          &m2, &s2, &h),
              8)
        << line;
    ASSERT_LT(k, llh.size());
    // Adding the parts is right because latitude and longitude are both positive at this site; a
    // negative angle would need its sign applied to the minutes and seconds too. As an example,
    // 57;00;55.8 gives 57 + 55.8 / 3600 = 57.0155.
    EXPECT_NEAR(d1 + m1 / 60 + s1 / 3600, llh[k].value[0], 1e-8);
    EXPECT_NEAR(d2 + m2 / 60 + s2 / 3600, llh[k].value[1], 1e-8);
    EXPECT_EQ(h, llh[k].value[2]);
    ++k;
  }
  // The check inside the loop catches too many lines, and this one catches too few.
  EXPECT_EQ(k, llh.size());
  for (const auto& [form, offset] : std::map<std::string, double>{{"gpst", 0.0}, {"utc", -13.0}}) {
    k = 0;
    for (const std::string& line : lines_of(run_form({"--time", form}))) {
      if (line[0] == '%') continue;
      int y, mo, d, hh, mm;
      double ss;
      ASSERT_EQ(std::sscanf(line.c_str(), "%d/%d/%d %d:%d:%lf", &y, &mo, &d, &hh, &mm, &ss), 6)
          << line;
      // Packs the date into one number, so year, month and day are compared at once. The 13 s to
      // UTC do not cross midnight here, hence one date serves both forms.
      EXPECT_EQ(y * 10000 + mo * 100 + d, 20010904);
      // 2001-09-04 is day 2 of GPS week 1130
      EXPECT_NEAR(2 * 86400.0 + hh * 3600.0 + mm * 60.0 + ss - offset, llh[k].sow, 1e-3) << line;
      ++k;
    }
    EXPECT_EQ(k, llh.size()) << form;
  }
}

// ---------------------------------------------------------------- NMEA

// Reads every GGA sentence with Debian's python3-nmea2 (strict checksum) and
// compares it with the llh lines of the same run (UTC calendar times).
void check_gga_with_nmea_reader(const std::string& gga_path, const std::string& llh_path,
                                const ScratchDir& scratch, std::size_t expected_count) {
  // A skip in here returns from this helper and marks the test as skipped; the calling test goes
  // on with its next statement.
  if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "/usr/bin/python3 missing";
  const ScratchDir& s = scratch;
  const std::string probe = s.file("probe.py");
  // A script with nothing but the import shows whether the module is installed. Without this
  // probe, a missing module would look like a wrong GGA output.
  std::ofstream(probe) << "import pynmea2\n";
  if (run_program("/usr/bin/python3", {probe}, s).status != 0) {
    GTEST_SKIP() << "python3-nmea2 not installed (apt-get install python3-nmea2)";
  }
  const std::string script = s.file("check_gga.py");
  // Splitting at CR LF leaves an empty last piece when the file ends properly; it is checked and
  // dropped. Rows come from the calendar form: date, time, latitude, longitude, height, Q,
  // satellites. GGA altitude plus geoid separation must give the ellipsoidal height. Q 1 and 2 map
  // to GGA quality 2, and Q 4 and 5 to 1. The second time test accepts a rounding across midnight,
  // where the difference is nearly 86400 s.
  std::ofstream(script) << R"PY(
import sys, pynmea2
gga_path, llh_path = sys.argv[1], sys.argv[2]
raw = open(gga_path, 'rb').read().decode('ascii')
sentences = raw.split('\r\n')
assert sentences[-1] == '', 'output does not end in CR LF'
sentences = sentences[:-1]
rows = [l.split() for l in open(llh_path) if not l.startswith('%')]
assert len(rows) == len(sentences), (len(rows), len(sentences))
for text, row in zip(sentences, rows):
    msg = pynmea2.parse(text, check=True)
    assert msg.sentence_type == 'GGA', text
    lat, lon, h = float(row[2]), float(row[3]), float(row[4])
    q = int(row[5])
    assert abs(msg.latitude - lat) < 2e-9 + 1e-7 / 60, (text, row)
    assert abs(msg.longitude - lon) < 2e-9 + 1e-7 / 60, (text, row)
    assert abs(msg.altitude + float(msg.geo_sep) - h) < 1.5e-3, (text, row)
    assert int(msg.gps_qual) == (1 if q > 2 else 2), (text, row)
    assert int(msg.num_sats) == int(row[6]), (text, row)
    hh, mm, ss = row[1].split(':')
    t = msg.timestamp
    got = t.hour * 3600 + t.minute * 60 + t.second + t.microsecond / 1e6
    want = int(hh) * 3600 + int(mm) * 60 + float(ss)
    assert abs(got - want) < 0.006 or abs(abs(got - want) - 86400) < 0.006, (text, row)
print('ok', len(sentences))
)PY";
  const CliResult r = run_program("/usr/bin/python3", {script, gga_path, llh_path}, s);
  EXPECT_EQ(r.status, 0) << r.err << r.out;
  // The script prints how many sentences it compared, so an empty pair of files, which would pass
  // its loop, still fails here.
  EXPECT_EQ(r.out, "ok " + std::to_string(expected_count) + "\n") << r.err;
}

TEST_F(A1Cli, GgaReadBackByAnIndependentNmeaReader) {
  const std::string gga = scratch.file("a.nmea"), llh = scratch.file("a.pos");
  for (const char* solution : {"forward", "combined"}) {
    ASSERT_EQ(run_cli({"--solution", solution, "--format", "nmea", "-o", gga, rover, nav, base},
                      scratch)
                  .status,
              0);
    // The comparison file is written with --time utc because GGA sentences carry UTC. Direction
    // and inputs have to be the same as in the NMEA run, or the two files would describe different
    // solutions.
    ASSERT_EQ(run_cli({"--solution", solution, "--time", "utc", "-o", llh, rover, nav, base},
                      scratch)
                  .status,
              0);
    check_gga_with_nmea_reader(gga, llh, scratch, 23);
  }
}

// ---------------------------------------------------------------- B1, C7

class B1Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto r = data_file("B1_ebre_bell_115km_2002030/bell030a.02o");
    const auto n = data_file("B1_ebre_bell_115km_2002030/brdc0300.02n");
    const auto b = data_file("B1_ebre_bell_115km_2002030/ebre030a.02o");
    if (!r || !n || !b) GTEST_SKIP() << "receiver data not found: B1_ebre_bell_115km_2002030";
    inputs = {r->string(), n->string(), b->string()};
  }
  // Adds the reference position, the xyz form, the output and the three files to the given
  // options. The returned values are therefore ECEF metres and can be compared with bell directly,
  // without ecef_of_llh. Each call overwrites b.pos, whose lines have been read by then.
  std::vector<SolutionLine> run(std::vector<std::string> args) {
    const std::string out = scratch.file("b.pos");
    args.insert(args.end(), {"--ref-xyz", "4833520.3800,41536.8300,4147461.2800", "--format", "xyz",
                             "-o", out});
    args.insert(args.end(), inputs.begin(), inputs.end());
    const CliResult r = run_cli(args, scratch);
    EXPECT_EQ(r.status, 0) << r.err;
    return solution_lines(read_text(out));
  }
  std::vector<std::string> inputs;
  ScratchDir scratch;
  const std::array<double, 3> bell = {4775849.6200, 116814.1000, 4213018.7100};  // header position
};

// 115 km, 30 s, receiver time tags a few ms off the second: DGPS solves 357
// of the 359 epochs; every direction keeps one line per epoch in order.
TEST_F(B1Cli, DgpsAllDirections) {
  for (const char* solution : {"forward", "backward", "combined"}) {
    const auto lines = run({"--mode", "dgps", "--freq", "l1", "--solution", solution});
    ASSERT_EQ(lines.size(), 359u) << solution;
    expect_time_order(lines, std::string(solution) == "backward");
    int dgps = 0;
    for (const SolutionLine& s : lines) {
      // Adds one for every line with Q=4. The two epochs that are not DGPS still have a line and
      // must also lie within 30 m of the station, since the distance check does not look at Q.
      dgps += s.quality == 4;
      EXPECT_LT(distance(s.value, bell), 30.0);
    }
    EXPECT_EQ(dgps, 357) << solution;
  }
}

// Static L1+L2 on 115 km without an ionosphere-free model stays (almost
// entirely) float and converges within about half a metre of BELL.
// --ref-header takes the base position from EBRE's header: the run is the
// one with the same position given as --ref-xyz, byte for byte.
TEST_F(B1Cli, ReferenceFromTheBaseHeader) {
  const std::string from_header = scratch.file("header.pos"), given = scratch.file("given.pos");
  // The helper run() cannot serve here: it adds --ref-xyz, which --ref-header excludes. Both runs
  // are put together by hand and differ just in the source of the base position and in the output
  // name.
  std::vector<std::string> args = {"--mode", "dgps", "--ref-header", "-o", from_header};
  args.insert(args.end(), inputs.begin(), inputs.end());
  CliResult r = run_cli(args, scratch);
  ASSERT_EQ(r.status, 0) << r.err;
  args = {"--mode", "dgps", "--ref-xyz", "4833520.38,41536.83,4147461.28", "-o", given};
  args.insert(args.end(), inputs.begin(), inputs.end());
  r = run_cli(args, scratch);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string text = read_text(from_header);
  // Guards the comparison below, which two empty files would pass as well.
  EXPECT_GT(text.size(), 10000u);
  EXPECT_EQ(text, read_text(given));
  // A gzip-compressed base file: its header gives the same position.
  const std::string gz = scratch.file("ebre030a.02o.gz"), from_gz = scratch.file("gz.pos");
  // With -c gzip writes to standard output and leaves the original file in place. Both names are
  // quoted because the command goes through the shell.
  ASSERT_EQ(std::system(("gzip -c " + shell_quote(inputs[2]) + " > " + shell_quote(gz)).c_str()),
            0);
  r = run_cli({"--mode", "dgps", "--ref-header", "-o", from_gz, inputs[0], inputs[1], gz}, scratch);
  ASSERT_EQ(r.status, 0) << r.err;
  const auto plain_lines = lines_of(text), gz_lines = lines_of(read_text(from_gz));
  ASSERT_EQ(gz_lines.size(), plain_lines.size());
  for (std::size_t k = 0; k < plain_lines.size(); ++k) {
    // The inputs line names the base file, which is the compressed one in the second run.
    // Everything else, the reference line included, must be the same.
    if (plain_lines[k].rfind("% inputs", 0) == 0) continue;
    ASSERT_EQ(gz_lines[k], plain_lines[k]) << k;
  }
}

// A base header without a usable position is a usage error naming the file
// and the reason; nothing is written.
TEST_F(B1Cli, ReferenceHeaderWithoutAPosition) {
  const std::string header = read_text(inputs[2]);
  const std::size_t at = header.find("APPROX POSITION XYZ");
  ASSERT_NE(at, std::string::npos);
  // Searches backwards from the label for the line feed before it, so line is the offset where the
  // header line starts. It is computed once on the untouched text and stays valid for every case,
  // as each one edits its own copy.
  const std::size_t line = header.rfind('\n', at) + 1;
  const struct {
    const char* name;
    std::string content;  // columns 1-60 of the APPROX POSITION XYZ line; empty: no line
    const char* reason;
  } cases[] = {
      {"zero.02o", "        0.0000        0.0000        0.0000", "APPROX POSITION XYZ is zero"},
      {"blank.02o", "  4833520.3800                  4147461.2800",
       "APPROX POSITION XYZ does not hold three numbers"},
      {"none.02o", "", "no APPROX POSITION XYZ line in the header"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string edited = header;
    const std::size_t end = edited.find('\n', line) + 1;
    std::string replacement;
    if (!c.content.empty()) {
      replacement = c.content;
      // RINEX header labels start in column 61, so the content is padded with blanks to 60
      // characters before the label is attached.
      replacement.resize(60, ' ');
      replacement += "APPROX POSITION XYZ\n";
    }
    // Replaces the whole line including its line feed. When there is no replacement text, the line
    // disappears and no blank line remains in the header.
    edited.replace(line, end - line, replacement);
    const std::string base = scratch.file(c.name);
    std::ofstream(base, std::ios::binary) << edited;
    const std::string out = scratch.file("out.pos");
    const CliResult r =
        run_cli({"--mode", "dgps", "--ref-header", "-o", out, inputs[0], inputs[1], base}, scratch);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--ref-header: " + base + ": " + c.reason), std::string::npos) << r.err;
    // The base header has to be judged before the output is opened. All cases share this output
    // name, so it must not exist after any of them.
    EXPECT_FALSE(fs::exists(out));
  }
  // A base file that does not exist is a usage error as well when its header was asked for: status
  // 2 instead of the 3 of a run without observations.
  const CliResult missing =
      run_cli({"--mode", "dgps", "--ref-header", inputs[0], inputs[1], scratch.file("no.02o")},
              scratch);
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.err.find("cannot open the file"), std::string::npos) << missing.err;
}

TEST_F(B1Cli, StaticCombinedConvergesNearTheStation) {
  const auto lines = run({"--mode", "static", "--solution", "combined"});
  ASSERT_EQ(lines.size(), 359u);
  expect_time_order(lines, false);
  int floats = 0;
  for (const SolutionLine& s : lines) floats += s.quality == 2;
  EXPECT_GE(floats, 350);
  EXPECT_LT(distance(lines[200].value, bell), 1.0);
}

// One hour of BAHR at 30 s in single mode, every direction: 120 epochs near
// the station (header position plus the 3.122 m antenna height).
TEST(C7Cli, SingleAllDirections) {
  KINEPOST_REQUIRE_DATA(obs, "C7_bahr_2004162_1h_nav/bahr1620.04o");
  const ScratchDir scratch;
  const std::array<double, 3> marker = {3633909.1016, 4425275.5033, 2799861.2736};
  double g[3];
  // The antenna height is measured upwards, so it is added to the geodetic height and the point
  // converted back. Adding 3.122 m to an ECEF coordinate would move the point in another
  // direction.
  kinepost::ecef_to_geodetic(marker.data(), g);
  g[2] += 3.122;
  std::array<double, 3> antenna{};
  kinepost::geodetic_to_ecef(g, antenna.data());
  for (const char* solution : {"forward", "backward", "combined"}) {
    const std::string out = scratch.file("c.pos");
    // No navigation file is named. Its name is derived from the observation file, and bahr1620.04n
    // lies beside it in the data folder.
    const CliResult r = run_cli({"--mode", "single", "--solution", solution, "--format", "xyz",
                                 "-o", out, obs.string()},
                                scratch);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = solution_lines(read_text(out));
    ASSERT_EQ(lines.size(), 120u) << solution;
    expect_time_order(lines, std::string(solution) == "backward");
    double sum_sq = 0.0;
    for (const SolutionLine& s : lines) {
      EXPECT_EQ(s.quality, 5);
      sum_sq += std::pow(distance(s.value, antenna), 2);
    }
    // The limit applies to the root mean square over the 120 epochs, so a single epoch may be
    // further off than 15 m.
    EXPECT_LT(std::sqrt(sum_sq / lines.size()), 15.0) << solution;
  }
}

// ---------------------------------------------------------------- simulated

// The simulated short-kinematic scenario (1 km drive, 10 min at 1 s), made
// once by the demo command for all simulated cases.
class SimulatedCli : public ::testing::Test {
 protected:
  // Runs the demo once per test process and keeps the results in static members, because every
  // test has its own fixture object. The process id in the folder name keeps test programs running
  // at the same time apart.
  static void SetUpTestSuite() {
    dir_ = new fs::path(fs::temp_directory_path() /
                        ("kinepost-cli-sim-" + std::to_string(::getpid())));
    // A folder left by an earlier process with the same id has to go first, since the demo refuses
    // to replace existing files without --force.
    fs::remove_all(*dir_);
    // The captured output is put beside the folder and not into it, so the folder holds nothing
    // but what the demo writes.
    const std::string out = (*dir_).string() + ".out";
    const std::string command = shell_quote(KINEPOST_CLI_PATH) + " demo " +
                                shell_quote(dir_->string()) + " >" + shell_quote(out) + " 2>&1";
    const int raw = std::system(command.c_str());
    // system returns a wait status, not the exit status itself. A demo ended by a signal has no
    // exit status and is recorded as -1, which SetUp reports as a failure.
    demo_status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    demo_output_ = new std::string(read_text(out));
    fs::remove(out);
  }
  static void TearDownTestSuite() {
    fs::remove_all(*dir_);
    delete dir_;
    delete demo_output_;
  }
  void SetUp() override {
    // The demo's result is checked here, once per test, so each test of the suite stops before its
    // body and shows the demo's output when the demo has failed.
    ASSERT_EQ(demo_status_, 0) << *demo_output_;
    for (const auto& entry : fs::directory_iterator(*dir_)) {
      const std::string name = entry.path().filename().string();
      // Observation and navigation file share the name "rover." and a two-digit year, as in
      // rover.24o, so the last letter tells them apart. Searching the folder keeps the year out of
      // the test.
      if (name.rfind("rover.", 0) == 0 && name.back() == 'o') rover = entry.path().string();
      if (name.rfind("rover.", 0) == 0 && name.back() == 'n') nav = entry.path().string();
      if (name.rfind("base.", 0) == 0) base = entry.path().string();
    }
    ASSERT_FALSE(rover.empty() || nav.empty() || base.empty());
    const std::string truth_text = read_text(*dir_ / "truth.pos");
    truth = solution_lines(truth_text);
    ASSERT_EQ(truth.size(), 600u);
    // the true base position, as the truth file's header gives it
    const std::size_t at = truth_text.find("% ref pos   :");
    ASSERT_NE(at, std::string::npos);
    double lat, lon, h;
    ASSERT_EQ(std::sscanf(truth_text.c_str() + at + 13, "%lf %lf %lf", &lat, &lon, &h), 3);
    char text[128];
    // Uses the decimals of the llh header, nine for the angles and four for the height, so the
    // option passes on the position from the truth file without further rounding.
    std::snprintf(text, sizeof text, "%.9f,%.9f,%.4f", lat, lon, h);
    base_llh = text;
  }
  // 3D errors of the fixed epochs against the truth (matched by time): RMS
  // and largest.
  void fixed_errors(const std::vector<SolutionLine>& lines, int& fixed, double& rms,
                    double& worst) const {
    double sum_sq = 0.0;
    worst = 0.0;
    fixed = 0;
    for (const SolutionLine& s : lines) {
      if (s.quality != 1) continue;
      for (const SolutionLine& t : truth) {
        // Epochs are one second apart, so a tolerance of 0.05 s finds one truth line at most, and
        // the search can stop there. A fixed epoch without a truth line is not counted.
        if (std::fabs(t.sow - s.sow) <= 0.05) {
          const double e = distance(ecef_of_llh(s.value), ecef_of_llh(t.value));
          worst = std::max(worst, e);
          sum_sq += e * e;
          ++fixed;
          break;
        }
      }
    }
    // Without a fixed epoch the RMS is 0, which would pass every upper limit. Callers must check
    // the number of fixed epochs as well.
    rms = fixed > 0 ? std::sqrt(sum_sq / fixed) : 0.0;
  }
  static fs::path* dir_;
  static int demo_status_;
  static std::string* demo_output_;
  std::string rover, nav, base;
  std::string base_llh;  // --ref-llh value of the true base position
  std::vector<SolutionLine> truth;
  ScratchDir scratch;
};

fs::path* SimulatedCli::dir_ = nullptr;
int SimulatedCli::demo_status_ = -1;
std::string* SimulatedCli::demo_output_ = nullptr;

TEST_F(SimulatedCli, DemoReportsFixRateAndErrorAndWritesKml) {
  EXPECT_TRUE(fs::exists(*dir_ / "solution.pos"));
  EXPECT_TRUE(fs::exists(*dir_ / "solution.kml"));
  // The starting values fail both limits below, so a number that cannot be read from the demo's
  // output is not mistaken for a good result.
  double rate = 0.0, rms = 1e9;
  const std::size_t at_rate = demo_output_->find("fix rate: ");
  const std::size_t at_rms = demo_output_->find("fixed-epoch 3D RMS error: ");
  ASSERT_NE(at_rate, std::string::npos) << *demo_output_;
  ASSERT_NE(at_rms, std::string::npos) << *demo_output_;
  std::sscanf(demo_output_->c_str() + at_rate, "fix rate: %lf", &rate);
  std::sscanf(demo_output_->c_str() + at_rms, "fixed-epoch 3D RMS error: %lf", &rms);
  EXPECT_GE(rate, 95.0);
  EXPECT_LT(rms, 0.03);
  // the solution file of the demo is kinematic L1+L2 combined
  const std::string text = read_text(*dir_ / "solution.pos");
  EXPECT_NE(text.find("% mode/obsv : kinematic/L1+L2/combined\n"), std::string::npos);
}

// Without DIR the demo makes a new folder kinepost-demo-<n> in the current
// directory, never reusing one; extra arguments are a usage error.
TEST(DemoCommand, NewFolderPerRunAndUsage) {
  const ScratchDir scratch;
  // The change of directory happens in the shell that system starts, so the test program itself
  // stays in its own directory.
  const std::string command = "cd " + shell_quote(scratch.path().string()) + " && " +
                              shell_quote(KINEPOST_CLI_PATH) + " demo >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  // The same command again: it must find kinepost-demo-1 taken and make kinepost-demo-2.
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_TRUE(fs::exists(scratch.path() / "kinepost-demo-1" / "solution.pos"));
  EXPECT_TRUE(fs::exists(scratch.path() / "kinepost-demo-2" / "solution.kml"));
  const CliResult r = run_cli({"demo", "a", "b"}, scratch);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("usage: kinepost-cli demo [--force] [DIR]"), std::string::npos) << r.err;
}

// Into a folder that holds any file the demo writes, the demo refuses and
// leaves every file as it was; --force replaces them.
TEST(DemoCommand, RefusesToReplaceFilesUnlessForced) {
  const ScratchDir scratch;
  for (const char* name : {"solution.kml", "truth.pos", "rover.24o"}) {
    // Each case has a folder of its own, named after the one file placed in it, so a refusal can
    // come from that file alone.
    const fs::path folder = scratch.path() / name;
    fs::create_directories(folder);
    std::ofstream(folder / name) << "mine\n";
    const CliResult r = run_cli({"demo", folder.string()}, scratch);
    EXPECT_EQ(r.status, 1) << name;
    EXPECT_NE(r.err.find((folder / name).string()), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--force"), std::string::npos) << r.err;
    EXPECT_EQ(read_text(folder / name), "mine\n") << name;
    // The missing solution.pos shows that the demo looks for existing files before it starts to
    // write, not while it writes.
    EXPECT_FALSE(fs::exists(folder / "solution.pos")) << name;
  }
  // This folder is left from the loop above and still holds the truth.pos with "mine", which
  // --force now has to replace.
  const fs::path forced = scratch.path() / "truth.pos";
  const CliResult r = run_cli({"demo", "--force", forced.string()}, scratch);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(read_text(forced / "truth.pos"), "mine\n");
  EXPECT_TRUE(fs::exists(forced / "solution.kml"));
}

// Every mode, both frequency settings, all directions on the simulated
// drive: one line per epoch in order; carrier-phase L1+L2 runs fix and stay
// within centimetres of the truth.
TEST_F(SimulatedCli, EveryModeFrequencyAndDirection) {
  const std::string out = scratch.file("s.pos");
  // These loops make 4 * 2 * 3 = 24 runs into one output file, which is read before the next run
  // replaces it. SCOPED_TRACE adds the combination to a failure message.
  for (const char* mode : {"single", "dgps", "kinematic", "static"}) {
    for (const char* freq : {"l1", "l1+l2"}) {
      for (const char* solution : {"forward", "backward", "combined"}) {
        SCOPED_TRACE(std::string(mode) + " " + freq + " " + solution);
        const CliResult r = run_cli({"--mode", mode, "--freq", freq, "--solution", solution,
                                     "--ref-llh", base_llh, "-o", out, rover, nav, base},
                                    scratch);
        ASSERT_EQ(r.status, 0) << r.err;
        const auto lines = solution_lines(read_text(out));
        ASSERT_EQ(lines.size(), 600u);
        expect_time_order(lines, std::string(solution) == "backward");
        if (std::string(mode) == "kinematic" && std::string(freq) == "l1+l2") {
          int fixed = 0;
          double rms = 0.0, worst = 0.0;
          fixed_errors(lines, fixed, rms, worst);
          // 570 of 600 epochs are 95 %. This limit also protects the RMS check, which would pass
          // if no epoch were fixed.
          EXPECT_GE(fixed, 570);
          EXPECT_LT(rms, 0.03);
          EXPECT_LT(worst, 0.1);
        }
      }
    }
  }
}

// In Tokyo the geoid lies some 37 m above the ellipsoid: the GGA altitude
// and separation must add up to the ellipsoidal height of the llh output.
TEST_F(SimulatedCli, GgaReadBackByAnIndependentNmeaReader) {
  const std::string gga = scratch.file("s.nmea"), llh = scratch.file("s.pos");
  ASSERT_EQ(run_cli({"--solution", "combined", "--format", "nmea", "-o", gga, rover, nav, base},
                    scratch)
                .status,
            0);
  ASSERT_EQ(run_cli({"--solution", "combined", "--time", "utc", "-o", llh, rover, nav, base},
                    scratch)
                .status,
            0);
  // The first 120 characters cover the beginning of the output with its first sentence. In a GGA
  // sentence the unit M after the altitude is followed by the geoid separation, so ",M,36." finds
  // a separation of 36 metres and a fraction.
  const std::string first = read_text(gga).substr(0, 120);
  EXPECT_NE(first.find(",M,36."), std::string::npos)
      << first;  // geoidal separation near 139.8E 35.7N
  check_gga_with_nmea_reader(gga, llh, scratch, 600);
}

// The simulator's "slips" scenario (cycle slips with and without the
// loss-of-lock bit, a 20 s rover gap, a satellite losing L2, an unhealthy
// satellite and PRN 33), written by kinepost-sim: every direction writes
// one line per rover epoch in order and the fixed epochs stay within
// centimetres of the truth.
TEST(SimulatedFaults, SlipsScenarioAllDirections) {
  const ScratchDir scratch;
  const std::string dir = scratch.file("slips");
  const CliResult sim = run_program(KINEPOST_SIM_PATH, {"slips", "-o", dir}, scratch);
  ASSERT_EQ(sim.status, 0) << sim.err;
  const std::string truth_text = read_text(fs::path(dir) / "truth.pos");
  const auto truth = solution_lines(truth_text);
  // A lower limit instead of a fixed number, because the rover gap takes epochs away. The solution
  // is later compared with the actual number of truth lines.
  ASSERT_GT(truth.size(), 500u);
  std::string rover, nav, base;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    // The conditional yields one of the two strings itself and not a copy, so the path is assigned
    // to nav or to rover depending on the last letter.
    if (name.rfind("rover.", 0) == 0) (name.back() == 'n' ? nav : rover) = entry.path().string();
    if (name.rfind("base.", 0) == 0) base = entry.path().string();
  }
  for (const char* solution : {"forward", "backward", "combined"}) {
    SCOPED_TRACE(solution);
    const std::string out = scratch.file("slips.pos");
    const CliResult r = run_cli({"--solution", solution, "--ref-llh", "35.68,139.77,45", "-o", out,
                                 rover, nav, base},
                                scratch);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = solution_lines(read_text(out));
    ASSERT_EQ(lines.size(), truth.size());
    expect_time_order(lines, std::string(solution) == "backward");
    double sum_sq = 0.0;
    int fixed = 0;
    for (const SolutionLine& line : lines) {
      if (line.quality != 1) continue;
      for (const SolutionLine& t : truth) {
        if (std::fabs(t.sow - line.sow) > 0.05) continue;
        sum_sq += std::pow(distance(ecef_of_llh(line.value), ecef_of_llh(t.value)), 2);
        ++fixed;
        break;
      }
    }
    // Whole-number arithmetic, with the product formed before the division: 580 truth lines, for
    // example, would require 580 * 95 / 100 = 551 fixed epochs.
    EXPECT_GE(fixed, static_cast<int>(truth.size() * 95 / 100));
    // The maximum avoids a division by zero when no epoch is fixed. The RMS would then be 0 and
    // pass, but the check above has already failed.
    EXPECT_LT(std::sqrt(sum_sq / std::max(fixed, 1)), 0.03);
  }
}

// The navigation file split in two (every other record): NAV and --nav
// together give the solutions of the whole file, and the inputs line lists
// both. With an empty NAV beside --nav, the derived name is read only when
// that file exists.
TEST_F(SimulatedCli, NavigationFromSeveralFiles) {
  const auto nav_lines = lines_of(read_text(nav));
  std::string header, even, odd;
  std::size_t k = 0;
  for (; k < nav_lines.size(); ++k) {
    header += nav_lines[k] + "\n";
    // Leaves the loop with k still on the END OF HEADER line. The next loop increments k before
    // its first use and so starts with the first line of the first record.
    if (nav_lines[k].find("END OF HEADER") != std::string::npos) break;
  }
  for (std::size_t n = 0; ++k < nav_lines.size(); ++n)
    ((n / 8) % 2 == 0 ? even : odd) += nav_lines[k] + "\n";
  ASSERT_FALSE(even.empty() || odd.empty());
  const std::string nav_a = scratch.file("a.24n"), nav_b = scratch.file("b.24n");
  std::ofstream(nav_a, std::ios::binary) << header << even;
  std::ofstream(nav_b, std::ios::binary) << header << odd;

  const std::string whole = scratch.file("whole.pos"), split = scratch.file("split.pos");
  const std::vector<std::string> options = {"--mode",   "kinematic", "--solution",
                                            "combined", "--ref-llh", base_llh};
  auto args = options;
  args.insert(args.end(), {"-o", whole, rover, nav, base});
  ASSERT_EQ(run_cli(args, scratch).status, 0);
  args = options;
  // One half is the positional navigation file and the other comes through --nav. The inputs line
  // lists the positional one first, although --nav stands earlier on the command line.
  args.insert(args.end(), {"-o", split, "--nav", nav_b, rover, nav_a, base});
  const CliResult r = run_cli(args, scratch);
  ASSERT_EQ(r.status, 0) << r.err;
  const auto whole_lines = lines_of(read_text(whole)), split_lines = lines_of(read_text(split));
  ASSERT_EQ(whole_lines.size(), split_lines.size());
  ASSERT_GT(whole_lines.size(), 600u);
  for (std::size_t n = 0; n < whole_lines.size(); ++n) {
    if (whole_lines[n].rfind("% inputs", 0) == 0) {
      EXPECT_EQ(split_lines[n], "% inputs    : " + rover + " " + nav_a + " " + nav_b + " " + base);
    } else {
      ASSERT_EQ(split_lines[n], whole_lines[n]) << "line " << n;
    }
  }
  // Half of the ephemerides alone miss satellites: the split run is no copy.
  args = options;
  args.insert(args.end(), {"-o", split, rover, nav_a, base});
  ASSERT_EQ(run_cli(args, scratch).status, 0);
  EXPECT_NE(read_text(split).substr(300), read_text(whole).substr(300));

  // An empty NAV: the derived rover.24n is read (it exists) ...
  args = {"--mode", "single", "-o", split, "--nav", nav_b, rover, ""};
  ASSERT_EQ(run_cli(args, scratch).status, 0);
  EXPECT_NE(read_text(split).find("% inputs    : " + rover + " " + nav + " " + nav_b + "\n"),
            std::string::npos);
  // ... a derived name without a file is left out, without a message.
  const std::string lone = scratch.file("lone.24o");
  // The copy has a name without a matching lone.24n in the scratch folder. The two --nav files
  // then have to supply all ephemerides, which also shows that the option can be repeated.
  fs::copy_file(rover, lone);
  args = {"--mode", "single", "-o", split, "--nav", nav_a, "--nav", nav_b, lone};
  const CliResult derived_missing = run_cli(args, scratch);
  ASSERT_EQ(derived_missing.status, 0) << derived_missing.err;
  EXPECT_TRUE(derived_missing.err.empty()) << derived_missing.err;
  EXPECT_NE(read_text(split).find("% inputs    : " + lone + " " + nav_a + " " + nav_b + "\n"),
            std::string::npos);
}

// With stderr on a terminal the run draws a progress bar there; the
// solution goes to its file unchanged.
TEST_F(SimulatedCli, ProgressBarOnlyOnATerminal) {
  if (!fs::exists("/usr/bin/script")) GTEST_SKIP() << "/usr/bin/script (util-linux) missing";
  const std::string out = scratch.file("s.pos"), log = scratch.file("tty.log");
  // The whole command is one string that script hands to a shell, so every path in it is quoted
  // separately.
  const std::string inner = shell_quote(KINEPOST_CLI_PATH) + " --mode single -o " +
                            shell_quote(out) + " " + shell_quote(rover) + " " + shell_quote(nav);
  // script runs the command on a terminal of its own, which makes stderr a terminal for the
  // program. Option -e passes the command's exit status on, without which the check below would
  // see the status of script; -q suppresses its start and end messages.
  const CliResult r = run_program("/usr/bin/script", {"-qec", inner, log}, scratch);
  ASSERT_EQ(r.status, 0) << r.err;
  // The terminal's text may be found in the captured output or in the log file, so both are
  // searched.
  const std::string tty = r.out + read_text(log);
  EXPECT_NE(tty.find("] 100%"), std::string::npos) << tty;
  // The header and the solution lines contain no square bracket, so one in the file would come
  // from the progress bar.
  EXPECT_EQ(read_text(out).find('['), std::string::npos);
  // and nothing at all when stderr is a file
  const CliResult quiet = run_cli({"--mode", "single", "-o", out, rover, nav}, scratch);
  EXPECT_EQ(quiet.status, 0);
  EXPECT_TRUE(quiet.err.empty()) << quiet.err;
}

}  // namespace
