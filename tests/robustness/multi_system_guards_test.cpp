// Multi-system input that needs the user's attention, run end to end
// through kinepost-cli on the simulator's five-system excerpt
// (fixtures/multi_system, scripts/multi-system-fixtures.sh), each case one
// change to the files: a chosen system without ephemerides or without rover
// observations, satellite numbers beyond their system's slots in the
// observations and in the navigation file, GLONASS frequency channels out
// of range in the navigation file and in the observation header, a system
// with a single satellite, too few satellites, a mask above them all,
// observations of another day than the ephemerides. Each case checks the
// exit status, every message and the satellites the solutions used.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/tests/cli_run.hpp"

namespace kinepost {
namespace {

namespace ts = cli::test_support;

const std::string FIXTURES = std::string(KINEPOST_ROBUSTNESS_FIXTURES) + "/multi_system/";

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + '\n';
  return text;
}

bool after_header(const std::vector<std::string>& lines, std::size_t i) {
  for (std::size_t k = 0; k < i; ++k) {
    if (lines[k].find("END OF HEADER") != std::string::npos) return true;
  }
  return false;
}

// The observation text without the satellite lines of the named
// satellites, each epoch line's count set to what is left.
std::string drop_satellites(const std::string& text, const std::set<std::string>& dropped) {
  std::vector<std::string> lines = lines_of(text), out;
  std::size_t epoch_line = 0;
  int count = 0;
  const auto close_epoch = [&] {
    if (epoch_line == 0) return;
    std::array<char, 8> digits{};
    std::snprintf(digits.data(), digits.size(), "%3d", count);
    out[epoch_line].replace(32, 3, digits.data());
  };
  bool body = false;
  for (const std::string& line : lines) {
    if (!body) {
      out.push_back(line);
      body = line.find("END OF HEADER") != std::string::npos;
      continue;
    }
    if (line.rfind(">", 0) == 0) {
      close_epoch();
      epoch_line = out.size();
      count = 0;
      out.push_back(line);
      continue;
    }
    if (dropped.count(line.substr(0, 3)) != 0) continue;
    ++count;
    out.push_back(line);
  }
  close_epoch();
  return joined(out);
}

// The navigation text without the records whose satellite name starts with
// one of the prefixes ("E" for every Galileo record, "R05" for one).
std::string drop_records(const std::string& text, const std::vector<std::string>& prefixes) {
  const std::vector<std::string> lines = lines_of(text);
  std::vector<std::string> out;
  bool dropping = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (after_header(lines, i) && !line.empty() && line[0] != ' ') {
      dropping = false;
      for (const std::string& p : prefixes) dropping = dropping || line.rfind(p, 0) == 0;
    }
    if (!dropping) out.push_back(line);
  }
  return joined(out);
}

// Every body line starting with from (a satellite name) starts with to.
std::string rename_satellite(const std::string& text, const std::string& from,
                             const std::string& to) {
  std::vector<std::string> lines = lines_of(text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (after_header(lines, i) && lines[i].rfind(from, 0) == 0) lines[i].replace(0, 3, to);
  }
  return joined(lines);
}

// The frequency channel (third line, last field) of every record of a
// GLONASS slot set to value (a D19.12 field).
std::string set_glonass_channel(const std::string& text, const std::string& slot,
                                const std::string& value) {
  std::vector<std::string> lines = lines_of(text);
  for (std::size_t i = 0; i + 2 < lines.size(); ++i) {
    if (after_header(lines, i) && lines[i].rfind(slot + " ", 0) == 0) {
      lines[i + 2].replace(61, 19, value);
    }
  }
  return joined(lines);
}

// Every epoch line of the observations moved from date from to date to.
std::string shift_epoch_dates(const std::string& text, const std::string& from,
                              const std::string& to) {
  std::vector<std::string> lines = lines_of(text);
  for (std::string& line : lines) {
    if (line.rfind("> " + from, 0) == 0) line.replace(2, to.size(), to);
  }
  return joined(lines);
}

// One text replaced in the header.
std::string replace_once(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

using Change = std::function<std::string(const std::string&)>;
const Change UNCHANGED = [](const std::string& t) { return t; };

struct GuardCase {
  const char* name;
  Change rover, nav;
  std::vector<std::string> args;       // after ROVER NAV
  int status;                          // exit status
  std::vector<std::string> messages;   // each a line of stderr
  std::vector<std::string> fragments;  // each found in stderr
  int satellites;                      // ns of every solution line; -1: none written
  std::string mode = "single";         // any other: the base file is given too
};
void PrintTo(const GuardCase& c, std::ostream* os) { *os << c.name; }

// Of the seven GPS satellites of the excerpt one is below the default 10
// degree mask.
constexpr int GPS_USED = 6;
const char* const DAMAGED_TWO = "navigation file : 2 damaged records read past";
const char* const BEYOND_SLOTS =
    "warning : satellite numbers beyond their system's slots, read past : ";

std::vector<GuardCase> guard_cases() {
  const Change no_galileo = [](const std::string& t) { return drop_records(t, {"E"}); };
  return {
      {"galileo_without_ephemeris",
       UNCHANGED,
       no_galileo,
       {"--systems", "G,E"},
       0,
       {"warning : no ephemeris of E (Galileo) in the navigation files : positioning goes on "
        "without it"},
       {},
       GPS_USED},
      {"no_chosen_system_with_ephemeris",
       UNCHANGED,
       [](const std::string& t) {
         return drop_records(t, {"E", "C"});
       },
       {"--systems", "E,C"},
       4,
       {"error : no navigation message : no ephemeris of E (Galileo), C (BeiDou)"},
       {},
       -1},
      {"qzss_without_rover_observation",
       [](const std::string& t) {
         return drop_satellites(t, {"J01", "J02"});
       },
       UNCHANGED,
       {"--systems", "G,J"},
       0,
       {"warning : no rover observation of J (QZSS)"},
       {},
       GPS_USED},
      // R30, E40, C70 and J11 read past; QZSS keeps J01 alone and is left
      // out: GPS, 2 GLONASS, 2 Galileo, 3 BeiDou.
      {"observed_numbers_beyond_slots",
       [](const std::string& t) {
         return rename_satellite(
             rename_satellite(rename_satellite(rename_satellite(t, "E03", "E40"), "C23", "C70"),
                              "R05", "R30"),
             "J02", "J11");
       },
       UNCHANGED,
       {"--systems", "G,R,E,C,J"},
       0,
       {std::string(BEYOND_SLOTS) + "R30, E40, C70, J11"},
       {},
       GPS_USED + 2 + 2 + 3},
      {"navigation_numbers_beyond_slots",
       UNCHANGED,
       [](const std::string& t) {
         return rename_satellite(rename_satellite(t, "E03", "E40"), "C23", "C70");
       },
       {"--systems", "G,E,C"},
       0,
       {DAMAGED_TWO},
       {"2 records of a satellite beyond its system's numbers or a GLONASS channel beyond -7..+6 "
        "read past : E40, C70"},
       GPS_USED + 2 + 3},
      {"glonass_channel_out_of_range_in_navigation",
       UNCHANGED,
       [](const std::string& t) { return set_glonass_channel(t, "R05", " 0.900000000000D+01"); },
       {"--systems", "G,R"},
       0,
       {DAMAGED_TWO},
       {"2 records of a satellite beyond its system's numbers or a GLONASS channel beyond -7..+6 "
        "read past : R05 channel 9"},
       GPS_USED + 2},
      {"glonass_channel_out_of_range_in_header",
       [](const std::string& t) {
         return replace_once(replace_once(t, "R05  1 ", "R05  9 "), "R24  2 ", "R30  2 ");
       },
       UNCHANGED,
       {"--systems", "G,R"},
       0,
       {},
       {"GLONASS SLOT / FRQ # : 2 entries passed over (slot beyond 1-27 or channel beyond -7..+6) "
        ": R05  9, R30  2"},
       GPS_USED + 3},
      // A system with one satellite only adds its own clock: left out.
      {"single_galileo_satellite",
       [](const std::string& t) {
         return drop_satellites(t, {"E04", "E09"});
       },
       UNCHANGED,
       {"--systems", "G,E"},
       0,
       {},
       {},
       GPS_USED},
      {"only_single_satellite_systems",
       [](const std::string& t) {
         return drop_satellites(t, {"E04", "E09", "J02"});
       },
       UNCHANGED,
       {"--systems", "E,J"},
       7,
       {"error : no solution : fewer satellites with a usable ephemeris than a solution of the "
        "systems E,J needs (3 plus one per system, a system with a single satellite left out)"},
       {},
       -1},
      {"too_few_glonass_satellites",
       UNCHANGED,
       UNCHANGED,
       {"--systems", "R"},
       7,
       {"error : no solution : fewer satellites with a usable ephemeris than a solution of the "
        "systems R needs (3 plus one per system, a system with a single satellite left out)"},
       {},
       -1},
      {"every_satellite_below_the_mask",
       UNCHANGED,
       UNCHANGED,
       {"--systems", "E,C", "--elmask", "89"},
       7,
       {"error : no solution : every satellite below the elevation mask (89.0 deg)"},
       {},
       -1},
      {"observations_of_another_day",
       [](const std::string& t) { return shift_epoch_dates(t, "2024 03 14", "2024 03 17"); },
       UNCHANGED,
       {"--systems", "E,C"},
       7,
       {"error : no solution : no ephemeris within the validity window of the observations "
        "(systems E,C)"},
       {},
       -1},
      {"galileo_without_ephemeris_kinematic",
       UNCHANGED,
       no_galileo,
       {"--systems", "G,E"},
       0,
       {"warning : no ephemeris of E (Galileo) in the navigation files : positioning goes on "
        "without it"},
       {},
       GPS_USED,
       "kinematic"},
      // A GPS-only run says nothing of the other systems' numbers.
      {"gps_only_run_unchanged",
       [](const std::string& t) { return rename_satellite(t, "E03", "E40"); },
       no_galileo,
       {"--systems", "G"},
       0,
       {},
       {},
       GPS_USED},
  };
}

class MultiSystemGuard : public ::testing::TestWithParam<GuardCase> {};

TEST_P(MultiSystemGuard, EndsOrWarnsAsTheUserNeeds) {
  const GuardCase& c = GetParam();
  const ts::ScratchDir scratch;
  const std::string rover = scratch.file("ROVR00SIM_R_20240740300_01M_30S_MO.rnx");
  const std::string nav = scratch.file("ROVR00SIM_R_20240740300_01M_MN.rnx");
  const std::string out = scratch.file("out.pos");
  const auto write = [](const std::string& path, const std::string& text) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  };
  write(rover, c.rover(ts::read_text(FIXTURES + "multi_rover.rnx")));
  write(nav, c.nav(ts::read_text(FIXTURES + "multi_nav.rnx")));
  std::vector<std::string> args{rover, nav};
  if (c.mode != "single") args.push_back(FIXTURES + "multi_base.rnx");
  args.insert(args.end(), {"--mode", c.mode, "-o", out});
  args.insert(args.end(), c.args.begin(), c.args.end());
  const ts::CliResult r = ts::run_program(KINEPOST_CLI_PATH, args, scratch);

  EXPECT_EQ(r.status, c.status) << r.err;
  const std::vector<std::string> messages = lines_of(r.err);
  for (const std::string& m : messages) {
    bool expected = false;
    for (const std::string& want : c.messages) expected = expected || m == want;
    bool fragment = false;
    for (const std::string& f : c.fragments) fragment = fragment || m.find(f) != std::string::npos;
    EXPECT_TRUE(expected || fragment) << "unexpected message: " << m;
  }
  for (const std::string& want : c.messages) {
    EXPECT_NE(r.err.find(want + "\n"), std::string::npos) << "missing: " << want << "\n" << r.err;
  }
  for (const std::string& f : c.fragments) {
    EXPECT_NE(r.err.find(f), std::string::npos) << "missing: " << f << "\n" << r.err;
  }
  int solutions = 0;
  for (const std::string& line : lines_of(ts::read_text(out))) {
    if (line.empty() || line[0] == '%') continue;
    ++solutions;
    std::istringstream fields(line);
    double sow = 0, lat = 0, lon = 0, h = 0;
    int q = 0, ns = 0;
    fields >> sow >> lat >> lon >> h >> q >> ns;
    EXPECT_EQ(ns, c.satellites) << line;
  }
  EXPECT_EQ(solutions, c.satellites < 0 ? 0 : 2);
}

INSTANTIATE_TEST_SUITE_P(Cases, MultiSystemGuard, ::testing::ValuesIn(guard_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kinepost
