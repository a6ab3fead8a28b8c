// The plot window on the file of a real run: Execute on an hour of BAHR in
// single mode, then Plot... shows its 120 epochs in the single solution's
// colour; the pointer on a dot shows that epoch's values, the wheel zooms,
// dragging pans, the ticks choose the plots and Open... reports a file
// that cannot be read.
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QWheelEvent>

#include "postproc/driver.hpp"
#include "support/data_dir.hpp"
#include "test_helpers.hpp"

using namespace kinepost;
using namespace kinepost::testing;

namespace {

QString data_path(const char* relative) {
  const auto path = kinepost::testing::data_file(relative);
  return path ? QString::fromStdString(path->string()) : QString();
}

// Pixels of the colour among the pixels of rect.
int pixels_of(const QImage& image, const QRectF& rect, const QColor& colour) {
  int n = 0;
  const QRect r = rect.toRect().intersected(image.rect());
  for (int y = r.top(); y <= r.bottom(); ++y) {
    for (int x = r.left(); x <= r.right(); ++x) n += image.pixelColor(x, y) == colour ? 1 : 0;
  }
  return n;
}

void move_pointer(QWidget* canvas, QPointF at, Qt::MouseButtons buttons = Qt::NoButton) {
  QMouseEvent move(QEvent::MouseMove, at, canvas->mapToGlobal(at), Qt::NoButton, buttons,
                   Qt::NoModifier);
  QApplication::sendEvent(canvas, &move);
}

}  // namespace

class PlotWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { use_c_number_format(); }

  void plots_the_solution_of_a_real_run() {
    const QString rover = data_path("C7_bahr_2004162_1h_nav/bahr1620.04o");
    if (rover.isEmpty()) QSKIP("receiver data not found: C7_bahr_2004162_1h_nav/bahr1620.04o");
    TestWindows w;
    w.form().set_process_run(postprocess_files);
    w.form().show();
    w.main<QComboBox>("PosMode")->setCurrentIndex(0);
    w.main<QComboBox>("InputFile1")->setEditText(rover);
    const QString output = w.file(QStringLiteral("bahr.pos"));
    w.main<QComboBox>("OutputFile")->setEditText(output);
    QTest::mouseClick(w.main<QPushButton>("BtnExec"), Qt::LeftButton);
    QCOMPARE(control<QLabel>(&w.form(), "Message")->text(), QStringLiteral("done"));

    QTest::mouseClick(w.main<QPushButton>("BtnPlot"), Qt::LeftButton);
    TPlotWindow& plot = w.plot();
    QVERIFY(plot.isVisible());
    QCOMPARE(plot.windowTitle(), output);
    QCOMPARE(plot.data().size(), std::size_t{120});
    QCOMPARE(plot.data().statistics, std::string("n=120 Q=5:120(100.0%) "));
    plot.resize(1000, 700);
    QApplication::processEvents();

    // Every panel shows red dots: the single solutions' colour.
    TPlotCanvas* canvas = plot.canvas();
    const QImage picture = canvas->grab().toImage();
    const PlotLayout layout = canvas->layout();
    QCOMPARE(layout.panels.size(), std::size_t{5});
    for (const PlotPanel& panel : layout.panels) {
      QVERIFY2(pixels_of(picture, panel.area, QColor(255, 0, 0)) > 100,
               qPrintable(QStringLiteral("panel %1").arg(static_cast<int>(panel.kind))));
      QCOMPARE(pixels_of(picture, panel.area, QColor(0, 255, 0)), 0);
    }

    // The pointer on epoch 40 in the up plot shows its values below.
    const PlotData& data = plot.data();
    const PlotPanel* up = layout.panel_of(PanelKind::Up);
    QVERIFY(up != nullptr);
    move_pointer(canvas, up->to_pixel(data.time[40], data.up[40]));
    QCOMPARE(canvas->hovered(), std::optional<std::size_t>(40));
    const QString hover = control<QLabel>(&plot, "Hover")->text();
    QCOMPARE(hover, QString::fromStdString(epoch_text(data, 40)));
    QVERIFY(hover.contains(QStringLiteral("Q=5 single")));
    QVERIFY(hover.contains(QStringLiteral("sdn ")));

    // Two notches of the wheel zoom the time axis about the pointer.
    const QPointF at = up->to_pixel(data.time[60], data.up[60]);
    const double span = up->x_max - up->x_min;
    QWheelEvent wheel(at, canvas->mapToGlobal(at), QPoint(), QPoint(0, 240), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(canvas, &wheel);
    const PlotPanel zoomed = *canvas->layout().panel_of(PanelKind::Up);
    QVERIFY(std::fabs((zoomed.x_max - zoomed.x_min) - span / 1.5625) < 1e-6);
    QVERIFY(std::fabs(zoomed.x_at(at.x()) - up->x_at(at.x())) < 1e-6);

    // Dragging 100 pixels to the right shows earlier times.
    QMouseEvent press(QEvent::MouseButtonPress, at, canvas->mapToGlobal(at), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(canvas, &press);
    move_pointer(canvas, at + QPointF(100, 0), Qt::LeftButton);
    QMouseEvent release(QEvent::MouseButtonRelease, at + QPointF(100, 0), canvas->mapToGlobal(at),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(canvas, &release);
    const PlotPanel panned = *canvas->layout().panel_of(PanelKind::Up);
    QVERIFY(std::fabs(panned.x_min - (zoomed.x_min - 100.0 / zoomed.pixels_per_x())) < 1e-6);

    // Fit shows everything again; untick the track and the satellites.
    QTest::mouseClick(control<QPushButton>(&plot, "BtnFit"), Qt::LeftButton);
    QVERIFY(canvas->view().time_fitted && canvas->view().track_fitted);
    control<QCheckBox>(&plot, "KindTrack")->setChecked(false);
    control<QCheckBox>(&plot, "KindSatellites")->setChecked(false);
    const PlotLayout three = canvas->layout();
    QCOMPARE(three.panels.size(), std::size_t{3});
    QVERIFY(three.panel_of(PanelKind::Track) == nullptr);
    QCOMPARE(three.panels.front().area.left(), 64.0);  // the time plots take the whole width

    // Open... on a file that is not there: the message, the plots stay.
    w.log.file_answer = w.file(QStringLiteral("missing.pos"));
    QTest::mouseClick(control<QPushButton>(&plot, "BtnOpen"), Qt::LeftButton);
    QCOMPARE(control<QLabel>(&plot, "Message")->text(),
             QStringLiteral("position file open error : ") + w.file(QStringLiteral("missing.pos")));
    QCOMPARE(plot.data().size(), std::size_t{120});
  }

  // Plot... with an output name that is no file: the error in the window.
  void plot_of_a_missing_file_reports_it() {
    TestWindows w;
    w.form().show();
    const QString output = w.file(QStringLiteral("none.pos"));
    w.main<QComboBox>("OutputFile")->setEditText(output);
    QTest::mouseClick(w.main<QPushButton>("BtnPlot"), Qt::LeftButton);
    QVERIFY(w.plot().isVisible());
    QCOMPARE(control<QLabel>(&w.plot(), "Message")->text(),
             QStringLiteral("position file open error : ") + output);
    QVERIFY(w.plot().data().empty());
  }
};

QTEST_MAIN(PlotWindowTest)
#include "plot_window_test.moc"
