// The receiver-site forms of the azimuth/elevation and troposphere models
// (used by single-point positioning, which prepares the receiver's share
// once for all satellites) and the forms taking an input already known
// against the one-call forms, bit for bit.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "common/geodesy.hpp"
#include "common/gtime.hpp"
#include "satmodel/models.hpp"
#include "synthetic.hpp"

namespace kinepost {
namespace {

using synthetic::bits;

// Fault pinned: hoisting the receiver's terms out of the satellite loop
// must not move a single bit of an elevation or a delay, at the model's
// height limits, at the earth's centre, below the horizon or with NaN.
TEST(ReceiverSite, SplitModelsEqualOneCallModels) {
  const double NaN = std::numeric_limits<double>::quiet_NaN();
  const double heights[] = {-WGS84_A, -1000.0001, -1000.0, -95.0,   0.0,   45.2,
                            3000.0,   9999.999,   10000.0, 10000.1, 2.0e7, NaN};
  const double latitudes[] = {-1.5707963267948966, -0.7, 0.0, 0.62, 1.2, 1.5707963267948966};
  const double units[][3] = {{0.3, -0.5, 0.8}, {0.0, 0.0, 1.0},  {-0.7, 0.7, -0.14},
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

// The forms that take a known input (the satellite outside the earth, the
// seconds of the week, the sine of the elevation) give the one-call values.
TEST(KnownInputForms, EqualOneCallForms) {
  const double NaN = std::numeric_limits<double>::quiet_NaN();
  const double satellites[][3] = {{26560e3, 0.0, 0.0},
                                  {-1.2e7, 1.9e7, 1.4e7},
                                  {WGS84_A, 0.0, 0.0},
                                  {1e12, -1e12, 3e11},
                                  {2.0e7, NaN, 1.0e7}};
  const double receivers[][3] = {{0.0, 0.0, 0.0}, {4.2e6, 1.7e5, 4.78e6}, {-2.1e6, -4.3e6, 4.1e6}};
  for (const auto& sat : satellites) {
    for (const auto& rec : receivers) {
      double want_unit[3] = {-9, -9, -9}, got_unit[3] = {-9, -9, -9};
      const double want = geometric_range(sat, rec, want_unit);
      const double got = geometric_range_outside_earth(sat, rec, got_unit);
      EXPECT_EQ(bits(got), bits(want));
      for (int j = 0; j < 3; ++j) EXPECT_EQ(bits(got_unit[j]), bits(want_unit[j]));
    }
  }
  const double iono[8] = {1.1176e-08, 7.4506e-09, -5.9605e-08, -5.9605e-08,
                          1.0035e+05, 3.2768e+04, -1.9661e+05, -6.5536e+04};
  const GnssTime times[] = {{315964800, 0.0},
                            {315964800 + 1306 * 604800 + 345600, 0.25},
                            {1700000000, 0.999},
                            {315964800 - 86400 * 3, 0.5}};
  const double geodetic[][3] = {{0.71, 0.0087, 108.0},
                                {-1.2, -2.9, -999.0},
                                {1.55, 3.1, 2500.0},
                                {0.3, 1.0, -1000.5}};
  for (const GnssTime& t : times) {
    int week = 0;
    const double week_seconds = time_to_gps_week(t, week);
    for (const auto& g : geodetic) {
      // The overlapped form over all azimuth/elevation pairs at once (full
      // and partial groups of four, lanes off below the horizon or NaN).
      std::vector<std::array<double, 2>> pairs;
      for (double az : {-3.0, -1.2, 0.0, 0.4, 2.9}) {
        for (double el : {-0.2, 0.0, 0.05, 0.6, 1.5707963267948966, NaN}) pairs.push_back({az, el});
      }
      for (std::size_t count = 0; count <= pairs.size(); count += 7) {
        std::vector<const double*> azel_of(count);
        std::vector<double> seconds(count, week_seconds), got(count, -9.0);
        for (std::size_t k = 0; k < count; ++k) azel_of[k] = pairs[k].data();
        ionosphere_delays_at_week_seconds(static_cast<int>(count), seconds.data(), iono, g,
                                          azel_of.data(), got.data());
        for (std::size_t k = 0; k < count; ++k) {
          EXPECT_EQ(bits(got[k]), bits(ionosphere_delay(t, iono, g, pairs[k].data()))) << k;
        }
      }
      ReceiverSite site;
      prepare_receiver_site(g, site);
      for (double az : {-3.0, -1.2, 0.0, 0.4, 2.9}) {
        for (double el : {-0.2, 0.0, 0.05, 0.6, 1.5707963267948966, NaN}) {
          const double azel[2] = {az, el};
          EXPECT_EQ(bits(ionosphere_delay_at_week_seconds(week_seconds, iono, g, azel)),
                    bits(ionosphere_delay(t, iono, g, azel)));
          EXPECT_EQ(bits(troposphere_delay(site, azel, std::sin(el))),
                    bits(troposphere_delay(g, azel)));
        }
      }
    }
  }
}

// Fault pinned: the overlapped light-time iterations must give each
// satellite the one-satellite result, for any number of satellites (full
// and partial groups of four), lanes that converge at different steps, and
// lanes that never converge (NaN) beside ones that do.
TEST(KnownInputForms, BatchedRangesEqualOneSatelliteRanges) {
  const double NaN = std::numeric_limits<double>::quiet_NaN();
  const double pool[][3] = {{26560e3, 0.0, 0.0},    {-1.2e7, 1.9e7, 1.4e7}, {WGS84_A, 0.0, 0.0},
                            {1e12, -1e12, 3e11},    {2.0e7, NaN, 1.0e7},    {1.5e7, -2.1e7, -5e6},
                            {-2.6e7, 1.0e6, 2.0e6}, {3.0e6, 2.5e7, 9.0e6},  {NaN, NaN, NaN}};
  constexpr int POOL = sizeof pool / sizeof pool[0];
  const double receivers[][3] = {{0.0, 0.0, 0.0}, {4.2e6, 1.7e5, 4.78e6}, {-2.1e6, -4.3e6, 4.1e6}};
  for (const auto& rec : receivers) {
    for (int count = 0; count <= POOL; ++count) {
      // Satellites listed out of order and with gaps: which[k] = (5 k + 1) mod POOL,
      // stored at index which[k] of a table of POOL satellites.
      double satellites[3 * POOL];
      for (int i = 0; i < POOL; ++i) {
        for (int c = 0; c < 3; ++c) satellites[3 * i + c] = pool[i][c];
      }
      int which[POOL];
      const int listed = count;
      for (int k = 0; k < listed; ++k) which[k] = (5 * k + 1) % POOL;
      double ranges[POOL], units[3 * POOL];
      for (double& v : units) v = -9.0;
      geometric_ranges_outside_earth(satellites, which, listed, rec, ranges, units);
      for (int k = 0; k < listed; ++k) {
        const int i = which[k];
        double want_unit[3] = {-9, -9, -9};
        const double want = geometric_range_outside_earth(&satellites[3 * i], rec, want_unit);
        EXPECT_EQ(bits(ranges[i]), bits(want)) << i;
        for (int j = 0; j < 3; ++j) EXPECT_EQ(bits(units[3 * i + j]), bits(want_unit[j])) << i;
      }
    }
  }
}

}  // namespace
}  // namespace kinepost
