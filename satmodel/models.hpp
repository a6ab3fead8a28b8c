// Geometry and atmosphere models of the pseudorange equation.
#pragma once

#include "common/records.hpp"

namespace kinepost {

// Range (m) from receiver to satellite with the earth-rotation (Sagnac)
// correction and the receiver-to-satellite unit vector; -1.0 when the
// satellite position is inside the earth (no ephemeris) or the light-time
// iteration does not settle in 10 steps.
double geometric_range(const double* satellite, const double* receiver, double* unit);

// Azimuth (-pi..pi, clockwise from north) and elevation (rad) of a unit vector
// at a geodetic position; zenith for a receiver at the earth's centre.
void satellite_azimuth_elevation(const double* geodetic, const double* unit, double* azel);

// Broadcast (Klobuchar) ionosphere delay on L1 in metres; 0.0 when not
// applicable.
double ionosphere_delay(const GnssTime& t, const double* iono_params,
                        const double* geodetic, const double* azel);

// Saastamoinen troposphere delay (standard atmosphere, 50 % humidity) in
// metres; 0.0 outside 0..10000 m height or at a non-positive elevation.
double troposphere_delay(const double* geodetic, const double* azel);

}  // namespace kinepost
