// Whole runs, as a user starts them: postprocess_files from the RINEX files
// on disk to a solution file on disk, in every positioning mode, on a 1 km
// static baseline at 1 Hz with about 10 satellites in view (the simulator's
// day-1hz preset cut to 1 h, 6 h and 24 h); and the same day simulated with
// GPS, Galileo and BeiDou (RINEX 3, 25 to 30 satellites in view, 1 h and
// 24 h): single point with G+E+C and with GPS alone on the same files, and
// kinematic L1+L2 with ProcOptions::systems = G+E+C (the engine uses the
// systems it supports in that mode). The base position is not given,
// so every relative run also averages the base receiver's single-point
// solutions first, as the driver does for a user who leaves it empty.
//
// Reported per run: epochs/s (rover epochs over wall time, reading and
// writing included), records/s, and the peak resident memory of the run
// measured in a child process (VmHWM), beside the bytes of the
// observation records it holds (records x sizeof(ObsRecord)). Parse
// throughput (MB/s, records/s) of the reader on the same files and on the
// largest real observation files of the shared data.
//
// The simulated files are written once into $KINEPOST_BENCH_CACHE (default
// <temp>/kinepost_bench_cache) and reused by later runs; a folder is only
// trusted when its completion stamp names the same scenario and seed.
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <utility>
#include <string>
#include <system_error>
#include <vector>

#include "common/frontend.hpp"
#include "common/records.hpp"
#include "postproc/driver.hpp"
#include "rinex/rinex.hpp"
#include "sim/simulator.hpp"
#include "support/data_dir.hpp"

namespace kinepost {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t SEED = 1;

struct DataSet {
  sim::SimFiles files;
  int epochs = 0;            // rover epochs (1 Hz)
  std::uintmax_t bytes = 0;  // rover + navigation + base file sizes
  bool ok = false;
  std::string error;
};

// The simulated constellations of a data set: GPS alone (RINEX 2, as the
// golden files), or GPS + Galileo + BeiDou (RINEX 3).
enum class Constellations { Gps, Gec };

fs::path cache_root() {
  if (const char* dir = std::getenv("KINEPOST_BENCH_CACHE"); dir != nullptr && *dir != '\0') {
    return dir;
  }
  return fs::temp_directory_path() / "kinepost_bench_cache";
}

std::string stamp_text(int hours, Constellations c) {
  return std::string(c == Constellations::Gec ? "day-1hz systems G,E,C rinex 3" : "day-1hz") +
         " duration " + std::to_string(hours * 3600) + " s seed " + std::to_string(SEED) + "\n";
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The simulated day cut to the given hours, simulated on first use.
const DataSet& data_set(int hours, Constellations constellations = Constellations::Gps) {
  static std::map<std::pair<int, Constellations>, DataSet> sets;
  const auto key = std::make_pair(hours, constellations);
  auto found = sets.find(key);
  if (found != sets.end()) return found->second;
  DataSet& d = sets[key];
  const bool gec = constellations == Constellations::Gec;
  const fs::path dir =
      cache_root() / ((gec ? "day1hz_gec_" : "day1hz_") + std::to_string(hours) + "h");
  const fs::path stamp = dir / "complete.txt";
  sim::Scenario scenario;
  if (sim::preset_scenario("day-1hz", scenario) != 0) {
    d.error = "no day-1hz preset";
    return d;
  }
  scenario.duration_s = hours * 3600.0;
  if (gec) {
    scenario.systems = {GnssSystem::Gps, GnssSystem::Galileo, GnssSystem::BeiDou};
    scenario.rinex_version = 3;
  }
  d.files = sim::simulation_file_names(scenario, dir.string());
  if (!fs::exists(stamp) || read_text(stamp) != stamp_text(hours, constellations)) {
    std::error_code ec;
    fs::remove_all(dir, ec);
    std::fprintf(stderr, "run bench: simulating %d h at 1 Hz%s into %s\n", hours,
                 gec ? " (G+E+C)" : "", dir.c_str());
    if (sim::simulate(scenario, dir.string(), SEED, d.files, d.error) != 0) return d;
    std::ofstream(stamp, std::ios::binary) << stamp_text(hours, constellations);
  }
  d.epochs = hours * 3600;
  d.bytes = fs::file_size(d.files.rover_obs) + fs::file_size(d.files.navigation) +
            fs::file_size(d.files.base_obs);
  d.ok = true;
  return d;
}

struct ModeCase {
  const char* name;
  int mode;
  int frequency_count;
  int solution_type;
  Constellations data = Constellations::Gps;
  int systems = SYSTEMS_GPS_ONLY;
};

constexpr int SYSTEMS_GEC = system_bit(GnssSystem::Gps) | system_bit(GnssSystem::Galileo) |
                            system_bit(GnssSystem::BeiDou);

const ModeCase MODES[] = {
    {"single", 0, 1, 0},
    {"dgps", 1, 2, 0},
    {"kinematic_l1", 2, 1, 0},
    {"kinematic_l1l2", 2, 2, 0},
    {"static_l1l2", 3, 2, 0},
    {"combined_kinematic_l1l2", 2, 2, 2},
    // On the G+E+C day.
    {"gec_single", 0, 1, 0, Constellations::Gec, SYSTEMS_GEC},
    {"gec_single_gps_only", 0, 1, 0, Constellations::Gec, SYSTEMS_GPS_ONLY},
    {"gec_kinematic_l1l2", 2, 2, 0, Constellations::Gec, SYSTEMS_GEC},
};

// The spans each case runs on.
std::vector<int> hours_of(const ModeCase& c) {
  if (c.data == Constellations::Gec) return {1, 24};
  return {1, 6, 24};
}

std::vector<std::string> inputs_of(const DataSet& d, const ModeCase& c) {
  std::vector<std::string> inputs{d.files.rover_obs, d.files.navigation};
  if (c.mode != 0) inputs.push_back(d.files.base_obs);
  return inputs;
}

ProcOptions options_of(const ModeCase& c) {
  ProcOptions options;
  options.mode = c.mode;
  options.frequency_count = c.frequency_count;
  options.solution_type = c.solution_type;
  options.systems = c.systems;
  return options;
}

// Messages are kept quiet; progress never aborts.
FrontEnd quiet_front_end() {
  return FrontEnd{[](const std::string&) {}, [](int) { return 0; }};
}

// Solution lines (not "%" header lines) of a written file.
long solution_lines(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return -1;
  long lines = 0;
  bool at_start = true, header = false;
  char buffer[1 << 16];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) {
    for (std::size_t k = 0; k < n; ++k) {
      if (at_start) header = buffer[k] == '%';
      at_start = buffer[k] == '\n';
      if (at_start && !header) ++lines;
    }
  }
  std::fclose(f);
  return lines;
}

struct ChildRun {
  int status = -100;
  long peak_kb = 0;   // peak resident memory of the child at its end
  long start_kb = 0;  // ... and at its start, before reading anything
};

constexpr const char* CHILD_FLAG = "--kinepost-measure-run";

// One whole run in a fresh process (this program started again with
// CHILD_FLAG), so that its peak resident memory is the run's own and not
// the benchmark process's: the child reports its peak resident memory at
// its start and after postprocess_files through a pipe.
ChildRun run_in_child(std::size_t mode_index, int hours, const std::string& output) {
  ChildRun result;
  int fds[2];
  if (pipe(fds) != 0) return result;
  const std::string mode = std::to_string(mode_index), span = std::to_string(hours),
                    fd = std::to_string(fds[1]);
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return result;
  }
  if (pid == 0) {
    close(fds[0]);
    char* const argv[] = {const_cast<char*>("bench_run"),
                          const_cast<char*>(CHILD_FLAG),
                          const_cast<char*>(mode.c_str()),
                          const_cast<char*>(span.c_str()),
                          const_cast<char*>(output.c_str()),
                          const_cast<char*>(fd.c_str()),
                          nullptr};
    execv("/proc/self/exe", argv);
    _exit(127);
  }
  close(fds[1]);
  ChildRun r;
  const ssize_t got = read(fds[0], &r, sizeof r);
  close(fds[0]);
  int wait_status = 0;
  waitpid(pid, &wait_status, 0);
  if (got == static_cast<ssize_t>(sizeof r)) result = r;
  return result;
}

// Peak resident memory of this process image (kB): VmHWM of
// /proc/self/status. Unlike getrusage's ru_maxrss it starts afresh at exec,
// so it does not include the memory of the benchmark process this child
// was forked from. -1 when unreadable.
long peak_resident_kb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

// The child's side: argv = {name, CHILD_FLAG, mode index, hours, output, fd}.
int child_main(char** argv) {
  ChildRun r;
  r.start_kb = peak_resident_kb();
  const std::size_t mode_index = std::strtoul(argv[2], nullptr, 10);
  const int hours = std::atoi(argv[3]);
  const int fd = std::atoi(argv[5]);
  if (mode_index < std::size(MODES)) {
    const DataSet& d = data_set(hours, MODES[mode_index].data);
    if (d.ok) {
      ScopedFrontEnd front_end(quiet_front_end());
      r.status = postprocess_files(options_of(MODES[mode_index]), inputs_of(d, MODES[mode_index]),
                                   argv[4]);
    }
  }
  r.peak_kb = peak_resident_kb();
  const ssize_t written = write(fd, &r, sizeof r);
  return written == static_cast<ssize_t>(sizeof r) ? 0 : 1;
}

long record_count(const std::vector<std::string>& inputs) {
  ObsList obs;
  NavData nav;
  read_rinex_files(inputs, obs, nav);
  return obs.count();
}

// postprocess_files timed in this process; the peak memory of one more run
// in a child.
void BM_Run(benchmark::State& state, std::size_t mode_index, int hours) {
  const ModeCase& c = MODES[mode_index];
  const DataSet& d = data_set(hours, c.data);
  if (!d.ok) {
    state.SkipWithError(("simulation failed: " + d.error).c_str());
    return;
  }
  const ProcOptions options = options_of(c);
  const std::vector<std::string> inputs = inputs_of(d, c);
  const std::string output =
      (cache_root() / ("out_" + std::string(c.name) + "_" + std::to_string(hours) + "h.pos"))
          .string();
  ScopedFrontEnd front_end(quiet_front_end());
  int status = 0;
  for (auto _ : state) {
    status = postprocess_files(options, inputs, output);
    if (status != RUN_OK) break;
  }
  if (status != RUN_OK) {
    state.SkipWithError(("postprocess_files returned " + std::to_string(status)).c_str());
    return;
  }
  const long lines = solution_lines(output);
  const ChildRun child = run_in_child(mode_index, hours, output);
  const long records = record_count(inputs);
  const double runs = static_cast<double>(state.iterations());
  std::uintmax_t bytes = 0;
  for (const std::string& path : inputs) bytes += fs::file_size(path);
  state.SetBytesProcessed(static_cast<std::int64_t>(runs * static_cast<double>(bytes)));
  state.counters["epochs/s"] = benchmark::Counter(runs * d.epochs, benchmark::Counter::kIsRate);
  state.counters["records/s"] = benchmark::Counter(runs * records, benchmark::Counter::kIsRate);
  state.counters["solutions"] = static_cast<double>(lines);
  state.counters["records"] = static_cast<double>(records);
  const double record_mb = static_cast<double>(records) * sizeof(ObsRecord) / 1048576.0;
  state.counters["records_MB"] = record_mb;
  if (child.status == RUN_OK) {
    state.counters["peak_MB"] = child.peak_kb / 1024.0;
    state.counters["peak/records"] = child.peak_kb / 1024.0 / record_mb;
    state.counters["start_MB"] = child.start_kb / 1024.0;
  } else {
    state.SetLabel("peak memory not measured: child run returned " + std::to_string(child.status));
    return;
  }
  state.SetLabel(std::to_string(hours) + " h, " + std::to_string(d.epochs) + " epochs" +
                 (c.data == Constellations::Gec ? ", G+E+C day" : ""));
}

void report_parse(benchmark::State& state, std::uintmax_t bytes, long records) {
  const double runs = static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(runs * static_cast<double>(bytes)));
  state.counters["records/s"] = benchmark::Counter(runs * records, benchmark::Counter::kIsRate);
  state.counters["records"] = static_cast<double>(records);
}

// read_rinex_files on the rover, navigation and base files of a data set.
void BM_ParseSimulated(benchmark::State& state, int hours) {
  const DataSet& d = data_set(hours);
  if (!d.ok) {
    state.SkipWithError(("simulation failed: " + d.error).c_str());
    return;
  }
  long records = 0;
  for (auto _ : state) {
    ObsList obs;
    NavData nav;
    read_rinex_files({d.files.rover_obs, d.files.navigation, d.files.base_obs}, obs, nav);
    records = obs.count();
    benchmark::DoNotOptimize(obs.records.data());
  }
  report_parse(state, d.bytes, records);
  state.SetLabel(std::to_string(hours) + " h base + rover");
}

// The largest real observation files of the shared data (by size).
std::vector<fs::path> largest_real_files(std::size_t count) {
  std::vector<fs::path> files;
  const auto dir = testing::shared_data_dir();
  if (!dir) return files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(*dir, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    const std::string ext = it->path().extension().string();
    if (it->is_regular_file() && ext.size() == 4 && (ext[3] == 'o' || ext[3] == 'O') &&
        std::isdigit(static_cast<unsigned char>(ext[1])) &&
        std::isdigit(static_cast<unsigned char>(ext[2]))) {
      files.push_back(it->path());
    }
  }
  std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
    return fs::file_size(a) > fs::file_size(b);
  });
  if (files.size() > count) files.resize(count);
  return files;
}

void BM_ParseReal(benchmark::State& state, const fs::path& path) {
  long records = 0;
  for (auto _ : state) {
    ObsList obs;
    NavData nav;
    read_rinex_files({path.string()}, obs, nav);
    records = obs.count();
    benchmark::DoNotOptimize(obs.records.data());
  }
  report_parse(state, fs::file_size(path), records);
  state.SetLabel(path.filename().string());
}

// Registration: 1 h runs are repeated as the library decides; 6 h and 24 h
// runs once each (seconds of work apiece).
void register_benchmarks() {
  for (int hours : {1, 6, 24}) {
    benchmark::RegisterBenchmark(("BM_ParseSimulated/" + std::to_string(hours) + "h").c_str(),
                                 BM_ParseSimulated, hours)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(hours == 1 ? 10 : (hours == 6 ? 3 : 1));
  }
  for (const fs::path& path : largest_real_files(3)) {
    benchmark::RegisterBenchmark(("BM_ParseReal/" + path.filename().string()).c_str(), BM_ParseReal,
                                 path)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  for (int hours : {1, 6, 24}) {
    for (std::size_t m = 0; m < std::size(MODES); ++m) {
      const std::vector<int> spans = hours_of(MODES[m]);
      if (std::find(spans.begin(), spans.end(), hours) == spans.end()) continue;
      auto* b = benchmark::RegisterBenchmark(
          ("BM_Run/" + std::string(MODES[m].name) + "/" + std::to_string(hours) + "h").c_str(),
          BM_Run, m, hours);
      b->Unit(benchmark::kMillisecond)->UseRealTime();
      if (hours > 1) b->Iterations(1);
    }
  }
}

}  // namespace
}  // namespace kinepost

int main(int argc, char** argv) {
  if (argc == 6 && std::string(argv[1]) == kinepost::CHILD_FLAG) {
    return kinepost::child_main(argv);
  }
  // Writes the simulated days into the cache (for the end-to-end runs of
  // scripts/bench.sh), prints sizeof(ObsRecord) and the three folders, and
  // ends.
  if (argc == 2 && std::string(argv[1]) == "--prepare-data") {
    std::printf("%zu\n", sizeof(kinepost::ObsRecord));
    for (int hours : {1, 6, 24}) {
      const kinepost::DataSet& d = kinepost::data_set(hours);
      if (!d.ok) {
        std::fprintf(stderr, "run bench: simulation of %d h failed: %s\n", hours, d.error.c_str());
        return 1;
      }
      std::printf("%s\n", kinepost::fs::path(d.files.rover_obs).parent_path().c_str());
    }
    return 0;
  }
  kinepost::register_benchmarks();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
