// The rover's true antenna motion in the local east/north/up frame of the
// base antenna.
#pragma once

#include <array>

#include "sim/simulator.hpp"

namespace kinepost::sim {

// East, north, up (m) of the rover antenna relative to the base antenna at
// time t (seconds since the first epoch; any real t, also between epochs):
// - static: the scenario's offset;
// - circle: a circle of radius_m about the offset, run anticlockwise at
//   speed_mps, starting east of the centre;
// - drive: a closed "stadium" track about the offset, two east-west
//   straights of straight_m joined by half circles of radius_m, run at
//   speed_mps.
// Kinematic tracks add a height wave of height_wave_m amplitude, one period
// per lap, so the up component is exercised too.
std::array<double, 3> rover_enu(const Scenario& scenario, double t);

// Length of one lap of the kinematic track (m); 0 for a static rover.
double track_length(const Scenario& scenario);

}  // namespace kinepost::sim
