// kinepost-cli plot: the desktop's plots of a solution file as a PNG or SVG
// picture, drawn on Qt's offscreen platform (no display needed).
#include <QGuiApplication>
#include <charconv>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands.hpp"
#include "cli/option_scanner.hpp"
#include "common/file_identity.hpp"
#include "kml/kml.hpp"
#include "plot/plot_data.hpp"
#include "plot/plot_export.hpp"

namespace kinepost::cli {
namespace {

// Exit statuses, as for the kml sub-command.
constexpr int EXIT_DRAWN = 0;
constexpr int EXIT_USAGE = 2;
constexpr int EXIT_INPUT_OPEN_ERROR = 3;
constexpr int EXIT_NO_POSITION_DATA = 4;
constexpr int EXIT_OUTPUT_ERROR = 5;

// Picture sizes (pixels per side) the command accepts: large enough for a
// readable panel, small enough that the image stays below 200 MB.
constexpr int MIN_SIDE = 200;
// At four bytes a pixel the largest picture takes 7000 * 7000 * 4 = 196,000,000 bytes. The limits
// are also written out in USAGE and in the message of parse_size(), which must change with them.
constexpr int MAX_SIDE = 7000;

constexpr const char* USAGE =
    "usage: kinepost-cli plot SOLUTION_FILE [options]\n"
    "Draws the positions of a solution file, coloured by solution quality, into\n"
    "a PNG or SVG picture (by the extension of the output file name).\n"
    "\n"
    "  -o FILE            picture to write, .png or .svg (default: SOLUTION_FILE\n"
    "                     with its extension replaced by .png)\n"
    "  --kind KIND        track: north against east (m, equal scales); enu: east,\n"
    "                     north and up against time; sats: number of satellites\n"
    "                     against time; all: all of them (default all)\n"
    "  --size WxH         picture size in pixels, 200 to 7000 each (default 1200x800)\n"
    "  --xyz              the file holds ECEF X/Y/Z (m)\n"
    "  --dms              latitude and longitude as degrees minutes seconds\n"
    "  --sep TEXT         characters that separate fields (default: a blank)\n"
    "  -h, --help         show this text\n"
    "\n"
    "The header of a solution file written by kinepost states its form, which\n"
    "then overrides --xyz and --dms. East, north and up are metres from the\n"
    "reference position of the header, else from the first epoch.\n"
    "\n"
    "exit status: 0 drawn, 2 usage error, 3 solution file cannot be opened,\n"
    "4 no position data, 5 picture cannot be written\n";

// The scanner throws this type as well as the parser here, so it must stay constructible from a
// message string.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Holds the defaults until parse_arguments() replaces them. On a normal return without help,
// input_path and output_path are both set and the output name has passed plot_image_format().
struct PlotCommandOptions {
  std::string input_path;
  std::string output_path;
  unsigned kinds = PLOT_ALL;
  int width = 1200;
  int height = 800;
  SolutionForm form;
  bool help = false;
};

// The match is exact and case-sensitive: "ENU" is refused.
unsigned parse_kind(const std::string& value) {
  if (value == "track") return PLOT_TRACK;
  if (value == "enu") return PLOT_ENU;
  if (value == "sats") return PLOT_SATELLITES;
  if (value == "all") return PLOT_ALL;
  throw UsageError("--kind must be track, enu, sats or all: " + value);
}

// Splits at the first x or X and reads both sides as whole integers. For "1200x800" the x is at
// index 4, so the sides are "1200" and "800". "1200x" fails on its empty height, and "1200x800x2"
// fails because "800x2" is no integer.
void parse_size(const std::string& value, PlotCommandOptions& options) {
  const std::size_t x = value.find_first_of("xX");
  // A missing x has to be caught before the split: npos + 1 wraps to 0, so both halves would be
  // the whole text and "800" would pass as 800 by 800.
  const auto width = x == std::string::npos ? std::nullopt
                                            : parse_int(std::string_view(value).substr(0, x));
  const auto height = x == std::string::npos ? std::nullopt
                                             : parse_int(std::string_view(value).substr(x + 1));
  if (!width || !height) throw UsageError("--size needs WIDTHxHEIGHT in pixels: " + value);
  if (*width < MIN_SIDE || *width > MAX_SIDE || *height < MIN_SIDE || *height > MAX_SIDE) {
    throw UsageError("--size: each side must be 200 to 7000 pixels: " + value);
  }
  // Stored after both sides have passed, so a refused size leaves the options unchanged.
  options.width = *width;
  options.height = *height;
}

PlotCommandOptions parse_arguments(int argc, char** argv) {
  PlotCommandOptions options;
  OptionScanner<UsageError> scan(argc, argv);
  while (scan.next()) {
    const std::string& arg = scan.option();
    // Without an inline "=value" this consumes the next argument, whatever it looks like, so each
    // branch calls it once.
    const auto value = [&scan] { return scan.value(); };
    const auto no_value = [&scan] { scan.no_value(); };
    if (arg == "-h" || arg == "--help") {
      no_value();
      options.help = true;
    } else if (arg == "-o" || arg == "--output") {
      options.output_path = value();
      if (options.output_path.empty()) throw UsageError("option " + arg + " needs a file name");
    } else if (arg == "--kind") {
      options.kinds = parse_kind(value());
    } else if (arg == "--size") {
      parse_size(value(), options);
    } else if (arg == "--xyz") {
      no_value();
      options.form.input_xyz = 1;
    } else if (arg == "--dms") {
      no_value();
      options.form.input_dms = 1;
    } else if (arg == "--sep") {
      options.form.separators = value();
      if (options.form.separators.empty()) throw UsageError("--sep needs at least one character");
    } else {
      throw UsageError("unknown option: " + arg);
    }
  }
  // Help is returned before the file names are looked at. The paths may then be empty, so the
  // caller tests help before it uses them.
  if (options.help) return options;
  const std::vector<std::string>& positional = scan.positional();
  if (positional.empty()) throw UsageError("missing SOLUTION_FILE");
  if (positional.size() > 1) throw UsageError("unexpected argument: " + positional[1]);
  options.input_path = positional[0];
  // The default name can be built only now, because options may stand before the file name on the
  // command line. The format test follows it, so that it covers given and derived names alike.
  if (options.output_path.empty())
    options.output_path = path_with_extension(options.input_path, ".png");
  // A name with another extension, such as plot.jpg, ends here as a usage error, before the
  // solution file is opened.
  if (!plot_image_format(options.output_path)) {
    throw UsageError("the picture must be a .png or .svg file: " + options.output_path);
  }
  return options;
}

}  // namespace

// kinepost-cli plot SOLUTION_FILE [options]: messages on stderr, the exit
// status as for kml (0 drawn; 2 usage; 3, 4, 5 the failures).
int run_plot_command(int argc, char** argv) {
  PlotCommandOptions options;
  try {
    options = parse_arguments(argc, argv);
  } catch (const UsageError& error) {
    std::fprintf(stderr, "kinepost-cli plot: %s\n(see kinepost-cli plot --help)\n", error.what());
    return EXIT_USAGE;
  }
  if (options.help) {
    std::fputs(USAGE, stdout);
    return EXIT_DRAWN;
  }
  // Must come before anything is written. The names can coincide even without -o: an input called
  // track.png also derives track.png as its picture.
  if (same_file(options.input_path, options.output_path)) {
    std::fprintf(stderr, "kinepost-cli plot: the picture would replace the solution file: %s\n",
                 options.output_path.c_str());
    return EXIT_USAGE;
  }
  PlotData data;
  const PlotLoadResult loaded = load_plot_data(options.input_path, options.form, data);
  if (loaded != PlotLoadResult::Loaded) {
    std::fprintf(stderr, "%s\n", plot_load_message(loaded, options.input_path).c_str());
    // Failures other than an input that cannot be opened share the status for missing position
    // data.
    return loaded == PlotLoadResult::InputOpenError ? EXIT_INPUT_OPEN_ERROR : EXIT_NO_POSITION_DATA;
  }

  // Text and pictures need a GUI application; the offscreen platform draws
  // without a display whatever the environment names.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // QGuiApplication keeps a reference to the argument count and uses the argument array for as
  // long as it exists. These variables are therefore declared before it, which makes them outlive
  // it. The program name is a writable array because the interface takes char*, and the array ends
  // with a null pointer, as argv does.
  int qt_argc = 1;
  char program[] = "kinepost-cli";
  char* qt_argv[] = {program, nullptr};
  // Built after qputenv(), since the constructor reads the variable to choose the platform. It
  // must exist before anything is drawn and stay until the picture is written, though no later
  // line names it.
  const QGuiApplication app(qt_argc, qt_argv);

  PlotView view;
  view.kinds = options.kinds;
  std::string error;
  if (!write_plot_image(data, view, QSize(options.width, options.height), options.output_path,
                        error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return EXIT_OUTPUT_ERROR;
  }
  // The closing report goes to stderr like the other messages; stdout carries nothing but the help
  // text.
  std::fprintf(stderr, "plotted : %s -> %s\n", data.statistics.c_str(),
               options.output_path.c_str());
  return EXIT_DRAWN;
}

}  // namespace kinepost::cli
