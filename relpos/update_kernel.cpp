// Allocation-free Kalman update and LU inverse (see update_kernel.hpp for
// why the results equal those of common/matrix.cpp bit for bit).
#include "relpos/update_kernel.hpp"

#include <cmath>
#include <algorithm>
#include <cstddef>
#include <utility>

#include "common/matrix.hpp"

namespace kinepost {
namespace {

template <typename T>
void ensure(std::vector<T>& v, std::size_t size) {
  if (v.size() < size) v.resize(size);
}

// C (n x k) := op products as matrix_product("NN", n, k, m, 1.0, A, B, 0.0,
// C) forms them: C(i, j) = 1.0 * (sum over ascending l of A(i, l) B(l, j)),
// each sum started at 0.0. Blocks of 4 x 4 elements keep their sums in
// registers; every element still sees its own terms in the same order.
void product_nn(int n, int k, int m, const double* A, const double* B, double* C) {
  constexpr int RI = 4;
  constexpr int RJ = 4;
  const std::ptrdiff_t ns = n, ms = m, ks = k;
  const std::ptrdiff_t n_full = ns / RI * RI;
  const std::ptrdiff_t k_full = ks / RJ * RJ;
  for (std::ptrdiff_t j = 0; j < k_full; j += RJ) {
    for (std::ptrdiff_t i = 0; i < n_full; i += RI) {
      double acc[RJ][RI] = {};
      for (std::ptrdiff_t l = 0; l < ms; ++l) {
        const double* a = A + i + ns * l;
        for (int c = 0; c < RJ; ++c) {
          const double b = B[l + ms * (j + c)];
          for (int r = 0; r < RI; ++r) acc[c][r] += a[r] * b;
        }
      }
      for (int c = 0; c < RJ; ++c) {
        for (int r = 0; r < RI; ++r) C[i + r + ns * (j + c)] = 1.0 * acc[c][r];
      }
    }
    // Rows left over: one row, the block's columns as independent sums.
    for (std::ptrdiff_t i = n_full; i < ns; ++i) {
      double acc[RJ] = {};
      for (std::ptrdiff_t l = 0; l < ms; ++l) {
        const double a = A[i + ns * l];
        for (int c = 0; c < RJ; ++c) acc[c] += a * B[l + ms * (j + c)];
      }
      for (int c = 0; c < RJ; ++c) C[i + ns * (j + c)] = 1.0 * acc[c];
    }
  }
  // Columns left over: one column, blocks of rows as independent sums.
  for (std::ptrdiff_t j = k_full; j < ks; ++j) {
    std::ptrdiff_t i = 0;
    for (; i < n_full; i += RI) {
      double acc[RI] = {};
      for (std::ptrdiff_t l = 0; l < ms; ++l) {
        const double b = B[l + ms * j];
        const double* a = A + i + ns * l;
        for (int r = 0; r < RI; ++r) acc[r] += a[r] * b;
      }
      for (int r = 0; r < RI; ++r) C[i + r + ns * j] = 1.0 * acc[r];
    }
    for (; i < ns; ++i) {
      double sum = 0.0;
      for (std::ptrdiff_t l = 0; l < ms; ++l) sum += A[i + ns * l] * B[l + ms * j];
      C[i + ns * j] = 1.0 * sum;
    }
  }
}

// Columns of the right-hand sides handled together by the substitutions.
constexpr int SUBSTITUTION_BLOCK = 8;

// lu_factor (Crout with implicit row scaling) in a right-looking loop
// order: column j receives the subtraction of A(i, l) A(l, j) for l = 0, 1,
// ... in turn, each as soon as A(l, j) is final, which is the order in
// which lu_factor accumulates every element's sum, but lets one loop run
// over many independent rows. Pivot choice, exchanges and the singular
// cases follow lu_factor exactly. scale holds n doubles of work space.
int lu_factor_columns(double* A, int n, int* permutation, double* scale) {
  const std::ptrdiff_t ns = n;
  auto at = [A, ns](std::ptrdiff_t i, std::ptrdiff_t j) -> double& { return A[i + ns * j]; };
  for (std::ptrdiff_t i = 0; i < ns; ++i) {
    double largest = 0.0;
    for (std::ptrdiff_t j = 0; j < ns; ++j) {
      const double magnitude = std::fabs(at(i, j));
      if (magnitude > largest) largest = magnitude;
    }
    if (!(largest > 0.0)) return -1;
    scale[i] = 1.0 / largest;
  }
  for (std::ptrdiff_t j = 0; j < ns; ++j) {
    double* column = A + ns * j;
    std::ptrdiff_t l = 0;
    // Four columns of L at a time: the four multipliers are made final in
    // turn, then each remaining element takes its four subtractions in
    // ascending l with one load and one store.
    for (; l + 4 <= j; l += 4) {
      const double* a0 = A + ns * l;
      const double* a1 = a0 + ns;
      const double* a2 = a1 + ns;
      const double* a3 = a2 + ns;
      const double b0 = column[l];
      column[l + 1] -= a0[l + 1] * b0;
      column[l + 2] -= a0[l + 2] * b0;
      column[l + 3] -= a0[l + 3] * b0;
      const double b1 = column[l + 1];
      column[l + 2] -= a1[l + 2] * b1;
      column[l + 3] -= a1[l + 3] * b1;
      const double b2 = column[l + 2];
      column[l + 3] -= a2[l + 3] * b2;
      const double b3 = column[l + 3];
      for (std::ptrdiff_t i = l + 4; i < ns; ++i) {
        double c = column[i];
        c -= a0[i] * b0;
        c -= a1[i] * b1;
        c -= a2[i] * b2;
        c -= a3[i] * b3;
        column[i] = c;
      }
    }
    for (; l < j; ++l) {
      const double b = column[l];
      const double* a = A + ns * l;
      for (std::ptrdiff_t i = l + 1; i < ns; ++i) column[i] -= a[i] * b;
    }
    double best = 0.0;
    std::ptrdiff_t pivot = j;
    for (std::ptrdiff_t i = j; i < ns; ++i) {
      const double candidate = scale[i] * std::fabs(column[i]);
      if (candidate >= best) {
        best = candidate;
        pivot = i;
      }
    }
    if (pivot != j) {
      for (std::ptrdiff_t l = 0; l < ns; ++l) std::swap(at(pivot, l), at(j, l));
      scale[pivot] = scale[j];
    }
    permutation[j] = static_cast<int>(pivot);
    if (at(j, j) == 0.0) return -1;
    if (j != ns - 1) {
      const double reciprocal = 1.0 / at(j, j);
      for (std::ptrdiff_t i = j + 1; i < ns; ++i) column[i] *= reciprocal;
    }
  }
  return 0;
}

}  // namespace

int UpdateKernel::inverse(double* A, int n) {
  const std::size_t nn = static_cast<std::size_t>(n) * n;
  ensure(factored_, nn);
  ensure(permutation_, static_cast<std::size_t>(n));
  double* LU = factored_.data();
  for (std::size_t e = 0; e < nn; ++e) LU[e] = A[e];
  ensure(scale_, static_cast<std::size_t>(n));
  if (lu_factor_columns(LU, n, permutation_.data(), scale_.data()) != 0) return -1;

  // The n unit right-hand sides as the rows of B (B(i, j) = element i of
  // column j, row stride padded to whole blocks with zero columns), so that
  // one substitution step updates a block of them at once. The columns are
  // independent, and each sees the operations of lu_substitute in order.
  constexpr int W = SUBSTITUTION_BLOCK;
  const std::size_t stride = (static_cast<std::size_t>(n) + W - 1) / W * W;
  ensure(rows_, stride * n);
  double* B = rows_.data();
  std::fill(B, B + stride * n, 0.0);
  for (int i = 0; i < n; ++i) B[i * stride + i] = 1.0;
  for (std::size_t jb = 0; jb < stride; jb += W) {
    // Forward pass with L and the row exchanges. lu_substitute skips the
    // leading zeros of each column; here the block starts at its first
    // non-zero row, and subtracting a*0 from the other columns' leading
    // zeros changes nothing.
    int first = -1;
    for (int i = 0; i < n; ++i) {
      double* Bi = B + i * stride + jb;
      double* Bp = B + static_cast<std::size_t>(permutation_[i]) * stride + jb;
      double acc[W];
      for (int c = 0; c < W; ++c) {
        acc[c] = Bp[c];
        Bp[c] = Bi[c];
      }
      if (first >= 0) {
        for (int l = first; l < i; ++l) {
          const double a = LU[i + static_cast<std::size_t>(n) * l];
          const double* Bl = B + l * stride + jb;
          for (int c = 0; c < W; ++c) acc[c] -= a * Bl[c];
        }
      } else {
        bool nonzero = false;
        for (int c = 0; c < W; ++c) nonzero = nonzero || acc[c] != 0.0;
        if (nonzero) first = i;
      }
      for (int c = 0; c < W; ++c) Bi[c] = acc[c];
    }
    // Back pass with U.
    for (int i = n - 1; i >= 0; --i) {
      double* Bi = B + i * stride + jb;
      double acc[W];
      for (int c = 0; c < W; ++c) acc[c] = Bi[c];
      for (int l = i + 1; l < n; ++l) {
        const double a = LU[i + static_cast<std::size_t>(n) * l];
        const double* Bl = B + l * stride + jb;
        for (int c = 0; c < W; ++c) acc[c] -= a * Bl[c];
      }
      const double d = LU[i + static_cast<std::size_t>(n) * i];
      for (int c = 0; c < W; ++c) Bi[c] = acc[c] / d;
    }
  }
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < n; ++i) A[i + static_cast<std::size_t>(n) * j] = B[i * stride + j];
  }
  return 0;
}

int UpdateKernel::kalman_update(const double* x, const double* P, const double* H,
                                const double* v, const double* R, int n, int m,
                                double* x_out, double* P_out) {
  const std::size_t ns = n;
  const std::size_t ms = m;
  // Non-zero partials of H, by measurement (ascending state) and by state
  // (ascending measurement).
  column_entries_.clear();
  ensure(column_start_, ms + 1);
  ensure(row_start_, ns + 1);
  for (std::size_t k = 0; k < ms; ++k) {
    column_start_[k] = static_cast<int>(column_entries_.size());
    for (std::size_t l = 0; l < ns; ++l) {
      const double h = H[l + ns * k];
      if (h != 0.0) column_entries_.push_back({static_cast<int>(l), h});
    }
  }
  column_start_[ms] = static_cast<int>(column_entries_.size());
  row_entries_.resize(column_entries_.size());
  for (std::size_t l = 0; l <= ns; ++l) row_start_[l] = 0;
  for (const Entry& e : column_entries_) ++row_start_[e.index + 1];
  for (std::size_t l = 0; l < ns; ++l) row_start_[l + 1] += row_start_[l];
  {
    std::vector<int>& fill = permutation_;  // reused as a cursor
    ensure(fill, ns);
    for (std::size_t l = 0; l < ns; ++l) fill[l] = row_start_[l];
    for (std::size_t k = 0; k < ms; ++k) {
      for (int e = column_start_[k]; e < column_start_[k + 1]; ++e) {
        const Entry& c = column_entries_[e];
        row_entries_[fill[c.index]++] = {static_cast<int>(k), c.value};
      }
    }
  }

  ensure(F_, ns * ms);
  ensure(Q_, ms * ms);
  ensure(K_, ns * ms);
  ensure(I_, ns * ns);
  ensure(sum_, ns > ms ? ns : ms);
  double* F = F_.data();
  double* Q = Q_.data();
  double* K = K_.data();
  double* I = I_.data();
  double* sum = sum_.data();

  for (std::size_t i = 0; i < ns; ++i) x_out[i] = x[i];

  // F = P H: F(i, k) = sum over l of P(i, l) H(l, k), ascending l.
  for (std::size_t k = 0; k < ms; ++k) {
    double* f = F + ns * k;
    for (std::size_t i = 0; i < ns; ++i) f[i] = 0.0;
    for (int e = column_start_[k]; e < column_start_[k + 1]; ++e) {
      const double* p = P + ns * column_entries_[e].index;
      const double h = column_entries_[e].value;
      for (std::size_t i = 0; i < ns; ++i) f[i] += p[i] * h;
    }
    for (std::size_t i = 0; i < ns; ++i) f[i] = 1.0 * f[i];
  }
  // Q = H' F + R: Q(a, b) = sum over the partials l of column a of H(l, a)
  // F(l, b), ascending l. With F also held by rows, one partial updates a
  // whole row of Q at once.
  ensure(Ft_, ns * ms);
  double* Ft = Ft_.data();
  for (std::size_t k = 0; k < ms; ++k) {
    for (std::size_t l = 0; l < ns; ++l) Ft[l * ms + k] = F[l + ns * k];
  }
  for (std::size_t a = 0; a < ms; ++a) {
    for (std::size_t b = 0; b < ms; ++b) sum[b] = 0.0;
    for (int e = column_start_[a]; e < column_start_[a + 1]; ++e) {
      const double h = column_entries_[e].value;
      const double* f = Ft + ms * column_entries_[e].index;
      for (std::size_t b = 0; b < ms; ++b) sum[b] += h * f[b];
    }
    for (std::size_t b = 0; b < ms; ++b) Q[a + ms * b] = 1.0 * sum[b] + 1.0 * R[a + ms * b];
  }
  if (inverse(Q, m) != 0) return -1;

  // K = F Q.
  product_nn(n, m, m, F, Q, K);
  // x_out = x + K v.
  for (std::size_t i = 0; i < ns; ++i) sum[i] = 0.0;
  for (std::size_t l = 0; l < ms; ++l) {
    const double* kk = K + ns * l;
    for (std::size_t i = 0; i < ns; ++i) sum[i] += kk[i] * v[l];
  }
  for (std::size_t i = 0; i < ns; ++i) x_out[i] = 1.0 * sum[i] + 1.0 * x_out[i];
  // I = identity - K H'.
  for (std::size_t j = 0; j < ns; ++j) {
    for (std::size_t i = 0; i < ns; ++i) sum[i] = 0.0;
    for (int e = row_start_[j]; e < row_start_[j + 1]; ++e) {
      const double* kk = K + ns * row_entries_[e].index;
      const double h = row_entries_[e].value;
      for (std::size_t i = 0; i < ns; ++i) sum[i] += kk[i] * h;
    }
    double* col = I + ns * j;
    for (std::size_t i = 0; i < ns; ++i) col[i] = -1.0 * sum[i] + 1.0 * (i == j ? 1.0 : 0.0);
  }
  // P_out = I P.
  product_nn(n, n, n, I, P, P_out);
  return 0;
}

}  // namespace kinepost
