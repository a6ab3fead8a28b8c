// Single-point positioning from L1 pseudoranges by iterated weighted least
// squares.
#pragma once

#include "common/records.hpp"

namespace kinepost {

double pseudorange_variance(double elevation, double iono_delay);

// One linearisation at state (X, Y, Z, clock m); returns the number of
// weighted residuals written to residuals / design (4 per residual).
int pseudorange_residuals(const ObsRecord* records, int count, const double* sat_positions,
                          const double* sat_clocks, const double* state,
                          const double* iono_params, double elevation_mask,
                          double* residuals, double* design, double* azel);

// Returns the number of satellites used (>= 4), or -1 with position,
// covariance and clock untouched. count must not exceed MAX_OBS_PER_EPOCH.
int single_point_position(const ObsRecord* records, int count, const double* sat_positions,
                          const double* sat_clocks, const double* iono_params,
                          double elevation_mask, double* position, double* covariance,
                          double* receiver_clock, double* azel);

}  // namespace kinepost
