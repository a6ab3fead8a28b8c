// The order the reader defines for observation records, written out plainly
// for the tests to compare against: records sorted by time, then each epoch
// group (records within EPOCH_TOLERANCE of the group's first) sorted by
// receiver and PRN. For records whose time fractions lie in [0, 1).
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "common/gtime.hpp"
#include "common/records.hpp"

namespace kinepost::reference {

inline bool time_before(const ObsRecord& a, const ObsRecord& b) {
  if (a.time.seconds != b.time.seconds) return a.time.seconds < b.time.seconds;
  return a.time.fraction < b.time.fraction;
}

inline bool receiver_prn_before(const ObsRecord& a, const ObsRecord& b) {
  if (a.receiver != b.receiver) return a.receiver < b.receiver;
  return a.prn < b.prn;
}

inline std::vector<ObsRecord> reference_order(std::vector<ObsRecord> r) {
  if (!std::is_sorted(r.begin(), r.end(), time_before)) std::sort(r.begin(), r.end(), time_before);
  for (std::size_t i = 0; i < r.size();) {
    std::size_t j = i + 1;
    while (j < r.size() && !(time_diff_seconds(r[j].time, r[i].time) > EPOCH_TOLERANCE)) ++j;
    const auto begin = r.begin() + static_cast<std::ptrdiff_t>(i);
    const auto end = r.begin() + static_cast<std::ptrdiff_t>(j);
    if (!std::is_sorted(begin, end, receiver_prn_before))
      std::sort(begin, end, receiver_prn_before);
    i = j;
  }
  return r;
}

}  // namespace kinepost::reference
