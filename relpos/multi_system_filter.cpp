#include "relpos/multi_system_filter.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/geodesy.hpp"
#include "common/gtime.hpp"
#include "common/matrix.hpp"
#include "relpos/dd_rules.hpp"
#include "relpos/ddfilter.hpp"

namespace kinepost {
namespace {

using namespace dd_rules;

// Single difference rover minus reference of type t (m): phases in metres
// of the pair's wavelength; 0 when either receiver lacks it.
double single_difference(const SatellitePairInput& pair, int type) {
  double a;
  double b;
  if (type < 2) {
    const double lambda = pair.wavelength[type];
    if (!(lambda > 0.0)) return 0.0;
    a = pair.rover->phase[type] * lambda;
    b = pair.reference->phase[type] * lambda;
  } else {
    a = pair.rover->pseudorange[type - 2];
    b = pair.reference->pseudorange[type - 2];
  }
  if (!std::isfinite(a) || !std::isfinite(b)) return 0.0;
  return (a != 0.0 && b != 0.0) ? a - b : 0.0;
}

}  // namespace

MultiSystemFilter::MultiSystemFilter(int nf, int mode, bool instantaneous)
    : nf_(nf < 1 ? 1 : (nf > 2 ? 2 : nf)),
      mode_(mode),
      instantaneous_(instantaneous),
      nx_(3 + MAX_SATELLITES * nf_),
      x_(nx_, 0.0),
      P_(static_cast<std::size_t>(nx_) * nx_, 0.0),
      state_row_(nx_, -1) {}

// Only states active at the start of the step can share covariance with
// state i (an inactive state's row and column are zero, and a state started
// during the step has its variance alone).
void MultiSystemFilter::reset_state(int i, double value, double variance) {
  x_[i] = value;
  for (const int k : step_active_) {
    P_[i + static_cast<std::size_t>(nx_) * k] = 0.0;
    P_[k + static_cast<std::size_t>(nx_) * i] = 0.0;
  }
  P_[i + static_cast<std::size_t>(nx_) * i] = variance;
}

void MultiSystemFilter::take_pairs(const SatellitePairInput* pairs, int count) {
  pairs_.clear();
  for (int k = 0; k < count; ++k) {
    const SatellitePairInput& in = pairs[k];
    if (!valid_satellite_index(in.index) || in.rover == nullptr || in.reference == nullptr) {
      continue;
    }
    // One pair per satellite: a repeated record is passed over.
    if (!pairs_.empty() && pairs_.back().input.index >= in.index) continue;
    PairState p;
    p.input = in;
    if (nf_ < 2) p.input.wavelength[1] = 0.0;
    for (int t = 0; t < 4; ++t) p.sd[t] = single_difference(p.input, t);
    p.sin_elevation = std::sin(in.elevation);
    pairs_.push_back(p);
  }
}

// Slips, outages, the common phase-minus-code offset and new ambiguities,
// as in the GPS filter, with the wavelength of each satellite.
void MultiSystemFilter::update_ambiguities() {
  for (PairState& pair : pairs_) {
    const ObsRecord& rover = *pair.input.rover;
    const ObsRecord& reference = *pair.input.reference;
    pair.slip = rover.lock_lost[0] != 0 || reference.lock_lost[0] != 0;
    const double gf = (pair.sd[0] != 0.0 && pair.sd[1] != 0.0) ? pair.sd[0] - pair.sd[1] : 0.0;
    if (gf != 0.0) {
      const double previous = last_gf_[pair.input.index];
      last_gf_[pair.input.index] = gf;
      if (previous != 0.0 && std::fabs(gf - previous) > GEOMETRY_FREE_JUMP) pair.slip = true;
    }
  }
  for (int f = 0; f < nf_; ++f) {
    for (int index = 0; index < MAX_SATELLITES; ++index) {
      const int i = multi_ambiguity_index(f, index);
      const bool out = ++outage_count_[f][index] > MAX_OUTAGE;
      if (x_[i] != 0.0 && (instantaneous_ || out)) reset_state(i, 0.0, 0.0);
      if (!instantaneous_ && out) lock_count_[f][index] = LOCK_COUNT_AFTER_RESET;
    }
    if (!instantaneous_) {
      for (const PairState& pair : pairs_) {
        if (!pair.slip) continue;
        const int i = multi_ambiguity_index(f, pair.input.index);
        if (x_[i] != 0.0) reset_state(i, 0.0, 0.0);
        lock_count_[f][pair.input.index] = LOCK_COUNT_AFTER_RESET;
      }
    }
    // A common offset of phase against code (a receiver clock jump that
    // reaches the phase) is the same length on every satellite of a system
    // and frequency; it is taken back into the ambiguities in metres, which
    // for GLONASS means a different number of cycles per satellite.
    std::array<double, GNSS_SYSTEM_COUNT> sum{};
    std::array<int, GNSS_SYSTEM_COUNT> count{};
    for (const PairState& pair : pairs_) {
      const double lambda = pair.input.wavelength[f];
      const double state = x_[multi_ambiguity_index(f, pair.input.index)];
      if (!(lambda > 0.0) || pair.sd[f] == 0.0 || pair.sd[2] == 0.0 || state == 0.0) continue;
      const int s = static_cast<int>(pair.input.system);
      sum[s] += (pair.sd[f] - pair.sd[2]) - state * lambda;
      ++count[s];
    }
    for (PairState& pair : pairs_) {
      const int s = static_cast<int>(pair.input.system);
      const double lambda = pair.input.wavelength[f];
      const int i = multi_ambiguity_index(f, pair.input.index);
      if (count[s] > 0 && x_[i] != 0.0 && lambda > 0.0) x_[i] += sum[s] / count[s] / lambda;
    }
    // Ambiguities of satellites out of view keep their value: the offset
    // moves only those of the epoch's pairs, which the next epoch's
    // estimate would show anyway.
    for (const PairState& pair : pairs_) {
      const double lambda = pair.input.wavelength[f];
      const int i = multi_ambiguity_index(f, pair.input.index);
      if (!(lambda > 0.0) || pair.sd[f] == 0.0 || pair.sd[2] == 0.0 || x_[i] != 0.0) continue;
      reset_state(i, (pair.sd[f] - pair.sd[2]) / lambda, INITIAL_AMBIGUITY_VARIANCE);
    }
  }
}

// Double-difference innovations at state xs: per system and observation
// type the highest usable satellite is the reference. Returns the count.
int MultiSystemFilter::residuals(const double* xs, const std::array<double, 3>& base_position) {
  measurements_.clear();
  if (pairs_.empty()) return 0;
  double rover_geodetic[3];
  ecef_to_geodetic(xs, rover_geodetic);
  ReceiverSite rover_site;
  prepare_receiver_site(rover_geodetic, rover_site);
  const double delta[3] = {xs[0] - base_position[0], xs[1] - base_position[1],
                           xs[2] - base_position[2]};
  const double baseline = vector_norm(delta, 3);
  for (PairState& pair : pairs_) {
    pair.model = 0.0;
    double unit[3];
    const double range = geometric_range(pair.input.satellite_at_rover.data(), xs, unit);
    if (range <= 0.0 || pair.base_range <= 0.0) continue;
    for (int c = 0; c < 3; ++c) pair.rover_los[c] = unit[c];
    const double azel[2] = {0.0, pair.input.elevation};
    pair.model = (range - pair.base_range) +
                 troposphere_delay(rover_site, azel, pair.sin_elevation) - pair.base_troposphere;
  }
  const int np = static_cast<int>(pairs_.size());
  // Code differences first: while the position state carries no
  // correlation with the ambiguities (a moving rover's position is set anew
  // at every epoch), their update touches the position alone.
  std::array<int, 4> types{};
  int type_count = 0;
  for (int f = 0; f < nf_; ++f) types[type_count++] = CodeL1 + f;
  if (mode_ >= 2) {
    for (int f = 0; f < nf_; ++f) types[type_count++] = PhaseL1 + f;
  }
  for (int t = 0; t < type_count; ++t) {
    const int type = types[t];
    for (int s = 0; s < GNSS_SYSTEM_COUNT; ++s) {
      auto usable = [&](const PairState& p) {
        if (static_cast<int>(p.input.system) != s || p.model == 0.0 || p.sd[type] == 0.0) {
          return false;
        }
        return type >= 2 || xs[multi_ambiguity_index(type, p.input.index)] != 0.0;
      };
      int ref = -1;
      for (int p = 0; p < np; ++p) {
        if (usable(pairs_[p]) &&
            (ref < 0 || pairs_[p].input.elevation > pairs_[ref].input.elevation)) {
          ref = p;
        }
      }
      if (ref < 0) continue;
      PairState& rp = pairs_[ref];
      for (int j = 0; j < np; ++j) {
        if (j == ref || !usable(pairs_[j])) continue;
        PairState& pj = pairs_[j];
        double ambiguity = 0.0;
        if (type < 2) {
          ambiguity = xs[multi_ambiguity_index(type, rp.input.index)] * rp.input.wavelength[type] -
                      xs[multi_ambiguity_index(type, pj.input.index)] * pj.input.wavelength[type];
        }
        const double v = (rp.sd[type] - pj.sd[type]) - ((rp.model - pj.model) + ambiguity);
        if (!(std::fabs(v) <= OUTLIER_THRESHOLD)) continue;
        if (type < 2) rp.used[type] = pj.used[type] = true;
        Measurement m;
        m.type = type;
        m.reference_pair = ref;
        m.other_pair = j;
        m.innovation = v;
        m.variance_ref = variance_of_sine(rp.sin_elevation, baseline, type);
        m.variance_other = variance_of_sine(pj.sin_elevation, baseline, type);
        measurements_.push_back(m);
      }
    }
  }
  return static_cast<int>(measurements_.size());
}

int MultiSystemFilter::step(const SatellitePairInput* pairs, int count,
                            const std::array<double, 3>& spp_position,
                            const std::array<double, 9>& spp_covariance,
                            const std::array<double, 3>& base_position) {
  // The position state: the single-point solution with its covariance and
  // no correlation with the ambiguities, at every epoch of a moving rover,
  // once for a static one.
  step_active_.clear();
  for (int i = 0; i < nx_; ++i) {
    if (x_[i] != 0.0 || i < 3) step_active_.push_back(i);
  }
  if (mode_ <= 2 || !position_initialised_) {
    for (int i = 0; i < 3; ++i) x_[i] = spp_position[i];
    for (const int k : step_active_) {
      for (int j = 0; j < 3; ++j) {
        const double value = k < 3 ? spp_covariance[j + 3 * k] : 0.0;
        P_[k + static_cast<std::size_t>(nx_) * j] = value;
        P_[j + static_cast<std::size_t>(nx_) * k] = value;
      }
    }
    position_initialised_ = true;
  }
  take_pairs(pairs, count);
  if (pairs_.empty()) return -1;
  if (time_diff_seconds(pairs_.front().input.rover->time, pairs_.front().input.reference->time) >
      MAX_REFERENCE_AGE) {
    return -1;
  }
  if (mode_ >= 2) update_ambiguities();

  // The reference receiver's side of each single difference.
  if (!base_site_valid_ || base_site_ecef_ != base_position) {
    base_site_ecef_ = base_position;
    ecef_to_geodetic(base_position.data(), base_geodetic_.data());
    base_site_valid_ = true;
  }
  prepare_receiver_site(base_geodetic_.data(), base_site_);
  for (PairState& pair : pairs_) {
    double unit[3];
    pair.base_range =
        geometric_range(pair.input.satellite_at_reference.data(), base_position.data(), unit);
    pair.base_troposphere = 0.0;
    if (pair.base_range > 0.0) {
      double east_north[2];
      const double azel[2] = {0.0, satellite_elevation(base_site_, unit, east_north)};
      pair.base_troposphere = troposphere_delay(base_site_, azel);
    }
  }

  const int nv = residuals(x_.data(), base_position);
  if (nv <= 0) return -1;

  // The update runs over the active states only (non-zero and not NaN): an
  // ambiguity not yet started takes no part and keeps its zero.
  int na = 0;
  active_.clear();
  for (int i = 0; i < nx_; ++i) {
    const bool active = x_[i] != 0.0 && x_[i] == x_[i];
    state_row_[i] = active ? na : -1;
    if (active) {
      active_.push_back(i);
      ++na;
    }
  }
  if (na == 0) return -1;
  const auto una = static_cast<std::size_t>(na);
  xa_.resize(una);
  Pa_.resize(una * una);
  for (int b = 0; b < na; ++b) {
    xa_[b] = x_[active_[b]];
    const double* column = P_.data() + static_cast<std::size_t>(nx_) * active_[b];
    for (int a = 0; a < na; ++a) Pa_[a + una * b] = column[active_[a]];
  }
  block_measurements_.clear();
  for (const Measurement& m : measurements_) {
    const PairState& rp = pairs_[m.reference_pair];
    const PairState& pj = pairs_[m.other_pair];
    BlockMeasurement b;
    for (int c = 0; c < 3; ++c) {
      if (state_row_[c] < 0) continue;
      b.partials[b.partial_count++] = {state_row_[c], pj.rover_los[c] - rp.rover_los[c]};
    }
    if (m.type < 2) {
      const int row_ref = state_row_[multi_ambiguity_index(m.type, rp.input.index)];
      const int row_other = state_row_[multi_ambiguity_index(m.type, pj.input.index)];
      if (row_ref >= 0) b.partials[b.partial_count++] = {row_ref, rp.input.wavelength[m.type]};
      if (row_other >= 0) b.partials[b.partial_count++] = {row_other, -pj.input.wavelength[m.type]};
    }
    b.innovation = m.innovation;
    b.shared = m.variance_ref;
    b.own = m.variance_other;
    b.block = 4 * static_cast<int>(rp.input.system) + m.type;
    block_measurements_.push_back(b);
  }
  if (update_.update(xa_.data(), Pa_.data(), na, block_measurements_.data(),
                     static_cast<int>(block_measurements_.size())) != 0) {
    return -1;
  }
  x_new_ = x_;
  for (int a = 0; a < na; ++a) x_new_[active_[a]] = xa_[a];

  // Post-fit residual test: the normalised squared residuals must fit a
  // chi-square distribution with nv - 3 degrees of freedom at 99.9 %.
  for (PairState& pair : pairs_) pair.used = {false, false};
  const int nv_post = residuals(x_new_.data(), base_position);
  double chi2 = 0.0;
  for (const Measurement& m : measurements_) {
    chi2 += m.innovation * m.innovation / (m.variance_ref + m.variance_other);
  }
  if (nv_post > 3 && nv_post - 3 <= CHI2_999_SIZE && chi2 > CHI2_999[nv_post - 3 - 1]) {
    for (PairState& pair : pairs_) pair.used = {false, false};
    return -1;
  }
  for (int f = 0; f < nf_; ++f) {
    for (const PairState& pair : pairs_) {
      if (!pair.used[f]) continue;
      ++lock_count_[f][pair.input.index];
      outage_count_[f][pair.input.index] = 0;
    }
  }
  x_ = x_new_;
  for (int b = 0; b < na; ++b) {
    double* column = P_.data() + static_cast<std::size_t>(nx_) * active_[b];
    for (int a = 0; a < na; ++a) column[active_[a]] = Pa_[a + una * b];
  }
  return 0;
}

}  // namespace kinepost
