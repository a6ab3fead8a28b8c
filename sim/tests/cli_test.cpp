// The kinepost-sim program: help, usage errors naming the offending option
// and value with exit status 2, and a successful run listing its files.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>

namespace {

// Runs the real program through a shell and judges it only by exit status, printed text and the
// files it leaves. run_sim turns an argument string into a ProgramRun, which the tests then
// compare with expected values. Tests that name an output folder use a fixed path under the
// temporary directory, so they delete it before a run; leftovers from an earlier run could
// otherwise decide an existence check. Refused command lines are a table of cases fed to one
// parameterized test, while successful runs have tests of their own.
struct ProgramRun {
  // Stays -1 when the pipe cannot be opened, and is set to -1 when the command does not exit
  // normally, so neither case can pass for an expected 0 or 2.
  int status = -1;
  std::string output;  // standard output and error together
};

// The arguments reach the shell as written, so a value containing a space needs its own single
// quotes, as in --start '2025-06-01 12:00:00'.
ProgramRun run_sim(const std::string& args) {
  ProgramRun r;
  const std::string command = std::string("'") + KINEPOST_SIM_PATH + "' " + args + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return r;
  std::array<char, 4096> buffer{};
  // Draining the pipe to its end before pclose keeps a long output from blocking the program. The
  // byte count is passed to append because fread adds no terminating zero.
  for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;)
    r.output.append(buffer.data(), n);
  // pclose returns a wait status, not the exit code; WEXITSTATUS extracts the code, such as 2 for
  // a usage error.
  const int raw = ::pclose(pipe);
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return r;
}

TEST(SimProgram, HelpListsScenariosAndOptions) {
  const ProgramRun r = run_sim("--help");
  EXPECT_EQ(r.status, 0);
  for (const char* text :
       {"short-static", "short-kinematic", "slips", "day-1hz", "--seed", "--duration", "--interval",
        "--baseline", "--trajectory", "--speed", "--code-noise", "--phase-noise", "--slips",
        "--gap", "--clock-jumps", "--start", "--systems"})
    EXPECT_NE(r.output.find(text), std::string::npos) << text;
}

struct UsageCase {
  // Becomes the suffix of the test's name, so it must be unique in the table and hold only
  // letters, digits or underscores.
  const char* name;
  const char* args;
  const char* message;
};

class SimUsage : public ::testing::TestWithParam<UsageCase> {};

// Each mistake exits with status 2 and a message naming what is wrong, and
// writes nothing.
TEST_P(SimUsage, IsRefusedWithItsName) {
  const auto dir = std::filesystem::temp_directory_path() / "kinepost-sim-cli-never";
  std::filesystem::remove_all(dir);
  // The folder is given so that its absence cannot be the reason for refusal. It also makes -o the
  // word after a trailing option: the MissingValue case runs "--speed -o ...", and -o must not be
  // taken as the speed, whereas "--seed -3" must report -3 as a bad value.
  const ProgramRun r = run_sim(std::string(GetParam().args) + " -o '" + dir.string() + "'");
  EXPECT_EQ(r.status, 2) << r.output;
  EXPECT_NE(r.output.find(GetParam().message), std::string::npos) << r.output;
  EXPECT_FALSE(std::filesystem::exists(dir));
}

// The date cases sit close to their limits. 5 January 1980 passes the year range but precedes the
// GPS origin of 6 January, and 60 s from 23:59:30 on the last day of 2079 ends 30 s into 2080.
INSTANTIATE_TEST_SUITE_P(
    Cases, SimUsage,
    ::testing::Values(
        UsageCase{"UnknownScenario", "no-such", "unknown scenario 'no-such'"},
        UsageCase{"UnknownOption", "short-static --frobnicate", "unknown option '--frobnicate'"},
        UsageCase{"TrailingGarbage", "short-static --duration 60x",
                  "bad number for --duration: '60x'"},
        UsageCase{"NotANumber", "short-static --interval nan", "bad number for --interval: 'nan'"},
        UsageCase{"NegativeSeed", "short-static --seed -3", "bad number for --seed: '-3'"},
        UsageCase{"ShortList", "short-static --baseline 1,2", "--baseline needs 3"},
        UsageCase{"BadTrajectory", "short-static --trajectory spiral",
                  "bad value for --trajectory"},
        UsageCase{"BadStart", "short-static --start 2024-13", "bad time for --start"},
        UsageCase{"ZeroInterval", "short-static --interval 0", "interval must be positive"},
        UsageCase{"FractionalSlips", "short-static --slips 1.5", "bad whole number for --slips"},
        UsageCase{"MissingValue", "short-static --speed", "option --speed needs a value"},
        // RINEX 2 years have two digits, read back as 1980-2079.
        UsageCase{"Year2080", "short-static --start '2080-01-01 00:00:00'",
                  "start year must be in 1980-2079"},
        UsageCase{"Year1979", "short-static --start '1979-12-31 00:00:00'",
                  "start year must be in 1980-2079"},
        UsageCase{"BeforeGpsTime", "short-static --start '1980-01-05 12:00:00'",
                  "before the GPS time origin"},
        UsageCase{"EndsIn2080", "short-static --duration 60 --start '2079-12-31 23:59:30'",
                  "must end before 2080"},
        UsageCase{"RinexVersion", "short-static --rinex 4", "bad value for --rinex: '4' (2 or 3)"},
        UsageCase{"UnknownSystem", "short-static --systems G,X", "bad value for --systems: 'G,X'"},
        UsageCase{"EmptySystems", "short-static --systems ,", "empty system list"},
        UsageCase{"SystemsInRinex2", "short-static --systems G,E --rinex 2",
                  "--systems other than G needs --rinex 3"},
        UsageCase{"BeiDouTooEarly", "short-static --systems C --start '2004-01-01 00:00:00'",
                  "BeiDou time starts in 2006"}),
    [](const ::testing::TestParamInfo<UsageCase>& info) { return std::string(info.param.name); });

TEST(SimProgram, MissingOutputFolderIsAUsageError) {
  const ProgramRun r = run_sim("short-static");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.output.find("-o DIR"), std::string::npos) << r.output;
}

TEST(SimProgram, WritesTheFourFilesAndListsThem) {
  const auto dir = std::filesystem::temp_directory_path() / "kinepost-sim-cli-run";
  std::filesystem::remove_all(dir);
  const ProgramRun r =
      run_sim("short-kinematic --duration 20 --start '2025-06-01 12:00:00' --seed 4 -o '" +
              dir.string() + "'");
  EXPECT_EQ(r.status, 0) << r.output;
  // The extension carries the two-digit start year, so 2025 gives .25o and .25n.
  for (const char* name : {"rover.25o", "base.25o", "rover.25n", "truth.pos"}) {
    EXPECT_TRUE(std::filesystem::exists(dir / name)) << name;
    EXPECT_NE(r.output.find(name), std::string::npos) << name;
  }
  std::filesystem::remove_all(dir);
}

// The first and last days of the two-digit years: the files carry the year
// that a reader of two-digit years gives back.
TEST(SimProgram, WritesTheEdgesOfTheTwoDigitYears) {
  const auto dir = std::filesystem::temp_directory_path() / "kinepost-sim-cli-years";
  // The first start is the GPS time origin itself; the second run ends at 23:59:00, still inside
  // 2079. The expected text is three six-character columns: year, month and day.
  for (const auto& [start, name, first_obs] :
       {std::tuple{"1980-01-06 00:00:00", "rover.80o", "  1980     1     6"},
        std::tuple{"2079-12-31 23:58:00", "rover.79o", "  2079    12    31"}}) {
    std::filesystem::remove_all(dir);
    const ProgramRun r = run_sim(std::string("short-static --duration 60 --start '") + start +
                                 "' -o '" + dir.string() + "'");
    // Stops the test here on failure, since the header read below needs the file.
    ASSERT_EQ(r.status, 0) << r.output;
    std::ifstream in(dir / name);
    std::string line;
    // Leaves line holding the header record with the first observation time. If the file cannot be
    // opened, line stays empty and the prefix check below fails.
    while (std::getline(in, line) && line.find("TIME OF FIRST OBS") == std::string::npos) {
    }
    // rfind with position 0 tests only the start of the line, so a result of 0 means the line
    // begins with the expected date.
    EXPECT_EQ(line.rfind(first_obs, 0), 0u) << start << ": " << line;
  }
  std::filesystem::remove_all(dir);
}

// RINEX 3: long names of the start (day of year 152), the period and the
// interval; the navigation file carries the rover's name.
TEST(SimProgram, WritesRinex3FilesWithLongNames) {
  const auto dir = std::filesystem::temp_directory_path() / "kinepost-sim-cli-run3";
  std::filesystem::remove_all(dir);
  const ProgramRun r =
      run_sim("short-static --duration 7200 --start '2025-06-01 12:30:00' --rinex 3 -o '" +
              dir.string() + "'");
  EXPECT_EQ(r.status, 0) << r.output;
  // 7200 s appears as 02H and the start as year, day of year, hour and minute: 2025, 152, 1230.
  for (const char* name :
       {"ROVR00SIM_R_20251521230_02H_30S_MO.rnx", "BASE00SIM_R_20251521230_02H_30S_MO.rnx",
        "ROVR00SIM_R_20251521230_02H_30S_MN.rnx", "truth.pos"}) {
    EXPECT_TRUE(std::filesystem::exists(dir / name)) << name;
    EXPECT_NE(r.output.find(name), std::string::npos) << name;
  }
  std::filesystem::remove_all(dir);
}

// Other systems than GPS switch to RINEX 3 by themselves; GPS named alone
// keeps the RINEX 2 default.
TEST(SimProgram, SystemsWriteMixedRinex3) {
  const auto dir = std::filesystem::temp_directory_path() / "kinepost-sim-cli-gnss";
  std::filesystem::remove_all(dir);
  // No --rinex is given, so the long file name shows the switch. In the leap year 2024, 14 March
  // is day 31 + 29 + 14 = 74, hence 2024074 followed by 0300, and 600 s gives 10M.
  ProgramRun r =
      run_sim("short-static --duration 600 --systems G,E,C,J,R -o '" + dir.string() + "'");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(std::filesystem::exists(dir / "ROVR00SIM_R_20240740300_10M_30S_MN.rnx")) << r.output;
  std::filesystem::remove_all(dir);
  // The folder was emptied after the first run, so the short navigation name found below can only
  // come from this one.
  r = run_sim("short-static --duration 600 --systems G -o '" + dir.string() + "'");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(std::filesystem::exists(dir / "rover.24n")) << r.output;
  std::filesystem::remove_all(dir);
}

}  // namespace
