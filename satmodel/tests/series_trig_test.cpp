// The series sines and cosines against the library's on dense sweeps of
// their ranges, the ends and the turns of the quadrant reduction included.
#include "satmodel/series_trig.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kinepost {
namespace {

TEST(SeriesTrig, SmallAnglesAsTheLibrary) {
  double worst = 0.0;
  for (double d = -SMALL_ANGLE; d <= SMALL_ANGLE; d += 1.3e-6) {
    double s = 0.0, cm1 = 0.0;
    small_sin_cos(d, s, cm1);
    // cos d - 1 from the half angle, exact where 1 - cos d cancels.
    const double h = std::sin(0.5 * d);
    worst = std::max({worst, std::fabs(s - std::sin(d)), std::fabs(cm1 + 2.0 * h * h)});
  }
  std::printf("small angles: within %.2e of the library\n", worst);
  EXPECT_LT(worst, 2e-17);
}

TEST(SeriesTrig, ModerateCosineAsTheLibrary) {
  double worst = 0.0;
  for (double x = -12.0; x <= 12.0; x += 1.1e-5) {
    worst = std::max(worst, std::fabs(moderate_cos(x) - std::cos(x)));
  }
  // Around each multiple of pi / 4, where the reduction turns quadrant.
  constexpr double QUARTER = 0.78539816339744830962;
  for (int k = -40; k <= 40; ++k) {
    for (double e : {-1e-9, -2e-16, 0.0, 2e-16, 1e-9}) {
      const double x = k * QUARTER + e;
      worst = std::max(worst, std::fabs(moderate_cos(x) - std::cos(x)));
    }
  }
  for (double x : {1e3, -2345.678, 9999.0}) {
    worst = std::max(worst, std::fabs(moderate_cos(x) - std::cos(x)));
  }
  std::printf("moderate cosine: within %.2e of the library\n", worst);
  EXPECT_LT(worst, 2e-16);
}

}  // namespace
}  // namespace kinepost
