// Dense column-major matrices and the estimators built on them.
//
// Sizes are small (at most 67 states and 124 measurements in the
// double-difference filter), so plain loops in a fixed accumulation order
// are used: results are reproducible bit for bit, which the forward/backward
// runs and the regression tests rely on. The products, the LU and the
// inverse run at every epoch of a run; they keep their temporaries in
// per-thread work arrays between calls and order their loops so that the
// sums of many elements are formed side by side, which the compiler can
// vectorise without reassociating any single sum. Each element still sees
// exactly the operations, in exactly the order, of the plain triple loops:
// those loops are the reference of these fast paths, in
// common/tests/matrix_reference_test.cpp, which compares them bit for bit.
// The Kalman update here is itself the reference form (plain calls of the
// routines above); the filter's fast path of it is relpos/update_kernel.hpp.
#include "common/matrix.hpp"

#include "common/vector4.hpp"

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

namespace kinepost {
namespace {

constexpr const char* MODULE_NAME = "matrix";

// An exhausted heap leaves the estimators nothing sensible to do: the
// message names this module and the process ends with status -9.
[[noreturn]] void allocation_failure() {
  std::fprintf(stderr, "%s : memory allocation error\n", MODULE_NAME);
  std::exit(-9);
}

// Element count n * m without int overflow; 0 for a non-positive size.
std::size_t element_count(int n, int m) {
  if (n <= 0 || m <= 0) return 0;
  return static_cast<std::size_t>(n) * static_cast<std::size_t>(m);
}

// The product loop for one combination of transpose flags. op(A)(i, l) and
// op(B)(l, j) are read through the storage rule of each form; every element
// is summed in ascending l from 0.0, whatever the form. Four rows of M are
// formed together with four independent sums: each sum still sees the same
// terms in the same order (results are bit-identical to one row at a time),
// but the additions overlap and the 'N' form of A is read contiguously.
template <bool TransA, bool TransB>
void product_kernel(int n, int k, int m, double alpha, const double* A, const double* B,
                    double beta, double* M) {
  const std::ptrdiff_t ns = n, ms = m, ks = k;
  const auto a_at = [=](std::ptrdiff_t i, std::ptrdiff_t l) {
    return TransA ? A[l + ms * i] : A[i + ns * l];
  };
  const auto b_at = [=](std::ptrdiff_t l, std::ptrdiff_t j) {
    return TransB ? B[j + ks * l] : B[l + ms * j];
  };
  // beta == 0 never reads M, so M may hold anything (even NaN).
  const auto store = [=](std::ptrdiff_t i, std::ptrdiff_t j, double sum) {
    double& out = M[i + ns * j];
    out = beta == 0.0 ? alpha * sum : alpha * sum + beta * out;
  };
  constexpr int ROWS = 4;
  std::ptrdiff_t i = 0;
  for (; i + ROWS <= ns; i += ROWS) {
    for (std::ptrdiff_t j = 0; j < ks; ++j) {
      double sum[ROWS] = {0.0, 0.0, 0.0, 0.0};
      for (std::ptrdiff_t l = 0; l < ms; ++l) {
        const double b = b_at(l, j);
        for (int r = 0; r < ROWS; ++r) sum[r] += a_at(i + r, l) * b;
      }
      for (int r = 0; r < ROWS; ++r) store(i + r, j, sum[r]);
    }
  }
  for (; i < ns; ++i) {
    for (std::ptrdiff_t j = 0; j < ks; ++j) {
      double sum = 0.0;
      for (std::ptrdiff_t l = 0; l < ms; ++l) sum += a_at(i, l) * b_at(l, j);
      store(i, j, sum);
    }
  }
}

}  // namespace

Matrix matrix_alloc(int n, int m) {
  try {
    return Matrix(element_count(n, m), 0.0);
  } catch (const std::bad_alloc&) {
    allocation_failure();
  } catch (const std::length_error&) {
    allocation_failure();
  }
}

Matrix matrix_alloc_zero(int n, int m) { return matrix_alloc(n, m); }

Matrix matrix_alloc_identity(int n) {
  Matrix I = matrix_alloc(n, n);
  for (int i = 0; i < n; ++i) I[i + static_cast<std::size_t>(n) * i] = 1.0;
  return I;
}

std::vector<int> index_alloc(int n) {
  try {
    return std::vector<int>(n > 0 ? static_cast<std::size_t>(n) : 0, 0);
  } catch (const std::bad_alloc&) {
    allocation_failure();
  } catch (const std::length_error&) {
    allocation_failure();
  }
}

void matrix_product(const char* tr, int n, int k, int m, double alpha, const double* A,
                    const double* B, double beta, double* M) {
  const bool trans_a = tr[0] != 'N';
  const bool trans_b = tr[1] != 'N';
  if (!trans_a && !trans_b) {
    product_kernel<false, false>(n, k, m, alpha, A, B, beta, M);
  } else if (!trans_a) {
    product_kernel<false, true>(n, k, m, alpha, A, B, beta, M);
  } else if (!trans_b) {
    product_kernel<true, false>(n, k, m, alpha, A, B, beta, M);
  } else {
    product_kernel<true, true>(n, k, m, alpha, A, B, beta, M);
  }
}

namespace {

// Work arrays of the LU, inverse and Kalman routines, kept per thread from
// one call to the next so that the per-epoch filter does not go to the heap
// for every temporary. Each routine owns its own arrays (the routines call
// one another, never themselves), they only grow, and no result depends on
// what an earlier call left in them: every element is written before it is
// read. An exhausted heap is fatal, as for matrix_alloc.
template <typename T>
T* scratch(std::vector<T>& buffer, std::size_t size) {
  if (buffer.size() < size) {
    try {
      buffer.resize(size);
    } catch (const std::bad_alloc&) {
      allocation_failure();
    } catch (const std::length_error&) {
      allocation_failure();
    }
  }
  return buffer.data();
}

// True when every one of the count values is finite. The unit substitutions
// below take a few extra terms with an exact zero factor; such a term adds
// +-0 to a sum and so changes nothing, but only while the other factor is
// finite (inf * 0 is NaN). Non-finite factors take lu_substitute.
bool all_finite(const double* values, std::size_t count) {
  for (std::size_t e = 0; e < count; ++e) {
    if (!std::isfinite(values[e])) return false;
  }
  return true;
}

// The forward and back substitution of one block of W right-hand sides,
// the columns [j0, j0 + W) of B (row stride `stride`), with their W sums in
// registers. Forward: rows j0 .. n - 1, row i taking the terms l = j0 ..
// i - 1 (rows above j0 are zero in these columns and stay so). Back: every
// row, from the last up, taking l = i + 1 .. n - 1, divided by U(i, i).
template <int W>
[[gnu::always_inline]] inline void substitute_block(const double* A, std::size_t ns, double* B,
                                                    std::size_t stride, std::size_t j0) {
  using vector4::at;
  using vector4::v4d;
  static_assert(W % 4 == 0, "blocks are whole vectors");
  constexpr int V = W / 4;
  for (std::size_t i = j0; i < ns; ++i) {
    double* Bi = B + i * stride + j0;
    v4d acc[V];
    for (int c = 0; c < V; ++c) acc[c] = *at(Bi + 4 * c);
    for (std::size_t l = j0; l < i; ++l) {
      const double a = A[i + ns * l];
      const double* Bl = B + l * stride + j0;
      for (int c = 0; c < V; ++c) acc[c] -= a * *at(Bl + 4 * c);
    }
    for (int c = 0; c < V; ++c) *at(Bi + 4 * c) = acc[c];
  }
  for (std::size_t i = ns; i-- > 0;) {
    double* Bi = B + i * stride + j0;
    v4d acc[V];
    for (int c = 0; c < V; ++c) acc[c] = *at(Bi + 4 * c);
    for (std::size_t l = i + 1; l < ns; ++l) {
      const double a = A[i + ns * l];
      const double* Bl = B + l * stride + j0;
      for (int c = 0; c < V; ++c) acc[c] -= a * *at(Bl + 4 * c);
    }
    const double d = A[i + ns * i];
    for (int c = 0; c < V; ++c) *at(Bi + 4 * c) = acc[c] / d;
  }
}

// The substitution of lu_substitute for the n unit right-hand sides at once:
// column c of inverse (n x n) := solution of A x = e_c, A the factors of
// lu_factor. Each element sees the operations of lu_substitute in the same
// order; what changes is only the loop order:
// - The right-hand sides are held as the rows of B (B[i*stride + s] is
//   element i of right-hand side s, the stride padded to a multiple of 4
//   with zero sides), so that one substitution step updates a block of
//   them with the sums in registers.
// - lu_substitute's row exchanges only move the entries of a unit vector
//   about; e_c ends with its 1 at some row first_c, and the forward sums
//   start there. Ordering the right-hand sides by first_c makes them the
//   columns of the identity: side s has its 1 at row s and takes the terms
//   l = s .. i - 1. A block of sides starting at s = j0 takes l = j0 .. i - 1:
//   the few extra terms are a * 0 and leave the sum, then still the unit
//   vector's +0.0 or 1.0, unchanged because the factors are finite (the
//   caller checks). owner and B are work arrays of n ints and n * stride
//   doubles.
std::size_t substitution_stride(int n) { return (static_cast<std::size_t>(n) + 3) / 4 * 4; }

// N > 0 fixes the size at compile time, as for lu_factor_core.
template <std::size_t N>
[[gnu::always_inline]] inline void unit_substitutions_core(const double* A, std::size_t n,
                                                           const int* permutation, int* owner,
                                                           double* B, double* inverse) {
  const std::size_t ns = N > 0 ? N : n;
  const std::size_t stride = substitution_stride(static_cast<int>(ns));
  // owner[s]: the unit vector whose 1 ends at row s after the exchanges.
  for (std::size_t r = 0; r < ns; ++r) owner[r] = static_cast<int>(r);
  for (std::size_t i = 0; i < ns; ++i) std::swap(owner[i], owner[permutation[i]]);
  for (std::size_t i = 0; i < ns; ++i) {
    for (std::size_t s = 0; s < stride; ++s) B[i * stride + s] = i == s ? 1.0 : 0.0;
  }
  // Sixteen sides per block keep four independent vector sums in flight,
  // enough to hide the latency of the subtractions.
  std::size_t j = 0;
  for (; j + 16 <= stride; j += 16) substitute_block<16>(A, ns, B, stride, j);
  for (; j + 8 <= stride; j += 8) substitute_block<8>(A, ns, B, stride, j);
  for (; j < stride; j += 4) substitute_block<4>(A, ns, B, stride, j);
  for (std::size_t s = 0; s < ns; ++s) {
    double* column = inverse + ns * static_cast<std::size_t>(owner[s]);
    for (std::size_t i = 0; i < ns; ++i) column[i] = B[i * stride + s];
  }
}

KINEPOST_VECTOR_CLONES
void unit_substitutions(const double* A, int n, const int* permutation, int* owner, double* B,
                        double* inverse) {
  unit_substitutions_core<0>(A, static_cast<std::size_t>(n), permutation, owner, B, inverse);
}

// Crout's column order, arranged so that the inner loops run down columns:
// column j receives the subtraction of A(i, l) A(l, j) for l = 0, 1, ... in
// turn, each as soon as A(l, j) is final. That is the order in which each
// element's sum "A(i, j) - sum over l of A(i, l) A(l, j)" is accumulated,
// so every element sees the same operations as in the row-by-row form.
//
// N > 0 fixes the size at compile time (the small systems of the
// single-point solution), N = 0 takes it from n; scale is a work array of n.
template <std::size_t N>
[[gnu::always_inline]] inline int lu_factor_core(double* A, std::size_t n, int* permutation,
                                                 double* parity, double* scale) {
  const std::size_t ns = N > 0 ? N : n;
  const auto at = [=](std::size_t i, std::size_t j) -> double& { return A[i + ns * j]; };
  *parity = 1.0;

  // Implicit scaling: each row is judged by its elements relative to its
  // own largest one, so the pivot choice does not depend on row units.
  // (The maximum does not depend on the order in which it is searched.)
  for (std::size_t i = 0; i < ns; ++i) scale[i] = 0.0;
  for (std::size_t j = 0; j < ns; ++j) {
    const double* column = A + ns * j;
    for (std::size_t i = 0; i < ns; ++i) {
      const double magnitude = std::fabs(column[i]);
      if (magnitude > scale[i]) scale[i] = magnitude;
    }
  }
  for (std::size_t i = 0; i < ns; ++i) {
    if (!(scale[i] > 0.0)) return -1;  // a zero row: singular
    scale[i] = 1.0 / scale[i];
  }

  for (std::size_t j = 0; j < ns; ++j) {
    double* column = A + ns * j;
    std::size_t l = 0;
    // Four columns of L at a time: their four multipliers are made final in
    // turn, then each remaining element takes its four subtractions in
    // ascending l with one load and one store.
    for (; l + 4 <= j; l += 4) {
      const double* a0 = A + ns * l;
      const double* a1 = a0 + ns;
      const double* a2 = a1 + ns;
      const double* a3 = a2 + ns;
      const double u0 = column[l];
      column[l + 1] -= a0[l + 1] * u0;
      column[l + 2] -= a0[l + 2] * u0;
      column[l + 3] -= a0[l + 3] * u0;
      const double u1 = column[l + 1];
      column[l + 2] -= a1[l + 2] * u1;
      column[l + 3] -= a1[l + 3] * u1;
      const double u2 = column[l + 2];
      column[l + 3] -= a2[l + 3] * u2;
      const double u3 = column[l + 3];
      std::size_t i = l + 4;
      for (; i + 4 <= ns; i += 4) {
        using vector4::at;
        vector4::v4d c = *at(column + i);
        c -= *at(a0 + i) * u0;
        c -= *at(a1 + i) * u1;
        c -= *at(a2 + i) * u2;
        c -= *at(a3 + i) * u3;
        *at(column + i) = c;
      }
      for (; i < ns; ++i) {
        double c = column[i];
        c -= a0[i] * u0;
        c -= a1[i] * u1;
        c -= a2[i] * u2;
        c -= a3[i] * u3;
        column[i] = c;
      }
    }
    for (; l < j; ++l) {
      const double u = column[l];
      const double* lower = A + ns * l;
      std::size_t i = l + 1;
      for (; i + 4 <= ns; i += 4) {
        using vector4::at;
        *at(column + i) = *at(column + i) - *at(lower + i) * u;
      }
      for (; i < ns; ++i) column[i] -= lower[i] * u;
    }
    double best = 0.0;
    std::size_t pivot = j;  // kept when every candidate is NaN
    for (std::size_t i = j; i < ns; ++i) {
      // ">=" lets the lower row win among equal candidates.
      const double candidate = scale[i] * std::fabs(column[i]);
      if (candidate >= best) {
        best = candidate;
        pivot = i;
      }
    }
    if (pivot != j) {
      for (std::size_t l = 0; l < ns; ++l) std::swap(at(pivot, l), at(j, l));
      *parity = -*parity;
      scale[pivot] = scale[j];
    }
    permutation[j] = static_cast<int>(pivot);
    if (column[j] == 0.0) return -1;
    if (j != ns - 1) {
      const double reciprocal = 1.0 / column[j];
      for (std::size_t i = j + 1; i < ns; ++i) column[i] *= reciprocal;
    }
  }
  return 0;
}

}  // namespace

KINEPOST_VECTOR_CLONES
int lu_factor(double* A, int n, int* permutation, double* parity) {
  const std::size_t ns = n > 0 ? static_cast<std::size_t>(n) : 0;
  thread_local std::vector<double> scale_buffer;
  return lu_factor_core<0>(A, ns, permutation, parity, scratch(scale_buffer, ns));
}

void lu_substitute(const double* A, int n, const int* permutation, double* b) {
  const auto at = [A, n](int i, int j) { return A[i + static_cast<std::ptrdiff_t>(n) * j]; };
  // Forward pass with L, undoing the row exchanges on the way. Leading
  // zeros of the permuted right-hand side stay zero, so the sums start at
  // the first non-zero element (a unit vector costs only its tail).
  int first = -1;
  for (int i = 0; i < n; ++i) {
    const int p = permutation[i];
    double sum = b[p];
    b[p] = b[i];
    if (first >= 0) {
      for (int l = first; l < i; ++l) sum -= at(i, l) * b[l];
    } else if (sum != 0.0) {
      first = i;
    }
    b[i] = sum;
  }
  // Back pass with U.
  for (int i = n - 1; i >= 0; --i) {
    double sum = b[i];
    for (int l = i + 1; l < n; ++l) sum -= at(i, l) * b[l];
    b[i] = sum / at(i, i);
  }
}

namespace {

// The inverse of A (n x n) from a copy factored in place by factor, then
// the n unit columns solved together by substitute; factors that are not
// all finite take lu_substitute column by column, which is the definition
// of the result. factored and permutation are work arrays of n x n and n.
template <typename Factor, typename Substitute>
[[gnu::always_inline]] inline int inverse_from_factors(double* A, std::size_t n, double* factored,
                                                       int* permutation, Factor factor,
                                                       Substitute substitute) {
  for (std::size_t e = 0; e < n * n; ++e) factored[e] = A[e];
  double parity = 0.0;
  if (factor(factored, permutation, &parity) != 0) return -1;
  if (all_finite(factored, n * n)) {
    substitute(factored, permutation, A);
    return 0;
  }
  for (std::size_t j = 0; j < n; ++j) {
    double* column = A + n * j;
    for (std::size_t i = 0; i < n; ++i) column[i] = i == j ? 1.0 : 0.0;
    lu_substitute(factored, static_cast<int>(n), permutation, column);
  }
  return 0;
}

// matrix_inverse for a size fixed at compile time, with its work arrays on
// the stack: the same operations as the general form, without its loop and
// buffer overhead, for the 4 x 4 normal matrix of every single-point
// iteration.
template <std::size_t N>
int matrix_inverse_fixed(double* A) {
  double factored[N * N];
  int permutation[N];
  return inverse_from_factors(
      A, N, factored, permutation,
      [](double* F, int* p, double* parity) {
        double scale[N];
        return lu_factor_core<N>(F, N, p, parity, scale);
      },
      [](const double* F, const int* p, double* inverse) {
        double rows[N * ((N + 3) / 4 * 4)];
        int owner[N];
        unit_substitutions_core<N>(F, N, p, owner, rows, inverse);
      });
}

}  // namespace

// The general form: the LU and substitution kernels of any size, their
// work arrays kept per thread.
int matrix_inverse(double* A, int n) {
  if (n <= 0) return 0;
  if (n == 4) return matrix_inverse_fixed<4>(A);
  const std::size_t ns = static_cast<std::size_t>(n);
  thread_local std::vector<double> factored_buffer, rows_buffer;
  thread_local std::vector<int> permutation_buffer, owner_buffer;
  return inverse_from_factors(
      A, ns, scratch(factored_buffer, ns * ns), scratch(permutation_buffer, ns),
      [n](double* F, int* p, double* parity) { return lu_factor(F, n, p, parity); },
      [n, ns](const double* F, const int* p, double* inverse) {
        unit_substitutions(F, n, p, scratch(owner_buffer, ns),
                           scratch(rows_buffer, ns * substitution_stride(n)), inverse);
      });
}

int matrix_solve(const char* tr, const double* A, const double* Y, int n, int m, double* X) {
  thread_local std::vector<double> inverse_buffer;
  const std::size_t nn = element_count(n, n);
  double* inverse = scratch(inverse_buffer, nn);
  for (std::size_t e = 0; e < nn; ++e) inverse[e] = A[e];
  if (matrix_inverse(inverse, n) != 0) return -1;
  matrix_product(tr[0] == 'N' ? "NN" : "TN", n, m, n, 1.0, inverse, Y, 0.0, X);
  return 0;
}

namespace {

// least_squares for four unknowns (position and clock of a single-point
// iteration) with the products of the general form written out: Ay(i) and
// Q(i, j) = sum over ascending l of A(i, l) A(j, l), each from 0.0 and
// times alpha = 1, the four rows of a column of A side by side in one
// vector; then the fixed-size inverse and x = Q Ay in the same way.
KINEPOST_VECTOR_CLONES
int least_squares_4(const double* A, const double* y, std::size_t m, double* x, double* Q) {
  using vector4::at;
  using vector4::v4d;
  v4d Ay = {0.0, 0.0, 0.0, 0.0};
  v4d column_sums[4] = {Ay, Ay, Ay, Ay};
  for (std::size_t l = 0; l < m; ++l) {
    const v4d a = *at(A + 4 * l);
    Ay += a * y[l];
    for (int j = 0; j < 4; ++j) column_sums[j] += a * A[j + 4 * l];
  }
  for (int j = 0; j < 4; ++j) *at(Q + 4 * j) = column_sums[j] * 1.0;
  if (matrix_inverse_fixed<4>(Q) != 0) return -1;
  Ay *= 1.0;
  v4d sum = {0.0, 0.0, 0.0, 0.0};
  for (int l = 0; l < 4; ++l) sum += *at(Q + 4 * l) * Ay[l];
  *at(x) = sum * 1.0;
  return 0;
}

}  // namespace

int least_squares(const double* A, const double* y, int n, int m, double* x, double* Q) {
  if (m < n) return -1;
  if (n == 4) return least_squares_4(A, y, static_cast<std::size_t>(m), x, Q);
  thread_local std::vector<double> Ay_buffer;
  double* Ay = scratch(Ay_buffer, element_count(n, 1));
  matrix_product("NN", n, 1, m, 1.0, A, y, 0.0, Ay);
  matrix_product("NT", n, n, m, 1.0, A, A, 0.0, Q);
  if (matrix_inverse(Q, n) != 0) return -1;
  matrix_product("NN", n, 1, n, 1.0, Q, Ay, 0.0, x);
  return 0;
}

// The reference form of the update: each step is a plain matrix_product or
// matrix_inverse call (the kit's routines, each pinned to textbook loops by
// common/tests/matrix_reference_test.cpp), in the order the formulas read.
// It allocates nothing after the first call of a size (per-thread work
// arrays) but does no other work to be fast; the filter's fast path is
// UpdateKernel in relpos/update_kernel.hpp.
int kalman_update_core(const double* x, const double* P, const double* H, const double* v,
                       const double* R, int n, int m, double* x_out, double* P_out) {
  thread_local std::vector<double> F_buffer, Q_buffer, K_buffer, I_buffer;
  const std::size_t ns = element_count(n, 1);
  const std::size_t ms = element_count(m, 1);
  double* F = scratch(F_buffer, ns * ms);
  double* Q = scratch(Q_buffer, ms * ms);
  double* K = scratch(K_buffer, ns * ms);
  double* I = scratch(I_buffer, ns * ns);
  for (std::size_t e = 0; e < ms * ms; ++e) Q[e] = R[e];
  for (std::size_t i = 0; i < ns; ++i) x_out[i] = x[i];
  matrix_product("NN", n, m, n, 1.0, P, H, 0.0, F);  // F = P H
  matrix_product("TN", m, m, n, 1.0, H, F, 1.0, Q);  // Q = H'F + R
  if (matrix_inverse(Q, m) != 0) return -1;
  matrix_product("NN", n, m, m, 1.0, F, Q, 0.0, K);      // gain
  matrix_product("NN", n, 1, m, 1.0, K, v, 1.0, x_out);  // x + K v
  for (std::size_t e = 0; e < ns * ns; ++e) I[e] = 0.0;
  for (std::size_t i = 0; i < ns; ++i) I[i + ns * i] = 1.0;
  matrix_product("NT", n, n, m, -1.0, K, H, 1.0, I);  // I - K H'
  matrix_product("NN", n, n, n, 1.0, I, P, 0.0, P_out);
  return 0;
}

int kalman_update(const double* x, const double* P, const double* H, const double* v,
                  const double* R, int n, int m, double* x_out, double* P_out) {
  // Outputs never alias inputs, so the pass-through copies are plain
  // block copies.
  if (n > 0) {
    std::memcpy(P_out, P, element_count(n, n) * sizeof(double));
    std::memcpy(x_out, x, element_count(n, 1) * sizeof(double));
  }

  // Active states: value neither exactly zero nor NaN, in ascending order.
  thread_local std::vector<int> active_buffer;
  thread_local std::vector<double> compressed_buffer;
  int* active = scratch(active_buffer, element_count(n, 1));
  int k = 0;
  for (int i = 0; i < n; ++i) {
    if (x[i] != 0.0 && !std::isnan(x[i])) active[k++] = i;
  }

  // One work array for the compressed x, P, H and their results.
  const std::size_t ks = static_cast<std::size_t>(k);
  const std::size_t ms = element_count(m, 1);
  double* xa = scratch(compressed_buffer, 2 * ks + 2 * ks * ks + ks * ms);
  double* xa_out = xa + ks;
  double* Pa = xa_out + ks;
  double* Pa_out = Pa + ks * ks;
  double* Ha = Pa_out + ks * ks;
  for (std::size_t j = 0; j < ks; ++j) {
    const std::size_t aj = static_cast<std::size_t>(active[j]);
    const double* Pj = P + static_cast<std::size_t>(n) * aj;
    for (std::size_t i = 0; i < ks; ++i) Pa[i + ks * j] = Pj[active[i]];
  }
  for (std::size_t i = 0; i < ks; ++i) xa[i] = x[active[i]];
  for (std::size_t j = 0; j < ms; ++j) {
    const double* Hj = H + static_cast<std::size_t>(n) * j;
    for (std::size_t i = 0; i < ks; ++i) Ha[i + ks * j] = Hj[active[i]];
  }

  if (k == 0) {
    // Nothing to update: the result is the status of inverting R alone.
    thread_local std::vector<double> r_buffer;
    double* Q = scratch(r_buffer, ms * ms);
    for (std::size_t e = 0; e < ms * ms; ++e) Q[e] = R[e];
    return matrix_inverse(Q, m);
  }
  const int status = kalman_update_core(xa, Pa, Ha, v, R, k, m, xa_out, Pa_out);
  if (status != 0) return status;

  for (std::size_t j = 0; j < ks; ++j) {
    const std::size_t aj = static_cast<std::size_t>(active[j]);
    x_out[aj] = xa_out[j];
    double* Pj = P_out + static_cast<std::size_t>(n) * aj;
    for (std::size_t i = 0; i < ks; ++i) Pj[active[i]] = Pa_out[i + ks * j];
  }
  return 0;
}

void matrix_print(const double* A, int n, int m, int width, int decimals) {
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < m; ++j) {
      std::printf("%*.*f ", width, decimals, A[i + static_cast<std::ptrdiff_t>(n) * j]);
    }
    std::printf("\n");
  }
}

}  // namespace kinepost
