// The plain records that carry GPS data and one processing run through the
// library: an instant, observation records, ephemerides, the run's settings
// and one epoch's solution.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/broadcast.hpp"
#include "common/gnss_time.hpp"
#include "common/satellite.hpp"

namespace kinepost {

// Observation records whose times differ by at most this much (seconds)
// belong to one epoch: receivers tag their epochs a few milliseconds off the
// whole second, and the reader, the driver and the combination all use it.
inline constexpr double EPOCH_TOLERANCE = 0.05;

// Observations of one satellite by one receiver at one epoch. A zero value
// means "not observed". The slots keep their GPS meaning for every system;
// the reader fills them from the RINEX 3 codes of each system by the
// priority tables of rinex/obs_codes.hpp (for GPS: L1, L2 phase; C1 or P1,
// P2 code). Records of every system of satellite.hpp enter the list; GPS-only
// positioning ignores those whose system is not GPS.
struct ObsRecord {
  GnssTime time;                             // receiver time tag of the epoch line (GPS time)
  std::int32_t prn = 0;                      // satellite number within its system (GPS PRN,
                                             // GLONASS slot, ...), as written in the file:
                                             // NOT range-checked by the reader; a consumer
                                             // indexing per-satellite tables must go through
                                             // satellite_index() (or check 1 <= prn <= 32
                                             // for a GPS record) first
  std::int32_t receiver = 0;                 // 1 = rover, 2 = reference (ordinal of the obs file)
  std::array<double, 2> phase{};             // L1, L2 carrier phase (cycles)
  std::array<double, 2> pseudorange{};       // C1 (or P1), P2 code (metres)
  std::array<std::uint16_t, 2> lock_lost{};  // loss-of-lock bit 0 of L1, L2
  GnssSystem system = GnssSystem::Gps;       // the satellite's system
  // RINEX band digits of the signals in the slots: [0] of L1 and C1, [1] of
  // L2 and P2 ('1', '2' in RINEX 2 files; e.g. '5' or '7' for a Galileo
  // record whose second pair comes from E5a or E5b); '\0' when the file has
  // no code for the pair. With carrier_frequency (common/constants.hpp) they
  // give the wavelength of each phase.
  std::array<char, 2> band{};
};

// The system fits into what was padding: a record stays 64 bytes.
static_assert(sizeof(ObsRecord) == 64);

// The satellite of a record (its number unchecked: see ObsRecord::prn).
constexpr Satellite record_satellite(const ObsRecord& r) { return Satellite{r.system, r.prn}; }
constexpr bool is_gps(const ObsRecord& r) { return r.system == GnssSystem::Gps; }

// A GLONASS slot whose frequency channel no file gave (channels are
// GLONASS_MIN_CHANNEL to GLONASS_MAX_CHANNEL, common/constants.hpp).
inline constexpr int GLONASS_CHANNEL_UNKNOWN = 99;

constexpr std::array<int, SYSTEM_SLOTS[1]> unknown_glonass_channels() {
  std::array<int, SYSTEM_SLOTS[1]> channels{};
  for (int& c : channels) c = GLONASS_CHANNEL_UNKNOWN;
  return channels;
}

// Every observation record of a run, sorted by time (within EPOCH_TOLERANCE),
// then receiver, then system (in the order of GnssSystem, GPS first), then
// satellite number.
struct ObsList {
  std::vector<ObsRecord> records;
  // GLONASS frequency channel of each slot (index slot - 1), from the
  // headers' "GLONASS SLOT / FRQ #" records (the first file that gives a
  // slot's channel decides); GLONASS_CHANNEL_UNKNOWN where none did.
  std::array<int, SYSTEM_SLOTS[1]> glonass_channels = unknown_glonass_channels();
  int count() const { return static_cast<int>(records.size()); }
};

// One GPS broadcast ephemeris (IS-GPS-200 subframes 1-3 as RINEX 2 writes
// them). Angles in radians, rates in radians per second.
struct Ephemeris {
  std::int32_t prn = 0;
  std::int32_t issue_ephemeris = 0;  // IODE
  std::int32_t issue_clock = 0;      // IODC
  std::int32_t accuracy = 0;         // SV accuracy (m)
  std::int32_t health = 0;           // 0 = healthy
  GnssTime orbit_ref_time;           // toe
  GnssTime clock_ref_time;           // toc
  GnssTime transmit_time;            // transmission time of message
  double semi_major_axis = 0.0;      // A (m)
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
  double orbit_ref_seconds = 0.0;  // toe, seconds of the GPS week
  double clock_bias = 0.0;         // af0 (s)
  double clock_drift = 0.0;        // af1 (s/s)
  double clock_drift_rate = 0.0;   // af2 (s/s^2)
  double group_delay = 0.0;        // TGD (s)
};

// Broadcast navigation data of a run: GPS ephemerides sorted by
// orbit_ref_time then PRN without duplicates, and the GPS Klobuchar
// coefficients alpha0..3, beta0..3; the other systems' ephemerides of
// RINEX 3/4 files in broadcast (GPS positioning never looks at them).
struct NavData {
  std::vector<Ephemeris> ephemerides;
  std::array<double, 8> iono_params{};
  BroadcastData broadcast;
  int count() const { return static_cast<int>(ephemerides.size()); }
};

// Bits of the systems a run uses (ProcOptions::systems).
constexpr int system_bit(GnssSystem system) { return 1 << static_cast<int>(system); }
inline constexpr int SYSTEMS_GPS_ONLY = system_bit(GnssSystem::Gps);
inline constexpr int SYSTEMS_ALL = (1 << GNSS_SYSTEM_COUNT) - 1;

// The settings of one processing run.
struct ProcOptions {
  int mode = 2;             // 0 single, 1 DGPS, 2 kinematic, 3 static
  int frequency_count = 2;  // 1 = L1, 2 = L1+L2
  double elevation_mask_deg = 10.0;
  double validation_threshold = 3.0;  // ratio test threshold; <= 0: float only
  std::string field_separator = " ";
  int time_decimals = 3;
  int solution_type = 0;  // 0 forward, 1 backward, 2 combined
  int instantaneous_ar = 0;
  int time_utc = 0;
  int time_calendar = 0;
  int output_format = 0;  // 0 lat/lon/height, 1 ECEF, 2 NMEA GGA
  int lat_lon_dms = 0;
  std::array<double, 3> reference_position{};  // ECEF (m); all zero = unknown
  // The systems positioning uses: bit system_bit(s) for each GnssSystem s
  // (satellite.hpp); GPS alone by default.
  int systems = SYSTEMS_GPS_ONLY;
  // Partial ambiguity fixing in the kinematic and static modes: -1 where
  // systems other than GPS alone are chosen (the default), 0 never, 1
  // always (a GPS-only run then takes the multi-system filter too).
  int partial_ar = -1;
};

// A position with its 3x3 column-major covariance (m^2).
struct PositionEstimate {
  std::array<double, 3> position{};
  std::array<double, 9> covariance{};
  std::array<double, 3> base_position{};
};

enum SolutionStatus : int { Fixed = 1, Float = 2, Dgps = 4, Single = 5 };

// One epoch's result. fixed_estimate is the position of the record only when
// status is Fixed; estimate otherwise.
struct Solution {
  GnssTime time;
  PositionEstimate estimate;
  PositionEstimate fixed_estimate;
  int status = 0;
  int satellite_count = 0;
};

}  // namespace kinepost
