#include "relpos/partial_ambiguity.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "common/vector4.hpp"

namespace kinepost {
namespace {

constexpr int CANDIDATES = 2;

// Cholesky factor A = L L' of the n x n symmetric matrix A (column-major,
// lower triangle read) into L stored by rows (element (i, k), k <= i, at
// L[k + n i]), so that the inner products run over contiguous memory;
// false when A is not positive definite.
// The inner product of a[0 .. n - 1] and b[0 .. n - 1] in four lanes.
KINEPOST_VECTOR_CLONES double dot(const double* a, const double* b, int n) {
  using vector4::at;
  using vector4::v4d;
  v4d sum = {0.0, 0.0, 0.0, 0.0};
  int k = 0;
  for (; k + 4 <= n; k += 4) sum += *at(a + k) * *at(b + k);
  double s = (sum[0] + sum[1]) + (sum[2] + sum[3]);
  for (; k < n; ++k) s += a[k] * b[k];
  return s;
}

bool cholesky(const double* A, int n, double* L) {
  const auto un = static_cast<std::size_t>(n);
  for (int i = 0; i < n; ++i) {
    double* Li = L + un * i;
    for (int j = 0; j <= i; ++j) {
      const double* Lj = L + un * j;
      const double s = A[i + un * j] - dot(Li, Lj, j);
      if (j < i) {
        Li[j] = s / Lj[j];
      } else {
        if (!(s > 0.0)) return false;
        Li[i] = std::sqrt(s);
      }
    }
  }
  return true;
}

// y = L^-1 y in place (forward substitution, L by rows).
void forward(const double* L, int n, double* y) {
  const auto un = static_cast<std::size_t>(n);
  for (int i = 0; i < n; ++i) {
    const double* Li = L + un * i;
    double s = y[i];
    for (int k = 0; k < i; ++k) s -= Li[k] * y[k];
    y[i] = s / Li[i];
  }
}

// y = L^-T y in place (back substitution, L by rows).
void backward(const double* L, int n, double* y) {
  const auto un = static_cast<std::size_t>(n);
  for (int i = n - 1; i >= 0; --i) {
    y[i] /= L[i + un * i];
    const double* Li = L + un * i;
    for (int k = 0; k < i; ++k) y[k] -= Li[k] * y[i];
  }
}

}  // namespace

// The basis to start from. Satellites leave and rejoin the set of fixable
// ambiguities often (a newly locked one, one whose residual test failed at
// an epoch), so the bases of the last few sets are kept: one of exactly
// this set is taken as it is (its rows put in this epoch's order);
// otherwise the most recent one is carried over: its rows of double
// differences that are gone are removed (remove_basis_coordinate), those
// that remain go to the rows of the same double differences now, and the
// new ones join with unit vectors (a unimodular basis of the old
// coordinates together with the unit vectors of the new is one of them
// all).
void PartialAmbiguityResolver::prepare_start(int nb) {
  start_.n = 0;
  matched_ = -1;
  lookup_.clear();
  for (int k = 0; k < nb; ++k) {
    lookup_.push_back({combinations_[k].state[0], combinations_[k].state[1], k});
  }
  std::sort(lookup_.begin(), lookup_.end());
  auto row_now = [&](const std::array<int, 2>& state) {
    const std::array<int, 3> key{state[0], state[1], -1};
    const auto at = std::lower_bound(lookup_.begin(), lookup_.end(), key);
    return (at != lookup_.end() && (*at)[0] == state[0] && (*at)[1] == state[1]) ? (*at)[2] : -1;
  };
  int recent = -1;
  for (int e = 0; e < BASIS_CACHE; ++e) {
    const CachedBasis& entry = cache_[e];
    if (entry.basis.n < 1) continue;
    if (recent < 0 || entry.used > cache_[recent].used) recent = e;
    if (entry.basis.n != nb || matched_ >= 0) continue;
    bool all = true;
    for (int i = 0; all && i < nb; ++i) all = row_now(entry.rows[i]) >= 0;
    if (all) matched_ = e;
  }
  if (matched_ < 0 && recent < 0) return;
  const auto unb = static_cast<std::size_t>(nb);
  if (matched_ >= 0) {
    // This set's own basis (replaced by the search's).
    CachedBasis& entry = cache_[matched_];
    bool same_order = true;
    for (int i = 0; same_order && i < nb; ++i) {
      same_order = entry.rows[i] == combinations_[i].state;
    }
    if (same_order) {
      std::swap(start_, entry.basis);
      entry.basis.n = 0;
      return;
    }
    start_.Z.resize(unb * unb);
    start_.Z_inverse.resize(unb * unb);
    for (std::size_t i = 0; i < unb; ++i) {
      const auto k = static_cast<std::size_t>(row_now(entry.rows[i]));
      for (std::size_t c = 0; c < unb; ++c) {
        start_.Z[k + unb * c] = entry.basis.Z[i + unb * c];
        start_.Z_inverse[k + unb * c] = entry.basis.Z_inverse[i + unb * c];
      }
    }
    start_.Z_bound = entry.basis.Z_bound;
    start_.Z_inverse_bound = entry.basis.Z_inverse_bound;
    start_.n = nb;
    return;
  }
  // The most recent basis, carried over (a copy: it stays for its set).
  const CachedBasis& last = cache_[recent];
  const int old_n = last.basis.n;
  carried_ = last.basis;
  kept_rows_ = last.rows;
  for (int i = old_n - 1; i >= 0; --i) {
    if (row_now(kept_rows_[i]) >= 0) continue;
    if (!remove_basis_coordinate(carried_, i)) return;
    kept_rows_.erase(kept_rows_.begin() + i);
  }
  const int n = carried_.n;
  // Little left of the last basis: the decorrelation starts afresh.
  if (2 * n < nb) return;
  const auto un = static_cast<std::size_t>(n);
  start_.Z.assign(unb * unb, 0.0);
  start_.Z_inverse.assign(unb * unb, 0.0);
  taken_.assign(unb, 0);
  for (std::size_t i = 0; i < un; ++i) {
    const auto k = static_cast<std::size_t>(row_now(kept_rows_[i]));
    taken_[k] = 1;
    for (std::size_t c = 0; c < un; ++c) {
      start_.Z[k + unb * c] = carried_.Z[i + un * c];
      start_.Z_inverse[k + unb * c] = carried_.Z_inverse[i + un * c];
    }
  }
  std::size_t column = un;
  for (std::size_t k = 0; k < unb; ++k) {
    if (taken_[k]) continue;
    start_.Z[k + unb * column] = 1.0;
    start_.Z_inverse[k + unb * column] = 1.0;
    ++column;
  }
  start_.n = nb;
  // The columns carried keep their bounds; the unit vectors have 1.
  start_.Z_bound.assign(unb, 1.0);
  start_.Z_inverse_bound.assign(unb, 1.0);
  std::copy_n(carried_.Z_bound.begin(), un, start_.Z_bound.begin());
  std::copy_n(carried_.Z_inverse_bound.begin(), un, start_.Z_inverse_bound.begin());
}

// The search's basis into the cache: in the place of this set's, else in
// the least recently used place.
void PartialAmbiguityResolver::keep_basis(int nb) {
  if (found_.n != nb) return;
  int slot = matched_;
  if (slot < 0) {
    auto age = [&](int e) { return cache_[e].basis.n < 1 ? -1 : cache_[e].used; };
    slot = 0;
    for (int e = 1; e < BASIS_CACHE; ++e) {
      if (age(e) < age(slot)) slot = e;
    }
  }
  CachedBasis& entry = cache_[slot];
  std::swap(entry.basis, found_);
  entry.rows.clear();
  for (int i = 0; i < nb; ++i) entry.rows.push_back(combinations_[i].state);
  entry.used = ++clock_;
}

// The double differences per system and frequency against the group's
// highest satellite. (Handing the search wide lanes instead of the
// first-frequency differences was tried: its decorrelation then does more
// work, not less.)
int PartialAmbiguityResolver::collect(const MultiSystemFilter& filter,
                                      const std::vector<char>& left_out) {
  combinations_.clear();
  const auto& pairs = filter.pairs();
  const auto& x = filter.state();
  const int np = static_cast<int>(pairs.size());
  for (int s = 0; s < GNSS_SYSTEM_COUNT; ++s) {
    if (static_cast<GnssSystem>(s) == GnssSystem::Glonass) continue;
    for (int f = 0; f < filter.frequency_count(); ++f) {
      auto fixable = [&](int p) {
        const auto& pair = pairs[p];
        return left_out[p] == 0 && static_cast<int>(pair.input.system) == s && pair.used[f] &&
               filter.lock_count(f, pair.input.index) > 0 &&
               x[multi_ambiguity_index(f, pair.input.index)] != 0.0;
      };
      int ref = -1;
      for (int p = 0; p < np; ++p) {
        if (fixable(p) && (ref < 0 || pairs[p].input.elevation > pairs[ref].input.elevation)) {
          ref = p;
        }
      }
      if (ref < 0) continue;
      for (int p = 0; p < np; ++p) {
        if (p == ref || !fixable(p)) continue;
        Combination c;
        c.pair = p;
        c.frequency = f;
        c.state = {multi_ambiguity_index(f, pairs[ref].input.index),
                   multi_ambiguity_index(f, pairs[p].input.index)};
        combinations_.push_back(c);
      }
    }
  }
  return static_cast<int>(combinations_.size());
}

int PartialAmbiguityResolver::try_fix(const MultiSystemFilter& filter, double validation_threshold,
                                      bool first, AmbiguityFix& result) {
  const int nb = static_cast<int>(combinations_.size());
  if (nb < 1) return -1;
  const auto unb = static_cast<std::size_t>(nb);
  const auto& x = filter.state();
  const auto& P = filter.covariance();
  const auto nx = static_cast<std::size_t>(filter.state_count());

  // The covariance of the states involved, gathered once into a small
  // matrix (the filter's is mostly empty and far larger).
  states_.clear();
  for (const Combination& c : combinations_) {
    states_.push_back(c.state[0]);
    states_.push_back(c.state[1]);
  }
  std::sort(states_.begin(), states_.end());
  states_.erase(std::unique(states_.begin(), states_.end()), states_.end());
  const int u = static_cast<int>(states_.size());
  const auto uu = static_cast<std::size_t>(u);
  G_.resize(uu * uu);
  Gx_.resize(3 * uu);
  for (int b = 0; b < u; ++b) {
    const double* column = P.data() + nx * states_[b];
    for (int a = 0; a < u; ++a) G_[a + uu * b] = column[states_[a]];
    for (int c = 0; c < 3; ++c) Gx_[c + 3 * static_cast<std::size_t>(b)] = column[c];
  }
  for (Combination& c : combinations_) {
    for (int k = 0; k < 2; ++k) {
      c.local[k] = static_cast<int>(std::lower_bound(states_.begin(), states_.end(), c.state[k]) -
                                    states_.begin());
    }
  }
  // Covariance of two double differences (reference minus other each).
  auto covariance_of = [&](const Combination& ci, const Combination& cj) {
    const double* r = G_.data() + uu * cj.local[0];
    const double* o = G_.data() + uu * cj.local[1];
    return (r[ci.local[0]] - o[ci.local[0]]) - (r[ci.local[1]] - o[ci.local[1]]);
  };
  // The search takes the ambiguities ordered by their variance, the least
  // precise first: the decorrelation then has the fewest exchanges to make
  // (it moves the most precise ones to the end, where the search starts).
  for (Combination& c : combinations_) c.variance = covariance_of(c, c);
  std::stable_sort(combinations_.begin(), combinations_.end(),
                   [](const Combination& l, const Combination& r) {
                     return l.variance > r.variance;
                   });

  a_.resize(unb);
  Qa_.resize(unb * unb);
  L_.resize(unb * unb);
  Qxa_.resize(3 * unb);
  candidates_.resize(unb * CANDIDATES);
  da_.resize(unb);
  work_.resize(3 * unb);
  for (int i = 0; i < nb; ++i) {
    const Combination& ci = combinations_[i];
    a_[i] = x[ci.state[0]] - x[ci.state[1]];
    for (int j = 0; j <= i; ++j) {
      const double q = covariance_of(ci, combinations_[j]);
      Qa_[i + unb * j] = q;
      Qa_[j + unb * i] = q;
    }
    for (int c = 0; c < 3; ++c) {
      Qxa_[c + 3 * static_cast<std::size_t>(i)] =
          Gx_[c + 3 * static_cast<std::size_t>(ci.local[0])] -
          Gx_[c + 3 * static_cast<std::size_t>(ci.local[1])];
    }
  }
  // A covariance that is not positive definite has no integer search.
  if (!cholesky(Qa_.data(), nb, L_.data())) return -1;
  double s[CANDIDATES];
  if (first) {
    // The set of double differences changes little from one epoch to the
    // next, nor does their covariance much: the last basis, carried over,
    // decorrelates the new covariance nearly, and the decorrelation goes on
    // from it (the candidates are the same from any basis).
    prepare_start(nb);
    const int searched = lambda_search_from(nb, CANDIDATES, a_.data(), Qa_.data(), L_.data(),
                                            start_, candidates_.data(), s, lambda_, found_);
    keep_basis(nb);
    if (searched != 0) return -1;
  } else if (lambda_search(nb, CANDIDATES, a_.data(), Qa_.data(), candidates_.data(), s,
                           lambda_) != 0) {
    return -1;
  }
  const double ratio = s[1] / s[0];
  result.ratio = ratio;
  if (!(ratio >= validation_threshold)) return -1;

  // Conditioning on the integers: position - Qxa Qa^-1 (a - a_fixed) and
  // covariance Pxx - Qxa Qa^-1 Qxa'.
  for (int i = 0; i < nb; ++i) da_[i] = a_[i] - candidates_[i];
  forward(L_.data(), nb, da_.data());
  backward(L_.data(), nb, da_.data());
  for (int c = 0; c < 3; ++c) {
    double correction = 0.0;
    for (int i = 0; i < nb; ++i) correction += Qxa_[c + 3 * static_cast<std::size_t>(i)] * da_[i];
    result.fixed.position[c] = x[c] - correction;
  }
  // Y = L^-1 Qxa' (nb x 3): the covariance loses Y'Y.
  for (int c = 0; c < 3; ++c) {
    double* y = work_.data() + unb * c;
    for (int i = 0; i < nb; ++i) y[i] = Qxa_[c + 3 * static_cast<std::size_t>(i)];
    forward(L_.data(), nb, y);
  }
  for (int c = 0; c < 3; ++c) {
    for (int r = 0; r < 3; ++r) {
      double sum = 0.0;
      const double* yr = work_.data() + unb * r;
      const double* yc = work_.data() + unb * c;
      for (int i = 0; i < nb; ++i) sum += yr[i] * yc[i];
      result.fixed.covariance[r + 3 * c] = P[r + nx * c] - sum;
    }
  }
  result.fixed_count = nb;
  return 0;
}

int PartialAmbiguityResolver::resolve(const MultiSystemFilter& filter, double validation_threshold,
                                      bool partial, AmbiguityFix& result) {
  const auto& pairs = filter.pairs();
  left_out_.assign(pairs.size(), 0);
  result.left_out = 0;
  if (collect(filter, left_out_) < 1) return -1;
  if (try_fix(filter, validation_threshold, true, result) == 0) return 0;
  if (!partial) return -1;
  for (;;) {
    // The lowest satellite that still takes part.
    int lowest = -1;
    for (const Combination& c : combinations_) {
      if (lowest < 0 || pairs[c.pair].input.elevation < pairs[lowest].input.elevation) {
        lowest = c.pair;
      }
    }
    if (lowest < 0) return -1;
    left_out_[lowest] = 1;
    ++result.left_out;
    if (collect(filter, left_out_) < MIN_PARTIAL_AMBIGUITIES) return -1;
    if (try_fix(filter, validation_threshold, false, result) == 0) return 0;
  }
}

}  // namespace kinepost
