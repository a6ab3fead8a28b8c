// Dense matrices of doubles and the estimators built on them: products with
// transpose flags, Crout LU with implicit scaling, inverse and solve, normal
// equation least squares, a Kalman measurement update over the active states,
// and the chi-square 99.9 % table used by the residual tests.
//
// Storage is column-major: element (i, j) of an n-row matrix is at i + n*j.
// Estimation routines take design matrices transposed (parameters x
// measurements), so column k holds the partials of measurement k.
#pragma once

#include <vector>

namespace kinepost {

using Matrix = std::vector<double>;

// Allocation. A size <= 0 gives an empty matrix. An exhausted heap is fatal:
// "<module> : memory allocation error" on stderr and exit status -9.
Matrix matrix_alloc(int n, int m);           // contents zero-initialised
Matrix matrix_alloc_zero(int n, int m);
Matrix matrix_alloc_identity(int n);
std::vector<int> index_alloc(int n);

// Sum a[i]*b[i], accumulated from the last index down to the first.
double vector_dot(const double* a, const double* b, int n);
double vector_norm(const double* a, int n);

// M (n x k) := alpha * op(A) * op(B) + beta * M, op(A) n x m, op(B) m x k.
// tr[0] / tr[1] == 'N' uses A / B as stored, any other letter transposed.
// With beta == 0 M is not read.
void matrix_product(const char* tr, int n, int k, int m, double alpha,
                    const double* A, const double* B, double beta, double* M);

// In-place LU decomposition (Crout, implicit row scaling). Returns 0, or -1
// when the matrix is singular.
int lu_factor(double* A, int n, int* permutation, double* parity);
// Solves with a factored matrix; b is overwritten by the solution.
void lu_substitute(const double* A, int n, const int* permutation, double* b);
// In-place inverse; returns -1 and leaves A unchanged when singular.
int matrix_inverse(double* A, int n);
// X := inv(A) * Y (tr[0] == 'N') or inv(A)^T * Y; returns 0 or -1.
int matrix_solve(const char* tr, const double* A, const double* Y, int n, int m,
                 double* X);

// Least squares on the normal equations: A is n x m (parameters x
// measurements), y has m values; x (n) and the cofactor Q (n x n) out.
// Returns -1 when m < n or A*A^T is singular.
int least_squares(const double* A, const double* y, int n, int m, double* x,
                  double* Q);

// Kalman measurement update (no symmetrisation, no Joseph form).
// H is n x m, v (m) innovations, R (m x m) measurement covariance.
int kalman_update_core(const double* x, const double* P, const double* H,
                       const double* v, const double* R, int n, int m,
                       double* x_out, double* P_out);
// The same over the active states only: a state whose value is exactly 0.0
// (or NaN) is inactive and passes through with its covariance rows and
// columns unchanged.
int kalman_update(const double* x, const double* P, const double* H,
                  const double* v, const double* R, int n, int m,
                  double* x_out, double* P_out);

// Prints A with "%*.*f " per element, one row per line, to standard output.
void matrix_print(const double* A, int n, int m, int width, int decimals);

// 99.9 % points of the chi-square distribution, rounded to one decimal:
// CHI2_999[dof - 1] for 1 <= dof <= CHI2_999_SIZE.
inline constexpr int CHI2_999_SIZE = 200;
extern const double CHI2_999[CHI2_999_SIZE];

}  // namespace kinepost
