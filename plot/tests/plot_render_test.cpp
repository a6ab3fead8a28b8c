// The pictures of a small known file: the SVG read back as XML has one
// circle per epoch and panel, in the quality colours, at the pixels that
// the known east/north/up offsets and times give with equal track scales;
// the PNG has the asked size and the quality colours at those pixels.
#include <gtest/gtest.h>

#include <QColor>
#include <QFile>
#include <QImage>
#include <QXmlStreamReader>
#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "kml/tests/kml_test_support.hpp"
#include "plot/plot_data.hpp"
#include "plot/plot_export.hpp"
#include "plot/plot_renderer.hpp"
#include "plot_fixture.hpp"

namespace kinepost {
namespace {

using namespace plot_testing;
using kml_testing::TempDir;

// The KML conversion's colours (aabbggrr there) as the picture's RGB:
// fix green, float orange, DGPS yellow, single red.
std::string colour_of_quality(int quality) {
  switch (quality) {
    case 1: return "#00ff00";
    case 2: return "#ffaa00";
    case 4: return "#ffff00";
    case 5: return "#ff0000";
    default: return "#ffffff";
  }
}

struct Circle {
  double x, y, r;
  std::string fill;
};

// Every circle of the document with the fill of the group around it.
std::vector<Circle> read_circles(const QString& path, std::string& error) {
  QFile file(path);
  std::vector<Circle> circles;
  if (!file.open(QIODevice::ReadOnly)) {
    error = "cannot open";
    return circles;
  }
  QXmlStreamReader xml(&file);
  std::vector<std::string> fills = {"none"};
  while (!xml.atEnd()) {
    xml.readNext();
    if (xml.isStartElement()) {
      const auto attributes = xml.attributes();
      std::string fill = fills.back();
      if (attributes.hasAttribute(QStringLiteral("fill"))) {
        fill = attributes.value(QStringLiteral("fill")).toString().toStdString();
      }
      fills.push_back(fill);
      if (xml.name() == QStringLiteral("circle")) {
        circles.push_back({attributes.value(QStringLiteral("cx")).toDouble(),
                           attributes.value(QStringLiteral("cy")).toDouble(),
                           attributes.value(QStringLiteral("r")).toDouble(), fill});
      }
    } else if (xml.isEndElement()) {
      fills.pop_back();
    }
  }
  if (xml.hasError()) error = xml.errorString().toStdString();
  return circles;
}

std::vector<Circle> circles_in(const std::vector<Circle>& circles, const QRectF& area) {
  std::vector<Circle> inside;
  for (const Circle& c : circles) {
    if (area.contains(QPointF(c.x, c.y))) inside.push_back(c);
  }
  std::sort(inside.begin(), inside.end(),
            [](const Circle& a, const Circle& b) { return a.x < b.x; });
  return inside;
}

class PlotPictureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    input = (dir / "known.pos").string();
    ASSERT_TRUE(write_known_file(input));
    ASSERT_EQ(load_plot_data(input, SolutionForm{}, data), PlotLoadResult::Loaded);
  }
  TempDir dir;
  std::string input;
  PlotData data;
};

TEST_F(PlotPictureTest, SvgHasOneCircleOfItsQualityColourPerEpochAndPanel) {
  const auto epochs = known_epochs();
  const QSize size(1000, 700);
  const std::string svg = (dir / "known.svg").string();
  std::string error;
  ASSERT_TRUE(write_plot_image(data, PlotView{}, size, svg, error)) << error;
  const std::vector<Circle> circles = read_circles(QString::fromStdString(svg), error);
  ASSERT_EQ(error, "");

  // Five panels, each with every epoch once.
  std::map<std::string, int> expected;
  for (const KnownEpoch& k : epochs) expected[colour_of_quality(k.quality)] += 5;
  std::map<std::string, int> counted;
  for (const Circle& c : circles) counted[c.fill] += 1;
  EXPECT_EQ(counted, expected);
  EXPECT_EQ(expected["#00ff00"], 10);
  EXPECT_EQ(expected["#ff0000"], 15);

  const PlotLayout layout = make_plot_layout(data, PlotView{}, QSizeF(size));
  ASSERT_EQ(layout.panels.size(), 5u);

  // Time panels: x linear in the time, y linear in the value, each circle
  // in its epoch's colour.
  struct Series {
    PanelKind kind;
    int component;  // 0..2 east/north/up, 3 satellites
  };
  for (const Series s : {Series{PanelKind::East, 0}, Series{PanelKind::North, 1},
                         Series{PanelKind::Up, 2}, Series{PanelKind::Satellites, 3}}) {
    const PlotPanel* panel = layout.panel_of(s.kind);
    ASSERT_NE(panel, nullptr);
    const auto inside = circles_in(circles, panel->area);
    ASSERT_EQ(inside.size(), epochs.size());
    const auto value = [&](std::size_t i) {
      return s.component == 3 ? epochs[i].satellites
                              : epochs[i].enu[static_cast<std::size_t>(s.component)];
    };
    const double per_second = (inside[7].x - inside[0].x) / 7.0;
    std::size_t far = 1;  // the epoch whose value differs most from the first
    for (std::size_t i = 1; i < epochs.size(); ++i) {
      if (std::fabs(value(i) - value(0)) > std::fabs(value(far) - value(0))) far = i;
    }
    const double per_unit = -(inside[far].y - inside[0].y) / (value(far) - value(0));
    EXPECT_GT(per_second, 50.0);
    EXPECT_GT(per_unit, 0.0);
    for (std::size_t i = 0; i < epochs.size(); ++i) {
      EXPECT_NEAR(inside[i].x - inside[0].x, per_second * static_cast<double>(i), 0.01) << i;
      EXPECT_NEAR(inside[0].y - inside[i].y, per_unit * (value(i) - value(0)), 0.02) << i;
      EXPECT_EQ(inside[i].fill, colour_of_quality(epochs[i].quality)) << i;
      EXPECT_NEAR(inside[i].r, PLOT_POINT_RADIUS, 1e-9);
    }
  }

  // Track: north against east with one scale for both, the reference at
  // the origin of the offsets.
  const PlotPanel* track = layout.panel_of(PanelKind::Track);
  ASSERT_NE(track, nullptr);
  const auto inside = circles_in(circles, track->area);  // east grows with time
  ASSERT_EQ(inside.size(), epochs.size());
  const double scale_x = (inside[7].x - inside[0].x) / (epochs[7].enu[0] - epochs[0].enu[0]);
  const double scale_y = -(inside[7].y - inside[0].y) / (epochs[7].enu[1] - epochs[0].enu[1]);
  EXPECT_NEAR(scale_y / scale_x, 1.0, 1e-4);
  for (std::size_t i = 0; i < epochs.size(); ++i) {
    EXPECT_NEAR(inside[i].x - inside[0].x, scale_x * epochs[i].enu[0], 0.01) << i;
    EXPECT_NEAR(inside[0].y - inside[i].y, scale_x * epochs[i].enu[1], 0.01) << i;
    EXPECT_EQ(inside[i].fill, colour_of_quality(epochs[i].quality)) << i;
  }
  // Fitted: the track fills most of the panel's width or height.
  const double spread_x = inside[7].x - inside[0].x;
  EXPECT_GT(spread_x / track->area.width(), 0.8);
  EXPECT_LE(spread_x / track->area.width(), 1.0);
}

TEST_F(PlotPictureTest, SvgOfOneKindHoldsOnlyItsPanels) {
  struct Case {
    unsigned kinds;
    std::size_t panels;
  };
  for (const Case c : {Case{PLOT_TRACK, 1}, Case{PLOT_ENU, 3}, Case{PLOT_SATELLITES, 1}}) {
    PlotView view;
    view.kinds = c.kinds;
    const std::string svg = (dir / "kind.svg").string();
    std::string error;
    ASSERT_TRUE(write_plot_image(data, view, QSize(800, 600), svg, error)) << error;
    const auto circles = read_circles(QString::fromStdString(svg), error);
    ASSERT_EQ(error, "");
    EXPECT_EQ(circles.size(), c.panels * known_epochs().size()) << c.kinds;
  }
}

TEST_F(PlotPictureTest, PngHasTheAskedSizeAndQualityColoursAtTheEpochs) {
  for (const QSize size : {QSize(900, 600), QSize(640, 900)}) {
    const std::string png = (dir / "known.png").string();
    std::string error;
    ASSERT_TRUE(write_plot_image(data, PlotView{}, size, png, error)) << error;
    QImage image;
    ASSERT_TRUE(image.load(QString::fromStdString(png), "PNG"));
    EXPECT_EQ(image.size(), size);
    const PlotLayout layout = make_plot_layout(data, PlotView{}, QSizeF(size));
    const auto epochs = known_epochs();
    for (const PlotPanel& panel : layout.panels) {
      for (std::size_t i = 0; i < data.size(); ++i) {
        const double y = panel.kind == PanelKind::Track   ? data.north[i]
                         : panel.kind == PanelKind::East  ? data.east[i]
                         : panel.kind == PanelKind::North ? data.north[i]
                         : panel.kind == PanelKind::Up    ? data.up[i]
                                                          : data.epochs[i].satellites;
        const QPointF p =
            panel.to_pixel(panel.kind == PanelKind::Track ? data.east[i] : data.time[i], y);
        const QColor pixel = image.pixelColor(static_cast<int>(p.x()), static_cast<int>(p.y()));
        EXPECT_EQ(pixel.name().toStdString(), colour_of_quality(epochs[i].quality))
            << "epoch " << i << " panel " << static_cast<int>(panel.kind) << " at " << p.x() << ","
            << p.y();
      }
    }
    // The data areas are dark, away from any dot.
    const QRectF area = layout.panels.front().area;
    EXPECT_LT(image.pixelColor(static_cast<int>(area.left()) + 3, static_cast<int>(area.top()) + 3)
                  .lightness(),
              80);
  }
}

// Lines a damaged or foreign file may hold: times and counts that are no
// numbers or out of every range, a single epoch, an epoch far away. The
// plots leave out what has no place on an axis and draw the rest.
TEST(PlotHostileTest, OddLinesAreLeftOutOrDrawn) {
  TempDir dir;
  const std::string path = (dir / "odd.pos").string();
  kml_testing::write_file(path,
                          "nan        57.0 10.0 50.0 1 7\n"
                          "1e300      57.0 10.0 50.0 1 7\n"
                          "-inf       57.0 10.0 50.0 1 7\n"
                          "100.0      57.0 10.0 50.0 nan nan nan nan nan\n"
                          "101.0      57.0 10.0 50.0 1e300 1e300 1 1 1\n"
                          "102.0     -57.0 -170.0 -6000.0 -7 -3\n"
                          "2001/13/45 99:99:99.9 57.0 10.0 50.0 1 7\n");
  PlotData data;
  ASSERT_EQ(load_plot_data(path, SolutionForm{}, data), PlotLoadResult::Loaded);
  ASSERT_EQ(data.size(), 4u);
  EXPECT_EQ(data.epochs[0].satellites, -1.0);
  EXPECT_EQ(data.epochs[1].satellites, -1.0);
  EXPECT_EQ(data.epochs[2].satellites, -1.0);
  for (const unsigned kinds :
       {unsigned{PLOT_ALL}, unsigned{PLOT_SATELLITES}, unsigned{PLOT_TRACK}}) {
    PlotView view;
    view.kinds = kinds;
    std::string error;
    EXPECT_TRUE(write_plot_image(data, view, QSize(400, 300), (dir / "odd.png").string(), error))
        << error;
    EXPECT_TRUE(write_plot_image(data, view, QSize(400, 300), (dir / "odd.svg").string(), error))
        << error;
    const PlotLayout layout = make_plot_layout(data, view, QSizeF(400, 300));
    for (const PlotPanel& panel : layout.panels) {
      EXPECT_TRUE(std::isfinite(panel.x_min) && std::isfinite(panel.x_max) &&
                  std::isfinite(panel.y_min) && std::isfinite(panel.y_max));
      EXPECT_LT(panel.x_min, panel.x_max);
      EXPECT_LT(panel.y_min, panel.y_max);
    }
  }
  for (std::size_t i = 0; i < data.size(); ++i) EXPECT_FALSE(epoch_text(data, i).empty());
}

TEST_F(PlotPictureTest, UnwritablePictureFailsWithoutAFile) {
  std::string error;
  EXPECT_FALSE(write_plot_image(data, PlotView{}, QSize(400, 300),
                                (dir / "no/such/dir/p.png").string(), error));
  EXPECT_EQ(error, "file write error : " + (dir / "no/such/dir/p.png").string());
  EXPECT_FALSE(
      write_plot_image(data, PlotView{}, QSize(400, 300), (dir / "p.jpg").string(), error));
  EXPECT_FALSE(kml_testing::fs::exists(dir / "p.jpg"));
}

}  // namespace
}  // namespace kinepost
