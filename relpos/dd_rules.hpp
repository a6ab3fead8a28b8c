// The rules both double-difference filters (GPS alone, and several
// systems) keep their carrier-phase ambiguities by, and the error model of
// their single differences.
#pragma once

namespace kinepost::dd_rules {

// A jump of the geometry-free single difference L1 - L2 (m) larger than
// this between epochs betrays a cycle slip even without a loss-of-lock flag.
inline constexpr double GEOMETRY_FREE_JUMP = 0.05;
// Epochs without a successful use after which an ambiguity is reset.
inline constexpr int MAX_OUTAGE = 5;
// lock_count after a reset: ambiguity resolution takes the ambiguity again
// only after six successful steps.
inline constexpr int LOCK_COUNT_AFTER_RESET = -5;
// Variance (cycles^2) of a new ambiguity from its phase-minus-code estimate.
inline constexpr double INITIAL_AMBIGUITY_VARIANCE = 100.0;
// Double differences whose innovation exceeds this (m) are outliers.
inline constexpr double OUTLIER_THRESHOLD = 30.0;
// A reference epoch older than this (s) does not difference with the rover.
inline constexpr double MAX_REFERENCE_AGE = 60.0;

// Variance (m^2) of one single difference in a double difference from the
// sine s of the rover elevation (each pair computes it once per epoch): a
// 3 mm elevation-dependent and a 4 mm constant phase error plus 1 mm/km of
// baseline (m), doubled for the two receivers, times 100^2 for code (types
// 2, 3).
inline double variance_of_sine(double s, double baseline, int type) {
  const double factor = type < 2 ? 1.0 : 10000.0;
  return 2.0 * (9.0e-6 / (s * s) + 1.6e-5 + 1.0e-4 * (baseline * baseline) * 1.0e-8) * factor;
}

}  // namespace kinepost::dd_rules
