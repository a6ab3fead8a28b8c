// The broadcast orbits and clocks of Galileo, BeiDou, QZSS and GLONASS for
// one run that asks for the same satellites epoch after epoch: the choice of
// BroadcastSelector per satellite is remembered with the span of time over
// which it holds (a new choice is searched only when a time leaves it), and
// each GLONASS satellite keeps the integrated orbit table of its current
// ephemeris (GlonassOrbitTable). Kepler orbits are evaluated by one
// KeplerTrack per satellite (positions within a micrometre of
// BroadcastSelector::position, clocks within 1e-18 s); GLONASS positions
// are those of the table. For runs of several systems the cache also gives
// the GPS positions of satellite_position the same way, the ephemeris
// chosen by an EphemerisSelector. Not shared between threads; the data must
// stay unchanged while the cache is used.
#pragma once

#include <array>
#include <optional>
#include <vector>

#include "satmodel/broadcast_orbit.hpp"
#include "satmodel/ephemeris.hpp"
#include "satmodel/kepler_track.hpp"

namespace kinepost {

class BroadcastCache {
 public:
  explicit BroadcastCache(const BroadcastData& data);

  // BroadcastSelector::kepler and ::glonass.
  const KeplerEphemeris* kepler(Satellite sat, const GnssTime& t);
  const GlonassEphemeris* glonass(int slot, const GnssTime& t);

  // Position (ECEF m) and clock (s, no group delay) of a satellite of E, C,
  // J or R at t; -1 with zeros when it has no ephemeris or orbit.
  int position(Satellite sat, const GnssTime& t, double* position, double* clock);
  // The clock of position alone; -1 with a zero clock where position fails
  // for want of an ephemeris or orbit.
  int clock(Satellite sat, const GnssTime& t, double* clock);

  // The two passes of a Kepler satellite's transmission time for a signal
  // received at t with pseudorange p (m): the clock at t - p / c, then
  // position and clock at that time less the clock, both from the same
  // choice and track. The ephemeris used, or null (zeros) when there is
  // none or no orbit.
  const KeplerEphemeris* kepler_transmission(Satellite sat, const GnssTime& t, double p,
                                             double* position, double* clock);

  // satellite_position for the GPS satellite of a record (its first
  // pseudorange the travel time), the ephemeris chosen by gps, which must
  // have been built from nav: -1 with zeros where there is none.
  int gps_position(const ObsRecord& record, const NavData& nav, EphemerisSelector& gps,
                   double* position, double* clock);

 private:
  struct Choice {
    GnssTime anchor{};
    ChoiceSpan span{};                          // empty: nothing remembered
    const KeplerEphemeris* kepler = nullptr;    // E, C, J
    const GlonassEphemeris* glonass = nullptr;  // R
  };
  // The choice for sat at t; null for a satellite outside the dense index.
  const Choice* choose(Satellite sat, const GnssTime& t);

  // The orbit terms and evaluation state of the ephemeris a satellite used
  // last (source: that ephemeris).
  struct Track {
    const void* source = nullptr;
    KeplerOrbit orbit;
    KeplerTrack state;
  };
  template <typename E>
  Track& track_of(int index, const E& eph);
  // The clock (s, no group delay) of a Kepler ephemeris at tc seconds from
  // toc with the relativistic term of the anomaly's sine; false when not
  // finite.
  static bool kepler_clock_at(const KeplerEphemeris& e, const KeplerOrbit& orbit, double tc,
                              double sin_E, double* clock);

  BroadcastSelector selector_;
  std::array<Choice, MAX_SATELLITES> choices_{};
  std::array<std::optional<GlonassOrbitTable>, MAX_SATELLITES> tables_{};
  std::vector<Track> tracks_;
};

}  // namespace kinepost
