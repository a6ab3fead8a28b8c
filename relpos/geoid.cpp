#include "relpos/geoid.hpp"

#include <cmath>

#include "common/geodesy.hpp"

namespace kinepost {
namespace {

constexpr double GEOID_WEST_DEG = 120.0;
constexpr double GEOID_EAST_DEG = 155.0;
constexpr double GEOID_SOUTH_DEG = 20.0;
constexpr double GEOID_NORTH_DEG = 50.0;
constexpr double GEOID_NODES_PER_DEG = 4.0;  // 0.25 degree spacing
constexpr double RADIANS_TO_DEGREES = RAD_TO_DEG;

double grid_node(int i, int j) { return static_cast<double>(GEOID_GRID[i * GEOID_LATITUDES + j]); }

}  // namespace

// Geoid height (m) above the WGS84 ellipsoid at geodetic[0] latitude and
// geodetic[1] longitude (radians), by bilinear interpolation between the four
// EGM96 nodes of the 0.25 degree cell around the point. Longitudes west of
// Greenwich are taken as 180..360 E. Outside 120E-155E, 20N-50N (bounds
// included in the region) and for a NaN angle the result is 0.0. On the
// eastern and northern edges the last cell is used with a fraction of 1, so
// the interpolation never reads past the grid. The height geodetic[2] is not
// used.
double geoid_height(const double* geodetic) {
  double lon = geodetic[1] * RADIANS_TO_DEGREES;
  const double lat = geodetic[0] * RADIANS_TO_DEGREES;
  if (lon < 0.0) lon += 360.0;
  // Written so that a NaN fails the test and lands outside.
  if (!(lon >= GEOID_WEST_DEG && lon <= GEOID_EAST_DEG && lat >= GEOID_SOUTH_DEG &&
        lat <= GEOID_NORTH_DEG)) {
    return 0.0;
  }
  const double a = (lon - GEOID_WEST_DEG) * GEOID_NODES_PER_DEG;
  const double b = (lat - GEOID_SOUTH_DEG) * GEOID_NODES_PER_DEG;
  int i = static_cast<int>(a);
  int j = static_cast<int>(b);
  if (i > GEOID_LONGITUDES - 2) i = GEOID_LONGITUDES - 2;
  if (j > GEOID_LATITUDES - 2) j = GEOID_LATITUDES - 2;
  const double p = a - i;
  const double q = b - j;
  return (1.0 - p) * (1.0 - q) * grid_node(i, j) + p * (1.0 - q) * grid_node(i + 1, j) +
         (1.0 - p) * q * grid_node(i, j + 1) + p * q * grid_node(i + 1, j + 1);
}

}  // namespace kinepost
