// Single-point positioning from the pseudoranges of several navigation
// systems at once. Each system keeps its own time scale in the satellites'
// clocks (GPS, Galileo and QZSS time differ by tens of nanoseconds, BeiDou
// time by 14 s plus a small offset, GLONASS runs on UTC(SU)), and receivers
// add a bias per system between their signal paths, so every system present
// gets its own receiver clock unknown: with k systems the solution has
// 3 + k unknowns, and at least that many pseudoranges are needed.
//
// The GPS-only solution of pntpos.hpp stays the one used for GPS-only runs;
// with GPS records alone both give the same position to well below a
// millimetre (they are separate implementations of the same equations).
#pragma once

#include <array>

#include "common/records.hpp"
#include "common/satellite.hpp"

namespace kinepost {

// Pseudoranges one epoch can take: every satellite of every system in view.
inline constexpr int MAX_MULTI_OBS = 96;

// One pseudorange with what the broadcast message gave for its satellite.
struct SystemPseudorange {
  GnssSystem system = GnssSystem::Gps;
  double pseudorange = 0.0;           // m; 0 = not observed
  std::array<double, 3> satellite{};  // ECEF (m) at signal transmission, earth-fixed
                                      // frame of the transmission time
  double satellite_clock = 0.0;       // s: clock offset with relativity and the
                                      // group delay of the signal used
  // The broadcast ionosphere model gives the delay on GPS L1; a signal on
  // frequency f is delayed (f_L1 / f)^2 times as much.
  double iono_scale = 1.0;
  const double* iono_params = nullptr;  // Klobuchar alpha0-3, beta0-3 for this satellite;
                                        // null: no ionosphere correction
};

struct MultiPointSolution {
  std::array<double, 3> position{};                // ECEF (m)
  std::array<double, 9> covariance{};              // 3 x 3, column-major (m^2)
  std::array<double, GNSS_SYSTEM_COUNT> clocks{};  // receiver clock per system (s)
  std::array<bool, GNSS_SYSTEM_COUNT> clock_solved{};
  int used = 0;  // pseudoranges in the solution
};

// Position, per-system receiver clocks and covariance from count <=
// MAX_MULTI_OBS pseudoranges (more are ignored) at time t (GPS time) by
// iterated weighted least squares, starting from start (ECEF m; (0, 0, 0)
// when nothing is known). elevation_mask in rad. A system with a single
// usable pseudorange would only determine its own clock and is left out.
// The residuals use the weights of pseudorange_variance. Returns the number
// of pseudoranges used, or -1 (solution untouched): fewer than 3 + k usable
// pseudoranges, a singular geometry, no convergence in 10 iterations, a
// satellite below the horizon at the solution, or a failed 99.9 %
// chi-square test with (used - 3 - k) degrees of freedom. When that test
// fails, the pseudorange with the largest weighted residual is left out and
// the epoch solved again (at most 8 times, keeping at least one degree of
// freedom); a pseudorange left out has azel (0, 0). azel (2 per
// pseudorange, rad; may be null) holds the values at the point the
// atmosphere terms were last formed at (within 1 cm of the last
// iteration's position); (0, 0) for those never looked at.
int multi_system_point_position(const SystemPseudorange* observations, int count, const GnssTime& t,
                                double elevation_mask, const std::array<double, 3>& start,
                                MultiPointSolution& solution, double* azel);

}  // namespace kinepost
