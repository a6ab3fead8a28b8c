// Tests of the integer ambiguity search and the ratio-tested fixing against
// an independent brute-force integer least-squares search and a dense
// straightforward evaluation of the conditional correction.
#include "relpos/lambda.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/matrix.hpp"

namespace kinepost {
namespace {

using Vec = std::vector<double>;

// Cholesky factor (lower, row-major n x n) of a symmetric positive definite
// matrix given column-major; independent of the library's LU.
Vec cholesky(const Vec& Q, int n) {
  Vec C(static_cast<std::size_t>(n) * n, 0.0);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j <= i; ++j) {
      double sum = Q[i + n * j];
      for (int k = 0; k < j; ++k) sum -= C[i * n + k] * C[j * n + k];
      C[i * n + j] = i == j ? std::sqrt(sum) : sum / C[j * n + j];
    }
  }
  return C;
}

// Squared distance (a - c)' Q^-1 (a - c) by forward substitution with the
// Cholesky factor.
double distance(const Vec& C, int n, const double* a, const double* c) {
  Vec w(n);
  double d = 0.0;
  for (int i = 0; i < n; ++i) {
    double sum = a[i] - c[i];
    for (int k = 0; k < i; ++k) sum -= C[i * n + k] * w[k];
    w[i] = sum / C[i * n + i];
    d += w[i] * w[i];
  }
  return d;
}

struct Problem {
  int n;
  Vec a;
  Vec Q;
};

// Random covariance: well conditioned (A A' + I scaled), or ill conditioned
// as carrier-phase ambiguities are: Q = G diag(d) G' with G a random
// unimodular integer matrix and d spread over two orders of magnitude, so
// the ambiguities are strongly correlated and only decorrelation makes the
// search short.
Problem random_problem(std::mt19937_64& rng, int n, bool ill) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Problem p{n, Vec(n), Vec(static_cast<std::size_t>(n) * n, 0.0)};
  Vec G(static_cast<std::size_t>(n) * n, 0.0);
  Vec d(n);
  if (!ill) {
    for (auto& g : G) g = u(rng);
    for (int i = 0; i < n; ++i) d[i] = 0.05 + 0.05 * (u(rng) + 1.0);
    for (int i = 0; i < n; ++i) G[i + n * i] += 1.0;
  } else {
    // Unit lower times unit upper triangular integer factors.
    Vec Lf(static_cast<std::size_t>(n) * n, 0.0);
    Vec Uf(static_cast<std::size_t>(n) * n, 0.0);
    std::uniform_int_distribution<int> ui(-2, 2);
    for (int i = 0; i < n; ++i) {
      Lf[i + n * i] = Uf[i + n * i] = 1.0;
      for (int j = 0; j < i; ++j) {
        Lf[i + n * j] = ui(rng);
        Uf[j + n * i] = ui(rng);
      }
    }
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j) {
        double sum = 0.0;
        for (int k = 0; k < n; ++k) sum += Lf[i + n * k] * Uf[k + n * j];
        G[i + n * j] = sum;
      }
    }
    for (int i = 0; i < n; ++i) d[i] = 0.002 * std::pow(10.0, 1.5 * (u(rng) + 1.0) / 2.0);
  }
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      double sum = 0.0;
      for (int k = 0; k < n; ++k) sum += G[i + n * k] * d[k] * G[j + n * k];
      p.Q[i + n * j] = sum;
    }
  }
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < j; ++i) p.Q[i + n * j] = p.Q[j + n * i];  // exact symmetry
  }
  for (auto& a : p.a) a = 20.0 * u(rng);
  return p;
}

// The two best integer vectors by enumerating every integer vector of the
// box that contains the ellipsoid of squared radius r2 around a. Returns
// false when the box is too large to enumerate.
bool brute_force(const Problem& p, const Vec& C, double r2, Vec best[2], double s[2]) {
  const int n = p.n;
  std::vector<long> lo(n), hi(n);
  double volume = 1.0;
  for (int i = 0; i < n; ++i) {
    const double half = std::sqrt(r2 * p.Q[i + n * i]);
    lo[i] = static_cast<long>(std::ceil(p.a[i] - half));
    hi[i] = static_cast<long>(std::floor(p.a[i] + half));
    volume *= static_cast<double>(hi[i] - lo[i] + 1);
  }
  if (volume > 2.0e6) return false;
  s[0] = s[1] = INFINITY;
  Vec c(n);
  std::vector<long> idx(lo);
  for (;;) {
    for (int i = 0; i < n; ++i) c[i] = static_cast<double>(idx[i]);
    const double dd = distance(C, n, p.a.data(), c.data());
    if (dd < s[0]) {
      s[1] = s[0];
      best[1] = best[0];
      s[0] = dd;
      best[0] = c;
    } else if (dd < s[1]) {
      s[1] = dd;
      best[1] = c;
    }
    int i = 0;
    while (i < n && ++idx[i] > hi[i]) {
      idx[i] = lo[i];
      ++i;
    }
    if (i == n) break;
  }
  return true;
}

// Fault pinned: a search that prunes a branch too early, a wrong step
// sequence or a wrong back-transformation returns a candidate that is not
// the integer least-squares optimum (or not the true runner-up, which the
// ratio test depends on).
TEST(LambdaSearch, AgreesWithBruteForceOnRandomProblems) {
  std::mt19937_64 rng(20240601);
  int compared[2] = {0, 0};
  for (int trial = 0; trial < 1200 && (compared[0] < 200 || compared[1] < 200); ++trial) {
    const bool ill = trial % 2 == 1;
    if (compared[ill] >= 200) continue;
    const int n = 1 + trial / 2 % 8;
    const Problem p = random_problem(rng, n, ill);
    Vec cand(static_cast<std::size_t>(n) * 2);
    double s[2];
    ASSERT_EQ(lambda_search(n, 2, p.a.data(), p.Q.data(), cand.data(), s), 0) << "trial " << trial;
    const Vec C = cholesky(p.Q, n);
    // The candidates are integer vectors at the distances reported.
    for (int k = 0; k < 2; ++k) {
      for (int i = 0; i < n; ++i) {
        ASSERT_NEAR(cand[i + n * k], std::round(cand[i + n * k]), 1e-9);
      }
      EXPECT_NEAR(distance(C, n, p.a.data(), &cand[n * k]), s[k], 1e-6 * (1.0 + s[k]));
    }
    ASSERT_LE(s[0], s[1]);
    Vec best[2];
    double sb[2];
    if (!brute_force(p, C, s[1] * (1.0 + 1e-9) + 1e-12, best, sb)) continue;
    ++compared[ill];
    EXPECT_NEAR(sb[0], s[0], 1e-6 * (1.0 + s[0])) << "trial " << trial << " n " << n;
    EXPECT_NEAR(sb[1], s[1], 1e-6 * (1.0 + s[1])) << "trial " << trial << " n " << n;
    for (int i = 0; i < n; ++i) EXPECT_EQ(std::round(cand[i]), best[0][i]) << "trial " << trial;
    if (sb[1] - sb[0] > 1e-6 * (1.0 + sb[0])) {
      for (int i = 0; i < n; ++i) {
        EXPECT_EQ(std::round(cand[i + n]), best[1][i]) << "trial " << trial;
      }
    }
  }
  EXPECT_GE(compared[0], 200);
  EXPECT_GE(compared[1], 150);
  std::printf("brute-force comparisons: %d well-, %d ill-conditioned\n", compared[0], compared[1]);
}

// Fault pinned: with a single ambiguity the two candidates must be the two
// integers nearest to the float value, in order of distance.
TEST(LambdaSearch, OneAmbiguityGivesTheTwoNearestIntegers) {
  const struct {
    double a;
    double first;
    double second;
  } cases[] = {{3.3, 3.0, 4.0}, {3.7, 4.0, 3.0}, {-2.2, -2.0, -3.0}, {-2.6, -3.0, -2.0}};
  for (const auto& c : cases) {
    const double Q = 0.04;
    double cand[2];
    double s[2];
    ASSERT_EQ(lambda_search(1, 2, &c.a, &Q, cand, s), 0);
    EXPECT_DOUBLE_EQ(cand[0], c.first) << c.a;
    EXPECT_DOUBLE_EQ(cand[1], c.second) << c.a;
    EXPECT_NEAR(s[0], (c.a - c.first) * (c.a - c.first) / Q, 1e-12);
    EXPECT_NEAR(s[1], (c.a - c.second) * (c.a - c.second) / Q, 1e-12);
  }
}

TEST(LambdaSearch, RejectsEmptyProblemsAndNonPositiveDefiniteCovariance) {
  const double a[2] = {0.1, 0.2};
  const double Q_ok[4] = {1.0, 0.0, 0.0, 1.0};
  double cand[4];
  double s[2];
  EXPECT_EQ(lambda_search(0, 2, a, Q_ok, cand, s), -1);
  EXPECT_EQ(lambda_search(2, 0, a, Q_ok, cand, s), -1);
  const double Q_bad[4] = {1.0, 2.0, 2.0, 1.0};  // eigenvalues 3 and -1
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(lambda_search(2, 2, a, Q_bad, cand, s), -1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "lambda : LD factorization error\n");
}

// Fault pinned: an unbounded search on a flat problem (2^20 near-equal
// candidates) must stop at the loop limit with its message.
TEST(LambdaSearch, StopsAtTheSearchLoopLimit) {
  const int n = 20;
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> u(-1e-4, 1e-4);
  Vec a(n), Q(static_cast<std::size_t>(n) * n, 0.0);
  for (int i = 0; i < n; ++i) {
    a[i] = 0.5 + u(rng);
    Q[i + n * i] = 100.0;
  }
  Vec cand(static_cast<std::size_t>(n) * 2);
  double s[2];
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(lambda_search(n, 2, a.data(), Q.data(), cand.data(), s), -1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "lambda : search loop count overflow\n");
}

TEST(LdFactor, ReproducesTheCovariance) {
  std::mt19937_64 rng(3);
  const Problem p = random_problem(rng, 6, true);
  const int n = p.n;
  Vec L(static_cast<std::size_t>(n) * n, 0.0), D(n);
  ASSERT_EQ(ld_factor(n, p.Q.data(), L.data(), D.data()), 0);
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(L[i + n * i], 1.0);
    for (int j = i + 1; j < n; ++j) EXPECT_EQ(L[i + n * j], 0.0);
  }
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      double sum = 0.0;  // (L' D L)(i, j)
      for (int k = 0; k < n; ++k) sum += L[k + n * i] * D[k] * L[k + n * j];
      EXPECT_NEAR(sum, p.Q[i + n * j], 1e-10 * (1.0 + std::fabs(p.Q[i + n * j])));
    }
  }
}

// ---------------------------------------------------------------------------
// The decorrelation and the back transformation against their plain forms

bool same_bits(const Vec& x, const Vec& y) {
  return x.size() == y.size() &&
         (x.empty() || std::memcmp(x.data(), y.data(), x.size() * sizeof(double)) == 0);
}

// The decorrelation loop in its plain form, from the building blocks:
// restart from the bottom pair after every exchange, every transformation
// tried.
void plain_decorrelate(int n, double* L, double* D, double* Z) {
  int j = n - 2;
  int k = n - 2;
  while (j >= 0) {
    if (j <= k) {
      for (int i = j + 1; i < n; ++i) integer_gauss_transform(n, L, Z, i, j);
    }
    const double delta = D[j] + L[j + 1 + n * j] * L[j + 1 + n * j] * D[j + 1];
    if (delta + 1.0e-6 < D[j + 1]) {
      swap_adjacent(n, L, D, j, delta, Z);
      k = j;
      j = n - 2;
    } else {
      --j;
    }
  }
}

// lambda_search in its plain form: the floating inverse of Z for the back
// transformation (matrix_solve with "T"), the result rounded to integers.
int plain_lambda_search(const Problem& p, int m, Vec& candidates, Vec& s) {
  const int n = p.n;
  Vec L(static_cast<std::size_t>(n) * n, 0.0), D(n), Z(static_cast<std::size_t>(n) * n, 0.0);
  for (int i = 0; i < n; ++i) Z[i + n * i] = 1.0;
  if (ld_factor(n, p.Q.data(), L.data(), D.data()) != 0) return -1;
  plain_decorrelate(n, L.data(), D.data(), Z.data());
  Vec z(n), zcand(static_cast<std::size_t>(n) * m);
  matrix_product("TN", n, 1, n, 1.0, Z.data(), p.a.data(), 0.0, z.data());
  s.assign(m, 0.0);
  if (integer_search(n, m, L.data(), D.data(), z.data(), zcand.data(), s.data()) != 0) return -1;
  candidates.assign(static_cast<std::size_t>(n) * m, 0.0);
  if (matrix_solve("T", Z.data(), zcand.data(), n, m, candidates.data()) != 0) return -1;
  for (auto& c : candidates) c = std::floor(c + 0.5);
  return 0;
}

// The problems of the brute-force comparison (same generator and seed),
// then larger ones of both kinds.
std::vector<Problem> comparison_problems() {
  std::vector<Problem> problems;
  std::mt19937_64 rng(20240601);
  for (int trial = 0; trial < 400; ++trial) {
    problems.push_back(random_problem(rng, 1 + trial / 2 % 8, trial % 2 == 1));
  }
  std::mt19937_64 large(77);
  for (int trial = 0; trial < 120; ++trial) {
    problems.push_back(random_problem(large, 9 + trial % 24, trial % 3 != 0));
  }
  return problems;
}

// Fault pinned: a shortcut of the decorrelation (skipped zero multipliers,
// the resumed scan, columns exchanged by index) that changes any bit of
// L, D or Z.
TEST(Decorrelate, EqualsThePlainLoopBitForBit) {
  int factored = 0;
  int transformed = 0;
  for (const Problem& p : comparison_problems()) {
    const int n = p.n;
    Vec L(static_cast<std::size_t>(n) * n, 0.0), D(n), Z(static_cast<std::size_t>(n) * n, 0.0);
    for (int i = 0; i < n; ++i) Z[i + n * i] = 1.0;
    ::testing::internal::CaptureStderr();  // the largest are not always positive definite
    const int status = ld_factor(n, p.Q.data(), L.data(), D.data());
    ::testing::internal::GetCapturedStderr();
    if (status != 0) continue;
    ++factored;
    Vec L2(L), D2(D), Z2(Z);
    plain_decorrelate(n, L.data(), D.data(), Z.data());
    decorrelate(n, L2.data(), D2.data(), Z2.data());
    EXPECT_TRUE(same_bits(L, L2)) << "n " << n;
    EXPECT_TRUE(same_bits(D, D2)) << "n " << n;
    EXPECT_TRUE(same_bits(Z, Z2)) << "n " << n;
    for (int i = 0; i < n * n; ++i) {
      if (Z[i] != (i % (n + 1) == 0 ? 1.0 : 0.0)) {
        ++transformed;
        break;
      }
    }
  }
  std::printf("decorrelations compared: %d, %d of them not the identity\n", factored, transformed);
  EXPECT_GE(factored, 480);
  EXPECT_GE(transformed, 300);
}

// Fault pinned: the exact integer back transformation must give exactly the
// candidates of the floating inverse of Z, with one workspace reused over
// problems of every size (grown and shrunk), and fall back to the floating
// route when the integers leave the exact range.
TEST(LambdaSearch, WorkspaceAndExactBackTransformationEqualThePlainFormBitForBit) {
  LambdaWorkspace work;
  int exact = 0;
  std::vector<Problem> problems = comparison_problems();
  // Float ambiguities far beyond 2^51 cycles on strongly correlated
  // problems of 6 to 8 ambiguities: the transformed candidates cannot be
  // shown exact, so the floating route must run.
  for (const int k : {11, 13, 15, 27, 29, 31}) {
    Problem huge = problems[k];
    for (auto& a : huge.a) a *= 1.0e16;
    problems.push_back(huge);
  }
  for (std::size_t t = 0; t < problems.size(); ++t) {
    const Problem& p = problems[t];
    const int n = p.n;
    Vec expected, expected_s;
    const int status = plain_lambda_search(p, 2, expected, expected_s);
    Vec cand(static_cast<std::size_t>(n) * 2), s(2);
    ASSERT_EQ(lambda_search(n, 2, p.a.data(), p.Q.data(), cand.data(), s.data(), work), status)
        << "problem " << t;
    if (status != 0) continue;
    EXPECT_TRUE(same_bits(cand, expected)) << "problem " << t << " n " << n;
    EXPECT_TRUE(same_bits(s, expected_s)) << "problem " << t << " n " << n;
    exact += work.exact_back_transformation;
    if (t >= problems.size() - 6) {
      EXPECT_FALSE(work.exact_back_transformation) << "problem " << t;
    } else {
      EXPECT_TRUE(work.exact_back_transformation) << "problem " << t;
    }
    // The workspace shows the transformation and the decorrelated
    // candidates it went through: Z^T candidates = zcand exactly.
    if (!work.exact_back_transformation) continue;
    Vec back(static_cast<std::size_t>(n) * 2);
    matrix_product("TN", n, 2, n, 1.0, work.Z.data(), cand.data(), 0.0, back.data());
    for (int i = 0; i < 2 * n; ++i) EXPECT_EQ(back[i], work.zcand[i]) << "problem " << t;
  }
  std::printf("exact back transformations: %d\n", exact);
  EXPECT_GE(exact, 480);
}

// ---------------------------------------------------------------------------
// resolve_ambiguities

constexpr int NX2 = 3 + 2 * AMBIGUITY_SLOTS;

// A float state of the given satellites on both frequencies with ambiguities
// near integers and a small, correlated covariance.
struct FloatState {
  Vec x = Vec(NX2, 0.0);
  Vec P = Vec(static_cast<std::size_t>(NX2) * NX2, 0.0);
  SatTrackTable track;
  PositionEstimate fixed;

  FloatState(const std::vector<int>& prns, double offset, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    x[0] = 3512345.678;
    x[1] = 778901.234;
    x[2] = 5248765.432;
    std::vector<int> states = {0, 1, 2};
    for (int f = 0; f < 2; ++f) {
      for (int prn : prns) {
        const int i = ambiguity_index(f, prn);
        x[i] = std::round(40.0 * u(rng)) + 1e5 * (f + 1) + offset * u(rng);
        track.lock_count[prn - 1][f] = 3;
        states.push_back(i);
      }
    }
    // P = G G' + diag over the active states.
    const int k = static_cast<int>(states.size());
    Vec G(static_cast<std::size_t>(k) * k);
    for (auto& g : G) g = 0.01 * u(rng);
    for (int a = 0; a < k; ++a) {
      for (int b = 0; b < k; ++b) {
        double sum = a == b ? 1e-4 : 0.0;
        for (int c = 0; c < k; ++c) sum += G[a + k * c] * G[b + k * c];
        P[states[a] + NX2 * states[b]] = sum;
      }
    }
    for (int i = 0; i < 3; ++i) fixed.position[i] = x[i];
    for (int j = 0; j < 3; ++j) {
      for (int i = 0; i < 3; ++i) fixed.covariance[i + 3 * j] = P[i + NX2 * j];
    }
  }
};

// The straightforward evaluation: dense T, matrix products of the full
// 67-state matrices, lambda_search, inverse and conditional correction.
int dense_reference(const FloatState& s, double threshold, double* position, double* cov) {
  const int nx = NX2;
  Vec T(static_cast<std::size_t>(nx) * (3 + 2 * AMBIGUITY_SLOTS), 0.0);
  for (int i = 0; i < 3; ++i) T[i + nx * i] = 1.0;
  int nb = 0;
  for (int f = 0; f < 2; ++f) {
    int ref = -1;
    for (int prn = 1; prn <= 32; ++prn) {
      const int i = ambiguity_index(f, prn);
      if (s.x[i] == 0.0 || s.track.lock_count[prn - 1][f] <= 0) continue;
      if (ref < 0) {
        ref = i;
        continue;
      }
      T[ref + nx * (3 + nb)] = 1.0;
      T[i + nx * (3 + nb)] = -1.0;
      ++nb;
    }
  }
  const int ny = 3 + nb;
  Vec y(ny), TP(static_cast<std::size_t>(ny) * nx), Qy(static_cast<std::size_t>(ny) * ny);
  matrix_product("TN", ny, 1, nx, 1.0, T.data(), s.x.data(), 0.0, y.data());
  matrix_product("TN", ny, nx, nx, 1.0, T.data(), s.P.data(), 0.0, TP.data());
  matrix_product("NN", ny, ny, nx, 1.0, TP.data(), T.data(), 0.0, Qy.data());
  Vec a(y.begin() + 3, y.end()), Qa(static_cast<std::size_t>(nb) * nb), Qxa(3 * nb);
  for (int j = 0; j < nb; ++j) {
    for (int i = 0; i < nb; ++i) Qa[i + nb * j] = Qy[3 + i + ny * (3 + j)];
    for (int i = 0; i < 3; ++i) Qxa[i + 3 * j] = Qy[i + ny * (3 + j)];
  }
  Vec cand(2 * nb);
  double d[2];
  if (lambda_search(nb, 2, a.data(), Qa.data(), cand.data(), d) != 0) return -1;
  if (!(d[1] / d[0] >= threshold)) return -1;
  Vec Qi(Qa);
  if (matrix_inverse(Qi.data(), nb) != 0) return -1;
  Vec da(nb), b(nb), W(3 * nb);
  for (int i = 0; i < nb; ++i) da[i] = a[i] - cand[i];
  matrix_product("NN", nb, 1, nb, 1.0, Qi.data(), da.data(), 0.0, b.data());
  for (int i = 0; i < 3; ++i) position[i] = s.x[i];
  matrix_product("NN", 3, 1, nb, -1.0, Qxa.data(), b.data(), 1.0, position);
  matrix_product("NN", 3, nb, nb, 1.0, Qxa.data(), Qi.data(), 0.0, W.data());
  for (int j = 0; j < 3; ++j) {
    for (int i = 0; i < 3; ++i) cov[i + 3 * j] = s.P[i + nx * j];
  }
  matrix_product("NT", 3, 3, nb, -1.0, W.data(), Qxa.data(), 1.0, cov);
  return 0;
}

// Fault pinned: the sparse transformation to double differences must give
// exactly the dense products, so fixed positions do not depend on how the
// transformation is evaluated.
TEST(ResolveAmbiguities, EqualsTheDenseEvaluationBitForBit) {
  LambdaWorkspace work(NX2);  // reused over all cases, as a run reuses it
  for (std::uint64_t seed = 1; seed <= 20; ++seed) {
    FloatState s({2, 5, 9, 13, 17, 24, 30}, 0.02, seed);
    if (seed % 3 == 0) s.track.lock_count[9 - 1][1] = 0;   // not locked on L2
    if (seed % 4 == 0) s.track.lock_count[24 - 1][0] = 0;  // nor this one on L1
    double position[3], cov[9];
    const int expected = dense_reference(s, 2.0, position, cov);
    PositionEstimate with_work = s.fixed;
    const int got = resolve_ambiguities(s.x.data(), s.P.data(), NX2, 2, 2.0, s.track, s.fixed);
    ASSERT_EQ(got, expected) << seed;
    ASSERT_EQ(resolve_ambiguities(s.x.data(), s.P.data(), NX2, 2, 2.0, s.track, with_work, work),
              expected)
        << seed;
    if (got != 0) continue;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(s.fixed.position[i], position[i]) << seed;
    for (int i = 0; i < 9; ++i) EXPECT_EQ(s.fixed.covariance[i], cov[i]) << seed;
    EXPECT_EQ(with_work.position, s.fixed.position) << seed;
    EXPECT_EQ(with_work.covariance, s.fixed.covariance) << seed;
  }
}

TEST(ResolveAmbiguities, NearIntegerFloatsAreAcceptedAndMoveThePosition) {
  FloatState s({3, 6, 11, 19}, 0.01, 42);
  const PositionEstimate before = s.fixed;
  ASSERT_EQ(resolve_ambiguities(s.x.data(), s.P.data(), NX2, 2, 3.0, s.track, s.fixed), 0);
  double moved = 0.0;
  for (int i = 0; i < 3; ++i) moved += std::fabs(s.fixed.position[i] - before.position[i]);
  EXPECT_GT(moved, 0.0);
  // Conditioning on the fixed ambiguities shrinks the position variance.
  for (int i = 0; i < 3; ++i) {
    EXPECT_LT(s.fixed.covariance[4 * i], before.covariance[4 * i]);
  }
}

TEST(ResolveAmbiguities, FailsLeavingTheEstimateWhenNothingCanBeFixed) {
  // Half-cycle floats: the two best candidates are equally far, ratio ~1.
  FloatState halves({4, 8}, 0.0, 5);
  for (int f = 0; f < 2; ++f) halves.x[ambiguity_index(f, 8)] += 0.5;
  const PositionEstimate before = halves.fixed;
  EXPECT_EQ(resolve_ambiguities(halves.x.data(), halves.P.data(), NX2, 2, 3.0, halves.track,
                                halves.fixed),
            -1);
  EXPECT_EQ(halves.fixed.position, before.position);
  EXPECT_EQ(halves.fixed.covariance, before.covariance);

  // Only one locked satellite per frequency: no double difference at all.
  FloatState lone({4, 8}, 0.01, 6);
  lone.track.lock_count[8 - 1][0] = 0;
  lone.track.lock_count[4 - 1][1] = -5;
  EXPECT_EQ(resolve_ambiguities(lone.x.data(), lone.P.data(), NX2, 2, 1.0, lone.track, lone.fixed),
            -1);
}

TEST(ResolveAmbiguities, ThresholdOneAcceptsAnySearchWithPositiveRunnerUp) {
  FloatState s({4, 8}, 0.0, 5);
  for (int f = 0; f < 2; ++f) s.x[ambiguity_index(f, 8)] += 0.45;
  EXPECT_EQ(resolve_ambiguities(s.x.data(), s.P.data(), NX2, 2, 1.0, s.track, s.fixed), 0);
}

TEST(ResolveAmbiguities, ZeroPivotKeepsTheFloatSolution) {
  FloatState s({4, 8, 12}, 0.01, 9);
  // The L1 double difference 4-12 gets a negative variance:
  // var(4) + var(12) - 2 cov(4, 12) = -var(4).
  const int i4 = ambiguity_index(0, 4);
  const int i12 = ambiguity_index(0, 12);
  for (int k = 0; k < NX2; ++k) s.P[i12 + NX2 * k] = s.P[k + NX2 * i12] = 0.0;
  s.P[i4 + NX2 * i12] = s.P[i12 + NX2 * i4] = s.P[i4 + NX2 * i4];
  const PositionEstimate before = s.fixed;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(resolve_ambiguities(s.x.data(), s.P.data(), NX2, 2, 3.0, s.track, s.fixed), -1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "lambda : LD factorization error\n");
  EXPECT_EQ(s.fixed.position, before.position);
}

}  // namespace
}  // namespace kinepost
