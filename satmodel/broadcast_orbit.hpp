// Satellite positions and clocks from the broadcast ephemerides of Galileo,
// BeiDou, QZSS and GLONASS, their validity windows and health rules, and
// the choice of one ephemeris per satellite and time. GPS keeps its own
// functions (satmodel/ephemeris.hpp); nothing here is used by them.
//
// Kepler systems: the user algorithm of IS-GPS-200 20.3.3.4.3 with each
// system's constants (Galileo OS SIS ICD 5.1.1; BeiDou B1I ICD 5.2.4 with
// the geostationary form of 5.2.4.12; IS-QZSS-PNT 4.1.2, as GPS). GLONASS:
// numerical integration of the broadcast state (GLONASS ICD 5.1, A.3.1.2):
// 4th-order Runge-Kutta with the J2 term, the earth's rotation and the
// broadcast luni-solar accelerations.
#pragma once

#include <array>
#include <vector>

#include "common/constants.hpp"
#include "common/records.hpp"

namespace kinepost {

// Gravitational constant and earth rotation rate of a system's orbit
// formulas.
struct OrbitConstants {
  double gm;              // m^3/s^2
  double earth_rotation;  // rad/s
};

inline constexpr OrbitConstants GALILEO_CONSTANTS{3.986004418e14, 7.2921151467e-5};
inline constexpr OrbitConstants BEIDOU_CONSTANTS{3.986004418e14, 7.292115e-5};  // CGCS2000
inline constexpr OrbitConstants QZSS_CONSTANTS{3.986005e14, 7.2921151467e-5};   // as GPS
inline constexpr OrbitConstants GLONASS_CONSTANTS{3.9860044e14, 7.292115e-5};   // PZ-90

// PZ-90 earth model for the GLONASS integration.
inline constexpr double GLONASS_EARTH_RADIUS = 6378136.0;  // m
inline constexpr double GLONASS_J2 = 1.0826257e-3;         // -C20
// Largest integration step (s).
inline constexpr double GLONASS_STEP = 60.0;

// How far from its reference time (toe, tb) an ephemeris is used (s):
// GPS and QZSS as MAX_EPHEMERIS_AGE, Galileo 4 h (its nominal fit),
// BeiDou 1 h (hourly uploads), GLONASS 30 min (tb every 30 min; beyond
// that the integrated orbit drifts by metres).
inline constexpr double GALILEO_MAX_AGE = 14400.0;
inline constexpr double BEIDOU_MAX_AGE = 3600.0;
inline constexpr double QZSS_MAX_AGE = 10800.0;
inline constexpr double GLONASS_MAX_AGE = 1800.0;
double max_ephemeris_age(GnssSystem system);

// Whether a BeiDou satellite is geostationary: C01-C05 and C59-C63, or an
// orbit whose inclination is below 0.2 rad (a GEO's broadcast inclination,
// in the frame tilted by 5 degrees, is about 0.1 rad; MEO and IGSO orbits
// have 55 degrees).
bool is_beidou_geo(const KeplerEphemeris& eph);

// The health rules: QZSS SV health 0 but for the L1C/B bit; Galileo the signal-health and data-
// validity bits of the message's own signals (I/NAV: E1-B and E5b, F/NAV:
// E5a) clear; BeiDou SatH1 0. GLONASS: Bn 0.
bool is_healthy(const KeplerEphemeris& eph);
bool is_healthy(const GlonassEphemeris& eph);

// Position (ECEF, m, the earth-fixed frame of time t) and clock bias (s,
// relativistic eccentricity term included, no group delay: the clock of
// the message's dual-frequency reference) of the satellite at time t (GPS
// time scale; the signal's transmission time). Returns 0, or -1 with zeros
// for a record that describes no orbit (eccentricity not below 1, Kepler
// iteration not settled, non-finite numbers).
int kepler_position(const KeplerEphemeris& eph, const GnssTime& t, double* position, double* clock);
int glonass_position(const GlonassEphemeris& eph, const GnssTime& t, double* position,
                     double* clock);

// The clock of kepler_position / glonass_position alone (the same value,
// without forming the position): for the first pass of a transmission time,
// which needs only the clock. Returns 0, or -1 with a zero clock where the
// position function fails for want of an orbit.
int kepler_clock(const KeplerEphemeris& eph, const GnssTime& t, double* clock);
int glonass_clock(const GlonassEphemeris& eph, const GnssTime& t, double* clock);

// The GLONASS orbit of one ephemeris integrated once, from tb forwards and
// backwards in steps of GLONASS_STEP over the ephemeris's window: a
// position at time t is then one Runge-Kutta step from the nearest node
// (at most GLONASS_STEP / 2) instead of an integration from tb. The
// positions differ from those of glonass_position (whose steps divide
// t - tb evenly) by the integrator's error, well below a millimetre over
// the window; outside the window the table falls back to glonass_position.
// The ephemeris must outlive the table.
class GlonassOrbitTable {
 public:
  explicit GlonassOrbitTable(const GlonassEphemeris& eph);
  const GlonassEphemeris& ephemeris() const { return *eph_; }
  // As glonass_position.
  int position(const GnssTime& t, double* position, double* clock) const;

 private:
  static constexpr int NODES_EACH_SIDE = 30;  // 30 x 60 s = GLONASS_MAX_AGE
  const GlonassEphemeris* eph_;
  std::vector<std::array<double, 6>> nodes_;  // state at tb + (j - 30) GLONASS_STEP
};

// The group delay (s) to take off the clock for a user of the system's
// first signal alone: QZSS L1 C/A TGD; Galileo E1 BGD of the message's pair
// (E5b/E1 for I/NAV, E5a/E1 for F/NAV); BeiDou B1I TGD1.
double first_signal_group_delay(const KeplerEphemeris& eph);

// GLONASS FDMA carriers of channel k on G1 and G2: glonass_g1_frequency,
// glonass_g2_frequency (common/constants.hpp).

// The ephemeris choice per satellite and time for the systems of
// BroadcastData: the nearest reference time within the system's window
// (the earlier of two equally near); for Galileo the nearest I/NAV, F/NAV
// only where no I/NAV lies within the window. An unhealthy choice gives
// none. Built once from sorted data (sort_unique_broadcast); the data must
// stay unchanged while the selector is used.
// The times (seconds from the t of a choice) over which a choice of
// BroadcastSelector stays the same: [from, until], empty when from > until.
struct ChoiceSpan {
  double from = 1.0;
  double until = -1.0;
};

class BroadcastSelector {
 public:
  explicit BroadcastSelector(const BroadcastData& data);
  const KeplerEphemeris* kepler(Satellite sat, const GnssTime& t) const;
  const GlonassEphemeris* glonass(int slot, const GnssTime& t) const;
  // The same choices with the span around t over which they hold (for
  // callers that remember them: BroadcastCache).
  const KeplerEphemeris* kepler(Satellite sat, const GnssTime& t, ChoiceSpan& span) const;
  const GlonassEphemeris* glonass(int slot, const GnssTime& t, ChoiceSpan& span) const;

  // Position and clock (no group delay) of any satellite of G's neighbours
  // (E, C, J, R) at t through the choice above; -1 with zeros when there
  // is none.
  int position(Satellite sat, const GnssTime& t, double* position, double* clock) const;

 private:
  struct Range {
    int begin = 0;
    int end = 0;
  };
  // The choices, with their span where span is not null.
  const KeplerEphemeris* choose_kepler(Satellite sat, const GnssTime& t, ChoiceSpan* span) const;
  const GlonassEphemeris* choose_glonass(int slot, const GnssTime& t, ChoiceSpan* span) const;

  const BroadcastData* data_;
  // Per dense satellite index: the satellite's entries in data.kepler (F/NAV
  // ones separately for Galileo) or data.glonass.
  std::array<Range, MAX_SATELLITES> primary_{};
  std::array<Range, MAX_SATELLITES> secondary_{};
};

}  // namespace kinepost
