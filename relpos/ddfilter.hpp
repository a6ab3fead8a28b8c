// Double-difference Kalman filter over the rover position and single
// difference carrier-phase ambiguities.
#pragma once

#include "common/records.hpp"

namespace kinepost {

inline constexpr int AMBIGUITY_SLOTS = 32;
inline constexpr double WAVELENGTH_L1 = 0.19029367279836487;  // c / 1575.42 MHz
inline constexpr double WAVELENGTH_L2 = 0.24421021342456825;  // c / 1227.60 MHz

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

// One filter epoch. records: rover records [0, nu), reference records
// [nu, nu + nr), each ascending by PRN; sat_positions 3 per record; rover_azel
// 2 per rover record. Returns 0 (x, P, track updated) or -1.
int relative_filter_step(double* x, double* P, int nx, int nf, const ObsRecord* records,
                         int nu, int nr, const double* sat_positions,
                         const double* rover_azel, SatTrackTable& track,
                         const double* base_position, double elevation_mask, int mode,
                         int instantaneous);

}  // namespace kinepost
