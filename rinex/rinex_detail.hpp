// Private entries of the RINEX reader for its tests and benchmarks.
#pragma once

#include <cstddef>
#include <limits>
#include <string_view>
#include <vector>

#include "common/records.hpp"

namespace kinepost::rinex_detail {

// Largest capacities the record arrays may grow to within one run. Growing
// beyond them fails as an exhausted heap does (std::bad_alloc), so the tests
// can follow the reader's recovery from a failed allocation.
struct ReadLimits {
  std::size_t max_observations = std::numeric_limits<std::size_t>::max();
  std::size_t max_ephemerides = std::numeric_limits<std::size_t>::max();
  // Observation records per chunk of the reader's working storage: 2 MiB
  // of records by default, above the 1 MiB read block, so that a usual C
  // library serves each chunk of a run as a mapping of its own, returned to
  // the system as soon as the chunk has been consumed. Smaller values let
  // the tests cross chunk borders.
  std::size_t chunk_records = 32768;
};

// read_rinex_texts with the given capacity limits.
int read_rinex_texts_limited(const std::vector<std::string_view>& texts, ObsList& obs, NavData& nav,
                             const ReadLimits& limits);

}  // namespace kinepost::rinex_detail
