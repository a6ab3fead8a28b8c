// Bit-for-bit comparison of the matrix kit with plain reference loops.
//
// The kit's products, LU, inverse, solve and least squares order their loops
// for speed (column sums side by side, fixed-size forms, work arrays kept
// between calls). The reference below is the textbook form of each routine,
// one element and one sum at a time, in the accumulation order the kit
// documents. (The Kalman update of the kit is a plain sequence of these
// routines and is itself the reference of the filter's fast update, which
// relpos/tests/ddfilter_test.cpp compares with it.) Every output must agree in every bit, including
// the sign of zeros, for random, structured, singular and non-finite
// inputs, since the forward/backward runs and the golden solution files
// depend on exact reproducibility.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "common/matrix.hpp"

namespace kinepost {
namespace {

using Vec = std::vector<double>;
constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// ---------------------------------------------------------------------------
// Reference loops.

void ref_product(const char* tr, int n, int k, int m, double alpha, const double* A,
                 const double* B, double beta, double* M) {
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < k; ++j) {
      double sum = 0.0;
      for (int l = 0; l < m; ++l) {
        const double a = tr[0] == 'N' ? A[i + n * l] : A[l + m * i];
        const double b = tr[1] == 'N' ? B[l + m * j] : B[j + k * l];
        sum += a * b;
      }
      M[i + n * j] = beta == 0.0 ? alpha * sum : alpha * sum + beta * M[i + n * j];
    }
  }
}

int ref_lu_factor(double* A, int n, int* permutation, double* parity) {
  auto at = [A, n](int i, int j) -> double& { return A[i + n * j]; };
  *parity = 1.0;
  Vec scale(n);
  for (int i = 0; i < n; ++i) {
    double largest = 0.0;
    for (int j = 0; j < n; ++j) {
      if (std::fabs(at(i, j)) > largest) largest = std::fabs(at(i, j));
    }
    if (!(largest > 0.0)) return -1;
    scale[i] = 1.0 / largest;
  }
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < j; ++i) {
      double sum = at(i, j);
      for (int l = 0; l < i; ++l) sum -= at(i, l) * at(l, j);
      at(i, j) = sum;
    }
    double best = 0.0;
    int pivot = j;
    for (int i = j; i < n; ++i) {
      double sum = at(i, j);
      for (int l = 0; l < j; ++l) sum -= at(i, l) * at(l, j);
      at(i, j) = sum;
      if (scale[i] * std::fabs(sum) >= best) {
        best = scale[i] * std::fabs(sum);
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

void ref_lu_substitute(const double* A, int n, const int* permutation, double* b) {
  int first = -1;
  for (int i = 0; i < n; ++i) {
    const int p = permutation[i];
    double sum = b[p];
    b[p] = b[i];
    if (first >= 0) {
      for (int l = first; l < i; ++l) sum -= A[i + n * l] * b[l];
    } else if (sum != 0.0) {
      first = i;
    }
    b[i] = sum;
  }
  for (int i = n - 1; i >= 0; --i) {
    double sum = b[i];
    for (int l = i + 1; l < n; ++l) sum -= A[i + n * l] * b[l];
    b[i] = sum / A[i + n * i];
  }
}

int ref_inverse(double* A, int n) {
  std::vector<int> permutation(n);
  Vec factored(A, A + n * n);
  double parity = 0.0;
  if (ref_lu_factor(factored.data(), n, permutation.data(), &parity) != 0) return -1;
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < n; ++i) A[i + n * j] = i == j ? 1.0 : 0.0;
    ref_lu_substitute(factored.data(), n, permutation.data(), A + n * j);
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Helpers.

// Index of the first element whose bits differ, or -1.
long first_difference(const Vec& a, const Vec& b) {
  if (a.size() != b.size()) return 0;
  for (std::size_t e = 0; e < a.size(); ++e) {
    std::uint64_t ua = 0, ub = 0;
    std::memcpy(&ua, &a[e], sizeof ua);
    std::memcpy(&ub, &b[e], sizeof ub);
    if (ua != ub) return static_cast<long>(e);
  }
  return -1;
}

#define EXPECT_BITS_EQ(got, want) \
  EXPECT_EQ(first_difference(got, want), -1) << "first differing element"

struct Random {
  std::mt19937_64 engine{20260221};
  double uniform(double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(engine);
  }
  int integer(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(engine); }
  Vec matrix(int n, int m, double lo = -1.0, double hi = 1.0) {
    Vec A(static_cast<std::size_t>(n) * m);
    for (double& a : A) a = uniform(lo, hi);
    return A;
  }
  // A random symmetric positive definite covariance with spread-out scales.
  Vec covariance(int n) {
    const Vec G = matrix(n, n);
    Vec P(static_cast<std::size_t>(n) * n);
    ref_product("NT", n, n, n, 1.0, G.data(), G.data(), 0.0, P.data());
    for (int i = 0; i < n; ++i) P[i + n * i] += 0.1 * (1 + i % 5);
    return P;
  }
};

// ---------------------------------------------------------------------------
// Products, factorisation, inverse, solve, least squares.

TEST(MatrixReference, ProductAllFormsAndScalars) {
  Random r;
  for (const char* tr : {"NN", "NT", "TN", "TT", "XN", "NX"}) {
    for (int trial = 0; trial < 20; ++trial) {
      const int n = r.integer(1, 13), k = r.integer(1, 13), m = r.integer(0, 13);
      const double alpha = trial % 3 == 0 ? 1.0 : r.uniform(-2, 2);
      const double beta = trial % 4 == 0 ? 0.0 : (trial % 4 == 1 ? 1.0 : r.uniform(-2, 2));
      Vec A = r.matrix(n, m), B = r.matrix(m, k);
      if (trial % 5 == 0 && !A.empty()) A[0] = -0.0;
      Vec M = r.matrix(n, k);
      if (beta == 0.0) M.assign(M.size(), NaN);  // never read
      Vec want = M;
      ref_product(tr, n, k, m, alpha, A.data(), B.data(), beta, want.data());
      matrix_product(tr, n, k, m, alpha, A.data(), B.data(), beta, M.data());
      EXPECT_BITS_EQ(M, want) << tr << " " << n << "x" << k << " inner " << m;
    }
  }
}

// Matrices of the kinds the estimators meet, by name.
std::vector<std::pair<std::string, Vec>> square_cases(Random& r, int n) {
  std::vector<std::pair<std::string, Vec>> cases;
  cases.emplace_back("random", r.matrix(n, n));
  cases.emplace_back("covariance", r.covariance(n));
  Vec scaled = r.matrix(n, n);  // rows in very different units
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) scaled[i + n * j] *= std::pow(10.0, (i * 7) % 13 - 6);
  cases.emplace_back("row scaled", scaled);
  Vec integers(static_cast<std::size_t>(n) * n);  // ties among pivot candidates
  for (double& a : integers) a = r.integer(-2, 2);
  for (int i = 0; i < n; ++i) integers[i + n * i] += 3;
  cases.emplace_back("small integers", integers);
  Vec zero_row = r.matrix(n, n);
  for (int j = 0; j < n; ++j) zero_row[n / 2 + n * j] = j % 2 ? 0.0 : -0.0;
  cases.emplace_back("zero row", zero_row);
  Vec dependent = r.matrix(n, n);  // last column a copy: exact-zero pivot likely
  if (n > 1)
    for (int i = 0; i < n; ++i) dependent[i + n * (n - 1)] = dependent[i];
  cases.emplace_back("dependent columns", dependent);
  Vec nan_entry = r.covariance(n);
  nan_entry[(n * n) / 3] = NaN;
  cases.emplace_back("NaN entry", nan_entry);
  Vec inf_entry = r.covariance(n);
  inf_entry[n - 1] = INF;
  cases.emplace_back("inf entry", inf_entry);
  Vec huge = r.covariance(n);  // products overflow inside the substitution
  for (double& a : huge) a *= 1e300;
  if (n > 1) huge[1] = 1e-300;
  cases.emplace_back("huge", huge);
  return cases;
}

TEST(MatrixReference, LuFactorInverseAndSolve) {
  Random r;
  for (int n : {1, 2, 3, 4, 5, 7, 8, 16, 19, 23, 36, 40, 67}) {
    for (const auto& [name, A] : square_cases(r, n)) {
      SCOPED_TRACE(name + " n=" + std::to_string(n));
      Vec got = A, want = A;
      std::vector<int> pg(n, -7), pw(n, -7);
      double parity_got = 0.0, parity_want = 0.0;
      EXPECT_EQ(lu_factor(got.data(), n, pg.data(), &parity_got),
                ref_lu_factor(want.data(), n, pw.data(), &parity_want));
      EXPECT_BITS_EQ(got, want);
      EXPECT_EQ(pg, pw);
      EXPECT_EQ(parity_got, parity_want);

      Vec inv = A, inv_want = A;
      EXPECT_EQ(matrix_inverse(inv.data(), n), ref_inverse(inv_want.data(), n));
      EXPECT_BITS_EQ(inv, inv_want);

      const int m = 1 + n % 3;
      const Vec Y = r.matrix(n, m);
      for (const char* tr : {"N", "T"}) {
        Vec X(static_cast<std::size_t>(n) * m, -5.0), X_want = X;
        Vec Ai = A;
        const int status_want = ref_inverse(Ai.data(), n);
        if (status_want == 0) {
          ref_product(tr[0] == 'N' ? "NN" : "TN", n, m, n, 1.0, Ai.data(), Y.data(), 0.0,
                      X_want.data());
        }
        EXPECT_EQ(matrix_solve(tr, A.data(), Y.data(), n, m, X.data()), status_want);
        EXPECT_BITS_EQ(X, X_want) << tr;
      }
    }
  }
}

// A general right-hand side (not a unit vector) through lu_substitute.
TEST(MatrixReference, LuSubstituteGeneralRightHandSides) {
  Random r;
  for (int n : {1, 3, 9, 24}) {
    Vec A = r.covariance(n);
    std::vector<int> permutation(n);
    double parity = 0.0;
    ASSERT_EQ(ref_lu_factor(A.data(), n, permutation.data(), &parity), 0);
    Vec b = r.matrix(n, 1);
    for (int i = 0; i < n / 2; ++i) b[i] = 0.0;  // leading zeros
    Vec want = b;
    ref_lu_substitute(A.data(), n, permutation.data(), want.data());
    lu_substitute(A.data(), n, permutation.data(), b.data());
    EXPECT_BITS_EQ(b, want) << n;
  }
}

TEST(MatrixReference, LeastSquares) {
  Random r;
  // Four unknowns (the single-point case, which has its own fixed-size
  // path) in the first 20 trials, any size from 1 to 6 after them.
  for (int trial = 0; trial < 50; ++trial) {
    const int n = trial < 20 ? 4 : r.integer(1, 6), m = r.integer(n, 30);
    Vec A = r.matrix(n, m, -1e3, 1e3), y = r.matrix(m, 1, -1e4, 1e4);
    if (trial % 7 == 0)
      for (int k = 0; k < m; ++k) A[n - 1 + n * k] = A[n * k];  // rank deficient
    Vec x(n, 9.0), Q(static_cast<std::size_t>(n) * n, 9.0);
    Vec x_want = x, Q_want = Q, Ay(n);
    int status_want = -1;
    ref_product("NN", n, 1, m, 1.0, A.data(), y.data(), 0.0, Ay.data());
    ref_product("NT", n, n, m, 1.0, A.data(), A.data(), 0.0, Q_want.data());
    if (ref_inverse(Q_want.data(), n) == 0) {
      ref_product("NN", n, 1, n, 1.0, Q_want.data(), Ay.data(), 0.0, x_want.data());
      status_want = 0;
    }
    EXPECT_EQ(least_squares(A.data(), y.data(), n, m, x.data(), Q.data()), status_want);
    EXPECT_BITS_EQ(x, x_want);
    EXPECT_BITS_EQ(Q, Q_want);
  }
}

}  // namespace
}  // namespace kinepost
