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

}  // namespace

// The LU inverse of the common matrix kit, which keeps its work arrays
// between calls already.
int UpdateKernel::inverse(double* A, int n) { return matrix_inverse(A, n); }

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
    std::vector<int>& fill = fill_;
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
