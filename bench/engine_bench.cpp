// Throughput of the positioning engine in epochs per second, per mode and
// frequency count, on the first hour of the simulator's day-1hz preset
// (1 km static baseline at 1 Hz), held in memory. Reading the files is not
// timed; the epoch supply is the driver's grouping of records by time.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>
#include <unistd.h>

#include "common/gtime.hpp"
#include "relpos/engine.hpp"
#include "relpos/lambda.hpp"
#include "rinex/rinex.hpp"
#include "sim/simulator.hpp"

namespace kinepost {
namespace {

struct SliceData {
  ObsList obs;
  NavData nav;
  double base[3] = {0.0, 0.0, 0.0};
  bool ok = false;
};

// Reads the base position from the APPROX POSITION XYZ header line.
bool read_base_position(const std::string& path, double* xyz) {
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return false;
  char line[256];
  bool found = false;
  while (std::fgets(line, sizeof line, f)) {
    if (std::string(line).find("APPROX POSITION XYZ") != std::string::npos) {
      found = std::sscanf(line, "%lf %lf %lf", &xyz[0], &xyz[1], &xyz[2]) == 3;
      break;
    }
  }
  std::fclose(f);
  return found;
}

const SliceData& slice() {
  static SliceData data = [] {
    SliceData d;
    sim::Scenario s;
    if (sim::preset_scenario("day-1hz", s) != 0) return d;
    s.duration_s = 3600.0;
    const auto dir = std::filesystem::temp_directory_path() /
                     ("kinepost_engine_bench_" + std::to_string(::getpid()));
    sim::SimFiles files;
    std::string error;
    if (sim::simulate(s, dir.string(), 1, files, error) == 0 &&
        read_rinex_files({files.rover_obs, files.navigation, files.base_obs}, d.obs, d.nav) > 0 &&
        read_base_position(files.base_obs, d.base)) {
      d.ok = true;
    } else {
      std::fprintf(stderr, "engine bench: simulation failed: %s\n", error.c_str());
    }
    std::filesystem::remove_all(dir);
    return d;
  }();
  return data;
}

// One pass of the engine over the slice; returns the number of solutions.
int run_pass(const SliceData& d, int mode, int nf, int instantaneous, long& epochs) {
  std::size_t next = 0;
  int solutions = 0;
  epochs = 0;
  const auto& r = d.obs.records;
  run_engine(
      [&](const ObsRecord** first, const NavData** nav) {
        if (next >= r.size()) return 0;
        std::size_t end = next + 1;
        while (end < r.size() &&
               std::fabs(time_diff_seconds(r[end].time, r[next].time)) <= EPOCH_TOLERANCE) {
          ++end;
        }
        *first = &r[next];
        *nav = &d.nav;
        const int n = static_cast<int>(end - next);
        next = end;
        ++epochs;
        return n;
      },
      [&](const Solution&) { ++solutions; }, mode, nf, d.base, 10.0 * 0.017453292519943295, 3.0,
      instantaneous);
  return solutions;
}

// Arguments: mode, frequency count, instantaneous flag.
void BM_Engine(benchmark::State& state) {
  const SliceData& d = slice();
  if (!d.ok) {
    state.SkipWithError("simulated data not available");
    return;
  }
  const int mode = static_cast<int>(state.range(0));
  const int nf = static_cast<int>(state.range(1));
  const int instantaneous = static_cast<int>(state.range(2));
  long epochs = 0;
  long total = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(run_pass(d, mode, nf, instantaneous, epochs));
    total += epochs;
  }
  state.counters["epochs/s"] =
      benchmark::Counter(static_cast<double>(total), benchmark::Counter::kIsRate);
  state.SetItemsProcessed(total);
  state.SetLabel(std::string(mode == 0   ? "single"
                             : mode == 1 ? "dgps"
                             : mode == 2 ? "kinematic"
                                         : "static") +
                 (nf == 2 ? " L1+L2" : " L1") + (instantaneous ? " instantaneous" : ""));
}

BENCHMARK(BM_Engine)
    ->ArgNames({"mode", "nf", "inst"})
    ->Args({0, 1, 0})
    ->Args({1, 1, 0})
    ->Args({1, 2, 0})
    ->Args({2, 1, 0})
    ->Args({2, 2, 0})
    ->Args({2, 2, 1})
    ->Args({3, 1, 0})
    ->Args({3, 2, 0})
    ->Unit(benchmark::kMillisecond);

// Integer ambiguity search on float ambiguities with the correlation of
// carrier-phase double differences: Q = G diag(d) G' with G a random
// unimodular integer matrix (unit lower times unit upper triangular factors
// with entries -1 to 1) and conditional variances from 0.002 to 0.06
// cycles^2, float values within 20 cycles.
struct AmbiguityProblem {
  std::vector<double> a, Q;
};

std::vector<AmbiguityProblem> ambiguity_problems(int n, int count) {
  std::mt19937_64 rng(20261221);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::uniform_int_distribution<int> ui(-1, 1);
  std::vector<AmbiguityProblem> problems;
  const auto at = [n](int i, int j) { return static_cast<std::size_t>(i + n * j); };
  for (int p = 0; p < count; ++p) {
    std::vector<double> Lf(at(0, n), 0.0), Uf(at(0, n), 0.0), G(at(0, n), 0.0), d(n);
    for (int i = 0; i < n; ++i) {
      Lf[at(i, i)] = Uf[at(i, i)] = 1.0;
      for (int j = 0; j < i; ++j) {
        Lf[at(i, j)] = ui(rng);
        Uf[at(j, i)] = ui(rng);
      }
      d[i] = 0.002 * std::pow(10.0, 1.5 * (u(rng) + 1.0) / 2.0);
    }
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j) {
        for (int k = 0; k < n; ++k) G[at(i, j)] += Lf[at(i, k)] * Uf[at(k, j)];
      }
    }
    AmbiguityProblem q{std::vector<double>(n), std::vector<double>(at(0, n), 0.0)};
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j <= i; ++j) {
        double sum = 0.0;
        for (int k = 0; k < n; ++k) sum += G[at(i, k)] * d[k] * G[at(j, k)];
        q.Q[at(i, j)] = q.Q[at(j, i)] = sum;
      }
      q.a[i] = 20.0 * u(rng);
    }
    problems.push_back(std::move(q));
  }
  return problems;
}

// Arguments: ambiguity count, reuse of a workspace (1) or the form that
// sets up its work arrays at every call (0).
void BM_LambdaSearch(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const bool reuse = state.range(1) != 0;
  const std::vector<AmbiguityProblem> problems = ambiguity_problems(n, 64);
  LambdaWorkspace work;
  std::vector<double> candidates(2 * static_cast<std::size_t>(n));
  double s[2];
  std::size_t next = 0;
  for (auto _ : state) {
    const AmbiguityProblem& p = problems[next++ % problems.size()];
    const int status = reuse
                           ? lambda_search(n, 2, p.a.data(), p.Q.data(), candidates.data(), s, work)
                           : lambda_search(n, 2, p.a.data(), p.Q.data(), candidates.data(), s);
    benchmark::DoNotOptimize(status);
    benchmark::DoNotOptimize(candidates.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(reuse ? "workspace" : "per-call arrays");
}

BENCHMARK(BM_LambdaSearch)
    ->ArgNames({"n", "reuse"})
    ->Args({8, 1})
    ->Args({14, 0})
    ->Args({14, 1})
    ->Args({18, 1});

}  // namespace
}  // namespace kinepost

BENCHMARK_MAIN();
