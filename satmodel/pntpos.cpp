// Single-point positioning from L1 pseudoranges: iterated weighted least
// squares over receiver position and clock, with an elevation mask, a
// below-horizon plausibility test and a chi-square test on the residuals.
#include "satmodel/pntpos.hpp"

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>

#include "common/geodesy.hpp"
#include "common/gtime.hpp"
#include "common/matrix.hpp"
#include "satmodel/constants.hpp"
#include "satmodel/models.hpp"

namespace kinepost {

namespace {

constexpr int STATE_SIZE = 4;  // X, Y, Z (m), receiver clock (m)
constexpr int MAX_ITERATIONS = 10;
constexpr double CONVERGENCE_TOLERANCE = 1e-4;  // m, norm of the update

// pseudorange_variance with s = sin(elevation) given.
double variance_from_sine(double s, double iono_delay) {
  return 1.0 / (s * s) + 2.25 + 0.09 * iono_delay * iono_delay;
}

// What every linearisation of one epoch's records shares, the receiver
// state aside: whether a record can give a residual at all (an L1
// pseudorange, and a satellite position at least WGS84_A from the earth's
// centre, the test geometric_range makes first), and the seconds of the GPS
// week of its time for the ionosphere model.
struct EpochTerms {
  std::array<bool, MAX_OBS_PER_EPOCH> usable{};
  std::array<double, MAX_OBS_PER_EPOCH> week_seconds{};
};

bool same_instant_bits(const GnssTime& a, const GnssTime& b) {
  return a.seconds == b.seconds &&
         std::bit_cast<std::uint64_t>(a.fraction) == std::bit_cast<std::uint64_t>(b.fraction);
}

// Fills terms for records[0 .. n - 1] (n <= MAX_OBS_PER_EPOCH). The records
// of one receiver and epoch share their time, so the week seconds are
// converted once per distinct time.
void prepare_epoch_terms(const ObsRecord* records, int n, const double* sat_positions,
                         EpochTerms& terms) {
  const GnssTime* converted = nullptr;
  double week_seconds = 0.0;
  for (int i = 0; i < n; ++i) {
    terms.usable[i] = records[i].pseudorange[0] != 0.0 &&
                      vector_norm(sat_positions + 3 * i, 3) >= WGS84_A;
    if (!terms.usable[i]) continue;
    if (converted == nullptr || !same_instant_bits(*converted, records[i].time)) {
      int week = 0;
      week_seconds = time_to_gps_week(records[i].time, week);
      converted = &records[i].time;
    }
    terms.week_seconds[i] = week_seconds;
  }
}

// Azimuths of records below the elevation mask: no model of the iteration
// uses them, only the azimuth/elevation output of the last linearisation
// holds them. Their east and north components are kept, and the azimuths
// formed once, for the linearisation whose output stands.
struct DeferredAzimuths {
  std::array<bool, MAX_OBS_PER_EPOCH> pending{};
  std::array<double, 2 * MAX_OBS_PER_EPOCH> east_north{};

  // Writes the pending azimuths into azel (2 per record).
  void complete(int n, double* azel) const {
    for (int i = 0; i < n; ++i) {
      if (pending[i]) azel[2 * i] = azimuth_of_east_north(&east_north[2 * i]);
    }
  }
};

// pseudorange_residuals over n <= MAX_OBS_PER_EPOCH records with the
// epoch's shared terms; the same operations on the same values, each done
// once. The azimuths of records below the mask are left to deferred (azel
// holds 0 for them until deferred.complete).
int residuals_at_state(const ObsRecord* records, int n, const double* sat_positions,
                       const double* sat_clocks, const EpochTerms& terms, const double* state,
                       const double* iono_params, double elevation_mask, double* residuals,
                       double* design, double* azel, DeferredAzimuths& deferred) {
  double geodetic[3];
  ecef_to_geodetic(state, geodetic);
  // The receiver's share of the models, once for all satellites.
  ReceiverSite site;
  prepare_receiver_site(geodetic, site);

  // The ranges of all usable records first, their iterations overlapping.
  std::array<int, MAX_OBS_PER_EPOCH> usable_index{};
  int usable_count = 0;
  for (int i = 0; i < n; ++i) {
    if (terms.usable[i]) usable_index[usable_count++] = i;
  }
  std::array<double, MAX_OBS_PER_EPOCH> ranges;
  std::array<double, 3 * MAX_OBS_PER_EPOCH> units;
  geometric_ranges_outside_earth(sat_positions, usable_index.data(), usable_count, state,
                                 ranges.data(), units.data());

  // Then each model for all satellites above the mask in turn, so that the
  // library calls of different satellites overlap; every satellite sees the
  // operations of the one-satellite form.
  std::array<int, MAX_OBS_PER_EPOCH> above{};
  int above_count = 0;
  for (int i = 0; i < n; ++i) {
    double* ae = azel + 2 * i;
    ae[0] = ae[1] = 0.0;
    deferred.pending[i] = false;
    if (!terms.usable[i] || ranges[i] < 0.0) continue;
    double* east_north = &deferred.east_north[2 * i];
    ae[1] = satellite_elevation(site, &units[3 * i], east_north);
    if (ae[1] < elevation_mask) {
      deferred.pending[i] = true;
      continue;
    }
    above[above_count++] = i;
  }
  std::array<double, MAX_OBS_PER_EPOCH> sines;
  std::array<double, MAX_OBS_PER_EPOCH> week_seconds;
  std::array<const double*, MAX_OBS_PER_EPOCH> above_azel;
  for (int k = 0; k < above_count; ++k) {
    const int i = above[k];
    azel[2 * i] = azimuth_of_east_north(&deferred.east_north[2 * i]);
  }
  for (int k = 0; k < above_count; ++k) {
    const int i = above[k];
    // One sine of the elevation serves the troposphere and the weight.
    sines[k] = std::sin(azel[2 * i + 1]);
    week_seconds[k] = terms.week_seconds[i];
    above_azel[k] = azel + 2 * i;
  }
  std::array<double, MAX_OBS_PER_EPOCH> iono;
  ionosphere_delays_at_week_seconds(above_count, week_seconds.data(), iono_params, geodetic,
                                    above_azel.data(), iono.data());
  std::array<double, MAX_OBS_PER_EPOCH> tropo;
  for (int k = 0; k < above_count; ++k) {
    tropo[k] = troposphere_delay(site, above_azel[k], sines[k]);
  }

  int nv = 0;
  for (int k = 0; k < above_count; ++k) {
    const int i = above[k];
    const double* unit = &units[3 * i];
    const double r = ranges[i];
    const double sin_el = sines[k];
    const double dion = iono[k];
    const double dtrp = tropo[k];
    const double rho = r + state[3] - SPEED_OF_LIGHT * sat_clocks[i] + dion + dtrp;
    const double sigma = std::sqrt(variance_from_sine(sin_el, dion));

    double* h = design + STATE_SIZE * nv;
    h[0] = -unit[0] / sigma;
    h[1] = -unit[1] / sigma;
    h[2] = -unit[2] / sigma;
    h[3] = 1.0 / sigma;
    residuals[nv] = (records[i].pseudorange[0] - rho) / sigma;
    ++nv;
  }
  return nv;
}

// Whether the position block of a cofactor matrix is a covariance: a
// geometry so near to singular that the inverse lost every digit (four
// satellites almost in one plane with the receiver) gives negative or
// non-finite variances, and such a solution is no solution.
bool usable_covariance(const double* Q) {
  for (int j = 0; j < 3; ++j) {
    const double variance = Q[j + STATE_SIZE * j];
    if (!(variance >= 0.0) || !std::isfinite(variance)) return false;
  }
  return true;
}

// The iteration of single_point_position over n <= MAX_OBS_PER_EPOCH
// records; the azimuths of the last linearisation's records below the mask
// are left in deferred.
int iterate_solution(const ObsRecord* records, int n, const double* sat_positions,
                     const double* sat_clocks, const EpochTerms& terms, const double* iono_params,
                     double elevation_mask, double* position, double* covariance,
                     double* receiver_clock, double* azel, DeferredAzimuths& deferred) {
  std::array<double, STATE_SIZE> x = {position[0], position[1], position[2], 0.0};
  std::array<double, MAX_OBS_PER_EPOCH> v{};
  std::array<double, STATE_SIZE * MAX_OBS_PER_EPOCH> H{};
  std::array<double, STATE_SIZE> dx{};
  std::array<double, STATE_SIZE * STATE_SIZE> Q{};

  for (int iteration = 0; iteration < MAX_ITERATIONS; ++iteration) {
    const int nv = residuals_at_state(records, n, sat_positions, sat_clocks, terms, x.data(),
                                      iono_params, elevation_mask, v.data(), H.data(), azel,
                                      deferred);
    if (least_squares(H.data(), v.data(), STATE_SIZE, nv, dx.data(), Q.data()) != 0) {
      return -1;
    }
    for (int j = 0; j < STATE_SIZE; ++j) x[j] += dx[j];
    if (vector_norm(dx.data(), STATE_SIZE) >= CONVERGENCE_TOLERANCE) continue;

    // Elevations are all in place; the deferred azimuths are not needed.
    for (int i = 0; i < n; ++i) {
      if (azel[2 * i + 1] < 0.0) return -1;
    }
    // nv - 4 lies in 1..28 here, inside the table.
    if (nv > STATE_SIZE && vector_dot(v.data(), v.data(), nv) > CHI2_999[nv - STATE_SIZE - 1]) {
      return -1;
    }
    if (!usable_covariance(Q.data())) return -1;
    for (int j = 0; j < 3; ++j) {
      position[j] = x[j];
      for (int k = 0; k < 3; ++k) covariance[j + 3 * k] = Q[j + STATE_SIZE * k];
    }
    *receiver_clock = x[3] * SPEED_OF_LIGHT_INV;
    return nv;
  }
  return -1;
}

}  // namespace

// Variance (m^2) of a pseudorange residual for a satellite at the elevation
// (rad) with the broadcast ionosphere delay dion (m): a 1 m error growing as
// 1/sin(el) towards the horizon, a 1.5 m floor and 30 % of the ionosphere
// delay as the model's own error, added in squares.
double pseudorange_variance(double elevation, double iono_delay) {
  return variance_from_sine(std::sin(elevation), iono_delay);
}

// One linearisation of the pseudorange equations at state (X, Y, Z m,
// receiver clock m). For each of the first min(count, 32) records with an L1
// pseudorange, a usable satellite position and an elevation at or above
// elevation_mask (rad), writes the residual P - rho divided by its standard
// deviation and the design column (-unit / sigma, 1 / sigma), four doubles
// per residual, where rho = range + receiver clock - c * satellite clock +
// ionosphere + troposphere. azel (2 per record, rad) is set for every record
// looked at; records skipped before the elevation was known hold (0, 0).
// Returns the number of residuals.
int pseudorange_residuals(const ObsRecord* records, int count, const double* sat_positions,
                          const double* sat_clocks, const double* state, const double* iono_params,
                          double elevation_mask, double* residuals, double* design, double* azel) {
  const int n = count < MAX_OBS_PER_EPOCH ? count : MAX_OBS_PER_EPOCH;
  EpochTerms terms;
  prepare_epoch_terms(records, n, sat_positions, terms);
  DeferredAzimuths deferred;
  const int nv = residuals_at_state(records, n, sat_positions, sat_clocks, terms, state,
                                    iono_params, elevation_mask, residuals, design, azel, deferred);
  deferred.complete(n, azel);
  return nv;
}

// Receiver position (ECEF m), its 3x3 covariance (m^2, column-major) and
// clock bias (s) from the first count records of one receiver at one epoch,
// with the satellite positions and clocks of satellite_positions, by
// Gauss-Newton iteration of weighted least squares. The iteration starts
// from the position passed in (the last solution, or (0, 0, 0)) with a zero
// clock and stops when the norm of the 4-element update (m) falls below
// 1e-4, at most 10 times.
//
// At convergence the solution is rejected when any record's elevation is
// below 0 (a position on the wrong side of the earth for that satellite,
// even one the mask excluded), or when more than 4 residuals were used and
// their weighted square sum before the last update exceeds the 99.9 %
// chi-square point for nv - 4 degrees of freedom (an outlier or a wrong
// position).
//
// Returns the number of residuals used (>= 4), or -1 with position,
// covariance and clock untouched: fewer than 4 usable satellites, a singular
// geometry, no convergence, or a failed test. azel (2 per record) holds the
// last iteration's values in every case.
int single_point_position(const ObsRecord* records, int count, const double* sat_positions,
                          const double* sat_clocks, const double* iono_params,
                          double elevation_mask, double* position, double* covariance,
                          double* receiver_clock, double* azel) {
  const int n = count < MAX_OBS_PER_EPOCH ? count : MAX_OBS_PER_EPOCH;
  EpochTerms terms;
  prepare_epoch_terms(records, n, sat_positions, terms);
  DeferredAzimuths deferred;
  const int result = iterate_solution(records, n, sat_positions, sat_clocks, terms, iono_params,
                                      elevation_mask, position, covariance, receiver_clock, azel,
                                      deferred);
  deferred.complete(n, azel);
  return result;
}

}  // namespace kinepost
