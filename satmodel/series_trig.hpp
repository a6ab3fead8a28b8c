// Sines and cosines by their Taylor series, for the inner loops that take
// them of angles known to be small or moderate: the orbit tracks' small
// rotations and the broadcast ionosphere's two cosines per satellite.
// Both agree with the library's to within 2e-16 (absolute) over their ranges.
#pragma once

#include <cmath>

namespace kinepost {

// The largest angle (rad) small_sin_cos takes.
inline constexpr double SMALL_ANGLE = 0.06;

// sin d and cos d - 1 for |d| <= SMALL_ANGLE: the series to d^9 and d^10,
// whose first omitted terms (d^11 / 11!, d^12 / 12!) are below 1e-21.
inline void small_sin_cos(double d, double& s, double& c_minus_1) {
  constexpr double S3 = -1.0 / 6.0, S5 = 1.0 / 120.0, S7 = -1.0 / 5040.0, S9 = 1.0 / 362880.0;
  constexpr double C2 = -1.0 / 2.0, C4 = 1.0 / 24.0, C6 = -1.0 / 720.0, C8 = 1.0 / 40320.0,
                   C10 = -1.0 / 3628800.0;
  const double d2 = d * d;
  s = d + d * d2 * (S3 + d2 * (S5 + d2 * (S7 + d2 * S9)));
  c_minus_1 = d2 * (C2 + d2 * (C4 + d2 * (C6 + d2 * (C8 + d2 * C10))));
}

// cos x for |x| <= 1e4: x less the nearest multiple k pi / 2 (pi / 2 in
// two parts, the first exact in 33 bits, so that k pi / 2 is subtracted
// without error), then the series of sin or cos of the rest, |r| <= pi / 4,
// to r^17 and r^18 (first omitted terms below 5e-17).
inline double moderate_cos(double x) {
  constexpr double TWO_OVER_PI = 0.63661977236758134308;
  constexpr double PIO2_HI = 1.57079632673412561417;      // 33 bits
  constexpr double PIO2_LO = 6.07710050650619224932e-11;  // pi / 2 - PIO2_HI
  // The nearest whole number by adding and taking off 1.5 2^52, at which
  // doubles are whole (round to nearest, as the hardware's default).
  constexpr double ROUNDER = 6755399441055744.0;
  const double k = (x * TWO_OVER_PI + ROUNDER) - ROUNDER;
  const double r = (x - k * PIO2_HI) - k * PIO2_LO;
  const double r2 = r * r;
  // cos(r + k pi / 2) by k mod 4: cos r, -sin r, -cos r, sin r.
  const long long quadrant = static_cast<long long>(k) & 3;
  double value = 0.0;
  if ((quadrant & 1) != 0) {
    value = r + r * r2 * (-1.0 / 6.0 + r2 * (1.0 / 120.0 + r2 * (-1.0 / 5040.0 +
            r2 * (1.0 / 362880.0 + r2 * (-1.0 / 39916800.0 + r2 * (1.0 / 6227020800.0 +
            r2 * (-1.0 / 1307674368000.0 + r2 * (1.0 / 355687428096000.0))))))));
  } else {
    value = 1.0 + r2 * (-0.5 + r2 * (1.0 / 24.0 + r2 * (-1.0 / 720.0 + r2 * (1.0 / 40320.0 +
            r2 * (-1.0 / 3628800.0 + r2 * (1.0 / 479001600.0 + r2 * (-1.0 / 87178291200.0 +
            r2 * (1.0 / 20922789888000.0 + r2 * (-1.0 / 6402373705728000.0)))))))));
  }
  return quadrant == 1 || quadrant == 2 ? -value : value;
}

}  // namespace kinepost
