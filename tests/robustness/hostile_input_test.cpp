// Whole driver runs on hostile input: files that are empty, binary junk,
// mislabelled, cut short, with endless lines, NUL bytes, numbers that are no
// numbers (1e400, NaN) in every field, absurd counts, dates and PRNs. Each
// run must end with the driver's code for what is missing (-3, -4, -5) and
// its message, writing nothing, or with 0 and a solution file that holds
// nothing false: every number finite and in range, no line for an epoch the
// damage removed, and every position where the receiver really was.
//
// The hostile files are made in the test from the Aalborg pair (two
// receivers 8 m apart, 23 epochs of 1 s, 7 satellites, and their broadcast
// ephemerides), damaged field by field.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/frontend.hpp"
#include "hostile_files.hpp"
#include "postproc/driver.hpp"
#include "support/data_dir.hpp"

namespace kinepost::robustness {
namespace {

namespace fs = std::filesystem;

// The Aalborg rover's position (WGS84 latitude, longitude in degrees,
// ellipsoidal height in m): the mean of its fixed kinematic solutions, good
// to a centimetre. Single-point solutions of the undamaged files scatter by
// a few metres; a solution farther than MAX_ERROR_M is taken as made from
// garbage.
constexpr double ROVER_LAT = 57.015503795;
constexpr double ROVER_LON = 9.987799128;
constexpr double ROVER_HEIGHT = 48.58;
constexpr double MAX_ERROR_M = 100.0;

// The rover's epochs lie on whole seconds 207600 ... 207622 of GPS week
// 1130; a solution is stamped with the epoch's time less the receiver clock
// offset (well below a millisecond for this receiver).
constexpr double FIRST_EPOCH_SOW = 207600.0;
constexpr int EPOCHS = 23;

const char* const ROVER_FILE = "A1_aalborg_8m_2001247/site247j.01o";
const char* const BASE_FILE = "A1_aalborg_8m_2001247/site24~1.01o";
const char* const NAV_FILE = "A1_aalborg_8m_2001247/site247j.01n";

// The three input texts of a run, before or after damage.
struct Texts {
  std::string rover, nav, base;
};

// What a run did: its result, the messages shown and the file written.
struct RunResult {
  int code = 0;
  std::vector<std::string> messages;
  bool output_written = false;
  std::string output;
};

// The output forms a case is run in: the latitude/longitude/height form
// forward, X/Y/Z backward and NMEA GGA combined, so every writer and every
// pass direction meets the damage.
struct OutputForm {
  const char* name;
  int output_format;
  int solution_type;
};
constexpr OutputForm FORMS[] = {{"llh_forward", 0, 0},
                                {"xyz_backward", 1, 1},
                                {"gga_combined", 2, 2}};

// Writes a run's input files into the test's own folder and runs the driver.
class HostileRun {
 public:
  fs::path file(const std::string& name, const std::string& text) const {
    const fs::path path = folder_.path() / name;
    write_text(path, text);
    return path;
  }

  // One driver run over the given paths with the options; the output file
  // is removed first so that "nothing written" can be seen.
  RunResult run(const ProcOptions& options, const std::vector<fs::path>& paths) const {
    RunResult result;
    const fs::path out = folder_.path() / "out.pos";
    fs::remove(out);
    std::vector<std::string> inputs;
    for (const fs::path& p : paths) inputs.push_back(p.string());
    {
      const ScopedFrontEnd front({[&result](const std::string& m) { result.messages.push_back(m); },
                                  [](int) { return 0; }});
      result.code = postprocess_files(options, inputs, out.string());
    }
    result.output_written = fs::exists(out);
    if (result.output_written) result.output = read_text(out);
    return result;
  }

 private:
  TestFolder folder_;
};

ProcOptions options_for(int mode, const OutputForm& form) {
  ProcOptions options;
  options.mode = mode;
  options.frequency_count = 2;
  options.output_format = form.output_format;
  options.solution_type = form.solution_type;
  return options;
}

const char* message_of(int code) {
  switch (code) {
    case RUN_NO_OBSERVATIONS: return "error : no observation data";
    case RUN_NO_NAVIGATION: return "error : no navigation message";
    case RUN_NO_REFERENCE: return "error : no reference position";
    case RUN_BAD_FILE_NAMES: return "error : input file is a folder : ";
    default: return "";
  }
}

// What a case allows: the driver results, and for a result of 0 the number
// of solution lines (min_lines to max_lines) and the epochs (index
// 0..22) that must have no line because the damage removed them.
struct Expectation {
  Expectation(std::set<int> codes_, int min_lines_ = 0, std::vector<int> removed_epochs_ = {},
              int max_lines_ = EPOCHS)
      : codes(std::move(codes_)),
        min_lines(min_lines_),
        max_lines(max_lines_),
        removed_epochs(std::move(removed_epochs_)) {}
  std::set<int> codes;
  int min_lines;
  int max_lines;
  std::vector<int> removed_epochs;
};

// A run that solves nothing in the input: it ends with RUN_NO_SOLUTION and
// a header-only file.
const Expectation NO_SOLUTION({RUN_NO_SOLUTION}, 0, {}, 0);

// Checks a run against its expectation: an error code with its message and
// no output file, 0 with a solution file that holds nothing false, or (where
// no line at all is allowed) RUN_NO_SOLUTION with the header alone and the
// message naming the cause.
void check_run(const RunResult& r, const Expectation& expected, int output_format) {
  const bool none_allowed = expected.codes.count(RUN_NO_SOLUTION) ||
                            (expected.codes.count(RUN_OK) && expected.min_lines == 0);
  ASSERT_TRUE(expected.codes.count(r.code) || (r.code == RUN_NO_SOLUTION && none_allowed))
      << "driver result " << r.code;
  if (r.code == RUN_NO_SOLUTION) {
    ASSERT_TRUE(r.output_written);
    EXPECT_TRUE(check_solution_file(r.output, output_format).empty());
    EXPECT_EQ(r.output.find('$'), std::string::npos);
    ASSERT_FALSE(r.messages.empty());
    EXPECT_EQ(r.messages.back().rfind("error : no solution : ", 0), 0u) << r.messages.back();
    return;
  }
  if (r.code != RUN_OK) {
    EXPECT_FALSE(r.output_written) << "a failed run wrote an output file";
    ASSERT_FALSE(r.messages.empty());
    if (r.code == RUN_BAD_FILE_NAMES) {  // the message ends with the folder's path
      EXPECT_EQ(r.messages.back().rfind(message_of(r.code), 0), 0u) << r.messages.back();
    } else {
      EXPECT_EQ(r.messages.back(), message_of(r.code));
    }
    return;
  }
  for (const std::string& m : r.messages) EXPECT_EQ(m.find("error"), std::string::npos) << m;
  ASSERT_TRUE(r.output_written);
  const std::vector<SolutionLine> lines = check_solution_file(r.output, output_format);
  EXPECT_FALSE(r.output.find('$') == std::string::npos && lines.empty())
      << "a run that solved nothing ended as a success";
  if (output_format == 2) {
    // GGA lines are checked for shape and checksum; count them.
    int sentences = 0;
    for (char c : r.output) sentences += c == '$';
    EXPECT_GE(sentences, expected.min_lines);
    EXPECT_LE(sentences, expected.max_lines);
    return;
  }
  EXPECT_GE(static_cast<int>(lines.size()), expected.min_lines);
  EXPECT_LE(static_cast<int>(lines.size()), expected.max_lines);
  const auto truth = ecef_of(ROVER_LAT, ROVER_LON, ROVER_HEIGHT);
  for (const SolutionLine& s : lines) {
    EXPECT_LT(distance(s.position, truth), MAX_ERROR_M) << "absurd position at " << s.time;
    const double epoch = std::round(s.time - FIRST_EPOCH_SOW);
    EXPECT_NEAR(s.time, FIRST_EPOCH_SOW + epoch, 0.01) << "no epoch at this time";
    EXPECT_TRUE(epoch >= 0 && epoch < EPOCHS) << "time outside the observations: " << s.time;
    for (const int removed : expected.removed_epochs) {
      EXPECT_NE(static_cast<int>(epoch), removed) << "a line for an epoch the damage removed";
    }
  }
}

// The undamaged Aalborg texts, or a skip when the data is absent.
#define KINEPOST_REQUIRE_AALBORG(texts)                                   \
  KINEPOST_REQUIRE_DATA(rover_path, ROVER_FILE);                          \
  KINEPOST_REQUIRE_DATA(base_path, BASE_FILE);                            \
  KINEPOST_REQUIRE_DATA(nav_path, NAV_FILE);                              \
  const Texts texts {                                                     \
    join_lines(read_lines(rover_path)), join_lines(read_lines(nav_path)), \
        join_lines(read_lines(base_path))                                 \
  }

// ---------------------------------------------------------------------------
// The table of whole-file and whole-line damage

struct HostileCase {
  const char* name;
  int mode;  // 0 single, 2 kinematic
  // Damages the texts; may also return other input lists (see inputs).
  std::function<void(Texts&)> damage;
  Expectation expected;
  // The order of the inputs as paths of rover, nav, base ('r', 'n', 'b'),
  // the test's folder ('d') or a missing file ('m'); empty: rover, nav and
  // (relative modes) base.
  std::vector<char> inputs = {};
};

std::string long_line(std::size_t size, char fill) { return std::string(size, fill); }

// Adds a line after the given one (which is a line of a parsed file).
void append_line(std::string& line, const std::string& next) {
  line += '\n';
  line += next;
}

// Inserts line after line index at of the text's lines.
void insert_line(std::string& text, std::size_t at, const std::string& line) {
  std::vector<std::string> lines = split_lines(text);
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(std::min(at, lines.size())), line);
  text = join_lines(lines);
}

void drop_end_of_header(std::string& text) {
  std::vector<std::string> lines = split_lines(text);
  std::erase_if(lines,
                [](const std::string& l) { return l.find("END OF HEADER") != std::string::npos; });
  text = join_lines(lines);
}

template <typename F>
void edit_obs(std::string& text, F edit) {
  ObsText obs = ObsText::parse(split_lines(text));
  edit(obs);
  text = obs.text();
}

template <typename F>
void edit_nav(std::string& text, F edit) {
  NavText nav = NavText::parse(split_lines(text));
  edit(nav);
  text = nav.text();
}

// Every epoch of an observation text dated in the given year (4 digits).
void set_epoch_years(std::string& text, const char* year) {
  edit_obs(text, [&](ObsText& o) {
    for (std::size_t e = 0; e < o.epochs.size(); ++e)
      o.set_time_token(static_cast<int>(e), 0, year);
  });
}

// Ephemerides whose weeks lie in 1970 (week -522) and 2100 (week 6260),
// with clock epochs in 2070 and 2000.
void move_ephemerides_to_1970_and_2100(std::string& text) {
  edit_nav(text, [](NavText& n) {
    for (std::size_t r = 0; r < n.records.size(); ++r) {
      put_field(n.records[r][0], 3, 2, r % 2 ? "70" : "00");
      n.set_value(static_cast<int>(r), 21, r % 2 ? "-522.0D+00" : "6260.0D+00");
    }
  });
}

const Expectation ALL_SOLVED{{RUN_OK}, EPOCHS, {}};

std::vector<HostileCase> hostile_cases() {
  const std::set<int> ok{RUN_OK};
  return {
      // A rover file that is empty, junk or all header gives no rover
      // record: no observation data, in every mode (in a relative mode the
      // reference station's records must never be solved as the rover's).
      {"empty_rover_single", 0, [](Texts& t) { t.rover.clear(); }, {{RUN_NO_OBSERVATIONS}}},
      {"empty_rover", 2, [](Texts& t) { t.rover.clear(); }, {{RUN_NO_OBSERVATIONS}}},
      {"empty_navigation", 2, [](Texts& t) { t.nav.clear(); }, {{RUN_NO_NAVIGATION}}},
      {"empty_base", 2, [](Texts& t) { t.base.clear(); }, {{RUN_NO_REFERENCE}}},
      {"junk_rover_single",
       0,
       [](Texts& t) { t.rover = binary_junk(65536, 1); },
       {{RUN_NO_OBSERVATIONS}}},
      {"junk_rover", 2, [](Texts& t) { t.rover = binary_junk(65536, 1); }, {{RUN_NO_OBSERVATIONS}}},
      {"junk_navigation",
       2,
       [](Texts& t) { t.nav = binary_junk(65536, 2); },
       {{RUN_NO_NAVIGATION}}},
      {"junk_base", 2, [](Texts& t) { t.base = binary_junk(65536, 3); }, {{RUN_NO_REFERENCE}}},
      // A navigation file given as the rover (and as navigation) has no
      // observations; an observation file given as navigation none of those.
      // A folder given as an input is refused by name; a missing file reads
      // as nothing.
      {"folder_as_rover", 0, [](Texts&) {}, {{RUN_BAD_FILE_NAMES}}, {'d', 'n'}},
      {"missing_rover", 0, [](Texts&) {}, {{RUN_NO_OBSERVATIONS}}, {'m', 'n'}},
      {"folder_as_navigation", 2, [](Texts&) {}, {{RUN_BAD_FILE_NAMES}}, {'r', 'd', 'b'}},
      {"missing_base", 2, [](Texts&) {}, {{RUN_NO_REFERENCE}}, {'r', 'n', 'm'}},
      {"navigation_as_rover", 0, [](Texts&) {}, {{RUN_NO_OBSERVATIONS}}, {'n', 'n'}},
      {"rover_as_navigation", 2, [](Texts&) {}, {{RUN_NO_NAVIGATION}}, {'r', 'b', 'b'}},
      {"navigation_as_base", 2, [](Texts&) {}, {{RUN_NO_REFERENCE}}, {'r', 'n', 'n'}},
      // Without "END OF HEADER" the whole file is header: no record, so no
      // observation data even though the file takes its receiver number.
      {"rover_without_end_of_header_single",
       0,
       [](Texts& t) { drop_end_of_header(t.rover); },
       {{RUN_NO_OBSERVATIONS}}},
      {"rover_without_end_of_header",
       2,
       [](Texts& t) { drop_end_of_header(t.rover); },
       {{RUN_NO_OBSERVATIONS}}},
      {"navigation_without_end_of_header",
       2,
       [](Texts& t) { drop_end_of_header(t.nav); },
       {{RUN_NO_NAVIGATION}}},
      {"base_without_end_of_header",
       2,
       [](Texts& t) { drop_end_of_header(t.base); },
       {{RUN_NO_REFERENCE}}},
      // 10,000 characters: read in pieces of 255, none of which is a header
      // label, an epoch line or a first line of an ephemeris.
      {"long_comment_in_headers", 2,
       [](Texts& t) {
         const std::string line = long_line(10000, 'x') + "COMMENT";
         insert_line(t.rover, 2, line);
         insert_line(t.base, 2, line);
         insert_line(t.nav, 2, line);
       },
       ALL_SOLVED},
      {"long_line_between_epochs", 2,
       [](Texts& t) {
         edit_obs(t.rover, [](ObsText& o) {
           append_line(o.epochs[5].sats.back().back(), long_line(10000, '9'));
         });
         edit_nav(t.nav,
                  [](NavText& n) { append_line(n.records[2].back(), long_line(10000, '-')); });
       },
       ALL_SOLVED},
      // A data line of 10,000 characters laid out as value fields: its
      // pieces are read as the data lines of the epoch's further satellites,
      // which get pseudoranges and phases of 123456789.123. That epoch must
      // not give a position (the residual test rejects it) or give the true
      // one; no other epoch may suffer.
      {"long_data_line",
       2,
       [](Texts& t) {
         std::string fields;
         while (fields.size() < 10000) fields += "   123456789.123";
         edit_obs(t.rover, [&](ObsText& o) { o.epochs[7].sats[0][0] += fields; });
       },
       {ok, EPOCHS - 1}},
      {"nul_bytes",
       2,
       [](Texts& t) {
         edit_obs(t.rover, [](ObsText& o) {
           o.header[2][3] = '\0';             // in a comment line
           o.epochs[4].sats[2][0][8] = '\0';  // in C1 of a data line
           append_line(o.epochs[9].sats.back().back(), std::string(300, '\0'));  // a line of NULs
         });
         edit_nav(t.nav, [](NavText& n) { n.records[3][7][41] = '\0'; });  // the spare fields
       },
       {ok, EPOCHS - 3}},
      // An epoch line naming 999 satellites: its continuation lines and data
      // lines swallow the rest of the file; the epochs before it stand.
      {"epoch_count_999",
       2,
       [](Texts& t) {
         edit_obs(t.rover, [](ObsText& o) { put_field(o.epochs[10].line, 29, 3, "999"); });
       },
       {ok, 10, {10}}},
      {"epoch_count_negative",
       2,
       [](Texts& t) {
         edit_obs(t.rover, [](ObsText& o) { put_field(o.epochs[10].line, 29, 3, "-99"); });
       },
       {ok, EPOCHS - 1, {10}}},
      {"epoch_count_nan",
       2,
       [](Texts& t) {
         edit_obs(t.rover, [](ObsText& o) { put_field(o.epochs[10].line, 29, 3, "NaN"); });
       },
       {ok, EPOCHS - 1, {10}}},
      {"base_epoch_count_999",
       2,
       [](Texts& t) {
         edit_obs(t.base, [](ObsText& o) { put_field(o.epochs[3].line, 29, 3, "999"); });
       },
       {ok, 0}},
      {"type_count_999",
       2,
       [](Texts& t) {
         edit_obs(t.rover, [](ObsText& o) {
           for (std::string& l : o.header) {
             if (l.find("# / TYPES OF OBSERV") != std::string::npos) put_field(l, 0, 6, "999");
           }
         });
       },
       {{RUN_OK, RUN_NO_OBSERVATIONS}, 0}},
      // Dates far from the ephemerides: no satellite position, no solution.
      {"rover_in_1970", 2, [](Texts& t) { set_epoch_years(t.rover, "1970"); }, NO_SOLUTION},
      {"rover_in_2100", 2, [](Texts& t) { set_epoch_years(t.rover, "2100"); }, NO_SOLUTION},
      {"base_in_1970", 2, [](Texts& t) { set_epoch_years(t.base, "1970"); }, {{RUN_NO_REFERENCE}}},
      {"navigation_in_1970_and_2100",
       2,
       [](Texts& t) { move_ephemerides_to_1970_and_2100(t.nav); },
       {{RUN_NO_REFERENCE}}},
      {"navigation_in_1970_and_2100_single", 0,
       [](Texts& t) { move_ephemerides_to_1970_and_2100(t.nav); }, NO_SOLUTION},
      // PRN 0 (no satellite) and 99 (no table holds it) in every epoch and
      // for two ephemerides: those satellites drop out, the others solve.
      {"prn_0_and_99",
       2,
       [](Texts& t) {
         edit_obs(t.rover, [](ObsText& o) {
           for (auto& e : o.epochs) {
             put_field(e.line, 32, 3, "G 0");
             put_field(e.line, 35, 3, "G99");
           }
         });
         edit_nav(t.nav, [](NavText& n) {
           put_field(n.records[0][0], 0, 2, " 0");
           put_field(n.records[1][0], 0, 2, "99");
         });
       },
       {ok, 0}},
      {"base_prn_0_and_99",
       2,
       [](Texts& t) {
         edit_obs(t.base, [](ObsText& o) {
           for (auto& e : o.epochs) {
             put_field(e.line, 32, 3, "G 0");
             put_field(e.line, 35, 3, "G99");
           }
         });
       },
       {ok, 0}},
      // A satellite listed twice in every epoch: at the reference station
      // with its own data repeated, at the rover with the data of another
      // satellite under its PRN.
      {"same_satellite_twice",
       2,
       [](Texts& t) {
         edit_obs(t.rover, [](ObsText& o) {
           for (auto& e : o.epochs) put_field(e.line, 35, 3, e.line.substr(32, 3));
         });
         edit_obs(t.base, [](ObsText& o) {
           for (auto& e : o.epochs) {
             put_field(e.line, 35, 3, e.line.substr(32, 3));
             e.sats[1] = e.sats[0];
           }
         });
       },
       {ok, 0}},
      // The rover given as its own base: a zero baseline.
      {"rover_as_base", 2, [](Texts&) {}, ALL_SOLVED, {'r', 'n', 'r'}},
  };
}

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }
void PrintTo(const OutputForm& f, std::ostream* os) { *os << f.name; }

class HostileInputTest : public ::testing::TestWithParam<std::tuple<HostileCase, OutputForm>> {};

TEST_P(HostileInputTest, EndsWithItsCodeOrWritesNothingFalse) {
  const auto& [c, form] = GetParam();
  KINEPOST_REQUIRE_AALBORG(original);
  Texts t = original;
  c.damage(t);
  const HostileRun run;
  const fs::path r = run.file("rover.01o", t.rover);
  const fs::path n = run.file("rover.01n", t.nav);
  const fs::path b = run.file("base.01o", t.base);
  std::vector<fs::path> inputs;
  if (c.inputs.empty()) {
    inputs = {r, n};
    if (c.mode >= 1) inputs.push_back(b);
  } else {
    for (const char which : c.inputs) {
      // 'd' a folder, 'm' a file that does not exist.
      inputs.push_back(which == 'r'   ? r
                       : which == 'n' ? n
                       : which == 'b' ? b
                       : which == 'd' ? r.parent_path()
                                      : r.parent_path() / "missing.01o");
    }
  }
  check_run(run.run(options_for(c.mode, form), inputs), c.expected, form.output_format);
}

INSTANTIATE_TEST_SUITE_P(Aalborg, HostileInputTest,
                         ::testing::Combine(::testing::ValuesIn(hostile_cases()),
                                            ::testing::ValuesIn(FORMS)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  std::get<1>(info.param).name;
                         });

// ---------------------------------------------------------------------------
// Numbers that are no numbers in every field

const char* const NOT_NUMBERS[] = {"1e400", "-1e400", "NaN", "1e300", "-1e300"};
const char* const CODE_NAMES[] = {"C1", "P1", "P2", "L1", "L2", "D1", "D2"};
const char* const TIME_TOKEN_NAMES[] = {"year", "month", "day", "hour", "minute", "second"};

std::string value_name(const std::string& v) {
  if (v == "NaN") return "nan";
  return std::string(v[0] == '-' ? "minus_" : "") +
         (v.find("400") != std::string::npos ? "overflow" : "huge");
}

// Every observation value of one code (C1 P1 P2 L1 L2 D1 D2) in every
// record of the rover, or of the base, replaced: the value counts as absent.
// The codes the run does not use (P1 beside C1, the Dopplers) change
// nothing at all.
class ObservationFieldTest : public ::testing::TestWithParam<std::tuple<int, const char*, bool>> {};

TEST_P(ObservationFieldTest, CountsAsAbsent) {
  // Plain variables, not a structured binding: lambdas capture them below.
  const int code = std::get<0>(GetParam());
  const std::string value = std::get<1>(GetParam());
  const bool in_base = std::get<2>(GetParam());
  KINEPOST_REQUIRE_AALBORG(original);
  Texts t = original;
  edit_obs(in_base ? t.base : t.rover, [&](ObsText& o) {
    for (std::size_t e = 0; e < o.epochs.size(); ++e) {
      for (std::size_t s = 0; s < o.epochs[e].sats.size(); ++s) {
        o.set_value(static_cast<int>(e), static_cast<int>(s), code, value);
      }
    }
  });
  const HostileRun run;
  const auto result =
      run.run(options_for(2, FORMS[0]),
              {run.file("r.01o", t.rover), run.file("r.01n", t.nav), run.file("b.01o", t.base)});
  const bool unused = code == 1 || code == 5 || code == 6;
  // Without the base's C1 no reference epoch is solvable.
  std::set<int> codes{RUN_OK};
  if (in_base && code == 0) codes = {RUN_NO_REFERENCE};
  check_run(result, {codes, unused ? EPOCHS : 0}, 0);
}

INSTANTIATE_TEST_SUITE_P(Aalborg, ObservationFieldTest,
                         ::testing::Combine(::testing::Range(0, 7),
                                            ::testing::ValuesIn(NOT_NUMBERS), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<2>(info.param) ? "base_" : "rover_") +
                                  CODE_NAMES[std::get<0>(info.param)] + "_" +
                                  value_name(std::get<1>(info.param));
                         });

// One token of the epoch time (year, month, day, hour, minute, second) of
// epochs 3 and 4 replaced: those epochs are unreadable and give no line;
// the others solve.
class EpochTimeFieldTest : public ::testing::TestWithParam<std::tuple<int, const char*>> {};

TEST_P(EpochTimeFieldTest, DropsTheEpoch) {
  const int token = std::get<0>(GetParam());
  const std::string value = std::get<1>(GetParam());
  KINEPOST_REQUIRE_AALBORG(original);
  Texts t = original;
  edit_obs(t.rover, [&](ObsText& o) {
    o.set_time_token(3, token, value);
    o.set_time_token(4, token, value);
  });
  const HostileRun run;
  for (const OutputForm& form : FORMS) {
    SCOPED_TRACE(form.name);
    const auto result =
        run.run(options_for(2, form),
                {run.file("r.01o", t.rover), run.file("r.01n", t.nav), run.file("b.01o", t.base)});
    check_run(result, {{RUN_OK}, EPOCHS - 2, {3, 4}}, form.output_format);
  }
}

INSTANTIATE_TEST_SUITE_P(Aalborg, EpochTimeFieldTest,
                         ::testing::Combine(::testing::Range(0, 6),
                                            ::testing::ValuesIn(NOT_NUMBERS)),
                         [](const auto& info) {
                           return std::string(TIME_TOKEN_NAMES[std::get<0>(info.param)]) + "_" +
                                  value_name(std::get<1>(info.param));
                         });

// One value d0..d30 of every ephemeris replaced. A value the orbit or clock
// needs makes every satellite unusable (no solution at all); the others
// change nothing; no value may lead to a false position.
class NavigationFieldTest : public ::testing::TestWithParam<std::tuple<int, const char*>> {};

TEST_P(NavigationFieldTest, GivesNoFalsePosition) {
  const int k = std::get<0>(GetParam());
  const std::string value = std::get<1>(GetParam());
  KINEPOST_REQUIRE_AALBORG(original);
  Texts t = original;
  edit_nav(t.nav, [&](NavText& n) {
    for (std::size_t r = 0; r < n.records.size(); ++r) n.set_value(static_cast<int>(r), k, value);
  });
  const HostileRun run;
  for (const int mode : {0, 2}) {
    SCOPED_TRACE(mode);
    std::vector<fs::path> inputs{run.file("r.01o", t.rover), run.file("r.01n", t.nav)};
    if (mode) inputs.push_back(run.file("b.01o", t.base));
    // Without usable ephemerides the base has no position either.
    check_run(run.run(options_for(mode, FORMS[0]), inputs),
              {mode ? std::set<int>{RUN_OK, RUN_NO_REFERENCE} : std::set<int>{RUN_OK}, 0}, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Aalborg, NavigationFieldTest,
                         ::testing::Combine(::testing::Range(0, 31),
                                            ::testing::ValuesIn(NOT_NUMBERS)),
                         [](const auto& info) {
                           std::string name = "d";
                           name += std::to_string(std::get<0>(info.param));
                           name += "_";
                           name += value_name(std::get<1>(info.param));
                           return name;
                         });

// The broadcast ionosphere coefficients of the navigation header replaced.
TEST(NavigationHeaderTest, IonosphereCoefficientsThatAreNoNumbersGiveNoFalsePosition) {
  KINEPOST_REQUIRE_AALBORG(original);
  for (const char* value : NOT_NUMBERS) {
    SCOPED_TRACE(value);
    Texts t = original;
    edit_nav(t.nav, [&](NavText& n) {
      for (std::string& l : n.header) {
        if (l.find("ION ALPHA") != std::string::npos || l.find("ION BETA") != std::string::npos) {
          for (int i = 0; i < 4; ++i) put_field(l, 3 + 12 * i, 11, value);
        }
      }
    });
    const HostileRun run;
    for (const int mode : {0, 2}) {
      std::vector<fs::path> inputs{run.file("r.01o", t.rover), run.file("r.01n", t.nav)};
      if (mode) inputs.push_back(run.file("b.01o", t.base));
      check_run(run.run(options_for(mode, FORMS[0]), inputs),
                {mode ? std::set<int>{RUN_OK, RUN_NO_REFERENCE} : std::set<int>{RUN_OK}, 0}, 0);
    }
  }
}

// ---------------------------------------------------------------------------
// Far dates done right

// The calendar date yy/mm/dd (two-digit year, 2000-2079) moved by days, by
// the standard library's calendar (independent of the reader's own), as the
// three right-justified I3 fields of a RINEX 2 epoch.
std::string shifted_date_fields(const std::string& fields, int days) {
  int yy = 0;
  unsigned mm = 0, dd = 0;
  std::istringstream(fields) >> yy >> mm >> dd;
  using namespace std::chrono;
  const year_month_day date{sys_days{year{2000 + yy} / month{mm} / day{dd}} +
                            std::chrono::days{days}};
  char text[16];
  std::snprintf(text, sizeof text, "%3d%3u%3u", static_cast<int>(date.year()) % 100,
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return text;
}

// The Aalborg pair and its ephemerides moved by whole GPS weeks into 2079
// (the last year a two-digit RINEX 2 year can name) give the very same
// solution lines: seconds of week, positions, qualities and deviations.
// Pins the calendar and week arithmetic of reader and models far from the
// data's own epoch, across the leap years and GPS week rollovers between.
TEST(FarDates, WholeWeeksLaterGiveTheSameSolutions) {
  KINEPOST_REQUIRE_AALBORG(original);
  constexpr int WEEKS = 4069;  // 2001-09-04 + 4069 weeks = 2079-08-29
  Texts t = original;
  for (std::string* text : {&t.rover, &t.base}) {
    edit_obs(*text, [](ObsText& o) {
      for (auto& e : o.epochs)
        put_field(e.line, 0, 9, shifted_date_fields(e.line.substr(0, 9), 7 * WEEKS));
    });
  }
  edit_nav(t.nav, [](NavText& n) {
    for (std::size_t r = 0; r < n.records.size(); ++r) {
      auto& first = n.records[r][0];
      put_field(first, 2, 9, shifted_date_fields(first.substr(2, 9), 7 * WEEKS));
      std::string week_field = n.records[r][5].substr(41, 19);  // d21, the GPS week
      std::replace(week_field.begin(), week_field.end(), 'D', 'E');
      const double week = std::strtod(week_field.c_str(), nullptr);
      n.set_value(static_cast<int>(r), 21, std::to_string(static_cast<int>(week) + WEEKS) + ".0");
    }
  });
  const HostileRun run;
  std::vector<std::vector<std::string>> lines;
  for (const Texts* texts : {&original, static_cast<const Texts*>(&t)}) {
    const auto result = run.run(options_for(2, FORMS[0]),
                                {run.file("r.01o", texts->rover), run.file("r.01n", texts->nav),
                                 run.file("b.01o", texts->base)});
    check_run(result, ALL_SOLVED, 0);
    std::vector<std::string> data;
    for (const std::string& l : split_lines(result.output)) {
      if (!l.empty() && l[0] != '%') data.push_back(l);
    }
    lines.push_back(data);
  }
  EXPECT_NE(t.rover.find("\n 79  8 29"), std::string::npos);
  EXPECT_EQ(lines[0], lines[1]);
}

}  // namespace
}  // namespace kinepost::robustness
