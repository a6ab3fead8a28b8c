// The positioning engine: one Solution per observation epoch of one pass.
#pragma once

#include <functional>

#include "common/records.hpp"

namespace kinepost {

// Yields the records of the next epoch (rover records ascending by PRN, then
// reference records ascending by PRN) and the run's navigation data; returns
// the record count, 0 or less when there is nothing more.
using EpochInputFn = std::function<int(const ObsRecord** first, const NavData** nav)>;
using SolutionOutputFn = std::function<void(const Solution& solution)>;

// Runs one pass over the epochs the input callback yields and hands one
// Solution per epoch with a single-point solution to the output callback.
// Per epoch: satellite positions (broadcast ephemeris), the rover's L1
// single-point solution and, in the relative modes, one double-difference
// Kalman filter step; in kinematic and static mode with a
// validation_threshold of at least 1.0 also a LAMBDA ambiguity-fixing
// attempt accepted by the ratio test.
//   mode: 0 single, 1 DGPS, 2 kinematic, 3 static (the position state is
//     initialised once and carried without process noise).
//   frequency_count: 1 (L1) or 2 (L1 + L2); any other value runs nothing.
//   reference_position: ECEF X, Y, Z of the reference receiver (m).
//   elevation_mask: radians. instantaneous: non-zero re-estimates every
//     ambiguity from the epoch alone.
// Solution.status is 5 single, 4 DGPS, 2 float or 1 fixed; time is the
// epoch's receiver time corrected by the single-point receiver clock. An
// epoch without a single-point solution gives no Solution. At most 32 rover
// and 32 reference records of an epoch are used; further ones are ignored.
// systems (a ProcOptions::systems mask): any set other than GPS alone
// solves each epoch from the pseudoranges of all chosen systems with one
// receiver clock per system (multi_pntpos.hpp) and, in the relative modes,
// runs the multi-system filter (multi_system_filter.hpp) with partial
// ambiguity fixing (partial_ambiguity.hpp). partial_ar (ProcOptions::
// partial_ar): -1 partial fixing with other systems only, 0 never, 1
// always; 1 takes a GPS-only relative run through the multi-system filter.
// The state lives in this call only: two passes share nothing.
void run_engine(const EpochInputFn& input, const SolutionOutputFn& output, int mode,
                int frequency_count, const double* reference_position, double elevation_mask,
                double validation_threshold, int instantaneous, int systems = SYSTEMS_GPS_ONLY,
                int partial_ar = -1);

}  // namespace kinepost
