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
                                      AmbiguityFix& result) {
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
  if (lambda_search(nb, CANDIDATES, a_.data(), Qa_.data(), candidates_.data(), s, lambda_) != 0) {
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
  if (try_fix(filter, validation_threshold, result) == 0) return 0;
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
    if (try_fix(filter, validation_threshold, result) == 0) return 0;
  }
}

}  // namespace kinepost
