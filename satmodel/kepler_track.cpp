#include "satmodel/kepler_track.hpp"

#include <cmath>

#include "common/constants.hpp"
#include "satmodel/broadcast_orbit.hpp"
#include "satmodel/constants.hpp"
#include "satmodel/series_trig.hpp"

namespace kinepost {

namespace {

constexpr int MAX_NEWTON_STEPS = 30;
// A Newton step below this settles Kepler's equation: the error left after
// it is about e d^2 / 2, below 1e-19 rad.
constexpr double NEWTON_SETTLED = 1e-9;  // rad
// How far (rad) from its anchor an angle's sine and cosine come from the
// series; beyond it the anchor moves.
constexpr double ANCHOR_REACH = SMALL_ANGLE;
// How far (s) the previous request may lie for its anomaly to start the next.
constexpr double WARM_SPAN = 600.0;
// Within this change of the mean anomaly (rad) the anomaly carried forward
// to second order is the solution itself: its error, of the third order,
// is below 1e-15 of it (a clock pass and the position pass 1 ms later
// differ by 1.5e-7 rad).
constexpr double CARRY_SPAN = 1e-5;
constexpr double PI = 3.14159265358979323846;
constexpr double BEIDOU_GEO_TILT = -5.0 * PI / 180.0;

// sin and cos of a + d from those of a (d of any size; the series for
// the small ones).
inline void rotate(double sin_a, double cos_a, double d, double& sin_out, double& cos_out) {
  double s = 0.0, cm1 = 0.0;
  if (std::fabs(d) <= ANCHOR_REACH) {
    small_sin_cos(d, s, cm1);
  } else {
    s = std::sin(d);
    cm1 = std::cos(d) - 1.0;
  }
  sin_out = sin_a + (sin_a * cm1 + cos_a * s);
  cos_out = cos_a + (cos_a * cm1 - sin_a * s);
}

KeplerOrbit orbit_of(double A, double e, double delta_n, double gm, double earth_rotation,
                     double M0, double omega, double i0, double idot, double Omega0,
                     double Omega_dot, double toe_seconds, bool geo) {
  KeplerOrbit o;
  o.valid = std::isfinite(e) && std::fabs(e) < 1.0 && A > 0.0;
  if (!o.valid) return o;
  o.beidou_geo = geo;
  o.semi_major_axis = A;
  o.eccentricity = e;
  o.mean_motion = std::sqrt(gm / (A * A * A)) + delta_n;
  o.root_one_minus_e2 = std::sqrt(1.0 - e * e);
  o.mean_anomaly = M0;
  o.sin_perigee = std::sin(omega);
  o.cos_perigee = std::cos(omega);
  o.sin_inclination = std::sin(i0);
  o.cos_inclination = std::cos(i0);
  o.inclination_rate = idot;
  o.node_at_toe = Omega0 - earth_rotation * toe_seconds;
  o.node_rate = geo ? Omega_dot : Omega_dot - earth_rotation;
  o.earth_rotation = earth_rotation;
  o.relativity = 2.0 * std::sqrt(gm * A) * e * SPEED_OF_LIGHT_INV * SPEED_OF_LIGHT_INV;
  return o;
}

template <typename E>
void copy_harmonics(const E& eph, KeplerOrbit& o) {
  o.radius_cos = eph.radius_cos;
  o.radius_sin = eph.radius_sin;
  o.latitude_cos = eph.latitude_cos;
  o.latitude_sin = eph.latitude_sin;
  o.inclination_cos = eph.inclination_cos;
  o.inclination_sin = eph.inclination_sin;
}

double gm_of(GnssSystem system) {
  switch (system) {
    case GnssSystem::Galileo: return GALILEO_CONSTANTS.gm;
    case GnssSystem::BeiDou: return BEIDOU_CONSTANTS.gm;
    default: return QZSS_CONSTANTS.gm;
  }
}

double earth_rotation_of(GnssSystem system) {
  switch (system) {
    case GnssSystem::Galileo: return GALILEO_CONSTANTS.earth_rotation;
    case GnssSystem::BeiDou: return BEIDOU_CONSTANTS.earth_rotation;
    default: return QZSS_CONSTANTS.earth_rotation;
  }
}

}  // namespace

KeplerOrbit kepler_orbit(const KeplerEphemeris& eph) {
  const GnssSystem s = eph.satellite.system;
  KeplerOrbit o = orbit_of(eph.semi_major_axis, eph.eccentricity, eph.mean_motion_delta, gm_of(s),
                           earth_rotation_of(s), eph.mean_anomaly, eph.perigee_argument,
                           eph.inclination, eph.inclination_rate, eph.node_longitude,
                           eph.node_rate, eph.orbit_ref_seconds, is_beidou_geo(eph));
  copy_harmonics(eph, o);
  return o;
}

KeplerOrbit kepler_orbit(const Ephemeris& eph) {
  KeplerOrbit o = orbit_of(eph.semi_major_axis, eph.eccentricity, eph.mean_motion_delta, EARTH_GM,
                           EARTH_ROTATION_RATE, eph.mean_anomaly, eph.perigee_argument,
                           eph.inclination, eph.inclination_rate, eph.node_longitude,
                           eph.node_rate, eph.orbit_ref_seconds, false);
  copy_harmonics(eph, o);
  return o;
}

inline void KeplerTrack::Anchor::at(double a, double& sin_out, double& cos_out) {
  const double d = a - angle;
  if (set && std::fabs(d) <= ANCHOR_REACH) {
    rotate(sin, cos, d, sin_out, cos_out);
    return;
  }
  move(a, sin_out, cos_out);
}

void KeplerTrack::Anchor::move(double a, double& sin_out, double& cos_out) {
  angle = a;
  sin = std::sin(a);
  cos = std::cos(a);
  set = std::isfinite(sin) && std::isfinite(cos);
  sin_out = sin;
  cos_out = cos;
}

void KeplerTrack::remember(double tk, double E, double sin_E, double cos_E) {
  has_last_ = true;
  last_tk_ = tk;
  last_E_ = E;
  last_sin_E_ = sin_E;
  last_cos_E_ = cos_E;
}

bool KeplerTrack::anomaly(const KeplerOrbit& o, double tk, double& sin_E, double& cos_E) {
  const double e = o.eccentricity;
  const double M = o.mean_anomaly + o.mean_motion * tk;
  // Carried forward from the previous request: dE/dM = 1 / (1 - e cos E),
  // d2E/dM2 = -e sin E / (1 - e cos E)^3.
  double E = M;
  if (has_last_ && std::fabs(tk - last_tk_) <= WARM_SPAN) {
    const double dM = o.mean_motion * (tk - last_tk_);
    const double q = 1.0 / (1.0 - e * last_cos_E_);
    E = last_E_ + dM * q;
    if (std::fabs(dM) <= CARRY_SPAN) {
      E -= 0.5 * dM * dM * e * last_sin_E_ * q * q * q;
      eccentric_.at(E, sin_E, cos_E);
      remember(tk, E, sin_E, cos_E);
      return true;
    }
  }
  for (int step = 0; step < MAX_NEWTON_STEPS; ++step) {
    double s = 0.0, c = 1.0;
    eccentric_.at(E, s, c);
    const double d = (E - e * s - M) / (1.0 - e * c);
    if (!std::isfinite(d)) break;
    E -= d;
    if (std::fabs(d) <= NEWTON_SETTLED) {
      eccentric_.at(E, sin_E, cos_E);
      remember(tk, E, sin_E, cos_E);
      return true;
    }
  }
  has_last_ = false;
  return false;
}

bool KeplerTrack::position(const KeplerOrbit& o, double tk, double* p, double& sin_E) {
  double cos_E = 1.0;
  if (!o.valid || !anomaly(o, tk, sin_E, cos_E)) return false;
  const double e = o.eccentricity;
  // True anomaly v from E, then the argument of latitude phi = v + omega.
  const double one_minus_e_cos = 1.0 - e * cos_E;
  const double sin_v = o.root_one_minus_e2 * sin_E / one_minus_e_cos;
  const double cos_v = (cos_E - e) / one_minus_e_cos;
  const double sin_phi = sin_v * o.cos_perigee + cos_v * o.sin_perigee;
  const double cos_phi = cos_v * o.cos_perigee - sin_v * o.sin_perigee;
  const double s2 = 2.0 * sin_phi * cos_phi;
  const double c2 = (cos_phi - sin_phi) * (cos_phi + sin_phi);
  // The harmonic corrections: small rotations of phi and of i0.
  double sin_u = 0.0, cos_u = 1.0, sin_i = 0.0, cos_i = 1.0;
  rotate(sin_phi, cos_phi, o.latitude_sin * s2 + o.latitude_cos * c2, sin_u, cos_u);
  rotate(o.sin_inclination, o.cos_inclination,
         o.inclination_sin * s2 + o.inclination_cos * c2 + o.inclination_rate * tk, sin_i, cos_i);
  const double r = o.semi_major_axis * one_minus_e_cos + o.radius_sin * s2 + o.radius_cos * c2;
  const double x = r * cos_u;
  const double y = r * sin_u;
  double sin_O = 0.0, cos_O = 1.0;
  node_.at(o.node_at_toe + o.node_rate * tk, sin_O, cos_O);
  const double xg = x * cos_O - y * cos_i * sin_O;
  const double yg = x * sin_O + y * cos_i * cos_O;
  const double zg = y * sin_i;
  if (o.beidou_geo) {
    // The orbit is given in a frame tilted by -5 degrees about x, whose
    // node is inertial at toe: tilt back, then turn with the earth.
    static const double cf = std::cos(BEIDOU_GEO_TILT);
    static const double sf = std::sin(BEIDOU_GEO_TILT);
    const double yt = cf * yg + sf * zg;
    const double zt = -sf * yg + cf * zg;
    double st = 0.0, ct = 1.0;
    turn_.at(o.earth_rotation * tk, st, ct);
    p[0] = ct * xg + st * yt;
    p[1] = -st * xg + ct * yt;
    p[2] = zt;
  } else {
    p[0] = xg;
    p[1] = yg;
    p[2] = zg;
  }
  return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
}

}  // namespace kinepost
