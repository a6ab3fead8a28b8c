// Integer ambiguity resolution by the LAMBDA method: the float
// double-difference ambiguities are decorrelated by an integer (unimodular)
// transformation, the best integer vectors are found by a depth-first search
// over the decorrelated ellipsoid, and the best one is accepted only when the
// second best is clearly worse (ratio test).
#include "relpos/lambda.hpp"

#include <cmath>
#include <cstdio>
#include <utility>

#include "common/matrix.hpp"

namespace kinepost {
namespace {

constexpr const char* MODULE_NAME = "lambda";

// Candidates asked of the search for the ratio test: the best and the
// second best.
constexpr int CANDIDATE_COUNT = 2;

// Rounding to the nearest integer with ties upwards, as a double.
double nearest(double v) { return std::floor(v + 0.5); }

// Direction of the first step away from the nearest integer: towards the
// float value; a float value exactly on the integer steps downwards.
double step_sign(double v) { return v > 0.0 ? 1.0 : -1.0; }

}  // namespace

// L'DL factorisation Q = L^T diag(D) L of the symmetric n x n covariance Q
// (column-major) into a unit lower triangular L and diagonal D, worked from
// the last row upwards so that D[n-1] is the conditional variance of the last
// ambiguity given none and D[0] that of the first given all others. Returns
// 0, or -1 with "lambda : LD factorization error" on stderr when a pivot is
// not positive (Q not positive definite, or NaN).
int ld_factor(int n, const double* Q, double* L, double* D) {
  std::vector<double> A(Q, Q + static_cast<std::size_t>(n) * n);
  for (int i = n - 1; i >= 0; --i) {
    D[i] = A[i + n * i];
    if (!(D[i] > 0.0)) {
      std::fprintf(stderr, "%s : LD factorization error\n", MODULE_NAME);
      return -1;
    }
    const double r = std::sqrt(D[i]);
    for (int j = 0; j <= i; ++j) L[i + n * j] = A[i + n * j] / r;
    for (int j = 0; j < i; ++j) {
      for (int l = 0; l <= j; ++l) A[j + n * l] -= L[i + n * l] * L[i + n * j];
    }
    for (int j = 0; j <= i; ++j) L[i + n * j] /= L[i + n * i];
  }
  return 0;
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
// every exchange strictly decreases D[j+1] by at least that tolerance.
void decorrelate(int n, double* L, double* D, double* Z) {
  int j = n - 2;
  int k = n - 2;
  while (j >= 0) {
    if (j <= k) {
      for (int i = j + 1; i < n; ++i) integer_gauss_transform(n, L, Z, i, j);
    }
    const double l = L[j + 1 + n * j];
    const double delta = D[j] + l * l * D[j + 1];
    if (delta + 1.0e-6 < D[j + 1]) {
      swap_adjacent(n, L, D, j, delta, Z);
      k = j;
      j = n - 2;
    } else {
      --j;
    }
  }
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
  std::vector<double> S(static_cast<std::size_t>(n) * n, 0.0);
  std::vector<double> dist(n), zb(n), zc(n), step(n);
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

int lambda_search(int n, int m, const double* a, const double* Q, double* candidates,
                  double* s) {
  UpdateKernel kernel;
  return lambda_search(n, m, a, Q, candidates, s, kernel);
}

int lambda_search(int n, int m, const double* a, const double* Q, double* candidates,
                  double* s, UpdateKernel& kernel) {
  if (n <= 0 || m <= 0) return -1;
  Matrix L = matrix_alloc_zero(n, n);
  Matrix D = matrix_alloc(n, 1);
  Matrix Z = matrix_alloc_identity(n);
  if (ld_factor(n, Q, L.data(), D.data()) != 0) return -1;
  decorrelate(n, L.data(), D.data(), Z.data());
  Matrix z = matrix_alloc(n, 1);
  matrix_product("TN", n, 1, n, 1.0, Z.data(), a, 0.0, z.data());
  Matrix zcand = matrix_alloc(n, m);
  Matrix zs = matrix_alloc(m, 1);
  if (integer_search(n, m, L.data(), D.data(), z.data(), zcand.data(), zs.data()) != 0) {
    return -1;
  }
  // Back to the original ambiguities: a = Z^-T z, solved as matrix_solve
  // with "T" does it (inverse, then the "TN" product). Z is unimodular, so
  // the exact result is integer; the inverse is evaluated in floating point
  // with a rounding error that grows with the size of Z's entries, and the
  // result is rounded back to the integers it stands for.
  if (kernel.inverse(Z.data(), n) != 0) return -1;
  matrix_product("TN", n, m, n, 1.0, Z.data(), zcand.data(), 0.0, candidates);
  for (int i = 0; i < n * m; ++i) candidates[i] = nearest(candidates[i]);
  for (int i = 0; i < m; ++i) s[i] = zs[i];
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

// y = T^T x and Qy = (T^T P) T for the transformation T whose first three
// columns select the position and whose column 3 + b is +1 at the reference
// and -1 at the other ambiguity of dd[b]. T has at most two non-zero entries
// per column, all +-1, so the products reduce to sums and differences. The
// sums are accumulated exactly as a dense product accumulates them (from 0.0
// in ascending row order; the skipped terms are exact zeros), so the result
// is bit-identical to the dense matrix_product forms "TN" and "NN".
void transform_to_double_differences(const double* x, const double* P, int nx,
                                     const DdAmbiguity* dd, int nb, double* y, double* Qy) {
  const int ny = 3 + nb;
  // Rows of T^T: (index, sign) pairs in ascending index order.
  auto row_value = [&](int a, const double* column) {
    if (a < 3) return 0.0 + column[a];
    const DdAmbiguity& d = dd[a - 3];
    return (0.0 + column[d.reference]) + -column[d.other];
  };
  for (int a = 0; a < ny; ++a) y[a] = row_value(a, x);
  // TP = T^T P is needed only in the columns that T selects again.
  std::vector<double> TP(static_cast<std::size_t>(ny) * nx, 0.0);
  std::vector<char> needed(nx, 0);
  for (int i = 0; i < 3; ++i) needed[i] = 1;
  for (int b = 0; b < nb; ++b) needed[dd[b].reference] = needed[dd[b].other] = 1;
  for (int j = 0; j < nx; ++j) {
    if (!needed[j]) continue;
    for (int a = 0; a < ny; ++a) TP[a + ny * j] = row_value(a, P + static_cast<std::size_t>(nx) * j);
  }
  for (int b = 0; b < ny; ++b) {
    for (int a = 0; a < ny; ++a) {
      double value;
      if (b < 3) {
        value = 0.0 + TP[a + ny * b];
      } else {
        const DdAmbiguity& d = dd[b - 3];
        value = (0.0 + TP[a + ny * d.reference]) + -TP[a + ny * d.other];
      }
      Qy[a + ny * b] = value;
    }
  }
}

}  // namespace

int resolve_ambiguities(const double* x, const double* P, int nx, int nf,
                        double validation_threshold, const SatTrackTable& track,
                        PositionEstimate& fixed) {
  UpdateKernel kernel;
  return resolve_ambiguities(x, P, nx, nf, validation_threshold, track, fixed, kernel);
}

int resolve_ambiguities(const double* x, const double* P, int nx, int nf,
                        double validation_threshold, const SatTrackTable& track,
                        PositionEstimate& fixed, UpdateKernel& kernel) {
  DdAmbiguity dd[2 * AMBIGUITY_SLOTS];
  const int nb = collect_dd_ambiguities(x, nx, nf, track, dd);
  if (nb == 0) return -1;
  const int ny = 3 + nb;
  std::vector<double> y(ny);
  std::vector<double> Qy(static_cast<std::size_t>(ny) * ny);
  transform_to_double_differences(x, P, nx, dd, nb, y.data(), Qy.data());

  // Float ambiguities, their covariance and the position-ambiguity block.
  std::vector<double> a(y.begin() + 3, y.end());
  std::vector<double> Qa(static_cast<std::size_t>(nb) * nb);
  std::vector<double> Qxa(static_cast<std::size_t>(3) * nb);
  for (int j = 0; j < nb; ++j) {
    for (int i = 0; i < nb; ++i) Qa[i + nb * j] = Qy[(3 + i) + ny * (3 + j)];
    for (int i = 0; i < 3; ++i) Qxa[i + 3 * j] = Qy[i + ny * (3 + j)];
  }

  std::vector<double> candidates(static_cast<std::size_t>(nb) * CANDIDATE_COUNT);
  double s[CANDIDATE_COUNT];
  if (lambda_search(nb, CANDIDATE_COUNT, a.data(), Qa.data(), candidates.data(), s, kernel) !=
      0) {
    return -1;
  }
  // Ratio test: the second best candidate must be at least threshold times
  // farther (squared distance) than the best one. A best candidate at zero
  // distance with a farther second gives an infinite ratio and passes; 0/0
  // is NaN and fails.
  const double ratio = s[1] / s[0];
  if (!(ratio >= validation_threshold)) return -1;

  // Conditional correction: x_fixed = x - Qxa Qa^-1 (a - a_fixed) and
  // P_fixed = Pxx - Qxa Qa^-1 Qxa^T.
  std::vector<double> Qa_inv(Qa);
  if (kernel.inverse(Qa_inv.data(), nb) != 0) return -1;  // as matrix_inverse
  std::vector<double> da(nb);
  for (int i = 0; i < nb; ++i) da[i] = a[i] - candidates[i];
  std::vector<double> b(nb);
  matrix_product("NN", nb, 1, nb, 1.0, Qa_inv.data(), da.data(), 0.0, b.data());
  double position[3] = {y[0], y[1], y[2]};
  matrix_product("NN", 3, 1, nb, -1.0, Qxa.data(), b.data(), 1.0, position);
  std::vector<double> W(static_cast<std::size_t>(3) * nb);
  matrix_product("NN", 3, nb, nb, 1.0, Qxa.data(), Qa_inv.data(), 0.0, W.data());
  double covariance[9];
  for (int j = 0; j < 3; ++j) {
    for (int i = 0; i < 3; ++i) covariance[i + 3 * j] = Qy[i + ny * j];
  }
  matrix_product("NT", 3, 3, nb, -1.0, W.data(), Qxa.data(), 1.0, covariance);
  for (int i = 0; i < 3; ++i) fixed.position[i] = position[i];
  for (int i = 0; i < 9; ++i) fixed.covariance[i] = covariance[i];
  return 0;
}

}  // namespace kinepost
