// The kinepost-sim program: help, usage errors naming the offending option
// and value with exit status 2, and a successful run listing its files.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

struct ProgramRun {
  int status = -1;
  std::string output;  // standard output and error together
};

ProgramRun run_sim(const std::string& args) {
  ProgramRun r;
  const std::string command = std::string("'") + KINEPOST_SIM_PATH + "' " + args + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return r;
  std::array<char, 4096> buffer{};
  for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;)
    r.output.append(buffer.data(), n);
  const int raw = ::pclose(pipe);
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return r;
}

TEST(SimProgram, HelpListsScenariosAndOptions) {
  const ProgramRun r = run_sim("--help");
  EXPECT_EQ(r.status, 0);
  for (const char* text : {"short-static", "short-kinematic", "slips", "day-1hz", "--seed",
                           "--duration", "--interval", "--baseline", "--trajectory", "--speed",
                           "--code-noise", "--phase-noise", "--slips", "--gap", "--clock-jumps",
                           "--start"})
    EXPECT_NE(r.output.find(text), std::string::npos) << text;
}

struct UsageCase {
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
  const ProgramRun r = run_sim(std::string(GetParam().args) + " -o '" + dir.string() + "'");
  EXPECT_EQ(r.status, 2) << r.output;
  EXPECT_NE(r.output.find(GetParam().message), std::string::npos) << r.output;
  EXPECT_FALSE(std::filesystem::exists(dir));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SimUsage,
    ::testing::Values(
        UsageCase{"UnknownScenario", "no-such", "unknown scenario 'no-such'"},
        UsageCase{"UnknownOption", "short-static --frobnicate", "unknown option '--frobnicate'"},
        UsageCase{"TrailingGarbage", "short-static --duration 60x", "bad number for --duration: '60x'"},
        UsageCase{"NotANumber", "short-static --interval nan", "bad number for --interval: 'nan'"},
        UsageCase{"NegativeSeed", "short-static --seed -3", "bad number for --seed: '-3'"},
        UsageCase{"ShortList", "short-static --baseline 1,2", "--baseline needs 3"},
        UsageCase{"BadTrajectory", "short-static --trajectory spiral", "bad value for --trajectory"},
        UsageCase{"BadStart", "short-static --start 2024-13", "bad time for --start"},
        UsageCase{"ZeroInterval", "short-static --interval 0", "interval must be positive"},
        UsageCase{"FractionalSlips", "short-static --slips 1.5", "bad whole number for --slips"},
        UsageCase{"MissingValue", "short-static --speed", "option --speed needs a value"}),
    [](const ::testing::TestParamInfo<UsageCase>& info) { return std::string(info.param.name); });

TEST(SimProgram, MissingOutputFolderIsAUsageError) {
  const ProgramRun r = run_sim("short-static");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.output.find("-o DIR"), std::string::npos) << r.output;
}

TEST(SimProgram, WritesTheFourFilesAndListsThem) {
  const auto dir = std::filesystem::temp_directory_path() / "kinepost-sim-cli-run";
  std::filesystem::remove_all(dir);
  const ProgramRun r = run_sim("short-kinematic --duration 20 --start '2025-06-01 12:00:00' --seed 4 -o '" +
                        dir.string() + "'");
  EXPECT_EQ(r.status, 0) << r.output;
  for (const char* name : {"rover.25o", "base.25o", "rover.25n", "truth.pos"}) {
    EXPECT_TRUE(std::filesystem::exists(dir / name)) << name;
    EXPECT_NE(r.output.find(name), std::string::npos) << name;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
