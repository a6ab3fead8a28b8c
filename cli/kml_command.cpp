// kinepost-cli kml: converts a solution file into a KML document, with the
// choices the desktop's conversion dialog offers as options.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands.hpp"
#include "cli/option_scanner.hpp"
#include "common/frontend.hpp"
#include "kml/kml.hpp"

namespace kinepost::cli {
namespace {

// Exit statuses of the kml sub-command.
constexpr int EXIT_CONVERTED = 0;
constexpr int EXIT_USAGE = 2;
constexpr int EXIT_INPUT_OPEN_ERROR = 3;
constexpr int EXIT_NO_POSITION_DATA = 4;
constexpr int EXIT_OUTPUT_OPEN_ERROR = 5;

// The defaults, the colour range and the exit statuses are typed out here by hand; a change to
// KmlCommandOptions, parse_colour() or the constants above has to be repeated in this text.
constexpr const char* USAGE =
    "usage: kinepost-cli kml SOLUTION_FILE [options]\n"
    "Converts a solution file into a KML document for Google Earth: a track\n"
    "through all positions, one marker per position and the reference station.\n"
    "\n"
    "  -o OUT.kml         KML file to write (default: SOLUTION_FILE with its\n"
    "                     extension replaced by .kml); never SOLUTION_FILE itself\n"
    "  --track-color N    track colour: 0 no track, 1 white, 2 green, 3 orange,\n"
    "                     4 red, 5 yellow (default 5)\n"
    "  --point-color N    markers: 0 none, 1..4 one icon for all, 5 icon by\n"
    "                     solution quality (default 5)\n"
    "  --alt              write heights (absolute altitude); default height 0\n"
    "  --offset N,E,U     shift every position north, east and up (m)\n"
    "  --xyz              the file holds ECEF X/Y/Z (m)\n"
    "  --dms              latitude and longitude as degrees minutes seconds\n"
    "  --sep TEXT         characters that separate fields (default: a blank);\n"
    "                     e.g. --sep , or --sep $'\\t'\n"
    "  -h, --help         show this text\n"
    "\n"
    "NMEA GGA files (--format nmea) are not converted: GGA quality does not tell\n"
    "fixed from float and GGA heights are above the geoid; convert the\n"
    "latitude/longitude/height form (--format llh) instead.\n"
    "\n"
    "exit status: 0 converted, 2 usage error (also: the KML file is the solution\n"
    "file), 3 solution file cannot be opened (or is a folder), 4 no position data,\n"
    "5 KML file cannot be written\n";

// A command-line mistake: the text names the option or argument at fault.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The result of parse_arguments(), preset with the defaults that apply when an option is absent.
// The int switches hold 0 or 1 and go to run_kml_conversion() as they are.
struct KmlCommandOptions {
  std::string input_path;
  std::string output_path;             // empty: derived from the input path
  double offset[3] = {0.0, 0.0, 0.0};  // north, east, up (m)
  int track_color = 5;
  int point_color = 5;
  int input_xyz = 0;
  int input_dms = 0;
  int output_altitude = 0;
  std::string separators = " ";
  bool help = false;
};

// A whole finite decimal number (an optional leading "+" allowed).
std::optional<double> parse_double(std::string_view text) {
  // std::from_chars takes a leading minus but no plus, so the plus is removed first: "+1.5" is
  // read as 1.5.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double value = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Reading must end exactly at the end of the text, so "12m" is refused although 12 was read.
  // std::from_chars also reads "inf" and "nan"; the finite test turns those away.
  if (error != std::errc() || end != text.data() + text.size() || text.empty() ||
      !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

// Both colour options share the range 0 to 5. A text such as "red" fails as a bad number, while 7
// is a number and gets the range message.
int parse_colour(const std::string& option, const std::string& value) {
  const auto colour = parse_int(value);
  if (!colour) throw UsageError("bad number for " + option + ": " + value);
  if (*colour < 0 || *colour > 5) {
    throw UsageError(option + " must be 0 to 5: " + value);
  }
  return *colour;
}

// Splits at each comma and then reads the parts, so the count is checked before any number. "1,2"
// is refused for having two parts; "1,,3" has three, but its empty middle part is no number and
// parse_double() refuses it.
void parse_offset(const std::string& value, double* offset) {
  std::vector<std::string_view> parts;
  std::string_view rest = value;
  for (;;) {
    const std::size_t comma = rest.find(',');
    // Without a further comma the count is npos and substr() takes all that is left, which makes
    // the last part. The parts are views into value, which outlives them.
    parts.push_back(rest.substr(0, comma));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (parts.size() != 3) {
    throw UsageError("--offset needs three numbers NORTH,EAST,UP (m): " + value);
  }
  for (std::size_t i = 0; i < 3; ++i) {
    const auto number = parse_double(parts[i]);
    if (!number) throw UsageError("bad number for --offset: " + std::string(parts[i]));
    // A bad later part leaves the earlier ones already stored. That does no harm here, because the
    // exception also discards the options object that holds offset.
    offset[i] = *number;
  }
}

// Reads argv[1..] (argv[0] is "kml"). Options take their value as the next
// argument or after "=" (--sep=,); "--" ends the options.
KmlCommandOptions parse_arguments(int argc, char** argv) {
  KmlCommandOptions options;
  OptionScanner<UsageError> scan(argc, argv);
  while (scan.next()) {
    // Stays valid while the value is fetched: value() moves the scanner's index but leaves the
    // option name alone.
    const std::string& arg = scan.option();
    // Without an inline "=value" each call consumes one more argument, so a branch may call this
    // once.
    const auto value = [&scan] { return scan.value(); };
    const auto no_value = [&scan] { scan.no_value(); };
    if (arg == "-h" || arg == "--help") {
      // Refuses forms such as --help=yes, whose value would otherwise be dropped silently. The
      // other switches do the same.
      no_value();
      options.help = true;
    } else if (arg == "-o" || arg == "--output") {
      options.output_path = value();
      if (options.output_path.empty()) throw UsageError("option " + arg + " needs a file name");
    } else if (arg == "--track-color") {
      options.track_color = parse_colour(arg, value());
    } else if (arg == "--point-color") {
      options.point_color = parse_colour(arg, value());
    } else if (arg == "--alt") {
      no_value();
      options.output_altitude = 1;
    } else if (arg == "--offset") {
      parse_offset(value(), options.offset);
    } else if (arg == "--xyz") {
      no_value();
      options.input_xyz = 1;
    } else if (arg == "--dms") {
      no_value();
      options.input_dms = 1;
    } else if (arg == "--sep") {
      options.separators = value();
      if (options.separators.empty()) throw UsageError("--sep needs at least one character");
    } else {
      throw UsageError("unknown option: " + arg);
    }
  }
  // Help needs no file name, so it returns before the positional arguments are checked. input_path
  // is then empty, and the caller has to test help first.
  if (options.help) return options;
  const std::vector<std::string>& positional = scan.positional();
  if (positional.empty()) throw UsageError("missing SOLUTION_FILE");
  if (positional.size() > 1) throw UsageError("unexpected argument: " + positional[1]);
  options.input_path = positional[0];
  return options;
}

// OutputIsInput counts as a usage error because the user chose both names. The switch has no
// default, which lets a compiler warn when a new enumerator is not handled; the final return
// serves values outside the list.
int exit_status(KmlConversionResult result) {
  switch (result) {
    case KmlConversionResult::Converted: return EXIT_CONVERTED;
    case KmlConversionResult::InputOpenError: return EXIT_INPUT_OPEN_ERROR;
    case KmlConversionResult::NoPositionData: return EXIT_NO_POSITION_DATA;
    case KmlConversionResult::OutputOpenError: return EXIT_OUTPUT_OPEN_ERROR;
    case KmlConversionResult::OutputIsInput: return EXIT_USAGE;
  }
  return EXIT_OUTPUT_OPEN_ERROR;
}

}  // namespace

// kinepost-cli kml SOLUTION_FILE [options]: parses the options, runs the
// conversion with the library's messages on stderr and returns the exit
// status (0 converted; 2 usage; 3, 4, 5 the conversion's failures).
int run_kml_command(int argc, char** argv) {
  KmlCommandOptions options;
  try {
    // The faults that the scanner finds arrive here too, since it throws the error type given as
    // its template argument.
    options = parse_arguments(argc, argv);
  } catch (const UsageError& error) {
    std::fprintf(stderr, "kinepost-cli kml: %s\n(see kinepost-cli kml --help)\n", error.what());
    return EXIT_USAGE;
  }
  if (options.help) {
    // Requested help goes to stdout, where it can be piped, while complaints go to stderr.
    std::fputs(USAGE, stdout);
    return EXIT_CONVERTED;
  }
  // The object is named so that it lives until the function returns; an unnamed temporary would be
  // gone before the conversion starts. The number callback ignores its argument and returns 0.
  const ScopedFrontEnd front_end(
      FrontEnd{[](const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); },
               [](int) { return 0; }});
  const KmlConversionResult result =
      run_kml_conversion(options.input_path, options.output_path, options.offset,
                         options.track_color, options.point_color, options.input_xyz,
                         options.input_dms, options.output_altitude, options.separators);
  return exit_status(result);
}

}  // namespace kinepost::cli
