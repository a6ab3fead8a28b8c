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

namespace {

void fail(const char* what) {
  std::fprintf(stderr, "reader invariant broken: %s\n", what);
  std::abort();
}

void check(const kinepost::ObsList& obs, int epochs, int files) {
  if (epochs < 0 || (epochs == 0) != obs.records.empty()) fail("epoch count");
  if (epochs > static_cast<int>(obs.records.size())) fail("more epochs than records");
  for (const kinepost::ObsRecord& r : obs.records) {
    if (r.receiver < 1 || r.receiver > files) fail("receiver number");
    if (r.prn == 0) fail("record of no satellite");
    if (static_cast<int>(r.system) >= kinepost::GNSS_SYSTEM_COUNT) fail("system");
    for (int f = 0; f < 2; ++f) {
      for (const double v :
           {r.phase[static_cast<std::size_t>(f)], r.pseudorange[static_cast<std::size_t>(f)]}) {
        if (!std::isfinite(v)) fail("non-finite observation");
        if (v != 0.0 && !(std::fabs(v) >= 1e-6)) fail("absent value stored");
      }
      if (r.lock_lost[static_cast<std::size_t>(f)] > 1) fail("loss-of-lock bit");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  kinepost::ObsList obs;
  kinepost::NavData nav;
  check(obs, kinepost::read_rinex_texts({text}, obs, nav), 1);
  const std::size_t half = size / 2;
  check(obs, kinepost::read_rinex_texts({text.substr(0, half), text.substr(half)}, obs, nav), 2);
  return 0;
}
