#include "postproc/no_solution.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

#include "common/file_identity.hpp"
#include "common/gtime.hpp"
#include "postproc/driver.hpp"
#include "satmodel/constants.hpp"
#include "satmodel/ephemeris.hpp"
#include "satmodel/pntpos.hpp"

namespace kinepost {
namespace {

constexpr int ROVER = 1;
constexpr int BASE = 2;
constexpr double DEG_TO_RAD_FACTOR = 0.017453292519943295;
// The fewest satellites a position and clock can be solved from.
constexpr int MIN_SATELLITES = 4;
// Epochs solved without a mask to see how many satellites reach the run's
// mask: spread over the whole run, enough to cover a day's geometry.
constexpr int ELEVATION_SAMPLES = 48;

// What the epochs of a run offer, gathered in one walk over the records.
struct EpochCensus {
  int most_usable = 0;           // most rover satellites with a usable ephemeris in one epoch
  bool common_epoch = false;     // an epoch holds both rover and base records
  bool solved_unmasked = false;  // a sampled epoch was solved without a mask
  int most_above_mask = 0;       // most satellites at or above the mask in a solved sample
};

// Rover records of one epoch solved without a mask; counts the satellites at
// or above the run's mask at that position.
void sample_elevations(const std::vector<ObsRecord>& rover, const RunState& run,
                       EphemerisSelector& selector, double mask_rad, EpochCensus& census) {
  const int n = static_cast<int>(std::min<std::size_t>(rover.size(), MAX_OBS_PER_EPOCH));
  std::array<double, 3 * MAX_OBS_PER_EPOCH> positions{};
  std::array<double, MAX_OBS_PER_EPOCH> clocks{};
  std::array<double, 2 * MAX_OBS_PER_EPOCH> azel{};
  std::array<double, 9> covariance{};
  std::array<double, 3> position{};
  double clock = 0.0;
  satellite_positions(rover.data(), n, run.navigation, selector, positions.data(), clocks.data());
  if (single_point_position(rover.data(), n, positions.data(), clocks.data(),
                            run.navigation.iono_params.data(), 0.0, position.data(),
                            covariance.data(), &clock, azel.data()) < 0) {
    return;
  }
  census.solved_unmasked = true;
  int above = 0;
  for (int i = 0; i < n; ++i) {
    if (azel[static_cast<std::size_t>(2 * i + 1)] >= mask_rad) ++above;
  }
  census.most_above_mask = std::max(census.most_above_mask, above);
}

EpochCensus take_census(const RunState& run, const ProcOptions& options) {
  EpochCensus census;
  EphemerisSelector selector(run.navigation);
  const std::vector<ObsRecord>& records = run.observations.records;
  const double mask_rad = options.elevation_mask_deg * DEG_TO_RAD_FACTOR;
  const int stride = std::max(1, run.epoch_count / ELEVATION_SAMPLES);
  std::vector<ObsRecord> rover;
  int epoch = 0;
  for (std::size_t start = 0; start < records.size(); ++epoch) {
    std::size_t end = start;
    bool has_base = false;
    rover.clear();
    while (end < records.size() &&
           time_diff_seconds(records[end].time, records[start].time) <= EPOCH_TOLERANCE) {
      if (records[end].receiver == ROVER) rover.push_back(records[end]);
      if (records[end].receiver == BASE) has_base = true;
      ++end;
    }
    start = end;
    if (rover.empty()) continue;
    if (has_base) census.common_epoch = true;
    int usable = 0;
    for (const ObsRecord& r : rover) {
      if (selector.choose(r.prn, r.time) >= 0) ++usable;
    }
    census.most_usable = std::max(census.most_usable, usable);
    if (usable >= MIN_SATELLITES && epoch % stride == 0) {
      sample_elevations(rover, run, selector, mask_rad, census);
    }
  }
  return census;
}

std::string format_mask(double mask_deg) {
  std::array<char, 64> text{};
  std::snprintf(text.data(), text.size(), "%.1f deg", mask_deg);
  return text.data();
}

// First and last time of a receiver's records; false when it has none.
bool receiver_span(const RunState& run, int receiver, GnssTime& first, GnssTime& last) {
  bool found = false;
  for (const ObsRecord& r : run.observations.records) {
    if (r.receiver != receiver) continue;
    if (!found) first = r.time;
    last = r.time;
    found = true;
  }
  return found;
}

}  // namespace

std::string no_solution_cause(const RunState& run, const ProcOptions& options) {
  const EpochCensus census = take_census(run, options);
  if (census.most_usable == 0) {
    return "no ephemeris within the validity window of the observations";
  }
  if (census.most_usable < MIN_SATELLITES) {
    return "fewer than 4 satellites with a usable ephemeris";
  }
  if (census.solved_unmasked && census.most_above_mask < MIN_SATELLITES) {
    const std::string mask = format_mask(options.elevation_mask_deg);
    return census.most_above_mask == 0
               ? "every satellite below the elevation mask (" + mask + ")"
               : "fewer than 4 satellites above the elevation mask (" + mask + ")";
  }
  // The engine solves a rover epoch without base records too (single
  // point), so this cause shows only when the rover alone fails as well.
  if (options.mode >= 1 && !census.common_epoch) return "no epoch common to rover and base";
  return "no epoch could be solved";
}

std::vector<std::string> relative_run_warnings(const RunState& run,
                                               const std::vector<std::string>& inputs) {
  std::vector<std::string> warnings;
  if (inputs.size() >= 3 && same_file(inputs[0], inputs[2])) {
    warnings.push_back("warning : rover and base are the same file : " + inputs[0]);
  }
  GnssTime rover_first, rover_last, base_first, base_last;
  if (receiver_span(run, ROVER, rover_first, rover_last) &&
      receiver_span(run, BASE, base_first, base_last) &&
      (time_diff_seconds(base_first, rover_last) > EPOCH_TOLERANCE ||
       time_diff_seconds(rover_first, base_last) > EPOCH_TOLERANCE)) {
    warnings.push_back("warning : rover and base observations never overlap in time");
  }
  return warnings;
}

}  // namespace kinepost
