// Every odd and defective file of the shared data sets D1 (real files that
// break naive readers: event records, 33 satellites per epoch, 22
// observation types, mixed systems, truncated and header-only files, bad
// time fields) and D2 (one named defect per file) through whole driver
// runs: as the rover, as the reference station and as the navigation file.
// No run may crash; each ends with a driver code or a solution file that
// holds nothing false. Where a file's own ephemerides are among the
// navigation files, its epochs are solved, and those solutions must lie at
// the receiver's header position (APPROX POSITION XYZ).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "common/frontend.hpp"
#include "hostile_files.hpp"
#include "postproc/driver.hpp"
#include "support/data_dir.hpp"

namespace kinepost::robustness {
namespace {

namespace fs = std::filesystem;

const char* const HOSTILE_SETS[] = {"D1_hostile_rinex2", "D2_gpstk_rinex2_parser_fixtures"};
const char* const ROVER_FILE = "A1_aalborg_8m_2001247/site247j.01o";
const char* const BASE_FILE = "A1_aalborg_8m_2001247/site24~1.01o";
const char* const NAV_FILE = "A1_aalborg_8m_2001247/site247j.01n";

// The Aalborg rover (see hostile_input_test.cpp) and the distance beyond
// which a solution counts as made from garbage.
constexpr double ROVER_LAT = 57.015503795;
constexpr double ROVER_LON = 9.987799128;
constexpr double ROVER_HEIGHT = 48.58;
constexpr double MAX_ERROR_M = 100.0;

// A single-point solution of a real receiver with broadcast orbits lies
// within tens of metres of its header position, which itself may be off by
// some metres (receiver-computed) or be a neighbouring marker; farther than
// this is no position of that receiver.
constexpr double MAX_HEADER_DISTANCE_M = 1000.0;

// "D1_hostile_rinex2/pta.96o" for every data file of the hostile sets (not
// the MANIFEST.md), sorted; one empty entry when the data is absent so that
// the test shows as skipped.
std::vector<std::string> hostile_files() {
  std::vector<std::string> files;
  if (const auto dir = testing::shared_data_dir()) {
    for (const char* set : HOSTILE_SETS) {
      std::error_code ec;
      for (const auto& entry : fs::directory_iterator(*dir / set, ec)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && name != "MANIFEST.md")
          files.push_back(std::string(set) + "/" + name);
      }
    }
  }
  std::sort(files.begin(), files.end());
  if (files.empty()) files.push_back("");
  return files;
}

// Every file of the RINEX 3/4 sets E1-E5 (real stations, reader cases,
// simulators; plain, gzipped and Compact RINEX files alike), without the
// folders' notes and the simulators' truth tables; one empty entry when the
// data is absent.
std::vector<std::string> rinex3_files() {
  std::vector<std::string> files;
  if (const auto dir = testing::shared_data_dir()) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(*dir, ec)) {
      const std::string set = entry.path().filename().string();
      if (!entry.is_directory() || set.size() < 2 || set[0] != 'E' || set[1] < '1' || set[1] > '5')
        continue;
      for (const auto& f : fs::recursive_directory_iterator(entry.path(), ec)) {
        const std::string ext = f.path().extension().string();
        if (!f.is_regular_file() || ext == ".md" || ext == ".csv") continue;
        files.push_back(fs::relative(f.path(), *dir).string());
      }
    }
  }
  std::sort(files.begin(), files.end());
  if (files.empty()) files.push_back("");
  return files;
}

// Navigation files of the hostile sets and of the Aalborg pair: with all of
// them, every observation file whose ephemerides are in the sets is solved.
std::vector<std::string> navigation_files() {
  std::vector<std::string> navs;
  for (const std::string& f : hostile_files()) {
    if (f.size() > 1 && (f.back() == 'n' || f.back() == 'N')) {
      navs.push_back((*testing::shared_data_dir() / f).string());
    }
  }
  if (const auto nav = testing::data_file(NAV_FILE)) navs.push_back(nav->string());
  return navs;
}

// The header's APPROX POSITION XYZ (m), when the file has a non-zero one.
std::optional<std::array<double, 3>> header_position(const fs::path& path) {
  for (const std::string& line : read_lines(path)) {
    if (line.find("END OF HEADER") != std::string::npos) break;
    if (line.size() > 60 && line.find("APPROX POSITION XYZ", 60) != std::string::npos) {
      std::array<double, 3> xyz{};
      for (int i = 0; i < 3; ++i)
        xyz[static_cast<std::size_t>(i)] =
            std::atof(line.substr(static_cast<std::size_t>(14 * i), 14).c_str());
      if (distance(xyz, {0.0, 0.0, 0.0}) > 6.0e6) return xyz;
      return std::nullopt;
    }
  }
  return std::nullopt;
}

struct Run {
  int code = 0;
  std::vector<std::string> messages;
  std::string output;
};

Run run_driver(const ProcOptions& options, const std::vector<std::string>& inputs,
               const fs::path& out) {
  Run r;
  fs::remove(out);
  const ScopedFrontEnd front(
      {[&r](const std::string& m) { r.messages.push_back(m); }, [](int) { return 0; }});
  r.code = postprocess_files(options, inputs, out.string());
  if (fs::exists(out)) r.output = read_text(out);
  return r;
}

// Checks the run's code is one of codes, and for 0 that every solution line
// is sane and within max_m of near (when given). Where 0 is allowed, a run
// that solved nothing may end with RUN_NO_SOLUTION and a header-only file.
void check(const Run& r, const std::set<int>& codes, int output_format,
           const std::optional<std::array<double, 3>>& near, double max_m) {
  ASSERT_TRUE(codes.count(r.code) || (r.code == RUN_NO_SOLUTION && codes.count(RUN_OK)))
      << "driver result " << r.code << (r.messages.empty() ? "" : ": " + r.messages.back());
  if (r.code == RUN_NO_SOLUTION) {
    EXPECT_TRUE(check_solution_file(r.output, output_format).empty());
    return;
  }
  if (r.code != RUN_OK) return;
  for (const SolutionLine& s : check_solution_file(r.output, output_format)) {
    if (near) {
      EXPECT_LT(distance(s.position, *near), max_m) << "absurd position at " << s.time;
    }
  }
}

class SharedHostileFile : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (GetParam().empty()) {
      GTEST_SKIP()
          << "shared data sets not found (set KINEPOST_DATA_DIR to the shared data folder)";
    }
    folder_.emplace();
    out_ = folder_->path() / "out.pos";
  }
  std::optional<TestFolder> folder_;
  fs::path out_;
};

ProcOptions kinematic(int output_format, int solution_type) {
  ProcOptions options;
  options.mode = 2;
  options.output_format = output_format;
  options.solution_type = solution_type;
  return options;
}

// As the rover: alone with every navigation file (single mode), and with
// the Aalborg reference station (kinematic, combined, X/Y/Z).
TEST_P(SharedHostileFile, AsRover) {
  KINEPOST_REQUIRE_DATA(file, GetParam());
  KINEPOST_REQUIRE_DATA(base, BASE_FILE);
  KINEPOST_REQUIRE_DATA(nav, NAV_FILE);
  std::vector<std::string> inputs{file.string()};
  for (const std::string& n : navigation_files()) inputs.push_back(n);
  ProcOptions single;
  single.mode = 0;
  check(run_driver(single, inputs, out_), {RUN_OK, RUN_NO_OBSERVATIONS, RUN_NO_NAVIGATION}, 0,
        header_position(file), MAX_HEADER_DISTANCE_M);
  check(run_driver(kinematic(1, 2), {file.string(), nav.string(), base.string()}, out_),
        {RUN_OK, RUN_NO_OBSERVATIONS, RUN_NO_REFERENCE}, 1, std::nullopt, 0.0);
}

// As the reference station of the Aalborg rover: whatever it holds, the
// rover's solutions stay where the rover is.
TEST_P(SharedHostileFile, AsBase) {
  KINEPOST_REQUIRE_DATA(file, GetParam());
  KINEPOST_REQUIRE_DATA(rover, ROVER_FILE);
  KINEPOST_REQUIRE_DATA(nav, NAV_FILE);
  check(run_driver(kinematic(0, 0), {rover.string(), nav.string(), file.string()}, out_),
        {RUN_OK, RUN_NO_REFERENCE}, 0, ecef_of(ROVER_LAT, ROVER_LON, ROVER_HEIGHT), MAX_ERROR_M);
}

// As the navigation file of the Aalborg pair (its own ephemerides absent).
TEST_P(SharedHostileFile, AsNavigation) {
  KINEPOST_REQUIRE_DATA(file, GetParam());
  KINEPOST_REQUIRE_DATA(rover, ROVER_FILE);
  KINEPOST_REQUIRE_DATA(base, BASE_FILE);
  check(run_driver(kinematic(0, 1), {rover.string(), file.string(), base.string()}, out_),
        {RUN_OK, RUN_NO_NAVIGATION, RUN_NO_REFERENCE}, 0,
        ecef_of(ROVER_LAT, ROVER_LON, ROVER_HEIGHT), MAX_ERROR_M);
}

std::string test_name(const ::testing::TestParamInfo<std::string>& info) {
  if (info.param.empty()) return "data_absent";
  const fs::path path(info.param);
  std::string name = info.param.substr(0, 2) + "_";
  // Files of the same name in two folders of a set (E3, E4, E2/nav).
  if (path.parent_path().has_parent_path()) name += path.parent_path().filename().string() + "_";
  name += path.filename().string();
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Files, SharedHostileFile, ::testing::ValuesIn(hostile_files()), test_name);
INSTANTIATE_TEST_SUITE_P(Rinex3Files, SharedHostileFile, ::testing::ValuesIn(rinex3_files()),
                         test_name);

}  // namespace
}  // namespace kinepost::robustness
