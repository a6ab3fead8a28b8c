// Mathematical and physical constants shared by the whole library and the
// simulator, and the carrier frequencies of the navigation signals.
//
// Every CDMA carrier of GPS, Galileo, BeiDou and QZSS is a multiple of the
// 10.23 MHz fundamental of the satellite clocks (IS-GPS-200 3.3.1.1, Galileo
// OS SIS ICD 2.1, BeiDou and QZSS interface documents); the frequencies are
// computed from it here, and the wavelengths from them and the speed of
// light, so that each number is written once. GLONASS FDMA carriers depend on
// the satellite's frequency channel (GLONASS ICD 3.3.1.4).
#pragma once

#include "common/satellite.hpp"

namespace kinepost {

inline constexpr double PI = 3.141592653589793;
inline constexpr double SPEED_OF_LIGHT = 299792458.0;               // m/s (exact)
inline constexpr double SPEED_OF_LIGHT_INV = 1.0 / SPEED_OF_LIGHT;  // s/m

// The fundamental frequency of the satellite clocks (Hz).
inline constexpr double BASE_FREQUENCY = 10.23e6;

// Carriers (Hz) as multiples of BASE_FREQUENCY. Each product is exact in
// double precision.
inline constexpr double FREQ_GPS_L1 = 154.0 * BASE_FREQUENCY;  // 1575.42 MHz
inline constexpr double FREQ_GPS_L2 = 120.0 * BASE_FREQUENCY;  // 1227.60 MHz
inline constexpr double FREQ_GPS_L5 = 115.0 * BASE_FREQUENCY;  // 1176.45 MHz
inline constexpr double FREQ_GAL_E1 = FREQ_GPS_L1;
inline constexpr double FREQ_GAL_E5A = FREQ_GPS_L5;
inline constexpr double FREQ_GAL_E5B = 118.0 * BASE_FREQUENCY;          // 1207.14 MHz
inline constexpr double FREQ_GAL_E5 = 233.0 * BASE_FREQUENCY / 2.0;     // 1191.795 MHz (AltBOC)
inline constexpr double FREQ_GAL_E6 = 125.0 * BASE_FREQUENCY;           // 1278.75 MHz
inline constexpr double FREQ_BDS_B1I = 1526.0 * BASE_FREQUENCY / 10.0;  // 1561.098 MHz
inline constexpr double FREQ_BDS_B1C = FREQ_GPS_L1;
inline constexpr double FREQ_BDS_B2A = FREQ_GPS_L5;
inline constexpr double FREQ_BDS_B2I = FREQ_GAL_E5B;            // also B2b
inline constexpr double FREQ_BDS_B3I = 124.0 * BASE_FREQUENCY;  // 1268.52 MHz
inline constexpr double FREQ_QZS_L1 = FREQ_GPS_L1;
inline constexpr double FREQ_QZS_L2 = FREQ_GPS_L2;
inline constexpr double FREQ_QZS_L5 = FREQ_GPS_L5;
inline constexpr double FREQ_QZS_L6 = FREQ_GAL_E6;

// GLONASS frequency channels k (GLONASS ICD) and the FDMA carriers (Hz) of
// channel k on G1, 1602 + 0.5625 k MHz, and G2, 1246 + 0.4375 k MHz; 0 for a
// channel outside -7..+6.
inline constexpr int GLONASS_MIN_CHANNEL = -7;
inline constexpr int GLONASS_MAX_CHANNEL = 6;
constexpr bool valid_glonass_channel(int k) {
  return k >= GLONASS_MIN_CHANNEL && k <= GLONASS_MAX_CHANNEL;
}
inline constexpr double FREQ_GLO_G1_BASE = 1602.0e6;
inline constexpr double FREQ_GLO_G1_STEP = 0.5625e6;
inline constexpr double FREQ_GLO_G2_BASE = 1246.0e6;
inline constexpr double FREQ_GLO_G2_STEP = 0.4375e6;
constexpr double glonass_g1_frequency(int channel) {
  return valid_glonass_channel(channel) ? FREQ_GLO_G1_BASE + channel * FREQ_GLO_G1_STEP : 0.0;
}
constexpr double glonass_g2_frequency(int channel) {
  return valid_glonass_channel(channel) ? FREQ_GLO_G2_BASE + channel * FREQ_GLO_G2_STEP : 0.0;
}

// The carrier (Hz) of a RINEX band digit ('1', '2', '5', ...) of a system,
// for GLONASS of the given frequency channel; 0 for a band the system does
// not have (or a GLONASS FDMA band of an unknown channel).
constexpr double carrier_frequency(GnssSystem system, char band, int glonass_channel = 0) {
  switch (system) {
    case GnssSystem::Gps:
    case GnssSystem::Qzss:
      return band == '1'                                 ? FREQ_GPS_L1
             : band == '2'                               ? FREQ_GPS_L2
             : band == '5'                               ? FREQ_GPS_L5
             : band == '6' && system == GnssSystem::Qzss ? FREQ_QZS_L6
                                                         : 0.0;
    case GnssSystem::Galileo:
      return band == '1'   ? FREQ_GAL_E1
             : band == '5' ? FREQ_GAL_E5A
             : band == '7' ? FREQ_GAL_E5B
             : band == '8' ? FREQ_GAL_E5
             : band == '6' ? FREQ_GAL_E6
                           : 0.0;
    case GnssSystem::BeiDou:
      return band == '2'   ? FREQ_BDS_B1I
             : band == '1' ? FREQ_BDS_B1C
             : band == '5' ? FREQ_BDS_B2A
             : band == '7' ? FREQ_BDS_B2I
             : band == '6' ? FREQ_BDS_B3I
                           : 0.0;
    case GnssSystem::Glonass:
      return band == '1'   ? glonass_g1_frequency(glonass_channel)
             : band == '2' ? glonass_g2_frequency(glonass_channel)
                           : 0.0;
  }
  return 0.0;
}

// The wavelength (m) of a carrier of frequency f (Hz).
constexpr double wavelength_of(double frequency) { return SPEED_OF_LIGHT / frequency; }

inline constexpr double WAVELENGTH_L1 = wavelength_of(FREQ_GPS_L1);
inline constexpr double WAVELENGTH_L2 = wavelength_of(FREQ_GPS_L2);

// The values the code was written with, kept bit for bit.
static_assert(FREQ_GPS_L1 == 1575.42e6 && FREQ_GPS_L2 == 1227.60e6);
static_assert(WAVELENGTH_L1 == 0.19029367279836487);
static_assert(WAVELENGTH_L2 == 0.24421021342456825);
static_assert(SPEED_OF_LIGHT_INV == 3.3356409519815204e-09);

}  // namespace kinepost
