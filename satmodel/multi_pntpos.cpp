// Multi-system single-point positioning: the pseudorange equation of each
// satellite, rho = range + c dt_sys - c dt_sat + ionosphere + troposphere,
// linearised at the current state and solved by weighted least squares
// over (X, Y, Z, c dt of each system present), iterated to convergence.
#include "satmodel/multi_pntpos.hpp"

#include <algorithm>
#include <cmath>

#include "common/geodesy.hpp"
#include "common/gtime.hpp"
#include "common/matrix.hpp"
#include "satmodel/constants.hpp"
#include "satmodel/models.hpp"
#include "satmodel/pntpos.hpp"

namespace kinepost {

namespace {

constexpr int MAX_STATE = 3 + GNSS_SYSTEM_COUNT;
constexpr int MAX_ITERATIONS = 10;
constexpr double CONVERGENCE_TOLERANCE = 1e-4;  // m, norm of the update

int system_number(GnssSystem system) { return static_cast<int>(system); }

// The systems that enter the solution: those with at least two usable
// pseudoranges. The column of each system's clock in the state follows.
struct ClockColumns {
  std::array<int, GNSS_SYSTEM_COUNT> column{};  // -1: not solved
  int state_size = 3;
};

ClockColumns clock_columns(const SystemPseudorange* obs, int n, const bool* usable) {
  std::array<int, GNSS_SYSTEM_COUNT> counts{};
  for (int i = 0; i < n; ++i) {
    if (usable[i]) ++counts[system_number(obs[i].system)];
  }
  ClockColumns columns;
  for (int s = 0; s < GNSS_SYSTEM_COUNT; ++s) {
    columns.column[s] = counts[s] >= 2 ? columns.state_size++ : -1;
  }
  return columns;
}

// A usable pseudorange: observed, and its satellite outside the earth (a
// position at the centre means the satellite had no ephemeris).
bool usable_observation(const SystemPseudorange& o) {
  return o.pseudorange != 0.0 && std::isfinite(o.pseudorange) &&
         vector_norm(o.satellite.data(), 3) >= WGS84_A;
}

struct Linearisation {
  std::array<double, MAX_STATE * MAX_MULTI_OBS> design{};
  std::array<double, MAX_MULTI_OBS> residuals{};
  int count = 0;
};

// Weighted residuals and design columns at the state x (position and the
// clocks of all systems, m) for the pseudoranges of the solved systems
// above the mask.
void linearise(const SystemPseudorange* obs, int n, const bool* usable, const ClockColumns& columns,
               const double* x, const std::array<double, GNSS_SYSTEM_COUNT>& clocks_m,
               double week_seconds, double elevation_mask, double* azel, Linearisation& lin) {
  double geodetic[3];
  ecef_to_geodetic(x, geodetic);
  lin.count = 0;
  for (int i = 0; i < n; ++i) {
    double* ae = azel + 2 * i;
    ae[0] = ae[1] = 0.0;
    const int column = columns.column[system_number(obs[i].system)];
    if (!usable[i] || column < 0) continue;
    double unit[3];
    const double r = geometric_range(obs[i].satellite.data(), x, unit);
    if (r < 0.0) continue;
    satellite_azimuth_elevation(geodetic, unit, ae);
    if (ae[1] < elevation_mask) continue;
    const double iono =
        obs[i].iono_params
            ? obs[i].iono_scale *
                  ionosphere_delay_at_week_seconds(week_seconds, obs[i].iono_params, geodetic, ae)
            : 0.0;
    const double tropo = troposphere_delay(geodetic, ae);
    const double clock = clocks_m[system_number(obs[i].system)];
    const double rho = r + clock - SPEED_OF_LIGHT * obs[i].satellite_clock + iono + tropo;
    const double sigma = std::sqrt(pseudorange_variance(ae[1], iono));

    double* h = lin.design.data() + columns.state_size * lin.count;
    std::fill(h, h + columns.state_size, 0.0);
    h[0] = -unit[0] / sigma;
    h[1] = -unit[1] / sigma;
    h[2] = -unit[2] / sigma;
    h[column] = 1.0 / sigma;
    lin.residuals[lin.count] = (obs[i].pseudorange - rho) / sigma;
    ++lin.count;
  }
}

}  // namespace

int multi_system_point_position(const SystemPseudorange* observations, int count, const GnssTime& t,
                                double elevation_mask, const std::array<double, 3>& start,
                                MultiPointSolution& solution, double* azel) {
  const int n = std::clamp(count, 0, MAX_MULTI_OBS);
  std::array<bool, MAX_MULTI_OBS> usable{};
  for (int i = 0; i < n; ++i) usable[i] = usable_observation(observations[i]);
  const ClockColumns columns = clock_columns(observations, n, usable.data());
  const int k = columns.state_size - 3;
  if (k == 0) {
    for (int i = 0; i < 2 * n; ++i) azel[i] = 0.0;
    return -1;
  }
  int week = 0;
  const double week_seconds = time_to_gps_week(t, week);

  double x[3] = {start[0], start[1], start[2]};
  std::array<double, GNSS_SYSTEM_COUNT> clocks_m{};
  Linearisation lin;
  std::array<double, MAX_STATE> dx{};
  std::array<double, MAX_STATE * MAX_STATE> Q{};
  const int m = columns.state_size;

  for (int iteration = 0; iteration < MAX_ITERATIONS; ++iteration) {
    linearise(observations, n, usable.data(), columns, x, clocks_m, week_seconds, elevation_mask,
              azel, lin);
    // A system may lose satellites to the mask as the position settles;
    // its clock column must keep at least one pseudorange.
    std::array<int, GNSS_SYSTEM_COUNT> rows{};
    for (int r = 0; r < lin.count; ++r) {
      for (int s = 0; s < GNSS_SYSTEM_COUNT; ++s) {
        const int c = columns.column[s];
        if (c >= 0 && lin.design[m * r + c] != 0.0) ++rows[s];
      }
    }
    for (int s = 0; s < GNSS_SYSTEM_COUNT; ++s) {
      if (columns.column[s] >= 0 && rows[s] == 0) return -1;
    }
    if (least_squares(lin.design.data(), lin.residuals.data(), m, lin.count, dx.data(), Q.data()) !=
        0) {
      return -1;
    }
    for (int j = 0; j < 3; ++j) x[j] += dx[j];
    for (int s = 0; s < GNSS_SYSTEM_COUNT; ++s) {
      if (columns.column[s] >= 0) clocks_m[s] += dx[columns.column[s]];
    }
    if (vector_norm(dx.data(), m) >= CONVERGENCE_TOLERANCE) continue;

    for (int i = 0; i < n; ++i) {
      if (azel[2 * i + 1] < 0.0) return -1;
    }
    const int dof = lin.count - m;
    if (dof > 0 && (dof > CHI2_999_SIZE || vector_dot(lin.residuals.data(), lin.residuals.data(),
                                                      lin.count) > CHI2_999[dof - 1])) {
      return -1;
    }
    for (int j = 0; j < 3; ++j) {
      solution.position[j] = x[j];
      for (int c = 0; c < 3; ++c) solution.covariance[j + 3 * c] = Q[j + m * c];
    }
    for (int s = 0; s < GNSS_SYSTEM_COUNT; ++s) {
      solution.clock_solved[s] = columns.column[s] >= 0;
      solution.clocks[s] = solution.clock_solved[s] ? clocks_m[s] * SPEED_OF_LIGHT_INV : 0.0;
    }
    solution.used = lin.count;
    return lin.count;
  }
  return -1;
}

}  // namespace kinepost
