// GLONASS truth orbits (see glonass_orbit.hpp).
#include "sim/glonass_orbit.hpp"

#include <algorithm>
#include <cmath>

#include "common/constants.hpp"
#include "sim/random.hpp"
#include "sim/systems.hpp"

namespace kinepost::sim {
namespace {

// Builds a seeded set of 24 GLONASS starting states and turns any such state into positions and
// velocities at other times by numerical integration in the rotating earth-fixed frame. A
// trajectory integrates once over its span and stores states at evenly spaced nodes. Later queries
// start at the nearest node, so their cost does not grow with the distance from the initial time.
// The nodes and the queries share one integrator, which also runs backwards.
constexpr double DEG = PI / 180.0;

// Channels of slots 1-24: within each plane the satellites four slots apart
// (180 degrees along the orbit) transmit on the same channel, so that a
// receiver on the ground never sees both.
constexpr std::array<int, 24> SLOT_CHANNELS = {1,  -4, 5, 6,  1, -4, 5, 6, -2, -7, 0, -1,
                                               -2, -7, 0, -1, 4, -3, 3, 2, 4,  -3, 3, 2};

// Here d is a derivative, so its position field holds a velocity and its velocity field an
// acceleration; h is in seconds and may be negative.
GlonassState add_scaled(const GlonassState& s, const GlonassState& d, double h) {
  GlonassState r;
  for (std::size_t i = 0; i < 3; ++i) {
    r.position[i] = s.position[i] + h * d.position[i];
    r.velocity[i] = s.velocity[i] + h * d.velocity[i];
  }
  return r;
}

}  // namespace

GlonassState glonass_derivative(const GlonassState& s) {
  const auto& p = s.position;
  const auto& v = s.velocity;
  const double r2 = p[0] * p[0] + p[1] * p[1] + p[2] * p[2];
  const double r = std::sqrt(r2);
  const double mu_r3 = GLONASS_GM / (r2 * r);
  const double j2_term =
      1.5 * GLONASS_J2 * GLONASS_GM * GLONASS_RADIUS * GLONASS_RADIUS / (r2 * r2 * r);
  // Oblateness depends on latitude: on the equator z2 is 0 and the x and y factor is 1, while over
  // a pole z2 is 5 and the z factor is 3 - 5 = -2, which weakens the pull.
  const double z2 = 5.0 * p[2] * p[2] / r2;
  const double w = GLONASS_EARTH_RATE;
  GlonassState d;
  d.position = v;
  // The w * w term is the centrifugal and the 2 w term the Coriolis acceleration of the rotating
  // frame. The z equation has neither, as z is the rotation axis.
  d.velocity[0] = -mu_r3 * p[0] - j2_term * p[0] * (1.0 - z2) + w * w * p[0] + 2.0 * w * v[1];
  d.velocity[1] = -mu_r3 * p[1] - j2_term * p[1] * (1.0 - z2) + w * w * p[1] - 2.0 * w * v[0];
  d.velocity[2] = -mu_r3 * p[2] - j2_term * p[2] * (3.0 - z2);
  return d;
}

GlonassState glonass_rk4_step(const GlonassState& s, double h) {
  const GlonassState k1 = glonass_derivative(s);
  const GlonassState k2 = glonass_derivative(add_scaled(s, k1, 0.5 * h));
  const GlonassState k3 = glonass_derivative(add_scaled(s, k2, 0.5 * h));
  const GlonassState k4 = glonass_derivative(add_scaled(s, k3, h));
  GlonassState r;
  for (std::size_t i = 0; i < 3; ++i) {
    r.position[i] =
        s.position[i] +
        h / 6.0 * (k1.position[i] + 2.0 * k2.position[i] + 2.0 * k3.position[i] + k4.position[i]);
    r.velocity[i] =
        s.velocity[i] +
        h / 6.0 * (k1.velocity[i] + 2.0 * k2.velocity[i] + 2.0 * k3.velocity[i] + k4.velocity[i]);
  }
  return r;
}

GlonassState glonass_propagate(const GlonassState& s, double dt, double max_step) {
  if (dt == 0.0) return s;
  // Rounds the step count up so that no step exceeds max_step, which must be positive: dt = -100
  // with max_step = 30 gives 4 steps of -25. The 1e-9 keeps rounding error in an exact multiple
  // from adding a step.
  const int steps = std::max(1, static_cast<int>(std::ceil(std::fabs(dt) / max_step - 1e-9)));
  const double h = dt / steps;
  GlonassState x = s;
  for (int i = 0; i < steps; ++i) x = glonass_rk4_step(x, h);
  return x;
}

GlonassTrajectory::GlonassTrajectory(const GlonassState& initial, double t0, double begin,
                                     double end) {
  first_ = std::floor(begin / NODE_SPACING) * NODE_SPACING;
  // The extra node puts the last one at or after end: from 2.3 to 5.1 spacings, the nodes are 2,
  // 3, 4, 5 and 6.
  const auto count = static_cast<std::size_t>(std::ceil((end - first_) / NODE_SPACING)) + 1;
  GlonassState x = glonass_propagate(initial, first_ - t0, STEP);
  nodes_.reserve(count);
  nodes_.push_back(x);
  while (nodes_.size() < count) {
    x = glonass_propagate(x, NODE_SPACING, STEP);
    nodes_.push_back(x);
  }
}

GlonassState GlonassTrajectory::state(double t) const {
  long k = std::lround((t - first_) / NODE_SPACING);
  // Times outside the span extrapolate from the first or last node.
  k = std::clamp(k, 0L, static_cast<long>(nodes_.size()) - 1);
  const double node_time = first_ + static_cast<double>(k) * NODE_SPACING;
  return glonass_propagate(nodes_[static_cast<std::size_t>(k)], t - node_time, STEP);
}

std::vector<GlonassSatellite> glonass_constellation(std::uint64_t stream_seed) {
  // All draws come from one stream, so adding or reordering any changes the satellites that follow
  // for the same seed.
  Random rng(stream_seed);
  constexpr double radius = 25510.0e3;
  std::vector<GlonassSatellite> sats;
  for (int plane = 0; plane < 3; ++plane) {
    const double node = (plane * 120.0 + 41.0 + rng.uniform(-0.5, 0.5)) * DEG;
    const double incl = (64.8 + rng.uniform(-0.3, 0.3)) * DEG;
    for (int slot = 0; slot < 8; ++slot) {
      GlonassSatellite s;
      s.slot = plane * 8 + slot + 1;
      s.channel = SLOT_CHANNELS[static_cast<std::size_t>(s.slot - 1)];
      // Walker 24/3/1: 45 degrees along a plane, 15 degrees between planes.
      const double u = (slot * 45.0 + plane * 15.0 + rng.uniform(-0.5, 0.5)) * DEG;
      const double a = radius + rng.uniform(-2000.0, 2000.0);
      // Inertial state of a near-circular orbit (a speed a little off the
      // circular one gives eccentricities of a few 1e-4), then the frame
      // rotation: v_earth = v_inertial - w x r.
      const double speed = std::sqrt(GLONASS_GM / a) * (1.0 + rng.uniform(-3e-4, 3e-4));
      const double cu = std::cos(u), su = std::sin(u);
      const double cn = std::cos(node), sn = std::sin(node);
      const double ci = std::cos(incl), si = std::sin(incl);
      const std::array<double, 3> p = {a * (cu * cn - su * ci * sn), a * (cu * sn + su * ci * cn),
                                       a * su * si};
      const std::array<double, 3> v = {speed * (-su * cn - cu * ci * sn),
                                       speed * (-su * sn + cu * ci * cn), speed * cu * si};
      const double w = GLONASS_EARTH_RATE;
      s.initial.position = p;
      // The axes of both frames coincide at the initial time, so only the velocity needs
      // converting.
      s.initial.velocity = {v[0] + w * p[1], v[1] - w * p[0], v[2]};
      const double sign = rng.uniform() < 0.5 ? -1.0 : 1.0;
      s.clock_bias = sign * rng.uniform(1.0e-6, 4.0e-4);
      s.clock_drift = rng.uniform(-3.0e-12, 3.0e-12);
      sats.push_back(s);
    }
  }
  return sats;
}

}  // namespace kinepost::sim
