// Geoid heights from the embedded EGM96 grid: node values, interpolation,
// the edges of the region and the outside.
#include "relpos/geoid.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kinepost {
namespace {

constexpr double DEG = 0.017453292519943295;

// A radian value for deg that converts back to deg itself or, where no double
// does (120 degrees has none), to the nearest value on the side toward
// centre_deg, so that node and edge cases test the grid rather than the
// rounding of the degree-radian round trip.
double radians_toward(double deg, double centre_deg) {
  const double c = 57.29577951308232;
  double best = deg * DEG;
  double best_miss = 1e300;
  double r = deg * DEG;
  for (int k = 0; k < 8; ++k) r = std::nextafter(r, -1e9);
  for (int k = 0; k < 17; ++k, r = std::nextafter(r, 1e9)) {
    const double miss = r * c - deg;
    if (miss * (centre_deg - deg) < 0.0) continue;
    if (std::fabs(miss) < best_miss) {
      best_miss = std::fabs(miss);
      best = r;
    }
  }
  return best;
}

double geoid_at(double lon_deg, double lat_deg) {
  const double geodetic[3] = {radians_toward(lat_deg, 35.0), radians_toward(lon_deg, 137.5), 123.0};
  return geoid_height(geodetic);
}

struct Node {
  double lon_deg, lat_deg, height_m;
};

class GeoidNode : public ::testing::TestWithParam<Node> {};

// Published EGM96 values at telling nodes: these pin scale, layout
// (longitude-major) and orientation (south to north, west to east) of the
// table; a transposed or flipped grid fails them.
TEST_P(GeoidNode, ReturnsTheNodeValue) {
  const Node n = GetParam();
  EXPECT_NEAR(geoid_at(n.lon_deg, n.lat_deg), n.height_m, 1e-5)
      << n.lon_deg << "E " << n.lat_deg << "N";
}

INSTANTIATE_TEST_SUITE_P(TellingNodes, GeoidNode,
                         ::testing::Values(Node{120.00, 20.00, 21.269}, Node{120.00, 50.00, -4.504},
                                           Node{155.00, 20.00, 28.303}, Node{155.00, 50.00, 23.801},
                                           Node{137.50, 35.00, 39.980}, Node{139.75, 35.75, 36.812},
                                           Node{135.50, 34.75, 36.770}, Node{141.25, 43.00, 32.345},
                                           Node{142.25, 27.75, 50.641}));

TEST(GeoidGrid, SpansTheRangeOfTheRegion) {
  float lo = GEOID_GRID[0], hi = GEOID_GRID[0];
  for (float v : GEOID_GRID) {
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  EXPECT_FLOAT_EQ(lo, -4.504f);
  EXPECT_FLOAT_EQ(hi, 50.641f);
  // element i * 121 + j is node (120 + 0.25 i E, 20 + 0.25 j N)
  EXPECT_FLOAT_EQ(GEOID_GRID[89 * 121 + 31], 50.641f);
  EXPECT_FLOAT_EQ(GEOID_GRID[79 * 121 + 63], 36.812f);
}

TEST(GeoidInterpolation, HalfwayBetweenNodesGivesTheirMean) {
  const double west = geoid_at(139.75, 35.75), east = geoid_at(140.00, 35.75);
  const double north = geoid_at(139.75, 36.00), north_east = geoid_at(140.00, 36.00);
  EXPECT_NEAR(geoid_at(139.875, 35.75), 0.5 * (west + east), 1e-6);
  EXPECT_NEAR(geoid_at(139.75, 35.875), 0.5 * (west + north), 1e-6);
  EXPECT_NEAR(geoid_at(139.875, 35.875), 0.25 * (west + east + north + north_east), 1e-6);
  // a quarter of the way along a longitude line
  EXPECT_NEAR(geoid_at(139.8125, 35.75), 0.75 * west + 0.25 * east, 1e-6);
}

// Regression: the eastern and northern edges must use the last cell with a
// fraction of 1 instead of reading one node past the grid.
TEST(GeoidInterpolation, EdgesStayInsideTheGrid) {
  EXPECT_NEAR(geoid_at(155.0, 50.0), 23.801, 1e-5);
  EXPECT_NEAR(geoid_at(155.0, 35.125),
              0.5 * (GEOID_GRID[140 * 121 + 60] + GEOID_GRID[140 * 121 + 61]), 1e-5);
  EXPECT_NEAR(geoid_at(137.625, 50.0),
              0.5 * (GEOID_GRID[70 * 121 + 120] + GEOID_GRID[71 * 121 + 120]), 1e-5);
}

TEST(GeoidOutside, ReturnsZero) {
  EXPECT_EQ(geoid_at(119.99, 35.0), 0.0);
  EXPECT_EQ(geoid_at(155.01, 35.0), 0.0);
  EXPECT_EQ(geoid_at(140.0, 50.01), 0.0);
  EXPECT_EQ(geoid_at(140.0, 19.99), 0.0);
  EXPECT_EQ(geoid_at(140.0, -35.0), 0.0);  // southern hemisphere
  EXPECT_EQ(geoid_at(-10.0, 35.0), 0.0);   // becomes 350E: outside
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double nan_lat[3] = {nan, 140.0 * DEG, 0.0};
  const double nan_lon[3] = {35.0 * DEG, nan, 0.0};
  EXPECT_EQ(geoid_height(nan_lat), 0.0);
  EXPECT_EQ(geoid_height(nan_lon), 0.0);
}

}  // namespace
}  // namespace kinepost
