// Dense column-major matrices and the estimators built on them.
//
// Every routine allocates its temporaries per call and releases them on
// return (std::vector). Sizes are small (at most 67 states and 124
// measurements in the double-difference filter), so plain loops in a fixed
// accumulation order are used: results are reproducible bit for bit, which
// the forward/backward runs and the regression tests rely on.
#include "common/matrix.hpp"

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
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
void product_kernel(int n, int k, int m, double alpha, const double* A,
                    const double* B, double beta, double* M) {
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

double vector_dot(const double* a, const double* b, int n) {
  double sum = 0.0;
  for (int i = n - 1; i >= 0; --i) sum = a[i] * b[i] + sum;
  return sum;
}

double vector_norm(const double* a, int n) { return std::sqrt(vector_dot(a, a, n)); }

void matrix_product(const char* tr, int n, int k, int m, double alpha,
                    const double* A, const double* B, double beta, double* M) {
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

int lu_factor(double* A, int n, int* permutation, double* parity) {
  const auto at = [A, n](int i, int j) -> double& {
    return A[i + static_cast<std::ptrdiff_t>(n) * j];
  };
  *parity = 1.0;

  // Implicit scaling: each row is judged by its elements relative to its
  // own largest one, so the pivot choice does not depend on row units.
  Matrix scale = matrix_alloc(n, 1);
  for (int i = 0; i < n; ++i) {
    double largest = 0.0;
    for (int j = 0; j < n; ++j) {
      const double magnitude = std::fabs(at(i, j));
      if (magnitude > largest) largest = magnitude;
    }
    if (!(largest > 0.0)) return -1;  // a zero row: singular
    scale[i] = 1.0 / largest;
  }

  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < j; ++i) {
      double sum = at(i, j);
      for (int l = 0; l < i; ++l) sum -= at(i, l) * at(l, j);
      at(i, j) = sum;
    }
    double best = 0.0;
    int pivot = j;  // kept when every candidate is NaN
    for (int i = j; i < n; ++i) {
      double sum = at(i, j);
      for (int l = 0; l < j; ++l) sum -= at(i, l) * at(l, j);
      at(i, j) = sum;
      // ">=" lets the lower row win among equal candidates.
      const double candidate = scale[i] * std::fabs(sum);
      if (candidate >= best) {
        best = candidate;
        pivot = i;
      }
    }
    if (pivot != j) {
      for (int l = 0; l < n; ++l) std::swap(at(pivot, l), at(j, l));
      *parity = -*parity;
      scale[pivot] = scale[j];
    }
    permutation[j] = pivot;
    if (at(j, j) == 0.0) return -1;
    if (j != n - 1) {
      const double reciprocal = 1.0 / at(j, j);
      for (int i = j + 1; i < n; ++i) at(i, j) *= reciprocal;
    }
  }
  return 0;
}

void lu_substitute(const double* A, int n, const int* permutation, double* b) {
  const auto at = [A, n](int i, int j) {
    return A[i + static_cast<std::ptrdiff_t>(n) * j];
  };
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

int matrix_inverse(double* A, int n) {
  std::vector<int> permutation = index_alloc(n);
  Matrix factored = matrix_alloc(n, n);
  const std::size_t size = element_count(n, n);
  for (std::size_t e = 0; e < size; ++e) factored[e] = A[e];
  double parity = 0.0;
  if (lu_factor(factored.data(), n, permutation.data(), &parity) != 0) return -1;
  for (int j = 0; j < n; ++j) {
    double* column = A + static_cast<std::ptrdiff_t>(n) * j;
    for (int i = 0; i < n; ++i) column[i] = i == j ? 1.0 : 0.0;
    lu_substitute(factored.data(), n, permutation.data(), column);
  }
  return 0;
}

int matrix_solve(const char* tr, const double* A, const double* Y, int n, int m,
                 double* X) {
  Matrix inverse(A, A + element_count(n, n));
  if (matrix_inverse(inverse.data(), n) != 0) return -1;
  matrix_product(tr[0] == 'N' ? "NN" : "TN", n, m, n, 1.0, inverse.data(), Y,
                 0.0, X);
  return 0;
}

int least_squares(const double* A, const double* y, int n, int m, double* x,
                  double* Q) {
  if (m < n) return -1;
  Matrix Ay = matrix_alloc(n, 1);
  matrix_product("NN", n, 1, m, 1.0, A, y, 0.0, Ay.data());
  matrix_product("NT", n, n, m, 1.0, A, A, 0.0, Q);
  if (matrix_inverse(Q, n) != 0) return -1;
  matrix_product("NN", n, 1, n, 1.0, Q, Ay.data(), 0.0, x);
  return 0;
}

int kalman_update_core(const double* x, const double* P, const double* H,
                       const double* v, const double* R, int n, int m,
                       double* x_out, double* P_out) {
  Matrix Q(R, R + element_count(m, m));
  for (int i = 0; i < n; ++i) x_out[i] = x[i];

  Matrix F = matrix_alloc(n, m);
  matrix_product("NN", n, m, n, 1.0, P, H, 0.0, F.data());   // F = P H
  matrix_product("TN", m, m, n, 1.0, H, F.data(), 1.0, Q.data());  // Q = H'F + R
  if (matrix_inverse(Q.data(), m) != 0) return -1;

  Matrix K = matrix_alloc(n, m);
  matrix_product("NN", n, m, m, 1.0, F.data(), Q.data(), 0.0, K.data());  // gain
  matrix_product("NN", n, 1, m, 1.0, K.data(), v, 1.0, x_out);  // x + K v
  Matrix I = matrix_alloc_identity(n);
  matrix_product("NT", n, n, m, -1.0, K.data(), H, 1.0, I.data());  // I - K H'
  matrix_product("NN", n, n, n, 1.0, I.data(), P, 0.0, P_out);
  return 0;
}

int kalman_update(const double* x, const double* P, const double* H,
                  const double* v, const double* R, int n, int m,
                  double* x_out, double* P_out) {
  const std::size_t nn = element_count(n, n);
  for (std::size_t e = 0; e < nn; ++e) P_out[e] = P[e];
  for (int i = 0; i < n; ++i) x_out[i] = x[i];

  // Active states: value neither exactly zero nor NaN, in ascending order.
  std::vector<int> active = index_alloc(n);
  int k = 0;
  for (int i = 0; i < n; ++i) {
    if (x[i] != 0.0 && !std::isnan(x[i])) active[k++] = i;
  }

  Matrix xa = matrix_alloc(k, 1);
  Matrix Pa = matrix_alloc(k, k);
  Matrix Ha = matrix_alloc(k, m);
  for (int i = 0; i < k; ++i) {
    const std::size_t ai = static_cast<std::size_t>(active[i]);
    xa[i] = x[ai];
    for (int j = 0; j < k; ++j) {
      Pa[i + static_cast<std::size_t>(k) * j] =
          P[ai + static_cast<std::size_t>(n) * active[j]];
    }
    for (int j = 0; j < m; ++j) {
      Ha[i + static_cast<std::size_t>(k) * j] =
          H[ai + static_cast<std::size_t>(n) * j];
    }
  }

  Matrix xa_out = matrix_alloc(k, 1);
  Matrix Pa_out = matrix_alloc(k, k);
  const int status = kalman_update_core(xa.data(), Pa.data(), Ha.data(), v, R,
                                        k, m, xa_out.data(), Pa_out.data());
  if (status != 0) return status;

  for (int i = 0; i < k; ++i) {
    const std::size_t ai = static_cast<std::size_t>(active[i]);
    x_out[ai] = xa_out[i];
    for (int j = 0; j < k; ++j) {
      P_out[ai + static_cast<std::size_t>(n) * active[j]] =
          Pa_out[i + static_cast<std::size_t>(k) * j];
    }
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
