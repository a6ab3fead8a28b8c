// A simulated scenario written as RINEX 2.11 and as RINEX 3.04 files must
// give the same GPS solutions, byte for byte, in every mode, frequency
// setting and direction: the solution files differ only in the inputs line.
// The RINEX 3 run names no navigation file, so it also takes the one its
// long observation name leads to.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/process_options.hpp"
#include "common/frontend.hpp"
#include "postproc/driver.hpp"
#include "rinex/rinex.hpp"
#include "sim/simulator.hpp"

namespace kinepost {
namespace {

namespace fs = std::filesystem;

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The text without its "% inputs" line; the number of solution lines.
std::string without_inputs_line(const std::string& text, int& solutions) {
  std::istringstream in(text);
  std::string out;
  solutions = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("% inputs    :", 0) == 0) continue;
    if (!line.empty() && line[0] != '%') ++solutions;
    out += line + '\n';
  }
  return out;
}

struct ScenarioCase {
  const char* preset;
  bool p1;
  std::vector<const char*> modes;
};

void PrintTo(const ScenarioCase& c, std::ostream* os) {
  *os << c.preset << (c.p1 ? " with P1" : "");
}

class Rinex3Equivalence : public ::testing::TestWithParam<ScenarioCase> {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kinepost-rinex3-equal-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // One run through the command line's parsing and the driver; the solution
  // file's text, empty when the run failed.
  std::string run(std::vector<std::string> args, const std::string& out) {
    args.insert(args.begin(), {"-o", out});
    const cli::ProcessRequest request = cli::parse_process_arguments(args);
    const ScopedFrontEnd quiet(
        FrontEnd{[this](const std::string& text) { messages_ += text + "\n"; },
                 [](int) { return 0; }});
    if (postprocess_files(request.options, request.inputs, request.output_path) != RUN_OK)
      return {};
    return read_text(out);
  }

  // Every mode of the case, both frequency settings (one for single) and
  // every direction: the solutions of files3 (rover, navigation, base) equal
  // those of the RINEX 2 files v2 but for the inputs line, which lists the
  // rover, navigation3 and (but in single mode) the base.
  void compare_runs(const ScenarioCase& c, const sim::SimFiles& v2,
                    const std::vector<std::string>& files3, const std::string& navigation3) {
    const std::string out = (dir_ / "solution.pos").string();
    for (const char* mode : c.modes) {
      for (const char* freq : {"l1", "l1+l2"}) {
        for (const char* solution : {"forward", "backward", "combined"}) {
          SCOPED_TRACE(std::string(mode) + " " + freq + " " + solution + " " + files3[0]);
          const std::vector<std::string> options = {"--mode", mode,         "--freq",
                                                    freq,     "--solution", solution};
          std::vector<std::string> args2 = options, args3 = options;
          args2.insert(args2.end(), {v2.rover_obs, v2.navigation, v2.base_obs});
          args3.insert(args3.end(), files3.begin(), files3.end());
          const std::string text2 = run(args2, out);
          const std::string text3 = run(args3, out);
          ASSERT_FALSE(text2.empty()) << messages_;
          ASSERT_FALSE(text3.empty()) << messages_;
          const std::string inputs3 = files3[0] + " " + navigation3 +
                                      (std::string(mode) == "single" ? "" : " " + files3[2]);
          EXPECT_NE(text3.find("% inputs    : " + inputs3 + "\n"), std::string::npos) << inputs3;
          int lines2 = 0, lines3 = 0;
          const std::string body2 = without_inputs_line(text2, lines2);
          const std::string body3 = without_inputs_line(text3, lines3);
          EXPECT_GT(lines2, 100);
          EXPECT_EQ(lines3, lines2);
          EXPECT_TRUE(body3 == body2) << "the solutions differ";
        }
        if (std::string(mode) == "single") break;  // one frequency setting is enough
      }
    }
  }

  fs::path dir_;
  std::string messages_;
};

TEST_P(Rinex3Equivalence, SameSolutionsAsRinex2) {
  const ScenarioCase& c = GetParam();
  sim::Scenario scenario;
  ASSERT_EQ(sim::preset_scenario(c.preset, scenario), 0);
  scenario.write_p1 = c.p1;
  sim::SimFiles v2, v3;
  std::string error;
  ASSERT_EQ(sim::simulate(scenario, (dir_ / "r2").string(), 3, v2, error), 0) << error;
  scenario.rinex_version = 3;
  ASSERT_EQ(sim::simulate(scenario, (dir_ / "r3").string(), 3, v3, error), 0) << error;
  // The reader takes both RINEX 3 files.
  ObsList obs;
  NavData nav;
  read_rinex_files({v3.navigation}, obs, nav);
  const bool navigation_read = nav.count() > 0;
  read_rinex_files({v3.rover_obs}, obs, nav);
  const bool observations_read = obs.count() > 0;
  ASSERT_TRUE(navigation_read) << "no ephemerides read from " << v3.navigation;
  ASSERT_TRUE(observations_read) << "no observations read from " << v3.rover_obs;
  // RINEX 2 observations with the RINEX 3 navigation file, then the RINEX 3
  // observations with the navigation file their name leads to.
  compare_runs(c, v2, {v2.rover_obs, v3.navigation, v2.base_obs}, v3.navigation);
  if (HasFailure()) return;
  compare_runs(c, v2, {v3.rover_obs, "", v3.base_obs}, v3.navigation);
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, Rinex3Equivalence,
    ::testing::Values(
        ScenarioCase{"short-kinematic", false, {"single", "dgps", "kinematic", "static"}},
        ScenarioCase{"slips", true, {"single", "dgps", "kinematic"}},
        ScenarioCase{"short-static", false, {"dgps", "static"}}),
    [](const ::testing::TestParamInfo<ScenarioCase>& info) {
      std::string name = info.param.preset;
      for (char& ch : name) ch = ch == '-' ? '_' : ch;
      return name;
    });

}  // namespace
}  // namespace kinepost
