// kinepost-screenshots: renders the program's three windows to PNG files,
// for review of their look (scripts/screenshots.sh runs it offscreen).
//   kinepost-screenshots OUTPUT_DIR [ROVER_OBS]
// With a rover observation file, a single-mode run on it fills the main
// window's message line and progress bar and the viewer shows its result.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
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
  } else {
    windows.text_viewer.show();
  }
  windows.conv_dialog.show();
  QApplication::processEvents();

  const bool ok = save(form, out, "main-window.png") &&
                  save(windows.conv_dialog, out, "kml-dialog.png") &&
                  save(windows.text_viewer, out, "text-viewer.png");
  return ok ? 0 : 1;
}
