// The promises of the RINEX reader that the fuzz targets check: records in
// epoch order, receiver numbers of the files read, satellites of the known
// systems, and observation values that are finite and not below the
// "absent" threshold. A broken promise aborts as a finding.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include "common/gtime.hpp"
#include "rinex/rinex.hpp"

namespace kinepost_fuzz {

inline void fail(const char* what) {
  std::fprintf(stderr, "reader invariant broken: %s\n", what);
  std::abort();
}

inline void check(const kinepost::ObsList& obs, int epochs, int files) {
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
  // Within an epoch group: receiver, system, number ascending.
  for (std::size_t i = 1; i < obs.records.size(); ++i) {
    const kinepost::ObsRecord& a = obs.records[i - 1];
    const kinepost::ObsRecord& b = obs.records[i];
    if (!(std::fabs(kinepost::time_diff_seconds(b.time, a.time)) <= 0.0)) continue;
    if (a.receiver > b.receiver) fail("receiver order");
    if (a.receiver == b.receiver && a.system > b.system) fail("system order");
    if (a.receiver == b.receiver && a.system == b.system && a.prn > b.prn) fail("number order");
  }
}

}  // namespace kinepost_fuzz
