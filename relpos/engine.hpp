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

// Runs one pass. mode 0 single, 1 DGPS, 2 kinematic, 3 static;
// frequency_count 1 or 2; reference_position ECEF (m); elevation_mask (rad).
void run_engine(const EpochInputFn& input, const SolutionOutputFn& output, int mode,
                int frequency_count, const double* reference_position,
                double elevation_mask, double validation_threshold, int instantaneous);

}  // namespace kinepost
