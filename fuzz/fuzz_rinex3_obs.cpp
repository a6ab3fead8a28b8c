// Fuzz target: the RINEX 3/4 observation reader. The first byte chooses how
// the rest is read: 0-3 as the body after one of four fixed headers (GPS
// only; five systems with scale factors and GLONASS channels; BeiDou time;
// RINEX 4.00 in GLONASS time), so that the fuzzer works on epochs and
// satellite lines at once; any other value as a whole file, once alone and
// once as both halves of a rover/navigation pair.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "rinex/rinex.hpp"
#include "rinex_checks.hpp"

namespace {

std::string header_line(std::string text, const char* label) {
  text.resize(60, ' ');
  return text + label + "\n";
}

std::string header(int variant) {
  const char* version = variant == 3 ? "4.00" : "3.05";
  const char* scale = variant == 2 ? "BDT" : variant == 3 ? "GLO" : "GPS";
  std::string h = header_line(std::string("     ") + version + "           OBSERVATION DATA    M",
                              "RINEX VERSION / TYPE");
  h += header_line("G    8 C1C L1C D1C S1C C2W L2W C2L L2L", "SYS / # / OBS TYPES");
  if (variant >= 1) {
    h += header_line("R    6 C1C L1C C2P L2P C2C L2C", "SYS / # / OBS TYPES");
    h += header_line("E   14 C1C L1C S1C C5Q L5Q S5Q C7Q L7Q S7Q C8Q L8Q S8Q C6C",
                     "SYS / # / OBS TYPES");
    h += header_line("       L6C", "SYS / # / OBS TYPES");
    h += header_line("C    6 C2I L2I C7I L7I C6I L6I", "SYS / # / OBS TYPES");
    h += header_line("J    4 C1C L1C C2L L2L", "SYS / # / OBS TYPES");
    h += header_line("S    2 C1C L1C", "SYS / # / OBS TYPES");
    h += header_line("G   10   2 L1C L2W", "SYS / SCALE FACTOR");
    h += header_line("R  100", "SYS / SCALE FACTOR");
    h += header_line("  3 R01  1 R02 -4 R24  6", "GLONASS SLOT / FRQ #");
    h += header_line("G L2L -0.25000   2 G01 G05", "SYS / PHASE SHIFT");
  }
  h += header_line(std::string("  2021    12    21     0     0    0.0000000     ") + scale,
                   "TIME OF FIRST OBS");
  return h + header_line("", "END OF HEADER");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  kinepost::ObsList obs;
  kinepost::NavData nav;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] < 4) {
    const std::string text = header(data[0]) + std::string(rest);
    kinepost_fuzz::check(obs, kinepost::read_rinex_texts({text}, obs, nav), 1);
    return 0;
  }
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  kinepost_fuzz::check(obs, kinepost::read_rinex_texts({text}, obs, nav), 1);
  const std::size_t half = size / 2;
  kinepost_fuzz::check(
      obs, kinepost::read_rinex_texts({text.substr(0, half), text.substr(half)}, obs, nav), 2);
  return 0;
}
