// The inputs of the multi-system single-point solution for one receiver's
// records of one epoch: per record of a chosen system, the satellite's
// position and clock at the signal's transmission from its broadcast
// message, the group delay of the signal used, and the scale of the
// broadcast ionosphere delay at the signal's frequency.
#pragma once

#include "common/records.hpp"
#include "satmodel/broadcast_cache.hpp"
#include "satmodel/ephemeris.hpp"
#include "satmodel/multi_pntpos.hpp"

namespace kinepost {

// Fills out[0 .. k - 1] for the records[0 .. count - 1] whose system is in
// systems (a ProcOptions::systems mask) and which have a first-frequency
// pseudorange, k at most MAX_MULTI_OBS; source[j] is the index in records of
// out[j]. Records whose satellite has no usable ephemeris keep a zero
// satellite position, which the solution skips. GPS records go through the
// GPS ephemeris choice (gps), the other systems through others. Returns k.
//
// With a BroadcastCache the choices are remembered, the Kepler orbits of
// every system (GPS's included) are evaluated on the cache's tracks
// (positions within a micrometre of the direct evaluation) and GLONASS
// orbits come from the cache's tables; with the BroadcastSelector every
// value is that of BroadcastSelector::position and satellite_positions.
int system_pseudoranges(const ObsRecord* records, int count, const NavData& nav,
                        EphemerisSelector& gps, BroadcastCache& others, int systems,
                        SystemPseudorange* out, int* source);
int system_pseudoranges(const ObsRecord* records, int count, const NavData& nav,
                        EphemerisSelector& gps, const BroadcastSelector& others, int systems,
                        SystemPseudorange* out, int* source);

}  // namespace kinepost
