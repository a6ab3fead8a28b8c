// The epochs of a solution file prepared for plotting: in time order, with
// east/north/up metres from an origin (the file's reference position, else
// the earliest epoch) and the colour of each epoch's quality class.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kml/solution_file.hpp"

namespace kinepost {

// Up to this many epochs are plotted (more than eleven days at 1 Hz); the
// rest of a longer file is left out and PlotData::truncated says so.
inline constexpr std::size_t MAX_PLOT_EPOCHS = 1'000'000;

// The time series a plot can show against time.
enum class PlotSeries { East, North, Up, Satellites };

struct PlotData {
  std::string path;
  SolutionForm form;
  bool calendar_time = false;        // times are seconds since 1970 (else of the week)
  bool origin_is_reference = false;  // origin from the "ref pos" header line
  std::array<double, 3> origin{};    // latitude, longitude (degrees), height (m)
  bool truncated = false;
  std::string statistics;  // "n=... Q=..." as the KML conversion reports it

  // One entry per epoch, sorted by time (equal times keep the file order).
  std::vector<SolutionEpoch> epochs;
  std::vector<double> time;             // s; seconds of week run on across week ends
  std::vector<double> east, north, up;  // m from the origin
  std::vector<std::uint8_t> colour;     // kml_quality_colour of the epoch

  // Extent of the ground track (m), for the fitted view.
  double east_min = 0.0, east_max = 0.0, north_min = 0.0, north_max = 0.0;

  std::size_t size() const { return epochs.size(); }
  bool empty() const { return epochs.empty(); }
  // The value of a series at epoch i; the satellite count is negative when
  // the line had none.
  double value(PlotSeries series, std::size_t i) const;
};

enum class PlotLoadResult {
  Loaded,
  InputOpenError,  // "position file open error : %s"
  NoPositionData,  // "no position data : %s"
};

// Reads the file with the form its header states (form for what it does
// not settle) and prepares it. data is replaced only when the result is
// Loaded.
PlotLoadResult load_plot_data(const std::string& path, const SolutionForm& form, PlotData& data);

// Prepares epochs already read (the file's reference used when it has one).
PlotData make_plot_data(const SolutionFile& file);

// The message the front ends show for a load result.
std::string plot_load_message(PlotLoadResult result, const std::string& path);

// One line about epoch i: time, quality, satellites, position, east/north/up
// and standard deviations.
std::string epoch_text(const PlotData& data, std::size_t i);

// Text of a time: "2001/09/04 10:00:00.000" for calendar files, else
// "208800.000 s" (seconds of week).
std::string plot_time_text(const PlotData& data, double time, int decimals);

}  // namespace kinepost
