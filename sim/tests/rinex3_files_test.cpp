// The simulator's RINEX 3.04 output: long file names, the header records of
// the format, and the same numbers as the RINEX 2.11 files of the same
// scenario and seed, field by field (an independent reading of both files
// by column, not through the project's reader).
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "sim/rinex3_writer.hpp"
#include "sim/simulator.hpp"

namespace kinepost::sim {
namespace {

namespace fs = std::filesystem;

std::string slurp(const std::string& path) {
  // Binary mode keeps the bytes as written, so a stray carriage return would stay in the text and
  // show up in the comparisons.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // getline drops the newline and adds no empty line for the one that ends the file, so the
  // parsers can run to lines.size() and take each line as data.
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// The start is year, month, day, hour, minute, second; the name carries it as year, day of year,
// hour and minute, so 2024-12-31 23:59 becomes 20243662359, day 366 of a leap year.
struct NameCase {
  std::array<double, 6> start;
  double period_s, interval_s;
  const char* name;
};

TEST(Rinex3LongName, StartPeriodAndInterval) {
  // The cases pin the choice of unit and the rounding up. 5400 s stays 90M because it is no whole
  // number of hours, 6000 s is 100 minutes, too many for two digits, and becomes 02H, 100 hours
  // become 05D, and 20 s still gives 01M. Intervals below a second are named as a rate: 0.05 s is
  // 20Z, and 0.5 s is 02Z. 150 s exceeds 99S and rounds up to 03M.
  const NameCase cases[] = {
      {{2024, 3, 14, 3, 0, 0}, 600, 1, "ROVR00SIM_R_20240740300_10M_01S_MO.rnx"},
      {{2024, 3, 14, 3, 0, 0}, 3600, 30, "ROVR00SIM_R_20240740300_01H_30S_MO.rnx"},
      {{2024, 12, 31, 23, 59, 0}, 86400, 1, "ROVR00SIM_R_20243662359_01D_01S_MO.rnx"},
      {{2023, 12, 31, 0, 0, 0}, 7 * 86400, 30, "ROVR00SIM_R_20233650000_07D_30S_MO.rnx"},
      {{2024, 1, 1, 0, 0, 0}, 5400, 0.1, "ROVR00SIM_R_20240010000_90M_10Z_MO.rnx"},
      {{2024, 1, 1, 0, 0, 0}, 6000, 0.05, "ROVR00SIM_R_20240010000_02H_20Z_MO.rnx"},
      {{2024, 1, 1, 0, 0, 0}, 20, 0.5, "ROVR00SIM_R_20240010000_01M_02Z_MO.rnx"},
      {{2024, 1, 1, 0, 0, 0}, 7200, 120, "ROVR00SIM_R_20240010000_02H_02M_MO.rnx"},
      {{2024, 1, 1, 0, 0, 0}, 7200, 90, "ROVR00SIM_R_20240010000_02H_90S_MO.rnx"},
      {{2024, 1, 1, 0, 0, 0}, 36 * 3600, 150, "ROVR00SIM_R_20240010000_36H_03M_MO.rnx"},
      {{2024, 1, 1, 0, 0, 0}, 100 * 3600, 1, "ROVR00SIM_R_20240010000_05D_01S_MO.rnx"},
  };
  for (const NameCase& c : cases) {
    EXPECT_EQ(rinex3_long_name("ROVR00SIM", c.start, c.period_s, c.interval_s, "MO"), c.name);
  }
}

// One simulation written in both versions.
class BothVersions : public ::testing::Test {
 protected:
  void write(const std::string& preset, bool p1) {
    // The process id keeps test processes running at the same time out of each other's
    // directories.
    dir_ = fs::temp_directory_path() / ("kinepost-sim3-" + std::to_string(::getpid()));
    // This also deletes what an earlier write() of the same test produced, so a test must read the
    // files it needs before calling write() again.
    fs::remove_all(dir_);
    Scenario s;
    ASSERT_EQ(preset_scenario(preset, s), 0);
    s.write_p1 = p1;
    std::string error;
    ASSERT_EQ(simulate(s, (dir_ / "r2").string(), 7, v2_, error), 0) << error;
    // Only the version and the output directory change between the runs; scenario and seed 7 stay,
    // so a difference in the numbers comes from the writing and not from the simulated data.
    s.rinex_version = 3;
    ASSERT_EQ(simulate(s, (dir_ / "r3").string(), 7, v3_, error), 0) << error;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
  SimFiles v2_, v3_;
};

using EpochKey = std::tuple<int, int, int, int, int, std::string, int>;  // y m d h min sec prn

// The observation fields (16 characters each, blank-padded) per epoch and
// satellite of a RINEX 2.11 file written with `codes` codes.
std::map<EpochKey, std::vector<std::string>> rinex2_fields(const std::string& text, int codes) {
  std::map<EpochKey, std::vector<std::string>> out;
  const auto lines = lines_of(text);
  std::size_t k = 0;
  while (k < lines.size() && lines[k].find("END OF HEADER") == std::string::npos) ++k;
  ++k;
  // A RINEX 2 line holds five observations, rounded up here: 4 or 5 codes take one line per
  // satellite, 6 would take two.
  const int lines_per_sat = (codes + 4) / 5;
  while (k < lines.size()) {
    const std::string& e = lines[k];
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, n = 0;
    EXPECT_EQ(std::sscanf(e.c_str(), "%d %d %d %d %d", &y, &mo, &d, &h, &mi), 5) << e;
    // The seconds stay text, eleven characters in both formats, so the keys match only if both
    // files print the same digits.
    const std::string sec = e.substr(15, 11);
    n = std::stoi(e.substr(29, 3));
    std::vector<int> prns;
    for (int i = 0; i < n; ++i) {
      const std::string& line = lines[k + static_cast<std::size_t>(i / 12)];
      // Each satellite takes three columns from column 32, a system letter and two digits, twelve
      // to a line. The thirteenth (i = 12) is therefore read from the next line at column 33
      // again.
      prns.push_back(std::stoi(line.substr(33 + static_cast<std::size_t>(i % 12) * 3, 2)));
    }
    // Steps over the epoch line and its continuation lines: 12 satellites take one line, 13 take
    // two.
    k += static_cast<std::size_t>((n + 11) / 12);
    for (int prn : prns) {
      std::string all;
      for (int l = 0; l < lines_per_sat; ++l) {
        std::string line = lines[k++];
        // Five fields of 16 characters fill 80 columns. Padding a line whose trailing blanks were
        // left out keeps the fields of a following line at multiples of 16.
        line.resize(80, ' ');
        all += line;
      }
      std::vector<std::string> fields;
      for (int c = 0; c < codes; ++c)
        fields.push_back(all.substr(static_cast<std::size_t>(c) * 16, 16));
      // The two-digit year is widened to match the four digits of a RINEX 3 epoch, since the year
      // is part of the key.
      out[{2000 + y, mo, d, h, mi, sec, prn}] = fields;
    }
  }
  return out;
}

std::map<EpochKey, std::vector<std::string>> rinex3_fields(const std::string& text, int codes) {
  std::map<EpochKey, std::vector<std::string>> out;
  const auto lines = lines_of(text);
  std::size_t k = 0;
  while (k < lines.size() && lines[k].find("END OF HEADER") == std::string::npos) ++k;
  ++k;
  while (k < lines.size()) {
    const std::string& e = lines[k++];
    EXPECT_EQ(e.substr(0, 2), "> ") << e;
    EXPECT_EQ(e.size(), 35u) << e;  // no clock offset field
    int y = 0, mo = 0, d = 0, h = 0, mi = 0;
    EXPECT_EQ(std::sscanf(e.c_str() + 1, "%d %d %d %d %d", &y, &mo, &d, &h, &mi), 5) << e;
    EXPECT_EQ(e.substr(31, 1), "0") << e;  // epoch flag
    const std::string sec = e.substr(18, 11);
    const int n = std::stoi(e.substr(32, 3));
    for (int i = 0; i < n; ++i) {
      std::string line = lines[k++];
      EXPECT_EQ(line[0], 'G') << line;
      const int prn = std::stoi(line.substr(1, 2));
      // RINEX 3 puts all codes of a satellite on one line after the three-character satellite
      // name, 83 columns for five codes. The padding makes left-out trailing fields blank, as in
      // the RINEX 2 reading.
      line.resize(3 + static_cast<std::size_t>(codes) * 16, ' ');
      std::vector<std::string> fields;
      for (int c = 0; c < codes; ++c)
        fields.push_back(line.substr(3 + static_cast<std::size_t>(c) * 16, 16));
      out[{y, mo, d, h, mi, sec, prn}] = fields;
    }
  }
  return out;
}

// The value fields of a navigation file: per record, the text after the
// epoch of the first line and after the indent of the orbit lines.
std::vector<std::string> navigation_values(const std::string& text, std::size_t first,
                                           std::size_t indent) {
  std::vector<std::string> values;
  const auto lines = lines_of(text);
  std::size_t k = 0;
  while (k < lines.size() && lines[k].find("END OF HEADER") == std::string::npos) ++k;
  // The increment in the condition steps off the END OF HEADER line first, so n = 0 is the first
  // line of the first record.
  for (std::size_t n = 0; ++k < lines.size(); ++n) {
    const std::string& line = lines[k];
    // A GPS record has eight lines: one with the satellite, epoch and clock terms, then seven
    // orbit lines.
    if (n % 8 == 0) {
      values.push_back(line.substr(first));
    } else {
      values.push_back(line.substr(indent));
      EXPECT_EQ(line.substr(0, indent), std::string(indent, ' ')) << line;
    }
  }
  return values;
}

std::string header_value(const std::string& text, const std::string& label) {
  for (const auto& line : lines_of(text)) {
    // Labels start at column 60 and must match to the end of the line, so a longer label with the
    // same beginning is not taken.
    if (line.size() > 60 && line.compare(60, std::string::npos, label) == 0)
      return line.substr(0, 60);
  }
  return "(missing " + label + ")";
}

// Every observation of the slips scenario (blank L2 fields, loss-of-lock
// digits, PRN 33, a gap) and every navigation value come out the same.
TEST_F(BothVersions, SameFieldsAsRinex2) {
  write("slips", true);
  EXPECT_EQ(fs::path(v3_.rover_obs).filename(), "ROVR00SIM_R_20240740300_10M_01S_MO.rnx");
  EXPECT_EQ(fs::path(v3_.base_obs).filename(), "BASE00SIM_R_20240740300_10M_01S_MO.rnx");
  EXPECT_EQ(fs::path(v3_.navigation).filename(), "ROVR00SIM_R_20240740300_10M_01S_MN.rnx");
  for (const auto& [path2, path3] :
       {std::pair{v2_.rover_obs, v3_.rover_obs}, std::pair{v2_.base_obs, v3_.base_obs}}) {
    SCOPED_TRACE(path3);
    const std::string t2 = slurp(path2), t3 = slurp(path3);
    const auto f2 = rinex2_fields(t2, 5);
    const auto f3 = rinex3_fields(t3, 5);
    // Keeps two empty maps from passing as equal; over ten minutes at 1 s it asks for more than
    // eight satellites per epoch on average.
    EXPECT_GT(f2.size(), 5000u);
    // Compares keys as well as fields, so an epoch or satellite present in only one file fails
    // too. It also needs both files to list their codes in the same order.
    EXPECT_EQ(f2, f3);
    for (const char* label : {"APPROX POSITION XYZ", "TIME OF FIRST OBS", "TIME OF LAST OBS",
                              "INTERVAL", "MARKER NAME", "LEAP SECONDS"}) {
      EXPECT_EQ(header_value(t3, label), header_value(t2, label)) << label;
    }
    EXPECT_EQ(header_value(t3, "RINEX VERSION / TYPE"),
              "     3.04           OBSERVATION DATA    G: GPS              ");
    EXPECT_EQ(header_value(t3, "SYS / # / OBS TYPES"),
              "G    5 C1C C1W C2W L1C L2W                                  ");
    EXPECT_NE(t3.find("G L2W  0.00000"), std::string::npos);
  }
  const std::string n2 = slurp(v2_.navigation), n3 = slurp(v3_.navigation);
  // The RINEX 3 satellite letter and four-digit year, less the seconds decimal, move the values
  // one column right: 23 against 22 on the first line, 4 against 3 on the others.
  EXPECT_EQ(navigation_values(n3, 23, 4), navigation_values(n2, 22, 3));
  EXPECT_EQ(header_value(n3, "RINEX VERSION / TYPE"),
            "     3.04           N: GNSS NAV DATA    G: GPS              ");
  const auto alpha2 = header_value(n2, "ION ALPHA"), beta2 = header_value(n2, "ION BETA");
  // The four coefficients are 12 characters each after two blanks in RINEX 2. With the five
  // characters of "GPSA " and seven blanks they fill the 60 columns before the label.
  EXPECT_NE(n3.find("GPSA " + alpha2.substr(2, 48) + "       IONOSPHERIC CORR"), std::string::npos);
  EXPECT_NE(n3.find("GPSB " + beta2.substr(2, 48) + "       IONOSPHERIC CORR"), std::string::npos);
  // The leading newline ties the match to the start of a line, where a navigation record begins.
  EXPECT_NE(n3.find("\nG33 2024 03 14 "), std::string::npos);
  // the truth is the same but for the names of the files it belongs to
  const auto truth2 = lines_of(slurp(v2_.truth)), truth3 = lines_of(slurp(v3_.truth));
  ASSERT_EQ(truth2.size(), truth3.size());
  for (std::size_t k = 0; k < truth2.size(); ++k) {
    // rfind with position 0 tests only the start of the line.
    if (truth2[k].rfind("% inputs", 0) == 0) {
      EXPECT_EQ(truth3[k],
                "% inputs    : ROVR00SIM_R_20240740300_10M_01S_MO.rnx "
                "ROVR00SIM_R_20240740300_10M_01S_MN.rnx BASE00SIM_R_20240740300_10M_01S_MO.rnx");
      continue;
    }
    EXPECT_EQ(truth3[k], truth2[k]);
  }
}

// Without P1 four codes; the static base and rover are GEODETIC markers,
// a moving rover a GROUND_CRAFT.
TEST_F(BothVersions, CodesAndMarkerTypes) {
  write("short-static", false);
  // Held as text because the second write() below removes this file and replaces the paths in v3_.
  const std::string rover = slurp(v3_.rover_obs);
  EXPECT_EQ(header_value(rover, "SYS / # / OBS TYPES"),
            "G    4 C1C C2W L1C L2W                                      ");
  EXPECT_EQ(header_value(rover, "MARKER TYPE").substr(0, 12), "GEODETIC    ");
  EXPECT_EQ(rinex2_fields(slurp(v2_.rover_obs), 4), rinex3_fields(rover, 4));
  write("short-kinematic", false);
  EXPECT_EQ(header_value(slurp(v3_.rover_obs), "MARKER TYPE").substr(0, 12), "GROUND_CRAFT");
  EXPECT_EQ(header_value(slurp(v3_.base_obs), "MARKER TYPE").substr(0, 12), "GEODETIC    ");
}

}  // namespace
}  // namespace kinepost::sim
