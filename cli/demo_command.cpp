// kinepost-cli demo [DIR]: the main job on a fresh machine. Simulates the
// short-kinematic scenario, processes it kinematic L1+L2 combined, converts
// the solution to KML and scores it against the simulator's truth.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "cli/commands.hpp"
#include "cli/process_options.hpp"
#include "common/frontend.hpp"
#include "common/geodesy.hpp"
#include "kml/kml.hpp"
#include "postproc/driver.hpp"
#include "sim/simulator.hpp"

namespace kinepost::cli {
namespace {

namespace fs = std::filesystem;

constexpr const char* DEMO_SCENARIO = "short-kinematic";
constexpr std::uint64_t DEMO_SEED = 1;

// One line of a latitude/longitude/height solution file: seconds of week,
// position (degrees, m) and Q.
struct PositionLine {
  double sow = 0.0;
  double lat_deg = 0.0, lon_deg = 0.0, height_m = 0.0;
  int quality = 0;
};

std::vector<PositionLine> read_position_lines(const std::string& path) {
  std::vector<PositionLine> lines;
  std::ifstream in(path);
  for (std::string text; std::getline(in, text);) {
    if (text.empty() || text[0] == '%') continue;
    PositionLine p;
    if (std::sscanf(text.c_str(), "%lf %lf %lf %lf %d", &p.sow, &p.lat_deg, &p.lon_deg, &p.height_m,
                    &p.quality) == 5) {
      lines.push_back(p);
    }
  }
  return lines;
}

std::array<double, 3> ecef_of(const PositionLine& p) {
  const double geodetic[3] = {p.lat_deg * DEG_TO_RAD, p.lon_deg * DEG_TO_RAD, p.height_m};
  std::array<double, 3> r{};
  geodetic_to_ecef(geodetic, r.data());
  return r;
}

// APPROX POSITION XYZ of a RINEX observation header: the simulator writes the
// true base position there. Returns false when the line is missing.
bool read_approx_position(const std::string& path, std::array<double, 3>& position) {
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (line.find("END OF HEADER") != std::string::npos) break;
    if (line.find("APPROX POSITION XYZ") == std::string::npos) continue;
    std::istringstream fields(line.substr(0, 60));
    return static_cast<bool>(fields >> position[0] >> position[1] >> position[2]);
  }
  return false;
}

// A new folder kinepost-demo-<n> in the current directory (first free n).
fs::path new_demo_dir() {
  for (int n = 1;; ++n) {
    fs::path dir = fs::current_path() / ("kinepost-demo-" + std::to_string(n));
    std::error_code ec;
    if (fs::create_directory(dir, ec)) return dir;
    if (ec) throw fs::filesystem_error("cannot create the demo folder", dir, ec);
  }
}

struct Score {
  int epochs = 0;
  int fixed = 0;
  int matched = 0;        // fixed epochs with a truth epoch within EPOCH_TOLERANCE
  double rms_3d_m = 0.0;  // over the matched fixed epochs
};

// Fix rate and the 3D RMS error of the fixed epochs against the truth,
// epochs matched by time (both lists ascending).
Score score_solution(const std::vector<PositionLine>& solution,
                     const std::vector<PositionLine>& truth) {
  Score s;
  s.epochs = static_cast<int>(solution.size());
  double sum_sq = 0.0;
  std::size_t t = 0;
  for (const PositionLine& p : solution) {
    if (p.quality != SolutionStatus::Fixed) continue;
    ++s.fixed;
    while (t < truth.size() && truth[t].sow < p.sow - EPOCH_TOLERANCE) ++t;
    if (t >= truth.size() || std::fabs(truth[t].sow - p.sow) > EPOCH_TOLERANCE) continue;
    const auto a = ecef_of(p), b = ecef_of(truth[t]);
    sum_sq += (a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
              (a[2] - b[2]) * (a[2] - b[2]);
    ++s.matched;
  }
  if (s.matched > 0) s.rms_3d_m = std::sqrt(sum_sq / s.matched);
  return s;
}

// The command line of the demo: an optional folder and --force.
struct DemoRequest {
  std::string dir;     // empty: a new folder
  bool force = false;  // replace files of an earlier run
  bool help = false;
  std::string error;  // a usage error
};

DemoRequest parse_demo_arguments(int argc, char** argv) {
  DemoRequest request;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      request.help = true;
    } else if (arg == "--force") {
      request.force = true;
    } else if (!arg.empty() && arg[0] == '-') {
      request.error = "unknown option: " + arg;
    } else if (request.dir.empty() && !arg.empty()) {
      request.dir = arg;
    } else {
      request.error = "unexpected argument: '" + arg + "'";
    }
  }
  return request;
}

// Every file the demo writes into dir.
std::vector<std::string> demo_file_names(const fs::path& dir) {
  sim::Scenario scenario;
  sim::preset_scenario(DEMO_SCENARIO, scenario);
  const sim::SimFiles files = sim::simulation_file_names(scenario, dir.string());
  return {files.rover_obs,
          files.base_obs,
          files.navigation,
          files.truth,
          (dir / "solution.pos").string(),
          (dir / "solution.kml").string()};
}

// The demo's files that already exist in dir (a file of another run or of
// the user, which the demo must not replace unasked).
std::vector<std::string> existing_demo_files(const fs::path& dir) {
  std::vector<std::string> existing;
  for (const std::string& name : demo_file_names(dir)) {
    std::error_code ec;
    if (fs::symlink_status(name, ec).type() != fs::file_type::not_found && !ec) {
      existing.push_back(name);
    }
  }
  return existing;
}

constexpr const char* DEMO_USAGE =
    "usage: kinepost-cli demo [--force] [DIR]\n"
    "Simulates the %s scenario into DIR (default: a new folder\n"
    "kinepost-demo-<n> here), processes it kinematic L1+L2 combined into\n"
    "DIR/solution.pos and DIR/solution.kml and prints the fix rate and the\n"
    "3D RMS error of the fixed epochs against DIR/truth.pos.\n"
    "A DIR that already holds any of these files is refused unless --force\n"
    "is given, which replaces them.\n";

}  // namespace

int run_demo_command(int argc, char** argv) {
  const DemoRequest request = parse_demo_arguments(argc, argv);
  if (!request.error.empty()) {
    std::fprintf(stderr, "kinepost-cli demo: %s\n", request.error.c_str());
    std::fprintf(stderr, DEMO_USAGE, DEMO_SCENARIO);
    return EXIT_USAGE;
  }
  if (request.help) {
    std::printf(DEMO_USAGE, DEMO_SCENARIO);
    return EXIT_OK;
  }
  fs::path dir;
  try {
    dir = !request.dir.empty() ? fs::path(request.dir) : new_demo_dir();
  } catch (const fs::filesystem_error& e) {
    std::fprintf(stderr, "kinepost-cli demo: %s\n", e.what());
    return EXIT_FAILED;
  }
  if (!request.force) {
    const std::vector<std::string> existing = existing_demo_files(dir);
    if (!existing.empty()) {
      std::fprintf(stderr,
                   "kinepost-cli demo: %s already holds files of the demo; nothing replaced:\n",
                   dir.string().c_str());
      for (const std::string& name : existing) std::fprintf(stderr, "  %s\n", name.c_str());
      std::fprintf(stderr, "(choose another folder, or add --force to replace them)\n");
      return EXIT_FAILED;
    }
  }
  sim::SimFiles files;
  std::string error;
  if (sim::simulate_preset(DEMO_SCENARIO, dir.string(), DEMO_SEED, files, error) != 0) {
    std::fprintf(stderr, "kinepost-cli demo: simulation failed: %s\n", error.c_str());
    return EXIT_FAILED;
  }
  std::printf("simulated %s (seed %llu) into %s\n", DEMO_SCENARIO,
              static_cast<unsigned long long>(DEMO_SEED), dir.string().c_str());

  ProcOptions options;
  options.mode = 2;
  options.frequency_count = 2;
  options.solution_type = 2;
  options.elevation_mask_deg = 10.0;
  options.validation_threshold = 3.0;
  options.time_decimals = 3;
  options.field_separator = " ";
  if (!read_approx_position(files.base_obs, options.reference_position)) {
    options.reference_position = {};  // averaged from the base file by the driver
  }
  const std::string solution_path = (dir / "solution.pos").string();
  const std::string kml_path = (dir / "solution.kml").string();
  const ScopedFrontEnd front_end(
      FrontEnd{[](const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); },
               [](int) { return 0; }});
  const int result = postprocess_files(options, {files.rover_obs, files.navigation, files.base_obs},
                                       solution_path);
  if (result != RUN_OK) return exit_status_for_run(result);
  std::printf("solution: %s\n", solution_path.c_str());

  const double offset[3] = {0.0, 0.0, 0.0};
  convert_positions_to_kml(solution_path, kml_path, offset, 5, 5, 0, 0, 0, " ");
  if (fs::exists(kml_path)) std::printf("kml: %s\n", kml_path.c_str());

  const Score s =
      score_solution(read_position_lines(solution_path), read_position_lines(files.truth));
  if (s.epochs == 0) {
    std::fprintf(stderr, "kinepost-cli demo: the solution file holds no epoch\n");
    return EXIT_FAILED;
  }
  std::printf("fix rate: %.1f %% (%d of %d epochs fixed)\n", 100.0 * s.fixed / s.epochs, s.fixed,
              s.epochs);
  if (s.matched > 0) {
    std::printf("fixed-epoch 3D RMS error: %.4f m (%d epochs against %s)\n", s.rms_3d_m, s.matched,
                files.truth.c_str());
  } else {
    std::printf("fixed-epoch 3D RMS error: n/a (no fixed epoch matched the truth)\n");
  }
  return EXIT_OK;
}

}  // namespace kinepost::cli
