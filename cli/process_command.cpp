// kinepost-cli [options] ROVER_OBS [NAV] [BASE_OBS]: one post-processing run
// from the command line, the batch twin of the desktop window's Execute.
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/commands.hpp"
#include "cli/process_options.hpp"
#include "common/frontend.hpp"
#include "common/geodesy.hpp"
#include "common/satellite.hpp"
#include "postproc/driver.hpp"
#include "postproc/header_position.hpp"
#include "postproc/input_names.hpp"

namespace kinepost::cli {
namespace {

// Defaults, ranges and exit statuses are repeated here by hand. They have to agree with the
// presets and checks in parse_process_arguments() and with the values that exit_status_for_run()
// returns.
constexpr const char* HELP_TEXT =
    "usage: kinepost-cli [options] ROVER_OBS [NAV] [BASE_OBS]\n"
    "       kinepost-cli kml SOLUTION_FILE [options]\n"
    "       kinepost-cli plot SOLUTION_FILE [-o FILE] [--kind track|enu|sats|all] [--size WxH]\n"
    "       kinepost-cli batch JOBS [-j N] [--shard K/N] [--keep-going]\n"
    "       kinepost-cli demo [DIR]\n"
    "\n"
    "Post-processes RINEX 2 or RINEX 3/4 observations (GPS satellites; also\n"
    "GLONASS, Galileo, BeiDou and QZSS with --systems) into a solution file.\n"
    "NAV absent or empty (\"\") means the navigation file of ROVER_OBS: its last\n"
    "character replaced by 'n' (site0790.07o -> site0790.07n);\n"
    "for long names (..._MO.rnx, ..._MO.crx, with or without .gz) the first\n"
    "existing of ..._MN.rnx, ..._GN.rnx (with or without .gz). BASE_OBS is needed\n"
    "in the dgps, kinematic and static modes (and not read in single mode).\n"
    "\n"
    "options:\n"
    "  -o FILE                output file (default, and \"-\": standard output);\n"
    "                         never one of the input files\n"
    "  --nav FILE             a further navigation file (repeatable); with an empty\n"
    "                         NAV the derived one is read only when it exists\n"
    "  --mode MODE            single | dgps | kinematic | static (default kinematic)\n"
    "  --freq FREQ            l1 | l1+l2 (default l1+l2)\n"
    "  --solution TYPE        forward | backward | combined (default forward)\n"
    "  --elmask DEG           elevation mask, 0 to 90 degrees (default 10)\n"
    "  --ratio THRES          ambiguity ratio-test threshold, 1 or more; 0 = float only\n"
    "                         (default 3)\n"
    "  --inst-ar              instantaneous ambiguity resolution (kinematic and\n"
    "                         static, forward or backward runs)\n"
    "  --partial-ar on|off    when the whole set of ambiguities fails the ratio\n"
    "                         test, leave satellites out, the lowest first, and test\n"
    "                         again (default on with --systems other than G, off\n"
    "                         for GPS alone; on takes GPS alone through the\n"
    "                         multi-system filter)\n"
    "  --ref-llh LAT,LON,H    base position: latitude (-90..90), longitude (-180..360)\n"
    "                         in degrees, height (m)\n"
    "  --ref-xyz X,Y,Z        base position: ECEF X, Y, Z (m)\n"
    "  --ref-header           base position: APPROX POSITION XYZ of BASE_OBS's header\n"
    "                         (no base position: averaged from BASE_OBS)\n"
    "  --time FORM            sow  (ssssss.ss GPST, seconds of the GPS week; default)\n"
    "                         gpst (yyyy/mm/dd hh:mm:ss GPST)\n"
    "                         utc  (yyyy/mm/dd hh:mm:ss UTC)\n"
    "  --format FORM          llh | xyz | nmea (default llh)\n"
    "  --dms                  latitude/longitude in degrees, minutes, seconds\n"
    "  --systems LIST         systems to position with, RINEX letters G R E C J\n"
    "                         (e.g. G,E,C; default G)\n"
    "  --sep TEXT             field separator, at most 31 characters (default \" \")\n"
    "  --summary              after the run, print \"epochs N fixed M\" (solutions\n"
    "                         written, of them with fixed ambiguities) on standard\n"
    "                         output; needs -o\n"
    "  -h, --help             this text\n"
    "  --version              the program's version\n"
    "  --                     end of options\n"
    "\n"
    "exit status:\n"
    "  0  success\n"
    "  2  usage error (unknown option, bad or out-of-range value, missing file name,\n"
    "     a folder as input file, an output file that is one of the inputs)\n"
    "  3  no observation data\n"
    "  4  no navigation message\n"
    "  5  no reference position\n"
    "  6  output file cannot be opened or written\n"
    "  7  no solution: no epoch could be solved (the message names the likely\n"
    "     cause; the output file holds the header alone)\n";

// A usage error: the message names the offending option or value.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// The two usage errors that tell how the parser takes an option name.
struct MissingValueError : UsageError {
  using UsageError::UsageError;
};
// Thrown by the last branch of the option chain alone. process_option_kind() takes it as proof
// that the name is unknown, so other faults must not use this type.
struct UnknownOptionError : UsageError {
  using UsageError::UsageError;
};

// The whole text must be one finite number ("10", "-3.5e2"); anything else,
// including trailing characters and an empty text, is a usage error.
double parse_number(const std::string& text, const std::string& option) {
  const char* begin = text.c_str();
  char* end = nullptr;
  // strtod() sets errno on a range error but does not clear it on success, so an old value would
  // be mistaken for a fault of this number.
  errno = 0;
  const double value = std::strtod(begin, &end);
  // For an empty text strtod() stops where it began, which is also the end of the text, so the
  // comparison of pointers would pass; hence the separate test. "10m" fails because reading stops
  // before the m, "1e999" because it overflows, and "inf" or "nan" because they are not finite.
  if (text.empty() || end != begin + text.size() || errno == ERANGE || !std::isfinite(value)) {
    throw UsageError("bad number for " + option + ": '" + text + "'");
  }
  return value;
}

// A number as a user would write it: "%g" with up to 10 significant digits.
std::string format_number(double value) {
  // The longest result has a sign, ten digits, a point and a three-digit exponent, as in
  // -1.234567891e-308. That is 17 characters, so 32 leave room.
  std::array<char, 32> text{};
  std::snprintf(text.data(), text.size(), "%.10g", value);
  return text.data();
}

// Three comma-separated numbers.
std::array<double, 3> parse_triple(const std::string& text, const std::string& option) {
  std::array<double, 3> values{};
  std::size_t from = 0;
  for (int k = 0; k < 3; ++k) {
    const std::size_t comma = text.find(',', from);
    const bool last = k == 2;
    // The first two numbers must be followed by a comma and the third must not. "1,2" fails at k =
    // 1, where no comma is left, and "1,2,3,4" fails at k = 2, where one still follows.
    if (last != (comma == std::string::npos)) {
      throw UsageError(option + " needs three comma-separated numbers, got '" + text + "'");
    }
    values[k] = parse_number(text.substr(from, last ? std::string::npos : comma - from), option);
    // After the third number comma is npos and the sum wraps to 0, but the loop ends before from
    // is used again.
    from = comma + 1;
  }
  return values;
}

// A value outside [low, high] is a usage error naming what it is.
void check_range(double value, const std::string& what, double low, double high) {
  // Both limits are allowed values. A NaN would pass these comparisons; the callers get their
  // values from parse_number(), which has already refused it.
  if (value < low || value > high) {
    throw UsageError(what + " must be " + format_number(low) + " to " + format_number(high) +
                     ", got " + format_number(value));
  }
}

// Returns the position of text in names, and callers store that number as the setting itself. The
// order of a caller's list therefore carries meaning: in single, dgps, kinematic, static the word
// "static" gives 3. Reordering a list or inserting a name in the middle changes what the later
// names select.
int parse_choice(const std::string& text, const std::string& option,
                 const std::vector<std::string>& names) {
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (text == names[k]) return static_cast<int>(k);
  }
  std::string list;
  for (const std::string& name : names) list += (list.empty() ? "" : "|") + name;
  throw UsageError("unknown value for " + option + ": '" + text + "' (" + list + ")");
}

// A list of RINEX system letters ("G,E,C", or "GEC") as a systems mask.
int parse_systems(const std::string& text, const std::string& option) {
  // Letters are combined with OR, so their order and repetition make no difference. Commas are
  // skipped wherever they stand, and a text of commas alone leaves 0, which is refused below.
  int systems = 0;
  for (const char c : text) {
    if (c == ',') continue;
    // RINEX 2 may leave the system letter blank for GPS. On the command line a blank is refused
    // before system_from_letter() is asked.
    const std::optional<GnssSystem> system = c == ' ' ? std::nullopt : system_from_letter(c);
    if (!system) {
      throw UsageError("unknown system for " + option + ": '" + std::string(1, c) +
                       "' (G GPS, R GLONASS, E Galileo, C BeiDou, J QZSS)");
    }
    systems |= system_bit(*system);
  }
  if (systems == 0) throw UsageError(option + " needs at least one system letter");
  return systems;
}

}  // namespace

ProcessOptionKind process_option_kind(const std::string& option) {
  // The parser itself tells: alone on the command line, an option that
  // takes a value misses it, an unknown one is refused, and a flag passes
  // (to fail later for the missing file names).
  try {
    // Relies on each option with a value calling value() before it does anything else. For
    // "--mode" alone that call throws MissingValueError. A new option has to keep this habit, or
    // it would be reported as a flag.
    parse_process_arguments({option});
  } catch (const MissingValueError&) {
    return ProcessOptionKind::WithValue;
  } catch (const UnknownOptionError&) {
    return ProcessOptionKind::Unknown;
  } catch (const UsageError&) {
  }
  // Reached when the parse returned normally, as for --help, or when it ended in another usage
  // error, as for --dms, which is accepted and then lacks a rover file. The two derived error
  // types are caught first; a leading handler for UsageError would take them as well.
  return ProcessOptionKind::Flag;
}

// Translates a run's result into the exit status that the help text documents. run_demo_command()
// uses it too. A result without a case of its own becomes EXIT_FAILED.
int exit_status_for_run(int run_result) {
  switch (run_result) {
    case RUN_OK: return EXIT_OK;
    case RUN_NO_OBSERVATIONS: return EXIT_NO_OBSERVATIONS;
    case RUN_NO_NAVIGATION: return EXIT_NO_NAVIGATION;
    case RUN_NO_REFERENCE: return EXIT_NO_REFERENCE;
    case RUN_OUTPUT_ERROR: return EXIT_OUTPUT_ERROR;
    case RUN_BAD_FILE_NAMES: return EXIT_USAGE;
    case RUN_NO_SOLUTION: return EXIT_NO_SOLUTION;
    default: return EXIT_FAILED;
  }
}

// Works in three stages: it scans all arguments, checks options against each other, and then
// builds the list of input files. The cross-checks wait for the end of the scan so that the order
// of options does not matter. args excludes the program name. On return without help or version,
// inputs holds the rover file, the navigation files in order, and last, outside single mode, the
// base file.
ProcessRequest parse_process_arguments(const std::vector<std::string>& args) {
  ProcessRequest request;
  // A reference into request, so each setting below lands directly in the returned value.
  ProcOptions& o = request.options;
  o = ProcOptions{};
  // The numbers are positions in the lists given to parse_choice() below: mode 2 is kinematic and
  // solution type 0 is forward.
  o.mode = 2;
  o.frequency_count = 2;
  o.solution_type = 0;
  o.elevation_mask_deg = 10.0;
  o.validation_threshold = 3.0;
  o.time_decimals = 3;
  o.field_separator = " ";
  // Remembered until the scan is over, because whether they are allowed depends on options that
  // may come later.
  bool inst_ar = false, have_llh = false, have_xyz = false;
  std::vector<std::string> more_navigation;
  std::array<double, 3> ref{};
  std::vector<std::string> files;
  bool options_done = false;
  for (std::size_t k = 0; k < args.size(); ++k) {
    const std::string& arg = args[k];
    // An empty argument counts as a file name: "" in second place asks for the derived navigation
    // file. After "--" a name that begins with a dash is accepted as well.
    if (options_done || arg.empty() || arg[0] != '-' || arg == "-") {
      files.push_back(arg);
      continue;
    }
    // Moves the loop's own index past the value, so the value is not scanned as an option or a
    // file name. It is taken whatever it begins with, which lets "--ref-xyz -2700000,..." work.
    // arg still refers to the option's element of args, so messages name the option. An "=value"
    // form is not split here: "--mode=static" is an unknown option.
    const auto value = [&]() -> const std::string& {
      if (k + 1 >= args.size()) throw MissingValueError("option " + arg + " needs a value");
      return args[++k];
    };
    if (arg == "--") {
      options_done = true;
    } else if (arg == "-h" || arg == "--help") {
      request.help = true;
    } else if (arg == "--version") {
      request.version = true;
    } else if (arg == "-o") {
      request.output_path = value();
      // Standard output is represented by an empty path; the check for --summary below depends on
      // that.
      if (request.output_path == "-") request.output_path.clear();
    } else if (arg == "--summary") {
      request.summary = true;
    } else if (arg == "--nav") {
      const std::string& file = value();
      if (file.empty()) throw UsageError("--nav needs a file name");
      more_navigation.push_back(file);
    } else if (arg == "--ref-header") {
      request.reference_from_header = true;
    } else if (arg == "--mode") {
      o.mode = parse_choice(value(), arg, {"single", "dgps", "kinematic", "static"});
    } else if (arg == "--freq") {
      // The position plus one is the number of frequencies: l1 is 0 and gives 1, l1+l2 is 1 and
      // gives 2.
      o.frequency_count = parse_choice(value(), arg, {"l1", "l1+l2"}) + 1;
    } else if (arg == "--solution") {
      o.solution_type = parse_choice(value(), arg, {"forward", "backward", "combined"});
    } else if (arg == "--elmask") {
      o.elevation_mask_deg = parse_number(value(), arg);
      check_range(o.elevation_mask_deg, "--elmask (degrees)", 0.0, 90.0);
    } else if (arg == "--ratio") {
      const std::string& text = value();
      o.validation_threshold = parse_number(text, arg);
      // The ratio of the second-best to the best candidate is never below 1,
      // and the engine tries no fix under a threshold of 1: any other value
      // below 1 would silently mean the float solution that 0 asks for.
      if (o.validation_threshold != 0.0 && !(o.validation_threshold >= 1.0)) {
        throw UsageError(arg + " must be 0 (float only) or at least 1: '" + text + "'");
      }
    } else if (arg == "--inst-ar") {
      inst_ar = true;
    } else if (arg == "--partial-ar") {
      const std::string& text = value();
      if (text == "on") {
        o.partial_ar = 1;
      } else if (text == "off") {
        o.partial_ar = 0;
      } else {
        throw UsageError("--partial-ar takes on or off: '" + text + "'");
      }
    } else if (arg == "--ref-llh") {
      // Kept as typed until the scan is over. --ref-xyz uses the same variable, which works
      // because giving both options is refused below.
      ref = parse_triple(value(), arg);
      have_llh = true;
    } else if (arg == "--ref-xyz") {
      ref = parse_triple(value(), arg);
      have_xyz = true;
    } else if (arg == "--time") {
      const int form = parse_choice(value(), arg, {"sow", "gpst", "utc"});
      // Two switches come from one choice: sow gives calendar 0 and UTC 0, gpst gives 1 and 0, utc
      // gives 1 and 1.
      o.time_calendar = form >= 1 ? 1 : 0;
      o.time_utc = form == 2 ? 1 : 0;
    } else if (arg == "--format") {
      o.output_format = parse_choice(value(), arg, {"llh", "xyz", "nmea"});
    } else if (arg == "--dms") {
      o.lat_lon_dms = 1;
    } else if (arg == "--systems") {
      o.systems = parse_systems(value(), arg);
    } else if (arg == "--sep") {
      const std::string& sep = value();
      if (sep.size() > 31) throw UsageError("--sep: at most 31 characters");
      // An empty separator falls back to a blank instead of being refused.
      o.field_separator = sep.empty() ? " " : sep;
    } else {
      throw UnknownOptionError("unknown option: " + arg);
    }
  }
  // Neither request needs file names, so the remaining checks are skipped and inputs stays empty.
  // Callers have to handle both flags before they touch inputs.
  if (request.help || request.version) return request;
  if (have_llh && have_xyz) throw UsageError("--ref-llh and --ref-xyz exclude each other");
  if (request.summary && request.output_path.empty()) {
    throw UsageError("--summary needs -o FILE (the solutions would share standard output)");
  }
  if (request.reference_from_header && (have_llh || have_xyz)) {
    throw UsageError(std::string("--ref-header and ") + (have_llh ? "--ref-llh" : "--ref-xyz") +
                     " exclude each other");
  }
  // In single mode no base file enters inputs. run_process_command() takes the last input as the
  // base file for this option, so the combination must not get through.
  if (request.reference_from_header && o.mode < 1) {
    throw UsageError("--ref-header applies to the dgps, kinematic and static modes");
  }
  if (have_xyz) o.reference_position = ref;
  if (have_llh) {
    // Checked in degrees, before the conversion to radians. The longitude range admits both usual
    // conventions, so 350 and -10 name the same meridian. The height has no limits here.
    check_range(ref[0], "--ref-llh latitude (degrees)", -90.0, 90.0);
    check_range(ref[1], "--ref-llh longitude (degrees)", -180.0, 360.0);
    const double geodetic[3] = {ref[0] * DEG_TO_RAD, ref[1] * DEG_TO_RAD, ref[2]};
    geodetic_to_ecef(geodetic, o.reference_position.data());
  }
  // Both 0 and 1 count as given, so --partial-ar off is refused in single and dgps runs just as on
  // is.
  if (o.partial_ar >= 0 && o.mode < 2) {
    throw UsageError("--partial-ar applies to the kinematic and static modes");
  }
  if (inst_ar) {
    // Mode below 2 is single or dgps, and solution type 2 is combined.
    if (o.mode < 2 || o.solution_type == 2) {
      throw UsageError("--inst-ar applies to kinematic and static forward or backward runs");
    }
    o.instantaneous_ar = 1;
  }
  if (files.size() > 3) throw UsageError("too many file names: '" + files[3] + "'");
  if (files.empty() || files[0].empty()) throw UsageError("error : no rover obs file");
  request.inputs.push_back(files[0]);
  // The navigation files: NAV (or the one derived from the rover name), then
  // the --nav files in their order. Beside --nav files a derived name that
  // does not exist is left out rather than reported as unreadable.
  if (files.size() >= 2 && !files[1].empty()) {
    request.inputs.push_back(files[1]);
  } else {
    const std::string derived = derived_navigation_path(files[0]);
    std::error_code ec;
    // The error_code form keeps a file system error from being thrown; such an error counts as a
    // file that is not there. Without --nav files the derived name is added unchecked.
    if (more_navigation.empty() || std::filesystem::is_regular_file(derived, ec)) {
      request.inputs.push_back(derived);
    }
  }
  request.inputs.insert(request.inputs.end(), more_navigation.begin(), more_navigation.end());
  // The base file goes in last, after any number of navigation files, and that position is how
  // run_process_command() finds it. In single mode a third file name is accepted but left out.
  if (o.mode >= 1) {
    if (files.size() < 3 || files[2].empty()) throw UsageError("error : no ref obs file");
    request.inputs.push_back(files[2]);
  }
  return request;
}

namespace {

// A progress bar on stderr, redrawn only when the percentage changes; a
// message first ends the bar's line.
class ProgressBar {
 public:
  explicit ProgressBar(bool enabled) : enabled_(enabled) {}
  // Ends the bar's line even when the run is left by an exception. After an explicit finish() it
  // does nothing.
  ~ProgressBar() { finish(); }
  // A copy would carry its own on_line_ and end the same line a second time.
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  void draw(int percent) {
    if (!enabled_ || percent == shown_) return;
    shown_ = percent;
    constexpr int WIDTH = 40;
    // Integer division rounds down, so the last mark appears only at the end: 99 gives 39 marks
    // and 100 gives 40. The loop below is bounded by WIDTH, so a percentage outside 0 to 100
    // cannot write past the array.
    const int filled = percent * WIDTH / 100;
    char bar[WIDTH + 1];
    for (int k = 0; k < WIDTH; ++k) bar[k] = k < filled ? '#' : '.';
    bar[WIDTH] = '\0';
    // The carriage return goes back to the start of the line, so each bar overwrites the one
    // before it.
    std::fprintf(stderr, "\r[%s] %3d%%", bar, percent);
    std::fflush(stderr);
    on_line_ = true;
  }
  // May be called repeatedly; the newline is written only when a bar stands on the line. shown_ is
  // kept, so after a message the bar returns with the next change of percentage.
  void finish() {
    if (on_line_) std::fputc('\n', stderr);
    on_line_ = false;
  }

 private:
  bool enabled_;
  // No real percentage, so that the first call draws even at 0.
  int shown_ = -1;
  bool on_line_ = false;
};

}  // namespace

int run_process_command(int argc, char** argv) {
  ProcessRequest request;
  try {
    request = parse_process_arguments(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const UsageError& e) {
    std::fprintf(stderr, "kinepost-cli: %s\n(kinepost-cli --help lists the options)\n", e.what());
    return EXIT_USAGE;
  }
  if (request.help) {
    std::fputs(HELP_TEXT, stdout);
    return EXIT_OK;
  }
  if (request.version) {
    std::printf("kinepost-cli %s\n", KINEPOST_VERSION);
    return EXIT_OK;
  }
  if (request.reference_from_header) {
    // The base file is the last input, which the parser guarantees by refusing --ref-header in
    // single mode.
    const std::string& base = request.inputs.back();
    // An empty reason means success. The position goes straight into the options and so has to be
    // read before the run starts.
    const std::string reason = read_header_position(base, request.options.reference_position);
    if (!reason.empty()) {
      std::fprintf(stderr,
                   "kinepost-cli: --ref-header: %s: %s\n(kinepost-cli --help lists the options)\n",
                   base.c_str(), reason.c_str());
      return EXIT_USAGE;
    }
  }
  // When stderr is redirected to a file or a pipe the bar is off, which keeps carriage returns out
  // of logs.
  ProgressBar bar(isatty(STDERR_FILENO) != 0);
  // The callbacks hold a reference to bar, so bar is declared first and destroyed after front_end.
  // Ending the bar's line before a message keeps the two from sharing a line.
  const ScopedFrontEnd front_end(FrontEnd{[&bar](const std::string& text) {
                                            bar.finish();
                                            std::fprintf(stderr, "%s\n", text.c_str());
                                          },
                                          [&bar](int percent) {
                                            bar.draw(percent);
                                            return 0;
                                          }});
  SolutionTally tally;
  const int result =
      postprocess_files_counting(request.options, request.inputs, request.output_path, tally);
  // Ends the bar's line before the summary, since both may appear on the same terminal.
  bar.finish();
  // Printed whatever the result was, so a failed run reports its counts too; the exit status tells
  // the two cases apart.
  if (request.summary) {
    std::printf("epochs %lld fixed %lld\n", tally.written, tally.fixed);
    std::fflush(stdout);
  }
  return exit_status_for_run(result);
}

}  // namespace kinepost::cli
