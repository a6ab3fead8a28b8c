// Preparing a solution file for the plots (every line form gives the same
// east/north/up, time order, week ends), the reduced point sets checked
// against a brute-force search, zoom and pan, and the epoch under the
// pointer.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>

#include "kml/tests/kml_test_support.hpp"
#include "plot/plot_data.hpp"
#include "plot/plot_renderer.hpp"
#include "plot_fixture.hpp"

namespace kinepost {
namespace {

using namespace plot_testing;
using kml_testing::TempDir;
using kml_testing::write_file;

// One layout in which the known file is written and read back. The integers go unchanged into the
// writer's options, and the separator is used twice, by the writer and by the reader. The name
// becomes the end of the test's name, so googletest needs it unique and made of letters, digits
// and underscores.
struct FormCase {
  const char* name;
  int output_format;
  int lat_lon_dms;
  int time_calendar;
  const char* separator;
};

class PlotFormTest : public ::testing::TestWithParam<FormCase> {};

// The header states the form, so the file is read right with the default
// (blank-separated decimal degrees) form whatever the layout, as long as
// the separator is given.
TEST_P(PlotFormTest, EveryLineFormGivesTheKnownOffsetsFromTheReference) {
  const FormCase& c = GetParam();
  TempDir dir;
  const std::string path = (dir / "known.pos").string();
  ASSERT_TRUE(write_known_file(path, c.output_format, c.lat_lon_dms, c.time_calendar, c.separator));
  SolutionForm form;
  // Only the separator is set. The expectations on data.form below therefore show that the
  // coordinate form came from the file's header and not from the caller.
  form.separators = c.separator;
  PlotData data;
  ASSERT_EQ(load_plot_data(path, form, data), PlotLoadResult::Loaded);
  EXPECT_EQ(data.form.input_xyz, c.output_format == 1 ? 1 : 0);
  // An XYZ file has no angles, so 0 is expected there whatever lat_lon_dms says.
  EXPECT_EQ(data.form.input_dms, c.output_format == 1 ? 0 : c.lat_lon_dms);
  EXPECT_TRUE(data.origin_is_reference);
  EXPECT_EQ(data.calendar_time, c.time_calendar != 0);
  // Shares of the eight epochs: 2/8 is 25.0%, 1/8 is 12.5%, 3/8 is 37.5%. A class without epochs
  // is left out (no 3: here), and the blank at the end belongs to the expected text.
  EXPECT_EQ(data.statistics, "n=8 Q=1:2(25.0%) 2:2(25.0%) 4:1(12.5%) 5:3(37.5%) ");
  const auto epochs = known_epochs();
  // Must stop the test on a mismatch, because the loop indexes both lists with the same i.
  ASSERT_EQ(data.size(), epochs.size());
  // GPST calendar seconds since 1970 of week 1130.
  const double week_start = c.time_calendar ? 315964800.0 + 1130.0 * 604800.0 : 0.0;
  for (std::size_t i = 0; i < epochs.size(); ++i) {
    EXPECT_NEAR(data.east[i], epochs[i].enu[0], 1e-3) << i;
    EXPECT_NEAR(data.north[i], epochs[i].enu[1], 1e-3) << i;
    EXPECT_NEAR(data.up[i], epochs[i].enu[2], 1e-3) << i;
    // In week form the time stays the second of the week, 208800 for the first epoch. In calendar
    // form the start of week 1130 is added: 315964800 + 683424000 = 999388800, so the first epoch
    // is at 999597600. No leap seconds come in, as both sides are GPS time.
    EXPECT_NEAR(data.time[i], week_start + epochs[i].second, 1e-3) << i;
    EXPECT_EQ(data.epochs[i].quality, epochs[i].quality);
    EXPECT_EQ(data.epochs[i].satellites, epochs[i].satellites);
    // Standard deviations 2, 3, 4 cm along X, Y, Z: the sum of the variances
    // is the same along north, east, up.
    const auto& sd = data.epochs[i].sigma;
    // A rotation between axes keeps the sum of the variances: 4e-4 + 9e-4 + 16e-4 = 29e-4. The
    // single values may change with the axes, so only the sum can be checked for every layout.
    EXPECT_NEAR(sd[0] * sd[0] + sd[1] * sd[1] + sd[2] * sd[2], 29e-4, 2e-5) << i;
    // XYZ lines need no rotation, so the roots of the fixture's variances come back in their own
    // order and can be compared exactly.
    if (c.output_format == 1) {
      EXPECT_EQ(sd, (std::array<double, 3>{0.02, 0.03, 0.04}));
    }
  }
}

// Each coordinate form (decimal degrees, degrees-minutes-seconds, XYZ) runs once with week time
// and once with calendar time, and the separators are spread over these six.
INSTANTIATE_TEST_SUITE_P(Layouts, PlotFormTest,
                         ::testing::Values(FormCase{"llh_week", 0, 0, 0, " "},
                                           FormCase{"llh_calendar_comma", 0, 0, 1, ","},
                                           FormCase{"dms_week", 0, 1, 0, " "},
                                           FormCase{"dms_calendar_tab", 0, 1, 1, "\t"},
                                           FormCase{"xyz_week_semicolon", 1, 0, 0, ";"},
                                           FormCase{"xyz_calendar", 1, 0, 1, " "}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PlotDataTest, WithoutReferenceTheFirstLineIsTheOriginAndTimesRunThroughTheWeekEnd) {
  TempDir dir;
  const std::string path = (dir / "sol.pos").string();
  // A backward run over the end of a week: written last epoch first.
  write_file(path,
             "     2.000   57.000100000   10.000000000    50.0000   2   6\n"
             "     1.000   57.000000000   10.000000000    50.0000   1   7\n"
             "604799.000   57.000000000   10.000000000    49.0000   1   7\n");
  PlotData data;
  ASSERT_EQ(load_plot_data(path, SolutionForm{}, data), PlotLoadResult::Loaded);
  EXPECT_FALSE(data.origin_is_reference);
  ASSERT_EQ(data.size(), 3u);
  // 604799 is the last second of a week and the other two lines lie just after its end. Taken as
  // it stands it would sort last, so it must become 604799 - 604800 = -1 and lead the ascending
  // order.
  EXPECT_EQ(data.time, (std::vector<double>{604799.0 - 604800.0, 1.0, 2.0}));
  // The epochs are sorted together with their times: index 2 is the first line of the file, the
  // one with quality 2.
  EXPECT_EQ(data.epochs[2].quality, 2.0);
  // The earliest epoch is the origin; 0.0001 degrees of latitude are
  // 11.136 m at 57 degrees (meridian radius 6380.4 km).
  EXPECT_EQ(data.up[0], 0.0);
  EXPECT_NEAR(data.north[2], 11.136, 0.005);
  // Height 50 against the origin's 49. Had the first line of the file been taken as the origin,
  // this would be 0.
  EXPECT_NEAR(data.up[1], 1.0, 1e-6);
  EXPECT_NEAR(data.east[1], 0.0, 1e-6);
  EXPECT_EQ(data.epochs[0].sigma[0], -1.0);  // no standard deviation columns

  const std::string text = epoch_text(data, 2);
  EXPECT_NE(text.find("2.000 s"), std::string::npos) << text;
  EXPECT_NE(text.find("Q=2 float"), std::string::npos) << text;
  EXPECT_NE(text.find("ns=6"), std::string::npos) << text;
  EXPECT_NE(text.find("lat 57.000100000"), std::string::npos) << text;
  // Without standard deviations in the file the text must leave them out rather than show the -1
  // that marks them as absent.
  EXPECT_EQ(text.find("sdn"), std::string::npos) << text;
}

TEST(PlotDataTest, FailuresAreTheKmlConversionsMessages) {
  TempDir dir;
  PlotData data;
  const std::string missing = (dir / "missing.pos").string();
  EXPECT_EQ(load_plot_data(missing, SolutionForm{}, data), PlotLoadResult::InputOpenError);
  EXPECT_EQ(plot_load_message(PlotLoadResult::InputOpenError, missing),
            "position file open error : " + missing);
  const std::string comments = (dir / "comments.pos").string();
  write_file(comments, "% program   : kinepost ver.1.1\n% nothing else\n");
  // The file opens but holds comment lines only, which has a result of its own, apart from the
  // open error.
  EXPECT_EQ(load_plot_data(comments, SolutionForm{}, data), PlotLoadResult::NoPositionData);
  EXPECT_TRUE(data.empty());
}

// Many epochs of every colour in few columns: the reduced set keeps, per
// column and colour, exactly an epoch of the least and one of the greatest
// value, found here by brute force.
TEST(PlotReductionTest, TimePanelKeepsTheExtremesOfEachColumnAndColour) {
  SolutionFile file;
  // A fixed seed gives the same random numbers on every run, so a failure can be repeated.
  std::mt19937_64 random(3);
  std::normal_distribution<double> noise(0.0, 1.0);
  const int qualities[] = {0, 1, 2, 4, 5};
  for (int k = 0; k < 20000; ++k) {
    SolutionEpoch e;
    e.time = 1000.0 + k * 0.5;
    e.latitude = 57.0 + 1e-5 * noise(random);
    e.longitude = 10.0 + 1e-5 * noise(random);
    // Spikes fall at k = 500, 1497, ... 19443, which makes 20. They are 498.5 s apart, while a
    // column of this picture spans some tens of seconds, so no two share a column and hide each
    // other.
    e.height = 50.0 + (k % 997 == 500 ? 100.0 : noise(random));  // rare spikes
    // The quality changes every 37 epochs, fewer than a column holds, so columns mix colours and
    // the extremes must be kept for each colour separately.
    e.quality = qualities[(k / 37) % 5];
    e.satellites = 5 + k % 6;
    file.epochs.push_back(e);
  }
  const PlotData data = make_plot_data(file);
  PlotView view;
  view.kinds = PLOT_UP;
  const PlotLayout layout = make_plot_layout(data, view, QSizeF(400, 300));
  const PlotPanel& panel = layout.panels.at(0);
  const PanelPoints points = reduce_panel(data, panel);
  // At most 400 columns, two extremes and five colours give 4000, against 20000 epochs put in.
  EXPECT_LT(points.count(), 400u * 2u * 5u);

  // Brute force: per (column, colour) the least and greatest value.
  std::map<std::pair<int, int>, std::pair<double, double>> truth;
  for (std::size_t i = 0; i < data.size(); ++i) {
    // The cast cuts off the fraction, so column 7 takes the pixels from 7 up to just below 8. A
    // time exactly at x_max would give a column past the end, and the std::min below puts it into
    // the last one.
    const int column = static_cast<int>((data.time[i] - panel.x_min) * panel.pixels_per_x());
    const auto key =
        std::make_pair(std::min(column, static_cast<int>(std::ceil(panel.area.width())) - 1),
                       static_cast<int>(data.colour[i]));
    auto [it, fresh] = truth.try_emplace(key, data.up[i], data.up[i]);
    if (!fresh) {
      it->second.first = std::min(it->second.first, data.up[i]);
      it->second.second = std::max(it->second.second, data.up[i]);
    }
  }
  std::map<std::pair<int, int>, std::vector<double>> kept;
  for (int c = 1; c <= 5; ++c) {
    for (const std::size_t i : points.epochs[static_cast<std::size_t>(c)]) {
      EXPECT_EQ(data.colour[i], c);
      const int column = static_cast<int>((data.time[i] - panel.x_min) * panel.pixels_per_x());
      kept[{column, c}].push_back(data.up[i]);
    }
  }
  // Equal sizes, together with the lookup of every true key below, mean that no column and colour
  // is lost and none is added.
  ASSERT_EQ(kept.size(), truth.size());
  for (const auto& [key, range] : truth) {
    const auto& values = kept[key];
    ASSERT_GE(values.size(), 1u);
    // One value is enough where a column holds a single epoch of the colour.
    ASSERT_LE(values.size(), 2u);
    EXPECT_EQ(*std::min_element(values.begin(), values.end()), range.first);
    EXPECT_EQ(*std::max_element(values.begin(), values.end()), range.second);
  }
  // Every spike of 100 m is a maximum of its column and drawn.
  std::size_t drawn_spikes = 0;
  for (const auto& list : points.epochs) {
    for (const std::size_t i : list) drawn_spikes += data.up[i] > 90.0 ? 1 : 0;
  }
  // The limit of 90 m lies far above the 1 m noise. An exact count also shows that no spike is
  // listed twice.
  EXPECT_EQ(drawn_spikes, 20u);
}

TEST(PlotReductionTest, TrackKeepsOneEpochPerPixelAndColour) {
  SolutionFile file;
  std::mt19937_64 random(8);
  std::normal_distribution<double> noise(0.0, 1e-6);
  for (int k = 0; k < 5000; ++k) {
    SolutionEpoch e;
    e.time = k;
    e.latitude = 57.0 + noise(random);
    e.longitude = 10.0 + noise(random);
    e.height = 50.0;
    e.quality = k % 3 == 0 ? 2 : 1;
    file.epochs.push_back(e);
  }
  const PlotData data = make_plot_data(file);
  PlotView view;
  view.kinds = PLOT_TRACK;
  const PlotLayout layout = make_plot_layout(data, view, QSizeF(300, 300));
  const PlotPanel& panel = layout.panels.at(0);
  // Pixel column, pixel row and colour of each epoch. The set drops repeats, so its size is the
  // number of dots the reduction should keep; which epoch of a pixel survives is left open.
  std::set<std::tuple<int, int, int>> cells;
  for (std::size_t i = 0; i < data.size(); ++i) {
    const QPointF p = panel.to_pixel(data.east[i], data.north[i]);
    cells.insert({static_cast<int>(p.x() - panel.area.left()),
                  static_cast<int>(p.y() - panel.area.top()), data.colour[i]});
  }
  const PanelPoints points = reduce_panel(data, panel);
  EXPECT_EQ(points.count(), cells.size());
  // Shows that some pixels really were shared, without which the count above would prove nothing.
  EXPECT_LT(points.count(), data.size());
}

TEST(PlotViewTest, ZoomKeepsThePointUnderThePointerAndPanMovesByThePixels) {
  TempDir dir;
  const std::string path = (dir / "known.pos").string();
  ASSERT_TRUE(write_known_file(path));
  PlotData data;
  ASSERT_EQ(load_plot_data(path, SolutionForm{}, data), PlotLoadResult::Loaded);
  PlotView view;
  const QSizeF size(1000, 700);
  PlotLayout layout = make_plot_layout(data, view, size);
  for (const PanelKind kind : {PanelKind::Track, PanelKind::Up}) {
    // A copy, not the pointer: panel_of points into layout, which is replaced after the zoom.
    const PlotPanel before = *layout.panel_of(kind);
    // Off the centre on purpose, since a zoom about the panel's centre would also hold a pointer
    // placed there.
    const QPointF pointer =
        before.area.topLeft() + QPointF(0.3 * before.area.width(), 0.6 * before.area.height());
    zoom_plot(view, layout, pointer, 2.0);
    // Zoom and pan change only the view; the panels show it once the layout is made again.
    layout = make_plot_layout(data, view, size);
    const PlotPanel after = *layout.panel_of(kind);
    EXPECT_NEAR(after.x_at(pointer.x()), before.x_at(pointer.x()), 1e-9);
    EXPECT_NEAR(after.x_max - after.x_min, 0.5 * (before.x_max - before.x_min), 1e-9);
    // Only the track has a y range in the view. The time panels share nothing but the time axis,
    // so their y is not checked.
    if (kind == PanelKind::Track) {
      EXPECT_NEAR(after.y_at(pointer.y()), before.y_at(pointer.y()), 1e-9);
      EXPECT_NEAR(after.pixels_per_x(), after.pixels_per_y(), 1e-9);
    }
    pan_plot(view, layout, pointer, pointer + QPointF(40, -25));
    layout = make_plot_layout(data, view, size);
    const PlotPanel panned = *layout.panel_of(kind);
    // The time or east value that was under the pointer must now be 40 pixels further right, as if
    // dragged along.
    EXPECT_NEAR(panned.x_at(pointer.x() + 40), after.x_at(pointer.x()), 1e-9);
    if (kind == PanelKind::Track) {
      EXPECT_NEAR(panned.y_at(pointer.y() - 25), after.y_at(pointer.y()), 1e-9);
    }
  }
  // The track and time panels have views of their own.
  EXPECT_FALSE(view.track_fitted);
  EXPECT_FALSE(view.time_fitted);
  fit_plot(view);
  EXPECT_TRUE(view.track_fitted && view.time_fitted);
}

TEST(PlotViewTest, ThePointerOnADotFindsItsEpoch) {
  TempDir dir;
  const std::string path = (dir / "known.pos").string();
  ASSERT_TRUE(write_known_file(path));
  PlotData data;
  ASSERT_EQ(load_plot_data(path, SolutionForm{}, data), PlotLoadResult::Loaded);
  const PlotLayout layout = make_plot_layout(data, PlotView{}, QSizeF(1000, 700));
  for (std::size_t i = 0; i < data.size(); ++i) {
    const PlotPanel* track = layout.panel_of(PanelKind::Track);
    const PlotPanel* north = layout.panel_of(PanelKind::North);
    // The shift of (2, -1) is about 2.2 pixels, still on the dot of radius 2.5 and well within the
    // default limit of 12.
    EXPECT_EQ(epoch_at(data, layout, track->to_pixel(data.east[i], data.north[i]) + QPointF(2, -1)),
              i);
    EXPECT_EQ(epoch_at(data, layout, north->to_pixel(data.time[i], data.north[i]) + QPointF(-1, 2)),
              i);
  }
  EXPECT_EQ(epoch_at(data, layout, QPointF(2, 2)), std::nullopt);  // the header
  // Epoch 5 of the fixture is second 208805 with offsets 60, 21, 5, quality 5 and 6 satellites.
  // This file has standard deviations, so here the text must show them.
  const std::string text = epoch_text(data, 5);
  EXPECT_NE(text.find("208805.000 s  Q=5 single  ns=6"), std::string::npos) << text;
  EXPECT_NE(text.find("E 60.0000 N 21.0000 U 5.0000 m"), std::string::npos) << text;
  EXPECT_NE(text.find("sdn "), std::string::npos) << text;
}

}  // namespace
}  // namespace kinepost
