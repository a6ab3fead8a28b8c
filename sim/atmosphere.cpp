// The simulator's own atmosphere models (see atmosphere.hpp).
#include "sim/atmosphere.hpp"

#include <cmath>

#include "common/constants.hpp"
#include "sim/orbit.hpp"

namespace kinepost::sim {
namespace {}

double klobuchar_delay(const std::array<double, 8>& params, double lat, double lon, double az,
                       double el, double sow) {
  if (el <= 0.0) return 0.0;
  // IS-GPS-200 works in semicircles (180 degrees = 1).
  const double e = el / PI;
  const double psi = 0.0137 / (e + 0.11) - 0.022;  // earth-centred angle to the pierce point
  double phi_i = lat / PI + psi * std::cos(az);
  if (phi_i > 0.416) phi_i = 0.416;
  if (phi_i < -0.416) phi_i = -0.416;
  const double lambda_i = lon / PI + psi * std::sin(az) / std::cos(phi_i * PI);
  // Geomagnetic latitude of the pierce point (dipole pole at 78.3 N 291.0 E).
  const double phi_m = phi_i + 0.064 * std::cos((lambda_i - 1.617) * PI);
  double local_time = 4.32e4 * lambda_i + sow;
  local_time -= std::floor(local_time / 86400.0) * 86400.0;
  const double slant = 1.0 + 16.0 * std::pow(0.53 - e, 3.0);
  double amplitude = params[0] + phi_m * (params[1] + phi_m * (params[2] + phi_m * params[3]));
  if (amplitude < 0.0) amplitude = 0.0;
  double period = params[4] + phi_m * (params[5] + phi_m * (params[6] + phi_m * params[7]));
  if (period < 72000.0) period = 72000.0;
  const double x = 2.0 * PI * (local_time - 50400.0) / period;
  double vertical = 5.0e-9;
  if (std::fabs(x) < 1.57) vertical += amplitude * (1.0 - x * x / 2.0 + x * x * x * x / 24.0);
  return SPEED_OF_LIGHT * slant * vertical;
}

double saastamoinen_delay(double lat, double h, double el) {
  if (el <= 0.0 || h < -500.0 || h > 9000.0) return 0.0;
  const double pressure = 1013.25 * std::pow(1.0 - 2.2557e-5 * h, 5.2568);  // hPa
  const double temperature = 288.15 - 0.0065 * h;                           // K
  const double celsius = temperature - 273.15;
  // Water vapour partial pressure at 50 % humidity (Magnus formula, hPa).
  const double vapour = 0.5 * 6.1078 * std::exp(17.27 * celsius / (celsius + 237.3));
  // Saastamoinen's correction term B (hPa) against height (km), tabulated
  // from 0 to 5 km and linearly interpolated.
  static constexpr double b_table[] = {1.156, 1.079, 1.006, 0.938, 0.874,
                                       0.813, 0.757, 0.654, 0.563};
  static constexpr double b_height[] = {0.0, 0.5, 1.0, 1.5, 2.0, 2.5, 3.0, 4.0, 5.0};
  const double hk = std::fmin(std::fmax(h / 1000.0, 0.0), 5.0);
  double b = b_table[8];
  for (int i = 0; i < 8; ++i) {
    if (hk <= b_height[i + 1]) {
      const double w = (hk - b_height[i]) / (b_height[i + 1] - b_height[i]);
      b = b_table[i] + w * (b_table[i + 1] - b_table[i]);
      break;
    }
  }
  const double zenith = PI / 2.0 - el;
  const double tz = std::tan(zenith);
  const double gravity = 1.0 + 0.0026 * std::cos(2.0 * lat) + 0.00028 * h / 1000.0;
  return 0.002277 * gravity / std::cos(zenith) *
         (pressure + (1255.0 / temperature + 0.05) * vapour - b * tz * tz);
}

}  // namespace kinepost::sim
