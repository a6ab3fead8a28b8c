// Cost of the plots on a day at 1 Hz (86,400 epochs), the file written by
// the solution writer: reading the file and drawing every plot once (what
// opening the plot window or kinepost-cli plot does), and drawing again
// with the time axis zoomed in and out (what each step of the mouse wheel
// does). The target is below 1 s for reading and drawing the day.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "common/geodesy.hpp"
#include "common/gtime.hpp"
#include "plot/plot_data.hpp"
#include "plot/plot_renderer.hpp"
#include "postproc/solution_output.hpp"

namespace kinepost {
namespace {

constexpr int DAY_EPOCHS = 86400;

// A kinematic day near Aalborg: a rover driving a slow circle with
// centimetre noise, fixed most of the time, with float, DGPS and single
// stretches, 5 to 11 satellites; calendar times, the reference position in
// the header.
std::string day_file() {
  static const std::string path = [] {
    const std::string file =
        (std::filesystem::temp_directory_path() / "kinepost-plot-bench-day.pos").string();
    ProcOptions options;
    options.mode = 2;
    options.time_calendar = 1;
    const double base[3] = {57.0155 * DEG_TO_RAD, 9.9877 * DEG_TO_RAD, 48.4};
    double base_xyz[3];
    geodetic_to_ecef(base, base_xyz);
    options.reference_position = {base_xyz[0], base_xyz[1], base_xyz[2]};
    std::FILE* stream = std::fopen(file.c_str(), "w");
    if (stream == nullptr) return file;
    const OutputContext context = set_output_context(stream, options);
    const GnssTime start = time_from_gps_week(1130, 172800.0);
    write_header(context, {"rover.01o", "rover.01n", "base.01o"}, start,
                 time_add_seconds(start, DAY_EPOCHS - 1));
    std::mt19937_64 random(5);
    std::normal_distribution<double> noise(0.0, 0.01);
    double rotation[9];
    enu_rotation_matrix(base, rotation);
    for (int k = 0; k < DAY_EPOCHS; ++k) {
      Solution s;
      s.time = time_add_seconds(start, k);
      const int hour = k / 3600;
      s.status = hour % 7 == 3 ? 2 : hour % 11 == 5 ? 4 : k % 5000 < 40 ? 5 : 1;
      s.satellite_count = 5 + (k / 1800) % 7;
      const double angle = 2.0 * PI * k / 7200.0;
      const double scatter = s.status == 1 ? 1.0 : s.status == 2 ? 20.0 : 100.0;
      const double enu[3] = {300.0 * std::cos(angle) + scatter * noise(random),
                             300.0 * std::sin(angle) + scatter * noise(random),
                             2.0 * std::sin(angle * 3.0) + scatter * noise(random)};
      for (int i = 0; i < 3; ++i) {
        // ECEF = E^T enu, E stored column by column
        s.estimate.position[static_cast<std::size_t>(i)] = base_xyz[i] + rotation[3 * i] * enu[0] +
                                                           rotation[3 * i + 1] * enu[1] +
                                                           rotation[3 * i + 2] * enu[2];
      }
      s.estimate.covariance = {1e-4, 0, 0, 0, 1e-4, 0, 0, 0, 4e-4};
      s.fixed_estimate = s.estimate;
      write_solution(context, s);
    }
    std::fclose(stream);
    return file;
  }();
  return path;
}

void draw(const PlotData& data, const PlotView& view, QImage& image) {
  const PlotLayout layout = make_plot_layout(data, view, QSizeF(image.size()));
  QPainter painter(&image);
  draw_plot(painter, data, layout);
}

// Reading the day and drawing all plots into a 1600 x 1000 picture.
void BM_ReadAndDrawDay(benchmark::State& state) {
  const std::string path = day_file();
  QImage image(1600, 1000, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    PlotData data;
    if (load_plot_data(path, SolutionForm{}, data) != PlotLoadResult::Loaded) {
      state.SkipWithError("cannot read the day file");
      return;
    }
    draw(data, PlotView{}, image);
    benchmark::DoNotOptimize(image.constBits());
    state.counters["epochs"] = static_cast<double>(data.size());
  }
}
BENCHMARK(BM_ReadAndDrawDay)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Reading alone, for scale.
void BM_ReadDay(benchmark::State& state) {
  const std::string path = day_file();
  for (auto _ : state) {
    PlotData data;
    load_plot_data(path, SolutionForm{}, data);
    benchmark::DoNotOptimize(data.east.data());
  }
}
BENCHMARK(BM_ReadDay)->Unit(benchmark::kMillisecond);

// One redraw of the window (1600 x 1000) with the time axis showing
// state.range(0) seconds of the day: a frame while zooming.
void BM_RedrawZoomed(benchmark::State& state) {
  PlotData data;
  load_plot_data(day_file(), SolutionForm{}, data);
  PlotView view;
  view.time_fitted = false;
  view.time_begin = data.time.front() + 3600.0;
  view.time_end = view.time_begin + static_cast<double>(state.range(0));
  QImage image(1600, 1000, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    draw(data, view, image);
    benchmark::DoNotOptimize(image.constBits());
  }
}
BENCHMARK(BM_RedrawZoomed)->Arg(DAY_EPOCHS)->Arg(3600)->Arg(60)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kinepost

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
