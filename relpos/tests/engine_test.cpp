// Tests of the epoch loop: the simulator's presets against their truth, the
// Solution fields and mode rules, the record guards, and the real receiver
// pairs A1 (8 m) and B1 (115 km), where only consistency is asserted and the
// statistics are printed for comparison.
#include "relpos/engine.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/geodesy.hpp"
#include "common/gtime.hpp"
#include "relpos/ddfilter.hpp"
#include "relpos/lambda.hpp"
#include "rinex/rinex.hpp"
#include "satmodel/ephemeris.hpp"
#include "satmodel/pntpos.hpp"
#include "sim/simulator.hpp"
#include "support/data_dir.hpp"
#include "support/epoch_supply.hpp"

namespace kinepost {
namespace {

constexpr double MASK = 10.0 * DEG_TO_RAD;

struct RunData {
  ObsList obs;
  NavData nav;
  std::array<double, 3> base{};                 // reference position, ECEF (m)
  std::map<long, std::array<double, 3>> truth;  // ms of week -> ECEF (m)
  std::vector<std::string> events;              // the simulator's "% event" lines
  double start_sow = 0.0;                       // first truth epoch, s of week
};

// Epoch supply as the driver makes it.
using testing::EpochSupply;

struct RunOptions {
  int mode = 2;
  int nf = 2;
  double threshold = 3.0;
  int instantaneous = 0;
};

std::vector<Solution> run(const RunData& d, const RunOptions& o) {
  std::vector<Solution> out;
  EpochSupply supply(d.obs.records, d.nav);
  run_engine([&](const ObsRecord** f, const NavData** n) { return supply(f, n); },
             [&](const Solution& s) { out.push_back(s); }, o.mode, o.nf, d.base.data(), MASK,
             o.threshold, o.instantaneous);
  return out;
}

const double* position_of(const Solution& s) {
  return s.status == Fixed ? s.fixed_estimate.position.data() : s.estimate.position.data();
}

double norm3(const double* a, const double* b) {
  const double d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
  return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

double horizontal(const double* p, const double* ref) {
  double geo[3];
  ecef_to_geodetic(ref, geo);
  const double d[3] = {p[0] - ref[0], p[1] - ref[1], p[2] - ref[2]};
  double enu[3];
  ecef_vector_to_enu(geo, d, enu);
  return std::hypot(enu[0], enu[1]);
}

long ms_of_week(const GnssTime& t) {
  int week = 0;
  return std::lround(time_to_gps_week(t, week) * 1000.0);
}

// Truth of a solution's epoch, or null.
const std::array<double, 3>* truth_of(const RunData& d, const Solution& s) {
  const long ms = ms_of_week(s.time);
  for (long k = ms - 5; k <= ms + 5; ++k) {
    const auto it = d.truth.find(k);
    if (it != d.truth.end()) return &it->second;
  }
  return nullptr;
}

std::array<double, 3> approx_position(const std::filesystem::path& obs_file) {
  std::ifstream in(obs_file);
  std::string line;
  std::array<double, 3> p{};
  while (std::getline(in, line)) {
    if (line.find("APPROX POSITION XYZ") != std::string::npos) {
      std::istringstream(line.substr(0, 42)) >> p[0] >> p[1] >> p[2];
      break;
    }
    if (line.find("END OF HEADER") != std::string::npos) break;
  }
  return p;
}

// The simulated presets are generated once per test program run.
const RunData& simulated(const std::string& preset) {
  static std::map<std::string, RunData> cache;
  const auto it = cache.find(preset);
  if (it != cache.end()) return it->second;
  RunData& d = cache[preset];
  const auto dir = std::filesystem::temp_directory_path() /
                   ("kinepost_relpos_" + preset + "_" + std::to_string(::getpid()));
  sim::SimFiles files;
  std::string error;
  if (sim::simulate_preset(preset, dir.string(), 1, files, error) != 0) {
    ADD_FAILURE() << "simulator: " << error;
    return d;
  }
  read_rinex_files({files.rover_obs, files.navigation, files.base_obs}, d.obs, d.nav);
  d.base = approx_position(files.base_obs);
  std::ifstream in(files.truth);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("% event     : ", 0) == 0) d.events.push_back(line.substr(14));
    if (line.empty() || line[0] == '%') continue;
    double sow, lat, lon, h;
    std::istringstream(line) >> sow >> lat >> lon >> h;
    const double geo[3] = {lat * DEG_TO_RAD, lon * DEG_TO_RAD, h};
    std::array<double, 3> xyz{};
    geodetic_to_ecef(geo, xyz.data());
    if (d.truth.empty()) d.start_sow = sow;
    d.truth[std::lround(sow * 1000.0)] = xyz;
  }
  std::filesystem::remove_all(dir);
  return d;
}

struct Stats {
  int epochs = 0;
  int count[6] = {};
  double sum2_3d = 0.0;     // fixed epochs against truth
  double sum2_h_all = 0.0;  // every epoch, horizontal
  int with_truth = 0;
  int fixed_with_truth = 0;
  double max_fixed_3d = 0.0;

  double share(int status) const { return epochs ? 100.0 * count[status] / epochs : 0.0; }
  double fixed_rms() const { return fixed_with_truth ? std::sqrt(sum2_3d / fixed_with_truth) : 0; }
  double horizontal_rms() const { return with_truth ? std::sqrt(sum2_h_all / with_truth) : 0; }
};

Stats evaluate(const RunData& d, const std::vector<Solution>& sols) {
  Stats st;
  for (const Solution& s : sols) {
    ++st.epochs;
    if (s.status >= 1 && s.status <= 5) ++st.count[s.status];
    const auto* t = truth_of(d, s);
    if (!t) continue;
    ++st.with_truth;
    const double hz = horizontal(position_of(s), t->data());
    st.sum2_h_all += hz * hz;
    if (s.status == Fixed) {
      const double e = norm3(position_of(s), t->data());
      st.sum2_3d += e * e;
      ++st.fixed_with_truth;
      st.max_fixed_3d = std::max(st.max_fixed_3d, e);
    }
  }
  return st;
}

void report(const char* name, const Stats& st) {
  std::printf(
      "[ report   ] %-34s epochs %4d  fix %5.1f%%  float %5.1f%%  dgps %5.1f%%  "
      "single %5.1f%%  fixed 3D rms %.4f m (max %.4f)  horiz rms %.3f m\n",
      name, st.epochs, st.share(1), st.share(2), st.share(4), st.share(5), st.fixed_rms(),
      st.max_fixed_3d, st.horizontal_rms());
}

// ---------------------------------------------------------------------------
// Simulated truth

TEST(EngineSimulated, ShortStaticEndsFixedWithinOneCentimetre) {
  const RunData& d = simulated("short-static");
  ASSERT_GT(d.obs.count(), 0);
  const auto sols = run(d, {3, 2, 3.0, 0});
  ASSERT_FALSE(sols.empty());
  const Stats st = evaluate(d, sols);
  report("short-static static L1+L2", st);
  const Solution& last = sols.back();
  ASSERT_EQ(last.status, Fixed);
  const auto* t = truth_of(d, last);
  ASSERT_NE(t, nullptr);
  EXPECT_LT(norm3(last.fixed_estimate.position.data(), t->data()), 0.01);
}

TEST(EngineSimulated, ShortKinematicFixesNearlyEveryEpoch) {
  const RunData& d = simulated("short-kinematic");
  ASSERT_GT(d.obs.count(), 0);
  const Stats st = evaluate(d, run(d, {2, 2, 3.0, 0}));
  report("short-kinematic kinematic L1+L2", st);
  EXPECT_GE(st.share(1), 95.0);
  EXPECT_LT(st.fixed_rms(), 0.03);
  EXPECT_EQ(st.with_truth, st.epochs);
  const Stats inst = evaluate(d, run(d, {2, 2, 3.0, 1}));
  report("short-kinematic instantaneous L1+L2", inst);
  EXPECT_LT(inst.fixed_rms(), 0.03);
  const Stats l1 = evaluate(d, run(d, {2, 1, 3.0, 0}));
  report("short-kinematic kinematic L1", l1);
}

TEST(EngineSimulated, DgpsHorizontalRmsBelowOneMetre) {
  const RunData& d = simulated("short-kinematic");
  const Stats st = evaluate(d, run(d, {1, 2, 3.0, 0}));
  report("short-kinematic DGPS", st);
  EXPECT_GE(st.share(4), 99.0);
  EXPECT_LT(st.horizontal_rms(), 1.0);
  const Stats single = evaluate(d, run(d, {0, 2, 3.0, 0}));
  report("short-kinematic single", single);
}

// A cycle slip or L2 loss of the simulator's event list.
struct SimEvent {
  enum Kind { Slip, L2Lost } kind;
  int prn;
  double time_s;  // seconds after the start
};

// Parses "cycle slip rover G28 at 2024/03/14 03:02:00.0 GPST: ..." and
// "L2 (L2 phase and P2) of G19 lost from 2024/03/14 03:03:00.0 GPST ...";
// times are taken within the day of the start.
std::vector<SimEvent> sim_events(const RunData& d) {
  std::vector<SimEvent> out;
  const double start = std::fmod(d.start_sow, 86400.0);
  for (const std::string& e : d.events) {
    int prn = 0, y, mo, day, h, mi;
    double sec;
    char receiver[8];
    if (std::sscanf(e.c_str(), "cycle slip %7s G%d at %d/%d/%d %d:%d:%lf", receiver, &prn, &y, &mo,
                    &day, &h, &mi, &sec) == 8) {
      out.push_back({SimEvent::Slip, prn, h * 3600.0 + mi * 60.0 + sec - start});
    } else if (std::sscanf(e.c_str(), "L2 (L2 phase and P2) of G%d lost from %d/%d/%d %d:%d:%lf",
                           &prn, &y, &mo, &day, &h, &mi, &sec) == 7) {
      out.push_back({SimEvent::L2Lost, prn, h * 3600.0 + mi * 60.0 + sec - start});
    }
  }
  return out;
}

// The slips preset: slips with and without the loss-of-lock bit on the
// rover and the base (each also a geometry-free jump above 5 cm), a rover
// gap, a satellite losing L2 to the end, an unhealthy satellite and PRN 33.
// This loop does what run_engine does and looks into the tracking record.
// Fault pinned: an undetected slip, a reset without the five-step hold, or
// an L2 ambiguity kept alive without L2 data.
TEST(EngineSimulated, SlipsResetAmbiguitiesAndHoldThemBackForFiveSteps) {
  const RunData& d = simulated("slips");
  ASSERT_GT(d.obs.count(), 0);
  const auto events = sim_events(d);
  ASSERT_GE(events.size(), 4u) << "slip events in the truth header";
  const int nf = 2;
  const int nx = 3 + 32 * nf;
  std::vector<double> x(nx, 0.0), P(nx * nx, 0.0);
  SatTrackTable track;
  DdFilterWorkspace work(nx);
  PositionEstimate est;
  EpochSupply supply(d.obs.records, d.nav);
  const ObsRecord* first = nullptr;
  const NavData* nav = nullptr;
  std::map<int, std::vector<std::pair<double, int>>> locks;  // prn -> (t, L1 lock)
  int steps = 0;
  while (int n = supply(&first, &nav)) {
    int week;
    const double t = time_to_gps_week(first[0].time, week) - d.start_sow;
    int nu = 0;
    while (nu < n && first[nu].receiver == 1) ++nu;
    const int nr = n - nu;
    ASSERT_LE(nu, 32);
    ASSERT_LE(nr, 32);
    std::vector<double> pos(3 * n), clk(n), azel(2 * std::max(nu, 1));
    satellite_positions(first, nu, *nav, pos.data(), clk.data());
    satellite_positions(first + nu, nr, *nav, pos.data() + 3 * nu, clk.data() + nu);
    double dt;
    if (nu == 0 ||
        single_point_position(first, nu, pos.data(), clk.data(), nav->iono_params.data(), MASK,
                              est.position.data(), est.covariance.data(), &dt, azel.data()) <= 0) {
      continue;
    }
    for (int i = 0; i < 3; ++i) x[i] = est.position[i];
    for (int k = 0; k < nx; ++k) {
      for (int j = 0; j < 3; ++j) {
        P[k + nx * j] = P[j + nx * k] = k < 3 ? est.covariance[j + 3 * k] : 0.0;
      }
    }
    if (relative_filter_step(x.data(), P.data(), nx, nf, first, nu, nr, pos.data(), azel.data(),
                             track, d.base.data(), MASK, 2, 0, work) != 0) {
      continue;
    }
    ++steps;
    for (int i = 0; i < 3; ++i) est.position[i] = x[i];
    for (int prn = 1; prn <= 32; ++prn) {
      locks[prn].push_back({t, track.lock_count[prn - 1][0]});
    }
  }
  EXPECT_GT(steps, 550);
  // lock_count of a PRN at the successful steps from time t on.
  auto from = [&](int prn, double t, int count) {
    std::vector<int> v;
    for (const auto& [time, lock] : locks[prn]) {
      if (time >= t - 0.5 && static_cast<int>(v.size()) < count) v.push_back(lock);
    }
    return v;
  };
  const std::vector<int> held_back = {-4, -3, -2, -1, 0, 1};
  for (const SimEvent& e : events) {
    if (e.kind == SimEvent::Slip) {
      EXPECT_EQ(from(e.prn, e.time_s, 6), held_back) << "slip of G" << e.prn << " at " << e.time_s;
      ASSERT_FALSE(from(e.prn, e.time_s - 1.0, 1).empty());
      EXPECT_GT(from(e.prn, e.time_s - 1.0, 1)[0], 0) << "locked before the slip";
    } else {
      EXPECT_EQ(track.lock_count[e.prn - 1][1], -5) << "G" << e.prn << " L2 lost: held out";
      EXPECT_GT(track.lock_count[e.prn - 1][0], 100) << "G" << e.prn << " L1 unaffected";
    }
  }
  // The whole run: fixed positions stay right across every fault.
  const Stats st = evaluate(d, run(d, {2, 2, 3.0, 0}));
  report("slips kinematic L1+L2", st);
  EXPECT_LT(st.max_fixed_3d, 0.05);
  EXPECT_GT(st.share(1), 80.0);
}

// ---------------------------------------------------------------------------
// Solution fields and mode rules

TEST(Engine, SingleModeNeverTouchesTheFilter) {
  const RunData& d = simulated("short-kinematic");
  const auto sols = run(d, {0, 2, 3.0, 0});
  ASSERT_FALSE(sols.empty());
  const PositionEstimate zero;
  for (const Solution& s : sols) {
    EXPECT_EQ(s.status, Single);
    EXPECT_EQ(s.fixed_estimate.position, zero.position);
    EXPECT_EQ(s.fixed_estimate.covariance, zero.covariance);
    EXPECT_EQ(s.estimate.base_position, d.base);
  }
}

// Fault pinned: the solution time is the receiver time corrected by the
// single-point clock, and satellite_count is the single-point count, in
// every mode.
TEST(Engine, TimeAndSatelliteCountComeFromTheSinglePointSolution) {
  const RunData& d = simulated("short-kinematic");
  EpochSupply supply(d.obs.records, d.nav);
  const ObsRecord* first = nullptr;
  const NavData* nav = nullptr;
  const int n = supply(&first, &nav);
  int nu = 0;
  while (nu < n && first[nu].receiver == 1) ++nu;
  std::vector<double> pos(3 * nu), clk(nu), azel(2 * nu);
  satellite_positions(first, nu, *nav, pos.data(), clk.data());
  double p[3] = {0, 0, 0}, cov[9], dt = 0.0;
  const int m = single_point_position(first, nu, pos.data(), clk.data(), nav->iono_params.data(),
                                      MASK, p, cov, &dt, azel.data());
  ASSERT_GT(m, 0);
  const GnssTime expected = time_add_seconds(first[0].time, -dt);
  for (int mode = 0; mode <= 3; ++mode) {
    const auto sols = run(d, {mode, 2, 3.0, 0});
    ASSERT_FALSE(sols.empty());
    EXPECT_EQ(sols[0].time.seconds, expected.seconds) << mode;
    EXPECT_EQ(sols[0].time.fraction, expected.fraction) << mode;
    EXPECT_EQ(sols[0].satellite_count, m) << mode;
  }
  // The reference receiver sees only four of the satellites: the filter
  // uses fewer, the count stays the single-point one.
  RunData few;
  few.nav = d.nav;
  few.base = d.base;
  int kept_reference = 0;
  for (int i = 0; i < n; ++i) {
    if (first[i].receiver == 2 && ++kept_reference > 4) continue;
    few.obs.records.push_back(first[i]);
  }
  const auto sols = run(few, {2, 2, 3.0, 0});
  ASSERT_EQ(sols.size(), 1u);
  EXPECT_NE(sols[0].status, Single);
  EXPECT_EQ(sols[0].satellite_count, m);
  EXPECT_GT(m, 4);
}

TEST(Engine, MissingReferenceGivesSingleAndReferenceOnlyGivesNothing) {
  for (int mode = 1; mode <= 3; ++mode) {
    RunData d = simulated(mode == 3 ? "short-static" : "short-kinematic");
    const std::size_t epochs = d.truth.size();
    // Drop the reference records of the epochs 10..14 and the rover records
    // of the epochs 20..24.
    std::vector<ObsRecord> kept;
    std::map<long, int> epoch_index;
    for (const ObsRecord& r : d.obs.records) {
      const int k =
          static_cast<int>(epoch_index.emplace(r.time.seconds, epoch_index.size()).first->second);
      if (r.receiver == 2 && k >= 10 && k < 15) continue;
      if (r.receiver == 1 && k >= 20 && k < 25) continue;
      kept.push_back(r);
    }
    d.obs.records = kept;
    const auto sols = run(d, {mode, 2, 3.0, 0});
    ASSERT_EQ(sols.size(), epochs - 5) << mode;
    for (int k = 10; k < 15; ++k) {
      EXPECT_EQ(sols[k].status, Single) << "mode " << mode << " epoch " << k;
    }
    for (int k = 15; k < 20; ++k) EXPECT_NE(sols[k].status, Single) << mode << " " << k;
  }
}

TEST(Engine, ThresholdBelowOneDisablesFixing) {
  const RunData& d = simulated("short-kinematic");
  for (double threshold : {0.0, 0.99}) {
    const Stats st = evaluate(d, run(d, {2, 2, threshold, 0}));
    EXPECT_EQ(st.count[1], 0);
    EXPECT_EQ(st.count[2], st.epochs);
  }
}

// Fault pinned: more than 32 records of one receiver (repeated records)
// must neither overrun the epoch arrays nor leave a paired record without a
// satellite position (run under the sanitizers).
TEST(Engine, EpochsWithMoreThanThirtyTwoRecordsPerReceiver) {
  const RunData& base = simulated("short-kinematic");
  RunData d;
  d.nav = base.nav;
  d.base = base.base;
  d.truth = base.truth;
  // First 30 epochs, every record five times (about 45 per receiver).
  std::map<long, int> epoch_index;
  for (const ObsRecord& r : base.obs.records) {
    const int k =
        static_cast<int>(epoch_index.emplace(r.time.seconds, epoch_index.size()).first->second);
    if (k >= 30) break;
    for (int c = 0; c < 5; ++c) d.obs.records.push_back(r);
  }
  for (int mode = 0; mode <= 3; ++mode) {
    const auto sols = run(d, {mode, 2, 3.0, 0});
    EXPECT_EQ(sols.size(), 30u) << mode;
  }
  const Stats st = evaluate(d, run(d, {1, 2, 3.0, 0}));
  EXPECT_EQ(st.count[4], 30);
  EXPECT_LT(st.horizontal_rms(), 2.0);
}

// Fault pinned: records the reader passes through unchecked (PRNs outside
// 1..32, parts out of PRN order, repeated records, a third receiver) must
// never make the engine index outside its tables (run under the
// sanitizers); epochs still come out one Solution at most each.
TEST(Engine, SurvivesArbitraryRecordNumbering) {
  const RunData& base = simulated("slips");
  std::mt19937_64 rng(99);
  std::uniform_int_distribution<int> prn(-3, 40);
  std::uniform_int_distribution<int> copies(1, 4);
  std::uniform_int_distribution<int> percent(0, 99);
  RunData d;
  d.nav = base.nav;
  d.base = base.base;
  std::map<long, int> epoch_index;
  for (const ObsRecord& r : base.obs.records) {
    const int k =
        static_cast<int>(epoch_index.emplace(r.time.seconds, epoch_index.size()).first->second);
    if (k >= 120) break;
    ObsRecord c = r;
    if (percent(rng) < 20) c.prn = prn(rng);
    if (percent(rng) < 3) c.receiver = 3;
    if (percent(rng) < 10) c.lock_lost[0] = 1;
    for (int n = copies(rng); n > 0; --n) d.obs.records.push_back(c);
  }
  // Shuffle within each receiver's part of every epoch now and then.
  for (std::size_t i = 0; i + 1 < d.obs.records.size(); ++i) {
    auto& a = d.obs.records[i];
    auto& b = d.obs.records[i + 1];
    if (a.receiver == b.receiver && a.time.seconds == b.time.seconds && percent(rng) < 15) {
      std::swap(a, b);
    }
  }
  for (int mode = 0; mode <= 3; ++mode) {
    for (int inst = 0; inst <= 1; ++inst) {
      const auto sols = run(d, {mode, 2, 3.0, inst});
      EXPECT_LE(sols.size(), 120u);
      EXPECT_GT(sols.size(), 0u);
    }
  }
}

// ---------------------------------------------------------------------------
// Real receiver data

// Reference position averaged from the reference receiver's own
// single-point solutions (10 degree mask), as the driver does when none is
// given.
std::array<double, 3> average_reference(const RunData& d) {
  EpochSupply supply(d.obs.records, d.nav);
  const ObsRecord* first = nullptr;
  const NavData* nav = nullptr;
  double start[3] = {0, 0, 0}, sum[3] = {0, 0, 0};
  int count = 0;
  while (int n = supply(&first, &nav)) {
    int i0 = 0;
    while (i0 < n && first[i0].receiver != 2) ++i0;
    const int nr = std::min(n - i0, 32);
    if (nr <= 0) continue;
    std::vector<double> pos(3 * nr), clk(nr), azel(2 * nr);
    satellite_positions(first + i0, nr, *nav, pos.data(), clk.data());
    double cov[9], dt;
    if (single_point_position(first + i0, nr, pos.data(), clk.data(), nav->iono_params.data(), MASK,
                              start, cov, &dt, azel.data()) <= 0) {
      continue;
    }
    for (int i = 0; i < 3; ++i) sum[i] += start[i];
    ++count;
  }
  if (count == 0) return {};
  return {sum[0] / count, sum[1] / count, sum[2] / count};
}

struct RealStats {
  Stats st;
  std::vector<Solution> sols;
  double baseline = 0.0;  // mean fixed (or float) baseline length, m
  double scatter = 0.0;   // RMS about the mean of the fixed positions, m
};

RealStats real_run(const RunData& d, const RunOptions& o, const char* name) {
  RealStats r;
  r.sols = run(d, o);
  r.st = evaluate(d, r.sols);
  double mean[3] = {0, 0, 0};
  int n = 0;
  for (const auto& s : r.sols) {
    if (s.status != Fixed) continue;
    for (int i = 0; i < 3; ++i) mean[i] += s.fixed_estimate.position[i];
    ++n;
  }
  if (n > 0) {
    for (double& m : mean) m /= n;
    double sum2 = 0.0;
    for (const auto& s : r.sols) {
      if (s.status == Fixed) sum2 += std::pow(norm3(s.fixed_estimate.position.data(), mean), 2);
    }
    r.scatter = std::sqrt(sum2 / n);
    r.baseline = norm3(mean, d.base.data());
  } else if (!r.sols.empty()) {
    r.baseline = norm3(position_of(r.sols.back()), d.base.data());
  }
  std::printf(
      "[ report   ] %-34s epochs %4d  fix %3d  float %3d  dgps %3d  single %3d  "
      "fixed scatter %.4f m  baseline %.3f m\n",
      name, r.st.epochs, r.st.count[1], r.st.count[2], r.st.count[4], r.st.count[5], r.scatter,
      r.baseline);
  return r;
}

// Fault pinned: the kinematic filter and the single-epoch (instantaneous)
// resolution fix the same integers on an 8 m baseline; a broken filter or
// search would fix different ones (positions decimetres apart).
TEST(EngineRealData, AalborgEightMetreBaseline) {
  KINEPOST_REQUIRE_DATA(rover, "A1_aalborg_8m_2001247/site247j.01o");
  KINEPOST_REQUIRE_DATA(base, "A1_aalborg_8m_2001247/site24~1.01o");
  KINEPOST_REQUIRE_DATA(nav, "A1_aalborg_8m_2001247/site247j.01n");
  RunData d;
  ASSERT_GT(read_rinex_files({rover.string(), nav.string(), base.string()}, d.obs, d.nav), 0);
  d.base = average_reference(d);
  ASSERT_GT(norm3(d.base.data(), std::array<double, 3>{}.data()), 6e6);
  const auto kin2 = real_run(d, {2, 2, 3.0, 0}, "A1 kinematic L1+L2");
  const auto ins2 = real_run(d, {2, 2, 3.0, 1}, "A1 instantaneous L1+L2");
  const auto kin1 = real_run(d, {2, 1, 3.0, 0}, "A1 kinematic L1");
  const auto ins1 = real_run(d, {2, 1, 3.0, 1}, "A1 instantaneous L1");
  EXPECT_EQ(kin2.st.epochs, 23);
  EXPECT_GT(kin2.st.count[1], 0);
  EXPECT_EQ(kin1.st.count[1], 0) << "L1 alone on 7 satellites stays float";
  // The kinematic and instantaneous L1+L2 runs fix the same positions.
  ASSERT_EQ(ins2.sols.size(), kin2.sols.size());
  int both = 0;
  for (std::size_t k = 0; k < kin2.sols.size(); ++k) {
    if (kin2.sols[k].status != Fixed || ins2.sols[k].status != Fixed) continue;
    ++both;
    EXPECT_LT(norm3(kin2.sols[k].fixed_estimate.position.data(),
                    ins2.sols[k].fixed_estimate.position.data()),
              0.02)
        << "epoch " << k;
  }
  EXPECT_GT(both, 0);
  // Single-epoch L1 fixes are weak (six double differences of code and
  // phase): report how many agree with the L1+L2 solution.
  int agree = 0, fixed = 0;
  for (std::size_t k = 0; k < ins1.sols.size() && k < kin2.sols.size(); ++k) {
    if (ins1.sols[k].status != Fixed || kin2.sols[k].status != Fixed) continue;
    ++fixed;
    agree += norm3(ins1.sols[k].fixed_estimate.position.data(),
                   kin2.sols[k].fixed_estimate.position.data()) < 0.02;
  }
  std::printf("[ report   ] A1 instantaneous L1: %d of %d fixed epochs agree with L1+L2\n", agree,
              fixed);
}

// Positioning is GPS-only: copies of every GPS record as GLONASS, Galileo,
// BeiDou and QZSS records (same numbers, same values), sorted into the list
// after the GPS records of their receiver and epoch, change no bit of any
// solution in any mode, also where the copies push a receiver's epoch past
// the 32 records the GPS tables hold.
TEST(EngineRealData, OtherSystemsChangeNoBit) {
  KINEPOST_REQUIRE_DATA(rover, "A1_aalborg_8m_2001247/site247j.01o");
  KINEPOST_REQUIRE_DATA(base, "A1_aalborg_8m_2001247/site24~1.01o");
  KINEPOST_REQUIRE_DATA(nav, "A1_aalborg_8m_2001247/site247j.01n");
  RunData gps;
  ASSERT_GT(read_rinex_files({rover.string(), nav.string(), base.string()}, gps.obs, gps.nav), 0);
  gps.base = average_reference(gps);
  RunData mixed = gps;
  for (const ObsRecord& r : gps.obs.records) {
    for (const GnssSystem system :
         {GnssSystem::Glonass, GnssSystem::Galileo, GnssSystem::BeiDou, GnssSystem::Qzss}) {
      for (int copy = 0; copy < 2; ++copy) {
        ObsRecord other = r;
        other.system = system;
        other.prn = r.prn + 20 * copy;
        mixed.obs.records.push_back(other);
      }
    }
  }
  sort_observations(mixed.obs);
  ASSERT_EQ(mixed.obs.count(), 9 * gps.obs.count());
  for (const RunOptions o :
       {RunOptions{0, 1, 3.0, 0}, RunOptions{1, 2, 3.0, 0}, RunOptions{2, 2, 3.0, 0},
        RunOptions{2, 2, 3.0, 1}, RunOptions{3, 2, 3.0, 0}}) {
    const auto want = run(gps, o);
    const auto got = run(mixed, o);
    ASSERT_EQ(got.size(), want.size()) << "mode " << o.mode;
    ASSERT_FALSE(want.empty());
    for (std::size_t k = 0; k < want.size(); ++k) {
      EXPECT_EQ(std::memcmp(&got[k], &want[k], sizeof(Solution)), 0)
          << "mode " << o.mode << " epoch " << k;
    }
  }
}

// Fault pinned: DGPS on a 115 km baseline must stay at the metre level
// around the published station position.
TEST(EngineRealData, EbreBellMediumBaseline) {
  KINEPOST_REQUIRE_DATA(rover, "B1_ebre_bell_115km_2002030/bell030a.02o");
  KINEPOST_REQUIRE_DATA(base, "B1_ebre_bell_115km_2002030/ebre030a.02o");
  KINEPOST_REQUIRE_DATA(nav, "B1_ebre_bell_115km_2002030/brdc0300.02n");
  RunData d;
  ASSERT_GT(read_rinex_files({rover.string(), nav.string(), base.string()}, d.obs, d.nav), 0);
  d.base = approx_position(base);
  const auto bell = approx_position(rover);
  const auto dgps = real_run(d, {1, 2, 3.0, 0}, "B1 DGPS");
  const auto stat = real_run(d, {3, 2, 3.0, 0}, "B1 static L1+L2");
  const auto kin = real_run(d, {2, 2, 3.0, 0}, "B1 kinematic L1+L2");
  int dgps_epochs = 0;
  double worst = 0.0, worst_h = 0.0, sum2 = 0.0, sum2_h = 0.0;
  for (const auto& s : dgps.sols) {
    if (s.status != Dgps) continue;
    ++dgps_epochs;
    const double e = norm3(s.estimate.position.data(), bell.data());
    const double h = horizontal(s.estimate.position.data(), bell.data());
    worst = std::max(worst, e);
    worst_h = std::max(worst_h, h);
    sum2 += e * e;
    sum2_h += h * h;
  }
  const double rms = std::sqrt(sum2 / std::max(dgps_epochs, 1));
  const double rms_h = std::sqrt(sum2_h / std::max(dgps_epochs, 1));
  auto last_relative = [](const RealStats& r) {
    for (auto it = r.sols.rbegin(); it != r.sols.rend(); ++it) {
      if (it->status != Single) return &*it;
    }
    return &r.sols.back();
  };
  // BELL's antenna is 0.054 m above the marker (ANTENNA: DELTA H).
  double bell_geo[3];
  ecef_to_geodetic(bell.data(), bell_geo);
  bell_geo[2] += 0.054;
  std::array<double, 3> bell_antenna{};
  geodetic_to_ecef(bell_geo, bell_antenna.data());
  std::printf("[ report   ] B1 static last float %.3f m from BELL's antenna, kinematic %.3f m\n",
              norm3(position_of(*last_relative(stat)), bell_antenna.data()),
              norm3(position_of(*last_relative(kin)), bell_antenna.data()));
  std::printf(
      "[ report   ] B1 DGPS against BELL: 3D rms %.2f m (worst %.2f), horizontal rms "
      "%.2f m (worst %.2f); static last float %.3f m from BELL; kinematic last "
      "float %.3f m\n",
      rms, worst, rms_h, worst_h, norm3(position_of(*last_relative(stat)), bell.data()),
      norm3(position_of(*last_relative(kin)), bell.data()));
  EXPECT_GT(dgps_epochs, 300);
  EXPECT_LT(rms, 5.0);
}

// Fault pinned: the whole chain, from the reader to the ratio test, on real
// data. Static L1+L2 on the 115 km pair fixes the 15th epoch alone (ratio
// 3.24 over 13 double differences, 2.25 before and 2.78 after): PRN 9 loses
// L2 at the 10th epoch and sets at the 11th; its unseen but locked L2
// ambiguity leaves the fixing set at the 15th epoch (six unused epochs),
// its L1 one, used once more, only at the 16th. An independent plain
// re-implementation of the same rules gives these ratios bit for bit, so
// any change here is a change of the rules or of their arithmetic.
TEST(EngineRealData, EbreBellStaticFixesOnlyWhileTheUnseenL1AmbiguityRemains) {
  KINEPOST_REQUIRE_DATA(rover, "B1_ebre_bell_115km_2002030/bell030a.02o");
  KINEPOST_REQUIRE_DATA(base, "B1_ebre_bell_115km_2002030/ebre030a.02o");
  KINEPOST_REQUIRE_DATA(nav, "B1_ebre_bell_115km_2002030/brdc0300.02n");
  RunData d;
  ASSERT_GT(read_rinex_files({rover.string(), nav.string(), base.string()}, d.obs, d.nav), 0);
  d.base = approx_position(base);
  const auto sols = run(d, {3, 2, 3.0, 0});
  ASSERT_EQ(sols.size(), 359u);
  std::vector<std::size_t> fixed;
  for (std::size_t k = 0; k < sols.size(); ++k) {
    if (sols[k].status == Fixed) fixed.push_back(k);
  }
  EXPECT_EQ(fixed, std::vector<std::size_t>{14});
  // A threshold of 3.3 is above the epoch's ratio: no fix at all.
  const auto strict = run(d, {3, 2, 3.3, 0});
  for (const auto& s : strict) EXPECT_NE(s.status, Fixed);
}

}  // namespace
}  // namespace kinepost
