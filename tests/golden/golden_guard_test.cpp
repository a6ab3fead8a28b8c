// The byte-identity gate: postprocess_files on the Aalborg pair (A1, 8 m
// baseline, 23 epochs at 1 Hz) must write solution files byte for byte equal
// to the golden files in tests/golden/files/, which were made by the
// straightforward code before any speed work. Every change to the matrix
// kit, the filter update, the reader or the writers that is meant to be
// only faster has to keep these files as they are.
//
// The inputs line of the header names the files by their full paths, which
// depend on where the shared data lives; it is compared with the data folder
// replaced by "DATA".
//
// Without the receiver data the Aalborg cases skip with a message, except
// where the environment variable CI is set (CI=true in continuous
// integration): there a gate that cannot look is a failure.
//
// To rebuild the golden files after an intended change of the output (never
// to make a speed change pass): KINEPOST_UPDATE_GOLDEN=1 golden_guard_tests.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "common/frontend.hpp"
#include "common/records.hpp"
#include "postproc/driver.hpp"
#include "sim/simulator.hpp"
#include "support/data_dir.hpp"

namespace kinepost {
namespace {

namespace fs = std::filesystem;

struct GuardCase {
  const char* name;  // golden file: files/a1_<name>.pos
  int mode;
  int frequency_count;
  int solution_type;
  int output_format;
  int time_calendar;
};

// Kinematic L1+L2 forward is the case the speed work is judged on; the
// others reach the paths it does not: the static filter, L1 only, the
// backward pass and the combination, DGPS and single point, the ECEF and
// GGA writers and the calendar time column.
const GuardCase CASES[] = {
    {"kinematic_l1l2_forward", 2, 2, 0, 0, 0},  {"kinematic_l1_backward_xyz", 2, 1, 1, 1, 0},
    {"kinematic_l1l2_combined", 2, 2, 2, 0, 1}, {"static_l1l2_combined", 3, 2, 2, 0, 0},
    {"dgps_forward_xyz", 1, 2, 0, 1, 0},        {"single_forward_nmea", 0, 1, 0, 2, 0},
};

ProcOptions options_of(const GuardCase& c) {
  ProcOptions options;
  options.mode = c.mode;
  options.frequency_count = c.frequency_count;
  options.solution_type = c.solution_type;
  options.output_format = c.output_format;
  options.time_calendar = c.time_calendar;
  return options;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Replaces every occurrence of the data folder's path by "DATA".
std::string without_data_folder(std::string text, const std::string& folder) {
  for (std::size_t at = text.find(folder); !folder.empty() && at != std::string::npos;
       at = text.find(folder, at)) {
    text.replace(at, folder.size(), "DATA");
    at += 4;
  }
  return text;
}

// True where the environment variable CI is set to anything but "" or
// "false" (CI services set CI=true).
bool running_in_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && *ci != '\0' && std::string(ci) != "false";
}

// As KINEPOST_REQUIRE_DATA, but a missing file fails the case in CI.
#define GOLDEN_REQUIRE_DATA(var, relative)                                              \
  const auto var##_opt = ::kinepost::testing::data_file(relative);                      \
  if (!var##_opt) {                                                                     \
    if (running_in_ci()) {                                                              \
      FAIL() << "receiver data not found: " << (relative)                               \
             << " (CI is set: the byte-identity gate must run; set KINEPOST_DATA_DIR)"; \
    }                                                                                   \
    GTEST_SKIP() << "receiver data not found: " << (relative)                           \
                 << " (set KINEPOST_DATA_DIR to the shared data folder)";               \
  }                                                                                     \
  const fs::path var = *var##_opt

class GoldenGuard : public ::testing::TestWithParam<GuardCase> {};

// Fault pinned: an optimisation that changes any digit of any solution line
// (a reordered sum, a skipped term, a stale scratch buffer between epochs).
TEST_P(GoldenGuard, SolutionFileEqualsGolden) {
  const GuardCase& c = GetParam();
  GOLDEN_REQUIRE_DATA(rover, "A1_aalborg_8m_2001247/site247j.01o");
  GOLDEN_REQUIRE_DATA(nav, "A1_aalborg_8m_2001247/site247j.01n");
  GOLDEN_REQUIRE_DATA(base, "A1_aalborg_8m_2001247/site24~1.01o");
  const std::string data_folder = testing::shared_data_dir()->string();

  const ProcOptions options = options_of(c);

  const fs::path out =
      fs::temp_directory_path() /
      ("kinepost_golden_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
       "_" + c.name + ".pos");
  std::vector<std::string> messages;
  ScopedFrontEnd front_end(
      FrontEnd{[&](const std::string& m) { messages.push_back(m); }, [](int) { return 0; }});
  std::vector<std::string> inputs{rover.string(), nav.string()};
  if (c.mode != 0) inputs.push_back(base.string());
  ASSERT_EQ(postprocess_files(options, inputs, out.string()), RUN_OK);
  const std::string written = without_data_folder(read_file(out), data_folder);
  fs::remove(out);
  ASSERT_FALSE(written.empty());

  const fs::path golden = fs::path(KINEPOST_GOLDEN_DIR) / (std::string("a1_") + c.name + ".pos");
  if (std::getenv("KINEPOST_UPDATE_GOLDEN") != nullptr) {
    std::ofstream(golden, std::ios::binary) << written;
    GTEST_SKIP() << "golden file rewritten: " << golden;
  }
  ASSERT_TRUE(fs::exists(golden)) << golden;
  const std::string expected = read_file(golden);
  // Compare line by line first, so that a failure names the first line that differs.
  std::istringstream got_lines(written), want_lines(expected);
  std::string got, want;
  for (int line = 1; std::getline(want_lines, want); ++line) {
    ASSERT_TRUE(std::getline(got_lines, got)) << "solution file ends before line " << line;
    ASSERT_EQ(got, want) << "line " << line << " of " << golden.filename();
  }
  EXPECT_EQ(written, expected);
}

INSTANTIATE_TEST_SUITE_P(A1, GoldenGuard, ::testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// The same guard (the same cases) over an hour of the simulator's 1 Hz day (3600 epochs of a
// 1 km baseline with about ten satellites, ambiguities fixed most of the
// time): long enough for a difference in the last bit to grow through the
// filter into a printed digit or a changed fix. The simulator writes the
// same bytes on every build, so the solution files are pinned by their
// 64-bit FNV-1a hashes and line counts in files/sim_day1hz_1h.txt, made by
// the code before this hour's guard was added.

// 64-bit FNV-1a of a text.
std::uint64_t fnv1a(const std::string& text) {
  std::uint64_t hash = 1469598103934665603ull;
  for (const unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

// The simulated hour, written once per test program into a temporary
// folder that is removed when the program ends.
class SimulatedHour {
 public:
  SimulatedHour()
      : dir_(fs::temp_directory_path() / ("kinepost_golden_sim_" + std::to_string(::getpid()))) {
    sim::Scenario scenario;
    std::string error;
    if (sim::preset_scenario("day-1hz", scenario) != 0) return;
    scenario.duration_s = 3600.0;
    if (sim::simulate(scenario, dir_.string(), 1, files_, error) != 0) files_ = sim::SimFiles{};
  }
  ~SimulatedHour() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  SimulatedHour(const SimulatedHour&) = delete;
  SimulatedHour& operator=(const SimulatedHour&) = delete;
  const sim::SimFiles& files() const { return files_; }

 private:
  fs::path dir_;
  sim::SimFiles files_;
};

const sim::SimFiles& simulated_hour() {
  static const SimulatedHour hour;
  return hour.files();
}

// name -> "hash lines" of the golden list.
std::map<std::string, std::string> read_hash_list(const fs::path& path) {
  std::map<std::string, std::string> list;
  std::ifstream in(path);
  std::string name, hash, lines;
  while (in >> name >> hash >> lines) list[name] = hash + " " + lines;
  return list;
}

class SimulatedGuard : public ::testing::TestWithParam<GuardCase> {};

// Fault pinned: an optimisation whose difference shows only after thousands
// of epochs (a stale work array, a reordered sum that moves a ratio test).
TEST_P(SimulatedGuard, SolutionFileHashEqualsGolden) {
  const GuardCase& c = GetParam();
  const sim::SimFiles& files = simulated_hour();
  ASSERT_FALSE(files.rover_obs.empty()) << "simulation failed";
  const ProcOptions options = options_of(c);
  const fs::path out = fs::path(files.rover_obs).parent_path() / (std::string(c.name) + ".pos");
  ScopedFrontEnd front_end(FrontEnd{[](const std::string&) {}, [](int) { return 0; }});
  std::vector<std::string> inputs{files.rover_obs, files.navigation};
  if (c.mode != 0) inputs.push_back(files.base_obs);
  ASSERT_EQ(postprocess_files(options, inputs, out.string()), RUN_OK);
  const std::string written =
      without_data_folder(read_file(out), fs::path(files.rover_obs).parent_path().string());
  fs::remove(out);
  long lines = 0;
  for (const char ch : written) lines += ch == '\n';
  char entry[64];
  std::snprintf(entry, sizeof entry, "%016llx %ld", static_cast<unsigned long long>(fnv1a(written)),
                lines);

  const fs::path list_path = fs::path(KINEPOST_GOLDEN_DIR) / "sim_day1hz_1h.txt";
  if (std::getenv("KINEPOST_UPDATE_GOLDEN") != nullptr) {
    std::map<std::string, std::string> list = read_hash_list(list_path);
    list[c.name] = entry;
    std::ofstream file(list_path);
    for (const auto& [name, value] : list) file << name << " " << value << "\n";
    GTEST_SKIP() << "golden hash rewritten: " << c.name;
  }
  const std::map<std::string, std::string> list = read_hash_list(list_path);
  ASSERT_TRUE(list.count(c.name)) << c.name << " missing from " << list_path;
  EXPECT_EQ(std::string(entry), list.at(c.name)) << c.name;
}

INSTANTIATE_TEST_SUITE_P(DayOneHour, SimulatedGuard, ::testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kinepost
