// The epoch loop of the positioning engine: per epoch the satellite
// positions, the rover's single-point solution and, in the relative modes,
// one double-difference filter step and an ambiguity-fixing attempt; one
// Solution per epoch whose single-point solution succeeds.
#include "relpos/engine.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "common/gtime.hpp"
#include "common/matrix.hpp"
#include "relpos/ddfilter.hpp"
#include "relpos/lambda.hpp"
#include "relpos/multi_system_filter.hpp"
#include "relpos/partial_ambiguity.hpp"
#include "satmodel/constants.hpp"
#include "satmodel/ephemeris.hpp"
#include "satmodel/multi_pntpos.hpp"
#include "satmodel/pntpos.hpp"
#include "satmodel/system_pseudoranges.hpp"

namespace kinepost {
namespace {

// GPS records taken per receiver and epoch. The per-satellite tables have
// 32 slots; an epoch with more GPS records of one receiver (duplicates, or
// PRNs no table covers) loses the excess of that receiver, so every record
// the filter may pair has a computed position. Positioning is GPS-only:
// records of the other systems are left out.
constexpr int MAX_RECORDS_PER_RECEIVER = MAX_GPS_OBS_PER_EPOCH;

// The number of leading GPS records of records[0 .. n - 1] (an epoch's
// records of one receiver, GPS first in the list's order).
int leading_gps(const ObsRecord* records, int n) {
  int k = 0;
  while (k < n && is_gps(records[k])) ++k;
  return k;
}

// State, covariance, tracking record and work arrays of one pass.
class EngineRun {
 public:
  EngineRun(int mode, int nf, const double* reference_position, double elevation_mask,
            double validation_threshold, int instantaneous, int systems, int partial_ar)
      : mode_(mode),
        systems_(systems),
        multi_relative_(mode >= 1 && (systems != SYSTEMS_GPS_ONLY || partial_ar == 1)),
        partial_ar_(partial_ar < 0 ? systems != SYSTEMS_GPS_ONLY : partial_ar != 0),
        nf_(nf),
        nx_(3 + AMBIGUITY_SLOTS * nf),
        elevation_mask_(elevation_mask),
        validation_threshold_(validation_threshold),
        instantaneous_(instantaneous),
        x_(nx_, 0.0),
        P_(static_cast<std::size_t>(nx_) * nx_, 0.0),
        filter_work_(nx_),
        lambda_work_(nx_),
        records_(2 * MAX_RECORDS_PER_RECEIVER),
        sat_positions_(3 * 2 * MAX_RECORDS_PER_RECEIVER),
        sat_clocks_(2 * MAX_RECORDS_PER_RECEIVER),
        rover_azel_(2 * MAX_RECORDS_PER_RECEIVER) {
    for (int i = 0; i < 3; ++i) estimate_.base_position[i] = reference_position[i];
  }

  // Processes one epoch of n records; returns true and fills solution when
  // the epoch has a single-point solution.
  bool process_epoch(const ObsRecord* first, int n, const NavData& nav, Solution& solution);

 private:
  void initialise_position();
  // The epoch's Solution: receiver time less the receiver clock, the
  // estimates, status and satellite count.
  void fill_solution(const GnssTime& receiver_time, double receiver_clock, int status, int m,
                     Solution& solution) const;
  // The single-point solution of the rover's records of every chosen
  // system (single mode with systems other than GPS).
  bool process_multi_system_epoch(const ObsRecord* first, int n, const NavData& nav,
                                  Solution& solution);
  // The relative modes over the records of every chosen system
  // (systems other than GPS alone).
  bool process_multi_relative_epoch(const ObsRecord* first, int n, const NavData& nav,
                                    Solution& solution);
  // The rover's multi-system single-point solution of records[0 .. nu - 1]:
  // its observations, their record indices and azimuth/elevation; the
  // number used, or -1.
  int multi_point(const ObsRecord* records, int nu, const NavData& nav, double& receiver_clock);
  // The satellite pairs of the epoch for the multi-system filter.
  void pair_satellites(const ObsRecord* records, int nu, int nr, const NavData& nav);

  int mode_;
  int systems_;
  bool multi_relative_;  // the relative modes through the multi-system filter
  bool partial_ar_;
  int nf_;
  int nx_;
  double elevation_mask_;
  double validation_threshold_;
  int instantaneous_;
  std::vector<double> x_;
  std::vector<double> P_;
  SatTrackTable track_;
  PositionEstimate estimate_;
  PositionEstimate fixed_estimate_;
  DdFilterWorkspace filter_work_;
  std::optional<EphemerisSelector> selector_;
  // The single-point path's ephemeris choices and GLONASS orbit tables.
  std::optional<BroadcastCache> broadcast_cache_;
  LambdaWorkspace lambda_work_;
  // Epoch arrays for up to 32 rover and 32 reference records.
  std::vector<ObsRecord> records_;
  std::vector<double> sat_positions_;
  std::vector<double> sat_clocks_;
  std::vector<double> rover_azel_;
  // Multi-system relative positioning.
  std::optional<MultiSystemFilter> multi_filter_;
  PartialAmbiguityResolver partial_resolver_;
  std::array<SystemPseudorange, MAX_MULTI_OBS> rover_obs_{};
  std::array<int, MAX_MULTI_OBS> rover_source_{};
  std::array<double, 2 * MAX_MULTI_OBS> rover_obs_azel_{};
  int rover_obs_count_ = 0;
  std::array<SystemPseudorange, MAX_MULTI_OBS> base_obs_{};
  std::array<int, MAX_MULTI_OBS> base_source_{};
  std::vector<SatellitePairInput> pair_inputs_;
};

// Sets the position states from the single-point solution and replaces
// their covariance by its 3x3 covariance, clearing every cross covariance
// between position and ambiguities.
void EngineRun::initialise_position() {
  for (int i = 0; i < 3; ++i) x_[i] = estimate_.position[i];
  double* P = P_.data();
  for (int k = 0; k < nx_; ++k) {
    for (int j = 0; j < 3; ++j) {
      const double value = k < 3 ? estimate_.covariance[j + 3 * k] : 0.0;
      P[k + nx_ * j] = value;
      P[j + nx_ * k] = value;
    }
  }
}

void EngineRun::fill_solution(const GnssTime& receiver_time, double receiver_clock, int status,
                              int m, Solution& solution) const {
  solution.time = time_add_seconds(receiver_time, -receiver_clock);
  solution.estimate = estimate_;
  solution.fixed_estimate = fixed_estimate_;
  solution.status = status;
  solution.satellite_count = m;
}

bool EngineRun::process_multi_system_epoch(const ObsRecord* first, int n, const NavData& nav,
                                           Solution& solution) {
  int nu = 0;
  while (nu < n && first[nu].receiver == 1) ++nu;
  if (!selector_ || !selector_->built_from(nav)) selector_.emplace(nav);
  if (!broadcast_cache_) broadcast_cache_.emplace(nav.broadcast);
  const int k = system_pseudoranges(first, nu, nav, *selector_, *broadcast_cache_, systems_,
                                    rover_obs_.data(), rover_source_.data());
  MultiPointSolution point;
  const int m = multi_system_point_position(rover_obs_.data(), k, first[0].time, elevation_mask_,
                                            estimate_.position, point, nullptr);
  if (m <= 0) return false;
  estimate_.position = point.position;
  estimate_.covariance = point.covariance;
  // The solution's time is the receiver's epoch in GPS time: the clock of
  // GPS where it was solved, else that of the first system solved (the
  // other systems' satellite clocks are referred to GPS time already).
  double receiver_clock = 0.0;
  for (int s = 0; s < GNSS_SYSTEM_COUNT; ++s) {
    if (point.clock_solved[s]) {
      receiver_clock = point.clocks[s];
      break;
    }
  }
  solution.time = time_add_seconds(first[0].time, -receiver_clock);
  solution.estimate = estimate_;
  solution.fixed_estimate = estimate_;
  solution.status = Single;
  solution.satellite_count = m;
  return true;
}

int EngineRun::multi_point(const ObsRecord* records, int nu, const NavData& nav,
                           double& receiver_clock) {
  rover_obs_count_ = system_pseudoranges(records, nu, nav, *selector_, *broadcast_cache_, systems_,
                                         rover_obs_.data(), rover_source_.data());
  MultiPointSolution point;
  const int m = multi_system_point_position(rover_obs_.data(), rover_obs_count_, records[0].time,
                                            elevation_mask_, estimate_.position, point,
                                            rover_obs_azel_.data());
  if (m <= 0) return -1;
  estimate_.position = point.position;
  estimate_.covariance = point.covariance;
  receiver_clock = 0.0;
  for (int s = 0; s < GNSS_SYSTEM_COUNT; ++s) {
    if (point.clock_solved[s]) {
      receiver_clock = point.clocks[s];
      break;
    }
  }
  return m;
}

// Wavelength (m) of the phase in slot f of a satellite seen by both
// receivers: only where both tracked the same band, and for GLONASS only
// with the satellite's frequency channel from its ephemeris.
double pair_wavelength(const ObsRecord& rover, const ObsRecord& reference, int f,
                       BroadcastCache& broadcast) {
  const char band = rover.band[f] != '\0' ? rover.band[f] : (f == 0 ? '1' : '2');
  const char other = reference.band[f] != '\0' ? reference.band[f] : (f == 0 ? '1' : '2');
  if (band != other) return 0.0;
  int channel = 0;
  if (rover.system == GnssSystem::Glonass) {
    const GlonassEphemeris* eph = broadcast.glonass(rover.prn, rover.time);
    if (eph == nullptr || !valid_glonass_channel(eph->frequency_channel)) return 0.0;
    channel = eph->frequency_channel;
  }
  const double frequency = carrier_frequency(rover.system, band, channel);
  return frequency > 0.0 ? wavelength_of(frequency) : 0.0;
}

void EngineRun::pair_satellites(const ObsRecord* records, int nu, int nr, const NavData& nav) {
  const int nb = system_pseudoranges(records + nu, nr, nav, *selector_, *broadcast_cache_, systems_,
                                     base_obs_.data(), base_source_.data());
  pair_inputs_.clear();
  // Both lists ascend by dense satellite index (the records are sorted by
  // system, then number): a merge pairs them.
  int i = 0;
  int j = 0;
  while (i < rover_obs_count_ && j < nb) {
    const ObsRecord& rover = records[rover_source_[i]];
    const ObsRecord& reference = records[nu + base_source_[j]];
    const int iu = satellite_index(record_satellite(rover));
    const int ir = satellite_index(record_satellite(reference));
    if (iu < ir) {
      ++i;
    } else if (iu > ir) {
      ++j;
    } else {
      const double elevation = rover_obs_azel_[2 * i + 1];
      const auto& at_rover = rover_obs_[i].satellite;
      const auto& at_reference = base_obs_[j].satellite;
      if (elevation >= elevation_mask_ && vector_norm(at_rover.data(), 3) > 0.0 &&
          vector_norm(at_reference.data(), 3) > 0.0) {
        SatellitePairInput pair;
        pair.index = iu;
        pair.system = rover.system;
        pair.rover = &rover;
        pair.reference = &reference;
        pair.satellite_at_rover = at_rover;
        pair.satellite_at_reference = at_reference;
        pair.elevation = elevation;
        for (int f = 0; f < nf_; ++f) {
          pair.wavelength[f] = pair_wavelength(rover, reference, f, *broadcast_cache_);
        }
        pair_inputs_.push_back(pair);
      }
      ++i;
      ++j;
    }
  }
}

bool EngineRun::process_multi_relative_epoch(const ObsRecord* first, int n, const NavData& nav,
                                             Solution& solution) {
  int nu = 0;
  while (nu < n && first[nu].receiver == 1) ++nu;
  int nr = 0;
  while (nu + nr < n && first[nu + nr].receiver == 2) ++nr;
  if (!selector_ || !selector_->built_from(nav)) selector_.emplace(nav);
  if (!broadcast_cache_) broadcast_cache_.emplace(nav.broadcast);
  if (!multi_filter_) multi_filter_.emplace(nf_, mode_, instantaneous_ != 0);

  double receiver_clock = 0.0;
  const int m = nu > 0 ? multi_point(first, nu, nav, receiver_clock) : -1;
  if (m <= 0) return false;
  int status = Single;
  if (nr > 0) {
    pair_satellites(first, nu, nr, nav);
    if (multi_filter_->step(pair_inputs_.data(), static_cast<int>(pair_inputs_.size()),
                            estimate_.position, estimate_.covariance,
                            estimate_.base_position) == 0) {
      const auto& x = multi_filter_->state();
      const auto& P = multi_filter_->covariance();
      const auto nx = static_cast<std::size_t>(multi_filter_->state_count());
      for (int i = 0; i < 3; ++i) estimate_.position[i] = x[i];
      for (int j = 0; j < 3; ++j) {
        for (int i = 0; i < 3; ++i) estimate_.covariance[i + 3 * j] = P[i + nx * j];
      }
      fixed_estimate_ = estimate_;
      status = mode_ == 1 ? Dgps : Float;
      AmbiguityFix fix;
      fix.fixed = estimate_;
      if (mode_ >= 2 && validation_threshold_ >= 1.0 &&
          partial_resolver_.resolve(*multi_filter_, validation_threshold_, partial_ar_, fix) == 0) {
        fixed_estimate_.position = fix.fixed.position;
        fixed_estimate_.covariance = fix.fixed.covariance;
        status = Fixed;
      }
    }
  }
  fill_solution(first[0].time, receiver_clock, status, m, solution);
  return true;
}

bool EngineRun::process_epoch(const ObsRecord* first, int n, const NavData& nav,
                              Solution& solution) {
  if (mode_ == 0 && systems_ != SYSTEMS_GPS_ONLY) {
    return process_multi_system_epoch(first, n, nav, solution);
  }
  if (multi_relative_) return process_multi_relative_epoch(first, n, nav, solution);
  // Split into the leading rover records and the reference records after
  // them; anything further is ignored. Of each, the GPS records (first in
  // the list's order) are taken.
  int nu = 0;
  while (nu < n && first[nu].receiver == 1) ++nu;
  int nr = 0;
  while (nu + nr < n && first[nu + nr].receiver == 2) ++nr;
  const int nu_kept = std::min(leading_gps(first, nu), MAX_RECORDS_PER_RECEIVER);
  const int nr_kept = std::min(leading_gps(first + nu, nr), MAX_RECORDS_PER_RECEIVER);

  // The filter wants rover and reference records contiguous; the epoch's
  // own slice serves unless rover records had to be dropped (the excess, or
  // records of other systems).
  const ObsRecord* records = first;
  if (nu_kept < nu) {
    std::copy(first, first + nu_kept, records_.begin());
    std::copy(first + nu, first + nu + nr_kept, records_.begin() + nu_kept);
    records = records_.data();
  }
  // The navigation data is the run's, the same at every epoch; the selector
  // is built from it once.
  if (!selector_ || !selector_->built_from(nav)) selector_.emplace(nav);
  satellite_positions(records, nu_kept, nav, *selector_, sat_positions_.data(), sat_clocks_.data());
  if (mode_ >= 1 && nr_kept > 0) {
    satellite_positions(records + nu_kept, nr_kept, nav, *selector_,
                        sat_positions_.data() + 3 * nu_kept, sat_clocks_.data() + nu_kept);
  }

  double receiver_clock = 0.0;
  const int m = nu_kept > 0 ? single_point_position(records, nu_kept, sat_positions_.data(),
                                                    sat_clocks_.data(), nav.iono_params.data(),
                                                    elevation_mask_, estimate_.position.data(),
                                                    estimate_.covariance.data(), &receiver_clock,
                                                    rover_azel_.data())
                            : -1;
  if (m <= 0) return false;
  int status = Single;

  if (mode_ >= 1) {
    if (mode_ <= 2 || !(vector_norm(x_.data(), 3) > 0.0)) initialise_position();
    const int rc = relative_filter_step(x_.data(), P_.data(), nx_, nf_, records, nu_kept, nr_kept,
                                        sat_positions_.data(), rover_azel_.data(), track_,
                                        estimate_.base_position.data(), elevation_mask_, mode_,
                                        instantaneous_, filter_work_);
    if (rc == 0) {
      for (int i = 0; i < 3; ++i) estimate_.position[i] = x_[i];
      for (int j = 0; j < 3; ++j) {
        for (int i = 0; i < 3; ++i) estimate_.covariance[i + 3 * j] = P_[i + nx_ * j];
      }
      fixed_estimate_ = estimate_;
      status = mode_ == 1 ? Dgps : Float;
      if (mode_ >= 2 && validation_threshold_ >= 1.0 &&
          resolve_ambiguities(x_.data(), P_.data(), nx_, nf_, validation_threshold_, track_,
                              fixed_estimate_, lambda_work_) == 0) {
        status = Fixed;
      }
    }
  }

  fill_solution(first[0].time, receiver_clock, status, m, solution);
  return true;
}

}  // namespace

void run_engine(const EpochInputFn& input, const SolutionOutputFn& output, int mode,
                int frequency_count, const double* reference_position, double elevation_mask,
                double validation_threshold, int instantaneous, int systems, int partial_ar) {
  if (frequency_count < 1 || frequency_count > 2 || mode < 0 || mode > 3) return;
  const double zero[3] = {0.0, 0.0, 0.0};
  EngineRun run(mode, frequency_count, reference_position ? reference_position : zero,
                elevation_mask, validation_threshold, instantaneous, systems, partial_ar);
  for (;;) {
    const ObsRecord* first = nullptr;
    const NavData* nav = nullptr;
    const int n = input(&first, &nav);
    if (n <= 0 || first == nullptr || nav == nullptr) break;
    Solution solution;
    if (run.process_epoch(first, n, *nav, solution)) output(solution);
  }
}

}  // namespace kinepost
