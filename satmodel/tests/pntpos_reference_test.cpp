// The single-point solution and its linearisation against a reference
// composed here of the one-call models, record by record and iteration by
// iteration, in the plain order of the algorithm: every output bit for bit,
// on real station days (epoch after epoch from the last solution) and on
// hand-made epochs with mixed record times, missing ranges and satellites.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/geodesy.hpp"
#include "common/gtime.hpp"
#include "common/matrix.hpp"
#include "rinex/rinex.hpp"
#include "satmodel/constants.hpp"
#include "satmodel/ephemeris.hpp"
#include "satmodel/models.hpp"
#include "satmodel/pntpos.hpp"
#include "support/data_dir.hpp"
#include "synthetic.hpp"

namespace kinepost {
namespace {

using synthetic::bits;

// In radians, since the elevations compared with it are in radians.
constexpr double MASK = 10.0 * DEG_TO_RAD;

// One linearisation from the one-call models.
int reference_residuals(const ObsRecord* records, int n, const double* sat_positions,
                        const double* sat_clocks, const double* state, const double* iono,
                        double mask, double* v, double* H, double* azel) {
  // The geodetic position is formed once from the state; the azimuth, ionosphere and troposphere
  // of every satellite in this linearisation use the same one.
  double geodetic[3];
  ecef_to_geodetic(state, geodetic);
  int nv = 0;
  for (int i = 0; i < n; ++i) {
    double* ae = azel + 2 * i;
    // Cleared before the skips below, so that a record without a range or satellite position ends
    // with elevation 0. That is not negative, so it cannot trip the horizon test in
    // reference_solution.
    ae[0] = ae[1] = 0.0;
    const double P = records[i].pseudorange[0];
    if (P == 0.0) continue;
    double unit[3];
    const double r = geometric_range(sat_positions + 3 * i, state, unit);
    if (r < 0.0) continue;
    satellite_azimuth_elevation(geodetic, unit, ae);
    // The angles stay in azel although the satellite is left out. A satellite at -1 degree is
    // therefore masked here and still rejects the solution at convergence.
    if (ae[1] < mask) continue;
    const double dion = ionosphere_delay(records[i].time, iono, geodetic, ae);
    const double dtrp = troposphere_delay(geodetic, ae);
    // state[3] is the receiver clock in metres and is added as it stands; the satellite clock is
    // in seconds and needs the factor c.
    const double rho = r + state[3] - SPEED_OF_LIGHT * sat_clocks[i] + dion + dtrp;
    const double sigma = std::sqrt(pseudorange_variance(ae[1], dion));
    // Rows are packed by nv, not by record: if record 1 is skipped, record 2 fills row 1. The
    // residual and its row are both divided by sigma, so the sum of v squared can be tested
    // against chi-square directly. With sigma 2 m, a 3 m misfit becomes 1.5 and adds 2.25.
    double* h = H + 4 * nv;
    h[0] = -unit[0] / sigma;
    h[1] = -unit[1] / sigma;
    h[2] = -unit[2] / sigma;
    h[3] = 1.0 / sigma;
    v[nv] = (P - rho) / sigma;
    ++nv;
  }
  return nv;
}

// The iteration with its tests, on the reference linearisation.
int reference_solution(const ObsRecord* records, int n, const double* sat_positions,
                       const double* sat_clocks, const double* iono, double mask, double* position,
                       double* covariance, double* clock, double* azel) {
  // Work on a copy, so every failing return leaves position, covariance and clock as the caller
  // had them. The clock starts from zero at each call.
  double x[4] = {position[0], position[1], position[2], 0.0};
  double v[32], H[128], dx[4], Q[16];
  for (int iteration = 0; iteration < 10; ++iteration) {
    const int nv =
        reference_residuals(records, n, sat_positions, sat_clocks, x, iono, mask, v, H, azel);
    if (least_squares(H, v, 4, nv, dx, Q) != 0) return -1;
    for (int j = 0; j < 4; ++j) x[j] += dx[j];
    // The norm takes in the clock too, all in metres, so the last step is below 0.1 mm. The tests
    // that follow use v, azel and Q from the linearisation before that step.
    if (vector_norm(dx, 4) >= 1e-4) continue;
    for (int i = 0; i < n; ++i) {
      if (azel[2 * i + 1] < 0.0) return -1;
    }
    // There are nv - 4 degrees of freedom and the table starts at one, hence nv - 5: five
    // satellites read entry 0, eight read entry 3. With exactly four the index would be -1, so the
    // test is skipped.
    if (nv > 4 && vector_dot(v, v, nv) > CHI2_999[nv - 5]) return -1;
    for (int j = 0; j < 3; ++j) {
      // Copies the upper left 3 x 3 block out of the column-major 4 x 4 Q, dropping the clock's
      // row and column. For j = 1, k = 2, Q[9] goes to covariance[7].
      position[j] = x[j];
      for (int k = 0; k < 3; ++k) covariance[j + 3 * k] = Q[j + 4 * k];
    }
    *clock = x[3] * SPEED_OF_LIGHT_INV;
    return nv;
  }
  // Ten steps without convergence count as a failure.
  return -1;
}

// Compares library and reference on one epoch from the start position;
// returns the library's result. Both continue from their own outputs.
struct Chain {
  // Serves as both start and result. After an epoch the reference rejects, the previous position
  // stays and starts the next one; a new chain starts at the earth's centre.
  double position[3] = {0.0, 0.0, 0.0};
  double covariance[9] = {};
  double clock = 0.0;
};

int expect_same_epoch(const ObsRecord* first, int n, const double* pos, const double* clk,
                      const double* iono, Chain& lib, Chain& ref, const std::string& where) {
  std::array<double, 64> azel_lib{}, azel_ref{};
  // Both arrays get the same value that is no valid elevation, so an entry written by only one
  // side shows up as a difference.
  azel_lib.fill(-5.0);
  azel_ref.fill(-5.0);
  // The linearisation at the start point first.
  {
    // A clock other than zero makes the clock term count in the compared residuals; the reference
    // solution itself starts with zero.
    double state[4] = {lib.position[0], lib.position[1], lib.position[2], 1234.5};
    double v1[32], H1[128], v2[32], H2[128];
    const int nv1 =
        pseudorange_residuals(first, n, pos, clk, state, iono, MASK, v1, H1, azel_lib.data());
    const int nv2 =
        reference_residuals(first, n, pos, clk, state, iono, MASK, v2, H2, azel_ref.data());
    EXPECT_EQ(nv1, nv2) << where;
    // A count mismatch is reported without stopping, so the loop reads only rows that both sides
    // have filled.
    for (int k = 0; k < nv1 && k < nv2; ++k) {
      EXPECT_EQ(bits(v1[k]), bits(v2[k])) << where << " residual " << k;
      for (int j = 0; j < 4; ++j) EXPECT_EQ(bits(H1[4 * k + j]), bits(H2[4 * k + j])) << where;
    }
    for (int k = 0; k < 2 * n; ++k) EXPECT_EQ(bits(azel_lib[k]), bits(azel_ref[k])) << where;
  }
  const int m1 = single_point_position(first, n, pos, clk, iono, MASK, lib.position, lib.covariance,
                                       &lib.clock, azel_lib.data());
  const int m2 = reference_solution(first, n, pos, clk, iono, MASK, ref.position, ref.covariance,
                                    &ref.clock, azel_ref.data());
  EXPECT_EQ(m1, m2) << where;
  for (int j = 0; j < 3; ++j) EXPECT_EQ(bits(lib.position[j]), bits(ref.position[j])) << where;
  for (int j = 0; j < 9; ++j) EXPECT_EQ(bits(lib.covariance[j]), bits(ref.covariance[j])) << where;
  EXPECT_EQ(bits(lib.clock), bits(ref.clock)) << where;
  for (int k = 0; k < 2 * n; ++k) EXPECT_EQ(bits(azel_lib[k]), bits(azel_ref[k])) << where;
  return m1;
}

struct DayCase {
  const char* name;
  const char* obs;
  const char* nav;
};
// GoogleTest finds this by argument type and prints the name in place of the raw bytes of the
// parameter.
void PrintTo(const DayCase& c, std::ostream* os) { *os << c.name; }

class ReferenceDay : public ::testing::TestWithParam<DayCase> {};

TEST_P(ReferenceDay, SolutionsEqualReferenceBitForBit) {
  const DayCase& c = GetParam();
  KINEPOST_REQUIRE_DATA(obs_path, c.obs);
  KINEPOST_REQUIRE_DATA(nav_path, c.nav);
  ObsList obs;
  NavData nav;
  read_rinex_files({obs_path.string(), nav_path.string()}, obs, nav);
  if (obs.count() == 0 || nav.count() == 0) GTEST_SKIP() << "no data read from " << c.obs;
  EphemerisSelector selector(nav);
  std::vector<double> pos(3 * MAX_OBS_PER_EPOCH), clk(MAX_OBS_PER_EPOCH);
  Chain lib, ref;
  int epochs = 0, solved = 0;
  // An epoch is a run of records of one receiver within EPOCH_TOLERANCE of its first record, not
  // of the preceding one. i moves on to the end of the run, so records beyond MAX_OBS_PER_EPOCH
  // are passed over and do not form an epoch of their own.
  for (int i = 0; i < obs.count();) {
    int j = i;
    while (j < obs.count() && obs.records[j].receiver == obs.records[i].receiver &&
           std::fabs(time_diff_seconds(obs.records[j].time, obs.records[i].time)) <=
               EPOCH_TOLERANCE) {
      ++j;
    }
    const int n = std::min(j - i, MAX_OBS_PER_EPOCH);
    const ObsRecord* first = &obs.records[i];
    i = j;
    // Computed once and handed to both sides, so a difference can come only from the residuals or
    // the solution.
    satellite_positions(first, n, nav, selector, pos.data(), clk.data());
    const int m = expect_same_epoch(first, n, pos.data(), clk.data(), nav.iono_params.data(), lib,
                                    ref, std::string(c.name) + " epoch " + std::to_string(epochs));
    ++epochs;
    if (m >= 4) ++solved;
    // The chains feed on their own outputs, so after one difference the later epochs would mostly
    // repeat it.
    if (::testing::Test::HasFailure()) return;
  }
  std::printf("[ figures  ] %s: %d epochs compared, %d solved\n", c.name, epochs, solved);
  // If both sides rejected every epoch, the comparisons would pass without a single solution
  // compared.
  EXPECT_GT(solved, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Data, ReferenceDay,
    ::testing::Values(DayCase{"usno", "C1_usno_2005020_nav_sp3/usno0200.05o",
                              "C1_usno_2005020_nav_sp3/brdc0200.05n"},
                      DayCase{"bell", "B1_ebre_bell_115km_2002030/bell0300.02o",
                              "B1_ebre_bell_115km_2002030/brdc0300.02n"},
                      DayCase{"bahr", "C7_bahr_2004162_1h_nav/bahr1620.04o",
                              "C7_bahr_2004162_1h_nav/bahr1620.04n"},
                      DayCase{"aalborg_rover", "A1_aalborg_8m_2001247/site247j.01o",
                              "A1_aalborg_8m_2001247/site247j.01n"},
                      DayCase{"aalborg_base", "A1_aalborg_8m_2001247/site24~1.01o",
                              "A1_aalborg_8m_2001247/site247j.01n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Hand-made epochs: records of one epoch a few milliseconds apart (the
// seconds of the week differ per record), records without a range or a
// satellite position, a satellite below the mask and below the horizon,
// starts from the earth's centre and from nearby.
TEST(ReferenceEpoch, MixedRecordsEqualReferenceBitForBit) {
  synthetic::Epoch ep = synthetic::make_epoch(synthetic::spread_sky(12));
  for (int i = 0; i < ep.count(); ++i) {
    // Records 1, 4, 7 and 10 move by 4, 16, 28 and 40 ms. The reference evaluates the ionosphere
    // at each record's own time, so using one time for the whole epoch could show in the bits.
    if (i % 3 == 1) ep.records[i].time = time_add_seconds(ep.records[i].time, 0.004 * i);
  }
  ep.records[4].pseudorange[0] = 0.0;
  for (int j = 0; j < 3; ++j) ep.positions[3 * 6 + j] = 0.0;  // no ephemeris
  // One satellite under the 10 degree mask but above the horizon, one below the horizon. They are
  // appended last so that a smaller n can drop them.
  synthetic::Epoch low = synthetic::make_epoch({{10.0, 5.0}, {200.0, -1.0}});
  for (int i = 0; i < low.count(); ++i) {
    ep.records.push_back(low.records[i]);
    ep.records.back().prn = 20 + i;
    for (int j = 0; j < 3; ++j) ep.positions.push_back(low.positions[3 * i + j]);
    ep.clocks.push_back(low.clocks[i]);
  }
  // The earth's centre, a point about 27 m off, and the receiver's position itself.
  const double starts[][3] = {{0.0, 0.0, 0.0},
                              {ep.receiver[0] + 20.0, ep.receiver[1] - 15.0, ep.receiver[2] + 10.0},
                              {ep.receiver[0], ep.receiver[1], ep.receiver[2]}};
  for (int without_low = 0; without_low < 2; ++without_low) {
    // n is 14 with the low pair and 12 without. The first case leads to the rejection for a
    // satellite below the horizon, the second leaves ten usable records to solve with.
    const int n = ep.count() - 2 * without_low;
    for (const auto& start : starts) {
      Chain lib, ref;
      for (int j = 0; j < 3; ++j) lib.position[j] = ref.position[j] = start[j];
      expect_same_epoch(ep.records.data(), n, ep.positions.data(), ep.clocks.data(), ep.iono.data(),
                        lib, ref, "start " + std::to_string(start[0]));
    }
  }
}

}  // namespace
}  // namespace kinepost
