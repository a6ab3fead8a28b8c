/*
 * Serves satellite positions and clocks while remembering, per satellite, the chosen ephemeris and
 * the orbit terms derived from it. Each request first settles on an ephemeris, then evaluates the
 * orbit, then the clock, whose relativistic term needs the sine of the anomaly found by the orbit
 * step. The queries therefore change shared state as they go, and a request for a distant time can
 * replace what an earlier one left. Failed Kepler and GPS evaluations end in zeroed outputs with
 * -1 or null.
 */
#include "satmodel/broadcast_cache.hpp"

#include <cmath>

#include "common/constants.hpp"
#include "common/gtime.hpp"

namespace kinepost {

BroadcastCache::BroadcastCache(const BroadcastData& data)
    : selector_(data), tracks_(static_cast<std::size_t>(MAX_SATELLITES)) {}

// The address of the ephemeris is its identity: a different address recomputes the orbit terms and
// resets the evaluation state, which belongs to the old orbit. An ephemeris edited in place would
// keep its stale terms.
template <typename E>
BroadcastCache::Track& BroadcastCache::track_of(int index, const E& eph) {
  Track& track = tracks_[static_cast<std::size_t>(index)];
  if (track.source != &eph) {
    track.source = &eph;
    track.orbit = kepler_orbit(eph);
    track.state.reset();
  }
  return track;
}

namespace {

void set_zero(double* position, double* clock) {
  position[0] = position[1] = position[2] = 0.0;
  *clock = 0.0;
}

// Seconds in and out: af0 = 1e-4, af1 = 1e-11, af2 = 0 and tc = 3600 give 1.00036e-4.
double clock_polynomial(double af0, double af1, double af2, double tc) {
  return af0 + af1 * tc + af2 * tc * tc;
}

}  // namespace

// The remembered choice while t lies in its span, else a new one.
const BroadcastCache::Choice* BroadcastCache::choose(Satellite sat, const GnssTime& t) {
  const int index = satellite_index(sat);
  if (!valid_satellite_index(index)) return nullptr;
  Choice& c = choices_[static_cast<std::size_t>(index)];
  const double d = time_diff_seconds(t, c.anchor);
  // The span counts seconds from the anchor, both ends included. With a span of -300 to 600, a
  // time 500 s after the anchor reuses the choice, and one 700 s after it searches again and
  // becomes the new anchor. A remembered choice may hold a null ephemeris, so callers test that as
  // well as the returned pointer.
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

bool BroadcastCache::kepler_clock_at(const KeplerEphemeris& e, const KeplerOrbit& orbit,
                                     double tc, double sin_E, double* clock) {
  *clock = clock_polynomial(e.clock_bias, e.clock_drift, e.clock_drift_rate, tc) -
           orbit.relativity * sin_E;
  // On false the non-finite value is still in *clock, so callers must overwrite it.
  return std::isfinite(*clock);
}

int BroadcastCache::position(Satellite sat, const GnssTime& t, double* position, double* clock) {
  if (sat.system == GnssSystem::Glonass) {
    if (const GlonassEphemeris* e = glonass(sat.number, t)) {
      auto& table = tables_[static_cast<std::size_t>(satellite_index(sat))];
      // The table is rebuilt only when the choice moves to another ephemeris object.
      if (!table || &table->ephemeris() != e) table.emplace(*e);
      return table->position(t, position, clock);
    }
  } else if (const KeplerEphemeris* e = kepler(sat, t)) {
    Track& track = track_of(satellite_index(sat), *e);
    double sin_E = 0.0;
    // The orbit has to come first, since it fills the sin_E that the clock reads.
    if (track.state.position(track.orbit, time_diff_seconds(t, e->orbit_ref_time), position,
                             sin_E) &&
        kepler_clock_at(*e, track.orbit, time_diff_seconds(t, e->clock_ref_time), sin_E, clock)) {
      return 0;
    }
  }
  set_zero(position, clock);
  return -1;
}

int BroadcastCache::clock(Satellite sat, const GnssTime& t, double* clock) {
  if (sat.system == GnssSystem::Glonass) {
    if (const GlonassEphemeris* e = glonass(sat.number, t)) return glonass_clock(*e, t, clock);
  } else if (const KeplerEphemeris* e = kepler(sat, t)) {
    Track& track = track_of(satellite_index(sat), *e);
    double sin_E = 0.0, cos_E = 1.0;
    // Only the anomaly is needed here, which spares computing the coordinates.
    if (track.orbit.valid &&
        track.state.anomaly(track.orbit, time_diff_seconds(t, e->orbit_ref_time), sin_E, cos_E) &&
        kepler_clock_at(*e, track.orbit, time_diff_seconds(t, e->clock_ref_time), sin_E, clock)) {
      return 0;
    }
  }
  *clock = 0.0;
  return -1;
}

const KeplerEphemeris* BroadcastCache::kepler_transmission(Satellite sat, const GnssTime& t,
                                                           double p, double* position,
                                                           double* clock) {
  // For p = 24,000,000 m the signal left about 0.08 s before t.
  const GnssTime tx = time_add_seconds(t, -p * SPEED_OF_LIGHT_INV);
  const Choice* c = choose(sat, tx);
  const KeplerEphemeris* e = c != nullptr ? c->kepler : nullptr;
  if (e != nullptr) {
    Track& track = track_of(satellite_index(sat), *e);
    const double tk = time_diff_seconds(tx, e->orbit_ref_time);
    const double tc = time_diff_seconds(tx, e->clock_ref_time);
    double sin_E = 0.0, cos_E = 1.0, first = 0.0;
    if (track.orbit.valid && track.state.anomaly(track.orbit, tk, sin_E, cos_E) &&
        kepler_clock_at(*e, track.orbit, tc, sin_E, &first)) {
      // The choice holds over its span around its anchor; a transmission
      // time the clock moves out of it (at a change of ephemeris) is
      // chosen for anew.
      const double d = time_diff_seconds(tx, c->anchor) - first;
      if (!(c->span.from <= d && d <= c->span.until)) {
        const GnssTime later = time_add_seconds(tx, -first);
        // This call may overwrite the entry behind c and the track, so neither is used afterwards.
        // The lookup that follows asks for the same time and so yields the ephemeris the position
        // came from.
        if (this->position(sat, later, position, clock) == 0) return kepler(sat, later);
        return nullptr;
      }
      // Both offsets move by the first clock value, and sin_E is refreshed so that the final clock
      // matches the final position.
      if (track.state.position(track.orbit, tk - first, position, sin_E) &&
          kepler_clock_at(*e, track.orbit, tc - first, sin_E, clock)) {
        return e;
      }
    }
  }
  set_zero(position, clock);
  return nullptr;
}

// The transmission time is the reception time less the travel time
// pseudorange / c and the satellite clock's polynomial taken at the
// reception time: one pass, as satellite_position.
int BroadcastCache::gps_position(const ObsRecord& record, const NavData& nav,
                                 EphemerisSelector& gps, double* position, double* clock) {
  const int chosen = gps.choose(record.prn, record.time);
  const int index = satellite_index({GnssSystem::Gps, record.prn});
  if (chosen < 0 || chosen >= nav.count() || !valid_satellite_index(index)) {
    set_zero(position, clock);
    return -1;
  }
  const Ephemeris& e = nav.ephemerides[static_cast<std::size_t>(chosen)];
  Track& track = track_of(index, e);
  double tk = time_diff_seconds(record.time, e.orbit_ref_time);
  double tc = time_diff_seconds(record.time, e.clock_ref_time);
  const double dt = clock_polynomial(e.clock_bias, e.clock_drift, e.clock_drift_rate, tc) +
                    record.pseudorange[0] * SPEED_OF_LIGHT_INV;
  // A pseudorange of 21,000,000 m and a clock of 0.0002 s make dt about 0.07025 s, taken off both
  // offsets.
  tk -= dt;
  tc -= dt;
  double sin_E = 0.0;
  // Unlike the other clocks here, this one also has the group delay subtracted.
  if (track.state.position(track.orbit, tk, position, sin_E)) {
    *clock = clock_polynomial(e.clock_bias, e.clock_drift, e.clock_drift_rate, tc) -
             (track.orbit.relativity * sin_E + e.group_delay);
    if (std::isfinite(*clock)) return 0;
  }
  set_zero(position, clock);
  return -1;
}

}  // namespace kinepost
