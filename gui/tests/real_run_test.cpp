// The desktop program on real receiver data: Execute runs the driver to the
// end ("done", histories updated), Abort stops a long run, a driver error
// stays on the message line, and the viewer shows the result.
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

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

QString message_text(TMainForm& form) { return control<QLabel>(&form, "Message")->text(); }

// Counts the solution lines (not starting with "%") of a solution file.
int solution_lines(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return -1;
  int count = 0;
  while (!file.atEnd()) {
    const QByteArray line = file.readLine();
    if (!line.startsWith('%') && !line.trimmed().isEmpty()) ++count;
  }
  return count;
}

}  // namespace

class RealRunTest : public QObject {
  Q_OBJECT

  // The windows with the library's driver behind Execute.
  static void use_driver(TestWindows& w) { w.form().set_process_run(postprocess_files); }

 private slots:
  void initTestCase() { use_c_number_format(); }

  // Single mode on one hour of BAHR, the navigation file derived from the
  // rover name: "done", 120 solutions, the histories hold the names used.
  void single_run_ends_in_done() {
    const QString rover = data_path("C7_bahr_2004162_1h_nav/bahr1620.04o");
    if (rover.isEmpty()) QSKIP("receiver data not found: C7_bahr_2004162_1h_nav/bahr1620.04o");
    TestWindows w;
    use_driver(w);
    w.form().show();
    w.main<QComboBox>("PosMode")->setCurrentIndex(0);
    w.main<QComboBox>("InputFile1")->setEditText(rover);
    const QString output = w.file(QStringLiteral("bahr.pos"));
    w.main<QComboBox>("OutputFile")->setEditText(output);
    QTest::mouseClick(w.main<QPushButton>("BtnExec"), Qt::LeftButton);
    QCOMPARE(message_text(w.form()), QStringLiteral("done"));
    QCOMPARE(w.main<QPushButton>("BtnExec")->text(), QStringLiteral("E&xecute"));
    QCOMPARE(items_of(w.main<QComboBox>("InputFile1")), QStringList({rover}));
    QCOMPARE(items_of(w.main<QComboBox>("OutputFile")), QStringList({output}));
    QCOMPARE(w.main<QComboBox>("InputFile2")->count(), 0);  // the derived name is not added
    QVERIFY(w.main<QProgressBar>("Progress")->value() > 90);
    QCOMPARE(solution_lines(output), 120);

    // The viewer shows the file just written.
    QTest::mouseClick(w.main<QPushButton>("BtnView"), Qt::LeftButton);
    const QString shown = control<QPlainTextEdit>(&w.viewer(), "Text")->toPlainText();
    QVERIFY(shown.startsWith(QStringLiteral("% program   : kinepost ver.1.1")));
  }

  // Kinematic L1+L2 on the Aalborg pair, 8 m apart, the reference position
  // averaged by the driver and the navigation file derived from the rover
  // name: every one of the 23 epochs is fixed (Q = 1).
  void kinematic_pair_fixes_every_epoch() {
    const QString rover = data_path("A1_aalborg_8m_2001247/site247j.01o");
    const QString base = data_path("A1_aalborg_8m_2001247/site24~1.01o");
    if (rover.isEmpty() || base.isEmpty()) QSKIP("receiver data not found: A1_aalborg_8m_2001247");
    TestWindows w;
    use_driver(w);
    w.form().show();
    w.main<QComboBox>("PosMode")->setCurrentIndex(2);
    w.main<QComboBox>("Freq")->setCurrentIndex(1);
    w.main<QComboBox>("InputFile1")->setEditText(rover);
    w.main<QComboBox>("InputFile3")->setEditText(base);
    const QString output = w.file(QStringLiteral("aalborg.pos"));
    w.main<QComboBox>("OutputFile")->setEditText(output);
    w.form().BtnExecClick();
    QCOMPARE(message_text(w.form()), QStringLiteral("done"));
    QCOMPARE(items_of(w.main<QComboBox>("InputFile3")), QStringList({base}));
    QFile file(output);
    QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
    int fixed = 0, lines = 0;
    bool ref_pos_line = false;
    while (!file.atEnd()) {
      const QString line = QString::fromUtf8(file.readLine());
      if (line.startsWith(QLatin1String("% ref pos"))) ref_pos_line = true;
      if (line.startsWith(QLatin1Char('%'))) continue;
      const QStringList fields = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
      if (fields.size() < 6) continue;
      ++lines;
      if (fields[4] == QLatin1String("1")) ++fixed;
    }
    QVERIFY(ref_pos_line);
    QCOMPARE(lines, 23);
    QCOMPARE(fixed, 23);
  }

  // A driver error (no such rover file) stays red, histories unchanged.
  void driver_error_on_a_missing_file() {
    TestWindows w;
    use_driver(w);
    w.form().show();
    w.main<QComboBox>("PosMode")->setCurrentIndex(0);
    w.main<QComboBox>("InputFile1")->setEditText(w.file(QStringLiteral("missing.04o")));
    w.main<QComboBox>("OutputFile")->setEditText(w.file(QStringLiteral("out.pos")));
    w.form().BtnExecClick();
    QVERIFY2(message_text(w.form()).contains(QStringLiteral("error")),
             qPrintable(message_text(w.form())));
    QCOMPARE(control<QLabel>(&w.form(), "Message")->palette().color(QPalette::WindowText),
             QColor(Qt::red));
    QCOMPARE(w.main<QComboBox>("OutputFile")->count(), 0);
    QCOMPARE(w.main<QPushButton>("BtnExec")->text(), QStringLiteral("E&xecute"));
  }

  // A run that solves nothing (the navigation file of another day) shows
  // the driver's red message with its cause instead of "done".
  void no_solution_instead_of_done() {
    const QString rover = data_path("A1_aalborg_8m_2001247/site247j.01o");
    const QString nav = data_path("C7_bahr_2004162_1h_nav/bahr1620.04n");
    if (rover.isEmpty() || nav.isEmpty()) {
      QSKIP(
          "receiver data not found: A1_aalborg_8m_2001247/site247j.01o, "
          "C7_bahr_2004162_1h_nav/bahr1620.04n");
    }
    TestWindows w;
    use_driver(w);
    w.form().show();
    w.main<QComboBox>("PosMode")->setCurrentIndex(0);
    w.main<QComboBox>("InputFile1")->setEditText(rover);
    w.main<QComboBox>("InputFile2")->setEditText(nav);
    const QString output = w.file(QStringLiteral("none.pos"));
    w.main<QComboBox>("OutputFile")->setEditText(output);
    w.form().BtnExecClick();
    QCOMPARE(message_text(w.form()),
             QStringLiteral("error : no solution : no ephemeris within the validity window of the "
                            "observations"));
    QCOMPARE(control<QLabel>(&w.form(), "Message")->palette().color(QPalette::WindowText),
             QColor(Qt::red));
    QCOMPARE(solution_lines(output), 0);
  }

  // Abort clicked from a timer during a full day (2880 epochs of EBRE):
  // "aborted", the button back to "E&xecute", fewer solutions than epochs.
  void abort_a_full_day() {
    const QString rover = data_path("B1_ebre_bell_115km_2002030/ebre0300.02o");
    const QString nav = data_path("B1_ebre_bell_115km_2002030/brdc0300.02n");
    if (rover.isEmpty() || nav.isEmpty()) {
      QSKIP("receiver data not found: B1_ebre_bell_115km_2002030/ebre0300.02o, brdc0300.02n");
    }
    TestWindows w;
    use_driver(w);
    w.form().show();
    w.main<QComboBox>("PosMode")->setCurrentIndex(0);
    w.main<QComboBox>("InputFile1")->setEditText(rover);
    w.main<QComboBox>("InputFile2")->setEditText(nav);
    const QString output = w.file(QStringLiteral("ebre.pos"));
    w.main<QComboBox>("OutputFile")->setEditText(output);
    auto* exec = w.main<QPushButton>("BtnExec");
    auto* bar = w.main<QProgressBar>("Progress");
    int clicks = 0;
    QTimer clicker;
    QObject::connect(&clicker, &QTimer::timeout, [&] {
      // Abort once the run has reported some progress.
      if (clicks == 0 && exec->text() == QLatin1String("Abort") && bar->value() >= 1) {
        ++clicks;
        QTest::mouseClick(exec, Qt::LeftButton);
      }
    });
    clicker.start(0);  // every pass of the event loop, i.e. at every report_progress
    QTest::mouseClick(exec, Qt::LeftButton);
    clicker.stop();
    QCOMPARE(clicks, 1);
    QCOMPARE(message_text(w.form()), QStringLiteral("aborted"));
    QCOMPARE(exec->text(), QStringLiteral("E&xecute"));
    QVERIFY(exec->isEnabled());
    QCOMPARE(items_of(w.main<QComboBox>("OutputFile")), QStringList({output}));
    const int lines = solution_lines(output);
    QVERIFY2(lines >= 0 && lines < 2880, qPrintable(QString::number(lines)));
  }
};

QTEST_MAIN(RealRunTest)
#include "real_run_test.moc"
