// Rover trajectories (see trajectory.hpp).
#include "sim/trajectory.hpp"

#include <cmath>

#include "common/constants.hpp"

namespace kinepost::sim {
namespace {}

// Length of one full lap. The two half bends of the drive track add up to one whole circle,
// whatever the length of the straights.
double track_length(const Scenario& s) {
  switch (s.trajectory) {
    case Trajectory::Static: return 0.0;
    case Trajectory::Circle: return 2.0 * PI * s.radius_m;
    case Trajectory::Drive: return 2.0 * s.straight_m + 2.0 * PI * s.radius_m;
  }
  return 0.0;
}

std::array<double, 3> rover_enu(const Scenario& s, double t) {
  const auto& c = s.rover_offset_enu;
  const double lap = track_length(s);
  // A static rover leaves here, before the zero lap can reach fmod and the division in the height
  // wave.
  if (lap <= 0.0) return c;
  double along = std::fmod(s.speed_mps * t, lap);  // distance into the current lap
  // fmod keeps the sign of its first argument, so times before the first epoch are shifted into
  // the lap.
  if (along < 0.0) along += lap;
  const double up = c[2] + s.height_wave_m * std::sin(2.0 * PI * along / lap);
  const double r = s.radius_m;
  if (s.trajectory == Trajectory::Circle) {
    const double angle = along / r;
    return {c[0] + r * std::cos(angle), c[1] + r * std::sin(angle), up};
  }
  // Drive: south straight eastwards, east bend, north straight westwards,
  // west bend; the track is centred on the offset.
  const double half = s.straight_m / 2.0;
  // With straight_m 200 and radius_m 50, along = 200 enters the east bend at angle -PI/2, 100 m
  // east and 50 m south of the offset, just where the south straight ends.
  const double bend = PI * r;
  if (along < s.straight_m) return {c[0] - half + along, c[1] - r, up};
  along -= s.straight_m;
  if (along < bend) {
    const double angle = -PI / 2.0 + along / r;
    return {c[0] + half + r * std::cos(angle), c[1] + r * std::sin(angle), up};
  }
  along -= bend;
  if (along < s.straight_m) return {c[0] + half - along, c[1] + r, up};
  along -= s.straight_m;
  const double angle = PI / 2.0 + along / r;
  return {c[0] - half + r * std::cos(angle), c[1] + r * std::sin(angle), up};
}

}  // namespace kinepost::sim
