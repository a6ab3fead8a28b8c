// The broadcast orbits and clocks of Galileo, BeiDou, QZSS and GLONASS for
// one run that asks for the same satellites epoch after epoch: the choice of
// BroadcastSelector per satellite is remembered with the span of time over
// which it holds (a new choice is searched only when a time leaves it), and
// each GLONASS satellite keeps the integrated orbit table of its current
// ephemeris (GlonassOrbitTable). Kepler positions and clocks are those of
// BroadcastSelector::position bit for bit; GLONASS positions those of the
// table. Not shared between threads; the data must stay unchanged while the
// cache is used.
#pragma once

#include <array>
#include <limits>
#include <optional>

#include "satmodel/broadcast_orbit.hpp"

namespace kinepost {

class BroadcastCache {
 public:
  explicit BroadcastCache(const BroadcastData& data);

  // BroadcastSelector::kepler and ::glonass.
  const KeplerEphemeris* kepler(Satellite sat, const GnssTime& t);
  const GlonassEphemeris* glonass(int slot, const GnssTime& t);

  // Position (ECEF m) and clock (s, no group delay) of a satellite of E, C,
  // J or R at t; -1 with zeros when it has no ephemeris or orbit. near: an
  // eccentric anomaly (rad) of a time close by for kepler_position_near
  // (NaN: none, the position of BroadcastSelector::position).
  int position(Satellite sat, const GnssTime& t, double* position, double* clock,
               double near = std::numeric_limits<double>::quiet_NaN());
  // The clock of position alone; -1 with a zero clock where position fails
  // for want of an ephemeris or orbit. Kepler orbits give their eccentric
  // anomaly through eccentric (NaN for GLONASS) when not null.
  int clock(Satellite sat, const GnssTime& t, double* clock, double* eccentric = nullptr);

 private:
  struct Choice {
    GnssTime anchor{};
    ChoiceSpan span{};                          // empty: nothing remembered
    const KeplerEphemeris* kepler = nullptr;    // E, C, J
    const GlonassEphemeris* glonass = nullptr;  // R
  };
  // The choice for sat at t; null for a satellite outside the dense index.
  const Choice* choose(Satellite sat, const GnssTime& t);

  BroadcastSelector selector_;
  std::array<Choice, MAX_SATELLITES> choices_{};
  std::array<std::optional<GlonassOrbitTable>, MAX_SATELLITES> tables_{};
};

}  // namespace kinepost
