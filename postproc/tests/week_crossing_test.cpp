// A run across the end of a GPS week: the week ends at Saturday 24:00 GPS
// time, where the seconds of the week fall from 604799 back to 0 and the
// week number steps. Ten minutes of the simulator's kinematic drive, from
// Saturday 23:55 to Sunday 00:05, go through the whole driver; the solution
// file must count its time column through the wrap and the filter must stay
// fixed across it, on the simulator's truth.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <numbers>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

#include "common/frontend.hpp"
#include "common/geodesy.hpp"
#include "common/records.hpp"
#include "postproc/driver.hpp"
#include "sim/simulator.hpp"

namespace kinepost {
namespace {

namespace fs = std::filesystem;

constexpr double WEEK_S = 604800.0;
constexpr double START_SOW = 6 * 86400.0 + 23 * 3600.0 + 55 * 60.0;  // Saturday 23:55

// One line of a solution file in the latitude/longitude/height form (the
// simulator's truth file has the same layout).
struct Line {
  std::string time;  // the time column as written
  double sow = 0.0;
  double xyz[3] = {0.0, 0.0, 0.0};
  int quality = 0;
};

std::vector<Line> read_lines(const fs::path& path) {
  std::vector<Line> lines;
  std::ifstream in(path);
  for (std::string text; std::getline(in, text);) {
    if (text.empty() || text[0] == '%') continue;
    std::istringstream fields(text);
    Line line;
    double llh[3];
    fields >> line.time >> llh[0] >> llh[1] >> llh[2] >> line.quality;
    if (!fields) continue;
    line.sow = std::stod(line.time);
    const double geodetic[3] = {llh[0] * std::numbers::pi / 180.0,
                                llh[1] * std::numbers::pi / 180.0, llh[2]};
    geodetic_to_ecef(geodetic, line.xyz);
    lines.push_back(line);
  }
  return lines;
}

class WeekCrossing : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new fs::path(fs::temp_directory_path() /
                        ("kinepost_week_crossing_" + std::to_string(::getpid())));
    sim::Scenario scenario;
    ASSERT_EQ(sim::preset_scenario("short-kinematic", scenario), 0);
    scenario.start = {2024, 3, 16, 23, 55, 0};  // a Saturday
    const double base[3] = {scenario.base_llh[0] * std::numbers::pi / 180.0,
                            scenario.base_llh[1] * std::numbers::pi / 180.0, scenario.base_llh[2]};
    geodetic_to_ecef(base, base_xyz_);
    std::string error;
    ASSERT_EQ(sim::simulate(scenario, dir_->string(), 1, files_, error), 0) << error;
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove_all(*dir_, ec);
    delete dir_;
    dir_ = nullptr;
  }

  // Runs the driver in kinematic L1+L2 mode, the base at its true position,
  // and returns the solution file.
  static fs::path run(int solution_type, int time_calendar) {
    ProcOptions options;
    options.solution_type = solution_type;
    options.time_calendar = time_calendar;
    for (int i = 0; i < 3; ++i) options.reference_position[i] = base_xyz_[i];
    const fs::path out = *dir_ / ("run_" + std::to_string(solution_type) + "_" +
                                  std::to_string(time_calendar) + ".pos");
    ScopedFrontEnd front_end(FrontEnd{[](const std::string&) {}, [](int) { return 0; }});
    EXPECT_EQ(postprocess_files(options, {files_.rover_obs, files_.navigation, files_.base_obs},
                                out.string()),
              RUN_OK);
    return out;
  }

  static fs::path* dir_;
  static sim::SimFiles files_;
  static double base_xyz_[3];
};

fs::path* WeekCrossing::dir_ = nullptr;
sim::SimFiles WeekCrossing::files_;
double WeekCrossing::base_xyz_[3];

// Fault pinned: a time difference taken across the week without the wrap
// (an epoch 604800 s away from its ephemeris, a negative epoch interval
// that resets the filter or ends the pass), or a time column that carries
// on past 604800 or drops the epochs of the new week.
TEST_F(WeekCrossing, TimeColumnWrapsAndTheFilterStaysFixedOnTheTruth) {
  const std::vector<Line> truth = read_lines(files_.truth);
  ASSERT_EQ(truth.size(), 600u);
  ASSERT_EQ(truth.front().sow, START_SOW);
  ASSERT_EQ(truth.back().sow, 299.0);  // the simulator's own clock wraps too

  for (const int solution_type : {0, 2}) {  // forward, combined
    SCOPED_TRACE(solution_type == 0 ? "forward" : "combined");
    const std::vector<Line> lines = read_lines(run(solution_type, 0));
    ASSERT_EQ(lines.size(), truth.size());
    int wraps = 0, fixed = 0;
    double worst_fixed_error = 0.0, sum2_fixed_error = 0.0;
    for (std::size_t k = 0; k < lines.size(); ++k) {
      const Line& line = lines[k];
      // Epoch k of the run, counted on through the end of the week.
      const double expected = std::fmod(START_SOW + static_cast<double>(k), WEEK_S);
      EXPECT_NEAR(line.sow, expected, 0.0015) << "line " << k;
      if (k > 0 && line.sow < lines[k - 1].sow) ++wraps;
      EXPECT_NEAR(line.sow, truth[k].sow, 0.0015) << "line " << k;
      // The last and the first minute of the two weeks are all fixed.
      const bool near_the_wrap = std::fabs(expected - 0.0) < 60.0 || WEEK_S - expected <= 60.0;
      if (near_the_wrap) {
        EXPECT_EQ(line.quality, Fixed) << line.time;
      }
      if (line.quality != Fixed) continue;
      ++fixed;
      const double d[3] = {line.xyz[0] - truth[k].xyz[0], line.xyz[1] - truth[k].xyz[1],
                           line.xyz[2] - truth[k].xyz[2]};
      const double error2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
      sum2_fixed_error += error2;
      worst_fixed_error = std::max(worst_fixed_error, std::sqrt(error2));
    }
    const double rms = fixed > 0 ? std::sqrt(sum2_fixed_error / fixed) : 0.0;
    std::printf(
        "%s: %d of %zu epochs fixed, 3D error of the fixed epochs %.4f m rms, "
        "%.4f m at most\n",
        solution_type == 0 ? "forward" : "combined", fixed, lines.size(), rms, worst_fixed_error);
    EXPECT_EQ(wraps, 1);
    EXPECT_EQ(lines[299].time, "604799.000");
    EXPECT_EQ(lines[300].time, "0.000");
    EXPECT_GE(fixed, 590);
    EXPECT_LT(rms, 0.03);
    EXPECT_LT(worst_fixed_error, 0.10);
  }
}

// Fault pinned: the calendar time column or the header's week and seconds
// of the first and last epoch not following the step into the new week.
TEST_F(WeekCrossing, CalendarTimeColumnAndHeaderStepIntoTheNewWeek) {
  std::ifstream in(run(0, 1));
  std::vector<std::string> stamps;
  std::string start, end;
  for (std::string text; std::getline(in, text);) {
    if (text.rfind("% obs start", 0) == 0) start = text;
    if (text.rfind("% obs end", 0) == 0) end = text;
    if (text.empty() || text[0] == '%') continue;
    stamps.push_back(text.substr(0, 23));
  }
  EXPECT_NE(start.find("2024/03/16 23:55:00.0 GPST (gpsweek2305 604500.0s)"), std::string::npos)
      << start;
  EXPECT_NE(end.find("2024/03/17 00:04:59.0 GPST (gpsweek2306   299.0s)"), std::string::npos)
      << end;
  ASSERT_EQ(stamps.size(), 600u);
  EXPECT_EQ(stamps.front(), "2024/03/16 23:55:00.000");
  EXPECT_EQ(stamps[299], "2024/03/16 23:59:59.000");
  EXPECT_EQ(stamps[300], "2024/03/17 00:00:00.000");
  EXPECT_EQ(stamps.back(), "2024/03/17 00:04:59.000");
}

}  // namespace
}  // namespace kinepost
