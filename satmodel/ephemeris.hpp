// Satellite position and clock at transmission time from GPS broadcast
// ephemerides (IS-GPS-200 20.3.3.4.3 user algorithm).
#pragma once

#include "common/records.hpp"
#include "satmodel/constants.hpp"

namespace kinepost {

// Position (ECEF, metres, earth-fixed frame of the transmission time) and
// clock bias (s, relativistic term included, TGD taken off) of the satellite
// for a signal received at t with the given pseudorange. Returns 0, or -1
// when the Kepler iteration does not settle (corrupt record); the outputs are
// then zero.
int satellite_position(const GnssTime& t, const Ephemeris& eph, double pseudorange,
                       double* position, double* clock);

// For records[0 .. min(count, MAX_OBS_PER_EPOCH) - 1]: choose the ephemeris
// (nearest within 3 h; an unhealthy one within 3 h rules the satellite out)
// and compute position (3 per record) and clock (1 per record). Records
// without a usable ephemeris, or with a PRN outside 1..32, get zeros.
void satellite_positions(const ObsRecord* records, int count, const NavData& nav,
                         double* positions, double* clocks);

}  // namespace kinepost
