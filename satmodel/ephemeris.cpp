// Satellite position and clock from GPS broadcast ephemerides: the user
// algorithm of IS-GPS-200 20.3.3.4.3 (Kepler orbit with second-harmonic
// corrections) and the clock polynomial of 20.3.3.3.3.1 with the relativistic
// term and the L1 group delay.
#include "satmodel/ephemeris.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "common/gtime.hpp"

namespace kinepost {

namespace {

// Kepler's equation E = M + e sin E is solved by fixed-point iteration; it is
// a contraction with factor e, so a real GPS orbit (e < 0.03) settles to
// 1e-12 rad in under ten steps. Past this many steps the record is taken as
// corrupt.
constexpr int MAX_KEPLER_STEPS = 30;
constexpr double KEPLER_TOLERANCE = 1e-12;  // rad

void set_zero(double* position, double* clock) {
  position[0] = position[1] = position[2] = 0.0;
  *clock = 0.0;
}

// Polynomial part of the satellite clock (s) at tc seconds from toc.
double clock_polynomial(const Ephemeris& eph, double tc) {
  return eph.clock_bias + eph.clock_drift * tc + eph.clock_drift_rate * tc * tc;
}

// The terms of the orbit that depend on the ephemeris alone, as
// satellite_position forms them.
EphemerisSelector::OrbitTerms orbit_terms_of(const Ephemeris& eph) {
  const double A = eph.semi_major_axis;
  const double e = eph.eccentricity;
  EphemerisSelector::OrbitTerms terms;
  terms.valid = std::isfinite(e) && std::fabs(e) < 1.0;
  if (!terms.valid) return terms;
  terms.mean_motion = std::sqrt(EARTH_GM / (A * A * A)) + eph.mean_motion_delta;
  terms.root_one_minus_e2 = std::sqrt(1.0 - e * e);
  terms.relativity_factor = 2.0 * std::sqrt(EARTH_GM * A) * e;
  return terms;
}

// The parts of satellite_position with the ephemeris-only terms given
// (orbit_terms_of eph), in three steps so that the Kepler iterations of
// several satellites can overlap: the times and mean anomaly, the
// eccentric anomaly, and the rest.
struct OrbitStart {
  double tk = 0.0;  // s from the time of ephemeris to the transmission
  double tc = 0.0;  // s from the clock reference time to the transmission
  double M = 0.0;   // mean anomaly (rad)
};

OrbitStart start_orbit(const GnssTime& t, const Ephemeris& eph,
                       const EphemerisSelector::OrbitTerms& terms, double pseudorange) {
  OrbitStart start;
  start.tk = time_diff_seconds(t, eph.orbit_ref_time);
  start.tc = time_diff_seconds(t, eph.clock_ref_time);

  // Travel time plus satellite clock bias, both in seconds.
  const double dt = clock_polynomial(eph, start.tc) + pseudorange * SPEED_OF_LIGHT_INV;
  start.tk -= dt;
  start.tc -= dt;

  start.M = eph.mean_anomaly + terms.mean_motion * start.tk;
  return start;
}

// Fixed-point iteration on Kepler's equation for up to four satellites side
// by side (mean anomalies M, eccentricities e), each lane exactly the
// one-satellite loop: it stops when two successive values differ by at most
// KEPLER_TOLERANCE; s keeps the sine of the value the last step started from
// (0 when no step was needed), which is the sine the relativistic term uses.
// A NaN ends a lane at once (the finiteness test afterwards catches it).
// settled[k] is false for a lane still moving after MAX_KEPLER_STEPS steps.
void solve_kepler(int lanes, const double* M, const double* e, double* E_out, double* s_out,
                  bool* settled) {
  constexpr int LANES = 4;
  double E[LANES];
  double E_prev[LANES];
  double s[LANES];
  bool running[LANES];
  int remaining = lanes;
  for (int k = 0; k < lanes; ++k) {
    E[k] = M[k];
    E_prev[k] = 0.0;
    s[k] = 0.0;
    running[k] = true;
    settled[k] = true;
  }
  for (int step = 0; remaining > 0; ++step) {
    for (int k = 0; k < lanes; ++k) {
      if (!running[k]) continue;
      if (!(std::fabs(E[k] - E_prev[k]) > KEPLER_TOLERANCE)) {
        running[k] = false;
        --remaining;
        continue;
      }
      if (step == MAX_KEPLER_STEPS) {
        settled[k] = false;
        running[k] = false;
        --remaining;
        continue;
      }
      E_prev[k] = E[k];
      s[k] = std::sin(E_prev[k]);
      E[k] = e[k] * s[k] + M[k];
    }
  }
  for (int k = 0; k < lanes; ++k) {
    E_out[k] = E[k];
    s_out[k] = s[k];
  }
}

// The orbit and clock from the eccentric anomaly E and the sine s of the
// value its last step started from.
int finish_orbit(const Ephemeris& eph, const EphemerisSelector::OrbitTerms& terms,
                 const OrbitStart& start, double E, double s, double* position, double* clock) {
  const double A = eph.semi_major_axis;
  const double e = eph.eccentricity;
  const double tk = start.tk;
  const double tc = start.tc;
  const double cos_E = std::cos(E);

  const double u = std::atan2(terms.root_one_minus_e2 * s, cos_E - e) + eph.perigee_argument;
  const double s2 = std::sin(2.0 * u);
  const double c2 = std::cos(2.0 * u);
  const double u_corr = u + eph.latitude_sin * s2 + eph.latitude_cos * c2;
  const double r = A * (1.0 - e * cos_E) + eph.radius_sin * s2 + eph.radius_cos * c2;
  const double i = eph.inclination + eph.inclination_sin * s2 + eph.inclination_cos * c2 +
                   eph.inclination_rate * tk;
  // Node longitude in the earth-fixed frame of the transmission time: the
  // earth has turned by omega_e (tk + toe) since the start of the GPS week.
  const double O = eph.node_longitude + (eph.node_rate - EARTH_ROTATION_RATE) * tk -
                   EARTH_ROTATION_RATE * eph.orbit_ref_seconds;

  const double x = r * std::cos(u_corr);
  const double y = r * std::sin(u_corr);
  const double cos_O = std::cos(O);
  const double sin_O = std::sin(O);
  const double cos_i = std::cos(i);

  const std::array<double, 3> p = {x * cos_O - y * cos_i * sin_O, x * sin_O + y * cos_i * cos_O,
                                   y * std::sin(i)};
  // 2 sqrt(GM A) e s / c^2, multiplied in the order written.
  const double relativity = terms.relativity_factor * s * SPEED_OF_LIGHT_INV * SPEED_OF_LIGHT_INV;
  const double clk = clock_polynomial(eph, tc) - (relativity + eph.group_delay);

  if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]) || !std::isfinite(clk)) {
    set_zero(position, clock);
    return -1;
  }
  position[0] = p[0];
  position[1] = p[1];
  position[2] = p[2];
  *clock = clk;
  return 0;
}

// satellite_position with the ephemeris-only terms given; see there.
int position_from_terms(const GnssTime& t, const Ephemeris& eph,
                        const EphemerisSelector::OrbitTerms& terms, double pseudorange,
                        double* position, double* clock) {
  if (!terms.valid) {
    set_zero(position, clock);
    return -1;
  }
  const OrbitStart start = start_orbit(t, eph, terms, pseudorange);
  double E = 0.0;
  double s = 0.0;
  bool settled = true;
  const double e = eph.eccentricity;
  solve_kepler(1, &start.M, &e, &E, &s, &settled);
  if (!settled) {
    set_zero(position, clock);
    return -1;
  }
  return finish_orbit(eph, terms, start, E, s, position, clock);
}

}  // namespace

// Position in the earth-fixed frame of the transmission time and clock bias
// of the satellite described by eph, for a signal received at t (GPS time)
// with the given pseudorange (m).
//
// The transmission time is the reception time less one travel time
// pseudorange / c plus the satellite clock bias taken at the reception time:
// one pass, no iteration (the clock error of the pass is below a nanosecond,
// the position error below a millimetre). The clock result (s) includes the
// relativistic eccentricity term -2 sqrt(GM A) e sin(E) / c^2 and has the
// group delay TGD taken off, as an L1 C/A user needs it.
//
// Returns 0, or -1 with position (0, 0, 0) and clock 0 when the record cannot
// describe an orbit: an eccentricity of magnitude 1 or more or not finite,
// an eccentric-anomaly iteration that has not settled after
// MAX_KEPLER_STEPS steps, or a non-finite result (corrupt numbers).
int satellite_position(const GnssTime& t, const Ephemeris& eph, double pseudorange,
                       double* position, double* clock) {
  return position_from_terms(t, eph, orbit_terms_of(eph), pseudorange, position, clock);
}

// Ephemeris choice and positions for the first min(count, MAX_OBS_PER_EPOCH)
// records of an epoch. For each record the satellite's ephemerides are
// considered in NavData order: an unhealthy one whose reference time lies
// less than MAX_EPHEMERIS_AGE from the record time rules the satellite out;
// otherwise the nearest one strictly within MAX_EPHEMERIS_AGE is taken, the
// earlier of two equally near. Records without a choice, or whose PRN is
// outside 1..32, get position (0, 0, 0) and clock 0. Entries of records past
// MAX_OBS_PER_EPOCH are not written.
//
// One pass over the ephemerides serves all records: each record keeps its own
// scan state (its time may differ from the others' by milliseconds), and the
// records of each PRN are chained so an ephemeris reaches only them. The
// outcome is the same as one full scan per record.
void satellite_positions(const ObsRecord* records, int count, const NavData& nav, double* positions,
                         double* clocks) {
  const int n = count < MAX_OBS_PER_EPOCH ? count : MAX_OBS_PER_EPOCH;
  if (n <= 0) return;

  struct ScanState {
    int choice = -1;         // index into nav.ephemerides
    double distance = 1e99;  // |toe - t| of the choice (s)
    bool ruled_out = false;  // an unhealthy ephemeris lies within the window
    int next = -1;           // next record of the same PRN
  };
  std::array<ScanState, MAX_OBS_PER_EPOCH> scan{};
  std::array<int, MAX_GPS_PRN + 1> first_record{};
  first_record.fill(-1);
  // Chain in reverse so that each PRN's list runs in record order.
  for (int i = n - 1; i >= 0; --i) {
    const int prn = records[i].prn;
    if (!is_gps(records[i]) || !valid_gps_prn(prn)) continue;
    scan[i].next = first_record[prn];
    first_record[prn] = i;
  }

  const int ne = nav.count();
  for (int k = 0; k < ne; ++k) {
    const Ephemeris& eph = nav.ephemerides[k];
    if (!valid_gps_prn(eph.prn)) continue;
    for (int i = first_record[eph.prn]; i >= 0; i = scan[i].next) {
      ScanState& st = scan[i];
      if (st.ruled_out) continue;
      const double d = std::fabs(time_diff_seconds(eph.orbit_ref_time, records[i].time));
      if (eph.health != 0 && d < MAX_EPHEMERIS_AGE) {
        st.ruled_out = true;
        st.choice = -1;
      } else if (d < st.distance) {
        st.choice = k;
        st.distance = d;
      }
    }
  }

  for (int i = 0; i < n; ++i) {
    double* position = positions + 3 * i;
    const ScanState& st = scan[i];
    if (is_gps(records[i]) && valid_gps_prn(records[i].prn) && !st.ruled_out && st.choice >= 0 &&
        st.distance < MAX_EPHEMERIS_AGE) {
      // A corrupt record gives zeros and -1, which is what an absent
      // ephemeris gives too.
      satellite_position(records[i].time, nav.ephemerides[st.choice], records[i].pseudorange[0],
                         position, clocks + i);
    } else {
      set_zero(position, clocks + i);
    }
  }
}

namespace {

// The window search of EphemerisSelector holds for time fractions up to this
// magnitude (s) and record seconds up to this magnitude; beyond them (never
// in real data) all ephemerides of the PRN are examined.
constexpr double WINDOW_FRACTION_LIMIT = 1048576.0;  // 2^20
constexpr std::int64_t WINDOW_SECONDS_LIMIT = std::int64_t{1} << 62;

}  // namespace

// Entries ascending by PRN, reference second and NavData index; PRNs outside
// 1..32 are left out (the scan never chooses for them). The orbit terms are
// formed for every ephemeris, as satellite_position would form them.
EphemerisSelector::EphemerisSelector(const NavData& nav) : nav_(&nav), count_(nav.count()) {
  struct Keyed {
    std::int32_t prn;
    Entry entry;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(nav.ephemerides.size());
  terms_.reserve(nav.ephemerides.size());
  for (int k = 0; k < count_; ++k) {
    const Ephemeris& eph = nav.ephemerides[static_cast<std::size_t>(k)];
    terms_.push_back(orbit_terms_of(eph));
    if (!valid_gps_prn(eph.prn)) continue;
    keyed.push_back(
        {eph.prn, Entry{eph.orbit_ref_time.seconds, eph.orbit_ref_time.fraction, eph.health, k}});
  }
  std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (a.prn != b.prn) return a.prn < b.prn;
    if (a.entry.seconds != b.entry.seconds) return a.entry.seconds < b.entry.seconds;
    return a.entry.index < b.entry.index;
  });
  entries_.reserve(keyed.size());
  for (const Keyed& k : keyed) {
    PrnSlot& slot = slots_[static_cast<std::size_t>(k.prn)];
    if (slot.begin == slot.end) {
      slot.begin = slot.end = slot.window_start = static_cast<int>(entries_.size());
    }
    ++slot.end;
    const double f = std::fabs(k.entry.fraction);
    slot.fraction_bound = std::isfinite(f) ? std::max(slot.fraction_bound, f)
                                           : std::numeric_limits<double>::infinity();
    entries_.push_back(k.entry);
  }
}

bool EphemerisSelector::built_from(const NavData& nav) const {
  return nav_ == &nav && count_ == nav.count();
}

int EphemerisSelector::choose(int prn, const GnssTime& t) {
  if (!valid_gps_prn(prn)) return -1;
  PrnSlot& slot = slots_[static_cast<std::size_t>(prn)];
  // The choice is a function of the record time alone: the same bits give
  // the same answer.
  const std::uint64_t fraction_bits = std::bit_cast<std::uint64_t>(t.fraction);
  if (slot.cached && slot.cached_seconds == t.seconds &&
      slot.cached_fraction_bits == fraction_bits) {
    return slot.cached_choice;
  }
  const int choice = choose_uncached(slot, t);
  slot.cached = true;
  slot.cached_seconds = t.seconds;
  slot.cached_fraction_bits = fraction_bits;
  slot.cached_choice = choice;
  return choice;
}

// The scan's rules, in a form that does not depend on the order in which
// the PRN's ephemerides are met: with d = |toe - t| as time_diff_seconds
// gives it, an unhealthy ephemeris with d < MAX_EPHEMERIS_AGE rules the
// satellite out; otherwise the choice is the ephemeris of smallest d, of
// several with that d the one first in NavData order (the scan replaces its
// choice only on a strictly smaller d), provided that d < MAX_EPHEMERIS_AGE.
// A NaN d takes part in neither rule, as in the scan.
//
// Only ephemerides with d < MAX_EPHEMERIS_AGE can matter, so only a window
// of reference seconds is examined: |toe.seconds - t.seconds| <= M with M at
// least MAX_EPHEMERIS_AGE + 1 + |toe.fraction| + |t.fraction| (the largest
// |toe.fraction| of the PRN). Outside it the exact distance exceeds
// MAX_EPHEMERIS_AGE + 1, and the roundings of time_diff_seconds (fractions
// below 2^20 s, results below 2^22 s: errors below 2^-30 s each; larger
// values only grow) keep d above MAX_EPHEMERIS_AGE.
int EphemerisSelector::choose_uncached(PrnSlot& slot, const GnssTime& t) const {
  const Entry* const begin = entries_.data() + slot.begin;
  const Entry* const end = entries_.data() + slot.end;
  const Entry* first = begin;
  std::int64_t high = 0;
  bool windowed = false;
  const double time_fraction = std::fabs(t.fraction);
  if (slot.fraction_bound <= WINDOW_FRACTION_LIMIT && time_fraction <= WINDOW_FRACTION_LIMIT &&
      t.seconds > -WINDOW_SECONDS_LIMIT && t.seconds < WINDOW_SECONDS_LIMIT) {
    // The truncation of a positive value loses less than 1.
    const auto margin =
        static_cast<std::int64_t>(MAX_EPHEMERIS_AGE + 2.0 + slot.fraction_bound + time_fraction);
    const std::int64_t low = t.seconds - margin;
    high = t.seconds + margin;
    windowed = true;
    // The window's first entry, found from the last one: record times
    // advance slowly, so this is rarely more than a step.
    first = entries_.data() + slot.window_start;
    while (first > begin && (first - 1)->seconds >= low) --first;
    while (first < end && first->seconds < low) ++first;
    slot.window_start = static_cast<int>(first - entries_.data());
  }

  int choice = -1;
  double best = 1e99;
  for (const Entry* e = first; e != end && (!windowed || e->seconds <= high); ++e) {
    const double d = std::fabs(time_diff_seconds(GnssTime{e->seconds, e->fraction}, t));
    if (e->health != 0 && d < MAX_EPHEMERIS_AGE) return -1;
    if (d < best || (d == best && choice >= 0 && e->index < choice)) {
      best = d;
      choice = e->index;
    }
  }
  return best < MAX_EPHEMERIS_AGE ? choice : -1;
}

// The per-record loop of satellite_positions with the selector's choice and
// orbit terms.
void satellite_positions(const ObsRecord* records, int count, const NavData& nav,
                         EphemerisSelector& selector, double* positions, double* clocks) {
  if (!selector.built_from(nav)) {
    satellite_positions(records, count, nav, positions, clocks);
    return;
  }
  const int n = count < MAX_OBS_PER_EPOCH ? count : MAX_OBS_PER_EPOCH;
  // The records with a usable ephemeris, whose Kepler iterations run four
  // at a time side by side (each the one-satellite iteration; the
  // processor overlaps their sines); the others get zeros at once.
  constexpr int LANES = 4;
  int pending[LANES];
  int choices[LANES];
  OrbitStart starts[LANES];
  double M[LANES];
  double e[LANES];
  int lanes = 0;
  const auto finish_lanes = [&] {
    double E[LANES];
    double sine[LANES];
    bool settled[LANES];
    solve_kepler(lanes, M, e, E, sine, settled);
    for (int k = 0; k < lanes; ++k) {
      const int i = pending[k];
      if (!settled[k]) {
        set_zero(positions + 3 * i, clocks + i);
        continue;
      }
      finish_orbit(nav.ephemerides[static_cast<std::size_t>(choices[k])],
                   selector.orbit_terms(choices[k]), starts[k], E[k], sine[k], positions + 3 * i,
                   clocks + i);
    }
    lanes = 0;
  };
  for (int i = 0; i < n; ++i) {
    const int choice = is_gps(records[i]) ? selector.choose(records[i].prn, records[i].time) : -1;
    if (choice < 0 || !selector.orbit_terms(choice).valid) {
      set_zero(positions + 3 * i, clocks + i);
      continue;
    }
    const Ephemeris& eph = nav.ephemerides[static_cast<std::size_t>(choice)];
    pending[lanes] = i;
    choices[lanes] = choice;
    starts[lanes] =
        start_orbit(records[i].time, eph, selector.orbit_terms(choice), records[i].pseudorange[0]);
    M[lanes] = starts[lanes].M;
    e[lanes] = eph.eccentricity;
    if (++lanes == LANES) finish_lanes();
  }
  if (lanes > 0) finish_lanes();
}

}  // namespace kinepost
