// Double-difference Kalman filter of relative positioning. Differencing the
// rover's and the reference receiver's observations of one satellite (single
// difference) removes the satellite clock and orbit errors common to both;
// differencing two such single differences (double difference) removes both
// receiver clocks. What remains is the baseline geometry, the troposphere
// difference and, for carrier phase, an integer number of cycles per
// satellite: the single-difference ambiguities that the filter estimates as
// real numbers alongside the rover position.
#include "relpos/ddfilter.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "common/geodesy.hpp"
#include "common/gtime.hpp"
#include "common/matrix.hpp"
#include "relpos/dd_rules.hpp"
#include "satmodel/constants.hpp"
#include "satmodel/models.hpp"

namespace kinepost {
namespace {

using namespace dd_rules;

double wavelength(int frequency) { return frequency == 0 ? WAVELENGTH_L1 : WAVELENGTH_L2; }

// Single difference rover minus reference of observation type t in metres
// (phases scaled by their wavelength); 0.0 when either receiver lacks it.
double single_difference(const ObsRecord& rover, const ObsRecord& reference, int type) {
  double a;
  double b;
  if (type < 2) {
    a = rover.phase[type] * wavelength(type);
    b = reference.phase[type] * wavelength(type);
  } else {
    a = rover.pseudorange[type - 2];
    b = reference.pseudorange[type - 2];
  }
  return (a != 0.0 && b != 0.0) ? a - b : 0.0;
}

// Geometry-free single difference L1 - L2 (m): ionosphere plus ambiguities,
// free of geometry and clocks, so it changes only slowly unless a cycle slips.
// 0.0 when either phase difference is missing.
double geometry_free_sd(const ObsRecord& rover, const ObsRecord& reference) {
  const double l1 = single_difference(rover, reference, PhaseL1);
  const double l2 = single_difference(rover, reference, PhaseL2);
  return (l1 != 0.0 && l2 != 0.0) ? l1 - l2 : 0.0;
}

// Sets state i to value with the given variance and no correlation with any
// other state.
void reset_state(double* x, double* P, int nx, double value, double variance, int i) {
  x[i] = value;
  for (int k = 0; k < nx; ++k) {
    P[i + nx * k] = 0.0;
    P[k + nx * i] = 0.0;
  }
  P[i + nx * i] = variance;
}

// Pairs the rover and reference records of the same satellite by a merge of
// the two PRN-ordered parts, keeping satellites at or above the elevation
// mask at the rover. Records with a PRN outside 1..32 and repeated records of
// an already paired PRN are passed over, so there are at most 32 pairs and
// every pair indexes the per-satellite tables safely.
void select_common_satellites(const ObsRecord* records, int nu, int nr, const double* rover_azel,
                              double elevation_mask, DdFilterWorkspace& work) {
  std::uint32_t paired = 0;
  work.pair_count = 0;
  int i = 0;
  int j = nu;
  while (i < nu && j < nu + nr) {
    const int prn_u = records[i].prn;
    const int prn_r = records[j].prn;
    if (prn_u < prn_r) {
      ++i;
    } else if (prn_u > prn_r) {
      ++j;
    } else {
      const std::uint32_t bit = valid_gps_prn(prn_u) ? (1u << (prn_u - 1)) : 0u;
      if (bit != 0 && (paired & bit) == 0 && rover_azel[2 * i + 1] >= elevation_mask &&
          work.pair_count < AMBIGUITY_SLOTS) {
        paired |= bit;
        DdFilterWorkspace::Pair& p = work.pairs[work.pair_count++];
        p = DdFilterWorkspace::Pair{};
        p.prn = prn_u;
        p.rover = i;
        p.reference = j;
        for (int t = 0; t < 4; ++t) p.sd[t] = single_difference(records[i], records[j], t);
        p.sin_elevation = std::sin(rover_azel[2 * i + 1]);
      }
      ++i;
      ++j;
    }
  }
}

// Ambiguity bookkeeping before any measurement: cycle-slip detection, outage
// and slip resets, the common phase-minus-code offset and the
// initialisation of new ambiguities (see the header of relative_filter_step).
void update_ambiguity_states(double* x, double* P, int nx, int nf, const ObsRecord* records,
                             SatTrackTable& track, int instantaneous, DdFilterWorkspace& work) {
  const int ns = work.pair_count;
  for (int p = 0; p < ns; ++p) {
    DdFilterWorkspace::Pair& pair = work.pairs[p];
    const ObsRecord& rover = records[pair.rover];
    const ObsRecord& reference = records[pair.reference];
    pair.slip = rover.lock_lost[0] != 0 || reference.lock_lost[0] != 0;
    const double gf = geometry_free_sd(rover, reference);
    if (gf != 0.0) {
      const double previous = track.last_gf[pair.prn - 1];
      track.last_gf[pair.prn - 1] = gf;
      if (previous != 0.0 && std::fabs(gf - previous) > GEOMETRY_FREE_JUMP) pair.slip = true;
    }
  }
  double estimate[AMBIGUITY_SLOTS];
  bool has_estimate[AMBIGUITY_SLOTS];
  for (int f = 0; f < nf; ++f) {
    for (int prn = 1; prn <= AMBIGUITY_SLOTS; ++prn) {
      const int index = ambiguity_index(f, prn);
      const bool out = ++track.outage_count[prn - 1][f] > MAX_OUTAGE;
      if (x[index] != 0.0 && (instantaneous != 0 || out)) reset_state(x, P, nx, 0.0, 0.0, index);
      if (instantaneous == 0 && out) track.lock_count[prn - 1][f] = LOCK_COUNT_AFTER_RESET;
    }
    if (instantaneous == 0) {
      for (int p = 0; p < ns; ++p) {
        if (!work.pairs[p].slip) continue;
        x[ambiguity_index(f, work.pairs[p].prn)] = 0.0;
        track.lock_count[work.pairs[p].prn - 1][f] = LOCK_COUNT_AFTER_RESET;
      }
    }
    // Phase minus code (cycles): the ambiguity up to the code noise and
    // twice the ionosphere.
    for (int p = 0; p < ns; ++p) {
      const double cp = work.pairs[p].sd[f];
      const double pr = work.pairs[p].sd[CodeL1];
      has_estimate[p] = cp != 0.0 && pr != 0.0;
      estimate[p] = has_estimate[p] ? (cp - pr) / wavelength(f) : 0.0;
    }
    // The filter's ambiguities absorb a common offset (a receiver clock
    // jump between phase and code, for one) that is shifted back here.
    double sum = 0.0;
    int count = 0;
    for (int p = 0; p < ns; ++p) {
      const double state = x[ambiguity_index(f, work.pairs[p].prn)];
      if (!has_estimate[p] || state == 0.0) continue;
      sum += estimate[p] - state;
      ++count;
    }
    if (count > 0) {
      const double offset = sum / count;
      for (int prn = 1; prn <= AMBIGUITY_SLOTS; ++prn) {
        const int index = ambiguity_index(f, prn);
        if (x[index] != 0.0) x[index] += offset;
      }
    }
    for (int p = 0; p < ns; ++p) {
      const int index = ambiguity_index(f, work.pairs[p].prn);
      if (has_estimate[p] && x[index] == 0.0) {
        reset_state(x, P, nx, estimate[p], INITIAL_AMBIGUITY_VARIANCE, index);
      }
    }
  }
}

// geometric_range from one receiver for the satellites of the pairs (the
// records at rover or reference index), with the light-time iterations of
// several satellites overlapping: ranges[p] for pair p (-1 where
// geometric_range fails) and, where the iteration converged, units[3 p ..].
void pair_ranges(const double* sat_positions, const double* receiver, bool reference,
                 const DdFilterWorkspace& work, double* ranges, double* units) {
  // Positions inside the earth (a satellite without ephemeris) fail at once,
  // as in geometric_range; the others are ranged together.
  double listed_positions[3 * AMBIGUITY_SLOTS];
  int which[AMBIGUITY_SLOTS];
  int count = 0;
  for (int p = 0; p < work.pair_count; ++p) {
    const DdFilterWorkspace::Pair& pair = work.pairs[p];
    const double* satellite = sat_positions + 3 * (reference ? pair.reference : pair.rover);
    ranges[p] = -1.0;
    if (!(vector_norm(satellite, 3) >= WGS84_A)) continue;
    for (int c = 0; c < 3; ++c) listed_positions[3 * p + c] = satellite[c];
    which[count++] = p;
  }
  geometric_ranges_outside_earth(listed_positions, which, count, receiver, ranges, units);
}

// The reference receiver's side of each pair's single-difference model:
// range and troposphere at the base position. It does not depend on the
// state, so both passes of the step share it. A pair whose base range fails
// gets base_range -1 (and no troposphere) and stays unusable.
void reference_geometry(const double* sat_positions, const double* base_position,
                        const ReceiverSite& site, DdFilterWorkspace& work) {
  double ranges[AMBIGUITY_SLOTS];
  double units[3 * AMBIGUITY_SLOTS];
  pair_ranges(sat_positions, base_position, true, work, ranges, units);
  for (int p = 0; p < work.pair_count; ++p) {
    DdFilterWorkspace::Pair& pair = work.pairs[p];
    const double* los = &units[3 * p];
    pair.base_range = ranges[p];
    pair.base_troposphere = 0.0;
    if (pair.base_range > 0.0) {
      // The troposphere model needs the elevation only.
      double east_north[2];
      const double azel[2] = {0.0, satellite_elevation(site, los, east_north)};
      pair.base_troposphere = troposphere_delay(site, azel);
    }
  }
}

// The base's geodetic position and share of the models, computed again
// only when the base position differs (in any bit) from the one they were
// computed for.
const ReceiverSite& base_site(const double* base_position, DdFilterWorkspace& work) {
  DdFilterWorkspace::BaseSite& base = work.base;
  if (!base.valid || std::memcmp(base.ecef, base_position, sizeof base.ecef) != 0) {
    std::memcpy(base.ecef, base_position, sizeof base.ecef);
    ecef_to_geodetic(base_position, base.geodetic);
    prepare_receiver_site(base.geodetic, base.site);
    base.valid = true;
  }
  base.site.geodetic = base.geodetic;  // the workspace may have moved
  return base.site;
}

// Double-difference innovations at state xs (pre-fit or post-fit pass):
// per visited observation type the lowest-PRN usable pair is the reference,
// every later usable pair gives one double difference unless its innovation
// exceeds the outlier threshold. Fills work.measurements and the used flags
// and returns their count; 0 when there are no pairs or the reference epoch
// is more than 60 s older than the rover epoch.
int dd_residuals(const double* xs, int nf, const ObsRecord* records, const double* sat_positions,
                 const double* rover_azel, const double* base_position, int mode,
                 DdFilterWorkspace& work) {
  work.measurement_count = 0;
  const int ns = work.pair_count;
  if (ns == 0) return 0;
  const DdFilterWorkspace::Pair& first = work.pairs[0];
  if (time_diff_seconds(records[first.rover].time, records[first.reference].time) >
      MAX_REFERENCE_AGE) {
    return 0;
  }
  double rover_geodetic[3];
  ecef_to_geodetic(xs, rover_geodetic);
  ReceiverSite rover_site;  // the rover's share of the troposphere model
  prepare_receiver_site(rover_geodetic, rover_site);
  const double delta[3] = {xs[0] - base_position[0], xs[1] - base_position[1],
                           xs[2] - base_position[2]};
  const double baseline = vector_norm(delta, 3);

  double ranges[AMBIGUITY_SLOTS];
  double units[3 * AMBIGUITY_SLOTS];
  pair_ranges(sat_positions, xs, false, work, ranges, units);
  for (int p = 0; p < ns; ++p) {
    DdFilterWorkspace::Pair& pair = work.pairs[p];
    pair.model = 0.0;
    const double rover_range = ranges[p];
    // The line of sight is written where the range iteration converged.
    if (rover_range >= 0.0) {
      for (int c = 0; c < 3; ++c) pair.rover_los[c] = units[3 * p + c];
    }
    if (rover_range <= 0.0 || pair.base_range <= 0.0) continue;
    pair.model = (rover_range - pair.base_range) +
                 troposphere_delay(rover_site, rover_azel + 2 * pair.rover, pair.sin_elevation) -
                 pair.base_troposphere;
  }

  for (int type = (mode == 1 ? CodeL1 : PhaseL1); type < 4; type += 3 - nf) {
    int ref = -1;
    for (int p = 0; p < ns; ++p) {
      if (work.pairs[p].model != 0.0 && work.pairs[p].sd[type] != 0.0) {
        ref = p;
        break;
      }
    }
    if (ref < 0) continue;
    DdFilterWorkspace::Pair& rp = work.pairs[ref];
    for (int j = ref + 1; j < ns; ++j) {
      DdFilterWorkspace::Pair& pj = work.pairs[j];
      if (pj.model == 0.0 || pj.sd[type] == 0.0) continue;
      const double ambiguity =
          type < 2 ? (xs[ambiguity_index(type, rp.prn)] - xs[ambiguity_index(type, pj.prn)]) *
                         wavelength(type)
                   : 0.0;
      const double v = (rp.sd[type] - pj.sd[type]) - ((rp.model - pj.model) + ambiguity);
      if (std::fabs(v) > OUTLIER_THRESHOLD) continue;
      if (type < 2) rp.used[type] = pj.used[type] = true;
      DdFilterWorkspace::Measurement& m = work.measurements[work.measurement_count++];
      m.type = type;
      m.reference_pair = ref;
      m.other_pair = j;
      m.innovation = v;
      m.variance_ref = variance_of_sine(rp.sin_elevation, baseline, type);
      m.variance_other = variance_of_sine(pj.sin_elevation, baseline, type);
    }
  }
  return work.measurement_count;
}

// Measurement covariance R (nv x nv) of the double differences: within one
// observation type the shared reference satellite correlates every pair of
// measurements by its single-difference variance; each measurement adds its
// own satellite's variance on the diagonal. Types are uncorrelated.
void dd_covariance(const DdFilterWorkspace& work, double* R) {
  const int nv = work.measurement_count;
  for (int b = 0; b < nv; ++b) {
    for (int a = 0; a < nv; ++a) {
      const auto& ma = work.measurements[a];
      R[a + nv * b] = ma.type == work.measurements[b].type ? ma.variance_ref : 0.0;
    }
    R[b + nv * b] += work.measurements[b].variance_other;
  }
}

// Design matrix H of the measurements compressed to the active states
// (rows: work.active, columns: measurements), from the line-of-sight vectors
// of the pre-fit pass. state_row maps a state index to its compressed row, or
// -1 for an inactive state (whose row the update ignores).
void dd_design(const int* state_row, int na, DdFilterWorkspace& work) {
  const int nv = work.measurement_count;
  std::fill(work.Ha.begin(), work.Ha.begin() + static_cast<std::ptrdiff_t>(na) * nv, 0.0);
  for (int k = 0; k < nv; ++k) {
    const auto& m = work.measurements[k];
    const auto& rp = work.pairs[m.reference_pair];
    const auto& pj = work.pairs[m.other_pair];
    double* column = work.Ha.data() + static_cast<std::ptrdiff_t>(na) * k;
    for (int c = 0; c < 3; ++c) {
      if (state_row[c] >= 0) column[state_row[c]] = pj.rover_los[c] - rp.rover_los[c];
    }
    if (m.type < 2) {
      const int row_ref = state_row[ambiguity_index(m.type, rp.prn)];
      const int row_other = state_row[ambiguity_index(m.type, pj.prn)];
      if (row_ref >= 0) column[row_ref] = wavelength(m.type);
      if (row_other >= 0) column[row_other] = -wavelength(m.type);
    }
  }
}

}  // namespace

double dd_measurement_variance(double elevation, double baseline, int type) {
  return variance_of_sine(std::sin(elevation), baseline, type);
}

DdFilterWorkspace::DdFilterWorkspace(int nx)
    : active(nx),
      xa(nx),
      Pa(static_cast<std::size_t>(nx) * nx),
      Ha(static_cast<std::size_t>(nx) * MAX_DOUBLE_DIFFERENCES),
      R(static_cast<std::size_t>(MAX_DOUBLE_DIFFERENCES) * MAX_DOUBLE_DIFFERENCES),
      xa_out(nx),
      Pa_out(static_cast<std::size_t>(nx) * nx),
      x_new(nx),
      nx_(nx) {}

int relative_filter_step(double* x, double* P, int nx, int nf, const ObsRecord* records, int nu,
                         int nr, const double* sat_positions, const double* rover_azel,
                         SatTrackTable& track, const double* base_position, double elevation_mask,
                         int mode, int instantaneous) {
  DdFilterWorkspace work(nx);
  return relative_filter_step(x, P, nx, nf, records, nu, nr, sat_positions, rover_azel, track,
                              base_position, elevation_mask, mode, instantaneous, work);
}

int relative_filter_step(double* x, double* P, int nx, int nf, const ObsRecord* records, int nu,
                         int nr, const double* sat_positions, const double* rover_azel,
                         SatTrackTable& track, const double* base_position, double elevation_mask,
                         int mode, int instantaneous, DdFilterWorkspace& work) {
  if (work.state_count() != nx || nf < 1 || nf > 2 || nx != 3 + AMBIGUITY_SLOTS * nf) {
    return -1;
  }
  select_common_satellites(records, nu, nr, rover_azel, elevation_mask, work);
  update_ambiguity_states(x, P, nx, nf, records, track, instantaneous, work);

  reference_geometry(sat_positions, base_position, base_site(base_position, work), work);
  const int nv = dd_residuals(x, nf, records, sat_positions, rover_azel, base_position, mode, work);
  if (nv <= 0) return -1;

  // Compression to the active states: an inactive (exactly zero, or NaN)
  // state takes no part in the update and keeps its value and covariance.
  int state_row[3 + 2 * AMBIGUITY_SLOTS];
  int na = 0;
  for (int i = 0; i < nx; ++i) {
    const bool active = x[i] != 0.0 && x[i] == x[i];
    state_row[i] = active ? na : -1;
    if (active) work.active[na++] = i;
  }
  // Only reachable with a zero position state, which the epoch loop never
  // hands over: nothing to update.
  if (na == 0) return -1;
  for (int b = 0; b < na; ++b) {
    work.xa[b] = x[work.active[b]];
    const double* column = P + static_cast<std::ptrdiff_t>(nx) * work.active[b];
    for (int a = 0; a < na; ++a) work.Pa[a + na * b] = column[work.active[a]];
  }
  dd_design(state_row, na, work);
  dd_covariance(work, work.R.data());
  double v[MAX_DOUBLE_DIFFERENCES];
  for (int k = 0; k < nv; ++k) v[k] = work.measurements[k].innovation;
  // The update over the active states, as kalman_update computes it.
  if (work.kernel.kalman_update(work.xa.data(), work.Pa.data(), work.Ha.data(), v, work.R.data(),
                                na, nv, work.xa_out.data(), work.Pa_out.data()) != 0) {
    return -1;
  }
  std::copy(x, x + nx, work.x_new.begin());
  for (int a = 0; a < na; ++a) work.x_new[work.active[a]] = work.xa_out[a];

  // Post-fit residual test: the normalised squared residuals must fit a
  // chi-square distribution with nv - 3 degrees of freedom at 99.9 %.
  const int nv_post = dd_residuals(work.x_new.data(), nf, records, sat_positions, rover_azel,
                                   base_position, mode, work);
  double chi2 = 0.0;
  for (int k = 0; k < nv_post; ++k) {
    const auto& m = work.measurements[k];
    chi2 += m.innovation * m.innovation / (m.variance_ref + m.variance_other);
  }
  if (nv_post > 3 && nv_post - 3 <= CHI2_999_SIZE && chi2 > CHI2_999[nv_post - 3 - 1]) {
    return -1;
  }

  for (int f = 0; f < nf; ++f) {
    for (int p = 0; p < work.pair_count; ++p) {
      if (!work.pairs[p].used[f]) continue;
      ++track.lock_count[work.pairs[p].prn - 1][f];
      track.outage_count[work.pairs[p].prn - 1][f] = 0;
    }
  }
  std::copy(work.x_new.begin(), work.x_new.end(), x);
  for (int b = 0; b < na; ++b) {
    double* column = P + static_cast<std::ptrdiff_t>(nx) * work.active[b];
    for (int a = 0; a < na; ++a) column[work.active[a]] = work.Pa_out[a + na * b];
  }
  return 0;
}

}  // namespace kinepost
