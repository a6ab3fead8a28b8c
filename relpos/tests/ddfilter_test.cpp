// Tests of the double-difference filter on hand-made epochs: a base and a
// rover 12 m apart seeing fixed satellites, with observations built from the
// same range and troposphere models the filter uses, so that at the true
// position every code double difference is zero and every phase double
// difference is a whole number of wavelengths.
#include "relpos/ddfilter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <array>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/geodesy.hpp"
#include "common/gtime.hpp"
#include "common/matrix.hpp"
#include "relpos/update_kernel.hpp"
#include "satmodel/models.hpp"

namespace kinepost {
namespace {

using Vec = std::vector<double>;

struct SkySatellite {
  int prn;
  double az_deg;
  double el_deg;
};

// One epoch as the engine hands it to the filter.
struct Epoch {
  std::vector<ObsRecord> records;
  int nu = 0;
  int nr = 0;
  Vec sat_positions;  // 3 per record
  Vec rover_azel;     // 2 per rover record
};

class Scene {
 public:
  explicit Scene(std::vector<SkySatellite> sats) : sats_(std::move(sats)) {
    const double geo[3] = {55.0 * DEG_TO_RAD, 10.0 * DEG_TO_RAD, 50.0};
    geodetic_to_ecef(geo, base_);
    double E[9];
    enu_rotation_matrix(geo, E);
    // Rover 8 m east, 9 m north, 0.5 m up of the base.
    const double enu[3] = {8.0, 9.0, 0.5};
    for (int i = 0; i < 3; ++i) {
      rover_[i] = base_[i];
      for (int k = 0; k < 3; ++k) rover_[i] += E[k + 3 * i] * enu[k];
    }
    for (const SkySatellite& s : sats_) {
      const double az = s.az_deg * DEG_TO_RAD;
      const double el = s.el_deg * DEG_TO_RAD;
      const double u_enu[3] = {std::cos(el) * std::sin(az), std::cos(el) * std::cos(az),
                               std::sin(el)};
      std::array<double, 3> p{};
      for (int i = 0; i < 3; ++i) {
        p[i] = base_[i];
        for (int k = 0; k < 3; ++k) p[i] += E[k + 3 * i] * u_enu[k] * 2.0e7;
      }
      positions_.push_back(p);
      ambiguity_.push_back(
          {1000.0 + 7 * s.prn, -3000.0 + 11 * s.prn, 500.0 - 5 * s.prn, 2000.0 + 3 * s.prn});
    }
  }

  const double* base() const { return base_; }
  const double* rover() const { return rover_; }

  // Epoch k: every satellite at both receivers, clocks drifting.
  Epoch make(int k) const {
    Epoch e;
    GnssTime t;
    t.seconds = 1'000'000'000 + k;
    for (int receiver = 1; receiver <= 2; ++receiver) {
      const double* pos = receiver == 1 ? rover_ : base_;
      double geo[3];
      ecef_to_geodetic(pos, geo);
      const double clock = receiver == 1 ? 3000.0 + 10.0 * k : -700.0 + 2.0 * k;  // m
      for (std::size_t s = 0; s < sats_.size(); ++s) {
        double los[3];
        const double r = geometric_range(positions_[s].data(), pos, los);
        double azel[2];
        satellite_azimuth_elevation(geo, los, azel);
        const double rho = r + troposphere_delay(geo, azel) + clock;
        ObsRecord rec;
        rec.time = t;
        rec.prn = sats_[s].prn;
        rec.receiver = receiver;
        rec.pseudorange = {rho, rho + 0.3};
        const int a = receiver == 1 ? 0 : 2;
        rec.phase = {rho / WAVELENGTH_L1 + ambiguity_[s][a],
                     rho / WAVELENGTH_L2 + ambiguity_[s][a + 1]};
        e.records.push_back(rec);
        e.sat_positions.insert(e.sat_positions.end(), positions_[s].begin(), positions_[s].end());
        if (receiver == 1) e.rover_azel.insert(e.rover_azel.end(), azel, azel + 2);
      }
      (receiver == 1 ? e.nu : e.nr) = static_cast<int>(sats_.size());
    }
    return e;
  }

  // True single-difference ambiguity (rover minus base) of a PRN, cycles.
  double true_sd_ambiguity(int prn, int f) const {
    for (std::size_t s = 0; s < sats_.size(); ++s) {
      if (sats_[s].prn == prn) return ambiguity_[s][f] - ambiguity_[s][2 + f];
    }
    return 0.0;
  }

 private:
  std::vector<SkySatellite> sats_;
  double base_[3];
  double rover_[3];
  std::vector<std::array<double, 3>> positions_;
  std::vector<std::array<double, 4>> ambiguity_;
};

ObsRecord& record(Epoch& e, int receiver, int prn) {
  for (auto& r : e.records) {
    if (r.receiver == receiver && r.prn == prn) return r;
  }
  throw std::runtime_error("no such record");
}

// Filter state of one run with the engine's kinematic position
// initialisation (position from a single-point solution 1 m off, 1 m^2).
struct Filter {
  int nf;
  int nx;
  Vec x;
  Vec P;
  SatTrackTable track;
  DdFilterWorkspace work;

  explicit Filter(int frequencies)
      : nf(frequencies),
        nx(3 + AMBIGUITY_SLOTS * frequencies),
        x(nx, 0.0),
        P(static_cast<std::size_t>(nx) * nx, 0.0),
        work(nx) {}

  void initialise_position(const double* pos) {
    for (int i = 0; i < 3; ++i) x[i] = pos[i];
    for (int k = 0; k < nx; ++k) {
      for (int j = 0; j < 3; ++j) P[k + nx * j] = P[j + nx * k] = (k == j ? 1.0 : 0.0);
    }
  }

  int step(const Epoch& e, const double* base, int mode = 2, int instantaneous = 0,
           double mask_deg = 10.0) {
    return relative_filter_step(x.data(), P.data(), nx, nf, e.records.data(), e.nu, e.nr,
                                e.sat_positions.data(), e.rover_azel.data(), track, base,
                                mask_deg * DEG_TO_RAD, mode, instantaneous, work);
  }

  double amb(int f, int prn) const { return x[ambiguity_index(f, prn)]; }
  double amb_var(int f, int prn) const {
    const int i = ambiguity_index(f, prn);
    return P[i + nx * i];
  }
  int lock(int f, int prn) const { return track.lock_count[prn - 1][f]; }
  int code_dd_count() const {
    int n = 0;
    for (int k = 0; k < work.measurement_count; ++k) n += work.measurements[k].type >= 2;
    return n;
  }
};

const std::vector<SkySatellite> SIX = {{3, 40, 70},   {7, 120, 45}, {12, 200, 30},
                                       {18, 300, 55}, {22, 80, 20}, {29, 250, 15}};

double distance(const double* a, const double* b) {
  const double d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
  return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

// Offset start position: a single-point solution 0.6 m off the truth.
Vec start_position(const Scene& scene) {
  return {scene.rover()[0] + 0.4, scene.rover()[1] - 0.3, scene.rover()[2] + 0.33};
}

// Fault pinned: two satellites give two double differences, too few for a
// residual test; a chi-square test on 2 - 3 degrees of freedom would reject
// (or index the table below its start).
TEST(DdFilter, TwoSatellitesL1GiveTwoDoubleDifferencesAndNoResidualTest) {
  Scene scene({{5, 30, 60}, {9, 200, 40}});
  Filter filter(1);
  const Vec start = start_position(scene);
  filter.initialise_position(start.data());
  Epoch e = scene.make(0);
  record(e, 1, 9).pseudorange[0] += 20.0;  // would fail any residual test
  ASSERT_EQ(filter.step(e, scene.base()), 0);
  EXPECT_EQ(filter.work.measurement_count, 2);
  EXPECT_EQ(filter.work.measurements[0].type, PhaseL1);
  EXPECT_EQ(filter.work.measurements[1].type, CodeL1);
  EXPECT_EQ(filter.lock(0, 5), 1);
  EXPECT_EQ(filter.lock(0, 9), 1);
}

TEST(DdFilter, ConvergesToTheTruePositionAndAmbiguities) {
  Scene scene(SIX);
  Filter filter(2);
  const Vec start = start_position(scene);
  filter.initialise_position(start.data());  // static: once
  for (int k = 0; k < 60; ++k) ASSERT_EQ(filter.step(scene.make(k), scene.base(), 3), 0) << k;
  EXPECT_LT(distance(filter.x.data(), scene.rover()), 0.05);
  // Double-difference ambiguities against PRN 3 approach the true integers.
  for (int f = 0; f < 2; ++f) {
    for (int prn : {7, 12, 18, 22, 29}) {
      const double dd = filter.amb(f, 3) - filter.amb(f, prn);
      const double truth = scene.true_sd_ambiguity(3, f) - scene.true_sd_ambiguity(prn, f);
      EXPECT_NEAR(dd, truth, 0.3) << "f " << f << " prn " << prn;
    }
  }
}

// One case of the cycle-slip detection: what the epoch-3 records carry and
// whether the satellite's ambiguities must be reset.
struct SlipCase {
  const char* name;
  int nf;
  std::function<void(Epoch&)> change;
  bool slip;
};

class CycleSlip : public ::testing::TestWithParam<SlipCase> {};

// Fault pinned: a cycle slip that goes unnoticed leaves a wrong integer in
// the filter; a false alarm throws away a good ambiguity.
TEST_P(CycleSlip, ResetsBothFrequenciesOnlyWhenASlipIsSeen) {
  const SlipCase& c = GetParam();
  Scene scene(SIX);
  Filter filter(c.nf);
  for (int k = 0; k < 4; ++k) {
    const Vec start = start_position(scene);
    filter.initialise_position(start.data());
    Epoch e = scene.make(k);
    if (k == 3) c.change(e);
    ASSERT_EQ(filter.step(e, scene.base()), 0) << k;
  }
  for (int f = 0; f < c.nf; ++f) {
    // Reset to -5 at the slip, +1 for the successful step at that epoch.
    EXPECT_EQ(filter.lock(f, 12), c.slip ? -4 : 4) << "f " << f;
    EXPECT_EQ(filter.lock(f, 7), 4);
  }
}

INSTANTIATE_TEST_SUITE_P(
    DdFilter, CycleSlip,
    ::testing::Values(
        SlipCase{"lock_lost_L1_rover", 2, [](Epoch& e) { record(e, 1, 12).lock_lost[0] = 1; },
                 true},
        SlipCase{"lock_lost_L1_base", 2, [](Epoch& e) { record(e, 2, 12).lock_lost[0] = 1; }, true},
        SlipCase{"lock_lost_L2_only_is_ignored", 2,
                 [](Epoch& e) { record(e, 1, 12).lock_lost[1] = 1; }, false},
        // One L2 cycle moves L1 - L2 by 0.244 m.
        SlipCase{"geometry_free_jump", 2, [](Epoch& e) { record(e, 1, 12).phase[1] += 1.0; }, true},
        // The geometry-free test also runs with L1 alone when L2 is there.
        SlipCase{"geometry_free_jump_L1_run", 1, [](Epoch& e) { record(e, 1, 12).phase[1] += 1.0; },
                 true},
        // 0.049 m of L1 - L2 change is below the 0.05 m threshold.
        SlipCase{"geometry_free_below_threshold", 1,
                 [](Epoch& e) { record(e, 1, 12).phase[1] -= 0.049 / WAVELENGTH_L2; }, false},
        SlipCase{"geometry_free_above_threshold", 1,
                 [](Epoch& e) { record(e, 1, 12).phase[1] -= 0.051 / WAVELENGTH_L2; }, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Fault pinned: after a slip the ambiguity must re-enter the filter at once
// but be held back from fixing for five successful steps.
TEST(DdFilter, LockCountAfterASlipRisesToOneAtTheSixthStep) {
  Scene scene(SIX);
  Filter filter(2);
  std::vector<int> locks;
  for (int k = 0; k < 9; ++k) {
    const Vec start = start_position(scene);
    filter.initialise_position(start.data());
    Epoch e = scene.make(k);
    if (k == 3) record(e, 2, 18).lock_lost[0] = 1;
    ASSERT_EQ(filter.step(e, scene.base()), 0) << k;
    if (k >= 3) {
      locks.push_back(filter.lock(0, 18));
      EXPECT_NE(filter.amb(0, 18), 0.0) << "re-initialised at once";
    }
  }
  EXPECT_EQ(locks, (std::vector<int>{-4, -3, -2, -1, 0, 1}));
  EXPECT_EQ(filter.lock(1, 18), 1);
}

// Fault pinned: the outlier threshold must be |v| > 30 m exactly. With six
// satellites a 29.9 m code error enters the update and the residual test
// rejects the epoch; a 30.5 m error is dropped and the epoch passes.
TEST(DdFilter, OutlierThresholdIsThirtyMetres) {
  for (const double error : {29.9, 30.5}) {
    Scene scene(SIX);
    Filter filter(1);
    const Vec start = start_position(scene);
    filter.initialise_position(start.data());
    Epoch e = scene.make(0);
    record(e, 1, 18).pseudorange[0] += error;
    const int rc = filter.step(e, scene.base());
    if (error < 30.0) {
      EXPECT_EQ(rc, -1);
      EXPECT_EQ(filter.code_dd_count(), 5);
    } else {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(filter.code_dd_count(), 4);
    }
  }
}

// Fault pinned: in DGPS the ambiguities are initialised but never observed,
// so from the sixth epoch the outage rule resets and re-initialises them at
// every epoch.
TEST(DdFilter, DgpsResetsAmbiguitiesFromTheSixthEpoch) {
  Scene scene(SIX);
  Filter filter(2);
  for (int k = 0; k < 9; ++k) {
    const Vec start = start_position(scene);
    filter.initialise_position(start.data());
    ASSERT_EQ(filter.step(scene.make(k), scene.base(), 1), 0) << k;
    EXPECT_EQ(filter.code_dd_count(), 10);
    EXPECT_EQ(filter.work.measurement_count, 10) << "code only";
    for (int f = 0; f < 2; ++f) {
      EXPECT_NE(filter.amb(f, 7), 0.0);
      EXPECT_EQ(filter.amb_var(f, 7), 100.0);
      EXPECT_EQ(filter.track.outage_count[7 - 1][f], k + 1);
      EXPECT_EQ(filter.lock(f, 7), k < 5 ? 0 : -5) << "epoch " << k + 1;
    }
  }
}

// Fault pinned: instantaneous mode re-estimates every ambiguity from the
// epoch alone and must never hold one back with -5.
TEST(DdFilter, InstantaneousModeNeverSetsMinusFive) {
  Scene scene(SIX);
  Filter filter(2);
  for (int k = 0; k < 12; ++k) {
    const Vec start = start_position(scene);
    filter.initialise_position(start.data());
    Epoch e = scene.make(k);
    if (k == 2) record(e, 1, 7).lock_lost[0] = 1;
    if (k == 4) record(e, 1, 12).phase[1] += 3.0;  // geometry-free jump
    if (k >= 3 && k < 10) {                        // PRN 22 out for 7 epochs
      std::erase_if(e.records, [](const ObsRecord& r) { return r.prn == 22; });
      e.nu = e.nr = 5;
      e.rover_azel.erase(e.rover_azel.begin() + 8, e.rover_azel.begin() + 10);
      e.sat_positions.erase(e.sat_positions.begin() + 30, e.sat_positions.begin() + 33);
      e.sat_positions.erase(e.sat_positions.begin() + 12, e.sat_positions.begin() + 15);
    }
    filter.step(e, scene.base(), 2, 1);
    for (int prn : {3, 7, 12, 18, 22, 29}) {
      for (int f = 0; f < 2; ++f) EXPECT_GE(filter.lock(f, prn), 0) << k << " " << prn;
    }
  }
  EXPECT_EQ(filter.lock(0, 3), 12);
}

// Fault pinned: a receiver that jumps its phase by whole cycles on every
// satellite at once (clock steering) must not reset or bias the ambiguities;
// the common offset shifts them all.
TEST(DdFilter, CommonPhaseOffsetShiftsEveryActiveAmbiguity) {
  Scene scene(SIX);
  Filter plain(1);
  Filter jumped(1);
  for (int k = 0; k < 5; ++k) {
    Epoch e = scene.make(k);
    Epoch j = e;
    if (k >= 3) {
      for (auto& r : j.records) {
        if (r.receiver != 1) continue;
        r.phase[0] += 1000.0;  // the same 190.3 m on both phases
        r.phase[1] += 1000.0 * WAVELENGTH_L1 / WAVELENGTH_L2;
      }
    }
    const Vec start = start_position(scene);
    plain.initialise_position(start.data());
    jumped.initialise_position(start.data());
    ASSERT_EQ(plain.step(e, scene.base()), 0);
    ASSERT_EQ(jumped.step(j, scene.base()), 0);
  }
  EXPECT_LT(distance(plain.x.data(), jumped.x.data()), 1e-6);
  for (int prn : {3, 7, 12, 18, 22, 29}) {
    EXPECT_NEAR(jumped.amb(0, prn) - plain.amb(0, prn), 1000.0, 1e-6) << prn;
    EXPECT_EQ(jumped.lock(0, prn), 5);
  }
}

TEST(DdFilter, SatelliteWithoutL2GetsNoL2State) {
  Scene scene(SIX);
  Filter filter(2);
  for (int k = 0; k < 3; ++k) {
    const Vec start = start_position(scene);
    filter.initialise_position(start.data());
    Epoch e = scene.make(k);
    record(e, 1, 22).phase[1] = 0.0;
    ASSERT_EQ(filter.step(e, scene.base()), 0);
    for (int m = 0; m < filter.work.measurement_count; ++m) {
      const auto& meas = filter.work.measurements[m];
      if (meas.type != PhaseL2) continue;
      EXPECT_NE(filter.work.pairs[meas.other_pair].prn, 22);
    }
  }
  EXPECT_EQ(filter.amb(1, 22), 0.0);
  EXPECT_NE(filter.amb(0, 22), 0.0);
  EXPECT_EQ(filter.lock(1, 22), 0);
  EXPECT_EQ(filter.lock(0, 22), 3);
}

// Removes every record of a PRN from both receivers, with its satellite
// positions and rover azimuth/elevation.
void drop_satellite(Epoch& e, int prn) {
  for (int i = e.nu + e.nr - 1; i >= 0; --i) {
    if (e.records[i].prn != prn) continue;
    e.sat_positions.erase(e.sat_positions.begin() + 3 * i, e.sat_positions.begin() + 3 * i + 3);
    if (i < e.nu) {
      e.rover_azel.erase(e.rover_azel.begin() + 2 * i, e.rover_azel.begin() + 2 * i + 2);
      --e.nu;
    } else {
      --e.nr;
    }
    e.records.erase(e.records.begin() + i);
  }
}

// Fault pinned: each frequency counts its own outage. A satellite that loses
// L2 one epoch before it sets keeps both ambiguities active (and, locked,
// in the fixing set) while unseen, loses L2 after five unused epochs and L1
// one epoch later; a counter shared by the frequencies would drop them
// together.
TEST(DdFilter, EachFrequencyLeavesAfterItsOwnFiveUnusedEpochs) {
  Scene scene(SIX);
  Filter filter(2);
  for (int k = 0; k < 10; ++k) {
    const Vec start = start_position(scene);
    filter.initialise_position(start.data());
    Epoch e = scene.make(k);
    if (k == 3) {
      record(e, 1, 29).phase[1] = 0.0;
      record(e, 1, 29).pseudorange[1] = 0.0;
    }
    if (k >= 4) drop_satellite(e, 29);
    ASSERT_EQ(filter.step(e, scene.base()), 0) << k;
    // L2 last used at epoch 2, L1 at epoch 3.
    const bool l2_out = k >= 8;
    const bool l1_out = k >= 9;
    EXPECT_EQ(filter.amb(1, 29) == 0.0, l2_out) << k;
    EXPECT_EQ(filter.lock(1, 29), l2_out ? -5 : std::min(k + 1, 3)) << k;
    EXPECT_EQ(filter.amb(0, 29) == 0.0, l1_out) << k;
    EXPECT_EQ(filter.lock(0, 29), l1_out ? -5 : std::min(k + 1, 4)) << k;
  }
}

TEST(DdFilter, FailsWithoutPairsOrWithAStaleReferenceEpoch) {
  Scene scene(SIX);
  Filter filter(1);
  const Vec start = start_position(scene);
  filter.initialise_position(start.data());
  Epoch e = scene.make(0);
  Epoch rover_only = e;
  rover_only.nr = 0;
  EXPECT_EQ(filter.step(rover_only, scene.base()), -1);
  // Above the mask at the base but below it at the rover: not paired.
  EXPECT_EQ(filter.step(e, scene.base(), 2, 0, 80.0), -1);
  Epoch stale = e;
  for (int i = stale.nu; i < stale.nu + stale.nr; ++i) {
    stale.records[i].time = time_add_seconds(stale.records[i].time, -61.0);
  }
  EXPECT_EQ(filter.step(stale, scene.base()), -1);
  for (int i = stale.nu; i < stale.nu + stale.nr; ++i) {
    stale.records[i].time = time_add_seconds(stale.records[i].time, 2.0);
  }
  EXPECT_EQ(filter.step(stale, scene.base()), 0) << "59 s old is still usable";
}

TEST(DdFilter, ReferenceSatelliteIsTheLowestUsablePrn) {
  Scene scene(SIX);
  Filter filter(1);
  const Vec start = start_position(scene);
  filter.initialise_position(start.data());
  Epoch e = scene.make(0);
  record(e, 2, 3).pseudorange[0] = 0.0;  // PRN 3 has no L1 code at the base
  ASSERT_EQ(filter.step(e, scene.base()), 0);
  for (int m = 0; m < filter.work.measurement_count; ++m) {
    const auto& meas = filter.work.measurements[m];
    EXPECT_EQ(filter.work.pairs[meas.reference_pair].prn, meas.type == PhaseL1 ? 3 : 7);
  }
}

// Fault pinned: PRNs outside 1..32 and repeated records must never index
// the 32-slot tables nor give more than 32 pairs (run under the sanitizers).
TEST(DdFilter, IgnoresInvalidPrnsAndDuplicateRecords) {
  Scene scene(SIX);
  Epoch e = scene.make(0);
  Epoch bad;
  for (int receiver = 1; receiver <= 2; ++receiver) {
    const int offset = receiver == 1 ? 0 : e.nu;
    auto add = [&](int index, int prn) {
      ObsRecord r = e.records[offset + index];
      r.prn = prn;
      bad.records.push_back(r);
      bad.sat_positions.insert(bad.sat_positions.end(),
                               e.sat_positions.begin() + 3 * (offset + index),
                               e.sat_positions.begin() + 3 * (offset + index) + 3);
      if (receiver == 1) {
        bad.rover_azel.insert(bad.rover_azel.end(), e.rover_azel.begin() + 2 * index,
                              e.rover_azel.begin() + 2 * index + 2);
      }
    };
    const int before = static_cast<int>(bad.records.size());
    add(0, -4);
    add(0, 0);
    for (int d = 0; d < 3; ++d) add(0, 3);  // three copies of PRN 3
    for (int s = 1; s < 6; ++s) add(s, e.records[offset + s].prn);
    for (int d = 0; d < 3; ++d) add(5, 29);
    add(5, 33);
    add(5, 1000);
    (receiver == 1 ? bad.nu : bad.nr) = static_cast<int>(bad.records.size()) - before;
  }
  Filter filter(2);
  const Vec start = start_position(scene);
  filter.initialise_position(start.data());
  ASSERT_EQ(filter.step(bad, scene.base()), 0);
  EXPECT_EQ(filter.work.pair_count, 6);
  EXPECT_EQ(filter.work.measurement_count, 20);
}

// ---------------------------------------------------------------------------
// The allocation-free update kernel against the reference routines

bool same_bits(const double* a, const double* b, std::size_t n) {
  return std::memcmp(a, b, n * sizeof(double)) == 0;
}

// Random symmetric positive definite matrix scale (G G' + 0.1 I),
// column-major.
Vec random_covariance(std::mt19937_64& rng, int n, double scale) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Vec G(static_cast<std::size_t>(n) * n), P(static_cast<std::size_t>(n) * n);
  for (auto& g : G) g = u(rng);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      double sum = i == j ? 0.1 : 0.0;
      for (int k = 0; k < n; ++k) sum += G[i + n * k] * G[j + n * k];
      P[i + n * j] = scale * sum;
    }
  }
  return P;
}

// Fault pinned: the kernel must reproduce kalman_update_core, its reference,
// exactly, so that using it changes no solution anywhere.
TEST(UpdateKernel, EqualsTheReferenceUpdateBitForBit) {
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  UpdateKernel kernel;
  const struct { int n, m; } sizes[] = {{5, 2}, {23, 36}, {13, 1}, {40, 60}, {67, 124}, {8, 30}};
  // shared: the measurements come as the phase and code double differences
  // of a few satellite pairs, which share their position partials (the
  // kernel forms those leading terms once); the later half are code
  // measurements without ambiguity partials, and one pair has a zero
  // position partial.
  for (const auto& size : sizes)
    for (const bool shared : {false, true}) {
      const int n = size.n, m = size.m;
      Vec x(n), v(m), H(static_cast<std::size_t>(n) * m, 0.0);
      for (auto& e : x) e = 100.0 * u(rng);
      for (auto& e : v) e = u(rng);
      const int pairs = std::max(1, m / 4);
      Vec los(3 * static_cast<std::size_t>(pairs));
      for (auto& e : los) e = u(rng);
      los[1] = 0.0;
      // Double-difference design: three position partials and two ambiguity
      // partials of opposite sign per measurement.
      for (int k = 0; k < m; ++k) {
        for (int c = 0; c < 3 && c < n; ++c)
          H[c + n * k] = shared ? los[3 * (k % pairs) + c] : u(rng);
        if (shared && k >= m / 2) continue;
        if (n > 4) {
          const int a = 3 + static_cast<int>((k * 7) % (n - 3));
          const int b = 3 + static_cast<int>((k * 3 + 1) % (n - 3));
          H[a + n * k] = 0.19;
          if (b != a) H[b + n * k] = -0.19;
          // A signed zero partial: the kernel leaves it out, the reference
          // adds its +-0 terms; the sums must not see the difference.
          const int z = 3 + static_cast<int>((k * 5 + 2) % (n - 3));
          if (z != a && z != b) H[z + n * k] = -0.0;
        }
      }
      Vec P = random_covariance(rng, n, 1.0);
      Vec R = random_covariance(rng, m, 0.01);
      Vec x1(n), x2(n), P1(P.size()), P2(P.size());
      ASSERT_EQ(kalman_update_core(x.data(), P.data(), H.data(), v.data(), R.data(), n, m,
                                   x1.data(), P1.data()),
                kernel.kalman_update(x.data(), P.data(), H.data(), v.data(), R.data(), n, m,
                                     x2.data(), P2.data()));
      EXPECT_TRUE(same_bits(x1.data(), x2.data(), n)) << n << "x" << m << " shared " << shared;
      EXPECT_TRUE(same_bits(P1.data(), P2.data(), P.size()))
          << n << "x" << m << " shared " << shared;
    }
}

}  // namespace
}  // namespace kinepost
