// Layout, point reduction and drawing of the plots.
#include "plot/plot_renderer.hpp"

#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QString>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "common/gtime.hpp"
#include "kml/kml.hpp"

namespace kinepost {
namespace {

constexpr double HEADER_HEIGHT = 24.0;
// Room around a panel's data area: tick labels at the left and below,
// the title above.
constexpr double MARGIN_LEFT = 64.0;
constexpr double MARGIN_RIGHT = 12.0;
constexpr double MARGIN_TOP = 20.0;
constexpr double MARGIN_BOTTOM = 20.0;
constexpr double FONT_PIXELS = 11.0;
// Sizes the arrays indexed by colour, so a value stored in PlotData::colour must stay below it.
constexpr int COLOURS = 6;  // kml_quality_colour values 1..5, index 0 unused

// Colours drawn in this order, the most common class first, so that the
// rarer float, differential, single and unflagged epochs lie on top.
constexpr std::array<int, 5> DRAW_ORDER = {2, 3, 5, 4, 1};

const QColor BACKGROUND(0xf4, 0xf4, 0xf4);
// The quality colours are those of the KML conversion, chosen to stand out
// on aerial imagery; the data areas are dark for the same reason.
const QColor AREA(0x1e, 0x23, 0x28);
const QColor GRID(0x3c, 0x43, 0x4b);
const QColor TEXT(0x20, 0x20, 0x20);
const QColor HIGHLIGHT(0x00, 0xc8, 0xff);

// A KML colour text "aabbggrr" as a colour.
QColor colour_of(int colour) {
  // The lowest byte is red and the highest alpha: "ff0000c8" gives red 200, green 0, blue 0 and
  // alpha 255.
  const unsigned long abgr = std::strtoul(kml_colour_text(colour), nullptr, 16);
  return QColor(static_cast<int>(abgr & 0xffu), static_cast<int>((abgr >> 8) & 0xffu),
                static_cast<int>((abgr >> 16) & 0xffu), static_cast<int>((abgr >> 24) & 0xffu));
}

// The cases are colour indexes, not the Q values of the file: epoch_text names Q=4 dgps, while
// here 4 is single and 5 is dgps.
const char* colour_name(int colour) {
  switch (colour) {
    case 2: return "fix";
    case 3: return "float";
    case 5: return "dgps";
    case 4: return "single";
    default: return "other";
  }
}

bool is_time_panel(PanelKind kind) { return kind != PanelKind::Track; }

// Track has no series and would fall into the default, so callers deal with the track panel before
// they ask.
PlotSeries series_of(PanelKind kind) {
  switch (kind) {
    case PanelKind::East: return PlotSeries::East;
    case PanelKind::North: return PlotSeries::North;
    case PanelKind::Up: return PlotSeries::Up;
    default: return PlotSeries::Satellites;
  }
}

const char* panel_title(PanelKind kind, bool from_reference) {
  switch (kind) {
    case PanelKind::Track:
      return from_reference ? "Ground track: north against east (m) from the reference position"
                            : "Ground track: north against east (m) from the first epoch";
    case PanelKind::East: return "East (m)";
    case PanelKind::North: return "North (m)";
    case PanelKind::Up: return "Up (m)";
    case PanelKind::Satellites: return "Satellites";
  }
  return "";
}

QFont plot_font() {
  QFont font(QStringLiteral("DejaVu Sans"));
  // Set in pixels, not points, so that the text keeps fitting the fixed pixel margins whatever the
  // screen's density.
  font.setPixelSize(static_cast<int>(FONT_PIXELS));
  return font;
}

// The epochs with times in [begin, end].
std::pair<std::size_t, std::size_t> time_range(const PlotData& data, double begin, double end) {
  // Both searches need data.time ascending, as make_plot_data leaves it. The result is a half-open
  // index pair: times 1, 2, 2, 3 asked for [2, 3] give {1, 4}.
  const auto first = std::lower_bound(data.time.begin(), data.time.end(), begin);
  const auto last = std::upper_bound(first, data.time.end(), end);
  return {static_cast<std::size_t>(first - data.time.begin()),
          static_cast<std::size_t>(last - data.time.begin())};
}

// 1, 2 or 5 times a power of ten, near span / count.
double nice_step(double span, double count) {
  // The quotient is split into a power of ten and a factor, and the factor is rounded: a span of
  // 100 with count 8 gives 12.5, so magnitude 10, norm 1.25 and a step of 10. The logarithm needs
  // a span above zero.
  const double raw = span / std::max(count, 1.0);
  const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
  const double norm = raw / magnitude;
  const double unit = norm < 1.5 ? 1.0 : norm < 3.0 ? 2.0 : norm < 7.0 ? 5.0 : 10.0;
  return unit * magnitude;
}

// Steps of a time axis: those that read well on a clock.
double time_step(double span, double count) {
  static constexpr std::array<double, 20> STEPS = {0.1,  0.2,  0.5,  1,     2,     5,    10,
                                                   15,   30,   60,   120,   300,   600,  900,
                                                   1800, 3600, 7200, 10800, 21600, 43200};
  const double raw = span / std::max(count, 1.0);
  // Takes the first step not below span / count: 3600 s with count 10 asks for 360 and gets 600.
  for (const double step : STEPS) {
    if (step >= raw) return step;
  }
  // Beyond half a day the step is chosen in days and is at least one: three days with count 5 ask
  // for 0.6 days, nice_step gives 0.5, and the result is 86400.
  return std::max(86400.0, nice_step(span / 86400.0, count) * 86400.0);
}

int decimals_for(double step) {
  // The small addend keeps a step such as 0.001, whose logarithm may come out just under -3, from
  // getting a digit too many. A step of 0.5 gives one decimal, 20 gives none.
  return std::clamp(static_cast<int>(-std::floor(std::log10(step) + 1e-9)), 0, 9);
}

QString value_label(double value, double step) {
  char text[64];
  const double shown = std::fabs(value) < step * 1e-6 ? 0.0 : value;
  std::snprintf(text, sizeof text, "%.*f", decimals_for(step), shown);
  return QString::fromLatin1(text);
}

QString time_label(const PlotData& data, double time, double step) {
  char text[64];
  if (!data.calendar_time) {
    std::snprintf(text, sizeof text, "%.*f", decimals_for(step), time);
    return QString::fromLatin1(text);
  }
  GnssTime t;
  t.seconds = static_cast<std::int64_t>(std::floor(time));
  t.fraction = time - std::floor(time);
  CalendarEpoch c;
  time_to_calendar(t, c);
  if (step >= 86400.0) {
    std::snprintf(text, sizeof text, "%02d/%02d", static_cast<int>(c[1]), static_cast<int>(c[2]));
  } else if (step >= 60.0) {
    std::snprintf(text, sizeof text, "%02d:%02d", static_cast<int>(c[3]), static_cast<int>(c[4]));
  } else {
    // The width counts the decimal point, so 5.5 s becomes "05.5" and 5 s becomes "05". One
    // decimal is enough, as time_step goes no lower than 0.1.
    std::snprintf(text, sizeof text, "%02d:%02d:%0*.*f", static_cast<int>(c[3]),
                  static_cast<int>(c[4]), step < 1.0 ? 4 : 2, step < 1.0 ? 1 : 0, c[5]);
  }
  return QString::fromLatin1(text);
}

// [low, high] widened by a margin, and to at least min_span.
std::pair<double, double> padded(double low, double high, double min_span, double margin) {
  // The minimum is applied first, then the margin at each side: 3 to 3 with min_span 0.01 and
  // margin 0.08 becomes 2.995 to 3.005, then 2.9942 to 3.0058.
  if (!(high - low >= min_span)) {
    const double mid = 0.5 * (low + high);
    low = mid - 0.5 * min_span;
    high = mid + 0.5 * min_span;
  }
  const double pad = (high - low) * margin;
  return {low - pad, high + pad};
}

void set_track_range(const PlotData& data, const PlotView& view, PlotPanel& panel) {
  const double w = panel.area.width();
  const double h = panel.area.height();
  double centre_east = view.track_east;
  double centre_north = view.track_north;
  double scale = view.metres_per_pixel;  // one scale for both axes
  if (view.track_fitted) {
    centre_east = 0.5 * (data.east_min + data.east_max);
    centre_north = 0.5 * (data.north_min + data.north_max);
    // The larger ratio wins, so both extents fit. A track of 100 m by 20 m in 500 by 400 pixels
    // gives 0.2 and 0.05, hence scale 0.22 and 110 m across, with 5 m free at each side.
    scale =
        1.1 * std::max((data.east_max - data.east_min) / w, (data.north_max - data.north_min) / h);
    scale = std::max(scale, 0.001 / std::min(w, h));  // a single point: 1 mm across
  }
  panel.x_min = centre_east - 0.5 * w * scale;
  panel.x_max = centre_east + 0.5 * w * scale;
  panel.y_min = centre_north - 0.5 * h * scale;
  panel.y_max = centre_north + 0.5 * h * scale;
}

// Only the time span comes from view; the value range is fitted anew to the epochs in that span,
// so zooming in time adjusts the vertical axis too. data must hold an epoch, which
// make_plot_layout sees to.
void set_time_range(const PlotData& data, const PlotView& view, PlotPanel& panel) {
  if (view.time_fitted) {
    const auto range = padded(data.time.front(), data.time.back(), 1.0, 0.02);
    panel.x_min = range.first;
    panel.x_max = range.second;
  } else {
    panel.x_min = view.time_begin;
    panel.x_max = view.time_end;
  }
  const PlotSeries series = series_of(panel.kind);
  const auto [first, last] = time_range(data, panel.x_min, panel.x_max);
  double low = std::numeric_limits<double>::infinity();
  double high = -low;
  for (std::size_t i = first; i < last; ++i) {
    const double v = data.value(series, i);
    if (series == PlotSeries::Satellites && v < 0.0) continue;
    low = std::min(low, v);
    high = std::max(high, v);
  }
  // The limits are still infinite when no epoch in the span has a value; the panel is then drawn
  // around zero.
  if (low > high) low = high = 0.0;
  const bool count = series == PlotSeries::Satellites;
  // Counts get an axis that includes zero: 7 to 9 satellites become 0 to 9, then -0.72 to 9.72
  // with the margin. Positions span at least 1 cm, which also gives a constant series a usable
  // scale.
  const auto range = padded(count ? std::min(low, 0.0) : low, high, count ? 4.0 : 0.01, 0.08);
  panel.y_min = range.first;
  panel.y_max = range.second;
}

PlotPanel make_panel(PanelKind kind, const QRectF& frame) {
  PlotPanel panel;
  panel.kind = kind;
  panel.frame = frame;
  panel.area = frame.adjusted(MARGIN_LEFT, MARGIN_TOP, -MARGIN_RIGHT, -MARGIN_BOTTOM);
  // A frame smaller than its margins would leave a zero or negative size, and the scales divide by
  // it.
  if (panel.area.width() < 1.0) panel.area.setWidth(1.0);
  if (panel.area.height() < 1.0) panel.area.setHeight(1.0);
  return panel;
}

void draw_header(QPainter& painter, const PlotData& data, const PlotLayout& layout) {
  const QRectF header = layout.header.adjusted(8, 0, -8, 0);
  std::string name = data.path;
  if (const std::size_t slash = name.find_last_of("/\\"); slash != std::string::npos) {
    name = name.substr(slash + 1);
  }
  QString text = QString::fromStdString(name + "   " + data.statistics);
  if (data.truncated) text += QStringLiteral("  (first epochs only)");
  painter.setPen(TEXT);
  painter.drawText(header, Qt::AlignLeft | Qt::AlignVCenter, text);

  // The key of the colours present, right-aligned.
  std::array<bool, COLOURS> present{};
  for (const std::uint8_t c : data.colour) present[c] = true;
  const QFontMetricsF metrics(painter.font());
  double x = header.right();
  // The key is laid out from the right edge leftwards, so the order is walked backwards to read
  // fix, float, dgps, single, other.
  for (auto it = DRAW_ORDER.rbegin(); it != DRAW_ORDER.rend(); ++it) {
    if (!present[static_cast<std::size_t>(*it)]) continue;
    const QString label = QString::fromLatin1(colour_name(*it));
    x -= metrics.horizontalAdvance(label);
    painter.setPen(TEXT);
    painter.drawText(QPointF(x, header.center().y() + metrics.ascent() / 2 - 1), label);
    x -= 14.0;
    painter.fillRect(QRectF(x, header.center().y() - 4, 9, 9), colour_of(*it));
    x -= 12.0;
  }
}

void draw_axes(QPainter& painter, const PlotData& data, const PlotPanel& panel) {
  const QRectF& a = panel.area;
  painter.fillRect(a, AREA);
  const QFontMetricsF metrics(painter.font());
  const bool time_axis = is_time_panel(panel.kind);
  const double x_step = time_axis ? time_step(panel.x_max - panel.x_min, a.width() / 90.0)
                                  : nice_step(panel.x_max - panel.x_min, a.width() / 80.0);
  // The track's grid is square, one step for both axes, so that its equal
  // scales show.
  double y_step = time_axis ? nice_step(panel.y_max - panel.y_min, a.height() / 32.0) : x_step;
  // Satellites come in whole numbers; a smaller step would label fractions.
  if (panel.kind == PanelKind::Satellites) y_step = std::max(1.0, y_step);

  painter.setPen(QPen(GRID, 1.0));
  constexpr int MAX_TICKS = 200;
  for (int k = 0; k < MAX_TICKS; ++k) {
    // Starts at the first multiple of the step at or after x_min: 208790 with step 60 gives 3480 *
    // 60 = 208800. Multiplying instead of adding up keeps rounding errors from growing, and puts
    // the day steps of calendar files on midnight.
    const double x = (std::ceil(panel.x_min / x_step) + k) * x_step;
    if (x > panel.x_max) break;
    const double px = panel.to_pixel(x, panel.y_min).x();
    painter.setPen(QPen(GRID, 1.0));
    painter.drawLine(QPointF(px, a.top()), QPointF(px, a.bottom()));
    const QString label = time_axis ? time_label(data, x, x_step) : value_label(x, x_step);
    painter.setPen(TEXT);
    // Centred below its line, but kept inside the panel.
    const double width = metrics.horizontalAdvance(label);
    const double left = std::min(px - width / 2, panel.frame.right() - width - 1);
    painter.drawText(QPointF(left, a.bottom() + 2 + metrics.ascent()), label);
  }
  for (int k = 0; k < MAX_TICKS; ++k) {
    const double y = (std::ceil(panel.y_min / y_step) + k) * y_step;
    if (y > panel.y_max) break;
    const double py = panel.to_pixel(panel.x_min, y).y();
    painter.setPen(QPen(GRID, 1.0));
    painter.drawLine(QPointF(a.left(), py), QPointF(a.right(), py));
    const QString label = value_label(y, y_step);
    painter.setPen(TEXT);
    painter.drawText(QPointF(a.left() - 4 - metrics.horizontalAdvance(label),
                             py + metrics.ascent() / 2 - 1),
                     label);
  }
  painter.setPen(TEXT);
  painter.drawText(QPointF(a.left(), panel.frame.top() + 4 + metrics.ascent()),
                   QString::fromLatin1(panel_title(panel.kind, data.origin_is_reference)));
}

// Dots, highlight ring and epoch_at share this mapping, so the pointer finds an epoch where it is
// drawn.
QPointF epoch_pixel(const PlotData& data, const PlotPanel& panel, std::size_t i) {
  if (panel.kind == PanelKind::Track) return panel.to_pixel(data.east[i], data.north[i]);
  return panel.to_pixel(data.time[i], data.value(series_of(panel.kind), i));
}

// The dot of one colour, drawn once: copying it is far cheaper than
// filling an antialiased ellipse for each of thousands of epochs.
struct DotSprites {
  std::array<QImage, COLOURS> images;
  QPointF offset;  // from a dot's centre to its image's corner
};

DotSprites make_sprites() {
  DotSprites sprites;
  // The two extra pixels leave a rim for the antialiased edge: a radius of 2, say, gives a side of
  // 6.
  const int side = static_cast<int>(std::ceil(2.0 * PLOT_POINT_RADIUS)) + 2;
  sprites.offset = QPointF(-0.5 * side, -0.5 * side);
  for (int c = 1; c < COLOURS; ++c) {
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour_of(c));
    painter.drawEllipse(QPointF(0.5 * side, 0.5 * side), PLOT_POINT_RADIUS, PLOT_POINT_RADIUS);
    sprites.images[static_cast<std::size_t>(c)] = image;
  }
  return sprites;
}

// Pixel pictures (window, PNG) copy the dots; vector pictures (SVG) get
// one ellipse per dot, so that each epoch stays an element of its own.
void draw_points(QPainter& painter, const PlotData& data, const PlotPanel& panel,
                 const DotSprites* sprites) {
  const PanelPoints points = reduce_panel(data, panel);
  for (const int c : DRAW_ORDER) {
    const auto k = static_cast<std::size_t>(c);
    if (points.epochs[k].empty()) continue;
    const QColor colour = colour_of(c);
    if (!points.spans[k].empty()) {
      painter.setPen(QPen(colour, 1.0));
      painter.drawLines(points.spans[k].data(), static_cast<int>(points.spans[k].size()));
    }
    if (sprites != nullptr) {
      for (const std::size_t i : points.epochs[k]) {
        const QPointF corner = epoch_pixel(data, panel, i) + sprites->offset;
        // Whole pixel positions let the image be copied without resampling, which would blur it;
        // the dot may sit up to half a pixel off in each direction.
        painter.drawImage(QPointF(std::round(corner.x()), std::round(corner.y())),
                          sprites->images[k]);
      }
      continue;
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    for (const std::size_t i : points.epochs[k]) {
      painter.drawEllipse(epoch_pixel(data, panel, i), PLOT_POINT_RADIUS, PLOT_POINT_RADIUS);
    }
  }
  painter.setBrush(Qt::NoBrush);
}

}  // namespace

QPointF PlotPanel::to_pixel(double x, double y) const {
  // Data y grows upwards but pixel y downwards, hence the subtraction from the bottom. With x_min
  // 0, area left 64 and 2 pixels per unit, x = 10 lands at 84. x_at and y_at are the inverses.
  return QPointF(area.left() + (x - x_min) * pixels_per_x(),
                 area.bottom() - (y - y_min) * pixels_per_y());
}

double PlotPanel::x_at(double pixel_x) const {
  return x_min + (pixel_x - area.left()) / pixels_per_x();
}

double PlotPanel::y_at(double pixel_y) const {
  return y_min + (area.bottom() - pixel_y) / pixels_per_y();
}

// Tests the data area, not the frame, so a pixel over labels, title or header yields null. The
// result points into panels and is valid only while the layout is neither changed nor destroyed.
const PlotPanel* PlotLayout::panel_at(QPointF pixel) const {
  for (const PlotPanel& panel : panels) {
    if (panel.area.contains(pixel)) return &panel;
  }
  return nullptr;
}

const PlotPanel* PlotLayout::panel_of(PanelKind kind) const {
  for (const PlotPanel& panel : panels) {
    if (panel.kind == kind) return &panel;
  }
  return nullptr;
}

std::size_t PanelPoints::count() const {
  std::size_t n = 0;
  for (const auto& list : epochs) n += list.size();
  return n;
}

// Turns view and size into panels with pixel areas and data ranges, which drawing, picking,
// zooming and panning then read. After a change of view, size or data the layout must be built
// again for them to agree.
PlotLayout make_plot_layout(const PlotData& data, const PlotView& view, QSizeF size) {
  PlotLayout layout;
  layout.size = size;
  layout.header = QRectF(0.0, 0.0, size.width(), HEADER_HEIGHT);
  // Without epochs there are no panels, since set_time_range reads the first and last time.
  if (data.empty()) return layout;
  const QRectF body(0.0, HEADER_HEIGHT, size.width(), std::max(0.0, size.height() - HEADER_HEIGHT));
  std::vector<PanelKind> time_kinds;
  if (view.kinds & PLOT_EAST) time_kinds.push_back(PanelKind::East);
  if (view.kinds & PLOT_NORTH) time_kinds.push_back(PanelKind::North);
  if (view.kinds & PLOT_UP) time_kinds.push_back(PanelKind::Up);
  if (view.kinds & PLOT_SATELLITES) time_kinds.push_back(PanelKind::Satellites);

  QRectF time_body = body;
  if (view.kinds & PLOT_TRACK) {
    QRectF track = body;
    if (!time_kinds.empty()) {
      // The track gets a square at the left, but at most half the width: a body of 1000 by 600
      // gives it 500, and three time panels take 500 by 200 each.
      track.setWidth(std::min(body.height(), 0.5 * body.width()));
      time_body.setLeft(track.right());
    }
    PlotPanel panel = make_panel(PanelKind::Track, track);
    set_track_range(data, view, panel);
    layout.panels.push_back(panel);
  }
  // The maximum with 1 avoids dividing by zero when only the track is shown.
  const double height =
      time_body.height() / static_cast<double>(std::max<std::size_t>(time_kinds.size(), 1));
  for (std::size_t k = 0; k < time_kinds.size(); ++k) {
    const QRectF frame(time_body.left(), time_body.top() + height * static_cast<double>(k),
                       time_body.width(), height);
    PlotPanel panel = make_panel(time_kinds[k], frame);
    set_time_range(data, view, panel);
    layout.panels.push_back(panel);
  }
  return layout;
}

// Thins the epochs to what the pixels can show, so that the number of dots is bounded by the
// panel's size, not the file's length: one epoch per pixel and colour on the track, up to two per
// pixel column and colour against time. The lists hold indexes into data, not positions.
PanelPoints reduce_panel(const PlotData& data, const PlotPanel& panel) {
  PanelPoints points;
  if (data.empty()) return points;
  const QRectF& a = panel.area;
  const auto columns = static_cast<std::size_t>(std::max(1.0, std::ceil(a.width())));
  if (panel.kind == PanelKind::Track) {
    const auto rows = static_cast<std::size_t>(std::max(1.0, std::ceil(a.height())));
    // One byte per pixel, with bit c set once colour c has an epoch there; colours 1 to 5 fit.
    // Keeping the colours apart stops a dense class from displacing a rarer one, and the earliest
    // epoch of a colour keeps the pixel.
    std::vector<std::uint8_t> taken(columns * rows, 0);
    for (std::size_t i = 0; i < data.size(); ++i) {
      const QPointF p = panel.to_pixel(data.east[i], data.north[i]);
      if (!a.contains(p)) continue;
      // contains() accepts the right and bottom edges too, where the distance can reach one past
      // the last column or row.
      const auto col = std::min(columns - 1, static_cast<std::size_t>(p.x() - a.left()));
      const auto row = std::min(rows - 1, static_cast<std::size_t>(p.y() - a.top()));
      const std::uint8_t c = data.colour[i];
      const auto bit = static_cast<std::uint8_t>(1u << c);
      std::uint8_t& cell = taken[row * columns + col];
      if (cell & bit) continue;
      cell = static_cast<std::uint8_t>(cell | bit);
      points.epochs[c].push_back(i);
    }
    return points;
  }

  // Per pixel column and colour: the epochs of the least and the greatest
  // value and how many epochs fell there.
  const PlotSeries series = series_of(panel.kind);
  constexpr std::int32_t NONE = -1;
  std::vector<std::int32_t> low(columns * COLOURS, NONE);
  std::vector<std::int32_t> high(columns * COLOURS, NONE);
  std::vector<std::uint32_t> count(columns * COLOURS, 0);
  const auto [first, last] = time_range(data, panel.x_min, panel.x_max);
  const double per_second = panel.pixels_per_x();
  for (std::size_t i = first; i < last; ++i) {
    const double v = data.value(series, i);
    if (series == PlotSeries::Satellites && v < 0.0) continue;
    // An epoch at x_max can fall one past the last column, and the minimum brings it back.
    const auto col =
        std::min(columns - 1, static_cast<std::size_t>(
                                  std::max(0.0, (data.time[i] - panel.x_min) * per_second)));
    const std::size_t k = col * COLOURS + data.colour[i];
    const auto index = static_cast<std::int32_t>(i);
    ++count[k];
    if (low[k] == NONE) {
      low[k] = high[k] = index;
      continue;
    }
    // Strict comparisons keep the earliest of equal values.
    if (v < data.value(series, static_cast<std::size_t>(low[k]))) low[k] = index;
    if (v > data.value(series, static_cast<std::size_t>(high[k]))) high[k] = index;
  }
  for (std::size_t col = 0; col < columns; ++col) {
    for (std::size_t c = 1; c < COLOURS; ++c) {
      const std::size_t k = col * COLOURS + c;
      if (low[k] == NONE) continue;
      const auto lo = static_cast<std::size_t>(low[k]);
      const auto hi = static_cast<std::size_t>(high[k]);
      points.epochs[c].push_back(lo);
      if (hi != lo) points.epochs[c].push_back(hi);
      // Two epochs are both drawn as dots already. From three on, a vertical line stands for those
      // between: values 1, 3, 2 in one column give dots at 1 and 3 and a line joining them.
      if (count[k] > 2) {
        const double x = a.left() + static_cast<double>(col) + 0.5;
        points.spans[c].emplace_back(x, epoch_pixel(data, panel, hi).y(), x,
                                     epoch_pixel(data, panel, lo).y());
      }
    }
  }
  return points;
}

void draw_plot(QPainter& painter, const PlotData& data, const PlotLayout& layout,
               std::optional<std::size_t> highlight) {
  // Paired with a restore on both ways out, so the caller's painter keeps its own font, pen and
  // hints.
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setFont(plot_font());
  painter.fillRect(QRectF(QPointF(0, 0), layout.size), BACKGROUND);
  if (data.empty()) {
    painter.restore();
    return;
  }
  draw_header(painter, data, layout);
  // Only the raster engine copies sprites; with other engines the null pointer makes draw_points
  // draw ellipses.
  const bool pixels = painter.paintEngine() != nullptr &&
                      painter.paintEngine()->type() == QPaintEngine::Raster;
  const DotSprites sprites = pixels ? make_sprites() : DotSprites{};
  for (const PlotPanel& panel : layout.panels) {
    draw_axes(painter, data, panel);
    draw_points(painter, data, panel, pixels ? &sprites : nullptr);
    if (highlight && *highlight < data.size()) {
      const QPointF p = epoch_pixel(data, panel, *highlight);
      if (panel.area.contains(p)) {
        painter.setPen(QPen(HIGHLIGHT, 2.0));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(p, PLOT_POINT_RADIUS + 4.0, PLOT_POINT_RADIUS + 4.0);
      }
    }
  }
  painter.restore();
}

std::optional<std::size_t> epoch_at(const PlotData& data, const PlotLayout& layout, QPointF pixel,
                                    double max_distance) {
  const PlotPanel* panel = layout.panel_at(pixel);
  if (panel == nullptr || data.empty()) return std::nullopt;
  std::size_t first = 0;
  std::size_t last = data.size();
  if (is_time_panel(panel->kind)) {
    // The reach is turned from pixels into seconds: 10 pixels at 2 pixels per second search 5 s to
    // either side. The track has no such order, so all epochs are tried there.
    const double reach = max_distance / panel->pixels_per_x();
    const double t = panel->x_at(pixel.x());
    std::tie(first, last) = time_range(data, t - reach, t + reach);
  }
  const bool count = panel->kind == PanelKind::Satellites;
  std::optional<std::size_t> best;
  // Distances are compared squared. With the <= below, an epoch exactly at the limit counts, and
  // of equal distances the later epoch wins. The search covers epochs that reduce_panel left out
  // as well.
  double best_distance = max_distance * max_distance;
  for (std::size_t i = first; i < last; ++i) {
    if (count && data.epochs[i].satellites < 0.0) continue;
    const QPointF d = epoch_pixel(data, *panel, i) - pixel;
    const double distance = d.x() * d.x() + d.y() * d.y();
    if (distance <= best_distance) {
      best_distance = distance;
      best = i;
    }
  }
  return best;
}

// Zooms about pixel, so the data under it stays put. A factor above 1 zooms in, below 1 out; a
// zero, negative or NaN factor or a pixel outside the data areas changes nothing.
void zoom_plot(PlotView& view, const PlotLayout& layout, QPointF pixel, double factor) {
  const PlotPanel* panel = layout.panel_at(pixel);
  if (panel == nullptr || !(factor > 0.0)) return;
  if (panel->kind == PanelKind::Track) {
    const double east = panel->x_at(pixel.x());
    const double north = panel->y_at(pixel.y());
    const double scale = std::clamp(1.0 / panel->pixels_per_x() / factor, 1e-5, 1e7);
    view.metres_per_pixel = scale;
    // Solves for the centre that keeps east under the pixel. At 0.1 m per pixel and centre 0, a
    // pixel 100 to the right is at east 10; factor 2 gives 0.05 and centre 10 - 100 * 0.05 = 5.
    // North has the opposite sign, as pixels grow downwards.
    view.track_east = east - (pixel.x() - panel->area.center().x()) * scale;
    view.track_north = north + (pixel.y() - panel->area.center().y()) * scale;
    view.track_fitted = false;
    return;
  }
  const double t = panel->x_at(pixel.x());
  const double span = std::clamp((panel->x_max - panel->x_min) / factor, 1e-3, 1e9);
  // The pixel keeps its share of the width: 0 to 100 s zoomed by 2 at the middle gives a span of
  // 50, from 25 to 75. The time panels share these limits and so move together.
  view.time_begin = t - (pixel.x() - panel->area.left()) / panel->area.width() * span;
  view.time_end = view.time_begin + span;
  view.time_fitted = false;
}

// The new range is worked out from layout, not from view, so repeated calls with the same layout
// and start do not add up; once the layout is rebuilt, from must be a position that belongs to it.
// from picks the panel, while to may lie outside it.
void pan_plot(PlotView& view, const PlotLayout& layout, QPointF from, QPointF to) {
  const PlotPanel* panel = layout.panel_at(from);
  if (panel == nullptr) return;
  const QPointF d = to - from;
  if (panel->kind == PanelKind::Track) {
    const double scale = 1.0 / panel->pixels_per_x();
    view.metres_per_pixel = scale;
    // Dragging right moves the centre west and dragging down moves it north, so that the ground
    // follows the pointer.
    view.track_east = 0.5 * (panel->x_min + panel->x_max) - d.x() * scale;
    view.track_north = 0.5 * (panel->y_min + panel->y_max) + d.y() * scale;
    view.track_fitted = false;
    return;
  }
  const double dt = d.x() / panel->pixels_per_x();
  view.time_begin = panel->x_min - dt;
  view.time_end = panel->x_max - dt;
  view.time_fitted = false;
}

// Only sets the flags; the ranges follow at the next make_plot_layout, and a later zoom or pan
// starts from the layout it is given.
void fit_plot(PlotView& view) {
  view.time_fitted = true;
  view.track_fitted = true;
}

}  // namespace kinepost
