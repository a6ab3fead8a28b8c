// kinepost-screenshots: renders the program's windows to PNG files, for
// review of their look (scripts/screenshots.sh runs it offscreen).
//   kinepost-screenshots OUTPUT_DIR [ROVER_OBS [PLOT_SOLUTION]]
// With a rover observation file, a single-mode run on it fills the main
// window's message line and progress bar and the viewer shows its result;
// the plot window shows PLOT_SOLUTION when given, else that result.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QTemporaryDir>
#include <cstdio>

#include "gui/windows.hpp"

namespace {

bool save(QWidget& window, const QDir& dir, const char* name) {
  const QString path = dir.filePath(QString::fromLatin1(name));
  if (!window.grab().save(path, "PNG")) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return false;
  }
  std::printf("%s\n", qPrintable(path));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("KINEPOST"));
  kinepost::use_c_number_format();
  if (argc < 2) {
    std::fprintf(stderr, "usage: kinepost-screenshots OUTPUT_DIR [ROVER_OBS]\n");
    return 2;
  }
  // Absolute: the working folder changes below.
  const QDir out(QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath());
  const QString plot_source =
      argc >= 4 ? QFileInfo(QString::fromLocal8Bit(argv[3])).absoluteFilePath() : QString();
  // A settings file of its own: the user's settings are neither read nor
  // changed.
  QTemporaryDir scratch;
  kinepost::KinepostWindows windows(scratch.filePath(QStringLiteral("kinepost.ini")));
  auto& form = windows.main_form;
  form.show();

  if (argc >= 3) {
    form.findChild<QComboBox*>(QStringLiteral("PosMode"))->setCurrentIndex(0);
    form.findChild<QComboBox*>(QStringLiteral("InputFile1"))
        ->setEditText(QString::fromLocal8Bit(argv[2]));
    // A relative output name in the scratch folder keeps temporary folder
    // names out of the pictures.
    QDir::setCurrent(scratch.path());
    form.findChild<QComboBox*>(QStringLiteral("OutputFile"))
        ->setEditText(QStringLiteral("bahr1620.pos"));
    form.BtnExecClick();
    form.BtnViewClick();
    form.BtnPlotClick();
    if (argc >= 4) {
      // A copy under its own name in the scratch folder: the caption shows
      // the name alone.
      const QString name = QFileInfo(plot_source).fileName();
      QFile::copy(plot_source, name);
      windows.plot_window.LoadSolutionFile(name, kinepost::SolutionForm{});
    }
    // The pointer on an epoch in the middle of the first time plot shows
    // its values below the plots.
    windows.plot_window.resize(1100, 700);
    QApplication::processEvents();
    auto* canvas = windows.plot_window.canvas();
    const kinepost::PlotLayout layout = canvas->layout();
    if (const auto* panel = layout.panel_of(kinepost::PanelKind::Up)) {
      const auto& data = windows.plot_window.data();
      const std::size_t middle = data.size() / 2;
      if (middle < data.size()) {
        const QPointF at = panel->to_pixel(data.time[middle], data.up[middle]);
        QMouseEvent move(QEvent::MouseMove, at, canvas->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(canvas, &move);
      }
    }
  } else {
    windows.text_viewer.show();
  }
  windows.conv_dialog.show();
  QApplication::processEvents();

  const bool ok = save(form, out, "main-window.png") &&
                  save(windows.conv_dialog, out, "kml-dialog.png") &&
                  save(windows.text_viewer, out, "text-viewer.png") &&
                  (argc < 3 || save(windows.plot_window, out, "plot-window.png"));
  return ok ? 0 : 1;
}
