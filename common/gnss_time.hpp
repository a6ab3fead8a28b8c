// One instant of the GPS time scale, shared by every record.
#pragma once

#include <cstdint>

namespace kinepost {

// One instant of the GPS time scale: whole seconds since 1970-01-01 00:00:00
// of the scale plus the part below one second. The count is 64-bit so that
// instants after January 2038 are representable.
struct GnssTime {
  std::int64_t seconds = 0;
  double fraction = 0.0;  // seconds; time_add_seconds keeps it in [0, 1)
};

}  // namespace kinepost
