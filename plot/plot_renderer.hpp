// The one drawing of the plots, for the window (paintEvent), the command
// line (QImage, QSvgGenerator) and the benchmark: a layout of panels for
// the shown plots and a view (zoom and pan), then the points of each panel
// in the colours of their quality classes.
#pragma once

#include <QLineF>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <array>
#include <optional>
#include <vector>

#include "plot/plot_data.hpp"

class QPainter;

namespace kinepost {

// The plots, as bits of PlotView::kinds.
enum PlotKind : unsigned {
  PLOT_TRACK = 1u,        // north against east, equal scales
  PLOT_EAST = 2u,         // east against time
  PLOT_NORTH = 4u,        // north against time
  PLOT_UP = 8u,           // up against time
  PLOT_SATELLITES = 16u,  // number of satellites against time
  PLOT_ENU = PLOT_EAST | PLOT_NORTH | PLOT_UP,
  PLOT_ALL = PLOT_TRACK | PLOT_ENU | PLOT_SATELLITES,
};

// What part of the data the panels show. A fitted axis follows the data;
// zooming or panning fixes it.
struct PlotView {
  unsigned kinds = PLOT_ALL;
  bool time_fitted = true;
  double time_begin = 0.0;  // s, as PlotData::time
  double time_end = 0.0;
  bool track_fitted = true;
  double track_east = 0.0;   // m, centre of the track panel
  double track_north = 0.0;  // m
  double metres_per_pixel = 1.0;
};

enum class PanelKind { Track, East, North, Up, Satellites };

// One panel: its frame (title and tick labels included), its data area and
// the data range the area shows. y grows upwards in data, downwards in
// pixels.
struct PlotPanel {
  PanelKind kind = PanelKind::Track;
  QRectF frame;
  QRectF area;
  double x_min = 0.0, x_max = 1.0, y_min = 0.0, y_max = 1.0;

  QPointF to_pixel(double x, double y) const;
  double x_at(double pixel_x) const;
  double y_at(double pixel_y) const;
  double pixels_per_x() const { return area.width() / (x_max - x_min); }
  double pixels_per_y() const { return area.height() / (y_max - y_min); }
};

struct PlotLayout {
  QSizeF size;
  QRectF header;  // file name, statistics and the colour key
  std::vector<PlotPanel> panels;
  const PlotPanel* panel_at(QPointF pixel) const;
  const PlotPanel* panel_of(PanelKind kind) const;
};

// Radius (pixels) of an epoch's dot.
inline constexpr double PLOT_POINT_RADIUS = 2.5;

// Panels for the kinds of view in a picture of size pixels: the ground track
// at the left (as wide as it is high, at most half the width) when shown
// with time plots, the time plots stacked at the right, sharing the time
// axis.
PlotLayout make_plot_layout(const PlotData& data, const PlotView& view, QSizeF size);

// Draws the whole picture: header, panels, axes, points. highlight: the
// epoch marked with a ring in every panel (the one under the mouse).
void draw_plot(QPainter& painter, const PlotData& data, const PlotLayout& layout,
               std::optional<std::size_t> highlight = std::nullopt);

// The epoch nearest to pixel in the panel under it (by time in a time
// panel, by distance in the track panel); none outside the panels or when
// the nearest dot is farther than max_distance pixels.
std::optional<std::size_t> epoch_at(const PlotData& data, const PlotLayout& layout, QPointF pixel,
                                    double max_distance = 12.0);

// Zoom by factor (above 1 zooms in) about pixel, and pan by a pixel
// distance, in the panel under the pixel: the track panel changes the track
// view, a time panel the time range of all time panels.
void zoom_plot(PlotView& view, const PlotLayout& layout, QPointF pixel, double factor);
void pan_plot(PlotView& view, const PlotLayout& layout, QPointF from, QPointF to);
// Back to the fitted view of every axis.
void fit_plot(PlotView& view);

// The dots a panel draws, per colour 1..5 (index 0 unused): the reduced
// point set. In a time panel each pixel column keeps, per colour, the
// epochs with the least and the greatest value, so no extreme is lost; in
// the track panel each pixel keeps one epoch per colour. Also the vertical
// spans (in pixels) between a column's extremes where the column holds more
// than two epochs of a colour, so that a dense band stays filled.
struct PanelPoints {
  std::array<std::vector<std::size_t>, 6> epochs;
  std::array<std::vector<QLineF>, 6> spans;
  std::size_t count() const;
};
PanelPoints reduce_panel(const PlotData& data, const PlotPanel& panel);

}  // namespace kinepost
