// The run driver: epoch grouping and progress, reference averaging, the
// checks and error paths of a run, and whole runs on real receiver data.
#include "postproc/driver.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/frontend.hpp"
#include "common/gtime.hpp"
#include "rinex/rinex.hpp"
#include "support/data_dir.hpp"

namespace kinepost {
namespace {

namespace fs = std::filesystem;

ObsRecord record(double sow, int receiver, int prn) {
  ObsRecord r;
  r.time = time_from_gps_week(1130, sow);
  r.receiver = receiver;
  r.prn = prn;
  return r;
}

// Collects what the driver tells the user; progress answers from a script:
// abort (non-zero) from the abort_from-th report on, as the desktop's
// disabled Abort button does.
struct RecordingFrontEnd {
  std::vector<std::string> messages;
  std::vector<int> progress;
  int abort_from = -1;
  FrontEnd bind() {
    return FrontEnd{[this](const std::string& m) { messages.push_back(m); },
                    [this](int p) {
                      progress.push_back(p);
                      return abort_from >= 0 && static_cast<int>(progress.size()) >= abort_from;
                    }};
  }
};

class EpochGrouping : public ::testing::Test {
 protected:
  EpochGrouping() {
    // rover and reference records of three epochs, time tags a few ms apart;
    // the last two epochs are 0.051 s apart, so they stay separate.
    for (double t : {100.0, 110.0, 110.051}) {
      run.observations.records.push_back(record(t, 1, 3));
      run.observations.records.push_back(record(t, 1, 7));
      run.observations.records.push_back(record(t + 0.05, 2, 3));
    }
    run.epoch_count = 3;
    measure_rover_span(run);
  }
  // All groups of one pass as (first index, size).
  std::vector<std::pair<int, int>> pass(bool backward) {
    run.backward = backward;
    run.cursor = backward ? run.observations.count() - 1 : 0;
    std::vector<std::pair<int, int>> groups;
    const ObsRecord* first = nullptr;
    const NavData* nav = nullptr;
    for (int n; (n = next_epoch_observations(run, &first, &nav)) > 0;) {
      EXPECT_EQ(nav, &run.navigation);
      groups.emplace_back(static_cast<int>(first - run.observations.records.data()), n);
    }
    EXPECT_EQ(nav, &run.navigation);  // also on the last call
    return groups;
  }
  RunState run;
  RecordingFrontEnd front;
};

TEST_F(EpochGrouping, FiftyMillisecondsApartIsOneEpochFiftyOneIsTwo) {
  const ScopedFrontEnd bound(front.bind());
  const std::vector<std::pair<int, int>> expected = {{0, 3}, {3, 3}, {6, 3}};
  EXPECT_EQ(pass(false), expected);
  const std::vector<std::pair<int, int>> reversed = {{6, 3}, {3, 3}, {0, 3}};
  EXPECT_EQ(pass(true), reversed);
}

TEST_F(EpochGrouping, ProgressClimbsForwardAndFallsBackward) {
  const ScopedFrontEnd bound(front.bind());
  EXPECT_DOUBLE_EQ(run.rover_span, 10.051);
  pass(false);
  EXPECT_EQ(front.progress, (std::vector<int>{0, 99, 100}));
  front.progress.clear();
  pass(true);
  // the last record is a reference record 0.05 s after the last rover one
  EXPECT_EQ(front.progress, (std::vector<int>{100, 99, 0}));
}

// Regression: a span of zero (one rover epoch, or no rover record at all)
// divided by zero, or produced a percentage of some 10^11 cast to int.
TEST_F(EpochGrouping, ProgressWithoutRoverSpanIsZeroForwardHundredBackward) {
  const ScopedFrontEnd bound(front.bind());
  for (ObsRecord& r : run.observations.records) r.receiver = 2;
  measure_rover_span(run);
  EXPECT_EQ(run.rover_span, 0.0);
  pass(false);
  EXPECT_EQ(front.progress, (std::vector<int>{0, 0, 0}));
  front.progress.clear();
  pass(true);
  EXPECT_EQ(front.progress, (std::vector<int>{100, 100, 100}));

  run.observations.records.resize(3);  // one epoch: one rover time only
  run.observations.records[0].receiver = 1;
  measure_rover_span(run);
  EXPECT_EQ(run.rover_span, 0.0);
  front.progress.clear();
  pass(false);
  EXPECT_EQ(front.progress, (std::vector<int>{0}));
}

TEST_F(EpochGrouping, AbortEndsThePassWithAMessage) {
  front.abort_from = 2;
  const ScopedFrontEnd bound(front.bind());
  EXPECT_EQ(pass(false).size(), 1u);
  EXPECT_TRUE(run.aborted);
  EXPECT_EQ(front.messages, (std::vector<std::string>{"aborted"}));
  // the cursor stays where the abort found it; the request still stands
  EXPECT_EQ(run.cursor, 3);
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class DriverRun : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("kinepost-driver-test-" +
           std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
    output = (dir / "out.pos").string();
  }
  void TearDown() override { fs::remove_all(dir); }
  int run(const ProcOptions& options, const std::vector<std::string>& inputs) {
    const ScopedFrontEnd bound(front.bind());
    return postprocess_files(options, inputs, output);
  }
  fs::path dir;
  std::string output;
  RecordingFrontEnd front;
};

TEST_F(DriverRun, NoObservationData) {
  ProcOptions options;
  options.mode = 0;
  EXPECT_EQ(run(options, {(dir / "missing.01o").string(), (dir / "missing.01n").string()}),
            RUN_NO_OBSERVATIONS);
  EXPECT_EQ(front.messages, (std::vector<std::string>{"error : no observation data"}));
  EXPECT_FALSE(fs::exists(output));
}

// A rover file the run cannot use is named with the reason: a version
// without a layout, or observations of other systems only (positioning is
// GPS-only); the exit code stays that of missing observations.
TEST_F(DriverRun, NoObservationDataNamesTheFileAndTheReason) {
  auto write = [&](const std::string& name, const std::string& version, const std::string& body) {
    const std::string path = (dir / name).string();
    std::FILE* f = std::fopen(path.c_str(), "w");
    std::string text = "     " + version + "           OBSERVATION DATA    M";
    text.resize(60, ' ');
    text += "RINEX VERSION / TYPE\n";
    std::string codes = "E    2 C1C L1C";
    codes.resize(60, ' ');
    text += codes + "SYS / # / OBS TYPES\n";
    std::string end(60, ' ');
    text += end + "END OF HEADER\n" + body;
    std::fputs(text.c_str(), f);
    std::fclose(f);
    return path;
  };
  const std::string body =
      "> 2021 12 21 00 00  0.0000000  0  1\nE11  22000000.000   115000000.000\n";
  const std::string galileo = write("gal.rnx", "3.04", body);
  const std::string future = write("future.rnx", "5.00", body);
  ProcOptions options;
  options.mode = 0;
  EXPECT_EQ(run(options, {galileo, (dir / "missing.01n").string()}), RUN_NO_OBSERVATIONS);
  EXPECT_EQ(run(options, {future, (dir / "missing.01n").string()}), RUN_NO_OBSERVATIONS);
  EXPECT_EQ(front.messages, (std::vector<std::string>{"error : no observation data : " + galileo +
                                                          " : no GPS record (only E)",
                                                      "error : no observation data : " + future +
                                                          " : unsupported RINEX version 5.00"}));
  EXPECT_FALSE(fs::exists(output));
}

TEST_F(DriverRun, NavigationFileOfUnsupportedVersionIsNamed) {
  KINEPOST_REQUIRE_DATA(rover, "A1_aalborg_8m_2001247/site247j.01o");
  const std::string nav = (dir / "future.nav").string();
  std::FILE* f = std::fopen(nav.c_str(), "w");
  std::string line = "     5.00           N: GNSS NAV DATA    M";
  line.resize(60, ' ');
  std::fputs((line + "RINEX VERSION / TYPE\n" + std::string(60, ' ') + "END OF HEADER\n").c_str(),
             f);
  std::fclose(f);
  ProcOptions options;
  options.mode = 0;
  EXPECT_EQ(run(options, {rover.string(), nav}), RUN_NO_NAVIGATION);
  EXPECT_EQ(front.messages, (std::vector<std::string>{"error : no navigation message : " + nav +
                                                      " : unsupported RINEX version 5.00"}));
}

TEST_F(DriverRun, NoNavigationMessage) {
  KINEPOST_REQUIRE_DATA(rover, "A1_aalborg_8m_2001247/site247j.01o");
  ProcOptions options;
  options.mode = 0;
  EXPECT_EQ(run(options, {rover.string(), (dir / "missing.01n").string()}), RUN_NO_NAVIGATION);
  EXPECT_EQ(front.messages, (std::vector<std::string>{"error : no navigation message"}));
  EXPECT_FALSE(fs::exists(output));
}

// A reference file whose epochs cannot be solved (its day has no ephemeris
// in the navigation file) ends the run before anything is written.
TEST_F(DriverRun, NoReferencePosition) {
  KINEPOST_REQUIRE_DATA(rover, "A1_aalborg_8m_2001247/site247j.01o");
  KINEPOST_REQUIRE_DATA(nav, "A1_aalborg_8m_2001247/site247j.01n");
  KINEPOST_REQUIRE_DATA(other_day, "C7_bahr_2004162_1h_nav/bahr1620.04o");
  ProcOptions options;
  options.mode = 2;
  EXPECT_EQ(run(options, {rover.string(), nav.string(), other_day.string()}), RUN_NO_REFERENCE);
  EXPECT_EQ(front.messages, (std::vector<std::string>{"error : no reference position"}));
  EXPECT_FALSE(fs::exists(output));
  // no reference file at all
  front.messages.clear();
  EXPECT_EQ(run(options, {rover.string(), nav.string()}), RUN_NO_REFERENCE);
  EXPECT_EQ(front.messages, (std::vector<std::string>{"error : no reference position"}));
}

TEST_F(DriverRun, OutputFileOpenError) {
  KINEPOST_REQUIRE_DATA(rover, "A1_aalborg_8m_2001247/site247j.01o");
  KINEPOST_REQUIRE_DATA(nav, "A1_aalborg_8m_2001247/site247j.01n");
  output = (dir / "no-such-folder" / "out.pos").string();
  ProcOptions options;
  options.mode = 0;
  EXPECT_EQ(run(options, {rover.string(), nav.string()}), RUN_OUTPUT_ERROR);
  EXPECT_EQ(front.messages,
            (std::vector<std::string>{"error : output file open error : " + output}));
}

// Solution lines (not "%" header lines) of a solution file.
std::vector<std::string> solution_lines(const std::string& text) {
  std::vector<std::string> lines;
  for (const std::string& line : lines_of(text)) {
    if (!line.empty() && line[0] != '%') lines.push_back(line);
  }
  return lines;
}

double first_number(const std::string& line) { return std::strtod(line.c_str(), nullptr); }

class A1Run : public DriverRun {
 protected:
  void SetUp() override {
    DriverRun::SetUp();
    const auto r = testing::data_file("A1_aalborg_8m_2001247/site247j.01o");
    const auto n = testing::data_file("A1_aalborg_8m_2001247/site247j.01n");
    const auto b = testing::data_file("A1_aalborg_8m_2001247/site24~1.01o");
    if (!r || !n || !b) GTEST_SKIP() << "receiver data not found: A1_aalborg_8m_2001247";
    inputs = {r->string(), n->string(), b->string()};
  }
  std::vector<std::string> inputs;
};

TEST_F(A1Run, DirectionsOrderTheLines) {
  ProcOptions options;
  options.mode = 0;
  std::vector<std::string> two = {inputs[0], inputs[1]};
  for (int type : {0, 1, 2}) {
    options.solution_type = type;
    ASSERT_EQ(run(options, two), RUN_OK);
    const auto lines = solution_lines(read_text(output));
    ASSERT_EQ(lines.size(), 23u) << "solution type " << type;
    for (std::size_t k = 1; k < lines.size(); ++k) {
      if (type == 1) {
        EXPECT_LT(first_number(lines[k]), first_number(lines[k - 1])) << lines[k];
      } else {
        EXPECT_GT(first_number(lines[k]), first_number(lines[k - 1])) << lines[k];
      }
    }
  }
  EXPECT_TRUE(front.messages.empty());
}

// Lines already written stay in the file after an abort; the pass ends and
// the run still returns 0.
TEST_F(A1Run, LinesWrittenBeforeAnAbortStay) {
  ProcOptions options;
  options.mode = 0;
  front.abort_from = 6;
  ASSERT_EQ(run(options, {inputs[0], inputs[1]}), RUN_OK);
  EXPECT_EQ(solution_lines(read_text(output)).size(), 5u);
  EXPECT_EQ(front.messages, (std::vector<std::string>{"aborted"}));
}

// An abort in the forward pass of a combined run leaves the backward store
// empty: the file keeps its header alone (no unpaired forward solutions).
TEST_F(A1Run, AbortInForwardPassOfCombinedRunLeavesTheHeaderAlone) {
  ProcOptions options;
  options.mode = 2;
  options.solution_type = 2;
  front.abort_from = 10;
  ASSERT_EQ(run(options, inputs), RUN_OK);
  const std::string text = read_text(output);
  EXPECT_EQ(text.rfind("% program   : kinepost ver.1.1\n", 0), 0u);
  EXPECT_TRUE(solution_lines(text).empty()) << text;
  EXPECT_EQ(front.messages, (std::vector<std::string>{"aborted", "aborted"}));
}

// Regression: with the rover file missing the reader numbered the base file
// 1, so a relative run with a known base position solved the base station's
// epochs and wrote them as the rover's positions.
TEST_F(A1Run, MissingRoverFileIsNoObservationDataNotTheBaseSolvedAsRover) {
  ProcOptions options;
  options.mode = 1;
  options.reference_position = {3427000.0, 603000.0, 5326000.0};
  EXPECT_EQ(run(options, {(dir / "missing.01o").string(), inputs[1], inputs[2]}),
            RUN_NO_OBSERVATIONS);
  EXPECT_EQ(front.messages, (std::vector<std::string>{"error : no observation data"}));
  EXPECT_FALSE(fs::exists(output));
  // the same files with the rover present run as usual
  front.messages.clear();
  EXPECT_EQ(run(options, inputs), RUN_OK);
}

// Regression: a run whose output could not be written (a full disk) ended
// with 0, as if its solutions were saved; it now fails with -6.
TEST_F(A1Run, WriteErrorIsNotReportedAsSuccess) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "/dev/full missing";
  ProcOptions options;
  options.mode = 0;
  output = "/dev/full";
  EXPECT_EQ(run(options, {inputs[0], inputs[1]}), RUN_OUTPUT_ERROR);
  EXPECT_EQ(front.messages,
            (std::vector<std::string>{"error : output file write error : /dev/full"}));
}

// A relative run with reference position (0, 0, 0) writes the mean of the
// reference receiver's single-point solutions into the header.
TEST_F(A1Run, ZeroReferencePositionIsAveragedIntoTheHeader) {
  RunState state;
  state.epoch_count = read_rinex_files(inputs, state.observations, state.navigation);
  std::array<double, 3> mean{};
  ASSERT_EQ(average_reference_position(state, mean.data()), 0);
  ProcOptions options;
  options.mode = 1;
  options.output_format = 1;
  ASSERT_EQ(run(options, inputs), RUN_OK);
  char expected[128];
  std::snprintf(expected, sizeof expected, "%% ref pos   :%14.4f %14.4f %14.4f\n", mean[0], mean[1],
                mean[2]);
  EXPECT_NE(read_text(output).find(expected), std::string::npos) << expected;
}

TEST_F(A1Run, SingleModeNeedsNoReferenceAndWritesNoReferenceLine) {
  ProcOptions options;
  options.mode = 0;
  ASSERT_EQ(run(options, {inputs[0], inputs[1]}), RUN_OK);
  EXPECT_EQ(read_text(output).find("ref pos"), std::string::npos);
}

TEST_F(A1Run, EmptyOutputPathWritesToStandardOutput) {
  ProcOptions options;
  options.mode = 0;
  output.clear();
  ::testing::internal::CaptureStdout();
  const int result = run(options, {inputs[0], inputs[1]});
  const std::string text = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(result, RUN_OK);
  EXPECT_EQ(text.rfind("% program   : kinepost ver.1.1\n", 0), 0u);
  EXPECT_EQ(solution_lines(text).size(), 23u);
}

// The mean of the reference receiver's single-point solutions lies within a
// few metres of the receiver-computed header position of the same file.
TEST(ReferenceAveraging, AgreesWithTheHeaderPositionOfTheBase) {
  KINEPOST_REQUIRE_DATA(rover, "A1_aalborg_8m_2001247/site247j.01o");
  KINEPOST_REQUIRE_DATA(nav, "A1_aalborg_8m_2001247/site247j.01n");
  KINEPOST_REQUIRE_DATA(base, "A1_aalborg_8m_2001247/site24~1.01o");
  RunState run;
  run.epoch_count = read_rinex_files({rover.string(), nav.string(), base.string()},
                                     run.observations, run.navigation);
  ASSERT_EQ(run.epoch_count, 23);
  std::array<double, 3> mean{};
  ASSERT_EQ(average_reference_position(run, mean.data()), 0);
  const std::array<double, 3> header = {3427820.3520, 603655.8174, 5326881.0837};
  const double distance = std::hypot(mean[0] - header[0], mean[1] - header[1], mean[2] - header[2]);
  EXPECT_LT(distance, 10.0);

  // Without reference records nothing can be averaged and the output is
  // left alone.
  for (ObsRecord& r : run.observations.records) r.receiver = 1;
  std::array<double, 3> untouched = {1.0, 2.0, 3.0};
  EXPECT_EQ(average_reference_position(run, untouched.data()), -1);
  EXPECT_EQ(untouched, (std::array<double, 3>{1.0, 2.0, 3.0}));
}

}  // namespace
}  // namespace kinepost
