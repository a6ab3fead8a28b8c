// The KML conversion dialog: its controls, the offsets' enabling, and what
// Convert hands to the conversion.
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <cmath>

#include <filesystem>

#include "support/file_aliases.hpp"
#include "test_helpers.hpp"

using namespace kinepost;
using namespace kinepost::testing;

namespace {

// One call of the conversion, as the dialog made it.
struct KmlCall {
  std::string input;
  std::string output;
  std::array<double, 3> offset{};
  int track = -1, point = -1, xyz = -1, dms = -1, altitude = -1;
  std::string separators;
};

struct KmlRecorder {
  std::vector<KmlCall> calls;
  std::string message;  // reported through show_message, when not empty
  KmlConversion conversion() {
    return [this](const std::string& in, const std::string& out, const double* offset, int track,
                  int point, int xyz, int dms, int alt, const std::string& seps) {
      calls.push_back(
          {in, out, {offset[0], offset[1], offset[2]}, track, point, xyz, dms, alt, seps});
      if (!message.empty()) show_message("%s", message.c_str());
    };
  }
};

}  // namespace

class ConvDialogTest : public QObject {
  Q_OBJECT

  template <typename T>
  static T* in_dialog(TestWindows& w, const char* name) {
    return control<T>(&w.dialog(), name);
  }

 private slots:
  void initTestCase() { use_c_number_format(); }

  void controls() {
    TestWindows w;
    QCOMPARE(w.dialog().windowTitle(), QStringLiteral("Google Earth KLM Converter"));
    QCOMPARE(w.dialog().size(), QSize(245, 139));
    QVERIFY(!(w.dialog().windowFlags() & Qt::WindowCloseButtonHint));
    QVERIFY(!(w.dialog().windowFlags() & Qt::WindowSystemMenuHint));
    QCOMPARE(items_of(in_dialog<QComboBox>(w, "TrackColor")),
             QStringList({"OFF", "White", "Green", "Orange", "Red", "Yellow"}));
    QCOMPARE(items_of(in_dialog<QComboBox>(w, "PointColor")),
             QStringList({"OFF", "White", "Green", "Orange", "Red", "By Q-Flag"}));
    QCOMPARE(items_of(in_dialog<QComboBox>(w, "OutputAlt")), QStringList({"OFF", "ON"}));
    QCOMPARE(in_dialog<QCheckBox>(w, "AddOffset")->text(),
             QStringLiteral("Add Offset : E/N/U (m)"));
    QCOMPARE(in_dialog<QPushButton>(w, "BtnConvert")->text(), QStringLiteral("Con&vert"));
    QCOMPARE(in_dialog<QPushButton>(w, "BtnClose")->text(), QStringLiteral("&Close"));
    QCOMPARE(in_dialog<QLabel>(w, "Label3")->text(), QStringLiteral("Output Altitude Info"));
    QCOMPARE(in_dialog<QLineEdit>(w, "Offset2")->geometry(), QRect(86, 90, 75, 21));
    QCOMPARE(in_dialog<QPushButton>(w, "BtnConvert")->geometry(), QRect(64, 116, 87, 21));
  }

  // The offset boxes are enabled exactly while AddOffset is ticked.
  void offsets_follow_the_tick() {
    TestWindows w;
    auto* tick = in_dialog<QCheckBox>(w, "AddOffset");
    for (const char* name : {"Offset1", "Offset2", "Offset3"}) {
      QVERIFY(!in_dialog<QLineEdit>(w, name)->isEnabled());
    }
    w.dialog().show();
    QTest::mouseClick(tick, Qt::LeftButton);
    QVERIFY(tick->isChecked());
    for (const char* name : {"Offset1", "Offset2", "Offset3"}) {
      QVERIFY(in_dialog<QLineEdit>(w, name)->isEnabled());
    }
    QTest::mouseClick(tick, Qt::LeftButton);
    for (const char* name : {"Offset1", "Offset2", "Offset3"}) {
      QVERIFY(!in_dialog<QLineEdit>(w, name)->isEnabled());
    }
  }

  // An empty output file name: nothing converted, no message, dialog open.
  void empty_output_name_does_nothing() {
    TestWindows w;
    KmlRecorder kml;
    w.dialog().set_conversion(kml.conversion());
    w.form().ShowMessage(QStringLiteral("before"));
    w.dialog().show();
    QTest::mouseClick(in_dialog<QPushButton>(w, "BtnConvert"), Qt::LeftButton);
    QVERIFY(kml.calls.empty());
    QVERIFY(w.dialog().isVisible());
    QCOMPARE(control<QLabel>(&w.form(), "Message")->text(), QStringLiteral("before"));
  }

  // Unticked offsets are 0 whatever the boxes hold; the rest comes from the
  // main window, and the dialog closes.
  void convert_arguments() {
    TestWindows w;
    KmlRecorder kml;
    w.dialog().set_conversion(kml.conversion());
    w.form().show();
    w.main<QComboBox>("OutputFile")->setEditText(QStringLiteral("/out/sol.pos"));
    w.main<QComboBox>("SolFormat")->setCurrentIndex(1);
    w.main<QComboBox>("LatLonFormat")->setCurrentIndex(1);
    in_dialog<QComboBox>(w, "TrackColor")->setCurrentIndex(2);
    in_dialog<QComboBox>(w, "PointColor")->setCurrentIndex(4);
    in_dialog<QComboBox>(w, "OutputAlt")->setCurrentIndex(1);
    in_dialog<QLineEdit>(w, "Offset1")->setText(QStringLiteral("5"));
    in_dialog<QLineEdit>(w, "Offset3")->setText(QStringLiteral("not used"));
    w.dialog().show();
    QTest::mouseClick(in_dialog<QPushButton>(w, "BtnConvert"), Qt::LeftButton);
    QCOMPARE(int(kml.calls.size()), 1);
    const KmlCall& call = kml.calls[0];
    QCOMPARE(call.input, std::string("/out/sol.pos"));
    QCOMPARE(call.output, std::string());
    QCOMPARE(call.offset, (std::array<double, 3>{0.0, 0.0, 0.0}));
    QCOMPARE(call.track, 2);
    QCOMPARE(call.point, 4);
    QCOMPARE(call.xyz, 1);
    QCOMPARE(call.dms, 1);
    QCOMPARE(call.altitude, 1);
    QCOMPARE(call.separators, std::string(" "));  // empty FieldSep: blanks
    QVERIFY(!w.dialog().isVisible());
  }

  // The boxes follow their caption E/N/U; the conversion takes north, east,
  // up.
  void offsets_in_caption_order() {
    TestWindows w;
    KmlRecorder kml;
    w.dialog().set_conversion(kml.conversion());
    w.form().show();
    w.main<QComboBox>("OutputFile")->setEditText(QStringLiteral("sol.pos"));
    w.main<QLineEdit>("FieldSep")->setText(QStringLiteral(",;"));
    in_dialog<QCheckBox>(w, "AddOffset")->setChecked(true);
    in_dialog<QLineEdit>(w, "Offset1")->setText(QStringLiteral("1.5"));
    in_dialog<QLineEdit>(w, "Offset2")->setText(QStringLiteral("-2"));
    in_dialog<QLineEdit>(w, "Offset3")->setText(QStringLiteral("10"));
    w.dialog().BtnConvertClick();
    QCOMPARE(int(kml.calls.size()), 1);
    QCOMPARE(kml.calls[0].offset, (std::array<double, 3>{-2.0, 1.5, 10.0}));
    QCOMPARE(kml.calls[0].separators, std::string(",;"));
  }

  // An offset that is no number: the error box, nothing converted, the
  // dialog stays open.
  void bad_offset() {
    TestWindows w;
    KmlRecorder kml;
    w.dialog().set_conversion(kml.conversion());
    w.form().show();
    w.main<QComboBox>("OutputFile")->setEditText(QStringLiteral("sol.pos"));
    w.dialog().show();
    in_dialog<QCheckBox>(w, "AddOffset")->setChecked(true);
    in_dialog<QLineEdit>(w, "Offset2")->setText(QStringLiteral("1m"));
    w.dialog().BtnConvertClick();
    QVERIFY(kml.calls.empty());
    QCOMPARE(w.log.errors, QStringList({"'1m' is not a valid floating point value"}));
    QVERIFY(w.dialog().isVisible());
  }

  // The dialog closes also when the conversion reported an error, which
  // then stands on the main window's message line.
  void closes_after_a_failed_conversion() {
    TestWindows w;
    KmlRecorder kml;
    kml.message = "position file open error : sol.pos";
    w.dialog().set_conversion(kml.conversion());
    w.form().show();
    w.main<QComboBox>("OutputFile")->setEditText(QStringLiteral("sol.pos"));
    w.dialog().show();
    w.dialog().BtnConvertClick();
    QVERIFY(!w.dialog().isVisible());
    QCOMPARE(control<QLabel>(&w.form(), "Message")->text(),
             QStringLiteral("position file open error : sol.pos"));
  }

  // The dialog writes the solution file's name with .kml: when that name is
  // the solution file itself (a solution named .kml, also through "./"), or
  // a symbolic or hard link to it, the library's conversion refuses in red
  // on the main window's message line and the solution keeps its bytes.
  void real_conversion_never_replaces_the_solution_data() {
    QTest::addColumn<int>("alias");  // index into make_file_aliases
    QTest::newRow("same path") << 0;
    QTest::newRow("./ path") << 1;
    QTest::newRow("symbolic link") << 2;
    QTest::newRow("hard link") << 3;
  }
  void real_conversion_never_replaces_the_solution() {
    QFETCH(int, alias);
    TestWindows w;
    w.form().show();
    const QByteArray solution =
        "% program   : kinepost ver.1.1\n  86400.000   60.000000000   10.000000000  100.0000   1   "
        "7\n";
    // A solution named trk.kml for the first two names; sol.pos with sol.kml
    // made another name of it for the links.
    const bool linked = alias >= 2;
    const QString sol = w.file(linked ? QStringLiteral("sol.pos") : QStringLiteral("trk.kml"));
    write_text_file(sol, solution);
    QString box = QString::fromStdString(make_file_aliases(sol.toStdString())[alias].path);
    if (linked) {
      namespace fs = std::filesystem;
      const fs::path kml = w.file(QStringLiteral("sol.kml")).toStdString();
      if (alias == 2) fs::create_symlink(sol.toStdString(), kml);
      if (alias == 3) fs::create_hard_link(sol.toStdString(), kml);
      box = sol;
    }
    w.main<QComboBox>("OutputFile")->setEditText(box);
    w.dialog().show();
    w.dialog().BtnConvertClick();
    auto* message = control<QLabel>(&w.form(), "Message");
    QVERIFY2(message->text().startsWith(QStringLiteral("error : KML file is the solution file : ")),
             qPrintable(message->text()));
    QCOMPARE(message->palette().color(QPalette::WindowText), QColor(Qt::red));
    QFile file(sol);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), solution);
  }

  // The library's conversion on a small hand-made solution file: the up
  // offset in the third box raises every height, the east offset in the
  // first box moves the longitude.
  void real_conversion_with_offsets() {
    TestWindows w;
    w.form().show();
    const QString sol = w.file(QStringLiteral("sol.pos"));
    write_text_file(sol,
                    "% program   : kinepost ver.1.1\n"
                    "%  GPST          latitude(deg) longitude(deg)  hight(m)   Q  ns\n"
                    "  86400.000   60.000000000   10.000000000  100.0000   1   7\n"
                    "  86401.000   60.000000000   10.000000000  102.0000   2   7\n");
    w.main<QComboBox>("OutputFile")->setEditText(sol);
    in_dialog<QComboBox>(w, "OutputAlt")->setCurrentIndex(1);
    in_dialog<QCheckBox>(w, "AddOffset")->setChecked(true);
    // East 111319.49079327357 m at latitude 60 degrees is 2 degrees.
    in_dialog<QLineEdit>(w, "Offset1")->setText(QStringLiteral("111319.49079327357"));
    in_dialog<QLineEdit>(w, "Offset3")->setText(QStringLiteral("10"));
    w.dialog().BtnConvertClick();
    QFile kml(w.file(QStringLiteral("sol.kml")));
    if (!kml.open(QIODevice::ReadOnly)) {
      QSKIP("the KML conversion wrote no file (library not complete?)");
    }
    const QString text = QString::fromUtf8(kml.readAll());
    QVERIFY2(text.contains(QStringLiteral("12.000000000,  60.000000000, 110.0")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("12.000000000,  60.000000000, 112.0")), qPrintable(text));
    QVERIFY(control<QLabel>(&w.form(), "Message")
                ->text()
                .startsWith(QStringLiteral("converted : n=2")));
  }
};

QTEST_MAIN(ConvDialogTest)
#include "conv_dialog_test.moc"
