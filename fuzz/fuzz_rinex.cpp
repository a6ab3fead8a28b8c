// Fuzz target: the RINEX reader on one arbitrary file, read once as it is
// and once as both halves of a rover/navigation pair.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "rinex/rinex.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  kinepost::ObsList obs;
  kinepost::NavData nav;
  kinepost::read_rinex_texts({text}, obs, nav);
  const std::size_t half = size / 2;
  kinepost::read_rinex_texts({text.substr(0, half), text.substr(half)}, obs, nav);
  return 0;
}
