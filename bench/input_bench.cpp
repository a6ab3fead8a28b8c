// Throughput of the input layers (MB/s of decoded text, one core): the
// Compact RINEX decoder alone on a daily 30 s multi-system file held in
// memory, libarchive's gzip decoding of a plain navigation file and of the
// Compact file, both layers stacked, and a whole read of a Compact RINEX 2
// file through the reader.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "rinex/archive_source.hpp"
#include "rinex/crinex.hpp"
#include "rinex/decoded_input.hpp"
#include "rinex/rinex.hpp"
#include "support/data_dir.hpp"

namespace {

using kinepost::DecodedInput;

constexpr const char* COMPACT_GZ =
    "E1_rinex3_real_stations/ESBC00DNK_2020-177/ESBC00DNK_R_20201770000_01D_30S_MO.crx.gz";
constexpr const char* PLAIN_GZ =
    "E1_rinex3_real_stations/WUHN00CHN_2025-001/BRDC00IGS_R_20250010000_01D_MN.rnx.gz";
constexpr const char* COMPACT_RINEX2 = "E2_rinex3_reader_cases/rinex2_compressed/york0440.15d";

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Everything a source gives, in the reader's block size.
std::size_t drain(kinepost::ByteSource& source, std::vector<char>& block) {
  std::size_t total = 0;
  for (std::size_t got; (got = source.read(block.data(), block.size())) > 0;) total += got;
  return total;
}

std::string gunzipped(const std::string& bytes) {
  const auto source =
      kinepost::decompressed(std::make_unique<kinepost::MemorySource>(bytes), kinepost::Compression::gzip);
  std::string text;
  char block[1 << 16];
  for (std::size_t got; (got = source->read(block, sizeof block)) > 0;) text.append(block, got);
  return text;
}

// Decodes bytes through the layers make stacks on them, once per iteration;
// the rate counts the decoded bytes.
template <typename Make>
void run(benchmark::State& state, const std::string& bytes, Make make) {
  std::vector<char> block(std::size_t{1} << 20);
  std::size_t decoded = 0;
  for (auto _ : state) {
    const std::unique_ptr<kinepost::ByteSource> source = make(std::make_unique<kinepost::MemorySource>(bytes));
    decoded = drain(*source, block);
    benchmark::DoNotOptimize(block.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(decoded));
  state.counters["decoded_MB"] = static_cast<double>(decoded) / 1e6;
}

std::optional<std::string> data(benchmark::State& state, const char* relative) {
  const auto path = kinepost::testing::data_file(relative);
  if (!path) {
    state.SkipWithError("data not found (set KINEPOST_DATA_DIR)");
    return std::nullopt;
  }
  return slurp(path->string());
}

// Compact RINEX 3 text (gunzipped before) to RINEX.
void BM_CompactRinexDecode(benchmark::State& state) {
  if (const auto gz = data(state, COMPACT_GZ)) {
    run(state, gunzipped(*gz),
        [](auto raw) { return kinepost::compact_rinex_decoded(std::move(raw)); });
  }
}

// gzip of a plain navigation file.
void BM_GzipDecode(benchmark::State& state) {
  if (const auto gz = data(state, PLAIN_GZ)) {
    run(state, *gz, [](auto raw) {
      return kinepost::decompressed(std::move(raw), kinepost::Compression::gzip);
    });
  }
}

// gzip alone of the Compact file (the rate counts the Compact text).
void BM_GzipOfCompactDecode(benchmark::State& state) {
  if (const auto gz = data(state, COMPACT_GZ)) {
    run(state, *gz, [](auto raw) {
      return kinepost::decompressed(std::move(raw), kinepost::Compression::gzip);
    });
  }
}

// Both layers as the reader stacks them on the .crx.gz file (the rate
// counts the RINEX text).
void BM_CompactGzipDecode(benchmark::State& state) {
  if (const auto gz = data(state, COMPACT_GZ)) {
    run(state, *gz, [](auto raw) {
      return kinepost::compact_rinex_decoded(
          kinepost::decompressed(std::move(raw), kinepost::Compression::gzip));
    });
  }
}

// A Compact RINEX 1.0 file (RINEX 2, GPS, one day) read by the reader from
// disk; the rate counts the decoded RINEX text.
void BM_ReadCompactRinex2File(benchmark::State& state) {
  const auto path = kinepost::testing::data_file(COMPACT_RINEX2);
  if (!path) {
    state.SkipWithError("data not found (set KINEPOST_DATA_DIR)");
    return;
  }
  std::optional<DecodedInput> input = DecodedInput::open(path->string());
  std::vector<char> block(std::size_t{1} << 20);
  std::size_t decoded = 0;
  for (std::size_t got; input && (got = input->read(block.data(), block.size())) > 0;)
    decoded += got;
  kinepost::ObsList obs;
  kinepost::NavData nav;
  for (auto _ : state) {
    benchmark::DoNotOptimize(kinepost::read_rinex_files({path->string()}, obs, nav));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(decoded));
}

BENCHMARK(BM_CompactRinexDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GzipDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GzipOfCompactDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompactGzipDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadCompactRinex2File)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
