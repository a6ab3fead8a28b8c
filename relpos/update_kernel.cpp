// Allocation-free Kalman update (see update_kernel.hpp for why the results
// equal those of kalman_update_core in common/matrix.cpp bit for bit).
#include "relpos/update_kernel.hpp"

#include <cmath>
#include <algorithm>
#include <cstddef>
#include <utility>

#include "common/matrix.hpp"
#include "common/vector4.hpp"

namespace kinepost {
namespace {

template <typename T>
void ensure(std::vector<T>& v, std::size_t size) {
  if (v.size() < size) v.resize(size);
}

// C (n x k) := op products as matrix_product("NN", n, k, m, 1.0, A, B, 0.0,
// C) forms them: C(i, j) = 1.0 * (sum over ascending l of A(i, l) B(l, j)),
// each sum started at 0.0 (the factor 1.0 changes no bit and is left out).
// Blocks of 8 rows x 4 columns keep their 32 sums in vector registers;
// every element still sees its own terms in the same order. Rows past the
// last full block of 8 are done as one more block that ends at the last
// row: the rows it shares with the block before are computed again, to the
// same values (C never aliases A or B).
template <int R, int NC>
[[gnu::always_inline]] inline void product_block(std::ptrdiff_t ns, std::ptrdiff_t ms,
                                                 const double* A, const double* B, double* C,
                                                 std::ptrdiff_t i0, std::ptrdiff_t j0) {
  using vector4::at;
  using vector4::v4d;
  constexpr int V = R / 4;
  v4d acc[NC][V];
  for (int c = 0; c < NC; ++c) {
    for (int v = 0; v < V; ++v) acc[c][v] = v4d{0.0, 0.0, 0.0, 0.0};
  }
  for (std::ptrdiff_t l = 0; l < ms; ++l) {
    const double* a = A + i0 + ns * l;
    v4d column[V];
    for (int v = 0; v < V; ++v) column[v] = *at(a + 4 * v);
    for (int c = 0; c < NC; ++c) {
      const double b = B[l + ms * (j0 + c)];
      for (int v = 0; v < V; ++v) acc[c][v] += column[v] * b;
    }
  }
  for (int c = 0; c < NC; ++c) {
    for (int v = 0; v < V; ++v) *at(C + i0 + 4 * v + ns * (j0 + c)) = acc[c][v];
  }
}

template <int R>
[[gnu::always_inline]] inline void product_rows(std::ptrdiff_t ns, std::ptrdiff_t ks,
                                                std::ptrdiff_t ms, const double* A, const double* B,
                                                double* C, std::ptrdiff_t i0) {
  std::ptrdiff_t j = 0;
  for (; j + 4 <= ks; j += 4) product_block<R, 4>(ns, ms, A, B, C, i0, j);
  for (; j < ks; ++j) product_block<R, 1>(ns, ms, A, B, C, i0, j);
}

KINEPOST_VECTOR_CLONES
void product_nn(int n, int k, int m, const double* A, const double* B, double* C) {
  const std::ptrdiff_t ns = n, ms = m, ks = k;
  if (ns >= 8) {
    std::ptrdiff_t i = 0;
    for (; i + 8 <= ns; i += 8) product_rows<8>(ns, ks, ms, A, B, C, i);
    if (i < ns) product_rows<8>(ns, ks, ms, A, B, C, ns - 8);
    return;
  }
  if (ns >= 4) {
    product_rows<4>(ns, ks, ms, A, B, C, 0);
    if (ns > 4) product_rows<4>(ns, ks, ms, A, B, C, ns - 4);
    return;
  }
  for (std::ptrdiff_t j = 0; j < ks; ++j) {
    for (std::ptrdiff_t i = 0; i < ns; ++i) {
      double sum = 0.0;
      for (std::ptrdiff_t l = 0; l < ms; ++l) sum += A[i + ns * l] * B[l + ms * j];
      C[i + ns * j] = sum;
    }
  }
}

// Measurements that share their position partials. A double difference has
// up to three partials on the position states (0, 1, 2), which come first
// in its column of H, then its ambiguity partials. The phase and code double
// differences of one satellite pair (on L1 and L2) have the same position
// partials, so the leading terms of their sums in F = P H and Q = H' F are
// the same operations on the same numbers: they are formed once, for the
// first column with that prefix (its leader), and taken over by the others.
// leader[k] is the leader of column k (k itself for a leader) and
// prefix[k] the number of its leading position entries.
void find_shared_prefixes(std::size_t ms, const UpdateKernel::Entry* entries, const int* start,
                          int* leader, int* prefix) {
  for (std::size_t k = 0; k < ms; ++k) {
    int np = 0;
    while (start[k] + np < start[k + 1] && entries[start[k] + np].index < 3) ++np;
    prefix[k] = np;
    leader[k] = static_cast<int>(k);
    for (std::size_t g = 0; g < k; ++g) {
      if (leader[g] != static_cast<int>(g) || prefix[g] != np || np == 0) continue;
      bool same = true;
      for (int e = 0; e < np && same; ++e) {
        const UpdateKernel::Entry& x = entries[start[k] + e];
        const UpdateKernel::Entry& y = entries[start[g] + e];
        // Partials are non-zero; == on them is equality of the bits.
        same = x.index == y.index && x.value == y.value;
      }
      if (same) {
        leader[k] = static_cast<int>(g);
        break;
      }
    }
  }
}

// F = P H and Q = H' F + R of kalman_update, H given by its non-zero
// partials by measurement, with the shared leading terms of
// find_shared_prefixes formed once (kept in partial_F, ns per column, and
// partial_Q, ms per column). Compiled for AVX2 as well (common/vector4.hpp):
// the loops form independent sums side by side, which the vectoriser
// widens without reordering any single sum.
KINEPOST_VECTOR_CLONES
void innovation_covariance(std::size_t ns, std::size_t ms, const double* P, const double* R,
                           const UpdateKernel::Entry* column_entries, const int* column_start,
                           const int* leader, const int* prefix, double* F, double* Ft, double* Q,
                           double* partial_F, double* partial_Q, double* sum) {
  // F = P H: F(i, k) = sum over l of P(i, l) H(l, k), ascending l.
  for (std::size_t k = 0; k < ms; ++k) {
    double* f = F + ns * k;
    const int first = column_start[k];
    const std::size_t g = static_cast<std::size_t>(leader[k]);
    if (g == k) {
      for (std::size_t i = 0; i < ns; ++i) f[i] = 0.0;
      for (int e = first; e < first + prefix[k]; ++e) {
        const double* p = P + ns * column_entries[e].index;
        const double h = column_entries[e].value;
        for (std::size_t i = 0; i < ns; ++i) f[i] += p[i] * h;
      }
      for (std::size_t i = 0; i < ns; ++i) partial_F[ns * k + i] = f[i];
    } else {
      for (std::size_t i = 0; i < ns; ++i) f[i] = partial_F[ns * g + i];
    }
    for (int e = first + prefix[k]; e < column_start[k + 1]; ++e) {
      const double* p = P + ns * column_entries[e].index;
      const double h = column_entries[e].value;
      for (std::size_t i = 0; i < ns; ++i) f[i] += p[i] * h;
    }
    for (std::size_t i = 0; i < ns; ++i) f[i] = 1.0 * f[i];
  }
  // Q = H' F + R: Q(a, b) = sum over the partials l of column a of H(l, a)
  // F(l, b), ascending l. With F also held by rows, one partial updates a
  // whole row of Q at once.
  for (std::size_t k = 0; k < ms; ++k) {
    for (std::size_t l = 0; l < ns; ++l) Ft[l * ms + k] = F[l + ns * k];
  }
  for (std::size_t a = 0; a < ms; ++a) {
    const int first = column_start[a];
    const std::size_t g = static_cast<std::size_t>(leader[a]);
    if (g == a) {
      for (std::size_t b = 0; b < ms; ++b) sum[b] = 0.0;
      for (int e = first; e < first + prefix[a]; ++e) {
        const double h = column_entries[e].value;
        const double* f = Ft + ms * column_entries[e].index;
        for (std::size_t b = 0; b < ms; ++b) sum[b] += h * f[b];
      }
      for (std::size_t b = 0; b < ms; ++b) partial_Q[ms * a + b] = sum[b];
    } else {
      for (std::size_t b = 0; b < ms; ++b) sum[b] = partial_Q[ms * g + b];
    }
    for (int e = first + prefix[a]; e < column_start[a + 1]; ++e) {
      const double h = column_entries[e].value;
      const double* f = Ft + ms * column_entries[e].index;
      for (std::size_t b = 0; b < ms; ++b) sum[b] += h * f[b];
    }
    for (std::size_t b = 0; b < ms; ++b) Q[a + ms * b] = 1.0 * sum[b] + 1.0 * R[a + ms * b];
  }
}

// x_out = x + K v (x_out holds x on entry) and I = identity - K H' of
// kalman_update, H given by its non-zero partials by state.
KINEPOST_VECTOR_CLONES
void state_update(std::size_t ns, std::size_t ms, const double* v, const double* K,
                  const UpdateKernel::Entry* row_entries, const int* row_start, double* x_out,
                  double* I, double* sum) {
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
    for (int e = row_start[j]; e < row_start[j + 1]; ++e) {
      const double* kk = K + ns * row_entries[e].index;
      const double h = row_entries[e].value;
      for (std::size_t i = 0; i < ns; ++i) sum[i] += kk[i] * h;
    }
    double* col = I + ns * j;
    for (std::size_t i = 0; i < ns; ++i) col[i] = -1.0 * sum[i] + 1.0 * (i == j ? 1.0 : 0.0);
  }
}

}  // namespace

int UpdateKernel::kalman_update(const double* x, const double* P, const double* H, const double* v,
                                const double* R, int n, int m, double* x_out, double* P_out) {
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

  ensure(Ft_, ns * ms);
  ensure(leader_, ms);
  ensure(prefix_, ms);
  ensure(partial_F_, ns * ms);
  ensure(partial_Q_, ms * ms);
  find_shared_prefixes(ms, column_entries_.data(), column_start_.data(), leader_.data(),
                       prefix_.data());
  innovation_covariance(ns, ms, P, R, column_entries_.data(), column_start_.data(), leader_.data(),
                        prefix_.data(), F, Ft_.data(), Q, partial_F_.data(), partial_Q_.data(),
                        sum);
  if (matrix_inverse(Q, m) != 0) return -1;

  // K = F Q.
  product_nn(n, m, m, F, Q, K);
  state_update(ns, ms, v, K, row_entries_.data(), row_start_.data(), x_out, I, sum);
  // P_out = I P.
  product_nn(n, n, n, I, P, P_out);
  return 0;
}

}  // namespace kinepost
