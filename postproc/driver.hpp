// The run driver: one post-processing job from RINEX files to a solution
// file.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "common/records.hpp"
#include "postproc/combine.hpp"
#include "postproc/solution_output.hpp"

namespace kinepost {

// Driver results. RUN_OUTPUT_ERROR: the output file cannot be opened, or
// writing it failed.
inline constexpr int RUN_OK = 0;
inline constexpr int RUN_NO_OBSERVATIONS = -3;
inline constexpr int RUN_NO_NAVIGATION = -4;
inline constexpr int RUN_NO_REFERENCE = -5;
inline constexpr int RUN_OUTPUT_ERROR = -6;
// A folder given as an input file, or an output file that is one of the
// inputs (same path, another path to it, a symbolic or hard link): refused
// before anything is read or written.
inline constexpr int RUN_BAD_FILE_NAMES = -7;
// The run went through all its epochs and solved none of them; the output
// holds its header alone. The message names the likely cause.
inline constexpr int RUN_NO_SOLUTION = -8;

// inputs: rover obs, one or more navigation files, and in the relative modes
// reference obs (observation files are numbered as receivers in this order).
// An empty output path writes to standard output. Returns one of the RUN_*
// codes; messages go through show_message, progress through report_progress
// (a non-zero answer aborts the pass under way).
int postprocess_files(const ProcOptions& options, const std::vector<std::string>& inputs,
                      const std::string& output_path);
// The same run, counting the solutions it writes into tally.
int postprocess_files_counting(const ProcOptions& options, const std::vector<std::string>& inputs,
                               const std::string& output_path, SolutionTally& tally);

// Everything one run holds from reading its input files to closing its
// output; owned by postprocess_files and gone when it returns, so runs are
// independent of one another.
struct RunState {
  ObsList observations;  // all records of all input files, sorted into epochs
  NavData navigation;    // ephemerides and ionosphere coefficients of all files
  int epoch_count = 0;   // epochs counted by the reader; capacity of each store
  std::FILE* output = nullptr;
  GnssTime first_rover_time;  // time of the first rover record; zero until found
  double rover_span = 1.0;    // seconds from the first to the last rover record
  int cursor = 0;             // index of the next record to hand to the engine
  bool backward = false;      // the pass under way walks backward in time
  bool aborted = false;       // report_progress asked to abort during this run
  bool store_failed = false;  // a combined run could not create its stores
  int solution_count = 0;     // solutions the engine handed out, all passes
  SolutionStores stores;      // combined runs only
};

// Sets first_rover_time and rover_span from the rover (receiver 1) records.
// Without rover records the span is 0 (progress then reports the start of
// the pass only).
void measure_rover_span(RunState& run);

// Progress of the pass at record index (percent, 0..100) over the rover's
// time span: climbing forward, falling backward. With a span of zero (one
// rover epoch or none) it is 0 forward and 100 backward.
int progress_percent(const RunState& run, int index);

// Mean of the single-point solutions (10 degree mask) of every epoch of the
// reference receiver (2); position: ECEF (m), 3 values. Returns 0, or -1 with
// position untouched when no epoch could be solved.
int average_reference_position(const RunState& run, double* position);
// The same from the pseudoranges of the chosen systems (a ProcOptions::
// systems mask) by the multi-system solution; GPS alone as above.
int average_reference_position(const RunState& run, int systems, double* position);

// Input callback of the engine: the records of the next epoch (every record
// within EPOCH_TOLERANCE of the first one met in the direction of the pass),
// handed out as *first in ascending order, and *nav the run's navigation.
// Reports progress first; an abort request shows "aborted" and ends the pass.
// Returns the number of records, 0 at the end of the list or after an abort.
int next_epoch_observations(RunState& run, const ObsRecord** first, const NavData** nav);

}  // namespace kinepost
