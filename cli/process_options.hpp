// Command-line parsing of kinepost-cli's processing command: the options
// map one to one onto ProcOptions, the file names onto the driver's inputs.
#pragma once

#include <string>
#include <vector>

#include "common/records.hpp"

namespace kinepost::cli {

// Exit statuses of kinepost-cli; 3..6 mirror the driver's -3..-6, 7 its
// RUN_NO_SOLUTION; the driver's refusal of its file names is a usage error.
inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_FAILED = 1;  // any other failure (demo, unexpected)
inline constexpr int EXIT_USAGE = 2;
inline constexpr int EXIT_NO_OBSERVATIONS = 3;
inline constexpr int EXIT_NO_NAVIGATION = 4;
inline constexpr int EXIT_NO_REFERENCE = 5;
inline constexpr int EXIT_OUTPUT_ERROR = 6;
inline constexpr int EXIT_NO_SOLUTION = 7;

struct ProcessRequest {
  ProcOptions options;
  std::vector<std::string> inputs;  // rover, navigation files[, reference]
  std::string output_path;          // empty: standard output
  bool help = false;
  bool summary = false;  // print the solution counts after the run
  bool version = false;
  // --ref-header: the reference position is to be read from the header of
  // the reference file (the last input) before the run.
  bool reference_from_header = false;
};

// Parses the arguments after the program name. Throws std::runtime_error
// (a usage error whose text names the option or value) on an unknown option,
// a missing or malformed value, or missing file names. An empty NAV takes
// the navigation file derived from the rover name (derived_navigation_path,
// which looks at the files that exist); beside --nav files that derived name
// is taken only when the file exists. No file is read.
ProcessRequest parse_process_arguments(const std::vector<std::string>& args);

// How the processing command takes an option ("--mode", "--dms"): with a
// value, as a flag, or not at all. Read from the parser itself, so that every
// option it learns is known here too.
enum class ProcessOptionKind { Unknown, Flag, WithValue };
ProcessOptionKind process_option_kind(const std::string& option);

// The exit status for a driver result (RUN_* codes).
int exit_status_for_run(int run_result);

}  // namespace kinepost::cli
