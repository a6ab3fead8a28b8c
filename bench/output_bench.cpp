// Cost of writing solution lines: write_solution in every line form on a
// day's worth of varied solutions, written to /dev/null so that only the
// formatting and the stream's buffering are timed. Reported as lines/s.
// BM_FprintfLatLonHeight times the same latitude/longitude/height line built
// with fprintf conversions, the way the writer worked before, for scale.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "common/geodesy.hpp"
#include "common/gtime.hpp"
#include "postproc/solution_output.hpp"

namespace kinepost {
namespace {

// Solutions around a point near Tokyo with metre-level scatter, 1 Hz times
// from 03:00 GPST on, single-point-like sigmas.
std::vector<Solution> sample_solutions(std::size_t count) {
  std::mt19937_64 random(11);
  std::normal_distribution<double> scatter(0.0, 2.0);
  const double geodetic[3] = {35.6854 * DEG_TO_RAD, 139.7788 * DEG_TO_RAD, 47.5};
  double centre[3];
  geodetic_to_ecef(geodetic, centre);
  std::vector<Solution> solutions(count);
  for (std::size_t k = 0; k < count; ++k) {
    Solution& s = solutions[k];
    s.time = time_from_gps_week(2305, 356400.0 + static_cast<double>(k));
    s.status = 5;
    s.satellite_count = 8;
    for (int i = 0; i < 3; ++i) s.estimate.position[i] = centre[i] + scatter(random);
    s.estimate.covariance = {5.4 + 0.1 * scatter(random), 0.3, 0.1, 0.3, 6.9, 0.2, 0.1, 0.2, 21.5};
    s.fixed_estimate = s.estimate;
  }
  return solutions;
}

struct Form {
  int output_format, lat_lon_dms, time_calendar, time_utc;
};

constexpr Form FORMS[] = {{0, 0, 0, 0}, {0, 1, 0, 0}, {1, 0, 0, 0}, {1, 0, 1, 1}, {2, 0, 0, 0}};

void report_lines(benchmark::State& state) {
  state.counters["lines/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Argument: index into FORMS (0 llh, 1 llh DMS, 2 xyz, 3 xyz calendar UTC, 4 GGA).
void BM_WriteSolution(benchmark::State& state) {
  const Form form = FORMS[state.range(0)];
  ProcOptions options;
  options.output_format = form.output_format;
  options.lat_lon_dms = form.lat_lon_dms;
  options.time_calendar = form.time_calendar;
  options.time_utc = form.time_utc;
  std::FILE* sink = std::fopen("/dev/null", "w");
  if (sink == nullptr) {
    state.SkipWithError("cannot open /dev/null");
    return;
  }
  const std::vector<Solution> solutions = sample_solutions(86400);
  const OutputContext context = set_output_context(sink, options);
  std::size_t k = 0;
  for (auto _ : state) {
    write_solution(context, solutions[k]);
    if (++k == solutions.size()) k = 0;
  }
  std::fclose(sink);
  report_lines(state);
}
BENCHMARK(BM_WriteSolution)->DenseRange(0, 4);

void BM_FprintfLatLonHeight(benchmark::State& state) {
  std::FILE* sink = std::fopen("/dev/null", "w");
  if (sink == nullptr) {
    state.SkipWithError("cannot open /dev/null");
    return;
  }
  const std::vector<Solution> solutions = sample_solutions(86400);
  const char* sep = " ";
  std::size_t k = 0;
  for (auto _ : state) {
    const Solution& s = solutions[k];
    double pos[3];
    double enu[9];
    ecef_to_geodetic(s.estimate.position.data(), pos);
    covariance_to_enu(pos, s.estimate.covariance.data(), enu);
    int week = 0;
    std::fprintf(sink, "%*.*f", 11, 3, time_to_gps_week(s.time, week));
    std::fprintf(sink, "%s%14.9f%s%14.9f", sep, pos[0] * RAD_TO_DEG, sep, pos[1] * RAD_TO_DEG);
    std::fprintf(sink, "%s%10.4f%s%3d%s%3d%s%8.4f%s%8.4f%s%8.4f\n", sep, pos[2], sep, s.status, sep,
                 s.satellite_count, sep, std::sqrt(enu[4]), sep, std::sqrt(enu[0]), sep,
                 std::sqrt(enu[8]));
    if (++k == solutions.size()) k = 0;
  }
  std::fclose(sink);
  report_lines(state);
}
BENCHMARK(BM_FprintfLatLonHeight);

}  // namespace
}  // namespace kinepost

BENCHMARK_MAIN();
