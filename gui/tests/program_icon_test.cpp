// The program icon: built into the program, shown by every window, and the
// same drawing as the icon installed for the desktop menu.
#include <QApplication>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include "gui/windows.hpp"

using namespace kinepost;

class ProgramIconTest : public QObject {
  Q_OBJECT

 private slots:
  void windows_show_the_icon() {
    use_program_icon();
    QTemporaryDir dir;
    KinepostWindows windows(dir.filePath(QStringLiteral("kinepost.ini")));
    windows.main_form.show();
    const QIcon icon = windows.main_form.windowIcon();
    QVERIFY(!icon.isNull());
    const QImage image = icon.pixmap(QSize(64, 64)).toImage();
    QCOMPARE(image.size(), QSize(64, 64));
    // The rounded blue square of the drawing fills the middle of the icon
    // (SVG rendering needs Qt's SVG module at run time).
    const QColor centre = image.pixelColor(32, 24);
    QVERIFY2(centre.blue() > 100 && centre.red() < 100,
             qPrintable(QStringLiteral("centre pixel %1").arg(centre.name())));
    QCOMPARE(windows.conv_dialog.windowIcon().cacheKey(), icon.cacheKey());
  }

  void same_drawing_as_installed() {
    QFile built(QStringLiteral(":/kinepost.svg"));
    QFile installed(QStringLiteral(KINEPOST_SOURCE_DIR "/packaging/kinepost.svg"));
    QVERIFY(built.open(QIODevice::ReadOnly));
    QVERIFY(installed.open(QIODevice::ReadOnly));
    QCOMPARE(built.readAll(), installed.readAll());
  }
};

QTEST_MAIN(ProgramIconTest)
#include "program_icon_test.moc"
