// The receiver-site forms of the azimuth/elevation and troposphere models
// (used by single-point positioning, which prepares the receiver's share
// once for all satellites) against the one-call forms, bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "common/geodesy.hpp"
#include "satmodel/models.hpp"

namespace kinepost {
namespace {

std::uint64_t bits(double v) {
  std::uint64_t u = 0;
  std::memcpy(&u, &v, sizeof u);
  return u;
}

// Fault pinned: hoisting the receiver's terms out of the satellite loop
// must not move a single bit of an elevation or a delay, at the model's
// height limits, at the earth's centre, below the horizon or with NaN.
TEST(ReceiverSite, SplitModelsEqualOneCallModels) {
  const double NaN = std::numeric_limits<double>::quiet_NaN();
  const double heights[] = {-WGS84_A, -1000.0001, -1000.0, -95.0, 0.0,     45.2,
                            3000.0,   9999.999,   10000.0, 10000.1, 2.0e7, NaN};
  const double latitudes[] = {-1.5707963267948966, -0.7, 0.0, 0.62, 1.2, 1.5707963267948966};
  const double units[][3] = {{0.3, -0.5, 0.8}, {0.0, 0.0, 1.0}, {-0.7, 0.7, -0.14},
                             {1.0, 0.0, 0.0},  {0.2, 0.97, 0.1}, {NaN, 0.0, 0.0}};
  int checked = 0;
  for (double h : heights) {
    for (double lat : latitudes) {
      const double geodetic[3] = {lat, 2.44 - lat, h};
      ReceiverSite site;
      prepare_receiver_site(geodetic, site);
      for (const auto& raw : units) {
        const double norm = std::sqrt(raw[0] * raw[0] + raw[1] * raw[1] + raw[2] * raw[2]);
        const double unit[3] = {raw[0] / norm, raw[1] / norm, raw[2] / norm};
        double want[2] = {-9.0, -9.0}, got[2] = {-9.0, -9.0};
        satellite_azimuth_elevation(geodetic, unit, want);
        satellite_azimuth_elevation(site, unit, got);
        EXPECT_EQ(bits(got[0]), bits(want[0])) << "h " << h << " lat " << lat;
        EXPECT_EQ(bits(got[1]), bits(want[1])) << "h " << h << " lat " << lat;
        for (double el : {want[1], -0.1, 0.0, 1e-9, 0.2, 1.5707963267948966}) {
          const double azel[2] = {want[0], el};
          EXPECT_EQ(bits(troposphere_delay(site, azel)), bits(troposphere_delay(geodetic, azel)))
              << "h " << h << " el " << el;
          ++checked;
        }
      }
    }
  }
  EXPECT_EQ(checked, 12 * 6 * 6 * 6);
}

}  // namespace
}  // namespace kinepost
