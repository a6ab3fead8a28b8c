// The base position from an observation header's APPROX POSITION XYZ line,
// RINEX 2 and 3, with the faults a header can have.
#include "postproc/header_position.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "tests/support/data_dir.hpp"

namespace kinepost {
namespace {

// Builds one header line with the label starting at column 61, where RINEX puts it. The content is
// passed by value so that it can be resized here.
std::string line(std::string content, const std::string& label) {
  // Pads short content with blanks and would cut anything longer than 60 characters, so the label
  // cannot shift.
  content.resize(60, ' ');
  return content + label + "\n";
}

// The strings of a file are built in the order they stand, so the line helper and these parts can
// be joined freely in the cases below.
const std::string RINEX2_START =
    line("     2.11           OBSERVATION DATA    G (GPS)", "RINEX VERSION / TYPE") +
    line("EBRE", "MARKER NAME");
const std::string RINEX3_START =
    line("     3.04           OBSERVATION DATA    M: Mixed", "RINEX VERSION / TYPE") +
    line("TLSE", "MARKER NAME");
// Three fields of 14 characters make 42, padded to 60. With the 19 characters of the label the
// line is 79 long before its newline, which is why the cases below cut it at 79 or at size minus 1
// to put another line end on it.
const std::string POSITION =
    line("  4833520.3800    41536.8300  4147461.2800", "APPROX POSITION XYZ");
const std::string END = line("", "END OF HEADER");

struct Case {
  const char* name;
  std::string text;
  const char* reason;  // empty: the position above is read
};

// Runs each text through the parser and checks both results together: the returned reason, and
// what happened to the output array.
TEST(HeaderPosition, ReadsTheLineOrNamesTheReason) {
  // The texts differ from a good header in one respect each. The position after END OF HEADER must
  // not be found, and a label that follows the numbers directly, at column 44 instead of 61, does
  // not count as a label.
  const Case cases[] = {
      {"rinex2", RINEX2_START + POSITION + END + " 02  1 30  0  0  0.0000000  0  1G01\n", ""},
      {"rinex3",
       RINEX3_START + POSITION + line("G    4 C1C L1C C2W L2W", "SYS / # / OBS TYPES") + END, ""},
      {"crlf_line_ends",
       "     3.05           OBSERVATION DATA    M                   RINEX VERSION / TYPE\r\n" +
           POSITION.substr(0, POSITION.size() - 1) + "\r\n" + END,
       ""},
      {"label_with_trailing_blanks", RINEX2_START + POSITION.substr(0, 79) + "   \n" + END, ""},
      {"missing", RINEX2_START + END, "no APPROX POSITION XYZ line in the header"},
      {"only_after_the_header", RINEX2_START + END + POSITION,
       "no APPROX POSITION XYZ line in the header"},
      {"zero",
       RINEX3_START + line("        0.0000        0.0000        0.0000", "APPROX POSITION XYZ") +
           END,
       "APPROX POSITION XYZ is zero"},
      {"blank_field",
       RINEX2_START + line("  4833520.3800                  4147461.2800", "APPROX POSITION XYZ") +
           END,
       "APPROX POSITION XYZ does not hold three numbers"},
      {"letters",
       RINEX2_START + line("  4833520.3800    41536.83xx  4147461.2800", "APPROX POSITION XYZ") +
           END,
       "APPROX POSITION XYZ does not hold three numbers"},
      {"not_finite",
       RINEX2_START + line("           nan    41536.8300  4147461.2800", "APPROX POSITION XYZ") +
           END,
       "APPROX POSITION XYZ does not hold three numbers"},
      {"label_elsewhere",
       RINEX2_START + "  4833520.3800    41536.8300  4147461.2800 APPROX POSITION XYZ\n" + END,
       "no APPROX POSITION XYZ line in the header"},
      {"empty", "", "no APPROX POSITION XYZ line in the header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts from values that are neither zero nor the expected position, so that a write on a
    // failing case shows up.
    std::array<double, 3> position = {1.0, 2.0, 3.0};
    const std::string reason = header_position_of_text(c.text, position);
    EXPECT_EQ(reason, c.reason);
    if (reason.empty()) {
      // Exact comparison holds because 4833520.3800 in the text and 4833520.38 here round to the
      // same double.
      EXPECT_EQ(position, (std::array<double, 3>{4833520.38, 41536.83, 4147461.28}));
    } else {
      EXPECT_EQ(position, (std::array<double, 3>{1.0, 2.0, 3.0}));  // untouched
    }
  }
}

// Covers the file layer over the text parser: a good file, then the same path once it is gone.
TEST(HeaderPosition, FromAFile) {
  // The process id keeps test processes running at the same time from sharing the file.
  const auto path = std::filesystem::temp_directory_path() /
                    ("kinepost-header-position-" + std::to_string(::getpid()) + ".05o");
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the file is read.
  std::ofstream(path, std::ios::binary) << RINEX2_START << POSITION << END;
  std::array<double, 3> position{};
  EXPECT_EQ(read_header_position(path.string(), position), "");
  EXPECT_EQ(position[2], 4147461.28);
  // Removing the file both cleans up and sets up the next check, which needs a path that does not
  // exist.
  std::filesystem::remove(path);
  EXPECT_EQ(read_header_position(path.string(), position), "cannot open the file");
}

// Compressed and Compact RINEX files give the header of their plain twins:
// the Hatanaka pairs of RINEX 2 and 3, and a gzip copy made here.
TEST(HeaderPosition, CompressedAndCompactRinex) {
  // Each pair is a Compact RINEX file and its plain twin; the upper and lower case extensions are
  // both covered.
  const std::pair<const char*, const char*> pairs[] = {
      {"ACOR00ESP_R_20213550000_01D_30S_MO.crx", "ACOR00ESP_R_20213550000_01D_30S_MO.rnx"},
      {"DUTH0630.22D", "DUTH0630.22O"},
      {"flrs0010.12d", "flrs0010.12o"},
  };
  for (const auto& [compact, plain] : pairs) {
    SCOPED_TRACE(compact);
    KINEPOST_REQUIRE_DATA(compact_path,
                          std::string("E2_rinex3_reader_cases/hatanaka_pairs/") + compact);
    KINEPOST_REQUIRE_DATA(plain_path,
                          std::string("E2_rinex3_reader_cases/hatanaka_pairs/") + plain);
    std::array<double, 3> from_compact{}, from_plain{};
    // The plain file is the reference for the comparisons below, so the test stops if it cannot be
    // read.
    ASSERT_EQ(read_header_position(plain_path.string(), from_plain), "");
    // The Earth's radius is at least about 6.35e6 m, so a station must lie farther out than this.
    // Without the check two arrays left at zero would compare equal.
    EXPECT_GT(std::hypot(from_plain[0], from_plain[1], from_plain[2]), 6.3e6);
    EXPECT_EQ(read_header_position(compact_path.string(), from_compact), "");
    EXPECT_EQ(from_compact, from_plain);
    // One pair is enough for the gzip check; the others go on to the next round here.
    if (std::string(compact).rfind("ACOR", 0) != 0) continue;
    const auto gz = std::filesystem::temp_directory_path() /
                    ("kinepost-header-" + std::to_string(::getpid()) + ".crx.gz");
    // The -c option writes to standard output, so the data file itself is left as it is. The
    // quotes keep blanks in the paths from splitting them.
    const std::string command =
        "gzip -c '" + compact_path.string() + "' > '" + gz.string() + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0) GTEST_SKIP() << "gzip not available";
    std::array<double, 3> from_gzip{};
    EXPECT_EQ(read_header_position(gz.string(), from_gzip), "");
    EXPECT_EQ(from_gzip, from_plain);
    std::filesystem::remove(gz);
  }
}

}  // namespace
}  // namespace kinepost
