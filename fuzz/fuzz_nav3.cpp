// Fuzz target: the multi-system navigation reader on one arbitrary file
// (whole, and through the run's reader as two files), then the broadcast
// orbits of every satellite it stored at a few times around their
// reference times.
//
// Besides memory errors and undefined behaviour it checks the reader's and
// the orbits' promises: stored satellites within their system's slots, no
// non-finite number in a stored ephemeris, and finite positions and clocks
// wherever an orbit reports success. A broken promise aborts as a finding.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "common/gtime.hpp"
#include "rinex/navigation3.hpp"
#include "rinex/rinex.hpp"
#include "satmodel/broadcast_orbit.hpp"

namespace {

using namespace kinepost;

void fail(const char* what) {
  std::fprintf(stderr, "navigation invariant broken: %s\n", what);
  std::abort();
}

void check_orbit(int status, const double* p, double clock) {
  if (status != 0) return;
  if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]) ||
      !std::isfinite(clock)) {
    fail("non-finite orbit reported as valid");
  }
}

void check(const NavData& nav) {
  const BroadcastSelector selector(nav.broadcast);
  for (const KeplerEphemeris& e : nav.broadcast.kepler) {
    if (satellite_index(e.satellite) < 0) fail("satellite out of range");
    if (!std::isfinite(e.semi_major_axis) || !std::isfinite(e.clock_bias))
      fail("non-finite ephemeris");
    for (const double dt : {-3600.0, 0.0, 1234.5}) {
      const GnssTime t = time_add_seconds(e.orbit_ref_time, dt);
      double p[3];
      double clock = 0.0;
      check_orbit(kepler_position(e, t, p, &clock), p, clock);
      check_orbit(selector.position(e.satellite, t, p, &clock), p, clock);
    }
  }
  for (const GlonassEphemeris& g : nav.broadcast.glonass) {
    if (satellite_index(GnssSystem::Glonass, g.slot) < 0) fail("slot out of range");
    for (const double dt : {-900.0, 0.0, 1799.0}) {
      const GnssTime t = time_add_seconds(g.ref_time, dt);
      double p[3];
      double clock = 0.0;
      check_orbit(glonass_position(g, t, p, &clock), p, clock);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  NavData nav;
  rinex_detail::read_navigation_text(text, nav);
  check(nav);
  ObsList obs;
  NavData run;
  const std::size_t half = size / 2;
  read_rinex_texts({text.substr(0, half), text.substr(half)}, obs, run);
  check(run);
  return 0;
}
