// What the simulator needs to know of each navigation system: the constants
// of its broadcast orbit model, its time scale relative to GPS time, how
// often it refreshes its ephemerides, and the two signals a simulated
// receiver tracks (carrier frequencies, RINEX 3 observation codes, and how
// the broadcast group delay enters each code).
//
// The carrier frequencies are the library's (common/constants.hpp), found
// by the band digit of each signal's RINEX 3 code.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/satellite.hpp"
#include "sim/orbit.hpp"

namespace kinepost::sim {

// GM and earth rotation rate of each system's broadcast orbit model.
inline constexpr double GALILEO_GM = 3.986004418e14;           // m^3/s^2 (Galileo OS SIS ICD 5.1.1)
inline constexpr double GALILEO_EARTH_RATE = 7.2921151467e-5;  // rad/s
inline constexpr double BEIDOU_GM = 3.986004418e14;            // m^3/s^2 (BDS-SIS-ICD, CGCS2000)
inline constexpr double BEIDOU_EARTH_RATE = 7.292115e-5;       // rad/s
inline constexpr double GLONASS_GM = 3.986004418e14;           // m^3/s^2 (GLONASS ICD 5.1, PZ-90)
inline constexpr double GLONASS_EARTH_RATE = 7.292115e-5;      // rad/s
inline constexpr double GLONASS_RADIUS = 6378136.0;            // m, PZ-90 equatorial radius
inline constexpr double GLONASS_J2 = 1082625.75e-9;            // second zonal harmonic

// BeiDou time runs 14 s behind GPS time; its week 0 began at GPS week 1356.
inline constexpr double BDT_MINUS_GPST = -14.0;
inline constexpr int BDT_WEEK_OFFSET = 1356;

// One system as the simulator models it.
struct SystemModel {
  GnssSystem system = GnssSystem::Gps;
  KeplerConstants kepler;                  // unused for GLONASS (state vectors)
  double time_offset = 0.0;                // system time - GPS time (s)
  int week_offset = 0;                     // GPS week - system week
  double ephemeris_spacing = 0.0;          // s between broadcast reference times
  std::array<std::string, 2> phase_codes;  // RINEX 3 carrier phase codes of the two signals
  std::array<std::string, 2> code_codes;   // RINEX 3 pseudorange codes
  // Code delay of each signal in units of the broadcast group delay
  // (TGD, BGD E1/E5b or TGD1): 1 on the signal the delay is defined for,
  // (f1/f)^2 on the second signal of a system whose clock is the
  // ionosphere-free one of both, 0 on the signal a BeiDou clock refers to.
  std::array<double, 2> delay_factor{};
};

// The model of a system.
const SystemModel& system_model(GnssSystem system);

// The carrier frequency (Hz) of signal 0 or 1 of a satellite; channel is the
// GLONASS frequency channel (ignored for the other systems).
double signal_frequency(GnssSystem system, int signal, int channel);

// The observation codes of a system in the column order the simulator
// writes them (C, C, L, L of both signals; GPS with write_p1 adds C1W).
std::vector<std::string> system_observation_codes(GnssSystem system, bool write_p1);

// The systems named by a list of RINEX letters ("G,E,C" or "GEC"): every
// letter once, in the order G R E C J. Empty with error set for an unknown
// letter or an empty list.
std::vector<GnssSystem> parse_system_list(const std::string& text, std::string& error);

}  // namespace kinepost::sim

namespace kinepost::sim {

// The nominal constellation of a Kepler-broadcast system other than GPS
// (GPS: nominal_constellation), from a fixed design and the generator
// stream given:
// - Galileo: Walker 24/3/1, 29600 km, 56 degrees, E01-E24;
// - BeiDou: Walker 24/3/1 MEO at 27906 km, 55 degrees (C19-C30, C32-C37,
//   C41-C46), three inclined geosynchronous satellites at 55 degrees over
//   118 degrees east (C38-C40) and five geostationary ones (C01-C05 at
//   140, 80, 110.5, 160 and 58.75 degrees east, broadcast in the
//   geostationary form);
// - QZSS: three inclined geosynchronous satellites (41 degrees, e = 0.075,
//   perigee 270 degrees, over 139 degrees east: J01, J02, J04) and one
//   geostationary at 127 degrees east (J03).
// prn holds the satellite number within the system.
std::vector<SatelliteModel> kepler_constellation(GnssSystem system, std::uint64_t stream_seed);

}  // namespace kinepost::sim
