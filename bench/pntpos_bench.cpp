// Speed of the single-point path: solutions per second for a 10-satellite
// epoch, the ephemeris choice against a day of navigation data (the scan of
// every ephemeris, and the per-run selector), and a whole station day
// (satellite positions plus solution per epoch, both ways).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "common/geodesy.hpp"
#include "common/gtime.hpp"
#include "rinex/rinex.hpp"
#include "satmodel/ephemeris.hpp"
#include "satmodel/pntpos.hpp"
#include "satmodel/tests/synthetic.hpp"
#include "support/data_dir.hpp"

namespace kinepost {
namespace {

// One 10-satellite epoch solved from a start 30 m off the truth, as the epoch
// loop does when it starts from the previous solution.
void BM_SinglePointPosition10(benchmark::State& state) {
  const synthetic::Epoch ep = synthetic::make_epoch(synthetic::spread_sky(10));
  const double start[3] = {ep.receiver[0] + 20.0, ep.receiver[1] - 15.0, ep.receiver[2] + 10.0};
  double cov[9], clk, azel[2 * MAX_OBS_PER_EPOCH];
  for (auto _ : state) {
    double pos[3] = {start[0], start[1], start[2]};
    const int nv = single_point_position(ep.records.data(), ep.count(), ep.positions.data(),
                                         ep.clocks.data(), ep.iono.data(), 10.0 * DEG_TO_RAD, pos,
                                         cov, &clk, azel);
    benchmark::DoNotOptimize(nv);
    benchmark::DoNotOptimize(pos);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("items = single-point solutions");
}
BENCHMARK(BM_SinglePointPosition10);

// The same epoch from the earth's centre (first epoch of a run).
void BM_SinglePointPosition10FromCentre(benchmark::State& state) {
  const synthetic::Epoch ep = synthetic::make_epoch(synthetic::spread_sky(10));
  double cov[9], clk, azel[2 * MAX_OBS_PER_EPOCH];
  for (auto _ : state) {
    double pos[3] = {0.0, 0.0, 0.0};
    const int nv = single_point_position(ep.records.data(), ep.count(), ep.positions.data(),
                                         ep.clocks.data(), ep.iono.data(), 10.0 * DEG_TO_RAD, pos,
                                         cov, &clk, azel);
    benchmark::DoNotOptimize(nv);
    benchmark::DoNotOptimize(pos);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("items = single-point solutions");
}
BENCHMARK(BM_SinglePointPosition10FromCentre);

// A day of 2-hourly ephemerides for 32 PRNs (416) and a 20-record epoch
// (rover and reference, 10 satellites each) in the middle of it.
NavData day_of_ephemerides() {
  NavData nav;
  for (int hour = 0; hour <= 24; hour += 2) {
    for (int prn = 1; prn <= 32; ++prn) {
      nav.ephemerides.push_back(synthetic::sample_ephemeris(prn, synthetic::TOE + 3600.0 * hour));
    }
  }
  return nav;
}

std::vector<ObsRecord> two_receiver_epoch(double seconds_of_week) {
  std::vector<ObsRecord> recs;
  for (int receiver = 1; receiver <= 2; ++receiver) {
    for (int prn = 3; prn < 33; prn += 3) {
      ObsRecord r;
      r.prn = prn;
      r.receiver = receiver;
      r.time = synthetic::gps_time(synthetic::WEEK, seconds_of_week);
      r.pseudorange[0] = 2.2e7;
      recs.push_back(r);
    }
  }
  return recs;
}

// Ephemeris choice and orbit for the 20-record epoch by the scan of all 416
// ephemerides.
void BM_SatellitePositions20(benchmark::State& state) {
  const NavData nav = day_of_ephemerides();
  const std::vector<ObsRecord> recs = two_receiver_epoch(synthetic::TOE + 43210.0);
  std::vector<double> pos(3 * recs.size()), clk(recs.size());
  for (auto _ : state) {
    satellite_positions(recs.data(), static_cast<int>(recs.size()), nav, pos.data(), clk.data());
    benchmark::DoNotOptimize(pos.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(recs.size()));
  state.SetLabel("items = records, 416 ephemerides");
}
BENCHMARK(BM_SatellitePositions20);

// The same through the per-run selector, the epoch time advancing by 1 s per
// iteration as in a 1 Hz run (the rover and reference halves are two calls,
// as the epoch loop makes them; the second finds the first's answers).
void BM_SatellitePositions20Selector(benchmark::State& state) {
  const NavData nav = day_of_ephemerides();
  EphemerisSelector selector(nav);
  std::vector<ObsRecord> recs = two_receiver_epoch(synthetic::TOE + 43210.0);
  const int half = static_cast<int>(recs.size()) / 2;
  std::vector<double> pos(3 * recs.size()), clk(recs.size());
  for (auto _ : state) {
    satellite_positions(recs.data(), half, nav, selector, pos.data(), clk.data());
    satellite_positions(recs.data() + half, half, nav, selector, pos.data() + 3 * half,
                        clk.data() + half);
    benchmark::DoNotOptimize(pos.data());
    for (ObsRecord& r : recs) r.time.seconds += 1;
    if (recs[0].time.seconds > nav.ephemerides.back().orbit_ref_time.seconds) {
      for (ObsRecord& r : recs) r.time.seconds -= 86400;
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(recs.size()));
  state.SetLabel("items = records, 416 ephemerides");
}
BENCHMARK(BM_SatellitePositions20Selector);

// A real station day (USNO, 2880 epochs, up to 11 satellites, 404
// ephemerides): satellite positions and a single-point solution per epoch,
// started from the last one; range(0) = 1 chooses the ephemerides through a
// per-run selector, 0 by the scan.
void BM_StationDayUsno(benchmark::State& state) {
  const auto obs_path = testing::data_file("C1_usno_2005020_nav_sp3/usno0200.05o");
  const auto nav_path = testing::data_file("C1_usno_2005020_nav_sp3/brdc0200.05n");
  if (!obs_path || !nav_path) {
    state.SkipWithError("receiver data not found (set KINEPOST_DATA_DIR)");
    return;
  }
  const bool use_selector = state.range(0) != 0;
  ObsList obs;
  NavData nav;
  read_rinex_files({obs_path->string(), nav_path->string()}, obs, nav);
  // epoch boundaries
  std::vector<int> starts;
  for (int i = 0; i < obs.count();) {
    starts.push_back(i);
    int j = i;
    while (j < obs.count() &&
           std::fabs(time_diff_seconds(obs.records[j].time, obs.records[i].time)) <=
               EPOCH_TOLERANCE) {
      ++j;
    }
    i = j;
  }
  starts.push_back(obs.count());
  std::array<double, 3 * MAX_OBS_PER_EPOCH> sat_pos{};
  std::array<double, MAX_OBS_PER_EPOCH> sat_clk{};
  std::array<double, 2 * MAX_OBS_PER_EPOCH> azel{};
  int64_t epochs = 0;
  for (auto _ : state) {
    EphemerisSelector selector(nav);  // once per run, as a run would build it
    double pos[3] = {0, 0, 0}, cov[9], clk;
    for (std::size_t k = 0; k + 1 < starts.size(); ++k) {
      const ObsRecord* first = &obs.records[starts[k]];
      const int n = std::min(starts[k + 1] - starts[k], MAX_OBS_PER_EPOCH);
      if (use_selector) {
        satellite_positions(first, n, nav, selector, sat_pos.data(), sat_clk.data());
      } else {
        satellite_positions(first, n, nav, sat_pos.data(), sat_clk.data());
      }
      single_point_position(first, n, sat_pos.data(), sat_clk.data(), nav.iono_params.data(),
                            10.0 * DEG_TO_RAD, pos, cov, &clk, azel.data());
    }
    benchmark::DoNotOptimize(pos);
    epochs += static_cast<int64_t>(starts.size()) - 1;
  }
  state.SetItemsProcessed(epochs);
  state.SetLabel(use_selector ? "items = epochs, selector" : "items = epochs, scan");
}
BENCHMARK(BM_StationDayUsno)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kinepost

BENCHMARK_MAIN();
