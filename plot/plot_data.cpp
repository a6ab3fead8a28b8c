// Preparation of solution epochs for the plots.
#include "plot/plot_data.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/geodesy.hpp"
#include "common/gtime.hpp"
#include "kml/kml.hpp"

namespace kinepost {
namespace {

// A jump of the seconds of week by more than half a week between lines is
// the week turning over (forward or, in a backward run, back).
constexpr double HALF_WEEK = SECONDS_PER_WEEK / 2.0;
// Times (s) beyond this are no times of a solution (the year 5000 is
// nearer).
constexpr double MAX_PLOT_TIME = 1e11;
// A satellite count above this is no count.
constexpr double MAX_SATELLITE_COUNT = 1000.0;

std::array<double, 3> to_ecef(double latitude, double longitude, double height) {
  const double geodetic[3] = {latitude * DEG_TO_RAD, longitude * DEG_TO_RAD, height};
  std::array<double, 3> ecef{};
  geodetic_to_ecef(geodetic, ecef.data());
  return ecef;
}

// Times in file order with the week turns of the seconds-of-week form
// taken out, so that they increase through a week end.
std::vector<double> continuous_times(const std::vector<SolutionEpoch>& epochs) {
  std::vector<double> times(epochs.size());
  double offset = 0.0;
  for (std::size_t i = 0; i < epochs.size(); ++i) {
    if (i > 0 && !epochs[i].calendar_time && !epochs[i - 1].calendar_time) {
      const double step = epochs[i].time - epochs[i - 1].time;
      if (step < -HALF_WEEK) offset += SECONDS_PER_WEEK;
      if (step > HALF_WEEK) offset -= SECONDS_PER_WEEK;
    }
    times[i] = epochs[i].time + offset;
  }
  return times;
}

const char* quality_name(double quality) {
  if (!(quality >= 0.0 && quality < 1000.0)) return "";
  switch (static_cast<int>(quality)) {
    case 1: return " fix";
    case 2: return " float";
    case 4: return " dgps";
    case 5: return " single";
    default: return "";
  }
}

}  // namespace

double PlotData::value(PlotSeries series, std::size_t i) const {
  switch (series) {
    case PlotSeries::East: return east[i];
    case PlotSeries::North: return north[i];
    case PlotSeries::Up: return up[i];
    case PlotSeries::Satellites: return epochs[i].satellites;
  }
  return 0.0;
}

PlotData make_plot_data(const SolutionFile& file) {
  PlotData data;
  data.truncated = file.truncated;
  const std::size_t n = file.epochs.size();

  // Time order: a backward run writes its epochs last to first. A line
  // whose time is no number, or lies beyond any calendar (a damaged or
  // foreign line), has no place on a time axis and is left out.
  const std::vector<double> times = continuous_times(file.epochs);
  std::vector<std::size_t> order;
  order.reserve(n);
  for (std::size_t k = 0; k < n; ++k) {
    if (std::isfinite(times[k]) && std::fabs(times[k]) <= MAX_PLOT_TIME) order.push_back(k);
  }
  if (order.empty()) return data;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return times[a] < times[b]; });

  data.origin_is_reference = file.has_reference;
  data.origin = file.has_reference
                    ? std::array<double, 3>{file.reference_latitude, file.reference_longitude,
                                            file.reference_height}
                    : std::array<double, 3>{file.epochs[order.front()].latitude,
                                            file.epochs[order.front()].longitude,
                                            file.epochs[order.front()].height};
  const double origin_geodetic[3] = {data.origin[0] * DEG_TO_RAD, data.origin[1] * DEG_TO_RAD,
                                     data.origin[2]};
  const std::array<double, 3> origin = to_ecef(data.origin[0], data.origin[1], data.origin[2]);
  double rotation[9];
  enu_rotation_matrix(origin_geodetic, rotation);

  data.epochs.reserve(order.size());
  data.time.reserve(n);
  data.east.reserve(n);
  data.north.reserve(n);
  data.up.reserve(n);
  data.colour.reserve(n);
  std::vector<KmlPoint> points;
  points.reserve(n);
  for (const std::size_t k : order) {
    SolutionEpoch epoch = file.epochs[k];
    // A count that is no number counts as absent.
    if (!(epoch.satellites >= 0.0 && epoch.satellites <= MAX_SATELLITE_COUNT))
      epoch.satellites = -1.0;
    const std::array<double, 3> x = to_ecef(epoch.latitude, epoch.longitude, epoch.height);
    const double d[3] = {x[0] - origin[0], x[1] - origin[1], x[2] - origin[2]};
    double enu[3];
    for (int r = 0; r < 3; ++r) {  // the matrix is stored column by column
      enu[r] = rotation[r] * d[0] + rotation[3 + r] * d[1] + rotation[6 + r] * d[2];
    }
    data.epochs.push_back(epoch);
    data.time.push_back(times[k]);
    data.east.push_back(enu[0]);
    data.north.push_back(enu[1]);
    data.up.push_back(enu[2]);
    data.colour.push_back(static_cast<std::uint8_t>(kml_quality_colour(epoch.quality)));
    data.calendar_time = data.calendar_time || epoch.calendar_time;
    points.push_back(KmlPoint{epoch.latitude, epoch.longitude, epoch.height, epoch.quality});
  }
  const auto [east_min, east_max] = std::minmax_element(data.east.begin(), data.east.end());
  const auto [north_min, north_max] = std::minmax_element(data.north.begin(), data.north.end());
  data.east_min = *east_min;
  data.east_max = *east_max;
  data.north_min = *north_min;
  data.north_max = *north_max;
  data.statistics = kml_statistics_text(points);
  return data;
}

PlotLoadResult load_plot_data(const std::string& path, const SolutionForm& form, PlotData& data) {
  const SolutionForm used = detect_solution_form(path, form);
  SolutionFile file;
  if (read_solution_file(path, used, MAX_PLOT_EPOCHS, file) != 0) {
    return PlotLoadResult::InputOpenError;
  }
  if (file.epochs.empty()) return PlotLoadResult::NoPositionData;
  data = make_plot_data(file);
  data.path = path;
  data.form = used;
  return PlotLoadResult::Loaded;
}

std::string plot_load_message(PlotLoadResult result, const std::string& path) {
  switch (result) {
    case PlotLoadResult::Loaded: return std::string();
    case PlotLoadResult::InputOpenError: return "position file open error : " + path;
    case PlotLoadResult::NoPositionData: return "no position data : " + path;
  }
  return std::string();
}

std::string plot_time_text(const PlotData& data, double time, int decimals) {
  char text[64];
  if (!std::isfinite(time)) return "-";
  if (data.calendar_time) {
    GnssTime t;
    t.seconds = static_cast<std::int64_t>(std::floor(time));
    t.fraction = time - std::floor(time);
    return format_time_text(t, decimals);
  }
  std::snprintf(text, sizeof text, "%.*f s", decimals, time);
  return text;
}

std::string epoch_text(const PlotData& data, std::size_t i) {
  if (i >= data.size()) return std::string();
  const SolutionEpoch& e = data.epochs[i];
  char text[512];
  std::string line = plot_time_text(data, data.time[i], 3);
  std::snprintf(text, sizeof text, "  Q=%.0f%s", e.quality, quality_name(e.quality));
  line += text;
  if (e.satellites >= 0.0) {
    std::snprintf(text, sizeof text, "  ns=%.0f", e.satellites);
    line += text;
  }
  std::snprintf(text, sizeof text, "  lat %.9f lon %.9f h %.4f m  E %.4f N %.4f U %.4f m",
                e.latitude, e.longitude, e.height, data.east[i], data.north[i], data.up[i]);
  line += text;
  if (e.sigma[0] >= 0.0) {
    const char* names = data.form.input_xyz ? "xyz" : "neu";
    std::snprintf(text, sizeof text, "  sd%c %.4f sd%c %.4f sd%c %.4f m", names[0], e.sigma[0],
                  names[1], e.sigma[1], names[2], e.sigma[2]);
    line += text;
  }
  return line;
}

}  // namespace kinepost
