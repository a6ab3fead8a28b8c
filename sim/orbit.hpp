// The simulated GPS constellation: nominal orbital planes, the broadcast
// ephemerides derived from them, and the satellite position and clock that
// the simulator takes as truth.
//
// Times inside the simulator are "run seconds": seconds of GPS time since the
// start of the GPS week that holds the first epoch, as a double (86400 s of a
// day keep a resolution of 1e-10 s, far below anything that matters here).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "common/constants.hpp"
#include "common/records.hpp"
#include "common/satellite.hpp"

namespace kinepost::sim {

// IS-GPS-200 constants, used by the simulator's own orbit and signal models.
inline constexpr double GPS_GM = 3.986005e14;              // m^3/s^2 (IS-GPS-200 20.3.3.4.3)
inline constexpr double GPS_EARTH_RATE = 7.2921151467e-5;  // rad/s (IS-GPS-200 20.3.3.4.3)
inline constexpr double RELATIVITY_F = -4.442807633e-10;   // s/m^(1/2) (IS-GPS-200 20.3.3.3.3.1)
// The speed of light, the carriers and their wavelengths are the library's
// (common/constants.hpp).
inline constexpr double GAMMA_L2 =
    (FREQ_GPS_L1 / FREQ_GPS_L2) * (FREQ_GPS_L1 / FREQ_GPS_L2);  // (77/60)^2
inline constexpr double EPHEMERIS_SPACING = 7200.0;             // s between broadcast toe's
inline constexpr double RUN_WEEK_SECONDS = 604800.0;

// The constants of a system's Kepler broadcast model: GM, earth rotation
// rate and the relativistic clock constant F = -2 sqrt(GM) / c^2.
struct KeplerConstants {
  double gm = GPS_GM;
  double earth_rate = GPS_EARTH_RATE;
  double relativity_f = RELATIVITY_F;
};
inline constexpr KeplerConstants GPS_KEPLER{};

// How a system's broadcast records refer to time: its time scale minus GPS
// time (s; BeiDou -14) and GPS week minus its week number (BeiDou 1356).
struct SystemTiming {
  double time_offset = 0.0;
  int week_offset = 0;
};

// One satellite's orbit and clock as a single smooth model over the whole
// run. Every broadcast ephemeris of the satellite is this model re-referenced
// to its toe, so all of them describe the same trajectory.
struct SatelliteModel {
  int prn = 0;
  int health = 0;
  int iode_base = 0;    // IODE of the first ephemeris; +1 per issue
  double sqrt_a = 0.0;  // m^(1/2)
  double eccentricity = 0.0;
  double inclination = 0.0;   // rad at run second 0
  double node = 0.0;          // longitude of the ascending node at run second 0 (rad, earth-fixed)
  double perigee = 0.0;       // rad
  double mean_anomaly = 0.0;  // rad at run second 0
  double mean_motion_delta = 0.0;                     // rad/s
  double node_rate = 0.0;                             // rad/s (inertial)
  double inclination_rate = 0.0;                      // rad/s
  double crc = 0.0, crs = 0.0;                        // m
  double cuc = 0.0, cus = 0.0, cic = 0.0, cis = 0.0;  // rad
  double clock_bias = 0.0;                            // s at run second 0
  double clock_drift = 0.0;                           // s/s
  double clock_drift_rate = 0.0;                      // s/s^2
  double group_delay = 0.0;                           // TGD, s (Galileo BGD E1/E5b, BeiDou TGD1)
  double group_delay2 = 0.0;                          // BeiDou TGD2 (s); unused elsewhere
  GnssSystem system = GnssSystem::Gps;
  bool beidou_geo = false;  // broadcast in BeiDou's geostationary form
};

// The nominal constellation: six planes (A-F) 55 degrees inclined, node
// longitudes 60 degrees apart, 31 satellites in unevenly filled slots as the
// real constellation has them, semi-major axis near 26560 km (half a
// sidereal day), small eccentricities, the secular node regression of the
// Earth's oblateness, and harmonic correction terms of the broadcast sizes.
// The constellation depends on nothing but this fixed design and the
// generator stream given; PRNs are a permutation of 1-32 with one unused.
std::vector<SatelliteModel> nominal_constellation(std::uint64_t stream_seed);

// The broadcast ephemeris of a satellite for a toe (run seconds, a multiple
// of EPHEMERIS_SPACING), in GPS week week0 + floor(toe / week): elements
// re-referenced to toe, clock polynomial re-expanded about toc = toe, every
// value rounded to the 12 significant digits a RINEX 2 navigation file holds,
// so that the simulator propagates exactly what the file says.
//
// For another Kepler system the same with its constants and time scale: the
// reference times are instants whose calendar reads the system's time (BDT
// for BeiDou), orbit_ref_seconds are seconds of the system's week, and the
// transmission time is one spacing before toe.
Ephemeris broadcast_ephemeris(const SatelliteModel& sat, double toe_run, int week0);
Ephemeris broadcast_ephemeris(const SatelliteModel& sat, double toe_run, int week0,
                              const KeplerConstants& constants, const SystemTiming& timing,
                              double spacing);

// Broadcast-model satellite state at run second t from one ephemeris whose
// toe is toe_run (run seconds): position in the earth-fixed frame of t
// (IS-GPS-200 20.3.3.4.3 user algorithm, Kepler's equation solved by Newton
// steps until the correction is below 1e-15 rad or after 20 steps), and
// clock offset in seconds (polynomial + relativistic term
// F e sqrt(A) sin E, IS-GPS-200 20.3.3.3.3.1; TGD not included).
struct SatelliteState {
  std::array<double, 3> position{};  // m
  double clock = 0.0;                // s
};
SatelliteState satellite_state(const Ephemeris& eph, double toe_run, double toc_run, double t,
                               const KeplerConstants& constants = GPS_KEPLER);

// BeiDou's geostationary satellites: the user algorithm's form for them
// (elements in a frame tilted by BEIDOU_GEO_TILT about the x axis, turned
// into the earth-fixed frame by Rz(we tk) Rx(-5 deg)), and the record of a
// model satellite (an ellipse fixed in the inertial frame of run second 0:
// no harmonic terms, rates or delta n) in that form.
inline constexpr double BEIDOU_GEO_TILT = 5.0 * PI / 180.0;
SatelliteState beidou_geo_state(const Ephemeris& eph, double toe_run, double toc_run, double t,
                                const KeplerConstants& constants);
Ephemeris beidou_geo_ephemeris(const SatelliteModel& sat, double toe_run, int week0,
                               const KeplerConstants& constants, const SystemTiming& timing,
                               double spacing);

// Rounds a value to the 12 significant digits of a RINEX 2 D19.12 field.
double round_to_rinex_digits(double value);

}  // namespace kinepost::sim
