// Fuzz target: the RINEX reader on one arbitrary file, read once as it is
// and once as both halves of a rover/navigation pair.
//
// Besides memory errors and undefined behaviour it checks what the reader
// promises its callers: records in epoch order (sorted by time), receiver
// numbers of the files read, and observation values that are finite and
// not below the "absent" threshold. A broken promise aborts as a finding.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "common/gtime.hpp"
#include "rinex/rinex.hpp"
#include "rinex_checks.hpp"

using kinepost_fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  kinepost::ObsList obs;
  kinepost::NavData nav;
  check(obs, kinepost::read_rinex_texts({text}, obs, nav), 1);
  const std::size_t half = size / 2;
  check(obs, kinepost::read_rinex_texts({text.substr(0, half), text.substr(half)}, obs, nav), 2);
  return 0;
}
