// Tests of the single-point solution: synthetic epochs whose pseudoranges the
// models reproduce at a known receiver state, residuals placed outside the
// design's column space to hit the chi-square limits exactly, and real
// station files against their published header coordinates.
#include "satmodel/pntpos.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "common/geodesy.hpp"
#include "common/gtime.hpp"
#include "common/matrix.hpp"
#include "rinex/rinex.hpp"
#include "satmodel/constants.hpp"
#include "satmodel/ephemeris.hpp"
#include "satmodel/models.hpp"
#include "support/data_dir.hpp"
#include "synthetic.hpp"

namespace kinepost {
namespace {

using synthetic::Epoch;
using synthetic::make_epoch;
using synthetic::spread_sky;

constexpr double MASK = 10.0 * DEG_TO_RAD;

// Solves the n x n system N x = b (row-major N) by Gauss-Jordan elimination
// with partial pivoting; N and b are overwritten. Test-side arithmetic,
// independent of the matrix module.
void gauss_jordan(std::vector<double>& N, std::vector<double>& b, int n) {
  for (int c = 0; c < n; ++c) {
    int p = c;
    for (int r = c + 1; r < n; ++r) {
      if (std::fabs(N[r * n + c]) > std::fabs(N[p * n + c])) p = r;
    }
    for (int k = 0; k < n; ++k) std::swap(N[c * n + k], N[p * n + k]);
    std::swap(b[c], b[p]);
    const double d = N[c * n + c];
    for (int k = 0; k < n; ++k) N[c * n + k] /= d;
    b[c] /= d;
    for (int r = 0; r < n; ++r) {
      if (r == c) continue;
      const double f = N[r * n + c];
      for (int k = 0; k < n; ++k) N[r * n + k] -= f * N[c * n + k];
      b[r] -= f * b[c];
    }
  }
}

struct Outputs {
  double position[3];
  double covariance[9];
  double clock;
  std::vector<double> azel;
};

Outputs sentinel_outputs(int n, const double* start) {
  Outputs o{};
  for (int j = 0; j < 3; ++j) o.position[j] = start[j];
  std::fill(std::begin(o.covariance), std::end(o.covariance), -3.0);
  o.clock = -3.0;
  o.azel.assign(2 * std::max(n, MAX_OBS_PER_EPOCH) + 16, -3.0);
  return o;
}

int solve(const Epoch& ep, Outputs& o, double mask = MASK) {
  return single_point_position(ep.records.data(), ep.count(), ep.positions.data(), ep.clocks.data(),
                               ep.iono.data(), mask, o.position, o.covariance, &o.clock,
                               o.azel.data());
}

double distance(const double* a, const double* b) {
  const double d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
  return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

// ---------------------------------------------------------------------------

struct StartCase {
  const char* name;
  double dx, dy, dz;  // start - truth (m)
  bool from_centre;
};
void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class StartPoint : public ::testing::TestWithParam<StartCase> {};

TEST_P(StartPoint, ConvergesToTruth) {
  const auto& c = GetParam();
  const Epoch ep = make_epoch(spread_sky(8));
  double start[3] = {0, 0, 0};
  if (!c.from_centre) {
    start[0] = ep.receiver[0] + c.dx;
    start[1] = ep.receiver[1] + c.dy;
    start[2] = ep.receiver[2] + c.dz;
  }
  Outputs o = sentinel_outputs(ep.count(), start);
  ASSERT_EQ(solve(ep, o), 8);
  EXPECT_LT(distance(o.position, ep.receiver.data()), 1e-3);
  EXPECT_NEAR(o.clock, ep.receiver_clock_m / SPEED_OF_LIGHT, 1e-11);
  for (int i = 0; i < ep.count(); ++i) EXPECT_GT(o.azel[2 * i + 1], MASK) << "record " << i;
}

INSTANTIATE_TEST_SUITE_P(Table, StartPoint,
                         ::testing::Values(StartCase{"last_solution", 1.5, -2.0, 0.7, false},
                                           StartCase{"hundred_km_off", 6e4, -5e4, 6e4, false},
                                           StartCase{"earth_centre", 0, 0, 0, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// From the earth's centre every satellite is at the zenith and there is no
// atmosphere, so even a 90 degree mask keeps all of them in the first
// linearisation: residual = (P - range + c dts) / sqrt(1 + 2.25).
TEST(PseudorangeResiduals, EarthCentreSeesAllAtZenith) {
  const Epoch ep = make_epoch(spread_sky(6));
  const double state[4] = {0, 0, 0, 0};
  double v[32], H[128], azel[64];
  const int nv = pseudorange_residuals(ep.records.data(), ep.count(), ep.positions.data(),
                                       ep.clocks.data(), state, ep.iono.data(), PI / 2, v, H, azel);
  ASSERT_EQ(nv, 6);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(azel[2 * i], 0.0);
    EXPECT_EQ(azel[2 * i + 1], PI / 2);
    double unit[3];
    const double r = geometric_range(&ep.positions[3 * i], state, unit);
    const double sigma = std::sqrt(3.25);
    EXPECT_NEAR(v[i], (ep.records[i].pseudorange[0] - r + SPEED_OF_LIGHT * ep.clocks[i]) / sigma,
                1e-6);
    EXPECT_NEAR(H[4 * i + 3], 1.0 / sigma, 1e-15);
  }
}

// Exactly 4 satellites: no redundancy, so no chi-square test (its table has
// no entry for 0 degrees of freedom); a 30 m error in one pseudorange is
// absorbed and the solution returned.
TEST(SinglePoint, FourSatellitesSkipChiSquare) {
  Epoch ep = make_epoch({{0, 30}, {120, 35}, {-120, 40}, {60, 80}});
  ep.records[2].pseudorange[0] += 30.0;
  Outputs o = sentinel_outputs(4, ep.receiver.data());
  ASSERT_EQ(solve(ep, o), 4);
  EXPECT_GT(distance(o.position, ep.receiver.data()), 1.0);  // the error went somewhere
  EXPECT_LT(distance(o.position, ep.receiver.data()), 300.0);
}

// Three usable satellites: -1 at the first iteration, position, covariance
// and clock untouched.
TEST(SinglePoint, ThreeSatellitesFailWithOutputsUntouched) {
  Epoch ep = make_epoch({{0, 30}, {120, 35}, {-120, 40}, {60, 80}});
  ep.records[3].pseudorange[0] = 0.0;  // leaves three
  const double start[3] = {1.0, 2.0, 3.0};
  Outputs o = sentinel_outputs(4, start);
  EXPECT_EQ(solve(ep, o), -1);
  EXPECT_EQ(o.position[0], 1.0);
  EXPECT_EQ(o.position[1], 2.0);
  EXPECT_EQ(o.position[2], 3.0);
  for (double c : o.covariance) EXPECT_EQ(c, -3.0);
  EXPECT_EQ(o.clock, -3.0);
}

// Records that cannot be used keep azimuth/elevation (0, 0) and do not count.
TEST(SinglePoint, SkipsRecordsWithoutRangeOrEphemeris) {
  Epoch ep = make_epoch(spread_sky(8));
  ep.records[1].pseudorange[0] = 0.0;                                   // no L1 code
  std::fill(ep.positions.begin() + 9, ep.positions.begin() + 12, 0.0);  // record 3: no ephemeris
  Outputs o = sentinel_outputs(ep.count(), ep.receiver.data());
  ASSERT_EQ(solve(ep, o), 6);
  for (int i : {1, 3}) {
    EXPECT_EQ(o.azel[2 * i], 0.0);
    EXPECT_EQ(o.azel[2 * i + 1], 0.0);
  }
  EXPECT_LT(distance(o.position, ep.receiver.data()), 1e-3);
}

// A satellite below the horizon at the converged position rejects the
// solution, also when the mask had already excluded it; one that was never
// looked at (no pseudorange, no ephemeris) does not.
struct HorizonCase {
  const char* name;
  double mask_deg;
  bool drop_pseudorange;
  bool drop_position;
  int expected;
};
void PrintTo(const HorizonCase& c, std::ostream* os) { *os << c.name; }

class BelowHorizon : public ::testing::TestWithParam<HorizonCase> {};

TEST_P(BelowHorizon, Table) {
  const auto& c = GetParam();
  auto sky = spread_sky(6);
  sky.push_back({75.0, -1.0});
  Epoch ep = make_epoch(sky);
  if (c.drop_pseudorange) ep.records[6].pseudorange[0] = 0.0;
  if (c.drop_position) std::fill(ep.positions.begin() + 18, ep.positions.end(), 0.0);
  Outputs o = sentinel_outputs(ep.count(), ep.receiver.data());
  EXPECT_EQ(solve(ep, o, c.mask_deg * DEG_TO_RAD), c.expected);
  if (c.expected < 0) {
    EXPECT_EQ(o.clock, -3.0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, BelowHorizon,
    ::testing::Values(HorizonCase{"masked_out_still_rejects", 10.0, false, false, -1},
                      HorizonCase{"used_and_rejected", -5.0, false, false, -1},
                      HorizonCase{"no_pseudorange_not_looked_at", 10.0, true, false, 6},
                      HorizonCase{"no_ephemeris_not_looked_at", 10.0, false, true, 6}),
    [](const auto& info) { return std::string(info.param.name); });

// Chi-square test on the weighted residuals. The residual vector is placed
// orthogonal to the weighted design at the truth, so the solution stays at
// the truth and the weighted square sum at convergence is the target value.
struct ChiCase {
  int satellites;
  double square_sum;
  int expected;
};
void PrintTo(const ChiCase& c, std::ostream* os) {
  *os << c.satellites << " satellites, square sum " << c.square_sum;
}

class ChiSquare : public ::testing::TestWithParam<ChiCase> {};

TEST_P(ChiSquare, Table) {
  const auto& c = GetParam();
  Epoch ep = make_epoch(spread_sky(c.satellites));
  const int n = ep.count();
  const double truth[4] = {ep.receiver[0], ep.receiver[1], ep.receiver[2], ep.receiver_clock_m};
  std::vector<double> v(32), H(128), azel(64);
  ASSERT_EQ(pseudorange_residuals(ep.records.data(), n, ep.positions.data(), ep.clocks.data(),
                                  truth, ep.iono.data(), MASK, v.data(), H.data(), azel.data()),
            n);
  // w minus its projection on the columns of the weighted design G (n x 4)
  std::vector<double> w(n), N(16, 0.0), b(4, 0.0);
  for (int k = 0; k < n; ++k) w[k] = std::sin(1.7 * k + 0.3) + 0.2 * (k % 3);
  for (int i = 0; i < 4; ++i) {
    for (int k = 0; k < n; ++k) b[i] += H[4 * k + i] * w[k];
    for (int j = 0; j < 4; ++j) {
      for (int k = 0; k < n; ++k) N[i * 4 + j] += H[4 * k + i] * H[4 * k + j];
    }
  }
  gauss_jordan(N, b, 4);
  double norm2 = 0.0;
  for (int k = 0; k < n; ++k) {
    for (int j = 0; j < 4; ++j) w[k] -= H[4 * k + j] * b[j];
    norm2 += w[k] * w[k];
  }
  const double scale = std::sqrt(c.square_sum / norm2);
  for (int k = 0; k < n; ++k) ep.records[k].pseudorange[0] += w[k] * scale / H[4 * k + 3];

  Outputs o = sentinel_outputs(n, ep.receiver.data());
  EXPECT_EQ(solve(ep, o), c.expected)
      << n << " satellites, sum " << c.square_sum << ", limit " << CHI2_999[n - 5];
}

INSTANTIATE_TEST_SUITE_P(
    Table, ChiSquare,
    ::testing::Values(ChiCase{5, 10.7, 5}, ChiCase{5, 10.9, -1},       // 1 dof: 10.8
                      ChiCase{6, 13.7, 6}, ChiCase{6, 18.4, -1},       // 2 dof: 13.8
                      ChiCase{8, 18.4, 8}, ChiCase{8, 18.6, -1},       // 4 dof: 18.5
                      ChiCase{32, 56.8, 32}, ChiCase{32, 57.0, -1}));  // 28 dof: 56.9

// A receiver clock of 1 ms comes back in seconds; its state is 299792 m.
TEST(SinglePoint, ReceiverClockInSeconds) {
  const Epoch ep = make_epoch(spread_sky(7), 26.2, 50.6, 3.0, SPEED_OF_LIGHT * 1e-3);
  Outputs o = sentinel_outputs(ep.count(), ep.receiver.data());
  ASSERT_EQ(solve(ep, o), 7);
  EXPECT_NEAR(o.clock, 1e-3, 1e-12);
}

// The covariance is the position block of the inverse normal matrix of the
// weighted design at the solution, here inverted by the test's own
// elimination.
TEST(SinglePoint, CovarianceIsPositionBlockOfInverseNormalMatrix) {
  const Epoch ep = make_epoch(spread_sky(9), -33.9, 151.2, 40.0);
  Outputs o = sentinel_outputs(ep.count(), ep.receiver.data());
  ASSERT_EQ(solve(ep, o), 9);
  const double state[4] = {o.position[0], o.position[1], o.position[2], o.clock * SPEED_OF_LIGHT};
  std::vector<double> v(32), H(128), azel(64);
  const int nv = pseudorange_residuals(ep.records.data(), ep.count(), ep.positions.data(),
                                       ep.clocks.data(), state, ep.iono.data(), MASK, v.data(),
                                       H.data(), azel.data());
  ASSERT_EQ(nv, 9);
  for (int col = 0; col < 3; ++col) {
    std::vector<double> N(16, 0.0), e(4, 0.0);
    for (int i = 0; i < 4; ++i) {
      for (int j = 0; j < 4; ++j) {
        for (int k = 0; k < nv; ++k) N[i * 4 + j] += H[4 * k + i] * H[4 * k + j];
      }
    }
    e[col] = 1.0;
    gauss_jordan(N, e, 4);  // column col of the inverse
    for (int row = 0; row < 3; ++row) {
      EXPECT_NEAR(o.covariance[row + 3 * col], e[row], 1e-9 * std::fabs(e[row]) + 1e-12)
          << "element " << row << "," << col;
    }
  }
}

// Regression: more records than the working arrays hold must not overrun
// them; only the first 32 are used and azel entries beyond stay untouched.
TEST(SinglePoint, MoreThanMaxRecordsUseTheFirst) {
  Epoch ep = make_epoch(spread_sky(32));
  // Exact copies up to the limit, then copies that would spoil the fit.
  for (int k = 32; k < MAX_OBS_PER_EPOCH + 8; ++k) {
    ep.records.push_back(ep.records[k % 32]);
    if (k >= MAX_OBS_PER_EPOCH) ep.records.back().pseudorange[0] += 5000.0;
    for (int j = 0; j < 3; ++j) ep.positions.push_back(ep.positions[3 * (k % 32) + j]);
    ep.clocks.push_back(ep.clocks[k % 32]);
  }
  Outputs o = sentinel_outputs(ep.count(), ep.receiver.data());
  ASSERT_EQ(solve(ep, o), MAX_OBS_PER_EPOCH);
  EXPECT_LT(distance(o.position, ep.receiver.data()), 1e-3);
  for (int i = 2 * MAX_OBS_PER_EPOCH; i < 2 * (MAX_OBS_PER_EPOCH + 8); ++i) {
    EXPECT_EQ(o.azel[i], -3.0);
  }
}

// ---------------------------------------------------------------------------
// Real stations: every epoch through satellite_positions and
// single_point_position (10 degree mask, starting from the last solution),
// against the RINEX header position of the marker plus the antenna height.

struct Header {
  std::array<double, 3> approx{};
  double delta_h = 0.0;
  bool has_position = false;
};

Header read_header(const std::filesystem::path& path) {
  Header h;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string label = line.size() > 60 ? line.substr(60) : "";
    if (label.rfind("APPROX POSITION XYZ", 0) == 0) {
      h.has_position =
          std::sscanf(line.c_str(), "%lf %lf %lf", &h.approx[0], &h.approx[1], &h.approx[2]) == 3;
    } else if (label.rfind("ANTENNA: DELTA H/E/N", 0) == 0) {
      std::sscanf(line.c_str(), "%lf", &h.delta_h);
    } else if (label.rfind("END OF HEADER", 0) == 0) {
      break;
    }
  }
  return h;
}

struct StationStats {
  int epochs = 0;
  int solved = 0;
  double mean[3] = {0, 0, 0};  // E, N, U (m)
  double rms[3] = {0, 0, 0};
  double horizontal_rms() const { return std::hypot(rms[0], rms[1]); }
  double rms_3d() const { return std::sqrt(rms[0] * rms[0] + rms[1] * rms[1] + rms[2] * rms[2]); }
};

StationStats process_station(const ObsList& obs, const NavData& nav,
                             const std::array<double, 3>& reference) {
  double ref_geo[3];
  ecef_to_geodetic(reference.data(), ref_geo);
  StationStats st;
  double position[3] = {0, 0, 0};
  double sum[3] = {0, 0, 0}, sum_sq[3] = {0, 0, 0};
  std::vector<double> sat_pos(3 * MAX_OBS_PER_EPOCH), sat_clk(MAX_OBS_PER_EPOCH),
      azel(2 * MAX_OBS_PER_EPOCH);
  const int n = obs.count();
  for (int i = 0; i < n;) {
    int j = i;
    while (j < n && std::fabs(time_diff_seconds(obs.records[j].time, obs.records[i].time)) <=
                        EPOCH_TOLERANCE) {
      ++j;
    }
    const ObsRecord* first = &obs.records[i];
    const int count = std::min(j - i, MAX_OBS_PER_EPOCH);
    i = j;
    ++st.epochs;
    satellite_positions(first, count, nav, sat_pos.data(), sat_clk.data());
    double cov[9], clk;
    if (single_point_position(first, count, sat_pos.data(), sat_clk.data(), nav.iono_params.data(),
                              MASK, position, cov, &clk, azel.data()) < 4) {
      continue;
    }
    ++st.solved;
    const double d[3] = {position[0] - reference[0], position[1] - reference[1],
                         position[2] - reference[2]};
    double enu[3];
    ecef_vector_to_enu(ref_geo, d, enu);
    for (int k = 0; k < 3; ++k) {
      sum[k] += enu[k];
      sum_sq[k] += enu[k] * enu[k];
    }
  }
  for (int k = 0; k < 3 && st.solved > 0; ++k) {
    st.mean[k] = sum[k] / st.solved;
    st.rms[k] = std::sqrt(sum_sq[k] / st.solved);
  }
  return st;
}

struct StationCase {
  const char* name;
  const char* obs;
  const char* nav;
};
void PrintTo(const StationCase& c, std::ostream* os) { *os << c.name; }

class StationFile : public ::testing::TestWithParam<StationCase> {};

TEST_P(StationFile, SinglePointAgainstHeaderPosition) {
  const auto& c = GetParam();
  KINEPOST_REQUIRE_DATA(obs_path, c.obs);
  KINEPOST_REQUIRE_DATA(nav_path, c.nav);
  const Header header = read_header(obs_path);
  ASSERT_TRUE(header.has_position);
  ObsList obs;
  NavData nav;
  read_rinex_files({obs_path.string(), nav_path.string()}, obs, nav);
  if (obs.count() == 0 || nav.count() == 0) {
    GTEST_SKIP() << "the RINEX reader gave no data for " << c.obs;
  }
  // the antenna reference point: marker + DELTA H along the local up
  double geo[3];
  ecef_to_geodetic(header.approx.data(), geo);
  geo[2] += header.delta_h;
  std::array<double, 3> reference{};
  geodetic_to_ecef(geo, reference.data());

  const StationStats st = process_station(obs, nav, reference);
  std::printf(
      "[ figures  ] %s: %d/%d epochs solved (%.1f %%); E/N/U mean %+.2f %+.2f %+.2f m, "
      "RMS %.2f %.2f %.2f m; horizontal RMS %.2f m, 3D RMS %.2f m\n",
      c.name, st.solved, st.epochs, 100.0 * st.solved / std::max(st.epochs, 1), st.mean[0],
      st.mean[1], st.mean[2], st.rms[0], st.rms[1], st.rms[2], st.horizontal_rms(), st.rms_3d());
  EXPECT_GE(st.solved, 0.95 * st.epochs);
  EXPECT_LT(st.horizontal_rms(), 10.0);
  EXPECT_LT(st.rms[2], 20.0);
}

INSTANTIATE_TEST_SUITE_P(
    Data, StationFile,
    ::testing::Values(StationCase{"usno", "C1_usno_2005020_nav_sp3/usno0200.05o",
                                  "C1_usno_2005020_nav_sp3/brdc0200.05n"},
                      StationCase{"arl1_first_hour", "C3_arl1_2015200_nav_sp3/arlm200a.15o",
                                  "C3_arl1_2015200_nav_sp3/arlm2000.15n"},
                      StationCase{"arl1_second_hour", "C3_arl1_2015200_nav_sp3/arlm200b.15o",
                                  "C3_arl1_2015200_nav_sp3/arlm2000.15n"},
                      StationCase{"bahr", "C7_bahr_2004162_1h_nav/bahr1620.04o",
                                  "C7_bahr_2004162_1h_nav/bahr1620.04n"},
                      StationCase{"ebre", "B1_ebre_bell_115km_2002030/ebre0300.02o",
                                  "B1_ebre_bell_115km_2002030/brdc0300.02n"},
                      StationCase{"bell", "B1_ebre_bell_115km_2002030/bell0300.02o",
                                  "B1_ebre_bell_115km_2002030/brdc0300.02n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kinepost
