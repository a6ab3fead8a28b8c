// Double-difference Kalman filter over the rover position and single
// difference carrier-phase ambiguities.
#pragma once

#include <vector>

#include "common/constants.hpp"
#include "common/records.hpp"
#include "relpos/update_kernel.hpp"
#include "satmodel/models.hpp"

namespace kinepost {

inline constexpr int AMBIGUITY_SLOTS = 32;
// WAVELENGTH_L1, WAVELENGTH_L2: common/constants.hpp.

// Observation types of the double differences.
enum ObsType : int { PhaseL1 = 0, PhaseL2 = 1, CodeL1 = 2, CodeL2 = 3 };

// State index of the single-difference ambiguity of prn (1..32) on
// frequency f (0 L1, 1 L2).
constexpr int ambiguity_index(int f, int prn) { return 3 + AMBIGUITY_SLOTS * f + (prn - 1); }

// Per-satellite tracking record of one run, indexed by PRN - 1.
struct SatTrackTable {
  int lock_count[AMBIGUITY_SLOTS][2] = {};
  int outage_count[AMBIGUITY_SLOTS][2] = {};
  double last_gf[AMBIGUITY_SLOTS] = {};
};

// One epoch of the double-difference filter over the state x (nx = 3 + 32
// nf: rover ECEF position in metres, then the single-difference carrier
// ambiguities in cycles at ambiguity_index) and its covariance P (nx x nx,
// column-major):
//   1. pairs rover and reference records of one satellite (rover elevation
//      at or above elevation_mask, radians);
//   2. ambiguity bookkeeping: loss-of-lock or geometry-free jump above
//      0.05 m resets a satellite on both frequencies (lock_count -5), an
//      ambiguity unused for more than 5 epochs is reset, a common
//      phase-minus-code offset is shifted into the active ambiguities and
//      new ones start from phase minus code with 100 cycles^2;
//   3. double differences per observation type against the lowest usable
//      PRN (code only in DGPS, mode 1), innovations above 30 m dropped,
//      covariance correlated through the reference satellite;
//   4. a Kalman update of the active (non-zero) states, then a chi-square
//      test of the post-fit residuals at 99.9 % with nv - 3 degrees of
//      freedom (when nv > 3).
// records: rover records [0, nu), reference records [nu, nu + nr), each
// ascending by PRN; sat_positions 3 per record (ECEF m, zero without
// ephemeris); rover_azel 2 per rover record (rad); base_position ECEF (m).
// Records with a PRN outside 1..32 and repeated PRNs are not paired.
// Returns 0 with x, P and track updated, or -1 (no pairs, reference epoch
// more than 60 s old, no double difference, singular innovation covariance,
// failed residual test) with x and P as the bookkeeping of step 2 left them.
int relative_filter_step(double* x, double* P, int nx, int nf, const ObsRecord* records, int nu,
                         int nr, const double* sat_positions, const double* rover_azel,
                         SatTrackTable& track, const double* base_position, double elevation_mask,
                         int mode, int instantaneous);

// Most double differences one epoch can give: 31 per observation type for
// 32 common satellites, four types.
inline constexpr int MAX_DOUBLE_DIFFERENCES = 4 * (AMBIGUITY_SLOTS - 1);

// Work arrays of relative_filter_step for one run: sized once for nx states
// and reused at every epoch, so that an epoch allocates nothing. Holds no
// information that carries from one epoch to the next.
class DdFilterWorkspace {
 public:
  explicit DdFilterWorkspace(int nx);
  int state_count() const { return nx_; }

  // Common-satellite pairs of the epoch, ascending PRN.
  struct Pair {
    int prn = 0;
    int rover = 0;      // record index in the rover part
    int reference = 0;  // record index in the reference part (absolute)
    bool slip = false;
    bool used[2] = {false, false};
    double sd[4] = {};           // single differences by observation type (m)
    double sin_elevation = 0.0;  // sine of the rover elevation
    // Geometry of the current pass.
    double model = 0.0;        // single-difference range + troposphere (m)
    double rover_los[3] = {};  // rover-to-satellite unit vector
    // Reference-receiver geometry; it does not depend on the state.
    double base_range = 0.0;
    double base_troposphere = 0.0;
  };
  // One double difference of the current pass.
  struct Measurement {
    int type = 0;
    int reference_pair = 0;
    int other_pair = 0;
    double innovation = 0.0;      // m
    double variance_ref = 0.0;    // m^2
    double variance_other = 0.0;  // m^2
  };

  Pair pairs[AMBIGUITY_SLOTS];
  int pair_count = 0;
  Measurement measurements[MAX_DOUBLE_DIFFERENCES];
  int measurement_count = 0;

  // The reference receiver's geodetic position and its share of the
  // atmosphere models, kept while the base position stays the same (it is
  // the same at every epoch of a run).
  struct BaseSite {
    bool valid = false;
    double ecef[3] = {};      // position the entries below belong to (m)
    double geodetic[3] = {};  // lat, lon (rad), height (m)
    ReceiverSite site;
  };
  BaseSite base;

  // Compressed update over the active states.
  std::vector<int> active;  // state indices, ascending
  std::vector<double> xa, Pa, Ha, R, xa_out, Pa_out;
  std::vector<double> x_new;  // full state after the update
  UpdateKernel kernel;

 private:
  int nx_;
};

// relative_filter_step with the run's work arrays (same results).
int relative_filter_step(double* x, double* P, int nx, int nf, const ObsRecord* records, int nu,
                         int nr, const double* sat_positions, const double* rover_azel,
                         SatTrackTable& track, const double* base_position, double elevation_mask,
                         int mode, int instantaneous, DdFilterWorkspace& work);

// Variance (m^2) of one single difference in a double difference: a 3 mm
// elevation-dependent and a 4 mm constant phase error plus 1 mm/km of
// baseline, doubled for the two receivers, times 100^2 for code (types 2, 3).
// elevation (rad) at the rover, baseline (m).
double dd_measurement_variance(double elevation, double baseline, int type);

}  // namespace kinepost
