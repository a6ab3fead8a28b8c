// Single-point positioning from L1 pseudoranges by iterated weighted least
// squares.
//
// The models are taken satellite by satellite in stages (the receiver's
// share once per iteration, light-time iterations of several satellites
// side by side); the reference that pins every output bit for bit is the
// plain composition of the one-call models of satmodel/models.hpp, record by
// record, in satmodel/tests/pntpos_reference_test.cpp.
#pragma once

#include "common/records.hpp"

namespace kinepost {

// Variance (m^2) of a pseudorange residual at the elevation (rad) with the
// broadcast ionosphere delay (m): (1 m / sin el)^2 + (1.5 m)^2 + (0.3 dion)^2.
double pseudorange_variance(double elevation, double iono_delay);

// One linearisation at state (X, Y, Z, clock, all m) over the first
// min(count, MAX_OBS_PER_EPOCH) records; elevation_mask in rad. Returns the
// number of weighted residuals written to residuals and to design (4 per
// residual: X, Y, Z, clock, i.e. the 4 x nv matrix least_squares takes).
// azel (2 per record, rad) is (0, 0) for records skipped before their
// elevation was known (no L1 pseudorange, unusable satellite position).
int pseudorange_residuals(const ObsRecord* records, int count, const double* sat_positions,
                          const double* sat_clocks, const double* state, const double* iono_params,
                          double elevation_mask, double* residuals, double* design, double* azel);

// Receiver position (ECEF m, in: starting point, out: solution), 3x3
// covariance (m^2, column-major) and clock (s) by iterated weighted least
// squares (at most 10 iterations, converged when the update's norm is below
// 1e-4 m), elevation_mask in rad. Returns the number of satellites used
// (>= 4), or -1 with position, covariance and clock untouched: fewer than 4
// usable satellites or a singular geometry, no convergence, any record below
// the horizon at the solution, or a failed 99.9 % chi-square test on the
// residuals (more than 4 satellites). azel (2 per record) holds the last
// iteration's values. A count above MAX_OBS_PER_EPOCH is capped to it: the
// first MAX_OBS_PER_EPOCH records are the epoch's records (the others are
// not read, and their azel not written).
int single_point_position(const ObsRecord* records, int count, const double* sat_positions,
                          const double* sat_clocks, const double* iono_params,
                          double elevation_mask, double* position, double* covariance,
                          double* receiver_clock, double* azel);

}  // namespace kinepost
