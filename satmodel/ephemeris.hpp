// Satellite position and clock at transmission time from GPS broadcast
// ephemerides (IS-GPS-200 20.3.3.4.3 user algorithm).
#pragma once

#include "common/records.hpp"
#include "satmodel/constants.hpp"

namespace kinepost {

// Position (ECEF, metres, earth-fixed frame of the transmission time) and
// clock bias (s, relativistic term included, TGD taken off) of the satellite
// for a signal received at t (GPS time) with the given pseudorange (m; 0
// gives the position at t less the satellite clock bias). The transmission
// time is found in one pass, without iteration. Returns 0, or -1 for a
// corrupt record: an eccentricity of magnitude 1 or more or not finite, a
// Kepler iteration that does not settle within 30 steps, or a non-finite
// result; position and clock are then zero, as for an absent satellite.
int satellite_position(const GnssTime& t, const Ephemeris& eph, double pseudorange,
                       double* position, double* clock);

// For records[0 .. min(count, MAX_OBS_PER_EPOCH) - 1]: choose the ephemeris
// (nearest with |toe - t| < MAX_EPHEMERIS_AGE, the earlier of two equally
// near; an unhealthy one within that window rules the satellite out) and
// compute position (3 per record, m) and clock (1 per record, s) with the
// record's L1 pseudorange as travel time. Records without a usable
// ephemeris, or with a PRN outside 1..32, get zeros. Output entries of
// records past MAX_OBS_PER_EPOCH are not written.
void satellite_positions(const ObsRecord* records, int count, const NavData& nav,
                         double* positions, double* clocks);

}  // namespace kinepost
