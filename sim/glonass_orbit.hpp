// The simulated GLONASS orbits: the satellite motion in the rotating
// earth-fixed frame under the central field and the second zonal harmonic
// J2 (the force model of the GLONASS ICD 5.1 without the luni-solar terms),
// integrated numerically. This integration is the truth of the simulator,
// and the broadcast state vectors are samples of it: a receiver that
// integrates them with the same force model (4th-order Runge-Kutta, zero
// luni-solar accelerations as broadcast) recovers the truth to well below
// a centimetre over the quarter hour each record serves.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace kinepost::sim {

// Position (m) and velocity (m/s) in the earth-fixed frame.
struct GlonassState {
  std::array<double, 3> position{};
  std::array<double, 3> velocity{};
};

// The time derivative of a state under GM, J2 and the frame's rotation.
GlonassState glonass_derivative(const GlonassState& s);

// One classical Runge-Kutta step of h seconds (h may be negative).
GlonassState glonass_rk4_step(const GlonassState& s, double h);

// The state dt seconds after s, in equal steps of at most max_step seconds.
GlonassState glonass_propagate(const GlonassState& s, double dt, double max_step);

// One satellite's true trajectory over a time window: states every
// NODE_SPACING seconds from an accurate integration, and states in between
// integrated from the nearest of them.
class GlonassTrajectory {
 public:
  static constexpr double NODE_SPACING = 20.0;  // s
  static constexpr double STEP = 10.0;          // s, integration step of the truth

  // The trajectory through state `initial` at run second `t0`, covering
  // [begin, end] run seconds.
  GlonassTrajectory(const GlonassState& initial, double t0, double begin, double end);

  // The true state at run second t (clamped to the window's nodes).
  GlonassState state(double t) const;

 private:
  double first_ = 0.0;
  std::vector<GlonassState> nodes_;
};

// The nominal GLONASS constellation: 24 satellites in three planes 120
// degrees apart (slots 1-8, 9-16, 17-24), 64.8 degrees inclined, 25510 km
// from the earth's centre, 45 degrees apart within a plane and 15 degrees
// between neighbouring planes; frequency channels as the operational
// system assigns them, antipodal satellites of a plane sharing one.
struct GlonassSatellite {
  int slot = 0;
  int channel = 0;           // -7 .. +6
  GlonassState initial;      // earth-fixed state at run second 0
  double clock_bias = 0.0;   // s at run second 0
  double clock_drift = 0.0;  // s/s (the broadcast relative frequency bias)
};
std::vector<GlonassSatellite> glonass_constellation(std::uint64_t stream_seed);

}  // namespace kinepost::sim
