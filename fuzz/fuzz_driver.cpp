// Fuzz target: a whole run of the driver (reading, checks, reference
// averaging, engine passes, combination, writers) on fuzzed input files.
//
// Input layout: two option bytes, an optional systems byte, then up to
// three texts separated by NUL bytes: the rover observation file, the
// reference observation file and a navigation file. Without a NUL the rest
// is split in the middle into rover and reference. The run always reads the
// navigation file named by KINEPOST_FUZZ_NAV as well (scripts/fuzz.sh sets a
// real one whose ephemerides match the seed observations, so fuzzed epochs
// reach the positioning engine); a fuzzed navigation text adds its
// ephemerides to it.
//
// First option byte: bits 0-1 mode (single, DGPS, kinematic, static), bit 2
// L1 or L1+L2, bits 3-4 solution type (forward, backward, combined), bits
// 5-6 output form (lat/lon/height, ECEF, NMEA GGA), bit 7 degrees-minutes-
// seconds and calendar time with UTC. Second option byte: bit 0
// instantaneous ambiguity resolution, bit 1 float only (ratio threshold 0),
// bits 2-4 elevation mask 0, 5, ... 35 degrees, bits 5-6 time decimals 0-3,
// bit 7 a comma as field separator. Systems byte: present when the third
// byte has bit 7 set (no RINEX text starts with such a byte, so inputs with
// two option bytes keep their meaning and run GPS alone); bits 0-4 choose
// the systems (ProcOptions::systems: G R E C J), none of them GPS alone.
//
// Every solution line the run writes is checked for non-finite numbers
// ("nan", "inf"); a run that prints one aborts the fuzzer as a finding.
// KINEPOST_FUZZ_OUTPUT_CHECK=0 turns that check off, to hunt for crashes
// while a known false output is still being fixed.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/frontend.hpp"
#include "common/records.hpp"
#include "postproc/driver.hpp"

namespace {

bool write_file(const std::string& path, std::string_view text) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && ok;
}

std::string read_file(const std::string& path) {
  std::string text;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    char block[4096];
    std::size_t got = 0;
    while ((got = std::fread(block, 1, sizeof block, f)) > 0) text.append(block, got);
    std::fclose(f);
  }
  return text;
}

// A solution line (not a "%" header line) holding "nan" or "inf" in any
// spelling is a false result: no such number is a position.
void check_output(const std::string& text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + begin, end - begin);
    if (!line.empty() && line[0] != '%') {
      std::string lower(line);
      for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      if (lower.find("nan") != std::string::npos || lower.find("inf") != std::string::npos) {
        std::fprintf(stderr, "non-finite number in a solution line: %.*s\n",
                     static_cast<int>(line.size()), line.data());
        std::abort();
      }
    }
    begin = end + 1;
  }
}

bool output_check_enabled() {
  const char* setting = std::getenv("KINEPOST_FUZZ_OUTPUT_CHECK");
  return setting == nullptr || std::strcmp(setting, "0") != 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const kinepost::ScopedFrontEnd quiet({[](const std::string&) {}, [](int) { return 0; }});
  if (size < 3) return 0;
  const std::uint8_t flags = data[0];
  const std::uint8_t more = data[1];
  const bool systems_given = (data[2] & 0x80) != 0;
  const int systems = systems_given ? (data[2] & kinepost::SYSTEMS_ALL) : 0;
  const std::size_t skip = systems_given ? 3 : 2;
  std::string_view body(reinterpret_cast<const char*>(data + skip), size - skip);
  std::vector<std::string_view> parts;
  for (int k = 0; k < 2; ++k) {
    const std::size_t cut = body.find('\0');
    if (cut == std::string_view::npos) break;
    parts.push_back(body.substr(0, cut));
    body.remove_prefix(cut + 1);
  }
  parts.push_back(body);
  if (parts.size() == 1) {
    const std::string_view whole = parts[0];
    parts = {whole.substr(0, whole.size() / 2), whole.substr(whole.size() / 2)};
  }

  const std::string stem = "/tmp/kinepost-fuzz-run-" + std::to_string(getpid());
  const std::string rover_path = stem + ".rov", base_path = stem + ".bas", nav_path = stem + ".nav",
                    out_path = stem + ".pos";
  if (!write_file(rover_path, parts[0]) || !write_file(base_path, parts[1])) return 0;
  const bool fuzzed_nav = parts.size() > 2;
  if (fuzzed_nav && !write_file(nav_path, parts[2])) return 0;
  const char* nav_env = std::getenv("KINEPOST_FUZZ_NAV");

  kinepost::ProcOptions options;
  options.mode = flags & 0x03;
  options.frequency_count = (flags & 0x04) ? 2 : 1;
  options.solution_type = ((flags >> 3) & 0x03) % 3;
  options.output_format = ((flags >> 5) & 0x03) % 3;
  options.lat_lon_dms = (flags >> 7) & 1;
  options.time_calendar = (flags >> 7) & 1;
  options.time_utc = (flags >> 7) & 1;
  options.instantaneous_ar = more & 1;
  options.validation_threshold = (more & 2) ? 0.0 : 3.0;
  options.elevation_mask_deg = 5.0 * ((more >> 2) & 7);
  options.time_decimals = (more >> 5) & 3;
  options.field_separator = (more & 0x80) ? "," : " ";
  options.systems = systems != 0 ? systems : kinepost::SYSTEMS_GPS_ONLY;
  std::vector<std::string> inputs{rover_path, nav_env ? std::string(nav_env) : nav_path};
  if (options.mode >= 1) inputs.push_back(base_path);
  if (fuzzed_nav && nav_env) inputs.push_back(nav_path);
  static const bool check_enabled = output_check_enabled();
  if (kinepost::postprocess_files(options, inputs, out_path) == kinepost::RUN_OK && check_enabled) {
    check_output(read_file(out_path));
  }
  for (const std::string& path : {out_path, rover_path, base_path, nav_path})
    std::remove(path.c_str());
  return 0;
}
