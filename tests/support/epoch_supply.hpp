// The engine's epoch input over records held in memory, as the driver
// makes it: a maximal run of records within EPOCH_TOLERANCE of the run's
// first record.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

#include "common/gtime.hpp"
#include "common/records.hpp"

namespace kinepost::testing {

class EpochSupply {
 public:
  // Both must outlive the supply.
  EpochSupply(const std::vector<ObsRecord>& records, const NavData& nav)
      : records_(records), nav_(nav) {}
  int operator()(const ObsRecord** first, const NavData** nav) {
    const auto& r = records_;
    if (next_ >= r.size()) return 0;
    std::size_t end = next_ + 1;
    while (end < r.size() &&
           std::fabs(time_diff_seconds(r[end].time, r[next_].time)) <= EPOCH_TOLERANCE) {
      ++end;
    }
    *first = &r[next_];
    *nav = &nav_;
    const int n = static_cast<int>(end - next_);
    next_ = end;
    return n;
  }

 private:
  const std::vector<ObsRecord>& records_;
  const NavData& nav_;
  std::size_t next_ = 0;
};

}  // namespace kinepost::testing
