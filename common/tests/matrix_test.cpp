// Tests of the dense matrix kit, the estimators and the chi-square table.
#include "common/matrix.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <string>

namespace kinepost {
namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Element (i, j) of an n-row column-major matrix.
double& at(Matrix& A, int n, int i, int j) { return A[i + n * j]; }
double at(const Matrix& A, int n, int i, int j) { return A[i + n * j]; }

// Plain column-major product C = A B of an n x m and an m x k matrix, used
// as the reference for the flag forms.
Matrix multiply(const Matrix& A, const Matrix& B, int n, int k, int m) {
  Matrix C(n * k, 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < k; ++j)
      for (int l = 0; l < m; ++l) C[i + n * j] += A[i + n * l] * B[l + m * j];
  return C;
}

Matrix transpose(const Matrix& A, int n, int m) {
  Matrix T(n * m);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < m; ++j) T[j + m * i] = A[i + n * j];
  return T;
}

bool bit_identical(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// ---------------------------------------------------------------------------
// Chi-square table against an independent evaluation of the distribution.

// Upper tail Q(k, x) = P(chi2_k > x) by the closed forms of the chi-square
// distribution: for even k a Poisson sum, for odd k erfc plus a finite sum
// (Abramowitz & Stegun 26.4.4 and 26.4.5). Terms are formed in logarithms
// so that 200 degrees of freedom do not overflow.
double chi2_upper_tail(int k, double x) {
  const double half = x / 2.0;
  double sum = 0.0;
  if (k % 2 == 0) {
    for (int i = 0; i < k / 2; ++i)
      sum += std::exp(-half + i * std::log(half) - std::lgamma(i + 1.0));
    return sum;
  }
  sum = std::erfc(std::sqrt(half));
  for (int i = 1; i <= (k - 1) / 2; ++i) {
    // x^(i - 1/2) / (1 * 3 * ... * (2i - 1)), (2i-1)!! = (2i)! / (2^i i!)
    const double log_double_factorial =
        std::lgamma(2.0 * i + 1.0) - i * std::log(2.0) - std::lgamma(i + 1.0);
    sum += std::sqrt(2.0 / std::numbers::pi) *
           std::exp(-half + (i - 0.5) * std::log(x) - log_double_factorial);
  }
  return sum;
}

// The 99.9 % point: bisection on Q(k, x) = 0.001, which falls with x;
// 200 halvings of [0, 1000] leave an interval far below the rounding step.
double chi2_quantile_999(int k) {
  double low = 0.0;
  double high = 1000.0;
  for (int pass = 0; pass < 200; ++pass) {
    const double mid = 0.5 * (low + high);
    (chi2_upper_tail(k, mid) > 0.001 ? low : high) = mid;
  }
  return 0.5 * (low + high);
}

TEST(Chi2Table, EveryEntryIsTheRounded999PercentPoint) {
  for (int dof = 1; dof <= CHI2_999_SIZE; ++dof) {
    const double quantile = chi2_quantile_999(dof);
    EXPECT_DOUBLE_EQ(CHI2_999[dof - 1], std::round(quantile * 10.0) / 10.0)
        << "dof " << dof << ", quantile " << quantile;
  }
}

TEST(Chi2Table, PublishedValues) {
  EXPECT_EQ(CHI2_999[0], 10.8);
  EXPECT_EQ(CHI2_999[38], 72.1);
  EXPECT_EQ(CHI2_999[49], 86.7);
  EXPECT_EQ(CHI2_999[99], 149.4);  // 149.449 for 100 dof
  EXPECT_GE(CHI2_999_SIZE, 121);   // largest redundancy of the DD filter
}

// ---------------------------------------------------------------------------
// Allocation and vectors.

TEST(MatrixAlloc, SizesZerosIdentityAndEmpty) {
  EXPECT_EQ(matrix_alloc(3, 4).size(), 12u);
  for (double v : matrix_alloc_zero(2, 5)) EXPECT_EQ(v, 0.0);
  const Matrix I = matrix_alloc_identity(3);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(at(I, 3, i, j), i == j ? 1.0 : 0.0);
  EXPECT_TRUE(matrix_alloc(0, 3).empty());
  EXPECT_TRUE(matrix_alloc(3, -1).empty());
  EXPECT_TRUE(matrix_alloc_identity(0).empty());
  EXPECT_TRUE(index_alloc(-2).empty());
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool UNDER_ADDRESS_SANITIZER = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool UNDER_ADDRESS_SANITIZER = true;
#else
constexpr bool UNDER_ADDRESS_SANITIZER = false;
#endif
#else
constexpr bool UNDER_ADDRESS_SANITIZER = false;
#endif

// An exhausted heap must end the process with -9 and the message, never hand
// back a short matrix. Here the size exceeds what a vector can address.
TEST(MatrixAllocDeathTest, OversizedRequestIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(matrix_alloc(INT_MAX, INT_MAX), ::testing::ExitedWithCode(247),
              "matrix : memory allocation error");
}

// The same when the heap refuses a request of 1.7 PB.
TEST(MatrixAllocDeathTest, RefusedAllocationIsFatal) {
  if (UNDER_ADDRESS_SANITIZER) {
    GTEST_SKIP() << "AddressSanitizer aborts on a refused allocation itself";
  }
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(matrix_alloc(INT_MAX, 100000), ::testing::ExitedWithCode(247),
              "matrix : memory allocation error");
}

TEST(Vector, DotAndNorm) {
  const double a[] = {3.0, 4.0};
  EXPECT_EQ(vector_norm(a, 2), 5.0);
  EXPECT_EQ(vector_dot(a, a, 0), 0.0);
  // Summed from the last index: (1e-16 + 1e-16) + 1 keeps the small terms,
  // 1 + 1e-16 + 1e-16 in ascending order would lose them.
  const double b[] = {1.0, 1e-16, 1e-16};
  const double ones[] = {1.0, 1.0, 1.0};
  EXPECT_EQ(vector_dot(b, ones, 3), 1.0 + 2e-16);
}

// ---------------------------------------------------------------------------
// Products.

struct ProductCase {
  const char* flags;
  bool trans_a;
  bool trans_b;
};

class MatrixProductForms : public ::testing::TestWithParam<ProductCase> {};

// Every form against the plain product of explicitly stored operands, with
// beta 0 over a NaN-filled M (it must be fully overwritten, never read) and
// with beta 0.5 accumulating into M.
TEST_P(MatrixProductForms, MatchesExplicitProduct) {
  const ProductCase c = GetParam();
  const int n = 2, k = 3, m = 4;
  Matrix opA(n * m), opB(m * k);
  for (int e = 0; e < n * m; ++e) opA[e] = e + 1.0;
  for (int e = 0; e < m * k; ++e) opB[e] = (e % 5) - 2.0;
  const Matrix A = c.trans_a ? transpose(opA, n, m) : opA;
  const Matrix B = c.trans_b ? transpose(opB, m, k) : opB;
  const Matrix expected = multiply(opA, opB, n, k, m);

  Matrix M(n * k, NaN);
  matrix_product(c.flags, n, k, m, 2.0, A.data(), B.data(), 0.0, M.data());
  for (int e = 0; e < n * k; ++e) EXPECT_EQ(M[e], 2.0 * expected[e]) << c.flags;

  Matrix acc(n * k, 4.0);
  matrix_product(c.flags, n, k, m, 1.0, A.data(), B.data(), 0.5, acc.data());
  for (int e = 0; e < n * k; ++e) EXPECT_EQ(acc[e], expected[e] + 2.0) << c.flags;
}

// Only 'N' is tested, so any other letter (here 'X', 't') means transposed.
INSTANTIATE_TEST_SUITE_P(
    Flags, MatrixProductForms,
    ::testing::Values(ProductCase{"NN", false, false}, ProductCase{"NT", false, true},
                      ProductCase{"TN", true, false}, ProductCase{"TT", true, true},
                      ProductCase{"XN", true, false}, ProductCase{"Nt", false, true}));

TEST(MatrixProduct, IdentityMinusProduct) {
  const int n = 2, m = 3;
  const Matrix K = {1, 2, 3, 4, 5, 6};  // 2 x 3
  const Matrix H = {1, 0, 0, 1, 1, 1};  // 2 x 3, used transposed
  Matrix I = matrix_alloc_identity(n);
  matrix_product("NT", n, n, m, -1.0, K.data(), H.data(), 1.0, I.data());
  const Matrix KHt = multiply(K, transpose(H, n, m), n, n, m);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) EXPECT_EQ(at(I, n, i, j), (i == j ? 1.0 : 0.0) - at(KHt, n, i, j));
}

// ---------------------------------------------------------------------------
// LU decomposition, substitution, inverse, solve.

// Rebuilds P A from the factors and compares it with A permuted by the
// recorded row exchanges.
void expect_factors_reproduce(const Matrix& original, const Matrix& lu,
                              const std::vector<int>& permutation, int n) {
  Matrix permuted = original;
  for (int j = 0; j < n; ++j)
    for (int c = 0; c < n; ++c)
      std::swap(at(permuted, n, j, c), at(permuted, n, permutation[j], c));
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      double sum = 0.0;
      for (int l = 0; l <= std::min(i, j); ++l)
        sum += (l == i ? 1.0 : at(lu, n, i, l)) * at(lu, n, l, j);
      EXPECT_NEAR(sum, at(permuted, n, i, j), 1e-12) << i << "," << j;
    }
}

struct LuCase {
  const char* name;
  int n;
  Matrix A;  // column-major
  int result;
  double parity;
  std::vector<int> permutation;
};

class LuFactor : public ::testing::TestWithParam<LuCase> {};

TEST_P(LuFactor, ResultParityPermutation) {
  const LuCase& c = GetParam();
  Matrix lu = c.A;
  std::vector<int> permutation(c.n, -7);
  double parity = 0.0;
  ASSERT_EQ(lu_factor(lu.data(), c.n, permutation.data(), &parity), c.result);
  if (c.result != 0) return;
  EXPECT_EQ(parity, c.parity);
  EXPECT_EQ(permutation, c.permutation);
  expect_factors_reproduce(c.A, lu, permutation, c.n);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LuFactor,
    ::testing::Values(
        LuCase{"zero_row", 2, {1, 0, 2, 0}, -1, 0, {}},
        // Rows proportional: the second pivot is exactly zero.
        LuCase{"singular", 2, {1, 2, 2, 4}, -1, 0, {}},
        LuCase{"exchange", 2, {0, 1, 1, 0}, 0, -1.0, {1, 1}},
        // Equal scaled candidates in column 0: ">=" picks the lower row
        // (regression: a strict ">" would keep row 0 and parity +1).
        LuCase{"tie_lower_row_wins", 2, {1, 1, 0, 1}, 0, -1.0, {1, 1}},
        // Implicit scaling: rows (2, 100) and (1, 1) give the candidates
        // 2/100 and 1/1, so row 1 pivots although |2| > |1|.
        LuCase{"implicit_scaling", 2, {2, 1, 100, 1}, 0, -1.0, {1, 1}},
        // Unscaled |3| > |2| would pivot row 1; scaled 2/2 = 1 > 3/300.
        LuCase{"scaling_keeps_row", 2, {2, 3, 1, 300}, 0, 1.0, {0, 1}},
        LuCase{"general_3x3", 3, {2, 4, -2, 1, -6, 7, 1, 0, 2}, 0, 1.0, {0, 1, 2}},
        // Column 0 ties at 1 (lower row 1 wins), column 1 then pivots row 2.
        LuCase{"pivot_in_column_1", 3, {2, 4, 1, 1, 0, 8, 1, 1, 1}, 0, 1.0, {1, 2, 2}}),
    [](const auto& info) { return std::string(info.param.name); });

// A right-hand side with leading zeros (the unit vectors of the inverse)
// must still give the exact solution.
TEST(LuSubstitute, SolvesWithLeadingZeros) {
  const int n = 4;
  const Matrix A = {4, 1, 2, 0, 1, 5, 0, 1, 2, 0, 6, 2, 0, 1, 2, 7};
  const Matrix x_true = {0, 0, 1.5, -2};
  const Matrix b = multiply(A, x_true, n, 1, n);
  Matrix lu = A;
  std::vector<int> permutation(n);
  double parity = 0.0;
  ASSERT_EQ(lu_factor(lu.data(), n, permutation.data(), &parity), 0);
  for (const Matrix& rhs : {b, Matrix{0, 0, 0, 1}}) {
    Matrix x = rhs;
    lu_substitute(lu.data(), n, permutation.data(), x.data());
    const Matrix back = multiply(A, x, n, 1, n);
    for (int i = 0; i < n; ++i) EXPECT_NEAR(back[i], rhs[i], 1e-13);
  }
}

// Regression: a failed inverse must not leave a half-factored matrix behind.
TEST(MatrixInverse, SingularLeavesMatrixUnchanged) {
  for (const Matrix& singular :
       {Matrix{1, 2, 3, 2, 4, 6, 0, 1, 1}, Matrix{0, 0, 0, 1, 2, 3, 4, 5, 6},
        Matrix{1, 1, 1, 1, 1, 1, 1, 1, 1}}) {
    Matrix A = singular;
    EXPECT_EQ(matrix_inverse(A.data(), 3), -1);
    for (int e = 0; e < 9; ++e) EXPECT_TRUE(bit_identical(A[e], singular[e]));
  }
}

TEST(MatrixInverse, DiagonalAndGeneral) {
  Matrix D = {2, 0, 0, 0, -4, 0, 0, 0, 0.5};
  ASSERT_EQ(matrix_inverse(D.data(), 3), 0);
  EXPECT_EQ(D, (Matrix{0.5, 0, 0, 0, -0.25, 0, 0, 0, 2}));

  const Matrix A = {2, 4, -2, 1, -6, 7, 1, 0, 2};
  Matrix inverse = A;
  ASSERT_EQ(matrix_inverse(inverse.data(), 3), 0);
  const Matrix I = multiply(A, inverse, 3, 3, 3);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(at(I, 3, i, j), i == j ? 1.0 : 0.0, 1e-15);
}

TEST(MatrixSolve, PlainAndTransposedForms) {
  const int n = 3, m = 2;
  const Matrix A = {2, 4, -2, 1, -6, 7, 1, 0, 2};
  const Matrix Y = {1, 2, 3, -1, 0, 5};
  Matrix X(n * m, NaN);
  ASSERT_EQ(matrix_solve("N", A.data(), Y.data(), n, m, X.data()), 0);
  Matrix back = multiply(A, X, n, m, n);
  for (int e = 0; e < n * m; ++e) EXPECT_NEAR(back[e], Y[e], 1e-13);

  ASSERT_EQ(matrix_solve("T", A.data(), Y.data(), n, m, X.data()), 0);
  back = multiply(transpose(A, n, n), X, n, m, n);
  for (int e = 0; e < n * m; ++e) EXPECT_NEAR(back[e], Y[e], 1e-13);

  const Matrix singular = {1, 2, 3, 2, 4, 6, 0, 1, 1};
  EXPECT_EQ(matrix_solve("N", singular.data(), Y.data(), n, m, X.data()), -1);
}

// ---------------------------------------------------------------------------
// Least squares.

TEST(LeastSquares, TooFewMeasurementsFails) {
  const Matrix A(3 * 2, 1.0);
  const double y[] = {1, 2};
  double x[3] = {7, 7, 7};
  Matrix Q(9, 0.0);
  EXPECT_EQ(least_squares(A.data(), y, 3, 2, x, Q.data()), -1);
  EXPECT_EQ(x[0], 7.0);
}

TEST(LeastSquares, SquareSystemIsSolvedExactly) {
  // Columns are the partials of each measurement (A is parameters x
  // measurements): y_k = sum_i A(i, k) x_i.
  const Matrix A = {1, 2, 0, 0, 1, 3, 1, 0, 1};
  const Matrix x_true = {1.0, -2.0, 0.5};
  const Matrix y = multiply(transpose(A, 3, 3), x_true, 3, 1, 3);
  double x[3];
  Matrix Q(9);
  ASSERT_EQ(least_squares(A.data(), y.data(), 3, 3, x, Q.data()), 0);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(x[i], x_true[i], 1e-14);
}

// A straight-line fit against the textbook closed form, with the cofactor
// matrix (A A^T)^-1.
TEST(LeastSquares, LineFitAndCofactor) {
  const double t[] = {0, 1, 2, 3, 4};
  const double y[] = {1.1, 2.9, 5.2, 7.1, 8.8};
  const int m = 5;
  Matrix A(2 * m);
  for (int k = 0; k < m; ++k) {
    A[0 + 2 * k] = 1.0;
    A[1 + 2 * k] = t[k];
  }
  double x[2];
  Matrix Q(4);
  ASSERT_EQ(least_squares(A.data(), y, 2, m, x, Q.data()), 0);
  double st = 0, sy = 0, stt = 0, sty = 0;
  for (int k = 0; k < m; ++k) {
    st += t[k];
    sy += y[k];
    stt += t[k] * t[k];
    sty += t[k] * y[k];
  }
  const double det = m * stt - st * st;
  EXPECT_NEAR(x[1], (m * sty - st * sy) / det, 1e-13);
  EXPECT_NEAR(x[0], (stt * sy - st * sty) / det, 1e-13);
  EXPECT_NEAR(Q[0], stt / det, 1e-15);
  EXPECT_NEAR(Q[3], m / det, 1e-15);
  EXPECT_NEAR(Q[1], -st / det, 1e-15);
}

TEST(LeastSquares, RankDeficientFailsAndKeepsNormalMatrix) {
  const Matrix A = {1, 2, 2, 4, 3, 6};  // second parameter = 2 x first
  const double y[] = {1, 2, 3};
  double x[2] = {7, 7};
  Matrix Q(4);
  EXPECT_EQ(least_squares(A.data(), y, 2, 3, x, Q.data()), -1);
  EXPECT_EQ(Q, (Matrix{14, 28, 28, 56}));
  EXPECT_EQ(x[0], 7.0);
}

// ---------------------------------------------------------------------------
// Kalman update.

// Core update against the information form of the same update:
// P+ = (P^-1 + H R^-1 H^T)^-1 and x+ = x + P+ H R^-1 v.
TEST(KalmanUpdateCore, AgreesWithInformationForm) {
  const int n = 3, m = 2;
  const Matrix x = {1.0, -2.0, 0.5};
  const Matrix P = {4, 1, 0, 1, 3, 0.5, 0, 0.5, 2};
  const Matrix H = {1, 0, 1, 0, 1, -1};  // 3 x 2
  const Matrix v = {0.3, -0.7};
  const Matrix R = {0.5, 0.1, 0.1, 0.8};
  Matrix x_out(n), P_out(n * n);
  ASSERT_EQ(kalman_update_core(x.data(), P.data(), H.data(), v.data(), R.data(), n, m, x_out.data(),
                               P_out.data()),
            0);

  Matrix Pi = P, Ri = R;
  ASSERT_EQ(matrix_inverse(Pi.data(), n), 0);
  ASSERT_EQ(matrix_inverse(Ri.data(), m), 0);
  const Matrix HRi = multiply(H, Ri, n, m, m);
  Matrix info = multiply(HRi, transpose(H, n, m), n, n, m);
  for (int e = 0; e < n * n; ++e) info[e] += Pi[e];
  ASSERT_EQ(matrix_inverse(info.data(), n), 0);
  const Matrix gain_v = multiply(multiply(info, HRi, n, m, n), v, n, 1, m);
  for (int i = 0; i < n; ++i) EXPECT_NEAR(x_out[i], x[i] + gain_v[i], 1e-14);
  for (int e = 0; e < n * n; ++e) EXPECT_NEAR(P_out[e], info[e], 1e-14);
}

// The double-difference filter's situation: ten slots, only 0 and 5 active.
struct KalmanFixture : ::testing::Test {
  static constexpr int n = 10, m = 2;
  Matrix x = Matrix(n, 0.0), P = Matrix(n * n), H = Matrix(n * m);
  const Matrix v = {0.4, -0.2};
  const Matrix R = {0.3, 0.05, 0.05, 0.2};

  void SetUp() override {
    x[0] = 2.0;
    x[5] = -1.5;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) at(P, n, i, j) = i == j ? 2.0 + i : 0.1 / (1 + i + j);
    // Partials are non-zero for inactive states as well: they must be
    // ignored, not folded into the update.
    for (int e = 0; e < n * m; ++e) H[e] = 0.1 * (e % 7) - 0.3;
  }
};

// Regression: inactive states and their covariance rows and columns pass
// through bit for bit; the active block is the compressed core update.
TEST_F(KalmanFixture, InactiveStatesPassThroughBitIdentical) {
  x[3] = NaN;  // unordered values count as inactive too
  Matrix x_out(n, -99.0), P_out(n * n, -99.0);
  ASSERT_EQ(kalman_update(x.data(), P.data(), H.data(), v.data(), R.data(), n, m, x_out.data(),
                          P_out.data()),
            0);
  const std::vector<int> active = {0, 5};
  const auto is_active = [](int i) { return i == 0 || i == 5; };
  for (int i = 0; i < n; ++i) {
    if (!is_active(i)) {
      EXPECT_TRUE(bit_identical(x_out[i], x[i])) << i;
    }
    for (int j = 0; j < n; ++j) {
      if (!is_active(i) || !is_active(j)) {
        EXPECT_TRUE(bit_identical(at(P_out, n, i, j), at(P, n, i, j))) << i << "," << j;
      }
    }
  }

  const int k = 2;
  Matrix xa(k), Pa(k * k), Ha(k * m), xa_out(k), Pa_out(k * k);
  for (int i = 0; i < k; ++i) {
    xa[i] = x[active[i]];
    for (int j = 0; j < k; ++j) Pa[i + k * j] = at(P, n, active[i], active[j]);
    for (int j = 0; j < m; ++j) Ha[i + k * j] = at(H, n, active[i], j);
  }
  ASSERT_EQ(kalman_update_core(xa.data(), Pa.data(), Ha.data(), v.data(), R.data(), k, m,
                               xa_out.data(), Pa_out.data()),
            0);
  for (int i = 0; i < k; ++i) {
    EXPECT_EQ(x_out[active[i]], xa_out[i]);
    EXPECT_NE(x_out[active[i]], x[active[i]]);
    for (int j = 0; j < k; ++j) EXPECT_EQ(at(P_out, n, active[i], active[j]), Pa_out[i + k * j]);
  }
}

TEST_F(KalmanFixture, NoActiveStateReportsTheInversionOfR) {
  std::fill(x.begin(), x.end(), 0.0);
  Matrix x_out(n), P_out(n * n);
  EXPECT_EQ(kalman_update(x.data(), P.data(), H.data(), v.data(), R.data(), n, m, x_out.data(),
                          P_out.data()),
            0);
  EXPECT_EQ(x_out, x);
  EXPECT_EQ(P_out, P);
  const Matrix singular_R = {1, 1, 1, 1};
  EXPECT_EQ(kalman_update(x.data(), P.data(), H.data(), v.data(), singular_R.data(), n, m,
                          x_out.data(), P_out.data()),
            -1);
}

}  // namespace
}  // namespace kinepost
