// A broadcast Kepler orbit evaluated epoch after epoch for one satellite.
//
// A receiver asks for each satellite's position about once a second (twice
// in a relative run), and from one request to the next the orbit's angles
// move by little: the eccentric anomaly by n dt (1.5e-4 rad/s for a MEO),
// the node by omega_e dt (7.3e-5 rad/s). The track keeps, for each such
// angle, an anchor whose sine and cosine were taken from the library once;
// near it, the sine and cosine of the angle follow from the anchor's by the
// addition theorem with a short series for the small difference (exact to
// the last bit for differences up to ANCHOR_REACH). Kepler's equation is
// solved by Newton's method from the previous request's anomaly carried
// forward, which is right to 1e-10 rad after one second, so that one step
// settles it; the position pass a millisecond after a clock pass takes the
// anomaly carried forward to second order as it is. The true anomaly, the argument of latitude and the
// inclination then come from the anomaly's sine and cosine by algebra and
// small rotations (the harmonic corrections are below 1e-5 rad): in the
// steady state a position takes no trigonometric call at all.
//
// The results agree with the direct evaluation of the user algorithm
// (kepler_position, satellite_position) to a few ulp of each angle:
// positions within a micrometre, clocks within 1e-18 s.
#pragma once

#include "common/records.hpp"

namespace kinepost {

// The terms of one ephemeris that the evaluation needs, formed once.
struct KeplerOrbit {
  bool valid = false;    // an orbit: eccentricity finite and below 1, A > 0
  bool beidou_geo = false;
  double semi_major_axis = 0.0;
  double eccentricity = 0.0;
  double mean_motion = 0.0;  // sqrt(GM / A^3) + delta n (rad/s)
  double root_one_minus_e2 = 0.0;
  double mean_anomaly = 0.0;  // M0
  double sin_perigee = 0.0, cos_perigee = 1.0;
  double sin_inclination = 0.0, cos_inclination = 1.0;  // of i0
  double inclination_rate = 0.0;
  // The node longitude in the earth-fixed frame is node_at_toe + node_rate
  // tk: Omega0 - omega_e toe, and Omega dot - omega_e (for a BeiDou GEO,
  // whose orbit is turned with the earth separately, Omega dot).
  double node_at_toe = 0.0;
  double node_rate = 0.0;
  double earth_rotation = 0.0;  // rad/s of the system's frame
  double radius_cos = 0.0, radius_sin = 0.0;
  double latitude_cos = 0.0, latitude_sin = 0.0;
  double inclination_cos = 0.0, inclination_sin = 0.0;
  double relativity = 0.0;  // 2 sqrt(GM A) e / c^2 (s); the clock term is -relativity sin E
};

// The orbit terms of a Galileo, BeiDou or QZSS ephemeris (with its
// system's constants), and of a GPS ephemeris.
KeplerOrbit kepler_orbit(const KeplerEphemeris& eph);
KeplerOrbit kepler_orbit(const Ephemeris& eph);

// The evaluation state of one satellite's orbit. reset() when the orbit
// changes (a new ephemeris).
class KeplerTrack {
 public:
  // The eccentric anomaly and its sine and cosine at tk seconds from toe.
  // false when Newton's method does not settle (a corrupt record).
  bool anomaly(const KeplerOrbit& orbit, double tk, double& sin_E, double& cos_E);
  // Position (ECEF m, the earth-fixed frame of the time) at tk seconds from
  // toe, and the eccentric anomaly's sine for the clock's relativistic
  // term. false for a corrupt record or a non-finite result.
  bool position(const KeplerOrbit& orbit, double tk, double* position, double& sin_E);
  void reset() { *this = KeplerTrack{}; }

 private:
  // An angle with its sine and cosine taken once, and the sine and cosine
  // of angles near it from there.
  struct Anchor {
    bool set = false;
    double angle = 0.0;
    double sin = 0.0, cos = 1.0;
    void at(double angle, double& sin_out, double& cos_out);
    void move(double angle, double& sin_out, double& cos_out);  // a new anchor
  };
  void remember(double tk, double E, double sin_E, double cos_E);
  Anchor eccentric_;
  Anchor node_;
  Anchor turn_;  // the earth's turn since toe (BeiDou GEO)
  bool has_last_ = false;
  double last_tk_ = 0.0;
  double last_E_ = 0.0;
  double last_sin_E_ = 0.0;
  double last_cos_E_ = 1.0;
};

}  // namespace kinepost
