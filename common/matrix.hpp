// Dense matrices of doubles and the estimators built on them: products with
// transpose flags, Crout LU with implicit scaling, inverse and solve, normal
// equation least squares, a Kalman measurement update over the active states,
// and the chi-square 99.9 % table used by the residual tests.
//
// The products, LU, inverse, solve and least squares are fast paths (loops
// ordered for vector instructions, fixed-size forms); their reference is the
// textbook loops of common/tests/matrix_reference_test.cpp, which they equal
// bit for bit. The Kalman update is the reference form itself.
//
// Storage is column-major: element (i, j) of an n-row matrix is at i + n*j.
// Estimation routines take design matrices transposed (parameters x
// measurements), so column k holds the partials of measurement k.
#pragma once

#include <cmath>
#include <vector>

namespace kinepost {

using Matrix = std::vector<double>;

// Allocation. A size <= 0 gives an empty matrix (callers rely on it: no
// measurements, no matrix). An exhausted heap is fatal: "matrix : memory
// allocation error" on stderr and exit status -9; no caller ever sees a short
// matrix.
Matrix matrix_alloc(int n, int m);  // contents zero-initialised
Matrix matrix_alloc_zero(int n, int m);
Matrix matrix_alloc_identity(int n);
std::vector<int> index_alloc(int n);  // n zeros; same rules

// Sum a[i]*b[i], accumulated from the last index down to the first; 0.0 for
// n <= 0. vector_norm is its square root of a with itself. Inline: the
// range computations call them for every satellite and light-time step.
inline double vector_dot(const double* a, const double* b, int n) {
  double sum = 0.0;
  for (int i = n - 1; i >= 0; --i) sum = a[i] * b[i] + sum;
  return sum;
}
inline double vector_norm(const double* a, int n) { return std::sqrt(vector_dot(a, a, n)); }

// M (n x k) := alpha * op(A) * op(B) + beta * M, op(A) n x m, op(B) m x k.
// tr[0] / tr[1] == 'N' uses A / B as stored, any other letter transposed.
// Sums run in ascending inner index from 0.0. With beta == 0 M is not read,
// so it may be uninitialised. M must not alias A or B.
void matrix_product(const char* tr, int n, int k, int m, double alpha, const double* A,
                    const double* B, double beta, double* M);

// In-place LU decomposition (Crout order by columns, partial pivoting with
// implicit row scaling: each row is judged relative to its largest element;
// among equal candidates the lower row wins). On return A holds L below the
// diagonal (unit diagonal implied) and U on and above it; permutation[j] is
// the row exchanged with row j, parity +-1 the sign of the permutation.
// Returns 0, or -1 when a row is all zeros or a pivot is exactly zero.
int lu_factor(double* A, int n, int* permutation, double* parity);
// Solves A x = b with the factors of lu_factor; b (n) is overwritten by x.
// The forward pass starts at the first non-zero element of the permuted b.
void lu_substitute(const double* A, int n, const int* permutation, double* b);
// In-place inverse; returns -1 and leaves A unchanged when singular.
int matrix_inverse(double* A, int n);
// X (n x m) := inv(A) * Y (tr[0] == 'N') or inv(A)^T * Y; A is n x n, Y
// n x m. Returns 0, or -1 when A is singular (X not written).
int matrix_solve(const char* tr, const double* A, const double* Y, int n, int m, double* X);

// Least squares on the normal equations: A is n x m (parameters x
// measurements), y has m values; x (n) and the cofactor Q (n x n) out.
// Unweighted: the caller scales each measurement and its column of partials
// by 1/sigma. Returns -1 when m < n (nothing written) or A*A^T is singular
// (x not written, Q holds A*A^T).
int least_squares(const double* A, const double* y, int n, int m, double* x, double* Q);

// Kalman measurement update (no symmetrisation, no Joseph form):
// K = P H (H^T P H + R)^-1, x_out = x + K v, P_out = (I - K H^T) P.
// H is n x m (states x measurements), v (m) innovations, R (m x m)
// measurement covariance. Returns 0, or -1 when H^T P H + R is singular
// (outputs then meaningless).
//
// The reference form: the products and the inverse above, one call per
// formula, in this order: F = P H; Q = H^T F + R; Q := Q^-1; K = F Q;
// x_out = x + K v; I = identity - K H^T; P_out = I P. It defines the bits of
// the update; the double-difference filter runs UpdateKernel
// (relpos/update_kernel.hpp), which must give the same bits.
int kalman_update_core(const double* x, const double* P, const double* H, const double* v,
                       const double* R, int n, int m, double* x_out, double* P_out);
// The same over the active states only: a state whose value is exactly 0.0
// (or NaN) is inactive and passes through with its covariance rows and
// columns unchanged. The update runs on the compressed active problem, so
// its cost follows the active states, not n. With no active state the
// result is the status of inverting R alone.
int kalman_update(const double* x, const double* P, const double* H, const double* v,
                  const double* R, int n, int m, double* x_out, double* P_out);

// Prints A with "%*.*f " per element, one row per line, to standard output.
void matrix_print(const double* A, int n, int m, int width, int decimals);

// 99.9 % points of the chi-square distribution, rounded to one decimal:
// CHI2_999[dof - 1] for 1 <= dof <= CHI2_999_SIZE.
inline constexpr int CHI2_999_SIZE = 200;
extern const double CHI2_999[CHI2_999_SIZE];

}  // namespace kinepost
