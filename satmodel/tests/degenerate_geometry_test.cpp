// Single-point solutions from four pseudoranges whose geometry is singular
// to within rounding: three satellites with one of them given twice (two
// records of one satellite in one epoch, as a damaged file can hold).
// Whatever the inverse gives there, a solution reported must carry
// variances, never negative or non-finite numbers (which would reach the
// solution file as "-nan").
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "satmodel/models.hpp"
#include "satmodel/multi_pntpos.hpp"
#include "satmodel/pntpos.hpp"
#include "synthetic.hpp"

namespace kinepost {
namespace {

using synthetic::Epoch;
using synthetic::make_epoch;

constexpr double MASK = 10.0 * DEG_TO_RAD;

bool usable_variances(const double* covariance) {
  for (int j = 0; j < 3; ++j) {
    const double v = covariance[j + 3 * j];
    if (!(v >= 0.0) || !std::isfinite(v)) return false;
  }
  return true;
}

// An epoch the driver's fuzzing met: satellite 1 recorded twice with one
// pseudorange, 4, 7 and 13 once (one of them below the 10 degree mask at
// the solution), solved from the earth's centre. The inverse of its normal
// matrix came out with variances of -3e16 m^2.
Epoch repeated_satellite_found() {
  struct Row {
    int prn;
    double pseudorange, x, y, z, clock;
  };
  constexpr Row ROWS[] = {{1, 20532012.146000002, 14789496.650401747, 7334616.8384397412,
                           20976503.092968196, 0.00019331022717080772},
                          {1, 20532012.146000002, 14789496.650401747, 7334616.8384397412,
                           20976503.092968196, 0.00019331022717080772},
                          {4, 21255524.699000001, 11784833.795420591, -10589772.19048393,
                           21427005.773000732, 0.00057689980167377605},
                          {7, 24648794.022, 20131332.111751977, -17092046.597783376,
                           1367264.0670335069, 0.00039488289399114689},
                          {13, 21267718.0, 22053500.761042129, -4245842.3306337437,
                           14103264.410406461, -4.8024384713144613e-06}};
  Epoch ep;
  ep.time = GnssTime{999596400, 0.0};
  ep.iono = {2.235e-08, 2.235e-08, -1.192e-07, -1.192e-07, 129000.0, 49150.0, -196600.0, 327700.0};
  for (const Row& row : ROWS) {
    ObsRecord r;
    r.time = ep.time;
    r.prn = row.prn;
    r.receiver = 1;
    r.pseudorange[0] = row.pseudorange;
    ep.records.push_back(r);
    ep.positions.insert(ep.positions.end(), {row.x, row.y, row.z});
    ep.clocks.push_back(row.clock);
  }
  return ep;
}

std::vector<SystemPseudorange> as_gps_pseudoranges(const Epoch& ep) {
  std::vector<SystemPseudorange> obs(static_cast<std::size_t>(ep.count()));
  for (int i = 0; i < ep.count(); ++i) {
    SystemPseudorange& o = obs[static_cast<std::size_t>(i)];
    for (int j = 0; j < 3; ++j) o.satellite[j] = ep.positions[static_cast<std::size_t>(3 * i + j)];
    o.satellite_clock = ep.clocks[static_cast<std::size_t>(i)];
    o.pseudorange = ep.records[static_cast<std::size_t>(i)].pseudorange[0];
    o.iono_params = ep.iono.data();
  }
  return obs;
}

TEST(DegenerateGeometry, GpsSolutionIsRefusedOrHasVariances) {
  const Epoch ep = repeated_satellite_found();
  std::array<double, 3> position{};
  std::array<double, 9> covariance{};
  std::vector<double> azel(2 * MAX_OBS_PER_EPOCH);
  double clock = 0.0;
  const int used = single_point_position(ep.records.data(), ep.count(), ep.positions.data(),
                                         ep.clocks.data(), ep.iono.data(), MASK, position.data(),
                                         covariance.data(), &clock, azel.data());
  if (used >= 0) {
    EXPECT_TRUE(usable_variances(covariance.data()));
  }
}

TEST(DegenerateGeometry, MultiSystemSolutionIsRefusedOrHasVariances) {
  const Epoch ep = repeated_satellite_found();
  const std::vector<SystemPseudorange> obs = as_gps_pseudoranges(ep);
  MultiPointSolution solution;
  std::vector<double> azel(2 * obs.size());
  const int used = multi_system_point_position(obs.data(), static_cast<int>(obs.size()), ep.time,
                                               MASK, {}, solution, azel.data());
  if (used >= 0) {
    EXPECT_TRUE(usable_variances(solution.covariance.data()));
  }
}

}  // namespace
}  // namespace kinepost
