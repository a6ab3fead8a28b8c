// Signal delays of the simulated atmosphere: the GPS broadcast ionosphere
// model and Saastamoinen's troposphere model in a standard atmosphere.
#pragma once

#include <array>

namespace kinepost::sim {

// The Klobuchar coefficients the simulated navigation message broadcasts:
// alpha0..3 (s, s/semicircle, s/semicircle^2, s/semicircle^3), beta0..3 (s,
// s/semicircle, ...). Values of the size a moderately active ionosphere
// gives, and unlike the reader's defaults, so that a header that is not read
// shows. Four significant digits each, exactly what the D12.4 fields of the
// navigation header carry, so the file holds the model the simulator used.
inline constexpr std::array<double, 8> SIM_IONO_PARAMS = {1.118e-08,  7.451e-09, -5.960e-08,
                                                          -5.960e-08, 9.011e+04, 4.915e+04,
                                                          -1.311e+05, -3.277e+05};

// Ionosphere group delay on L1 (m) for a receiver at geodetic latitude lat
// and longitude lon (rad) seeing a satellite at azimuth az and elevation el
// (rad) at time of day given by the GPS seconds of week sow, by the
// single-frequency model of IS-GPS-200 20.3.3.5.2.5 (Klobuchar): a cosine
// day-time bump over a night-time floor of 5 ns, evaluated at the
// ionospheric pierce point (350 km shell) and scaled by the slant obliquity
// factor. Returns 0 for el <= 0.
double klobuchar_delay(const std::array<double, 8>& params, double lat, double lon, double az,
                       double el, double sow);

// Troposphere delay (m) at a receiver of geodetic latitude lat (rad) and
// ellipsoidal height h (m) for elevation el (rad): Saastamoinen's (1972)
// total delay 0.002277 / cos z * (p + (1255/T + 0.05) e - B tan^2 z) with
// the standard atmosphere (1013.25 hPa, 15 C at sea level, lapse rate
// 6.5 K/km, 50 % relative humidity) and the height-dependent B term, plus
// the small latitude/height gravity factor. Returns 0 for el <= 0 or heights
// outside -500 .. 9000 m.
double saastamoinen_delay(double lat, double h, double el);

}  // namespace kinepost::sim
