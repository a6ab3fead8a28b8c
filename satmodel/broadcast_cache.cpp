#include "satmodel/broadcast_cache.hpp"

#include <limits>

#include "common/gtime.hpp"

namespace kinepost {

BroadcastCache::BroadcastCache(const BroadcastData& data) : selector_(data) {}

// The remembered choice while t lies in its span, else a new one.
const BroadcastCache::Choice* BroadcastCache::choose(Satellite sat, const GnssTime& t) {
  const int index = satellite_index(sat);
  if (!valid_satellite_index(index)) return nullptr;
  Choice& c = choices_[static_cast<std::size_t>(index)];
  const double d = time_diff_seconds(t, c.anchor);
  if (c.span.from <= d && d <= c.span.until) return &c;
  c.anchor = t;
  if (sat.system == GnssSystem::Glonass) {
    c.glonass = selector_.glonass(sat.number, t, c.span);
  } else {
    c.kepler = selector_.kepler(sat, t, c.span);
  }
  return &c;
}

const KeplerEphemeris* BroadcastCache::kepler(Satellite sat, const GnssTime& t) {
  if (sat.system == GnssSystem::Glonass) return nullptr;
  const Choice* c = choose(sat, t);
  return c != nullptr ? c->kepler : nullptr;
}

const GlonassEphemeris* BroadcastCache::glonass(int slot, const GnssTime& t) {
  const Choice* c = choose({GnssSystem::Glonass, slot}, t);
  return c != nullptr ? c->glonass : nullptr;
}

int BroadcastCache::position(Satellite sat, const GnssTime& t, double* position, double* clock,
                             double near) {
  if (sat.system == GnssSystem::Glonass) {
    if (const GlonassEphemeris* e = glonass(sat.number, t)) {
      auto& table = tables_[static_cast<std::size_t>(satellite_index(sat))];
      if (!table || &table->ephemeris() != e) table.emplace(*e);
      return table->position(t, position, clock);
    }
  } else if (const KeplerEphemeris* e = kepler(sat, t)) {
    return kepler_position_near(*e, t, near, position, clock);
  }
  position[0] = position[1] = position[2] = 0.0;
  *clock = 0.0;
  return -1;
}

int BroadcastCache::clock(Satellite sat, const GnssTime& t, double* clock, double* eccentric) {
  if (eccentric != nullptr) *eccentric = std::numeric_limits<double>::quiet_NaN();
  if (sat.system == GnssSystem::Glonass) {
    if (const GlonassEphemeris* e = glonass(sat.number, t)) return glonass_clock(*e, t, clock);
  } else if (const KeplerEphemeris* e = kepler(sat, t)) {
    return kepler_clock(*e, t, clock, eccentric);
  }
  *clock = 0.0;
  return -1;
}

}  // namespace kinepost
