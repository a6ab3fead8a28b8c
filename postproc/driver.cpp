#include "postproc/driver.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>

#include "common/file_identity.hpp"
#include "common/frontend.hpp"
#include "common/geodesy.hpp"
#include "common/gtime.hpp"
#include "common/matrix.hpp"
#include "postproc/combine.hpp"
#include "postproc/no_solution.hpp"
#include "postproc/solution_output.hpp"
#include "postproc/system_checks.hpp"
#include "relpos/engine.hpp"
#include "rinex/rinex.hpp"
#include "satmodel/constants.hpp"
#include "satmodel/ephemeris.hpp"
#include "satmodel/broadcast_cache.hpp"
#include "satmodel/multi_pntpos.hpp"
#include "satmodel/pntpos.hpp"
#include "satmodel/system_pseudoranges.hpp"

namespace kinepost {
namespace {

constexpr double DEG_TO_RAD_FACTOR = DEG_TO_RAD;
// The reference averaging uses a fixed 10 degree mask, whatever the run's.
constexpr double REFERENCE_MASK_RAD = 0.17453292519943295;
constexpr int ROVER = 1;
constexpr int REFERENCE = 2;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using OutputFile = std::unique_ptr<std::FILE, FileCloser>;

// One engine pass over the observations in the direction set in run, with
// the run's options and the given output callback.
void run_pass(RunState& run, const ProcOptions& options, const SolutionOutputFn& output) {
  const EpochInputFn input = [&run](const ObsRecord** first, const NavData** nav) {
    return next_epoch_observations(run, first, nav);
  };
  run_engine(input, output, options.mode, options.frequency_count,
             options.reference_position.data(), options.elevation_mask_deg * DEG_TO_RAD_FACTOR,
             options.validation_threshold, options.instantaneous_ar, options.systems,
             options.partial_ar);
}

void start_pass(RunState& run, bool backward) {
  run.backward = backward;
  run.cursor = backward ? run.observations.count() - 1 : 0;
}

// The engine passes of the run by solution type: forward, backward (lines
// newest first), or both into the stores and then combined in ascending time.
void run_passes(RunState& run, const ProcOptions& options, const OutputContext& context) {
  const SolutionOutputFn write = [&run, &context](const Solution& s) {
    ++run.solution_count;
    write_solution(context, s);
  };
  if (options.solution_type != 2) {
    start_pass(run, options.solution_type == 1);
    run_pass(run, options, write);
    return;
  }
  if (open_solution_stores(run.stores, static_cast<std::size_t>(run.epoch_count)) != 0) {
    show_message("error : memory allocation error");
    run.store_failed = true;
    return;
  }
  const SolutionOutputFn store = [&run](const Solution& s) {
    ++run.solution_count;
    store_solution(run.stores, s);
  };
  start_pass(run, false);
  set_store_direction(run.stores, StoreDirection::Forward);
  run_pass(run, options, store);
  start_pass(run, true);
  set_store_direction(run.stores, StoreDirection::Backward);
  run_pass(run, options, store);
  // An aborted run combines only what both passes reached (an abort in the
  // forward pass leaves the backward store empty and the file header-only).
  run.stores.write_unpaired_tail = !run.aborted;
  combine_solutions(run.stores, context);
  release_solution_stores(run.stores);
}

}  // namespace

void measure_rover_span(RunState& run) {
  run.first_rover_time = GnssTime{};
  run.rover_span = 1.0;
  bool found = false;
  for (const ObsRecord& r : run.observations.records) {
    if (r.receiver != ROVER) continue;
    if (!found) {
      run.first_rover_time = r.time;
      found = true;
    }
    run.rover_span = time_diff_seconds(r.time, run.first_rover_time);
  }
  if (!found) run.rover_span = 0.0;
}

int progress_percent(const RunState& run, int index) {
  if (!(run.rover_span > 0.0)) return run.backward ? 100 : 0;
  const double percent =
      100.0 *
      time_diff_seconds(run.observations.records[static_cast<std::size_t>(index)].time,
                        run.first_rover_time) /
      run.rover_span;
  // Reference records before the first or after the last rover record lie
  // outside the span; a percentage stays within 0..100.
  if (!(percent > 0.0)) return 0;
  if (percent >= 100.0) return 100;
  return static_cast<int>(percent);
}

// Calls solve(first, count, start) for each epoch of the reference
// receiver (records of receiver 2 with exactly the time of the first one
// met), start being the last successful solution; solve returns whether it
// solved the epoch and then updates start. position: the mean of the
// successful solutions; -1 (position untouched) when there is none.
template <typename Solve>
int average_reference_epochs(const RunState& run, double* position, Solve&& solve) {
  const std::vector<ObsRecord>& records = run.observations.records;
  const std::size_t count = records.size();
  std::array<double, 3> sum{};
  std::array<double, 3> start{};  // the solver's starting point
  int solved = 0;
  std::size_t i = 0;
  while (i < count) {
    while (i < count && records[i].receiver != REFERENCE) ++i;
    if (i >= count) break;
    std::size_t k = i + 1;
    while (k < count && time_diff_seconds(records[k].time, records[i].time) <= 0.0) ++k;
    if (solve(&records[i], static_cast<int>(k - i), start)) {
      for (int axis = 0; axis < 3; ++axis) sum[axis] += start[axis];
      ++solved;
    }
    i = k;
  }
  if (solved == 0) return -1;
  for (int axis = 0; axis < 3; ++axis) position[axis] = sum[axis] / solved;
  return 0;
}

// Each reference epoch solved by single-point positioning from its GPS
// records (the list is sorted by time and receiver, and the GPS records of
// each epoch come first; the others are left out) with a 10 degree mask.
int average_reference_position(const RunState& run, double* position) {
  std::array<double, 3 * MAX_OBS_PER_EPOCH> sat_positions{};
  std::array<double, MAX_OBS_PER_EPOCH> sat_clocks{};
  std::array<double, 2 * MAX_OBS_PER_EPOCH> azel{};
  std::array<double, 9> covariance{};
  EphemerisSelector selector(run.navigation);
  return average_reference_epochs(
      run, position, [&](const ObsRecord* first, int count, std::array<double, 3>& start) {
        // An epoch with more GPS records than positioning takes is solved
        // from the first MAX_GPS_OBS_PER_EPOCH of them.
        int gps = 0;
        while (gps < count && is_gps(first[gps])) ++gps;
        const int n = std::min(gps, MAX_GPS_OBS_PER_EPOCH);
        satellite_positions(first, n, run.navigation, selector, sat_positions.data(),
                            sat_clocks.data());
        double clock = 0.0;
        return single_point_position(first, n, sat_positions.data(), sat_clocks.data(),
                                     run.navigation.iono_params.data(), REFERENCE_MASK_RAD,
                                     start.data(), covariance.data(), &clock, azel.data()) >= 0;
      });
}

int average_reference_position(const RunState& run, int systems, double* position) {
  if (systems == SYSTEMS_GPS_ONLY) return average_reference_position(run, position);
  std::array<SystemPseudorange, MAX_MULTI_OBS> observations{};
  std::array<int, MAX_MULTI_OBS> source{};
  EphemerisSelector selector(run.navigation);
  BroadcastCache others(run.navigation.broadcast);
  return average_reference_epochs(
      run, position, [&](const ObsRecord* first, int count, std::array<double, 3>& start) {
        const int m = system_pseudoranges(first, count, run.navigation, selector, others, systems,
                                          observations.data(), source.data());
        MultiPointSolution point;
        if (multi_system_point_position(observations.data(), m, first->time, REFERENCE_MASK_RAD,
                                        start, point, nullptr) <= 0) {
          return false;
        }
        start = point.position;
        return true;
      });
}

int next_epoch_observations(RunState& run, const ObsRecord** first, const NavData** nav) {
  *nav = &run.navigation;
  const int count = run.observations.count();
  if (run.cursor < 0 || run.cursor >= count) return 0;
  if (report_progress(progress_percent(run, run.cursor)) != 0) {
    show_message("aborted");
    run.aborted = true;
    return 0;
  }
  const ObsRecord* records = run.observations.records.data();
  const int start = run.cursor;
  if (!run.backward) {
    while (run.cursor < count &&
           time_diff_seconds(records[run.cursor].time, records[start].time) <= EPOCH_TOLERANCE) {
      ++run.cursor;
    }
    *first = records + start;
    return run.cursor - start;
  }
  while (run.cursor >= 0 &&
         time_diff_seconds(records[start].time, records[run.cursor].time) <= EPOCH_TOLERANCE) {
    --run.cursor;
  }
  *first = records + run.cursor + 1;
  return start - run.cursor;
}

namespace {

// Whether a record is of one of the run's systems.
bool of_systems(const ObsRecord& record, int systems) {
  return (systems & system_bit(record.system)) != 0;
}

// True when the first input (the rover file) took receiver number 1 and
// gave at least one record of the run's systems.
bool has_rover_records(const RunState& run, const std::vector<InputReport>& reports, int systems) {
  if (reports.empty() || reports.front().receiver != 1) return false;
  for (const ObsRecord& record : run.observations.records) {
    if (record.receiver == 1 && of_systems(record, systems)) return true;
  }
  return false;
}

// Whether the run has a broadcast ephemeris of any of its systems.
bool has_navigation(const NavData& nav, int systems) {
  if ((systems & SYSTEMS_GPS_ONLY) != 0 && nav.count() > 0) return true;
  if ((systems & system_bit(GnssSystem::Glonass)) != 0 && !nav.broadcast.glonass.empty()) {
    return true;
  }
  for (const KeplerEphemeris& eph : nav.broadcast.kepler) {
    if ((systems & system_bit(eph.satellite.system)) != 0) return true;
  }
  return false;
}

// The names of the run refused before anything is read or written: a
// folder given as an input file, and an output that is one of the inputs
// under any name (writing it would destroy that input). Returns RUN_OK or
// RUN_BAD_FILE_NAMES after the message.
int check_file_names(const std::vector<std::string>& inputs, const std::string& output_path) {
  for (const std::string& input : inputs) {
    if (is_folder(input)) {
      show_message("error : input file is a folder : %s", input.c_str());
      return RUN_BAD_FILE_NAMES;
    }
  }
  if (const std::string* input = input_replaced_by(output_path, inputs)) {
    show_message("error : output file is an input file : %s", input->c_str());
    return RUN_BAD_FILE_NAMES;
  }
  return RUN_OK;
}

// The systems a report has records of, as their letters ("R E").
std::string system_letters(const InputReport& report) {
  std::string letters;
  for (int s = 0; s < GNSS_SYSTEM_COUNT; ++s) {
    if (report.records[static_cast<std::size_t>(s)] == 0) continue;
    if (!letters.empty()) letters += ' ';
    letters += system_letter(static_cast<GnssSystem>(s));
  }
  return letters;
}

// The message of a run without rover observations: the file and the reason
// where the rover file was read but is unusable, else the plain message.
void show_no_observations(const std::vector<std::string>& inputs,
                          const std::vector<InputReport>& reports, int systems) {
  if (!inputs.empty() && !reports.empty() && reports.front().opened) {
    const InputReport& rover = reports.front();
    const char* path = inputs.front().c_str();
    if (rover.unsupported) {
      show_message("error : no observation data : %s : unsupported RINEX version %.2f", path,
                   rover.version);
      return;
    }
    if (rover.type == 'O' && rover.record_count() > 0) {
      if (systems == SYSTEMS_GPS_ONLY) {
        show_message("error : no observation data : %s : no GPS record (only %s)", path,
                     system_letters(rover).c_str());
      } else {
        show_message("error : no observation data : %s : no record of the systems %s (only %s)",
                     path, system_list_text(systems).c_str(), system_letters(rover).c_str());
      }
      return;
    }
  }
  show_message("error : no observation data");
}

// The message of a run without ephemerides, naming a navigation file of a
// version the reader has no layout for; a run of systems other than GPS
// alone names the systems it found no ephemeris of.
void show_no_navigation(const std::vector<std::string>& inputs,
                        const std::vector<InputReport>& reports, int systems) {
  for (std::size_t i = 0; i < reports.size() && i < inputs.size(); ++i) {
    if (reports[i].unsupported && reports[i].type == 'N') {
      show_message("error : no navigation message : %s : unsupported RINEX version %.2f",
                   inputs[i].c_str(), reports[i].version);
      return;
    }
  }
  if (systems != SYSTEMS_GPS_ONLY) {
    std::string names;
    for (int s = 0; s < GNSS_SYSTEM_COUNT; ++s) {
      const auto system = static_cast<GnssSystem>(s);
      if ((systems & system_bit(system)) == 0) continue;
      names += (names.empty() ? "" : ", ") + system_with_name(system);
    }
    show_message("error : no navigation message : no ephemeris of %s", names.c_str());
    return;
  }
  show_message("error : no navigation message");
}

// The first and the last record of the run's systems (the list holds one).
std::pair<GnssTime, GnssTime> observation_span(const std::vector<ObsRecord>& records, int systems) {
  const auto chosen = [systems](const ObsRecord& r) { return of_systems(r, systems); };
  const auto first = std::find_if(records.begin(), records.end(), chosen);
  const auto last = std::find_if(records.rbegin(), records.rend(), chosen);
  return {first->time, last->time};
}

// One post-processing run: read the files, check them, settle the reference
// position, open the output, write the header (not for NMEA), run the passes
// and close the output. Returns RUN_OK (also after an abort or a failed store
// allocation) or RUN_NO_OBSERVATIONS, RUN_NO_NAVIGATION, RUN_NO_REFERENCE,
// RUN_OUTPUT_ERROR after showing the matching "error : ..." message; nothing
// is written on the first three. RUN_OUTPUT_ERROR also ends a run whose
// output could not be written completely ("error : output file write
// error : <path>"), so that lost solutions are never reported as success.
// Before reading, RUN_BAD_FILE_NAMES refuses a folder as input and an output
// that is one of the inputs; after the passes, RUN_NO_SOLUTION ends a run
// that solved no epoch ("error : no solution : <likely cause>"). tally, when
// set, counts the solutions written.
int run_files(const ProcOptions& options, const std::vector<std::string>& inputs,
              const std::string& output_path, SolutionTally* tally) {
  if (const int refused = check_file_names(inputs, output_path); refused != RUN_OK) return refused;
  RunState run;
  ProcOptions opt = options;
  std::vector<InputReport> reports;
  run.epoch_count = read_rinex_files(inputs, run.observations, run.navigation, &reports);
  // The reader numbers the observation files it could read, so when the
  // rover file is missing or unreadable the reference station's records take
  // number 1 and would be processed, and written, as the rover's. Without a
  // single rover GPS record there is nothing to solve either.
  if (run.epoch_count <= 0 || run.observations.count() <= 0 ||
      !has_rover_records(run, reports, opt.systems)) {
    show_no_observations(inputs, reports, opt.systems);
    return RUN_NO_OBSERVATIONS;
  }
  if (!has_navigation(run.navigation, opt.systems)) {
    show_no_navigation(inputs, reports, opt.systems);
    return RUN_NO_NAVIGATION;
  }
  for (const std::string& warning : system_warnings(run, opt.systems)) {
    show_message("%s", warning.c_str());
  }
  if (opt.mode >= 1 && !(vector_norm(opt.reference_position.data(), 3) > 0.0)) {
    if (average_reference_position(run, opt.systems, opt.reference_position.data()) != 0) {
      show_message("error : no reference position");
      return RUN_NO_REFERENCE;
    }
  }
  if (opt.mode >= 1) {
    for (const std::string& warning : relative_run_warnings(run, inputs)) {
      show_message("%s", warning.c_str());
    }
  }
  measure_rover_span(run);

  OutputFile file;
  if (output_path.empty()) {
    run.output = stdout;
  } else {
    file.reset(std::fopen(output_path.c_str(), "w"));
    if (!file) {
      show_message("error : output file open error : %s", output_path.c_str());
      return RUN_OUTPUT_ERROR;
    }
    run.output = file.get();
  }
  OutputContext context = set_output_context(run.output, opt);
  context.tally = tally;
  if (opt.output_format == 0 || opt.output_format == 1) {
    const auto [first, last] = observation_span(run.observations.records, opt.systems);
    write_header(context, inputs, first, last);
  }
  run_passes(run, opt, context);
  // A write that failed (a full disk, a closed pipe) would otherwise end as
  // a successful run whose solutions are lost. Standard output is flushed,
  // not closed: the process (and later runs in it) may still write there.
  const bool flushed = std::fflush(run.output) == 0;
  const bool written = flushed && std::ferror(run.output) == 0;
  if (file && std::fclose(file.release()) != 0) {
    show_message("error : output file write error : %s", output_path.c_str());
    return RUN_OUTPUT_ERROR;
  }
  if (!written) {
    show_message("error : output file write error : %s",
                 output_path.empty() ? "standard output" : output_path.c_str());
    return RUN_OUTPUT_ERROR;
  }
  // A run that ran to its end without a single solution failed, whatever
  // the header-only file suggests; an abort or a failed store allocation
  // has already said why it stopped.
  if (run.solution_count == 0 && !run.aborted && !run.store_failed) {
    show_message("error : no solution : %s", no_solution_cause(run, opt).c_str());
    return RUN_NO_SOLUTION;
  }
  return RUN_OK;
}

}  // namespace

int postprocess_files(const ProcOptions& options, const std::vector<std::string>& inputs,
                      const std::string& output_path) {
  return run_files(options, inputs, output_path, nullptr);
}

int postprocess_files_counting(const ProcOptions& options, const std::vector<std::string>& inputs,
                               const std::string& output_path, SolutionTally& tally) {
  return run_files(options, inputs, output_path, &tally);
}

}  // namespace kinepost
