// Throughput of the positioning engine in epochs per second, per mode and
// frequency count, on the first hour of the simulator's day-1hz preset
// (1 km static baseline at 1 Hz), held in memory. Reading the files is not
// timed; the epoch supply is the driver's grouping of records by time.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "common/gtime.hpp"
#include "relpos/engine.hpp"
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
      [&](const Solution&) { ++solutions; }, mode, nf, d.base, 10.0 * 0.017453292519943295,
      3.0, instantaneous);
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
  state.counters["epochs/s"] = benchmark::Counter(static_cast<double>(total),
                                                  benchmark::Counter::kIsRate);
  state.SetItemsProcessed(total);
  state.SetLabel(std::string(mode == 0 ? "single" : mode == 1 ? "dgps"
                             : mode == 2 ? "kinematic" : "static") +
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

}  // namespace
}  // namespace kinepost

BENCHMARK_MAIN();
