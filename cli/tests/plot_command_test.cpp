// End-to-end tests of `kinepost-cli plot`: the built program draws a
// solution file into PNG and SVG pictures, with the kml sub-command's exit
// statuses for its failures.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kml/tests/kml_test_support.hpp"

namespace kinepost {
namespace {

using namespace kml_testing;

// Takes the arguments by value, so putting the program path and the sub-command in front changes a
// local copy and the caller's list stays as it was.
ProgramResult run_plot(std::vector<std::string> args) {
  args.insert(args.begin(), {KINEPOST_CLI_PATH, "plot"});
  return run_program(args);
}

// Width and height from a PNG's header chunk (bytes 16..23, big-endian);
// zero when the file is no PNG.
std::pair<std::uint32_t, std::uint32_t> png_size(const std::string& bytes) {
  // The size test comes first because word(20) reads up to byte 23, so 24 bytes are the least that
  // can be read. The eight signature bytes hold no zero byte, so they can be compared as a plain C
  // string.
  if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return {0, 0};
  const auto word = [&](std::size_t at) {
    std::uint32_t v = 0;
    // The cast matters where char is signed: a byte such as 0xB0 would otherwise become negative
    // and set the high bits of v. For a width of 1200 the bytes are 00 00 04 B0, and 4 * 256 + 176
    // = 1200.
    for (std::size_t k = 0; k < 4; ++k) v = (v << 8) | static_cast<unsigned char>(bytes[at + k]);
    return v;
  };
  return {word(16), word(20)};
}

// Counts overlapping matches too, since the search resumes one character after the last hit: "aa"
// occurs twice in "aaa". For "<circle" this makes no difference, as the text cannot overlap
// itself.
std::size_t count_of(const std::string& text, const std::string& piece) {
  std::size_t n = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
    ++n;
  return n;
}

class PlotCommandTest : public ::testing::Test {
 protected:
  // Writes three epochs one second apart, two with Q=1 and one with Q=2. The tests' expected
  // numbers follow from these lines: n=3, 66.7 % and 33.3 %, and three circles in every panel.
  void SetUp() override {
    input = (dir / "rover.pos").string();
    write_file(input,
               "% program   : kinepost ver.1.1\n"
               "% ref pos   :  57.000000000   10.000000000   45.0000\n"
               "208800.000   57.000100000   10.000100000   50.0000   1   7\n"
               "208801.000   57.000200000   10.000200000   51.0000   1   7\n"
               "208802.000   57.000300000   10.000300000   52.0000   2   6\n");
  }
  TempDir dir;
  std::string input;
};

TEST_F(PlotCommandTest, DefaultIsAPngOfAllPlotsBesideTheSolutionFile) {
  const ProgramResult run = run_plot({input});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.err.find("plotted : n=3 Q=1:2(66.7%) 2:1(33.3%)"), std::string::npos) << run.err;
  EXPECT_EQ(png_size(read_file(dir / "rover.png")), std::make_pair(1200u, 800u));
}

TEST_F(PlotCommandTest, SizeKindAndExtensionChooseThePicture) {
  // The upper-case extension is deliberate: .PNG has to select the PNG writer just as .png does,
  // which the signature check in png_size confirms.
  const std::string png = (dir / "track.PNG").string();
  ProgramResult run = run_plot({input, "-o", png, "--kind", "track", "--size", "640x480"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(png_size(read_file(png)), std::make_pair(640u, 480u));

  // One circle per epoch and panel: 3 with the track, 9 with east/north/up,
  // 3 with the satellites, 15 with all five.
  for (const auto& [kind, circles] : std::vector<std::pair<std::string, std::size_t>>{
           {"track", 3}, {"enu", 9}, {"sats", 3}, {"all", 15}}) {
    const std::string svg = (dir / ("p-" + kind + ".svg")).string();
    run = run_plot({input, "--kind=" + kind, "-o", svg, "--size=800x600"});
    ASSERT_EQ(run.exit_code, 0) << kind << run.err;
    const std::string text = read_file(svg);
    EXPECT_EQ(count_of(text, "<circle"), circles) << kind;
    EXPECT_NE(text.find("viewBox=\"0 0 800 600\""), std::string::npos) << kind;
    std::string skip;
    EXPECT_EQ(xmllint_errors(svg, skip), "") << kind;
  }
}

TEST_F(PlotCommandTest, FailuresHaveTheKmlExitStatuses) {
  write_file(dir / "comments.pos", "% program   : kinepost ver.1.1\n% nothing\n");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  const std::string missing = (dir / "missing.pos").string();
  const std::vector<Case> cases = {
      {{}, 2, "missing SOLUTION_FILE"},
      {{input, "--kind", "map"}, 2, "--kind must be track, enu, sats or all"},
      {{input, "--size", "640"}, 2, "--size needs WIDTHxHEIGHT"},
      {{input, "--size", "100x480"}, 2, "each side must be 200 to 7000"},
      {{input, "--size", "640x99999"}, 2, "each side must be 200 to 7000"},
      {{input, "-o", (dir / "p.jpg").string()}, 2, "must be a .png or .svg file"},
      {{input, "--colour"}, 2, "unknown option: --colour"},
      {{missing}, 3, "position file open error : " + missing},
      {{(dir / "comments.pos").string(), "-o", (dir / "c.png").string()},
       4,
       "no position data : " + (dir / "comments.pos").string()},
      {{input, "-o", (dir / "no/such/folder/p.png").string()}, 5, "file write error : "},
  };
  // The checks are EXPECT, so one failing case does not hide the later ones. The message is
  // searched for as a part of stderr, which leaves room for other text around it, such as the path
  // after "file write error : ".
  for (const Case& c : cases) {
    const ProgramResult run = run_plot(c.args);
    EXPECT_EQ(run.exit_code, c.status) << c.message << "\n" << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
  // A failed run must leave no picture behind, neither for input without positions nor for a
  // refused extension.
  EXPECT_FALSE(fs::exists(dir / "c.png"));
  EXPECT_FALSE(fs::exists(dir / "p.jpg"));
}

TEST_F(PlotCommandTest, ThePictureNeverReplacesTheSolutionFile) {
  // The solution text is stored under a .png name. The default output is the input name with the
  // extension .png, so here both names are equal and the run has to stop before it writes.
  const std::string named_png = (dir / "sol.png").string();
  write_file(named_png, read_file(input));
  const ProgramResult run = run_plot({named_png});  // default output: the same name
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_NE(run.err.find("would replace the solution file"), std::string::npos) << run.err;
  EXPECT_EQ(read_file(named_png), read_file(input));
}

TEST_F(PlotCommandTest, HelpDescribesTheOptions) {
  const ProgramResult run = run_plot({"--help"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_NE(run.out.find("usage: kinepost-cli plot SOLUTION_FILE"), std::string::npos);
  EXPECT_NE(run.out.find("--kind"), std::string::npos);
  EXPECT_NE(run.out.find("4 no position data, 5 picture cannot be written"), std::string::npos);
}

}  // namespace
}  // namespace kinepost
