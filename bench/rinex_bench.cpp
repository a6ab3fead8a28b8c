// Parse throughput of the RINEX 2 reader (MB/s, records/s, epochs/s): the
// largest observation file of the shared data read from disk (page cache)
// and from memory, a full-day 30 s file, a broadcast navigation file, a
// six-hour 1 Hz observation file made in memory from the one-hour 1 Hz file
// of AREQ (the hour field of its epoch lines rewritten for each copy), and
// the one-hour 1 Hz pair AREQ + CRO1 from memory; RINEX 3 observation
// files from memory.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "rinex/rinex.hpp"
#include "support/data_dir.hpp"

namespace {

using kinepost::NavData;
using kinepost::ObsList;

constexpr const char* LARGEST_FILE = "C8_areq_cro1_2010015_1Hz_sp3/areq015o.10o";

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void report(benchmark::State& state, std::size_t bytes, int records, int epochs) {
  const auto runs = static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(bytes));
  state.counters["records/s"] = benchmark::Counter(runs * records, benchmark::Counter::kIsRate);
  state.counters["epochs/s"] = benchmark::Counter(runs * epochs, benchmark::Counter::kIsRate);
  state.counters["records"] = records;
}

// One file read through read_rinex_files (stdio blocks from the page cache).
void BM_ReadFile(benchmark::State& state, const char* relative) {
  const auto path = kinepost::testing::data_file(relative);
  if (!path) {
    state.SkipWithError("receiver data not found (set KINEPOST_DATA_DIR)");
    return;
  }
  const std::string name = path->string();
  const std::size_t bytes = slurp(name).size();
  ObsList obs;
  NavData nav;
  int epochs = 0;
  for (auto _ : state) {
    epochs = kinepost::read_rinex_files({name}, obs, nav);
    benchmark::DoNotOptimize(obs.records.data());
  }
  report(state, bytes, obs.count() + nav.count(), epochs);
}

// Texts already in memory through read_rinex_texts.
void read_texts(benchmark::State& state, const std::vector<std::string>& texts) {
  std::vector<std::string_view> views(texts.begin(), texts.end());
  std::size_t bytes = 0;
  for (const std::string& t : texts) bytes += t.size();
  ObsList obs;
  NavData nav;
  int epochs = 0;
  for (auto _ : state) {
    epochs = kinepost::read_rinex_texts(views, obs, nav);
    benchmark::DoNotOptimize(obs.records.data());
  }
  report(state, bytes, obs.count(), epochs);
}

void BM_ReadLargestFileFromMemory(benchmark::State& state) {
  const auto path = kinepost::testing::data_file(LARGEST_FILE);
  if (!path) {
    state.SkipWithError("receiver data not found (set KINEPOST_DATA_DIR)");
    return;
  }
  read_texts(state, {slurp(path->string())});
}

// Six hours at 1 Hz: the body of the one-hour file repeated with the epoch
// lines' hour (19 in the file) set to 12, 13, ... 17 in turn, after the
// file's header.
void BM_ReadSixHours1HzFromMemory(benchmark::State& state) {
  const auto path = kinepost::testing::data_file(LARGEST_FILE);
  if (!path) {
    state.SkipWithError("receiver data not found (set KINEPOST_DATA_DIR)");
    return;
  }
  const std::string text = slurp(path->string());
  const std::size_t body = text.find('\n', text.find("END OF HEADER")) + 1;
  std::string six_hours = text.substr(0, body);
  const std::string tag = "\n 10  1 15 19 ";
  for (int hour = 12; hour < 18; ++hour) {
    std::string copy = text.substr(body - 1);  // from the header's last line end
    char replacement[32];
    std::snprintf(replacement, sizeof replacement, "\n 10  1 15 %2d ", hour);
    for (std::size_t at = copy.find(tag); at != std::string::npos; at = copy.find(tag, at + 1)) {
      copy.replace(at, tag.size(), replacement);
    }
    six_hours += copy.substr(1);
  }
  read_texts(state, {six_hours});
}

// The two 1 Hz stations of one hour, AREQ and CRO1, read as one run from
// memory: the merge of two files' records into one list.
void BM_ReadOneHourPairFromMemory(benchmark::State& state) {
  const auto areq = kinepost::testing::data_file(LARGEST_FILE);
  const auto cro1 = kinepost::testing::data_file("C8_areq_cro1_2010015_1Hz_sp3/cro1015o.10o");
  if (!areq || !cro1) {
    state.SkipWithError("receiver data not found (set KINEPOST_DATA_DIR)");
    return;
  }
  read_texts(state, {slurp(areq->string()), slurp(cro1->string())});
}

// A RINEX 3 observation file from memory (plain text; target: 250 MB/s or
// more on one core).
void BM_ReadRinex3FromMemory(benchmark::State& state, const char* relative) {
  const auto path = kinepost::testing::data_file(relative);
  if (!path) {
    state.SkipWithError("receiver data not found (set KINEPOST_DATA_DIR)");
    return;
  }
  read_texts(state, {slurp(path->string())});
}

BENCHMARK_CAPTURE(BM_ReadFile, largest_obs_1Hz_areq, LARGEST_FILE)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadFile, obs_30s_day_scoa, "C5_iberia_2008148_sp3/scoa1480.08o")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadFile, obs_30s_day_usno, "C1_usno_2005020_nav_sp3/usno0200.05o")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadFile, nav_brdc0300, "B1_ebre_bell_115km_2002030/brdc0300.02n")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadLargestFileFromMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadSixHours1HzFromMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadOneHourPairFromMemory)->Unit(benchmark::kMillisecond);
// GPS, Galileo and QZSS at 1 Hz, 10-17 codes a satellite.
BENCHMARK_CAPTURE(BM_ReadRinex3FromMemory, rinex3_1Hz_mosaic,
                  "E1_rinex3_real_stations/SEPT_mosaic_2021-265_1Hz/SEPT265G.21O")
    ->Unit(benchmark::kMillisecond);
// Five systems, up to 48 codes a satellite (lines of 700 characters).
BENCHMARK_CAPTURE(BM_ReadRinex3FromMemory, rinex3_5sys_spirent,
                  "E4_sim_static_spirent_GERCQI/iono-none_tropo-none/Spirent_RINEX_MO.obs")
    ->Unit(benchmark::kMillisecond);
// Seven systems, 30 s, RINEX 3.04 of a station.
BENCHMARK_CAPTURE(BM_ReadRinex3FromMemory, rinex3_station_acor,
                  "E2_rinex3_reader_cases/hatanaka_pairs/ACOR00ESP_R_20213550000_01D_30S_MO.rnx")
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
