// kinepost-sim: writes a simulated base/rover data set with known truth.
//
//   kinepost-sim SCENARIO -o DIR [--seed N] [options]
//
// The scenario is one of the presets; the options change it. Exit status 0
// on success, 1 when the simulation cannot be written, 2 for a usage error
// (unknown scenario or option, a missing or malformed value).
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/simulator.hpp"
#include "sim/systems.hpp"

namespace {

using kinepost::sim::Scenario;

// All usage errors are thrown by parse, before simulate is called, so status 2 means that no
// simulation was started, while status 1 comes from simulate itself.
constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

// A command-line mistake; the text names the option and the value.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The scenario list is asked from the simulator at run time, while the option text is plain text
// kept by hand: an option or default changed in parse has to be changed here as well.
void print_help() {
  std::printf(
      "usage: kinepost-sim SCENARIO -o DIR [--seed N] [options]\n"
      "Writes DIR/rover.YYo, DIR/base.YYo, DIR/rover.YYn (RINEX 2.11) and DIR/truth.pos\n"
      "(the rover's true positions), YY the two-digit year of the start; with --rinex 3\n"
      "the same data as RINEX 3.04 files with long names. The same seed and scenario\n"
      "give byte-identical files.\n\n"
      "scenarios:\n");
  // Names are padded to 16 columns; a longer one still prints whole and pushes its description to
  // the right.
  for (const auto& name : kinepost::sim::scenario_names())
    std::printf("  %-16s %s\n", name.c_str(), kinepost::sim::scenario_description(name).c_str());
  std::printf(
      "\noptions (times in seconds, lengths in metres, angles in degrees):\n"
      "  -o, --output DIR          folder to write (created when missing)\n"
      "  --seed N                  seed of noise, ambiguities and random faults (default 1)\n"
      "  --start \"Y-M-D h:m:s\"     GPS time of the first epoch (default 2024-03-14 03:00:00);\n"
      "                            the run lies within 1980-01-06 to 2079 (two-digit years)\n"
      "  --duration S              length of the run\n"
      "  --interval S              epoch interval (e.g. 1 or 30)\n"
      "  --base LAT,LON,H          base antenna (degrees, degrees, ellipsoidal m)\n"
      "  --baseline E,N,U          rover (or centre of its track) from the base\n"
      "  --trajectory T            static, circle or drive\n"
      "  --speed V                 speed along the track (m/s)\n"
      "  --radius R                circle radius / radius of the drive's bends\n"
      "  --straight L              length of each straight of the drive\n"
      "  --height-wave A           amplitude of the height change along the track\n"
      "  --code-noise S            code noise sigma at the zenith (default 0.3)\n"
      "  --phase-noise S           phase noise sigma at the zenith (default 0.003)\n"
      "  --cutoff DEG              tracking elevation cut-off (default 5)\n"
      "  --iono-scale F            true ionosphere = F x broadcast model (default 1)\n"
      "  --orbit-error S           sigma of a constant radial/along/cross offset of each\n"
      "                            true orbit from the broadcast one (default 0)\n"
      "  --p1                      also write a P1 column\n"
      "  --slips N                 N random rover cycle slips, every other one without\n"
      "                            the loss-of-lock bit\n"
      "  --slip T,L1,L2[,nolli]    a rover slip at time T of L1/L2 cycles on the\n"
      "                            second-highest satellite (repeatable)\n"
      "  --gap T,LEN               a rover data gap from T for LEN seconds (repeatable)\n"
      "  --lose-l2 PRN,T[,LEN]     PRN (0 = choose one) loses L2 from T (for LEN)\n"
      "  --unhealthy PRN           mark PRN unhealthy (0 = choose a visible one)\n"
      "  --extra-prn PRN           add a satellite numbered PRN (33-99)\n"
      "  --rover-clock OFF,DRIFT   rover clock offset (s) and drift (s/s)\n"
      "  --base-clock OFF,DRIFT    base clock offset (s) and drift (s/s)\n"
      "  --clock-jumps             steer the rover clock by 1 ms steps (drift 1e-6 s/s\n"
      "                            unless --rover-clock is given)\n"
      "  --no-faults               drop the preset's slips, gaps, L2 losses and satellites\n"
      "  --rinex 2|3               RINEX 2.11 files with short names (default), or\n"
      "                            RINEX 3.04 files with long names:\n"
      "                            ROVR00SIM_R_<start>_<period>_<interval>_MO.rnx,\n"
      "                            BASE00SIM_R_..._MO.rnx, ROVR00SIM_R_..._MN.rnx\n"
      "  --systems LIST            constellations to simulate, RINEX letters G (GPS),\n"
      "                            R (GLONASS), E (Galileo), C (BeiDou), J (QZSS), e.g.\n"
      "                            G,E,C,J,R (default G); any but G alone writes RINEX 3\n"
      "                            with a mixed navigation file\n"
      "  -h, --help                this text\n");
}

// The number a whole option value spells, or a UsageError naming the option.
double parse_number(const std::string& option, const std::string& text) {
  // strtod reports overflow through errno but does not reset it on success, so a value left by an
  // earlier call would make a good number look out of range.
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // Each test catches a different input: "abc" converts nothing, "12x" stops at the x, "1e999"
  // sets ERANGE, and "nan" or "inf" convert without complaint and are stopped only by isfinite.
  if (text.empty() || end == text.c_str() || *end != '\0' || errno == ERANGE || !std::isfinite(v))
    throw UsageError("bad number for " + option + ": '" + text + "'");
  return v;
}

// Goes through parse_number, so "1e3" is accepted as 1000 while "2.5" is refused. The limit of 1e9
// keeps the cast below within a 32-bit int, whose largest value is 2147483647; a cast out of range
// would be undefined.
int parse_int(const std::string& option, const std::string& text) {
  const double v = parse_number(option, text);
  if (v != std::floor(v) || std::fabs(v) > 1e9)
    throw UsageError("bad whole number for " + option + ": '" + text + "'");
  return static_cast<int>(v);
}

// The seed is not read through parse_number because a double holds whole numbers exactly only up
// to 2^53; larger neighbouring seeds would fall together and give the same run.
std::uint64_t parse_seed(const std::string& text) {
  errno = 0;
  char* end = nullptr;
  // strtoull accepts a minus sign and wraps the result, so "-1" would turn into
  // 18446744073709551615 instead of an error.
  if (text.empty() || text[0] == '-') throw UsageError("bad number for --seed: '" + text + "'");
  // With the base fixed at 10, "010" is ten rather than eight, and "0x10" stops at the x and is
  // refused by the next test.
  const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
  if (end == text.c_str() || *end != '\0' || errno == ERANGE)
    throw UsageError("bad number for --seed: '" + text + "'");
  return static_cast<std::uint64_t>(v);
}

// The comma-separated parts of a text.
std::vector<std::string> split(const std::string& text) {
  // Empty parts are kept: "1,,2" gives three parts and "1,2," gives "1", "2" and an empty one. The
  // result therefore has at least one part, and a stray comma shows up as a wrong count or a bad
  // number in the callers.
  std::vector<std::string> parts;
  std::size_t from = 0;
  for (;;) {
    const std::size_t comma = text.find(',', from);
    parts.push_back(
        text.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
    if (comma == std::string::npos) break;
    // After a trailing comma this equals the text's length, which substr still accepts as a start
    // and answers with an empty part.
    from = comma + 1;
  }
  return parts;
}

// Comma-separated numbers, between min_n and max_n of them.
std::vector<double> parse_list(const std::string& option, const std::string& text,
                               std::size_t min_n, std::size_t max_n) {
  const auto parts = split(text);
  // The count is checked before the numbers are read, so callers can index the first min_n values
  // without a test of their own. The message shows "3" when both limits are 3 and "2-3" when they
  // differ.
  if (parts.size() < min_n || parts.size() > max_n)
    throw UsageError(option + " needs " + std::to_string(min_n) +
                     (max_n > min_n ? "-" + std::to_string(max_n) : std::string()) +
                     " comma-separated numbers, got '" + text + "'");
  std::vector<double> v;
  for (const auto& p : parts) v.push_back(parse_number(option, p));
  return v;
}

// "YYYY-MM-DD hh:mm:ss" (also with "/" in the date or "T" between date and
// time); seconds may have a fraction.
std::array<double, 6> parse_start(const std::string& text) {
  std::array<double, 6> e{};
  int y = 0, mo = 0, d = 0, h = 0, mi = 0;
  double s = 0.0;
  char sep1 = 0, sep2 = 0, mid = 0;
  int used = 0;
  // The separators are read as characters, so the dash in "-03" is not taken as a minus sign of
  // the month. A full match returns 9, since %n stores the characters consumed without being
  // counted; for "2024-03-14 03:00:00" it stores 19.
  const int n = std::sscanf(text.c_str(), "%d%c%d%c%d%c%d:%d:%lf%n", &y, &sep1, &mo, &sep2, &d,
                            &mid, &h, &mi, &s, &used);
  // Both date separators must be the same, so "2024-03/14" is refused.
  const bool seps = (sep1 == '-' || sep1 == '/') && sep2 == sep1 && (mid == ' ' || mid == 'T');
  // Comparing the consumed length with the text's size refuses anything after the seconds, such as
  // "03:00:00Z". Only the shape is checked here; the values go on to validate_scenario with the
  // rest of the scenario.
  if (n != 9 || !seps || static_cast<std::size_t>(used) != text.size())
    throw UsageError("bad time for --start: '" + text + "' (expected \"YYYY-MM-DD hh:mm:ss\")");
  e = {static_cast<double>(y), static_cast<double>(mo), static_cast<double>(d),
       static_cast<double>(h), static_cast<double>(mi), s};
  return e;
}

// What parse hands to main. When help is set the other fields may still hold their defaults, so
// main must look at it first.
struct Command {
  std::string scenario;
  std::string out_dir;
  std::uint64_t seed = 1;
  Scenario sim;
  bool help = false;
};

// Works in a fixed order: help, preset, options from left to right, merging of the fault events,
// defaults that depend on several options, validation. Repeating an option replaces its earlier
// value, except for --slip, --gap and --lose-l2, which add an event each time.
Command parse(int argc, char** argv) {
  Command cmd;
  std::vector<std::string> args(argv + 1, argv + argc);
  // Help is searched for ahead of everything else, so it works at any position and even beside a
  // missing scenario or a misspelt option.
  for (const auto& a : args)
    if (a == "-h" || a == "--help") {
      cmd.help = true;
      return cmd;
    }
  if (args.empty()) throw UsageError("missing SCENARIO (see --help)");
  if (args[0].empty() || args[0][0] == '-')
    throw UsageError("the first argument must be the SCENARIO (see --help)");
  cmd.scenario = args[0];
  // The preset has to be loaded before the options are read, because they overwrite single fields
  // of it; loaded later, it could undo them.
  if (kinepost::sim::preset_scenario(cmd.scenario, cmd.sim) != 0)
    throw UsageError("unknown scenario '" + cmd.scenario + "' (see --help)");

  Scenario& s = cmd.sim;
  bool clock_given = false;
  // Events from the command line are held apart from the preset's until the loop ends. That way
  // "--slip 100,1,0 --no-faults" and the reverse order both drop the preset's slips and keep the
  // one at 100 s.
  std::vector<kinepost::sim::SlipEvent> extra_slips;
  std::vector<kinepost::sim::DataGap> extra_gaps;
  std::vector<kinepost::sim::L2Loss> extra_losses;
  // Start values that mean "not given". The unhealthy PRN needs -2 because -1 already stands for
  // no such satellite and 0 asks for one to be chosen.
  int extra_unhealthy = -2, extra_prn = -1;
  bool no_faults = false;
  bool rinex_given = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& opt = args[i];
    // The next argument as this option's value; another option there (a
    // dash and a letter, unlike a negative number) means the value is
    // missing.
    const auto value = [&]() -> const std::string& {
      // A value such as "-33.5,151,20" has a digit after its dash and passes, whereas in "-o
      // --seed 5" the word "--seed" is seen as an option and -o is reported as lacking its value.
      const bool next_is_option =
          i + 1 < args.size() && args[i + 1].size() > 1 && args[i + 1][0] == '-' &&
          (std::isalpha(static_cast<unsigned char>(args[i + 1][1])) || args[i + 1][1] == '-');
      if (i + 1 >= args.size() || next_is_option)
        throw UsageError("option " + opt + " needs a value");
      // Moving i here makes the loop step over the value, so each branch must call value() exactly
      // once. The returned reference and opt stay valid because args is not changed after it is
      // built.
      return args[++i];
    };
    if (opt == "-o" || opt == "--output") {
      cmd.out_dir = value();
    } else if (opt == "--seed") {
      cmd.seed = parse_seed(value());
    } else if (opt == "--start") {
      s.start = parse_start(value());
    } else if (opt == "--duration") {
      s.duration_s = parse_number(opt, value());
    } else if (opt == "--interval") {
      s.interval_s = parse_number(opt, value());
    } else if (opt == "--base") {
      const auto v = parse_list(opt, value(), 3, 3);
      s.base_llh = {v[0], v[1], v[2]};
    } else if (opt == "--baseline") {
      const auto v = parse_list(opt, value(), 3, 3);
      s.rover_offset_enu = {v[0], v[1], v[2]};
    } else if (opt == "--trajectory") {
      const std::string& t = value();
      if (t == "static") s.trajectory = kinepost::sim::Trajectory::Static;
      else if (t == "circle") s.trajectory = kinepost::sim::Trajectory::Circle;
      else if (t == "drive") s.trajectory = kinepost::sim::Trajectory::Drive;
      else throw UsageError("bad value for --trajectory: '" + t + "' (static, circle or drive)");
    } else if (opt == "--speed") {
      s.speed_mps = parse_number(opt, value());
    } else if (opt == "--radius") {
      s.radius_m = parse_number(opt, value());
    } else if (opt == "--straight") {
      s.straight_m = parse_number(opt, value());
    } else if (opt == "--height-wave") {
      s.height_wave_m = parse_number(opt, value());
    } else if (opt == "--code-noise") {
      s.code_noise_m = parse_number(opt, value());
    } else if (opt == "--phase-noise") {
      s.phase_noise_m = parse_number(opt, value());
    } else if (opt == "--cutoff") {
      s.cutoff_deg = parse_number(opt, value());
    } else if (opt == "--iono-scale") {
      s.iono_scale = parse_number(opt, value());
    } else if (opt == "--orbit-error") {
      s.orbit_error_m = parse_number(opt, value());
    } else if (opt == "--p1") {
      s.write_p1 = true;
    } else if (opt == "--slips") {
      s.random_slips = parse_int(opt, value());
    } else if (opt == "--slip") {
      const std::string& text = value();
      auto parts = split(text);
      bool lli = true;
      // "100,5,4,nolli" loses its last part and leaves three numbers; "100,5,4,x" keeps four parts
      // and fails the count test that follows.
      if (parts.size() == 4 && parts[3] == "nolli") {
        lli = false;
        parts.pop_back();
      }
      if (parts.size() != 3) throw UsageError("--slip needs T,L1,L2[,nolli], got '" + text + "'");
      kinepost::sim::SlipEvent e;
      e.time_s = parse_number(opt, parts[0]);
      e.cycles_l1 = parse_int(opt, parts[1]);
      e.cycles_l2 = parse_int(opt, parts[2]);
      e.loss_of_lock = lli;
      extra_slips.push_back(e);
    } else if (opt == "--gap") {
      const auto v = parse_list(opt, value(), 2, 2);
      extra_gaps.push_back({kinepost::sim::ROVER, v[0], v[1]});
    } else if (opt == "--lose-l2") {
      const std::string& text = value();
      const auto v = parse_list(opt, text, 2, 3);
      kinepost::sim::L2Loss l;
      // The PRN is read again from the text by parse_int, since parse_list would let a fraction
      // such as 5.5 through.
      l.prn = parse_int(opt, split(text)[0]);
      l.start_s = v[1];
      // A missing LEN is stored as 0, so "7,600" and "7,600,0" describe the same event.
      l.length_s = v.size() > 2 ? v[2] : 0.0;
      extra_losses.push_back(l);
    } else if (opt == "--unhealthy") {
      extra_unhealthy = parse_int(opt, value());
    } else if (opt == "--extra-prn") {
      extra_prn = parse_int(opt, value());
    } else if (opt == "--rover-clock") {
      const auto v = parse_list(opt, value(), 2, 2);
      s.rover_clock_offset_s = v[0];
      s.rover_clock_drift = v[1];
      clock_given = true;
    } else if (opt == "--base-clock") {
      const auto v = parse_list(opt, value(), 2, 2);
      s.base_clock_offset_s = v[0];
      s.base_clock_drift = v[1];
    } else if (opt == "--clock-jumps") {
      s.clock_jumps = true;
    } else if (opt == "--rinex") {
      const std::string& v = value();
      if (v != "2" && v != "3") throw UsageError("bad value for --rinex: '" + v + "' (2 or 3)");
      s.rinex_version = v == "2" ? 2 : 3;
      // Remembered so that a version the user asked for can be told from the scenario's own when
      // the systems are checked below.
      rinex_given = true;
    } else if (opt == "--systems") {
      const std::string& v = value();
      std::string why;
      s.systems = kinepost::sim::parse_system_list(v, why);
      // An empty list is the parser's sign of refusal; the reason is then in why.
      if (s.systems.empty()) throw UsageError("bad value for --systems: '" + v + "': " + why);
    } else if (opt == "--no-faults") {
      no_faults = true;
    } else {
      throw UsageError("unknown option '" + opt + "' (see --help)");
    }
  }
  // Runs after the loop and before the inserts below: it must see the preset's events but not
  // those of the command line.
  if (no_faults) {
    s.slips.clear();
    s.random_slips = 0;
    s.gaps.clear();
    s.l2_losses.clear();
    // The two fields mark "none" differently, -1 here and 0 for the extra satellite. A 0 here
    // would have a visible satellite marked unhealthy.
    s.unhealthy_prn = -1;
    s.extra_prn = 0;
  }
  s.slips.insert(s.slips.end(), extra_slips.begin(), extra_slips.end());
  s.gaps.insert(s.gaps.end(), extra_gaps.begin(), extra_gaps.end());
  s.l2_losses.insert(s.l2_losses.end(), extra_losses.begin(), extra_losses.end());
  if (extra_unhealthy != -2) s.unhealthy_prn = extra_unhealthy;
  if (extra_prn != -1) s.extra_prn = extra_prn;
  // Steering by steps needs a clock that drifts. A drift given with --rover-clock is kept, even a
  // zero one, wherever it stood among the options.
  if (s.clock_jumps && !clock_given) s.rover_clock_drift = 1e-6;
  const bool gps_only = s.systems.size() == 1 && s.systems[0] == kinepost::GnssSystem::Gps;
  // Must come before the test below. "--systems G,E" alone is raised to version 3 here, whereas
  // with "--rinex 2" it keeps 2 and is refused, so an explicit request is not changed silently.
  if (!gps_only && !rinex_given) s.rinex_version = 3;
  if (!gps_only && s.rinex_version != 3)
    throw UsageError("--systems other than G needs --rinex 3 (RINEX 2 files hold GPS only)");
  if (cmd.out_dir.empty()) throw UsageError("missing -o DIR (see --help)");
  // Checked last, on the merged scenario, so that limits involving several fields do not depend on
  // the order of the options. A non-empty text is the complaint shown to the user.
  const std::string invalid = kinepost::sim::validate_scenario(s);
  if (!invalid.empty()) throw UsageError(invalid);
  return cmd;
}

}  // namespace

int main(int argc, char** argv) {
  Command cmd;
  try {
    cmd = parse(argc, argv);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "kinepost-sim: %s\n", e.what());
    return EXIT_USAGE;
  }
  // Has to precede simulate, because a help request leaves the scenario unset and the output
  // folder empty.
  if (cmd.help) {
    print_help();
    return EXIT_OK;
  }
  kinepost::sim::SimFiles files;
  std::string error;
  if (kinepost::sim::simulate(cmd.sim, cmd.out_dir, cmd.seed, files, error) != 0) {
    std::fprintf(stderr, "kinepost-sim: %s\n", error.c_str());
    return EXIT_FAILED;
  }
  // Standard output carries just the four paths, one per line in this fixed order, and errors go
  // to standard error, so a script can read the names directly.
  std::printf("%s\n%s\n%s\n%s\n", files.rover_obs.c_str(), files.base_obs.c_str(),
              files.navigation.c_str(), files.truth.c_str());
  return EXIT_OK;
}
