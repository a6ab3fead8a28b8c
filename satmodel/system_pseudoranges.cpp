#include "satmodel/system_pseudoranges.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <type_traits>

#include "common/constants.hpp"
#include "common/gtime.hpp"
#include "satmodel/constants.hpp"

namespace kinepost {

namespace {

// Klobuchar coefficients for a satellite: BeiDou's own where the navigation
// file gives them (its message carries a model of the same form), GPS's
// for every other system (Galileo's NeQuick coefficients are not used; the
// GPS model scaled to the signal's frequency stands in).
const double* ionosphere_coefficients(GnssSystem system, const NavData& nav) {
  const SystemIonosphere& own = nav.broadcast.ionosphere[static_cast<int>(system)];
  if (system == GnssSystem::BeiDou && own.present) return own.coefficients.data();
  return nav.iono_params.data();
}

// (f_L1 / f)^2 for the first-frequency signal of a record; 1 where the
// frequency is unknown (a GLONASS satellite without a channel).
double ionosphere_scale(GnssSystem system, char band, int glonass_channel) {
  const double f = carrier_frequency(system, band, glonass_channel);
  if (!(f > 0.0)) return 1.0;
  const double ratio = FREQ_GPS_L1 / f;
  return ratio * ratio;
}

// Position and clock (group delay of the first signal taken off) of a
// satellite of a system other than GPS for a signal received at t with
// pseudorange p: the transmission time is t - p / c less the satellite's
// clock offset, found in two passes, the first of which needs only the
// clock (the cache's Kepler orbits take both from one choice and track).
// Returns the GLONASS channel through channel (0 for other systems); false
// when there is no ephemeris.
template <typename Orbits>
bool other_satellite(Orbits& others, Satellite sat, const GnssTime& t, double p,
                     SystemPseudorange& o, int& channel) {
  if constexpr (std::is_same_v<Orbits, BroadcastCache>) {
    if (sat.system != GnssSystem::Glonass) {
      channel = 0;
      const KeplerEphemeris* eph =
          others.kepler_transmission(sat, t, p, o.satellite.data(), &o.satellite_clock);
      if (eph == nullptr) return false;
      o.satellite_clock -= first_signal_group_delay(*eph);
      return true;
    }
  }
  GnssTime tx = time_add_seconds(t, -p * SPEED_OF_LIGHT_INV);
  double clock = 0.0;
  if (others.clock(sat, tx, &clock) != 0) return false;
  tx = time_add_seconds(tx, -clock);
  if (others.position(sat, tx, o.satellite.data(), &clock) != 0) return false;
  channel = 0;
  if (sat.system == GnssSystem::Glonass) {
    const GlonassEphemeris* eph = others.glonass(sat.number, tx);
    if (eph == nullptr) return false;
    channel = eph->frequency_channel;
  } else {
    const KeplerEphemeris* eph = others.kepler(sat, tx);
    if (eph == nullptr) return false;
    clock -= first_signal_group_delay(*eph);
  }
  o.satellite_clock = clock;
  return true;
}

// The orbits of BroadcastSelector's choice, each call a scan: positions as
// BroadcastSelector::position gives them, the clock alone through
// kepler_clock / glonass_clock (the same value).
class SelectorOrbits {
 public:
  explicit SelectorOrbits(const BroadcastSelector& selector) : selector_(selector) {}
  const KeplerEphemeris* kepler(Satellite sat, const GnssTime& t) const {
    return selector_.kepler(sat, t);
  }
  const GlonassEphemeris* glonass(int slot, const GnssTime& t) const {
    return selector_.glonass(slot, t);
  }
  int clock(Satellite sat, const GnssTime& t, double* clock) const {
    if (sat.system == GnssSystem::Glonass) {
      if (const GlonassEphemeris* e = glonass(sat.number, t)) return glonass_clock(*e, t, clock);
    } else if (const KeplerEphemeris* e = kepler(sat, t)) {
      return kepler_clock(*e, t, clock);
    }
    *clock = 0.0;
    return -1;
  }
  int position(Satellite sat, const GnssTime& t, double* position, double* clock) const {
    return selector_.position(sat, t, position, clock);
  }

 private:
  const BroadcastSelector& selector_;
};

template <typename Orbits>
int pseudoranges_of(const ObsRecord* records, int count, const NavData& nav, EphemerisSelector& gps,
                    Orbits& others, int systems, SystemPseudorange* out, int* source) {
  // The GPS records lead an epoch's list: with the selector, their orbits
  // in one call, whose Kepler iterations overlap (each record's result is
  // the one-record result); the cache evaluates each on its track.
  constexpr bool cached = std::is_same_v<Orbits, BroadcastCache>;
  int leading_gps = 0;
  if (!cached && (systems & SYSTEMS_GPS_ONLY) != 0) {
    while (leading_gps < count && leading_gps < MAX_OBS_PER_EPOCH &&
           records[leading_gps].system == GnssSystem::Gps) {
      ++leading_gps;
    }
  }
  std::array<double, 3 * MAX_OBS_PER_EPOCH> gps_positions;
  std::array<double, MAX_OBS_PER_EPOCH> gps_clocks;
  if (leading_gps > 0) {
    satellite_positions(records, leading_gps, nav, gps, gps_positions.data(), gps_clocks.data());
  }
  int k = 0;
  for (int i = 0; i < count && k < MAX_MULTI_OBS; ++i) {
    const ObsRecord& r = records[i];
    if ((systems & system_bit(r.system)) == 0) continue;
    if (!(r.pseudorange[0] != 0.0) || !std::isfinite(r.pseudorange[0])) continue;
    if (satellite_index(record_satellite(r)) < 0) continue;
    SystemPseudorange& o = out[k];
    o = SystemPseudorange{};
    o.system = r.system;
    o.pseudorange = r.pseudorange[0];
    o.iono_params = ionosphere_coefficients(r.system, nav);
    int channel = 0;
    if (r.system == GnssSystem::Gps) {
      if constexpr (cached) {
        others.gps_position(r, nav, gps, o.satellite.data(), &o.satellite_clock);
      } else if (i < leading_gps) {
        std::copy(&gps_positions[3 * static_cast<std::size_t>(i)],
                  &gps_positions[3 * static_cast<std::size_t>(i)] + 3, o.satellite.begin());
        o.satellite_clock = gps_clocks[static_cast<std::size_t>(i)];
      } else {
        satellite_positions(&r, 1, nav, gps, o.satellite.data(), &o.satellite_clock);
      }
    } else if (!other_satellite(others, record_satellite(r), r.time, r.pseudorange[0], o,
                                channel)) {
      o.satellite = {0.0, 0.0, 0.0};
      o.satellite_clock = 0.0;
    }
    const char band = r.band[0] != '\0' ? r.band[0] : '1';
    o.iono_scale = ionosphere_scale(r.system, band, channel);
    source[k] = i;
    ++k;
  }
  return k;
}

}  // namespace

int system_pseudoranges(const ObsRecord* records, int count, const NavData& nav,
                        EphemerisSelector& gps, BroadcastCache& others, int systems,
                        SystemPseudorange* out, int* source) {
  return pseudoranges_of(records, count, nav, gps, others, systems, out, source);
}

int system_pseudoranges(const ObsRecord* records, int count, const NavData& nav,
                        EphemerisSelector& gps, const BroadcastSelector& others, int systems,
                        SystemPseudorange* out, int* source) {
  SelectorOrbits orbits(others);
  return pseudoranges_of(records, count, nav, gps, orbits, systems, out, source);
}

}  // namespace kinepost
