// kinepost-cli batch on one machine: 16 one-hour 1 Hz sessions processed in
// kinematic L1+L2 mode, on 1, 2, 4 and 8 workers. Each session is the
// simulator's day-1hz preset (1 km static baseline, about 10 satellites)
// cut to one hour, with its own seed and its own start hour, so the 16 jobs
// read 16 different file pairs as a survey network's batch would.
//
// Reported per worker count: the wall time of the whole batch (the process
// starts, reading, processing and writing of all 16 jobs, as the user waits
// for it), and "speedup", the 1-worker wall time over this one (measured in
// the same program run, so the 1-worker case must run first, as it does in
// registration order). The speed-up is bounded by the cores that are free:
// on a machine shared with other work it flattens early.
//
// The sessions are written once into $KINEPOST_BENCH_CACHE/batch16 (default
// <temp>/kinepost_bench_cache) and reused while their stamp matches.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sim/simulator.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace sim = kinepost::sim;

constexpr int SESSIONS = 16;

fs::path cache_root() {
  if (const char* dir = std::getenv("KINEPOST_BENCH_CACHE"); dir != nullptr && *dir != '\0') {
    return dir;
  }
  return fs::temp_directory_path() / "kinepost_bench_cache";
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The jobs file over the 16 sessions; empty after a simulator failure.
const fs::path& jobs_file() {
  static const fs::path jobs = [] {
    const fs::path dir = cache_root() / "batch16";
    const fs::path stamp = dir / "stamp";
    const std::string stamp_text = "16 x day-1hz 3600 s, seeds 1-16, start hours 0-15\n";
    std::string csv = "rover,navigation,base,output,mode,freq\n";
    const bool cached = fs::exists(stamp) && read_text(stamp) == stamp_text;
    if (!cached) fs::remove_all(dir);
    for (int k = 0; k < SESSIONS; ++k) {
      const fs::path session = dir / ("session" + std::to_string(k));
      sim::SimFiles files;
      if (!cached) {
        sim::Scenario scenario;
        std::string error;
        if (sim::preset_scenario("day-1hz", scenario) != 0) return fs::path();
        scenario.duration_s = 3600.0;
        scenario.start[3] = k;  // one session per hour of the day
        std::fprintf(stderr, "batch bench: simulating session %d into %s\n", k, session.c_str());
        if (sim::simulate(scenario, session.string(), static_cast<std::uint64_t>(k + 1), files,
                          error) != 0) {
          std::fprintf(stderr, "batch bench: %s\n", error.c_str());
          return fs::path();
        }
      }
      const std::string s = session.string();
      csv += s + "/rover.24o," + s + "/rover.24n," + s + "/base.24o," + s +
             "/kinematic.pos,kinematic,l1+l2\n";
    }
    std::ofstream(dir / "jobs.csv", std::ios::binary) << csv;
    if (!cached) std::ofstream(stamp, std::ios::binary) << stamp_text;
    return dir / "jobs.csv";
  }();
  return jobs;
}

// Runs kinepost-cli batch JOBS -j workers with its output discarded;
// returns its exit status (or -1).
int run_batch(const fs::path& jobs, int workers) {
  const std::string program = KINEPOST_CLI_PATH, j = std::to_string(workers), file = jobs.string();
  std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>("batch"),
                             const_cast<char*>(file.c_str()),    const_cast<char*>("-j"),
                             const_cast<char*>(j.c_str()),       nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int error = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

double one_worker_seconds = 0.0;

void BM_Batch16Kinematic(benchmark::State& state) {
  const int workers = static_cast<int>(state.range(0));
  const fs::path& jobs = jobs_file();
  if (jobs.empty()) {
    state.SkipWithError("the sessions could not be simulated");
    return;
  }
  double best = 1e300;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const int status = run_batch(jobs, workers);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    if (status != 0) {
      state.SkipWithError("kinepost-cli batch failed");
      return;
    }
    best = std::min(best, seconds);
  }
  if (workers == 1) one_worker_seconds = best;
  state.counters["best_s"] = best;
  if (one_worker_seconds > 0.0) state.counters["speedup"] = one_worker_seconds / best;
  state.counters["jobs_per_s"] = SESSIONS / best;
  state.SetLabel(std::to_string(SESSIONS) + " x 1 h at 1 Hz, " + std::to_string(workers) +
                 " workers");
}
BENCHMARK(BM_Batch16Kinematic)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
