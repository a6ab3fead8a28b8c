/*
 * Turns broadcast ephemerides into satellite positions and clocks: closed-form Kepler orbits for
 * most systems, numerical integration for GLONASS. A query through the selector first picks a
 * record by satellite and time, then hands it to the matching position function, which computes
 * into locals and writes its outputs once the numbers prove finite. Failure gives zeros and -1.
 * The selector indexes data sorted beforehand and keeps pointers into it, and the orbit table
 * likewise keeps a pointer to its ephemeris, so both depend on that data staying in place and
 * unchanged. A choice can also report the time span over which it holds, so that a caller may
 * reuse it.
 */
#include "satmodel/broadcast_orbit.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/gtime.hpp"
#include "satmodel/constants.hpp"

namespace kinepost {
namespace {

// Each step shrinks the error by a factor of at most e, so the limit also bounds the usable
// eccentricity: 0.3^30 is about 2e-16, well under the tolerance, while 0.5^30 is about 9e-10 and
// may not settle.
constexpr int MAX_KEPLER_STEPS = 30;
constexpr double KEPLER_TOLERANCE = 1e-13;  // rad
constexpr double PI = 3.14159265358979323846;
// BeiDou GEO orbits are given in a frame tilted by -5 degrees about the x axis.
constexpr double BEIDOU_GEO_TILT = -5.0 * PI / 180.0;
// Broadcast GEO inclinations are those of the tilted frame: about 5 degrees.
constexpr double GEO_INCLINATION_LIMIT = 0.2;  // rad

// Galileo health bits (RINEX 3.05 5.3.3): E1-B DVS 0, HS 1-2; E5a DVS 3,
// HS 4-5; E5b DVS 6, HS 7-8.
constexpr int GALILEO_INAV_HEALTH_BITS = 0x1C7;
constexpr int GALILEO_FNAV_HEALTH_BITS = 0x038;
// QZSS SV health (IS-QZSS-PNT 4.1.2.3): six bits, the lowest for L1C/B.
constexpr int QZSS_L1CB_HEALTH_BIT = 0x01;

// The failure result of the position functions; writing it on every error path keeps an earlier
// satellite's values from surviving in the caller's arrays.
void set_zero(double* position, double* clock) {
  position[0] = position[1] = position[2] = 0.0;
  *clock = 0.0;
}

// The default serves every system not named here, so a newly added system would silently take the
// QZSS numbers until it gets its own case.
OrbitConstants constants_of(GnssSystem system) {
  switch (system) {
    case GnssSystem::Galileo: return GALILEO_CONSTANTS;
    case GnssSystem::BeiDou: return BEIDOU_CONSTANTS;
    case GnssSystem::Glonass: return GLONASS_CONSTANTS;
    default: return QZSS_CONSTANTS;
  }
}

bool finite3(const double* p) {
  return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
}

// The GLONASS equations of motion in the rotating PZ-90 frame: state
// (x, y, z, vx, vy, vz), the luni-solar acceleration constant over the fit.
using State = std::array<double, 6>;

// The w terms are the centrifugal and Coriolis accelerations of a frame turning about z, which is
// why the z component has none. The result is the time derivative of the state: velocities first,
// then accelerations.
State glonass_derivative(const State& s, const std::array<double, 3>& luni_solar) {
  const double mu = GLONASS_CONSTANTS.gm;
  const double w = GLONASS_CONSTANTS.earth_rotation;
  const double r2 = s[0] * s[0] + s[1] * s[1] + s[2] * s[2];
  const double r = std::sqrt(r2);
  const double r3 = r2 * r;
  const double c = -mu / r3;
  // The J2 factor, in the same per-metre form as c. At r = 4 earth radii it is 1.5 * 1.0826e-3 /
  // 16, about 1e-4 of the central term.
  const double j = 1.5 * GLONASS_J2 * mu * GLONASS_EARTH_RADIUS * GLONASS_EARTH_RADIUS / (r3 * r2);
  const double z2 = 5.0 * s[2] * s[2] / r2;
  return {s[3],
          s[4],
          s[5],
          (c - j * (1.0 - z2)) * s[0] + w * w * s[0] + 2.0 * w * s[4] + luni_solar[0],
          (c - j * (1.0 - z2)) * s[1] + w * w * s[1] - 2.0 * w * s[3] + luni_solar[1],
          (c - j * (3.0 - z2)) * s[2] + luni_solar[2]};
}

State add_scaled(const State& s, const State& d, double h) {
  State out;
  for (std::size_t i = 0; i < 6; ++i) out[i] = s[i] + d[i] * h;
  return out;
}

// One classical fourth-order step of h seconds, with h negative to go back in time. The weights 1,
// 2, 2, 1 add up to 6, so a constant derivative d gives exactly s + h d. The acceleration a is
// held fixed through the step.
State runge_kutta_step(const State& s, const std::array<double, 3>& a, double h) {
  const State k1 = glonass_derivative(s, a);
  const State k2 = glonass_derivative(add_scaled(s, k1, h / 2.0), a);
  const State k3 = glonass_derivative(add_scaled(s, k2, h / 2.0), a);
  const State k4 = glonass_derivative(add_scaled(s, k3, h), a);
  State out;
  for (std::size_t i = 0; i < 6; ++i) {
    out[i] = s[i] + h / 6.0 * (k1[i] + 2.0 * k2[i] + 2.0 * k3[i] + k4[i]);
  }
  return out;
}

}  // namespace

// The selector treats this limit as exclusive: a record exactly this far from the requested time
// is not chosen.
double max_ephemeris_age(GnssSystem system) {
  switch (system) {
    case GnssSystem::Galileo: return GALILEO_MAX_AGE;
    case GnssSystem::BeiDou: return BEIDOU_MAX_AGE;
    case GnssSystem::Glonass: return GLONASS_MAX_AGE;
    case GnssSystem::Qzss: return QZSS_MAX_AGE;
    default: return MAX_EPHEMERIS_AGE;
  }
}

bool is_beidou_geo(const KeplerEphemeris& eph) {
  // The system test must come first, because the number ranges below would also match low-numbered
  // satellites of other systems.
  if (eph.satellite.system != GnssSystem::BeiDou) return false;
  const int prn = eph.satellite.number;
  return prn <= 5 || prn >= 59 || std::fabs(eph.inclination) < GEO_INCLINATION_LIMIT;
}

// The default demands a health word of zero, whatever the meaning of its bits.
bool is_healthy(const KeplerEphemeris& eph) {
  switch (eph.satellite.system) {
    case GnssSystem::Galileo: {
      // The same health word can pass for one message and fail for the other: 0x008 sets an E5a
      // bit, so F/NAV is unhealthy (0x008 & 0x038 is not 0) while I/NAV stays healthy (0x008 &
      // 0x1C7 is 0).
      const int bits = eph.message == NavMessage::Fnav ? GALILEO_FNAV_HEALTH_BITS
                                                       : GALILEO_INAV_HEALTH_BITS;
      return (eph.health & bits) == 0;
    }
    case GnssSystem::Qzss:
      // The lowest of the six bits flags the L1C/B signal only.
      return (eph.health & ~QZSS_L1CB_HEALTH_BIT) == 0;
    default: return eph.health == 0;
  }
}

bool is_healthy(const GlonassEphemeris& eph) { return eph.health == 0; }

namespace {

// The eccentric anomaly E at tk seconds from toe by the fixed-point
// iteration E = M + e sin E from M; false when it does not settle.
bool eccentric_anomaly(const KeplerEphemeris& eph, const OrbitConstants& k, double tk, double& E) {
  const double A = eph.semi_major_axis;
  const double e = eph.eccentricity;
  const double n = std::sqrt(k.gm / (A * A * A)) + eph.mean_motion_delta;
  const double M = eph.mean_anomaly + n * tk;
  E = M;
  // A NaN in M or e never satisfies the tolerance test, so it runs through all the steps and comes
  // out as false. The caller must then discard E, which holds the last unsettled value.
  for (int step = 0; step < MAX_KEPLER_STEPS; ++step) {
    const double next = M + e * std::sin(E);
    const bool done = std::fabs(next - E) <= KEPLER_TOLERANCE;
    E = next;
    if (done) return true;
  }
  return false;
}

// Clock polynomial at tc seconds from toc with the relativistic term of
// the eccentric anomaly's sine.
double kepler_clock_value(const KeplerEphemeris& eph, const OrbitConstants& k, double sin_E,
                          double tc) {
  const double A = eph.semi_major_axis;
  const double e = eph.eccentricity;
  // Negative while sin E is positive. For A = 29,600 km and e = 0.001 its amplitude is about 2.4
  // ns, or 0.7 m of range.
  const double relativity =
      -2.0 * std::sqrt(k.gm * A) * e * sin_E / (SPEED_OF_LIGHT * SPEED_OF_LIGHT);
  return eph.clock_bias + eph.clock_drift * tc + eph.clock_drift_rate * tc * tc + relativity;
}

// Guards the square roots of A^3, gm * A and 1 - e^2 that follow. A NaN semi-major axis fails the
// comparison with 0; an infinite one passes here and is caught by the finiteness tests on the
// results.
bool describes_orbit(const KeplerEphemeris& eph) {
  const double e = eph.eccentricity;
  return std::isfinite(e) && std::fabs(e) < 1.0 && eph.semi_major_axis > 0.0;
}

}  // namespace

// Shares the solver and the clock formula with kepler_position, so the two clocks agree. It
// doesn't look at the terms that enter the position alone: a record with, say, a non-finite
// inclination can succeed here and fail there.
int kepler_clock(const KeplerEphemeris& eph, const GnssTime& t, double* clock) {
  const OrbitConstants k = constants_of(eph.satellite.system);
  double E = 0.0;
  if (!describes_orbit(eph) ||
      !eccentric_anomaly(eph, k, time_diff_seconds(t, eph.orbit_ref_time), E)) {
    *clock = 0.0;
    return -1;
  }
  const double clk =
      kepler_clock_value(eph, k, std::sin(E), time_diff_seconds(t, eph.clock_ref_time));
  if (!std::isfinite(clk)) {
    *clock = 0.0;
    return -1;
  }
  *clock = clk;
  return 0;
}

int kepler_position(const KeplerEphemeris& eph, const GnssTime& t, double* position,
                    double* clock) {
  const OrbitConstants k = constants_of(eph.satellite.system);
  const double A = eph.semi_major_axis;
  const double e = eph.eccentricity;
  if (!describes_orbit(eph)) {
    set_zero(position, clock);
    return -1;
  }
  // The two reference times may differ, so the orbit and the clock polynomial each need their own
  // elapsed time; swapping them would shift the satellite along its orbit or misplace the drift.
  const double tk = time_diff_seconds(t, eph.orbit_ref_time);
  const double tc = time_diff_seconds(t, eph.clock_ref_time);
  double E = 0.0;
  if (!eccentric_anomaly(eph, k, tk, E)) {
    set_zero(position, clock);
    return -1;
  }
  const double sin_E = std::sin(E);
  const double cos_E = std::cos(E);
  // atan2 keeps the quadrant that a plain arctangent would lose. Its result is wrapped to -pi..pi,
  // which does no harm, since the angles built from it are used only through sines and cosines.
  const double v = std::atan2(std::sqrt(1.0 - e * e) * sin_E, cos_E - e);
  const double phi = v + eph.perigee_argument;
  // The harmonics are taken at the uncorrected angle phi for all three corrections (along the
  // orbit, radius and inclination); using the corrected u here would change the model.
  const double s2 = std::sin(2.0 * phi);
  const double c2 = std::cos(2.0 * phi);
  const double u = phi + eph.latitude_sin * s2 + eph.latitude_cos * c2;
  const double r = A * (1.0 - e * cos_E) + eph.radius_sin * s2 + eph.radius_cos * c2;
  const double i = eph.inclination + eph.inclination_sin * s2 + eph.inclination_cos * c2 +
                   eph.inclination_rate * tk;
  const double x = r * std::cos(u);
  const double y = r * std::sin(u);
  const double cos_i = std::cos(i);
  const double sin_i = std::sin(i);

  // Built in a local array so that the caller's position stays untouched until every component and
  // the clock have passed the finiteness test.
  double p[3];
  if (is_beidou_geo(eph)) {
    // Node in the inertial-like frame of the reference time, the orbit in
    // the frame tilted by -5 degrees, then the earth's turn since toe.
    const double O =
        eph.node_longitude + eph.node_rate * tk - k.earth_rotation * eph.orbit_ref_seconds;
    const double cos_O = std::cos(O);
    const double sin_O = std::sin(O);
    const double xg = x * cos_O - y * cos_i * sin_O;
    const double yg = x * sin_O + y * cos_i * cos_O;
    const double zg = y * sin_i;
    const double cf = std::cos(BEIDOU_GEO_TILT);
    const double sf = std::sin(BEIDOU_GEO_TILT);
    const double yt = cf * yg + sf * zg;  // Rx(-5 deg)
    const double zt = -sf * yg + cf * zg;
    // The earth's turn since toe is applied here and is therefore absent from O above; having it
    // in both places would rotate twice. For tk = 3600 s it is about 0.2625 rad, or 15 degrees.
    const double turn = k.earth_rotation * tk;
    const double ct = std::cos(turn);
    const double st = std::sin(turn);
    p[0] = ct * xg + st * yt;  // Rz(omega_e tk)
    p[1] = -st * xg + ct * yt;
    p[2] = zt;
  } else {
    // Here the turn since toe is folded into the node longitude, through the rate less the earth's
    // rotation, so no final rotation is needed. Without a tilt between the two rotations about z
    // they can be merged like this.
    const double O = eph.node_longitude + (eph.node_rate - k.earth_rotation) * tk -
                     k.earth_rotation * eph.orbit_ref_seconds;
    const double cos_O = std::cos(O);
    const double sin_O = std::sin(O);
    p[0] = x * cos_O - y * cos_i * sin_O;
    p[1] = x * sin_O + y * cos_i * cos_O;
    p[2] = y * sin_i;
  }
  const double clk = kepler_clock_value(eph, k, sin_E, tc);
  if (!finite3(p) || !std::isfinite(clk)) {
    set_zero(position, clock);
    return -1;
  }
  std::copy(p, p + 3, position);
  *clock = clk;
  return 0;
}

// Integrates from the reference time to t on each call, so the cost grows with the distance
// between them; GlonassOrbitTable avoids that for repeated queries.
int glonass_position(const GlonassEphemeris& eph, const GnssTime& t, double* position,
                     double* clock) {
  const double dt = time_diff_seconds(t, eph.ref_time);
  State s = {eph.position[0], eph.position[1], eph.position[2],
             eph.velocity[0], eph.velocity[1], eph.velocity[2]};
  // The limits are in metres: a position given in kilometres, about 25,500, would fall below 1.0e6
  // and be rejected. The comparisons below are written negated so that a NaN radius or time
  // difference fails too.
  const double r0 = std::hypot(s[0], s[1], s[2]);
  // A state far from any orbit, or a span that would take steps without
  // end, describes no satellite.
  if (!(r0 > 1.0e6 && r0 < 1.0e8) || !(std::fabs(dt) <= 86400.0)) {
    set_zero(position, clock);
    return -1;
  }
  // Rounding up keeps each step within GLONASS_STEP while the steps still end exactly at t: dt =
  // 150 s gives 3 steps of 50 s, dt = -90 s gives 2 steps of -45 s. With dt = 0 there is no step
  // and the broadcast state is used as it stands. The one-day limit above caps the count at 1440.
  const int steps = static_cast<int>(std::ceil(std::fabs(dt) / GLONASS_STEP));
  const double h = steps > 0 ? dt / steps : 0.0;
  for (int k = 0; k < steps; ++k) s = runge_kutta_step(s, eph.acceleration, h);
  const double clk = eph.clock_bias + eph.frequency_bias * dt;
  if (!finite3(s.data()) || !std::isfinite(clk)) {
    set_zero(position, clock);
    return -1;
  }
  std::copy(s.begin(), s.begin() + 3, position);
  *clock = clk;
  return 0;
}

// Repeats the radius and span limits of glonass_position without integrating; the two sets of
// limits must change together, or the clock would succeed where the position is refused.
int glonass_clock(const GlonassEphemeris& eph, const GnssTime& t, double* clock) {
  const double dt = time_diff_seconds(t, eph.ref_time);
  const double r0 = std::hypot(eph.position[0], eph.position[1], eph.position[2]);
  const double clk = eph.clock_bias + eph.frequency_bias * dt;
  if (!(r0 > 1.0e6 && r0 < 1.0e8) || !(std::fabs(dt) <= 86400.0) || !std::isfinite(clk)) {
    *clock = 0.0;
    return -1;
  }
  *clock = clk;
  return 0;
}

// ---------------------------------------------------------------------------
// GLONASS orbit table

GlonassOrbitTable::GlonassOrbitTable(const GlonassEphemeris& eph) : eph_(&eph) {
  // The starting state goes in the middle node and the loop works outwards, each node one full
  // step from its inner neighbour: j = 1 fills nodes 31 and 29 from node 30. The ephemeris's
  // acceleration is read again at query time, so altering the record after construction would mix
  // two orbits.
  const State s0 = {eph.position[0], eph.position[1], eph.position[2],
                    eph.velocity[0], eph.velocity[1], eph.velocity[2]};
  const double r0 = std::hypot(s0[0], s0[1], s0[2]);
  if (!(r0 > 1.0e6 && r0 < 1.0e8)) return;  // no orbit: every query fails
  nodes_.resize(2 * NODES_EACH_SIDE + 1);
  nodes_[NODES_EACH_SIDE] = s0;
  for (int j = 1; j <= NODES_EACH_SIDE; ++j) {
    nodes_[static_cast<std::size_t>(NODES_EACH_SIDE + j)] =
        runge_kutta_step(nodes_[static_cast<std::size_t>(NODES_EACH_SIDE + j - 1)],
                         eph.acceleration, GLONASS_STEP);
    nodes_[static_cast<std::size_t>(NODES_EACH_SIDE - j)] =
        runge_kutta_step(nodes_[static_cast<std::size_t>(NODES_EACH_SIDE - j + 1)],
                         eph.acceleration, -GLONASS_STEP);
  }
}

int GlonassOrbitTable::position(const GnssTime& t, double* position, double* clock) const {
  const double dt = time_diff_seconds(t, eph_->ref_time);
  constexpr double SPAN = NODES_EACH_SIDE * GLONASS_STEP;
  // An empty table goes the same way as a time outside it: glonass_position applies the same
  // radius test and returns the failure. The negated comparison sends a NaN there as well, before
  // it could reach the rounding below.
  if (nodes_.empty() || !(std::fabs(dt) <= SPAN))
    return glonass_position(*eph_, t, position, clock);
  // The span test above limits j to -30..30, so the node index stays within 0..60. For dt = 100 s,
  // j is 2 and h is -20 s: one step back from node 32.
  const int j = static_cast<int>(std::lround(dt / GLONASS_STEP));
  const double h = dt - j * GLONASS_STEP;
  const State& node = nodes_[static_cast<std::size_t>(NODES_EACH_SIDE + j)];
  // At a node itself the stored state is the answer, and the step is saved.
  const State s = h != 0.0 ? runge_kutta_step(node, eph_->acceleration, h) : node;
  const double clk = eph_->clock_bias + eph_->frequency_bias * dt;
  if (!finite3(s.data()) || !std::isfinite(clk)) {
    set_zero(position, clock);
    return -1;
  }
  std::copy(s.begin(), s.begin() + 3, position);
  *clock = clk;
  return 0;
}

// The delay is returned rather than applied: the clocks computed above don't contain it, so a
// single-frequency user has to subtract it.
double first_signal_group_delay(const KeplerEphemeris& eph) {
  switch (eph.satellite.system) {
    case GnssSystem::Galileo:
      return eph.message == NavMessage::Fnav ? eph.group_delays[0] : eph.group_delays[1];
    default:  // QZSS TGD, BeiDou TGD1
      return eph.group_delays[0];
  }
}

// ---------------------------------------------------------------------------
// Selector

BroadcastSelector::BroadcastSelector(const BroadcastData& data) : data_(&data) {
  const auto& kepler = data.kepler;
  for (int k = 0; k < static_cast<int>(kepler.size()); ++k) {
    const int index = satellite_index(kepler[static_cast<std::size_t>(k)].satellite);
    if (!valid_satellite_index(index)) continue;
    const bool fnav = kepler[static_cast<std::size_t>(k)].message == NavMessage::Fnav;
    Range& range = (fnav ? secondary_ : primary_)[static_cast<std::size_t>(index)];
    // Equal bounds mean that nothing has been seen yet. Entries 4, 5 and 6 give begin 4 and end 7;
    // an entry at index 0 gives 0 and 1, which no longer counts as empty.
    if (range.begin == range.end) range.begin = k;
    range.end = k + 1;
  }
  const auto& glonass = data.glonass;
  for (int k = 0; k < static_cast<int>(glonass.size()); ++k) {
    const int index =
        satellite_index(GnssSystem::Glonass, glonass[static_cast<std::size_t>(k)].slot);
    if (!valid_satellite_index(index)) continue;
    // These bounds index data.glonass, while other systems' ranges in the same array index
    // data.kepler; the satellite's system decides which list a range belongs to.
    Range& range = primary_[static_cast<std::size_t>(index)];
    if (range.begin == range.end) range.begin = k;
    range.end = k + 1;
  }
}

namespace {

// The nearest of items[begin, end) (sorted by reference time) to t within
// max_age, the earlier of two equally near; -1 when none.
template <typename T, typename TimeOf>
int nearest(const std::vector<T>& items, int begin, int end, const GnssTime& t, double max_age,
            TimeOf time_of) {
  int best = -1;
  // Starting from max_age lets one strict comparison do three jobs: it excludes records at or
  // beyond the limit, keeps the first of equally near ones, and skips a NaN distance.
  double best_d = max_age;
  for (int k = begin; k < end; ++k) {
    const double d = std::fabs(time_diff_seconds(time_of(items[static_cast<std::size_t>(k)]), t));
    if (d < best_d) {
      best_d = d;
      best = k;
    }
  }
  return best;
}

}  // namespace

namespace {

// Narrows span (seconds from t) to the times around t at which the choice
// `nearest` made, k (-1: none), stays the same: inside the window of k and
// nearer to it than to any other entry (towards an earlier entry strictly,
// as the scan keeps the earlier of two equally near), or for none, farther
// than max_age from every entry. Each bound keeps a margin of 1 us from the
// exact one, so that the rounding of the differences cannot matter.
template <typename T, typename TimeOf>
void narrow_span(const std::vector<T>& items, int begin, int end, int k, const GnssTime& t,
                 double max_age, TimeOf time_of, ChoiceSpan& span) {
  constexpr double MARGIN = 1e-6;
  const auto offset = [&](int j) {
    return time_diff_seconds(time_of(items[static_cast<std::size_t>(j)]), t);
  };
  // Worked example with max_age 14400: the choice lies at -600 s and another entry at 1200 s. The
  // window alone allows -15000 to 13800; the midpoint, 300, then lowers the upper end, so the
  // choice holds for almost 300 s more.
  if (k >= 0) {
    const double ok = offset(k);
    span.from = std::max(span.from, ok - max_age + MARGIN);
    span.until = std::min(span.until, ok + max_age - MARGIN);
    for (int j = begin; j < end; ++j) {
      const double oj = offset(j);
      // An entry with the same reference time is equally far at every t, so the scan order alone
      // decides between them and no bound arises.
      if (j == k || oj == ok) continue;
      const double middle = 0.5 * (oj + ok);
      if (oj < ok) {
        span.from = std::max(span.from, middle + MARGIN);
      } else {
        span.until = std::min(span.until, middle - MARGIN);
      }
    }
    return;
  }
  // With nothing chosen, the span runs between the end of the last window behind t and the start
  // of the next one ahead. With max_age 3600, entries at -4000 s and 5000 s give about -400 to
  // 1400.
  for (int j = begin; j < end; ++j) {
    const double oj = offset(j);
    if (oj <= 0.0) {
      span.from = std::max(span.from, oj + max_age + MARGIN);
    } else {
      span.until = std::min(span.until, oj - max_age - MARGIN);
    }
  }
}

// An open span to narrow, and the empty one when t itself fell outside
// (within a margin of a bound, or a non-finite difference).
ChoiceSpan unbounded_span() {
  return {-std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
}
void settle_span(ChoiceSpan& span) {
  // The span has to contain offset 0, which is t itself. An entry exactly 3600 s old under a 3600
  // s limit puts the lower end at +1 us, so the result is the empty span and the choice must not
  // be reused.
  if (!(span.from <= 0.0 && 0.0 <= span.until)) span = ChoiceSpan{};
}

}  // namespace

const KeplerEphemeris* BroadcastSelector::kepler(Satellite sat, const GnssTime& t) const {
  return choose_kepler(sat, t, nullptr);
}

const KeplerEphemeris* BroadcastSelector::kepler(Satellite sat, const GnssTime& t,
                                                 ChoiceSpan& span) const {
  return choose_kepler(sat, t, &span);
}

const GlonassEphemeris* BroadcastSelector::glonass(int slot, const GnssTime& t) const {
  return choose_glonass(slot, t, nullptr);
}

const GlonassEphemeris* BroadcastSelector::glonass(int slot, const GnssTime& t,
                                                   ChoiceSpan& span) const {
  return choose_glonass(slot, t, &span);
}

// The single place of the selection rule for both overloads; a null span skips the extra scan but
// leaves the choice the same.
const KeplerEphemeris* BroadcastSelector::choose_kepler(Satellite sat, const GnssTime& t,
                                                        ChoiceSpan* span) const {
  // Emptied first, so that the early return below leaves a span that holds for no time.
  if (span != nullptr) *span = ChoiceSpan{};
  const int index = satellite_index(sat);
  // GLONASS has to be turned away here because its ranges index the other list; reading
  // data.kepler with them would return unrelated records.
  if (!valid_satellite_index(index) || sat.system == GnssSystem::Gps ||
      sat.system == GnssSystem::Glonass) {
    return nullptr;
  }
  if (span != nullptr) *span = unbounded_span();
  const double age = max_ephemeris_age(sat.system);
  const auto toe = [](const KeplerEphemeris& e) { return e.orbit_ref_time; };
  // The second pass runs only when the first finds nothing in its window. The span isn't reset in
  // between, so it ends up as the times when the first list still has nothing and the second
  // choice still stands.
  for (const auto* ranges : {&primary_, &secondary_}) {
    const Range r = (*ranges)[static_cast<std::size_t>(index)];
    const int k = nearest(data_->kepler, r.begin, r.end, t, age, toe);
    if (span != nullptr) narrow_span(data_->kepler, r.begin, r.end, k, t, age, toe, *span);
    if (k >= 0) {
      if (span != nullptr) settle_span(*span);
      const KeplerEphemeris& e = data_->kepler[static_cast<std::size_t>(k)];
      // Health is tested after the choice, so an unhealthy nearest record yields none instead of
      // giving way to the next nearest or to the other message. The span is already settled and
      // covers this null answer too.
      return is_healthy(e) ? &e : nullptr;
    }
  }
  if (span != nullptr) settle_span(*span);
  return nullptr;
}

// As choose_kepler, but with a single list per satellite, so one scan settles both the choice and
// its span.
const GlonassEphemeris* BroadcastSelector::choose_glonass(int slot, const GnssTime& t,
                                                          ChoiceSpan* span) const {
  if (span != nullptr) *span = ChoiceSpan{};
  const int index = satellite_index(GnssSystem::Glonass, slot);
  if (!valid_satellite_index(index)) return nullptr;
  const Range r = primary_[static_cast<std::size_t>(index)];
  const auto tb = [](const GlonassEphemeris& e) { return e.ref_time; };
  const int k = nearest(data_->glonass, r.begin, r.end, t, GLONASS_MAX_AGE, tb);
  if (span != nullptr) {
    *span = unbounded_span();
    narrow_span(data_->glonass, r.begin, r.end, k, t, GLONASS_MAX_AGE, tb, *span);
    settle_span(*span);
  }
  if (k < 0) return nullptr;
  const GlonassEphemeris& e = data_->glonass[static_cast<std::size_t>(k)];
  return is_healthy(e) ? &e : nullptr;
}

// GPS ends in the failure result as well, since the Kepler choice refuses it. The returned
// position is in the earth-fixed frame of t, so a caller still has to account for the earth's turn
// during signal travel.
int BroadcastSelector::position(Satellite sat, const GnssTime& t, double* position,
                                double* clock) const {
  if (sat.system == GnssSystem::Glonass) {
    if (const GlonassEphemeris* e = glonass(sat.number, t))
      return glonass_position(*e, t, position, clock);
  } else if (const KeplerEphemeris* e = kepler(sat, t)) {
    return kepler_position(*e, t, position, clock);
  }
  set_zero(position, clock);
  return -1;
}

}  // namespace kinepost
