// The body readers of the RINEX reader, one per layout and file type;
// private to the reader. Each throws std::bad_alloc when a record array
// cannot grow.
#pragma once

#include "rinex/line_reader.hpp"
#include "rinex/read_run.hpp"
#include "rinex/rinex_header.hpp"

namespace kinepost::rinex_detail {

// Passes over count lines; false when the input ends first.
inline bool skip_lines(LineReader& in, int count) {
  LineText line;
  for (int i = 0; i < count; ++i) {
    if (!in.next(line)) return false;
  }
  return true;
}

// RINEX 2 observation body (rinex2_obs.cpp), with the given receiver number.
void read_rinex2_obs_body(LineReader& in, const FileHeader& header, int receiver, ReadRun& run);

// RINEX 2 GPS navigation body (rinex2_nav.cpp).
void read_rinex2_nav_body(LineReader& in, const FileHeader& header, ReadRun& run);

// RINEX 3.00-3.05 and 4.00 observation body (rinex3_obs.cpp).
void read_rinex3_obs_body(LineReader& in, const FileHeader& header, int receiver, ReadRun& run);

}  // namespace kinepost::rinex_detail
