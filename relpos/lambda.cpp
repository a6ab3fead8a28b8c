// Integer ambiguity resolution by the LAMBDA method: the float
// double-difference ambiguities are decorrelated by an integer (unimodular)
// transformation, the best integer vectors are found by a depth-first search
// over the decorrelated ellipsoid, and the best one is accepted only when the
// second best is clearly worse (ratio test).
#include "relpos/lambda.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <utility>

#include "common/matrix.hpp"
#include "common/vector4.hpp"

namespace kinepost {
namespace {

constexpr const char* MODULE_NAME = "lambda";

// Candidates asked of the search for the ratio test: the best and the
// second best.
constexpr int CANDIDATE_COUNT = 2;

// Bound on the magnitude of the entries of the integer transformation and
// of the candidates carried back through it. Below it every product and sum
// of integers that forms them is exact in a double (integers are exact up
// to 2^53), with room for the rounding of the bounds themselves.
constexpr double INTEGER_LIMIT = 4503599627370496.0 / 2.0;  // 2^51

// Rounding to the nearest integer with ties upwards, as a double.
double nearest(double v) { return std::floor(v + 0.5); }

// Direction of the first step away from the nearest integer: towards the
// float value; a float value exactly on the integer steps downwards.
double step_sign(double v) { return v > 0.0 ? 1.0 : -1.0; }

// Grows v to at least count elements; a vector that is large enough is left
// as it is, so a reused workspace allocates nothing.
void ensure_size(std::vector<double>& v, std::size_t count) {
  if (v.size() < count) v.resize(count);
}

std::size_t square(int n) { return static_cast<std::size_t>(n) * static_cast<std::size_t>(n); }

// target[k] -= mu * source[k] for k < count, two distinct columns: one
// operation per element, so the loop vectorises (without an overlap check)
// and no element's result changes.
KINEPOST_VECTOR_CLONES void subtract_multiple(double* __restrict target,
                                              const double* __restrict source, double mu,
                                              int count) {
  for (int k = 0; k < count; ++k) target[k] -= mu * source[k];
}

// Whether every |v[k]| (count) is below INTEGER_LIMIT; NaN is not.
bool all_below_limit(const double* v, int count) {
  for (int k = 0; k < count; ++k) {
    if (!(std::fabs(v[k]) < INTEGER_LIMIT)) return false;
  }
  return true;
}

// The state of the decorrelation. The columns of L and of the accumulated
// transformation Z are reached through column pointers (into stores of n x
// n), so that the exchange of two adjacent columns exchanges two pointers
// instead of the entries.
//
// When steps is not null it records how Z was formed, from which Z^-T is
// applied exactly (see back_transform). z_bound holds an upper bound of the
// magnitudes in each column of Z; while every bound (or the actual column,
// looked at when its bound grows past the limit) stays below INTEGER_LIMIT,
// every entry is an exact integer, so the floating Z is exactly the product
// of the recorded steps. Otherwise exact turns false and the record is no
// longer kept.
struct Decorrelation {
  int n = 0;
  double* D = nullptr;
  double** L_columns = nullptr;
  double** Z_columns = nullptr;
  double* z_bound = nullptr;
  std::vector<LambdaWorkspace::Step>* steps = nullptr;
  bool exact = false;

  double* L_column(int c) const { return L_columns[c]; }
  double* Z_column(int c) const { return Z_columns[c]; }

  // Points the columns at the stores L and Z (n x n, column-major).
  void attach(double* L, double* Z, double** L_pointers, double** Z_pointers) {
    L_columns = L_pointers;
    Z_columns = Z_pointers;
    for (int c = 0; c < n; ++c) {
      L_columns[c] = L + static_cast<std::ptrdiff_t>(n) * c;
      Z_columns[c] = Z + static_cast<std::ptrdiff_t>(n) * c;
    }
  }
};

// Re-establishes the bound of one column after an update: the cheap sum
// bound when it is below the limit, else the column's actual magnitudes.
bool tighten_bound(const double* column, int n, double& bound) {
  if (bound < INTEGER_LIMIT) return true;
  if (!all_below_limit(column, n)) return false;
  bound = 0.0;
  for (int k = 0; k < n; ++k) bound = std::max(bound, std::fabs(column[k]));
  return true;
}

// integer_gauss_transform of column j by row i (i > j) with the multiplier
// mu = round(L(i, j)), mu != 0.
void gauss_step(Decorrelation& d, int i, int j, double mu) {
  const int n = d.n;
  subtract_multiple(d.L_column(j) + i, d.L_column(i) + i, mu, n - i);
  double* const Zj = d.Z_column(j);
  subtract_multiple(Zj, d.Z_column(i), mu, n);
  if (d.steps == nullptr || !d.exact) return;
  d.steps->push_back({i, j, mu});
  double& bound = d.z_bound[j];
  bound += std::fabs(mu) * d.z_bound[i];
  d.exact = tighten_bound(Zj, n, bound);
}

// swap_adjacent of ambiguities j and j+1. The columns below row j+1 and the
// columns of Z change places with their indices; the entries of rows j and
// j+1 of the two columns are then set to what they are after the exchange:
// the unit diagonal, L(j+1, j) = lambda and the zero above the diagonal.
void swap_step(Decorrelation& d, int j, double delta) {
  double* const D = d.D;
  const double l = d.L_column(j)[j + 1];
  const double eta = D[j] / delta;
  const double lambda = D[j + 1] * l / delta;
  D[j] = eta * D[j + 1];
  D[j + 1] = delta;
  for (int k = 0; k < j; ++k) {
    double* const Lk = d.L_column(k);
    const double a0 = Lk[j];
    const double a1 = Lk[j + 1];
    Lk[j] = -l * a0 + a1;
    Lk[j + 1] = eta * a0 + lambda * a1;
  }
  std::swap(d.L_columns[j], d.L_columns[j + 1]);
  std::swap(d.Z_columns[j], d.Z_columns[j + 1]);
  if (d.z_bound != nullptr) std::swap(d.z_bound[j], d.z_bound[j + 1]);
  double* const Lj = d.L_column(j);
  Lj[j] = 1.0;
  Lj[j + 1] = lambda;
  double* const Lj1 = d.L_column(j + 1);
  Lj1[j] = 0.0;
  Lj1[j + 1] = 1.0;
  if (d.steps != nullptr && d.exact) d.steps->push_back({j + 1, j, 0.0});
}

// The decorrelation loop of decorrelate, with two shortcuts that leave every
// operation on L, D and Z as it was:
// - round(L(i, j)) = floor(L(i, j) + 0.5) is 0 exactly when L(i, j) + 0.5
//   lies in [0, 1) (NaN lies outside), and a zero multiplier changes
//   nothing, so that test alone decides whether a transformation runs;
// - after an exchange at j the scan would restart at the bottom pair, but
//   the pairs below j + 1 are unchanged since each was last tested without
//   an exchange (an exchange at j touches D[j], D[j+1], rows j and j+1 of
//   the columns before j and columns j and j+1; the test of pair l reads
//   D[l], D[l+1] and L(l+1, l) only, and the transformations of a column
//   touch that column only), and no transformation runs for them (they lie
//   above the exchanged pair), so the scan resumes at pair j + 1 directly.
void run_decorrelation(Decorrelation& d) {
  const int n = d.n;
  const double* const D = d.D;
  int j = n - 2;
  int k = n - 2;
  while (j >= 0) {
    if (j <= k) {
      const double* const Lj = d.L_column(j);
      for (int i = j + 1; i < n; ++i) {
        const double v = Lj[i] + 0.5;
        if (v >= 0.0 && v < 1.0) continue;
        gauss_step(d, i, j, std::floor(v));
      }
    }
    const double l = d.L_column(j)[j + 1];
    const double delta = D[j] + l * l * D[j + 1];
    if (delta + 1.0e-6 < D[j + 1]) {
      swap_step(d, j, delta);
      k = j;
      j = std::min(j + 1, n - 2);
    } else {
      --j;
    }
  }
}

// L and Z (n x n, column-major) in column order from the column stores.
void gather_columns(const Decorrelation& d, double* L, double* Z) {
  const int n = d.n;
  for (int c = 0; c < n; ++c) {
    std::copy_n(d.L_column(c), n, L + static_cast<std::ptrdiff_t>(n) * c);
    std::copy_n(d.Z_column(c), n, Z + static_cast<std::ptrdiff_t>(n) * c);
  }
}

// ld_factor on the work array A (n x n) and a row of n, which hold the
// lower triangle of the matrix being reduced transposed: element (i, j),
// j <= i, at A[j + n*i], so that row i is contiguous and the update of each
// earlier row runs over contiguous memory. Every element sees the
// operations of the plain form in the same order.
int factor_ld(int n, const double* Q, double* L, double* D, double* A, double* row) {
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j <= i; ++j) A[j + n * i] = Q[i + n * j];
  }
  for (int i = n - 1; i >= 0; --i) {
    const double* Ai = A + static_cast<std::ptrdiff_t>(n) * i;
    D[i] = Ai[i];
    if (!(D[i] > 0.0)) {
      std::fprintf(stderr, "%s : LD factorization error\n", MODULE_NAME);
      return -1;
    }
    const double r = std::sqrt(D[i]);
    for (int j = 0; j <= i; ++j) row[j] = Ai[j] / r;
    for (int j = 0; j < i; ++j) {
      double* Aj = A + static_cast<std::ptrdiff_t>(n) * j;
      subtract_multiple(Aj, row, row[j], j + 1);
    }
    for (int j = 0; j <= i; ++j) L[i + n * j] = row[j] / row[i];
  }
  return 0;
}

// Work arrays of integer_search (n x n and four of n).
struct SearchArrays {
  double* S;
  double* dist;
  double* zb;
  double* zc;
  double* step;
};

int search(int n, int m, const double* L, const double* D, const double* z, double* candidates,
           double* s, const SearchArrays& w) {
  double* const S = w.S;
  double* const dist = w.dist;
  double* const zb = w.zb;
  double* const zc = w.zc;
  double* const step = w.step;
  // Row k of S is written on every descent to level k before it is read on
  // the descent below, so only the last row, read on the first descent
  // from level n-1, needs its zeros.
  for (int i = 0; i < n; ++i) S[n - 1 + n * i] = 0.0;
  int found = 0;
  int worst = 0;
  double limit = 1.0e99;
  int k = n - 1;
  dist[k] = 0.0;
  zb[k] = z[k];
  zc[k] = nearest(zb[k]);
  double y = zb[k] - zc[k];
  step[k] = step_sign(y);
  bool complete = false;
  for (int pass = 0; pass < SEARCH_LOOP_LIMIT; ++pass) {
    const double newdist = dist[k] + y * y / D[k];
    if (newdist < limit) {
      if (k != 0) {
        --k;
        dist[k] = newdist;
        for (int i = 0; i <= k; ++i) {
          S[k + n * i] = S[k + 1 + n * i] + (zc[k + 1] - zb[k + 1]) * L[k + 1 + n * i];
        }
        zb[k] = z[k] + S[k + n * k];
        zc[k] = nearest(zb[k]);
        y = zb[k] - zc[k];
        step[k] = step_sign(y);
      } else {
        if (found < m) {
          if (found == 0 || newdist > s[worst]) worst = found;
          for (int i = 0; i < n; ++i) candidates[i + n * found] = zc[i];
          s[found] = newdist;
          ++found;
        } else {
          if (newdist < s[worst]) {
            for (int i = 0; i < n; ++i) candidates[i + n * worst] = zc[i];
            s[worst] = newdist;
            worst = 0;
            for (int i = 1; i < m; ++i) {
              if (s[i] > s[worst]) worst = i;
            }
          }
          limit = s[worst];
        }
        zc[0] += step[0];
        y = zb[0] - zc[0];
        step[0] = -step[0] - step_sign(step[0]);
      }
    } else {
      if (k == n - 1) {
        complete = true;
        break;
      }
      ++k;
      zc[k] += step[k];
      y = zb[k] - zc[k];
      step[k] = -step[k] - step_sign(step[k]);
    }
  }
  for (int i = 0; i < m - 1; ++i) {
    for (int j = i + 1; j < m; ++j) {
      if (s[i] < s[j]) continue;
      std::swap(s[i], s[j]);
      for (int l = 0; l < n; ++l) std::swap(candidates[l + n * i], candidates[l + n * j]);
    }
  }
  if (!complete) {
    std::fprintf(stderr, "%s : search loop count overflow\n", MODULE_NAME);
    return -1;
  }
  return found < m ? -1 : 0;
}

// candidates (n x m) := Z^-T zcand for the integer vectors zcand (n x m),
// exactly, from the recorded steps of Z = G_1 G_2 ... G_t: Z^-T = G_1^-T
// ... G_t^-T, so the steps act on each vector in reverse order. A Gauss
// step G = I - mu e_i e_j' has G^-T = I + mu e_j e_i' (element j gains mu
// times element i); an exchange is its own inverse transpose. The values
// stay integers; while each stays below INTEGER_LIMIT every product and sum
// is exact (a rounded product of integers would be at least 2^53). Returns
// false when one does not (or is not finite); candidates are then
// meaningless.
bool back_transform(int n, int m, const std::vector<LambdaWorkspace::Step>& steps,
                    const double* zcand, double* candidates) {
  std::copy_n(zcand, static_cast<std::size_t>(n) * static_cast<std::size_t>(m), candidates);
  for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
    for (int c = 0; c < m; ++c) {
      double* x = candidates + static_cast<std::ptrdiff_t>(n) * c;
      if (step->mu == 0.0) {
        std::swap(x[step->j], x[step->i]);
        continue;
      }
      x[step->j] += step->mu * x[step->i];
      if (!(std::fabs(x[step->j]) < INTEGER_LIMIT)) return false;
    }
  }
  return true;
}

}  // namespace

LambdaWorkspace::LambdaWorkspace(int nx) {
  const int nb = nx > 3 ? nx - 3 : 1;
  const std::size_t nn = square(nb);
  for (auto* v :
       {&Z, &L, &L_columns, &Z_columns, &Z_inverse, &factor, &search_S, &Qa, &Qa_inverse}) {
    v->resize(nn);
  }
  L_pointers.resize(static_cast<std::size_t>(nb));
  Z_pointers.resize(static_cast<std::size_t>(nb));
  steps.reserve(16 * static_cast<std::size_t>(nb));
  for (auto* v : {&D, &z, &factor_row, &z_bound, &search_dist, &search_zb, &search_zc, &search_step,
                  &da, &b}) {
    v->resize(static_cast<std::size_t>(nb));
  }
  for (auto* v : {&zcand, &back, &candidates}) {
    v->resize(static_cast<std::size_t>(nb) * CANDIDATE_COUNT);
  }
  zs.resize(CANDIDATE_COUNT);
  const std::size_t ny = static_cast<std::size_t>(nb) + 3;
  y.resize(ny);
  TP.resize(ny * static_cast<std::size_t>(nx > 0 ? nx : 1));
  Qxa.resize(3 * static_cast<std::size_t>(nb));
  W.resize(3 * static_cast<std::size_t>(nb));
  needed.resize(static_cast<std::size_t>(nx > 0 ? nx : 1));
}

// L'DL factorisation Q = L^T diag(D) L of the symmetric n x n covariance Q
// (column-major) into a unit lower triangular L and diagonal D, worked from
// the last row upwards so that D[n-1] is the conditional variance of the last
// ambiguity given none and D[0] that of the first given all others. Returns
// 0, or -1 with "lambda : LD factorization error" on stderr when a pivot is
// not positive (Q not positive definite, or NaN).
int ld_factor(int n, const double* Q, double* L, double* D) {
  std::vector<double> A(square(n)), row(n);
  return factor_ld(n, Q, L, D, A.data(), row.data());
}

// Integer Gauss transformation of column j by row i (i > j): subtracts the
// rounded multiplier mu = round(L(i, j)) times column i from column j of L
// (rows i and below) and of Z, which brings |L(i, j)| to at most 1/2. The
// multiplier stays a double, so an ill-conditioned L cannot overflow an int.
void integer_gauss_transform(int n, double* L, double* Z, int i, int j) {
  const double mu = nearest(L[i + n * j]);
  if (mu == 0.0) return;
  for (int k = i; k < n; ++k) L[k + n * j] -= mu * L[k + n * i];
  for (int k = 0; k < n; ++k) Z[k + n * j] -= mu * Z[k + n * i];
}

// Exchanges ambiguities j and j+1 and updates L, D and Z so that
// L^T diag(D) L still factors the permuted covariance; delta (cycles^2) is
// the new conditional variance D[j+1], D[j] + L(j+1, j)^2 D[j+1].
void swap_adjacent(int n, double* L, double* D, int j, double delta, double* Z) {
  const double eta = D[j] / delta;
  const double lambda = D[j + 1] * L[j + 1 + n * j] / delta;
  D[j] = eta * D[j + 1];
  D[j + 1] = delta;
  for (int k = 0; k < j; ++k) {
    const double a0 = L[j + n * k];
    const double a1 = L[j + 1 + n * k];
    L[j + n * k] = -L[j + 1 + n * j] * a0 + a1;
    L[j + 1 + n * k] = eta * a0 + lambda * a1;
  }
  L[j + 1 + n * j] = lambda;
  for (int k = j + 2; k < n; ++k) std::swap(L[k + n * j], L[k + n * (j + 1)]);
  for (int k = 0; k < n; ++k) std::swap(Z[k + n * j], Z[k + n * (j + 1)]);
}

// Decorrelation (reduction) of L, D by integer Gauss transformations and
// adjacent exchanges, accumulating the transformation in Z. It works from the
// bottom pair upwards and restarts from the bottom after every exchange; it
// stops when no adjacent pair can lower its trailing conditional variance by
// more than 1e-6 cycles^2, which happens after finitely many exchanges since
// every exchange strictly decreases D[j+1] by at least that tolerance. (The
// loop itself runs in run_decorrelation, with the same operations.)
void decorrelate(int n, double* L, double* D, double* Z) {
  if (n <= 0) return;
  std::vector<double> L_store(L, L + square(n)), Z_store(Z, Z + square(n));
  std::vector<double*> L_pointers(n), Z_pointers(n);
  Decorrelation d;
  d.n = n;
  d.D = D;
  d.attach(L_store.data(), Z_store.data(), L_pointers.data(), Z_pointers.data());
  run_decorrelation(d);
  gather_columns(d, L, Z);
}

// Depth-first integer least-squares search for the m integer vectors closest
// to the float vector z (n) in the metric of Qz = L^T diag(D) L. At each
// level the integers are visited in order of increasing distance from the
// conditional float value (steps +1, -2, +3, ... towards it first); a branch
// is abandoned when its partial distance reaches the current limit, which is
// the m-th best distance once m candidates are known. The search ends when
// the top level is exhausted, or after SEARCH_LOOP_LIMIT passes (overflow).
// Candidates (n x m) come out sorted by ascending squared distance s (m).
// Returns 0, or -1 with "lambda : search loop count overflow" on stderr, or
// -1 when fewer than m candidates were found (non-finite input).
int integer_search(int n, int m, const double* L, const double* D, const double* z,
                   double* candidates, double* s) {
  std::vector<double> S(square(n)), dist(n), zb(n), zc(n), step(n);
  return search(n, m, L, D, z, candidates, s,
                SearchArrays{S.data(), dist.data(), zb.data(), zc.data(), step.data()});
}

int lambda_search(int n, int m, const double* a, const double* Q, double* candidates, double* s) {
  LambdaWorkspace work;
  return lambda_search(n, m, a, Q, candidates, s, work);
}

int lambda_search(int n, int m, const double* a, const double* Q, double* candidates, double* s,
                  LambdaWorkspace& work) {
  if (n <= 0 || m <= 0) return -1;
  const std::size_t nn = square(n);
  const std::size_t nm = static_cast<std::size_t>(n) * static_cast<std::size_t>(m);
  for (auto* v : {&work.L, &work.Z, &work.L_columns, &work.Z_columns, &work.Z_inverse, &work.factor,
                  &work.search_S}) {
    ensure_size(*v, nn);
  }
  for (auto* v : {&work.L_pointers, &work.Z_pointers}) {
    if (v->size() < static_cast<std::size_t>(n)) v->resize(n);
  }
  for (auto* v : {&work.D, &work.z, &work.factor_row, &work.z_bound, &work.search_dist,
                  &work.search_zb, &work.search_zc, &work.search_step}) {
    ensure_size(*v, static_cast<std::size_t>(n));
  }
  ensure_size(work.zcand, nm);
  ensure_size(work.back, nm);
  ensure_size(work.zs, static_cast<std::size_t>(m));
  work.steps.clear();
  work.exact_back_transformation = false;

  Decorrelation d;
  d.n = n;
  d.D = work.D.data();
  d.z_bound = work.z_bound.data();
  d.steps = &work.steps;
  d.exact = true;
  double* const L_store = work.L_columns.data();
  double* const Z_store = work.Z_columns.data();
  std::fill_n(L_store, nn, 0.0);
  if (factor_ld(n, Q, L_store, d.D, work.factor.data(), work.factor_row.data()) != 0) return -1;
  std::fill_n(Z_store, nn, 0.0);
  for (int c = 0; c < n; ++c) {
    Z_store[c + n * c] = 1.0;
    d.z_bound[c] = 1.0;
  }
  d.attach(L_store, Z_store, work.L_pointers.data(), work.Z_pointers.data());
  run_decorrelation(d);
  double* const L = work.L.data();
  double* const Z = work.Z.data();
  gather_columns(d, L, Z);
  double* const z = work.z.data();
  matrix_product("TN", n, 1, n, 1.0, Z, a, 0.0, z);
  double* const zcand = work.zcand.data();
  const SearchArrays arrays{work.search_S.data(), work.search_dist.data(), work.search_zb.data(),
                            work.search_zc.data(), work.search_step.data()};
  if (search(n, m, L, d.D, z, zcand, work.zs.data(), arrays) != 0) return -1;
  // Back to the original ambiguities: a = Z^-T z. Z is unimodular, so the
  // result is integer. The recorded steps of Z give it without rounding;
  // only when Z or the values could leave the range of exact integers does
  // the floating route run: the LU inverse of Z (as matrix_solve with "T"
  // does it: inverse, then the "TN" product), whose rounding error grows
  // with the size of Z's entries, and the result rounded back to the
  // integers it stands for.
  // The outputs are written only on success.
  double* const back = work.back.data();
  work.exact_back_transformation = d.exact && back_transform(n, m, work.steps, zcand, back);
  if (!work.exact_back_transformation) {
    double* const Z_inverse = work.Z_inverse.data();
    std::copy_n(Z, nn, Z_inverse);
    if (matrix_inverse(Z_inverse, n) != 0) return -1;
    matrix_product("TN", n, m, n, 1.0, Z_inverse, zcand, 0.0, back);
  }
  for (std::size_t i = 0; i < nm; ++i) candidates[i] = nearest(back[i]);
  for (int i = 0; i < m; ++i) s[i] = work.zs[i];
  return 0;
}

}  // namespace kinepost

namespace kinepost {
namespace {

// One double-difference ambiguity: state index of the reference
// single-difference ambiguity and of the other one (reference < other).
struct DdAmbiguity {
  int reference;
  int other;
};

// The double-difference ambiguities over the locked, active single
// differences: per frequency the lowest PRN that is active with lock_count
// above 0 is the reference, every later such PRN gives one column of T.
int collect_dd_ambiguities(const double* x, int nx, int nf, const SatTrackTable& track,
                           DdAmbiguity* out) {
  int nb = 0;
  for (int f = 0; f < nf && f < 2; ++f) {
    int reference = -1;
    for (int prn = 1; prn <= AMBIGUITY_SLOTS; ++prn) {
      const int index = ambiguity_index(f, prn);
      if (index >= nx) break;
      if (x[index] == 0.0 || track.lock_count[prn - 1][f] <= 0) continue;
      if (reference < 0) {
        reference = index;
      } else {
        out[nb++] = {reference, index};
      }
    }
  }
  return nb;
}

// y = T^T x and the blocks of Qy = (T^T P) T that the fixing uses, for the
// transformation T whose first three columns select the position and whose
// column 3 + b is +1 at the reference and -1 at the other ambiguity of
// dd[b]: Qa (nb x nb, ambiguities), Qxa (3 x nb, position-ambiguity) and
// Pxx (3 x 3, position). T has at most two non-zero entries per column, all
// +-1, so the products reduce to sums and differences. The sums are
// accumulated exactly as a dense product accumulates them (from 0.0 in
// ascending row order; the skipped terms are exact zeros), so the result is
// bit-identical to the dense matrix_product forms "TN" and "NN". TP (3 + nb
// x nx) and needed (nx) are work arrays; TP is formed only in the columns
// that T selects again, and only those are read.
void transform_to_double_differences(const double* x, const double* P, int nx,
                                     const DdAmbiguity* dd, int nb, double* y, double* Qa,
                                     double* Qxa, double* Pxx, double* TP, char* needed) {
  const int ny = 3 + nb;
  // Rows of T^T applied to a column: the position rows select, the
  // ambiguity rows difference (index, sign) pairs in ascending index order.
  auto apply_rows = [&](const double* column, double* out) {
    for (int a = 0; a < 3; ++a) out[a] = 0.0 + column[a];
    for (int b = 0; b < nb; ++b) {
      out[3 + b] = (0.0 + column[dd[b].reference]) + -column[dd[b].other];
    }
  };
  apply_rows(x, y);
  std::fill_n(needed, nx, 0);
  for (int i = 0; i < 3; ++i) needed[i] = 1;
  for (int b = 0; b < nb; ++b) needed[dd[b].reference] = needed[dd[b].other] = 1;
  for (int j = 0; j < nx; ++j) {
    if (needed[j]) {
      apply_rows(P + static_cast<std::size_t>(nx) * j, TP + static_cast<std::size_t>(ny) * j);
    }
  }
  // Columns of T on the right: the position columns select, the ambiguity
  // columns difference.
  for (int j = 0; j < 3; ++j) {
    for (int i = 0; i < 3; ++i) Pxx[i + 3 * j] = 0.0 + TP[i + ny * j];
  }
  for (int j = 0; j < nb; ++j) {
    const double* const R = TP + static_cast<std::size_t>(ny) * dd[j].reference;
    const double* const O = TP + static_cast<std::size_t>(ny) * dd[j].other;
    for (int i = 0; i < 3; ++i) Qxa[i + 3 * j] = (0.0 + R[i]) + -O[i];
    double* const Qa_j = Qa + static_cast<std::size_t>(nb) * j;
    for (int i = 0; i < nb; ++i) Qa_j[i] = (0.0 + R[3 + i]) + -O[3 + i];
  }
}

// The conditional correction with the inverse Qi = Qa^-1 (nb x nb):
// b = Qi da, position -= Qxa b, W = Qxa Qi and covariance -= W Qxa^T, each
// element evaluated as matrix_product evaluates the forms "NN", "NN", "NN"
// and "NT": its sum from 0.0 over the inner index in ascending order, then
// alpha * sum + beta * old (alpha = -1, beta = 1 for the corrections,
// alpha = 1 and nothing old for b and W). The independent sums of a column
// of b and of the three rows of position, W and covariance are formed side
// by side.
void condition_on_fixed(int nb, const double* Qi, const double* Qxa, const double* da, double* b,
                        double* position, double* W, double* covariance) {
  std::fill_n(b, nb, 0.0);
  for (int l = 0; l < nb; ++l) {
    const double* const Qi_l = Qi + static_cast<std::size_t>(nb) * l;
    const double d = da[l];
    for (int i = 0; i < nb; ++i) b[i] += Qi_l[i] * d;
  }
  for (int i = 0; i < nb; ++i) b[i] = 1.0 * b[i];
  // Qxa times a column v (nb): the three sums of its rows.
  auto rows_times = [&](const double* v, double* sum) {
    sum[0] = sum[1] = sum[2] = 0.0;
    for (int l = 0; l < nb; ++l) {
      const double* const q = Qxa + 3 * static_cast<std::size_t>(l);
      for (int r = 0; r < 3; ++r) sum[r] += q[r] * v[l];
    }
  };
  double sum[3];
  rows_times(b, sum);
  for (int r = 0; r < 3; ++r) position[r] = -1.0 * sum[r] + 1.0 * position[r];
  for (int j = 0; j < nb; ++j) {
    rows_times(Qi + static_cast<std::size_t>(nb) * j, sum);
    for (int r = 0; r < 3; ++r) W[r + 3 * j] = 1.0 * sum[r];
  }
  for (int j = 0; j < 3; ++j) {
    for (int i = 0; i < 3; ++i) {
      double s = 0.0;
      for (int l = 0; l < nb; ++l) s += W[i + 3 * l] * Qxa[j + 3 * l];
      covariance[i + 3 * j] = -1.0 * s + 1.0 * covariance[i + 3 * j];
    }
  }
}

}  // namespace

int resolve_ambiguities(const double* x, const double* P, int nx, int nf,
                        double validation_threshold, const SatTrackTable& track,
                        PositionEstimate& fixed) {
  LambdaWorkspace work;
  return resolve_ambiguities(x, P, nx, nf, validation_threshold, track, fixed, work);
}

int resolve_ambiguities(const double* x, const double* P, int nx, int nf,
                        double validation_threshold, const SatTrackTable& track,
                        PositionEstimate& fixed, LambdaWorkspace& work) {
  DdAmbiguity dd[2 * AMBIGUITY_SLOTS];
  const int nb = collect_dd_ambiguities(x, nx, nf, track, dd);
  if (nb == 0) return -1;
  const std::size_t ny = 3 + static_cast<std::size_t>(nb);
  const std::size_t nbs = static_cast<std::size_t>(nb);
  ensure_size(work.y, ny);
  ensure_size(work.TP, ny * static_cast<std::size_t>(nx));
  if (work.needed.size() < static_cast<std::size_t>(nx)) work.needed.resize(nx);
  for (auto* v : {&work.Qa, &work.Qa_inverse}) ensure_size(*v, square(nb));
  for (auto* v : {&work.Qxa, &work.W}) ensure_size(*v, 3 * nbs);
  for (auto* v : {&work.da, &work.b}) ensure_size(*v, nbs);
  ensure_size(work.candidates, nbs * CANDIDATE_COUNT);

  // Float ambiguities a (y after the position), their covariance Qa and the
  // position-ambiguity block Qxa.
  const double* const y = work.y.data();
  const double* const a = y + 3;
  double* const Qa = work.Qa.data();
  double* const Qxa = work.Qxa.data();
  double covariance[9];
  transform_to_double_differences(x, P, nx, dd, nb, work.y.data(), Qa, Qxa, covariance,
                                  work.TP.data(), work.needed.data());

  double* const candidates = work.candidates.data();
  double s[CANDIDATE_COUNT];
  if (lambda_search(nb, CANDIDATE_COUNT, a, Qa, candidates, s, work) != 0) return -1;
  // Ratio test: the second best candidate must be at least threshold times
  // farther (squared distance) than the best one. A best candidate at zero
  // distance with a farther second gives an infinite ratio and passes; 0/0
  // is NaN and fails.
  const double ratio = s[1] / s[0];
  if (!(ratio >= validation_threshold)) return -1;

  // Conditional correction: x_fixed = x - Qxa Qa^-1 (a - a_fixed) and
  // P_fixed = Pxx - Qxa Qa^-1 Qxa^T.
  double* const Qa_inv = work.Qa_inverse.data();
  std::copy_n(Qa, square(nb), Qa_inv);
  if (matrix_inverse(Qa_inv, nb) != 0) return -1;
  double* const da = work.da.data();
  for (int i = 0; i < nb; ++i) da[i] = a[i] - candidates[i];
  double* const b = work.b.data();
  double position[3] = {y[0], y[1], y[2]};
  double* const W = work.W.data();
  condition_on_fixed(nb, Qa_inv, Qxa, da, b, position, W, covariance);
  for (int i = 0; i < 3; ++i) fixed.position[i] = position[i];
  for (int i = 0; i < 9; ++i) fixed.covariance[i] = covariance[i];
  return 0;
}

}  // namespace kinepost
