// Cost of the matrix kit's per-epoch routines at the sizes of the
// double-difference filter: 67 states (position and 2 x 32 ambiguity
// slots), of which a few are active, and the double-difference
// measurements of 10 or 12 satellites; the inverse at the sizes of the
// innovation covariance and of the ambiguity block.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "common/matrix.hpp"
#include "relpos/update_kernel.hpp"

namespace kinepost {
namespace {

struct Problem {
  int n = 67, m = 0;
  std::vector<double> x, P, H, v, R;
};

// active: ambiguity slots in use; the measurements are split over them as
// double differences: three position partials and +1 on one slot each.
Problem filter_problem(int active, int measurements) {
  std::mt19937_64 engine(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Problem p;
  p.m = measurements;
  const int n = p.n, m = p.m;
  p.x.assign(n, 0.0);
  for (int i = 0; i < 3 + active; ++i) p.x[i] = 10.0 + u(engine);
  std::vector<double> G(n * n);
  for (double& g : G) g = u(engine);
  p.P.assign(n * n, 0.0);
  matrix_product("NT", n, n, n, 1.0, G.data(), G.data(), 0.0, p.P.data());
  for (int i = 0; i < n; ++i) p.P[i + n * i] += 1.0;
  p.H.assign(n * m, 0.0);
  for (int k = 0; k < m; ++k) {
    for (int i = 0; i < 3; ++i) p.H[i + n * k] = u(engine);
    p.H[3 + k % active + n * k] = 1.0;
  }
  p.v.assign(m, 0.01);
  p.R.assign(m * m, 1e-4);
  for (int a = 0; a < m; ++a) p.R[a + m * a] = 2e-4;
  return p;
}

// The update over the active states as the filter runs it (the inactive
// ambiguity slots compressed away first): the fast path, and the reference
// form it must equal bit for bit, for scale.
Problem active_problem(int active, int measurements) {
  const Problem full = filter_problem(active - 3, measurements);
  Problem p;
  p.n = active;
  p.m = full.m;
  const int n = p.n, m = p.m;
  p.x.assign(full.x.begin(), full.x.begin() + n);
  p.P.resize(static_cast<std::size_t>(n) * n);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) p.P[i + n * j] = full.P[i + full.n * j];
  p.H.resize(static_cast<std::size_t>(n) * m);
  for (int k = 0; k < m; ++k)
    for (int i = 0; i < n; ++i) p.H[i + n * k] = full.H[i + full.n * k];
  p.v = full.v;
  p.R = full.R;
  return p;
}

void BM_KalmanUpdateKernel(benchmark::State& state) {
  const Problem p =
      active_problem(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  std::vector<double> x_out(p.n), P_out(p.n * p.n);
  UpdateKernel kernel;
  for (auto _ : state) {
    benchmark::DoNotOptimize(kernel.kalman_update(p.x.data(), p.P.data(), p.H.data(), p.v.data(),
                                                  p.R.data(), p.n, p.m, x_out.data(),
                                                  P_out.data()));
    benchmark::ClobberMemory();
  }
}
// active states (position included), measurements
BENCHMARK(BM_KalmanUpdateKernel)->Args({19, 16})->Args({23, 36})->Args({27, 44});

void BM_KalmanUpdateReference(benchmark::State& state) {
  const Problem p =
      active_problem(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  std::vector<double> x_out(p.n), P_out(p.n * p.n);
  for (auto _ : state) {
    benchmark::DoNotOptimize(kalman_update_core(p.x.data(), p.P.data(), p.H.data(), p.v.data(),
                                                p.R.data(), p.n, p.m, x_out.data(), P_out.data()));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_KalmanUpdateReference)->Args({19, 16})->Args({23, 36})->Args({27, 44});

void BM_MatrixInverse(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const Problem p = filter_problem(n, 1);
  std::vector<double> A(n * n), work(n * n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) A[i + n * j] = p.P[i + p.n * j];
  for (auto _ : state) {
    work = A;
    benchmark::DoNotOptimize(matrix_inverse(work.data(), n));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_MatrixInverse)->Arg(3)->Arg(4)->Arg(18)->Arg(36);

}  // namespace
}  // namespace kinepost

BENCHMARK_MAIN();
