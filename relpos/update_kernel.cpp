// Allocation-free Kalman update and LU inverse (see update_kernel.hpp for
// why the results equal those of common/matrix.cpp bit for bit).
#include "relpos/update_kernel.hpp"

#include <cstddef>

#include "common/matrix.hpp"

namespace kinepost {
namespace {

template <typename T>
void ensure(std::vector<T>& v, std::size_t size) {
  if (v.size() < size) v.resize(size);
}

}  // namespace

int UpdateKernel::inverse(double* A, int n) {
  const std::size_t nn = static_cast<std::size_t>(n) * n;
  ensure(factored_, nn);
  ensure(rows_, nn);
  ensure(row_, static_cast<std::size_t>(n));
  ensure(permutation_, static_cast<std::size_t>(n));
  double* LU = factored_.data();
  for (std::size_t e = 0; e < nn; ++e) LU[e] = A[e];
  double parity = 0.0;
  if (lu_factor(LU, n, permutation_.data(), &parity) != 0) return -1;

  // The n unit right-hand sides as the rows of B (B(i, j) = element i of
  // column j), so that one substitution step updates all of them at once.
  double* B = rows_.data();
  double* sum = row_.data();
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) B[static_cast<std::size_t>(i) * n + j] = i == j ? 1.0 : 0.0;
  }
  // Forward pass with L and the row exchanges. The reference skips the
  // leading zeros of each column; subtracting a*0 from them changes nothing.
  for (int i = 0; i < n; ++i) {
    double* Bi = B + static_cast<std::size_t>(i) * n;
    double* Bp = B + static_cast<std::size_t>(permutation_[i]) * n;
    for (int j = 0; j < n; ++j) {
      sum[j] = Bp[j];
      Bp[j] = Bi[j];
    }
    for (int l = 0; l < i; ++l) {
      const double a = LU[i + static_cast<std::size_t>(n) * l];
      const double* Bl = B + static_cast<std::size_t>(l) * n;
      for (int j = 0; j < n; ++j) sum[j] -= a * Bl[j];
    }
    for (int j = 0; j < n; ++j) Bi[j] = sum[j];
  }
  // Back pass with U.
  for (int i = n - 1; i >= 0; --i) {
    double* Bi = B + static_cast<std::size_t>(i) * n;
    for (int j = 0; j < n; ++j) sum[j] = Bi[j];
    for (int l = i + 1; l < n; ++l) {
      const double a = LU[i + static_cast<std::size_t>(n) * l];
      const double* Bl = B + static_cast<std::size_t>(l) * n;
      for (int j = 0; j < n; ++j) sum[j] -= a * Bl[j];
    }
    const double d = LU[i + static_cast<std::size_t>(n) * i];
    for (int j = 0; j < n; ++j) Bi[j] = sum[j] / d;
  }
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < n; ++i) A[i + static_cast<std::size_t>(n) * j] = B[static_cast<std::size_t>(i) * n + j];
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
  // Q = H' F + R.
  for (std::size_t b = 0; b < ms; ++b) {
    const double* f = F + ns * b;
    for (std::size_t a = 0; a < ms; ++a) {
      double s = 0.0;
      for (int e = column_start_[a]; e < column_start_[a + 1]; ++e) {
        s += column_entries_[e].value * f[column_entries_[e].index];
      }
      Q[a + ms * b] = 1.0 * s + 1.0 * R[a + ms * b];
    }
  }
  if (inverse(Q, m) != 0) return -1;

  // K = F Q.
  for (std::size_t k = 0; k < ms; ++k) {
    for (std::size_t i = 0; i < ns; ++i) sum[i] = 0.0;
    for (std::size_t l = 0; l < ms; ++l) {
      const double q = Q[l + ms * k];
      const double* f = F + ns * l;
      for (std::size_t i = 0; i < ns; ++i) sum[i] += f[i] * q;
    }
    double* kk = K + ns * k;
    for (std::size_t i = 0; i < ns; ++i) kk[i] = 1.0 * sum[i];
  }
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
  for (std::size_t j = 0; j < ns; ++j) {
    for (std::size_t i = 0; i < ns; ++i) sum[i] = 0.0;
    for (std::size_t l = 0; l < ns; ++l) {
      const double p = P[l + ns * j];
      const double* col = I + ns * l;
      for (std::size_t i = 0; i < ns; ++i) sum[i] += col[i] * p;
    }
    double* out = P_out + ns * j;
    for (std::size_t i = 0; i < ns; ++i) out[i] = 1.0 * sum[i];
  }
  return 0;
}

}  // namespace kinepost
