#include "postproc/no_solution.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

#include "common/file_identity.hpp"
#include "common/gtime.hpp"
#include "common/matrix.hpp"
#include "postproc/driver.hpp"
#include "postproc/solution_output.hpp"
#include "satmodel/broadcast_orbit.hpp"
#include "satmodel/constants.hpp"
#include "satmodel/ephemeris.hpp"
#include "satmodel/multi_pntpos.hpp"
#include "satmodel/pntpos.hpp"
#include "satmodel/system_pseudoranges.hpp"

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

std::string format_mask(double mask_deg) {
  std::array<char, 64> text{};
  std::snprintf(text.data(), text.size(), "%.1f deg", mask_deg);
  return text.data();
}

// What the epochs of a run offer, gathered in one walk over the records.
struct EpochCensus {
  int most_usable = 0;           // most rover satellites with a usable ephemeris in one epoch
  bool common_epoch = false;     // an epoch holds both rover and base records
  bool solved_unmasked = false;  // a sampled epoch was solved without a mask
  int most_above_mask = 0;       // most satellites at or above the mask in a solved sample
};

// The same for the systems of a multi-system run, where the satellites a
// solution needs depend on the systems they belong to.
struct MultiCensus {
  int most_usable = 0;             // most rover satellites of the systems with an ephemeris
  bool enough_usable = false;      // an epoch had enough of them for a solution
  bool common_epoch = false;       // an epoch holds both rover and base records
  bool solved_unmasked = false;    // a sampled epoch was solved without a mask
  int most_above_mask = 0;         // most satellites at or above the mask in a solved sample
  bool enough_above_mask = false;  // a solved sample had enough of them above the mask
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

// Satellites that can enter a multi-system solution among the counts per
// system: a system with a single one only solves its own clock and is left
// out. Returns the satellites of the systems kept minus the unknowns they
// bring (3 for the position, one clock per system kept); -1 with none kept.
int multi_system_margin(const std::array<int, GNSS_SYSTEM_COUNT>& per_system) {
  int satellites = 0;
  int systems = 0;
  for (const int n : per_system) {
    if (n < 2) continue;
    satellites += n;
    ++systems;
  }
  return systems == 0 ? -1 : satellites - 3 - systems;
}

// The rover records of one epoch as the multi-system single point takes
// them: their usable satellites per system, and, for a sampled epoch, those
// at or above the mask in a solution without a mask.
void take_multi_epoch(const std::vector<ObsRecord>& rover, const RunState& run,
                      const ProcOptions& options, EphemerisSelector& selector,
                      const BroadcastSelector& others, bool sample, double mask_rad,
                      MultiCensus& census) {
  std::array<SystemPseudorange, MAX_MULTI_OBS> observations;
  std::array<int, MAX_MULTI_OBS> source{};
  const int n = static_cast<int>(std::min<std::size_t>(rover.size(), MAX_MULTI_OBS));
  const int k = system_pseudoranges(rover.data(), n, run.navigation, selector, others,
                                    options.systems, observations.data(), source.data());
  std::array<int, GNSS_SYSTEM_COUNT> usable{};
  int total = 0;
  for (int i = 0; i < k; ++i) {
    const SystemPseudorange& o = observations[static_cast<std::size_t>(i)];
    if (vector_norm(o.satellite.data(), 3) > 0.0) {
      ++usable[static_cast<std::size_t>(o.system)];
      ++total;
    }
  }
  census.most_usable = std::max(census.most_usable, total);
  const int margin = multi_system_margin(usable);
  if (margin < 0) return;
  census.enough_usable = true;
  if (!sample) return;
  std::array<double, 2 * MAX_MULTI_OBS> azel{};
  MultiPointSolution solution;
  if (multi_system_point_position(observations.data(), k, rover.front().time, 0.0, {}, solution,
                                  azel.data()) < 0) {
    return;
  }
  census.solved_unmasked = true;
  std::array<int, GNSS_SYSTEM_COUNT> above{};
  int above_total = 0;
  for (int i = 0; i < k; ++i) {
    const SystemPseudorange& o = observations[static_cast<std::size_t>(i)];
    if (vector_norm(o.satellite.data(), 3) > 0.0 &&
        azel[static_cast<std::size_t>(2 * i + 1)] >= mask_rad) {
      ++above[static_cast<std::size_t>(o.system)];
      ++above_total;
    }
  }
  census.most_above_mask = std::max(census.most_above_mask, above_total);
  if (multi_system_margin(above) >= 0) census.enough_above_mask = true;
}

// Calls visit(rover, has_base, epoch) for each epoch of the run with rover
// records: rover the epoch's rover records, has_base whether the base has
// records at that epoch, epoch its ordinal among all epochs.
template <typename Visit>
void for_each_rover_epoch(const RunState& run, Visit&& visit) {
  const std::vector<ObsRecord>& records = run.observations.records;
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
    if (!rover.empty()) visit(rover, has_base, epoch);
  }
}

MultiCensus take_multi_census(const RunState& run, const ProcOptions& options) {
  MultiCensus census;
  EphemerisSelector selector(run.navigation);
  const BroadcastSelector others(run.navigation.broadcast);
  const double mask_rad = options.elevation_mask_deg * DEG_TO_RAD_FACTOR;
  const int stride = std::max(1, run.epoch_count / ELEVATION_SAMPLES);
  for_each_rover_epoch(run, [&](const std::vector<ObsRecord>& rover, bool has_base, int epoch) {
    if (has_base) census.common_epoch = true;
    take_multi_epoch(rover, run, options, selector, others, epoch % stride == 0, mask_rad, census);
  });
  return census;
}

// The cause of a run of systems other than GPS alone: as for GPS, with the
// systems named and the count of satellites that follows from one receiver
// clock per system.
std::string multi_system_cause(const RunState& run, const ProcOptions& options) {
  const MultiCensus census = take_multi_census(run, options);
  const std::string systems = "systems " + system_list_text(options.systems);
  const std::string needs =
      " than a solution of the " + systems +
      " needs (3 plus one per system, a system with a single satellite left out)";
  if (census.most_usable == 0) {
    return "no ephemeris within the validity window of the observations (" + systems + ")";
  }
  if (!census.enough_usable) {
    return "fewer satellites with a usable ephemeris" + needs;
  }
  if (census.solved_unmasked && !census.enough_above_mask) {
    const std::string mask = format_mask(options.elevation_mask_deg);
    return census.most_above_mask == 0
               ? "every satellite below the elevation mask (" + mask + ")"
               : "fewer satellites above the elevation mask (" + mask + ")" + needs;
  }
  if (options.mode >= 1 && !census.common_epoch) return "no epoch common to rover and base";
  return "no epoch could be solved";
}

EpochCensus take_census(const RunState& run, const ProcOptions& options) {
  EpochCensus census;
  EphemerisSelector selector(run.navigation);
  const double mask_rad = options.elevation_mask_deg * DEG_TO_RAD_FACTOR;
  const int stride = std::max(1, run.epoch_count / ELEVATION_SAMPLES);
  for_each_rover_epoch(run, [&](const std::vector<ObsRecord>& rover, bool has_base, int epoch) {
    if (has_base) census.common_epoch = true;
    int usable = 0;
    for (const ObsRecord& r : rover) {
      if (selector.choose(r.prn, r.time) >= 0) ++usable;
    }
    census.most_usable = std::max(census.most_usable, usable);
    if (usable >= MIN_SATELLITES && epoch % stride == 0) {
      sample_elevations(rover, run, selector, mask_rad, census);
    }
  });
  return census;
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
  if (options.systems != SYSTEMS_GPS_ONLY) return multi_system_cause(run, options);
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
