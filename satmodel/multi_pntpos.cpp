// Multi-system single-point positioning: the pseudorange equation of each
// satellite, rho = range + c dt_sys - c dt_sat + ionosphere + troposphere,
// linearised at the current state and solved by weighted least squares
// over (X, Y, Z, c dt of each system present), iterated to convergence.
//
// An epoch has up to four times the satellites of GPS alone, so the work per
// satellite and iteration is kept small:
// - the atmosphere terms (elevation, troposphere, weight) are formed at a
//   model point and kept while the iterated position stays within
//   MODEL_REFRESH of it, the broadcast ionosphere while it stays within
//   IONO_REFRESH of the point it was formed at; the ranges and directions,
//   which carry the position, are formed at every iteration;
// - the troposphere's cot(el) and the weight's sin(el) come from the up
//   component of the direction, the ionosphere's sin/cos of the azimuth from
//   its east and north components: one arcsine per satellite where the ionosphere is formed;
// - the normal equations are formed in parts and the clocks taken out by
//   their Schur complement (each row holds one clock), which leaves a 3 x 3
//   system for the position (Cholesky);
// - a step below SETTLED_STEP that leaves the position within
//   MODEL_REFRESH of the model point ends the iteration: the step after it
//   would be below 1e-7 m (the range equations are linear in the position
//   to 6e-6 of a step, from the earth's turn over the travel time);
// - a step of the position below CARRIED_STEP from the point the models
//   were just formed at (the usual case: the last epoch's position is a
//   metre or so off) ends it too, once the one model term that moves by
//   more than micrometres over it, the troposphere's change with the
//   height (3e-4 m per metre at the zenith, 3e-3 at 5 degrees), is carried
//   to the new height by its rate and the step of that change taken with
//   the same factor. What is left is of the order of the step times 6e-6
//   (the earth's turn) and 8e-6 (the troposphere's change with the
//   elevation, at 5 degrees), below 3e-5 m: the next step would be below
//   the iteration's tolerance.
// The solution differs from the step-by-step evaluation of every model at
// every iteration by far less than 0.1 mm (the terms move by micrometres
// over MODEL_REFRESH and IONO_REFRESH).
#include "satmodel/multi_pntpos.hpp"

#include <algorithm>
#include <cmath>

#include "common/geodesy.hpp"
#include "common/gtime.hpp"
#include "common/matrix.hpp"  // CHI2_999
#include "satmodel/constants.hpp"
#include "satmodel/models.hpp"
#include "satmodel/series_trig.hpp"

namespace kinepost {

namespace {

constexpr int MAX_ITERATIONS = 10;
constexpr double CONVERGENCE_TOLERANCE = 1e-4;  // m, norm of the update
// How far (m) the iterated position may move from the point the atmosphere
// terms were formed at before they are formed again. Over 1 cm the slant
// troposphere changes by at most about 15 um (its height gradient at low
// elevations), the elevations by 5e-10 rad.
constexpr double MODEL_REFRESH = 0.01;
// The same for the ionosphere (m): over 10 m its slant delay changes by
// at most about 20 um (the pierce point moves by as much, the elevation
// by 5e-7 rad).
constexpr double IONO_REFRESH = 10.0;
// A step (m, norm of the update) that settles the iteration when the
// models hold at the new position.
constexpr double SETTLED_STEP = 0.01;
// A step of the position (m) from the point the models were formed at
// after which the troposphere is carried to the new height and the
// iteration ends; see the note at the top.
constexpr double CARRIED_STEP = 2.0;
// Pseudoranges the fault exclusion may leave out of one epoch.
constexpr int MAX_EXCLUSIONS = 8;
constexpr double PI = 3.14159265358979323846;
constexpr double PI_INV = 1.0 / PI;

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
  const double* p = o.satellite.data();
  return o.pseudorange != 0.0 && std::isfinite(o.pseudorange) &&
         p[0] * p[0] + p[1] * p[1] + p[2] * p[2] >= WGS84_A * WGS84_A;
}

// Broadcast (Klobuchar) delay on L1 (m) for a satellite at elevation el
// (rad, > 0) whose azimuth has the given sine and cosine, seen from the
// geodetic position (lat, lon rad); the model of ionosphere_delay.
double klobuchar_delay(const double* a, const double* geodetic, double week_seconds, double el,
                       double sin_az, double cos_az) {
  const double el_sc = el * PI_INV;  // semicircles
  const double psi = 0.0137 / (el_sc + 0.11) - 0.022;
  double phi = std::clamp(geodetic[0] * PI_INV + psi * cos_az, -0.416, 0.416);
  const double lam = geodetic[1] * PI_INV + psi * sin_az / moderate_cos(phi * PI);
  phi += 0.064 * moderate_cos((lam - 1.617) * PI);
  const double q = 0.53 - el_sc;
  const double f = 1.0 + 16.0 * q * q * q;
  const double* b = a + 4;
  double amp = a[0] + phi * (a[1] + phi * (a[2] + phi * a[3]));
  double per = b[0] + phi * (b[1] + phi * (b[2] + phi * b[3]));
  if (amp < 0.0) amp = 0.0;
  if (per < 72000.0) per = 72000.0;
  double tt = 43200.0 * lam + week_seconds;
  tt -= std::floor(tt / 86400.0) * 86400.0;  // local time of day in [0, 86400)
  const double x = 2.0 * PI * (tt - 50400.0) / per;
  const double vertical = std::fabs(x) < 1.57 ? 5e-9 + amp * (1.0 + x * x * (-0.5 + x * x / 24.0))
                                              : 5e-9;
  return SPEED_OF_LIGHT * f * vertical;
}

// What one satellite contributes, by how often it changes. Filled for the
// active satellites only (the work arrays are not cleared per call).
struct SatelliteTerms {
  // At every iteration: range (m; < 0 when the light-time iteration failed)
  // and the receiver-to-satellite unit vector.
  double range;
  double unit[3];
  // At the model point: the sine of the elevation (the up component of the
  // direction), its east and north components, whether it is above the
  // mask, and for those above it the modelled part of rho besides range and
  // receiver clock (m) and 1/sigma.
  bool modelled;  // false: no direction at the model point
  double sin_elevation;
  double east_north[2];
  bool above;
  double model;
  double inv_sigma;
  double iono;  // broadcast ionosphere delay (m), formed at the ionosphere point
  double tropo_rate;  // d(troposphere)/d(height) (m/m) at the model point
};

struct Work {
  std::array<SatelliteTerms, MAX_MULTI_OBS> terms;
  std::array<int, MAX_MULTI_OBS> active;  // usable and of a solved system
  int active_count = 0;
  std::array<double, 3 * MAX_MULTI_OBS> satellites;
  double up[3] = {0.0, 0.0, 1.0};  // the local vertical (ECEF) at the model point
};

// The direction's east, north and up components at the site; the zenith
// for a receiver at the earth's centre (as satellite_azimuth_elevation).
void direction_enu(const ReceiverSite& site, const double* unit, double* enu) {
  if (site.geodetic[2] <= -WGS84_A) {
    enu[0] = enu[1] = 0.0;
    enu[2] = 1.0;
    return;
  }
  const double* E = site.enu_rotation;
  for (int i = 0; i < 3; ++i) enu[i] = E[i] * unit[0] + E[i + 3] * unit[1] + E[i + 6] * unit[2];
  enu[2] = std::clamp(enu[2], -1.0, 1.0);
}

// Forms the atmosphere terms of the active satellites at position x from
// their current directions; the ionosphere too where with_iono. The mask
// is compared in sines (sin_mask), the elevation itself taken only for the
// ionosphere.
void form_models(const SystemPseudorange* obs, const double* x, double week_seconds,
                 double sin_mask, bool with_iono, Work& w) {
  double geodetic[3];
  ecef_to_geodetic(x, geodetic);
  ReceiverSite site;
  prepare_receiver_site(geodetic, site);
  const double wet_dry_rate = wet_dry_sum_rate(site);
  for (int j = 0; j < 3; ++j) w.up[j] = site.enu_rotation[3 * j + 2];
  const bool iono_applies = !(geodetic[2] < -1000.0);
  for (int k = 0; k < w.active_count; ++k) {
    const int i = w.active[k];
    SatelliteTerms& s = w.terms[static_cast<std::size_t>(i)];
    s.above = false;
    s.modelled = s.range >= 0.0;
    if (!s.modelled) continue;
    double enu[3];
    direction_enu(site, s.unit, enu);
    s.east_north[0] = enu[0];
    s.east_north[1] = enu[1];
    s.sin_elevation = enu[2];
    if (enu[2] < sin_mask) continue;
    s.above = true;
    const double sin_el = enu[2];
    if (with_iono) s.iono = 0.0;
    if (with_iono && obs[i].iono_params != nullptr && iono_applies && sin_el > 0.0) {
      const double el = std::asin(sin_el);
      // Azimuth from north towards east: sin = east / horizontal, cos =
      // north / horizontal; north for a direction at the zenith.
      const double horizontal = std::sqrt(enu[0] * enu[0] + enu[1] * enu[1]);
      const bool has_azimuth = horizontal * horizontal > 1e-12;
      const double sin_az = has_azimuth ? enu[0] / horizontal : 0.0;
      const double cos_az = has_azimuth ? enu[1] / horizontal : 1.0;
      s.iono = obs[i].iono_scale *
               klobuchar_delay(obs[i].iono_params, geodetic, week_seconds, el, sin_az, cos_az);
    }
    const double iono = s.iono;
    const double sin2 = sin_el * sin_el;
    double tropo = 0.0;
    s.tropo_rate = 0.0;
    if (site.troposphere_applies && sin_el > 0.0) {
      // Saastamoinen's slant form with tan^2(zenith angle) = cos^2(el) / sin^2(el).
      const double inv_sin = 1.0 / sin_el;
      const double tan2_z = std::max(0.0, 1.0 - sin2) * inv_sin * inv_sin;
      tropo = 0.002277 * inv_sin * (site.wet_dry_sum - tan2_z);
      s.tropo_rate = 0.002277 * inv_sin * wet_dry_rate;
    }
    s.model = iono + tropo - SPEED_OF_LIGHT * obs[i].satellite_clock;
    // pseudorange_variance: (1 m / sin el)^2 + (1.5 m)^2 + (0.3 dion)^2;
    // 1 / sigma = |sin el| / sqrt(1 + sin^2 el (2.25 + 0.09 dion^2)).
    s.inv_sigma = std::fabs(sin_el) / std::sqrt(1.0 + sin2 * (2.25 + 0.09 * iono * iono));
  }
}

// Ranges and directions of the active satellites from x: the light-time
// iteration of geometric_range (the satellite turned with the earth over
// the travel time), started from the range of the last iteration where
// there is one, so that it settles in a step or two instead of three or
// four from 2e7 m. Each step shrinks a range error by about omega_e
// |satellite| / c = 6e-6, so the error left after a step is 6e-6 of the
// step: it ends when two successive ranges differ by less than 1 cm, which
// leaves less than 1e-7 m.
void form_ranges(const double* x, bool from_last, Work& w) {
  constexpr int MAX_RANGE_STEPS = 10;
  constexpr double RANGE_TOLERANCE = 0.01;  // m
  for (int k = 0; k < w.active_count; ++k) {
    SatelliteTerms& s = w.terms[static_cast<std::size_t>(w.active[k])];
    const double* satellite = &w.satellites[3 * static_cast<std::size_t>(k)];
    const bool warm = from_last && s.range >= 0.0;
    double r = warm ? s.range : 2e7;
    double r_prev = warm ? s.range : 0.0;
    const double uz = satellite[2] - x[2];
    s.range = -1.0;
    for (int step = 0; step < MAX_RANGE_STEPS; ++step) {
      const double a = -EARTH_ROTATION_RATE * r * SPEED_OF_LIGHT_INV;
      const double ux = satellite[0] - satellite[1] * a - x[0];
      const double uy = satellite[0] * a + satellite[1] - x[1];
      r = std::sqrt(ux * ux + uy * uy + uz * uz);
      if (std::fabs(r - r_prev) < RANGE_TOLERANCE) {
        const double inv_r = 1.0 / r;
        s.unit[0] = ux * inv_r;
        s.unit[1] = uy * inv_r;
        s.unit[2] = uz * inv_r;
        s.range = r;
        break;
      }
      r_prev = r;
    }
  }
}

// Normal equations of the weighted rows above the mask at state (x,
// clocks), in parts: each row holds the position and one clock, so the
// clocks' block is diagonal and is taken out by its Schur complement,
// which leaves the position's 3 x 3 system
//   (Nxx - sum_s nsx nsx^T / nss) dx = bx - sum_s nsx bs / nss,
//   dc_s = (bs - nsx . dx) / nss,
// the same solution as the whole system's; its inverse is the position
// block of the whole inverse.
struct NormalEquations {
  std::array<double, 9> N{};  // position block, 3 x 3 column-major
  std::array<double, 3> b{};
  std::array<double, GNSS_SYSTEM_COUNT> clock_weight{};             // nss
  std::array<std::array<double, 3>, GNSS_SYSTEM_COUNT> coupling{};  // nsx
  std::array<double, GNSS_SYSTEM_COUNT> clock_b{};                  // bs
  std::array<int, GNSS_SYSTEM_COUNT> clock_rows{};
  double square_sum = 0.0;
  int rows = 0;
  // The troposphere's height rates a_i = rate_i / sigma_i with the rows:
  // sum h_i a_i, per system sum a_i / sigma_i, sum v_i a_i and sum a_i^2.
  std::array<double, 3> rate_b{};
  std::array<double, GNSS_SYSTEM_COUNT> rate_clock_b{};
  double rate_v = 0.0;
  double rate_square = 0.0;
};

void form_normal_equations(const SystemPseudorange* obs,
                           const std::array<double, GNSS_SYSTEM_COUNT>& clocks_m, const Work& w,
                           NormalEquations& ne) {
  ne = NormalEquations{};
  for (int k = 0; k < w.active_count; ++k) {
    const int i = w.active[k];
    const SatelliteTerms& s = w.terms[static_cast<std::size_t>(i)];
    if (!s.above || s.range < 0.0) continue;
    const int sys = system_number(obs[i].system);
    const double g = s.inv_sigma;
    const double h[3] = {-s.unit[0] * g, -s.unit[1] * g, -s.unit[2] * g};
    const double v = (obs[i].pseudorange - (s.range + clocks_m[sys] + s.model)) * g;
    for (int a = 0; a < 3; ++a) {
      for (int c = 0; c <= a; ++c) ne.N[a + 3 * c] += h[a] * h[c];
      ne.b[a] += h[a] * v;
      ne.coupling[sys][a] += g * h[a];
    }
    ne.clock_weight[sys] += g * g;
    ne.clock_b[sys] += g * v;
    ne.square_sum += v * v;
    ++ne.rows;
    ++ne.clock_rows[sys];
    const double rate = s.tropo_rate * g;
    for (int a = 0; a < 3; ++a) ne.rate_b[a] += h[a] * rate;
    ne.rate_clock_b[sys] += g * rate;
    ne.rate_v += v * rate;
    ne.rate_square += rate * rate;
  }
}

// The position's reduced system (the clocks taken out) of ne for the
// solved systems: lower triangle of Nr.
void reduce_clocks(const NormalEquations& ne, const ClockColumns& columns, double* Nr) {
  for (int a = 0; a < 3; ++a) {
    for (int c = 0; c <= a; ++c) Nr[a + 3 * c] = ne.N[a + 3 * c];
  }
  for (int s = 0; s < GNSS_SYSTEM_COUNT; ++s) {
    if (columns.column[s] < 0) continue;
    const double inv = 1.0 / ne.clock_weight[s];
    const auto& n = ne.coupling[s];
    for (int a = 0; a < 3; ++a) {
      for (int c = 0; c <= a; ++c) Nr[a + 3 * c] -= n[a] * n[c] * inv;
    }
  }
}

// The same for a right-hand side (b of the position, bs of the clocks).
void reduce_right_side(const NormalEquations& ne, const ClockColumns& columns, const double* b,
                       const double* bs, double* br) {
  for (int a = 0; a < 3; ++a) br[a] = b[a];
  for (int s = 0; s < GNSS_SYSTEM_COUNT; ++s) {
    if (columns.column[s] < 0) continue;
    const double inv = 1.0 / ne.clock_weight[s];
    for (int a = 0; a < 3; ++a) br[a] -= ne.coupling[s][a] * bs[s] * inv;
  }
}

// The Cholesky factor L (lower, 3 x 3 column-major) of the symmetric
// matrix whose lower triangle is N. false for a matrix that is not
// positive definite (a singular geometry).
bool cholesky3(const double* N, double* L) {
  for (int j = 0; j < 3; ++j) {
    double d = N[j + 3 * j];
    for (int k = 0; k < j; ++k) d -= L[j + 3 * k] * L[j + 3 * k];
    if (!(d > 0.0)) return false;
    const double ljj = std::sqrt(d);
    L[j + 3 * j] = ljj;
    for (int i = j + 1; i < 3; ++i) {
      double s = N[i + 3 * j];
      for (int k = 0; k < j; ++k) s -= L[i + 3 * k] * L[j + 3 * k];
      L[i + 3 * j] = s / ljj;
    }
  }
  return true;
}

// Solves L L^T z = r in place (3 x 3).
void substitute3(const double* L, double* z) {
  for (int i = 0; i < 3; ++i) {
    double s = z[i];
    for (int k = 0; k < i; ++k) s -= L[i + 3 * k] * z[k];
    z[i] = s / L[i + 3 * i];
  }
  for (int i = 2; i >= 0; --i) {
    double s = z[i];
    for (int k = i + 1; k < 3; ++k) s -= L[k + 3 * i] * z[k];
    z[i] = s / L[i + 3 * i];
  }
}

// Q = (L L^T)^-1, 3 x 3 column-major.
void inverse3(const double* L, double* Q) {
  for (int j = 0; j < 3; ++j) {
    double* column = Q + 3 * j;
    for (int i = 0; i < 3; ++i) column[i] = i == j ? 1.0 : 0.0;
    substitute3(L, column);
  }
}

// The step (dx, dc) of right-hand side (b, bs) from the factor L of the
// reduced system; b . step through b_dot_step. false for a step that is
// not finite.
bool solve_step(const NormalEquations& ne, const ClockColumns& columns, const double* L,
                const double* b, const double* bs, double* dx,
                std::array<double, GNSS_SYSTEM_COUNT>& dc, double& b_dot_step) {
  reduce_right_side(ne, columns, b, bs, dx);
  substitute3(L, dx);
  b_dot_step = b[0] * dx[0] + b[1] * dx[1] + b[2] * dx[2];
  for (int s = 0; s < GNSS_SYSTEM_COUNT; ++s) {
    dc[s] = 0.0;
    if (columns.column[s] < 0) continue;
    const auto& n = ne.coupling[s];
    dc[s] = (bs[s] - (n[0] * dx[0] + n[1] * dx[1] + n[2] * dx[2])) / ne.clock_weight[s];
    b_dot_step += bs[s] * dc[s];
  }
  return std::isfinite(b_dot_step) && std::isfinite(dx[0]) && std::isfinite(dx[1]) &&
         std::isfinite(dx[2]);
}

// azel (2 per pseudorange) from the terms of the last model point; nothing
// for a null azel.
void write_azel(int n, const bool* usable, const ClockColumns& columns,
                const SystemPseudorange* obs, const Work& w, double* azel) {
  if (azel == nullptr) return;
  for (int i = 0; i < n; ++i) {
    double* ae = azel + 2 * i;
    ae[0] = ae[1] = 0.0;
    if (!usable[i] || columns.column[system_number(obs[i].system)] < 0) continue;
    const SatelliteTerms& s = w.terms[static_cast<std::size_t>(i)];
    if (!s.modelled) continue;
    ae[0] = azimuth_of_east_north(s.east_north);
    ae[1] = std::asin(s.sin_elevation);
  }
}

// Whether a satellite of the solution lies below the horizon at the model
// point (a position on the wrong side of the earth for it).
bool any_below_horizon(const Work& w) {
  for (int k = 0; k < w.active_count; ++k) {
    const SatelliteTerms& s = w.terms[static_cast<std::size_t>(w.active[k])];
    if (s.modelled && s.sin_elevation < 0.0) return true;
  }
  return false;
}

double squared_distance(const double* a, const double* b) {
  const double d0 = a[0] - b[0], d1 = a[1] - b[1], d2 = a[2] - b[2];
  return d0 * d0 + d1 * d1 + d2 * d2;
}

// The result of one solution attempt that failed the residual test: the
// pseudorange with the largest weighted residual is in worst.
constexpr int RESIDUAL_TEST_FAILED = -2;

// The largest weighted residual at the converged state.
int worst_residual(const SystemPseudorange* obs, const ClockColumns& columns,
                   const std::array<double, GNSS_SYSTEM_COUNT>& clocks_m, const Work& w) {
  int worst = -1;
  double largest = -1.0;
  for (int k = 0; k < w.active_count; ++k) {
    const int i = w.active[k];
    const SatelliteTerms& s = w.terms[static_cast<std::size_t>(i)];
    const int sys = system_number(obs[i].system);
    if (!s.above || s.range < 0.0 || columns.column[sys] < 0) continue;
    const double v =
        std::fabs((obs[i].pseudorange - (s.range + clocks_m[sys] + s.model)) * s.inv_sigma);
    if (v > largest) {
      largest = v;
      worst = i;
    }
  }
  return worst;
}

// One solution from the pseudoranges not excluded. Returns the number
// used, -1, or RESIDUAL_TEST_FAILED with worst set. With any pseudorange
// excluded a solution needs a redundancy of at least one, so that the
// residual test still has something to test.
int solve(const SystemPseudorange* observations, int n, const bool* excluded, const GnssTime& t,
          double elevation_mask, const std::array<double, 3>& start, MultiPointSolution& solution,
          double* azel, int& worst) {
  bool any_excluded = false;
  std::array<bool, MAX_MULTI_OBS> usable{};
  for (int i = 0; i < n; ++i) {
    usable[i] = !excluded[i] && usable_observation(observations[i]);
    any_excluded = any_excluded || excluded[i];
  }
  const ClockColumns columns = clock_columns(observations, n, usable.data());
  const int k = columns.state_size - 3;
  if (k == 0) {
    if (azel != nullptr) std::fill(azel, azel + 2 * n, 0.0);
    return -1;
  }
  int week = 0;
  const double week_seconds = time_to_gps_week(t, week);
  // Masks beyond the zenith or the nadir hold every satellite or none.
  const double sin_mask = std::sin(std::clamp(elevation_mask, -PI / 2.0, PI / 2.0));

  Work w;
  for (int i = 0; i < n; ++i) {
    w.terms[static_cast<std::size_t>(i)].range = -1.0;
    w.terms[static_cast<std::size_t>(i)].above = false;
    w.terms[static_cast<std::size_t>(i)].modelled = false;
    if (!usable[i] || columns.column[system_number(observations[i].system)] < 0) continue;
    const int a = w.active_count++;
    w.active[a] = i;
    std::copy(observations[i].satellite.begin(), observations[i].satellite.end(),
              &w.satellites[3 * a]);
  }

  double x[3] = {start[0], start[1], start[2]};
  double model_point[3] = {0.0, 0.0, 0.0};
  double iono_point[3] = {0.0, 0.0, 0.0};
  for (int i = 0; i < n; ++i) w.terms[static_cast<std::size_t>(i)].iono = 0.0;
  std::array<double, GNSS_SYSTEM_COUNT> clocks_m{};
  std::array<double, 9> Nr{}, L{}, Q{};
  double dx[3] = {0.0, 0.0, 0.0};
  std::array<double, GNSS_SYSTEM_COUNT> dc{};
  NormalEquations ne;
  const int m = columns.state_size;
  const auto fail = [&]() {
    write_azel(n, usable.data(), columns, observations, w, azel);
    return -1;
  };

  for (int iteration = 0; iteration < MAX_ITERATIONS; ++iteration) {
    form_ranges(x, iteration > 0, w);
    if (iteration == 0 || squared_distance(x, model_point) > MODEL_REFRESH * MODEL_REFRESH) {
      const bool with_iono =
          iteration == 0 || squared_distance(x, iono_point) > IONO_REFRESH * IONO_REFRESH;
      form_models(observations, x, week_seconds, sin_mask, with_iono, w);
      std::copy(x, x + 3, model_point);
      if (with_iono) std::copy(x, x + 3, iono_point);
    }
    form_normal_equations(observations, clocks_m, w, ne);
    // A system may lose satellites to the mask as the position settles;
    // its clock must keep at least one pseudorange.
    for (int s = 0; s < GNSS_SYSTEM_COUNT; ++s) {
      if (columns.column[s] >= 0 && ne.clock_rows[s] == 0) return fail();
    }
    if (ne.rows < m) return fail();
    reduce_clocks(ne, columns, Nr.data());
    if (!cholesky3(Nr.data(), L.data())) return fail();
    double b_dot_step = 0.0;
    if (!solve_step(ne, columns, L.data(), ne.b.data(), ne.clock_b.data(), dx, dc, b_dot_step)) {
      return fail();
    }
    const bool models_here = squared_distance(x, model_point) == 0.0;
    double step_squared = dx[0] * dx[0] + dx[1] * dx[1] + dx[2] * dx[2];
    const double position_step_squared = step_squared;
    for (int s = 0; s < GNSS_SYSTEM_COUNT; ++s) step_squared += dc[s] * dc[s];
    for (int j = 0; j < 3; ++j) x[j] += dx[j];
    for (int s = 0; s < GNSS_SYSTEM_COUNT; ++s) clocks_m[s] += dc[s];
    // The weighted residuals' square sum after the step, of the linearised
    // equations (N dx = b): the sum before it less b . dx.
    double square_sum = ne.square_sum - b_dot_step;
    const double step = std::sqrt(step_squared);
    if (models_here && position_step_squared <= CARRIED_STEP * CARRIED_STEP) {
      // Carry the troposphere to the new height (its change a_i u with
      // u = up . dx) and take the step of that change with the same factor.
      const double u = w.up[0] * dx[0] + w.up[1] * dx[1] + w.up[2] * dx[2];
      // sum r_i a_i of the residuals r_i after the step.
      double r_dot_rate = ne.rate_v - (ne.rate_b[0] * dx[0] + ne.rate_b[1] * dx[1] +
                                       ne.rate_b[2] * dx[2]);
      std::array<double, GNSS_SYSTEM_COUNT> bs{};
      for (int s = 0; s < GNSS_SYSTEM_COUNT; ++s) {
        r_dot_rate -= ne.rate_clock_b[s] * dc[s];
        bs[s] = -u * ne.rate_clock_b[s];
      }
      const double b[3] = {-u * ne.rate_b[0], -u * ne.rate_b[1], -u * ne.rate_b[2]};
      if (!solve_step(ne, columns, L.data(), b, bs.data(), dx, dc, b_dot_step)) return fail();
      for (int j = 0; j < 3; ++j) x[j] += dx[j];
      for (int s = 0; s < GNSS_SYSTEM_COUNT; ++s) clocks_m[s] += dc[s];
      square_sum += -2.0 * u * r_dot_rate + u * u * ne.rate_square - b_dot_step;
    } else {
      const bool settled =
          step < SETTLED_STEP && squared_distance(x, model_point) <= MODEL_REFRESH * MODEL_REFRESH;
      if (step >= CONVERGENCE_TOLERANCE && !settled) continue;
    }
    ne.square_sum = std::max(square_sum, 0.0);

    write_azel(n, usable.data(), columns, observations, w, azel);
    if (any_below_horizon(w)) return -1;
    inverse3(L.data(), Q.data());
    const int dof = ne.rows - m;
    if (any_excluded && dof < 1) return -1;
    if (dof > 0 && (dof > CHI2_999_SIZE || ne.square_sum > CHI2_999[dof - 1])) {
      worst = worst_residual(observations, columns, clocks_m, w);
      return worst >= 0 ? RESIDUAL_TEST_FAILED : -1;
    }
    // A geometry so near to singular that the inverse lost every digit
    // gives negative or non-finite variances: no solution.
    for (int j = 0; j < 3; ++j) {
      if (!(Q[j + 3 * j] >= 0.0) || !std::isfinite(Q[j + 3 * j])) return -1;
    }
    for (int j = 0; j < 3; ++j) {
      solution.position[j] = x[j];
      for (int c = 0; c < 3; ++c) solution.covariance[j + 3 * c] = Q[j + 3 * c];
    }
    for (int s = 0; s < GNSS_SYSTEM_COUNT; ++s) {
      solution.clock_solved[s] = columns.column[s] >= 0;
      solution.clocks[s] = solution.clock_solved[s] ? clocks_m[s] * SPEED_OF_LIGHT_INV : 0.0;
    }
    solution.used = ne.rows;
    return ne.rows;
  }
  return fail();
}

}  // namespace

// A pseudorange with a gross error (a satellite whose broadcast orbit or
// clock is wrong, a multipath spike, a wrong ambiguity of the receiver's
// code tracking) fails the residual test of the whole epoch. With several
// systems an epoch has redundancy to spare: the pseudorange with the
// largest weighted residual is left out and the epoch solved again, up to
// MAX_EXCLUSIONS times, as long as the redundancy stays at least one.
int multi_system_point_position(const SystemPseudorange* observations, int count, const GnssTime& t,
                                double elevation_mask, const std::array<double, 3>& start,
                                MultiPointSolution& solution, double* azel) {
  const int n = std::clamp(count, 0, MAX_MULTI_OBS);
  std::array<bool, MAX_MULTI_OBS> excluded{};
  int worst = -1;
  int rc = solve(observations, n, excluded.data(), t, elevation_mask, start, solution, azel, worst);
  for (int round = 0; rc == RESIDUAL_TEST_FAILED && round < MAX_EXCLUSIONS; ++round) {
    excluded[static_cast<std::size_t>(worst)] = true;
    rc = solve(observations, n, excluded.data(), t, elevation_mask, start, solution, azel, worst);
  }
  return rc > 0 ? rc : -1;
}

}  // namespace kinepost
