// Broadcast navigation data of the systems other than GPS: the Kepler
// ephemerides of Galileo, BeiDou and QZSS, the state vectors of GLONASS and
// the header data of RINEX 3/4 navigation files (ionosphere coefficients of
// every system, leap seconds). GPS ephemerides stay in NavData::ephemerides,
// the list GPS positioning uses.
//
// Every time here is an instant of the GPS time scale: Galileo system time
// runs with GPS time, BeiDou time is GPS time less 14 s, and the GLONASS
// epochs (UTC(SU) as RINEX writes them in UTC) are moved by the leap seconds.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "common/constants.hpp"
#include "common/gnss_time.hpp"
#include "common/satellite.hpp"

namespace kinepost {

// BeiDou time starts at 2006-01-01 00:00:00 UTC, when GPS time was 14 s ahead.
inline constexpr double BEIDOU_TIME_OFFSET = 14.0;  // GPS time - BDT (s)
// GPS week of the first BeiDou week (2006-01-01 is GPS week 1356, day 0).
inline constexpr int BEIDOU_WEEK_ZERO = 1356;

// The navigation message an ephemeris was decoded from.
enum class NavMessage : std::uint8_t {
  Lnav = 0,  // GPS / QZSS legacy navigation message
  Inav = 1,  // Galileo I/NAV (E1-B, E5b-I)
  Fnav = 2,  // Galileo F/NAV (E5a-I)
  D1 = 3,    // BeiDou D1 (MEO and IGSO satellites)
  D2 = 4,    // BeiDou D2 (GEO satellites)
};

// Bits of the Galileo "data sources" field (RINEX 3.05, 5.3.3).
inline constexpr int GALILEO_SOURCE_INAV_E1B = 1 << 0;
inline constexpr int GALILEO_SOURCE_FNAV_E5A = 1 << 1;
inline constexpr int GALILEO_SOURCE_INAV_E5B = 1 << 2;
inline constexpr int GALILEO_CLOCK_E1_E5A = 1 << 8;  // af0-af2 for the E1/E5a pair
inline constexpr int GALILEO_CLOCK_E1_E5B = 1 << 9;  // af0-af2 for the E1/E5b pair

// One broadcast ephemeris of the Kepler family for Galileo, BeiDou or
// QZSS: the same orbit elements as a GPS ephemeris, the clock polynomial and
// what each system adds. Angles in radians, rates in radians per second.
struct KeplerEphemeris {
  Satellite satellite;  // system and number within it
  NavMessage message = NavMessage::Lnav;
  std::int32_t issue = 0;          // IODE (QZSS), IODnav (Galileo), AODE (BeiDou)
  std::int32_t issue_clock = 0;    // IODC (QZSS), AODC (BeiDou); 0 for Galileo
  std::int32_t data_sources = 0;   // Galileo: GALILEO_SOURCE_* and GALILEO_CLOCK_* bits
  std::int32_t health = 0;         // SV health (QZSS), health bits (Galileo), SatH1 (BeiDou)
  std::int32_t week = 0;           // week as written (GPS week for QZSS and Galileo, BDT week)
  double accuracy = 0.0;           // URA (m), SISA (m) or URA index as written
  GnssTime orbit_ref_time;         // toe (GPS time scale)
  GnssTime clock_ref_time;         // toc (GPS time scale)
  GnssTime transmit_time;          // transmission time of the message (GPS time scale)
  double orbit_ref_seconds = 0.0;  // toe in seconds of the system's own week
  double semi_major_axis = 0.0;    // A (m)
  double eccentricity = 0.0;
  double inclination = 0.0;        // i0
  double node_longitude = 0.0;     // OMEGA0
  double perigee_argument = 0.0;   // omega
  double mean_anomaly = 0.0;       // M0
  double mean_motion_delta = 0.0;  // delta n
  double node_rate = 0.0;          // OMEGA DOT
  double inclination_rate = 0.0;   // IDOT
  double radius_cos = 0.0;         // Crc (m)
  double radius_sin = 0.0;         // Crs (m)
  double latitude_cos = 0.0;       // Cuc
  double latitude_sin = 0.0;       // Cus
  double inclination_cos = 0.0;    // Cic
  double inclination_sin = 0.0;    // Cis
  double clock_bias = 0.0;         // af0 (s)
  double clock_drift = 0.0;        // af1 (s/s)
  double clock_drift_rate = 0.0;   // af2 (s/s^2)
  // QZSS: TGD, 0. Galileo: BGD E5a/E1, BGD E5b/E1. BeiDou: TGD1 (B1I/B3I),
  // TGD2 (B2I/B3I). Seconds.
  std::array<double, 2> group_delays{};
};

// GLONASS frequency channels k, GLONASS_MIN_CHANNEL to GLONASS_MAX_CHANNEL
// (valid_glonass_channel), and their carriers: common/constants.hpp.

// One GLONASS broadcast ephemeris: the satellite's state at tb in the
// earth-fixed PZ-90 frame and its clock terms.
struct GlonassEphemeris {
  int slot = 0;                          // satellite number (slot) 1..SYSTEM_SLOTS
  GnssTime ref_time;                     // tb (GPS time scale)
  double frame_time = 0.0;               // tk, message frame time (s of the UTC week)
  std::array<double, 3> position{};      // m
  std::array<double, 3> velocity{};      // m/s
  std::array<double, 3> acceleration{};  // luni-solar acceleration (m/s^2)
  double clock_bias = 0.0;               // -tau_n (s)
  double frequency_bias = 0.0;           // gamma_n (s/s)
  int frequency_channel = 0;             // k; checked with valid_glonass_channel
  int health = 0;                        // Bn (0 = healthy)
  double age = 0.0;                      // En, age of the data (days)
};

// Ionosphere coefficients of one system as a navigation file gives them:
// Klobuchar alpha0-3, beta0-3 (GPS, QZSS, BeiDou) or the NeQuick ai0-ai2
// (Galileo) in the first three entries.
struct SystemIonosphere {
  bool present = false;
  std::array<double, 8> coefficients{};
};

// One "TIME SYSTEM CORR" header line: the offset between two time scales
// (type GAUT = Galileo - UTC, GPGA = GPS - Galileo, BDUT, GLUT, GLGP, ...)
// as a0 + a1 (t - tref), tref given as seconds of a week.
struct TimeSystemCorrection {
  std::array<char, 4> type{};  // the four letters, e.g. "GPGA"
  double a0 = 0.0;             // s
  double a1 = 0.0;             // s/s
  int reference_seconds = 0;
  int reference_week = 0;
};

// What RINEX 3/4 navigation files add to a run beyond the GPS list.
struct BroadcastData {
  std::vector<KeplerEphemeris> kepler;  // Galileo, BeiDou, QZSS; see sort_unique_broadcast
  std::vector<GlonassEphemeris> glonass;
  std::array<SystemIonosphere, GNSS_SYSTEM_COUNT> ionosphere{};  // indexed by GnssSystem
  std::vector<TimeSystemCorrection> time_corrections;            // in file order, repeats kept
  int leap_seconds = -1;  // GPS - UTC from a LEAP SECONDS header line; -1 when none
};

}  // namespace kinepost
