// The main window: its controls, enabling rules, Execute handler, the two
// user-feedback functions, the reference-type conversions and the file
// buttons, driven with a stand-in for the processing run.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "common/geodesy.hpp"
#include "support/file_aliases.hpp"
#include "test_helpers.hpp"

using namespace kinepost;
using namespace kinepost::testing;

// QTest stores each table value as a QVariant, so a column type has to be known to the metatype
// system. control_places_data uses QRect for its geometry column.
Q_DECLARE_METATYPE(QRect)

namespace {

// The two message colours the tests expect: red for refusals and library errors, blue for the
// rest. They are QColor objects because QCOMPARE wants both sides of the same type and
// message_colour returns a QColor.
const QColor kRed(Qt::red);
const QColor kBlue(Qt::blue);

// Takes the colour from the label's palette, not from painted pixels, so it also works on a window
// that was never shown, as in show_message_colours. WindowText is the role a QLabel draws its text
// with.
QColor message_colour(TMainForm& form) {
  return control<QLabel>(&form, "Message")->palette().color(QPalette::WindowText);
}

QString message_text(TMainForm& form) { return control<QLabel>(&form, "Message")->text(); }

// Geodetic (deg, deg, m) to ECEF (m) on WGS84, in closed form, as a check of
// the window's conversion independent of the library's code.
std::array<double, 3> closed_form_ecef(double lat_deg, double lon_deg, double h) {
  const double a = 6378137.0;
  const double f = 1.0 / 298.257223563;
  // The first eccentricity squared, about 0.00669438.
  const double e2 = f * (2.0 - f);
  const double lat = lat_deg * M_PI / 180.0;
  const double lon = lon_deg * M_PI / 180.0;
  // The radius of curvature in the prime vertical: equal to a on the equator, where sin(lat) is 0,
  // and a / sqrt(1 - e2), about 6399593.6 m, at the poles.
  const double n = a / std::sqrt(1.0 - e2 * std::sin(lat) * std::sin(lat));
  // Only z scales n by (1 - e2). At latitude 90 and height 0 this gives 6399593.6 * 0.99330562,
  // about 6356752.3 m, which is the polar semi-axis of the ellipsoid.
  return {(n + h) * std::cos(lat) * std::cos(lon), (n + h) * std::cos(lat) * std::sin(lon),
          (n * (1.0 - e2) + h) * std::sin(lat)};
}

// A window ready for Execute in single mode: rover and output named, the
// output file not yet existing.
void prepare_single_run(TestWindows& w) {
  w.form().show();
  // Tests of other modes change this index after the call. Rover and output then stay filled, and
  // a relative mode lacks only its reference file.
  w.main<QComboBox>("PosMode")->setCurrentIndex(0);
  // The file need not exist: tests such as derived_navigation_name expect the run to go ahead with
  // this name.
  w.main<QComboBox>("InputFile1")->setEditText(QStringLiteral("/data/site0790.07o"));
  w.main<QComboBox>("OutputFile")->setEditText(w.file(QStringLiteral("out.pos")));
}

}  // namespace

// The tests build a TestWindows of their own, so recorded calls, prepared answers and control
// states do not leak from one test or table row into the next. A slot ending in _data only fills
// the table; QTest then calls the slot without that ending once per row. Tests with a long run act
// on the window from inside the run, through a timer or through during_run, because BtnExecClick
// returns only when the run has ended.
class MainFormTest : public QObject {
  Q_OBJECT

 private slots:
  // QTest calls this slot once before the tests. The number texts use a decimal point and the
  // "50,6" row expects a refusal, so the number format must be settled before a window is built,
  // whatever the locale of the machine.
  void initTestCase() { use_c_number_format(); }

  // ---- controls

  void window_frame() {
    TestWindows w;
    QCOMPARE(w.form().windowTitle(), QStringLiteral("KINEPOST ver.1.1"));
    // The laid-out 419 x 330 and the systems row under the buttons.
    QCOMPARE(w.form().size(), QSize(419, 352));
    // Equal minimum and maximum sizes keep the user from resizing the window, whose controls stand
    // at the fixed places checked in control_places.
    QCOMPARE(w.form().minimumSize(), w.form().maximumSize());
    // QFont::pixelSize is -1 for a font set in points, so this also requires a size in pixels, the
    // unit of the layout, which does not change with the screen's resolution setting.
    QCOMPARE(w.form().font().pixelSize(), 11);
    QVERIFY(!(w.form().windowFlags() & Qt::WindowMaximizeButtonHint));
  }

  // Places are relative to each control's parent, as QWidget::geometry gives them, so rows with
  // similar coordinates can lie far apart in the window. The caption column is compared only for
  // buttons and group boxes and stays empty for the other kinds.
  void control_places_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("caption");
    QTest::newRow("PosMode") << "PosMode"
                             << "QComboBox" << QRect(102, 5, 99, 21) << "";
    QTest::newRow("ElMask") << "ElMask"
                            << "QLineEdit" << QRect(310, 6, 99, 21) << "";
    QTest::newRow("InstAR") << "InstAR"
                            << "QComboBox" << QRect(310, 49, 99, 21) << "";
    QTest::newRow("GroupBox3") << "GroupBox3"
                               << "QGroupBox" << QRect(4, 76, 411, 39) << "";
    QTest::newRow("RefPos") << "RefPos"
                            << "QCheckBox" << QRect(6, -2, 135, 17) << "Reference Position : ";
    QTest::newRow("RefType1") << "RefType1"
                              << "QRadioButton" << QRect(136, -2, 135, 17)
                              << "Lat/Lon/Height (deg/m)";
    QTest::newRow("RefType2") << "RefType2"
                              << "QRadioButton" << QRect(270, -2, 99, 17) << "X/Y/Z-ECEF (m)";
    QTest::newRow("RefPos3") << "RefPos3"
                             << "QLineEdit" << QRect(274, 14, 131, 21) << "";
    QTest::newRow("GroupBox1") << "GroupBox1"
                               << "QGroupBox" << QRect(4, 115, 411, 82)
                               << "Inputs : Rover OBS/NAV/Ref OBS RINEX";
    QTest::newRow("InputFile2") << "InputFile2"
                                << "QComboBox" << QRect(6, 36, 383, 21) << "";
    QTest::newRow("BtnInputFile3") << "BtnInputFile3"
                                   << "QPushButton" << QRect(389, 58, 16, 19) << "...";
    QTest::newRow("GroupBox2") << "GroupBox2"
                               << "QGroupBox" << QRect(4, 196, 411, 81) << "Output";
    QTest::newRow("FieldSep") << "FieldSep"
                              << "QLineEdit" << QRect(306, 32, 99, 21) << "";
    QTest::newRow("OutputFile") << "OutputFile"
                                << "QComboBox" << QRect(6, 56, 383, 21) << "";
    QTest::newRow("Panel2") << "Panel2"
                            << "QFrame" << QRect(0, 277, 419, 30) << "";
    QTest::newRow("Message") << "Message"
                             << "QLabel" << QRect(1, 1, 417, 20) << "";
    QTest::newRow("Progress") << "Progress"
                              << "QProgressBar" << QRect(4, 22, 411, 7) << "";
    QTest::newRow("BtnToKML") << "BtnToKML"
                              << "QPushButton" << QRect(12, 308, 85, 21) << "To &KML...";
    QTest::newRow("BtnView") << "BtnView"
                             << "QPushButton" << QRect(98, 308, 87, 21) << "&View...";
    QTest::newRow("BtnExec") << "BtnExec"
                             << "QPushButton" << QRect(234, 308, 87, 21) << "E&xecute";
    QTest::newRow("BtnExit") << "BtnExit"
                             << "QPushButton" << QRect(322, 308, 87, 21) << "&Exit";
  }
  void control_places() {
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(QRect, geometry);
    QFETCH(QString, caption);
    TestWindows w;
    // Searches the whole tree below the window by object name, so a name must be unique in it. The
    // check that follows ends the test before a null pointer could be used.
    auto* widget = w.form().findChild<QWidget*>(name);
    QVERIFY(widget);
    // className gives the most derived class that has its own Q_OBJECT, so replacing a control by
    // such a subclass fails here even if it looks and behaves the same.
    QCOMPARE(QString::fromLatin1(widget->metaObject()->className()), kind);
    // The laid-out geometry holds where the text fits the font in use; a
    // control whose text needs more room keeps its row and height and is
    // just as wide as its text.
    const bool radio_or_check = kind == QLatin1String("QRadioButton") ||
                                kind == QLatin1String("QCheckBox");
    // RefType1 is laid out 135 px wide. With a size hint of 128 the exact rectangle is required;
    // with a hint of 150 the row and height must still hold, the width must be 150, and x may
    // differ from 136 by up to 10.
    if (!radio_or_check || widget->sizeHint().width() <= geometry.width()) {
      QCOMPARE(widget->geometry(), geometry);
    } else {
      QCOMPARE(widget->y(), geometry.y());
      QCOMPARE(widget->height(), geometry.height());
      QCOMPARE(widget->width(), widget->sizeHint().width());
      QVERIFY(std::abs(widget->x() - geometry.x()) <= 10);
    }
    // Check boxes and radio buttons are QAbstractButtons too. text() keeps the "&", so the
    // shortcut letter of a caption such as "E&xecute" is part of the comparison.
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) QCOMPARE(button->text(), caption);
    if (auto* group = qobject_cast<QGroupBox*>(widget)) QCOMPARE(group->title(), caption);
  }

  // With whatever face stands in for Tahoma, no list, label, check box or
  // radio button is narrower than its text, and the texts of neighbours in
  // one row never run into each other; every control stays inside its
  // parent. Checked in both windows, with every list item shown in turn.
  void texts_fit_their_controls() {
    TestWindows w;
    w.form().show();
    w.dialog().show();
    // The casts give both windows one element type, which a braced list in a range-for needs.
    for (QWidget* window : {static_cast<QWidget*>(&w.form()), static_cast<QWidget*>(&w.dialog())}) {
      QList<QWidget*> texts;
      for (QWidget* c : window->findChildren<QWidget*>()) {
        // Editable boxes are left out: they hold file names of any length and can scroll, so a
        // text wider than the box is normal there.
        const bool list = qobject_cast<QComboBox*>(c) && !qobject_cast<QComboBox*>(c)->isEditable();
        if (list || qobject_cast<QLabel*>(c) || qobject_cast<QCheckBox*>(c) ||
            qobject_cast<QRadioButton*>(c)) {
          // The message line is left out as well, since it may hold up to 1023 characters, more
          // than its width can show.
          if (c->objectName() != QLatin1String("Message")) texts.append(c);
        }
      }
      for (QWidget* c : texts) {
        // By default a combo box computes its size hint from its widest item, so one comparison
        // covers the whole list without selecting each entry.
        QVERIFY2(c->sizeHint().width() <= c->width(),
                 qPrintable(QStringLiteral("%1 needs %2 px, has %3")
                                .arg(c->objectName())
                                .arg(c->sizeHint().width())
                                .arg(c->width())));
        // Tests a strip one pixel high with y raised to at least 0, which makes this a check of
        // left and right edges only. Controls on a group's title line, such as RefPos with y = -2,
        // would fail a test of the full rectangle.
        QVERIFY2(c->parentWidget()->rect().contains(
                     QRect(c->x(), std::max(c->y(), 0), c->width(), 1)),
                 qPrintable(c->objectName()));
        for (QWidget* other : texts) {
          // Coordinates can be compared only between children of the same parent.
          if (other == c || other->parentWidget() != c->parentWidget()) continue;
          // Uses the width the text needs instead of the width laid out. RefPos covers x 6 to 140
          // and RefType1 starts at 136, so their full rectangles overlap; a RefPos that needs 120
          // px ends at 125 and passes.
          const QRect a(c->x(), c->y(), c->sizeHint().width(), c->height());
          const QRect b(other->x(), other->y(), other->sizeHint().width(), other->height());
          QVERIFY2(!a.intersects(b), qPrintable(c->objectName() + QLatin1String(" runs into ") +
                                                other->objectName()));
        }
      }
    }
  }

  // The order of the items matters as much as their texts: options_from_controls expects mode and
  // solution type to equal the chosen index, and the settings file stores the index. Reordering a
  // list would therefore change the meaning of saved settings.
  void lists_and_initial_state() {
    TestWindows w;
    QCOMPARE(items_of(w.main<QComboBox>("PosMode")),
             QStringList({"Single", "DGPS", "Kinematic", "Static"}));
    QCOMPARE(items_of(w.main<QComboBox>("Freq")), QStringList({"L1", "L1+L2"}));
    QCOMPARE(items_of(w.main<QComboBox>("Solution")),
             QStringList({"Forward", "Backward", "Combined"}));
    QCOMPARE(items_of(w.main<QComboBox>("InstAR")), QStringList({"OFF", "ON"}));
    QCOMPARE(items_of(w.main<QComboBox>("TimeFormat")),
             QStringList({"ssssss.ss GPST", "hh:mm:ss GPST", "hh:mm:ss UTC"}));
    QCOMPARE(items_of(w.main<QComboBox>("SolFormat")),
             QStringList({"Lat/Lon/Height", "X/Y/Z-ECEF", "NMEA0183 GGA"}));
    QCOMPARE(items_of(w.main<QComboBox>("LatLonFormat")),
             QStringList({"ddd.ddddddd", "ddd mm ss.sss"}));
    // These lists are used by index, so free text must be impossible. The file boxes below are the
    // opposite: names are typed into them and their items serve as history.
    for (const char* name :
         {"PosMode", "Freq", "Solution", "InstAR", "TimeFormat", "SolFormat", "LatLonFormat"}) {
      QVERIFY2(!w.main<QComboBox>(name)->isEditable(), name);
    }
    for (const char* name : {"InputFile1", "InputFile2", "InputFile3", "OutputFile"}) {
      QVERIFY2(w.main<QComboBox>(name)->isEditable(), name);
    }
    // Before the settings are loaded: the controls' own initial items.
    QCOMPARE(w.main<QComboBox>("PosMode")->currentIndex(), 0);
    QCOMPARE(w.main<QComboBox>("Freq")->currentIndex(), 1);
    QCOMPARE(w.main<QLineEdit>("ValidThresAR")->text(), QStringLiteral("3"));
    QCOMPARE(w.main<QProgressBar>("Progress")->value(), 0);
    QCOMPARE(message_colour(w.form()), kBlue);
  }

  // ---- enabling rules

  void enabling_rules_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("solution");
    QTest::addColumn<bool>("refpos");
    QTest::addColumn<int>("format");
    const char* modes[] = {"single", "dgps", "kinematic", "static"};
    const char* solutions[] = {"forward", "backward", "combined"};
    const char* formats[] = {"llh", "xyz", "gga"};
    // All 4 * 3 * 2 * 3 = 72 combinations are run, because some rules join two controls: InstAR
    // depends on mode and solution together, the reference boxes on mode and tick.
    for (int mode = 0; mode < 4; ++mode) {
      for (int solution = 0; solution < 3; ++solution) {
        for (int refpos = 0; refpos < 2; ++refpos) {
          for (int format = 0; format < 3; ++format) {
            const QByteArray name = QByteArray(modes[mode]) + '/' + solutions[solution] +
                                    (refpos ? "/refpos/" : "/no refpos/") + formats[format];
            // newRow copies the name, so the byte array may go out of scope after each pass.
            QTest::newRow(name.constData()) << mode << solution << bool(refpos) << format;
          }
        }
      }
    }
  }
  void enabling_rules() {
    QFETCH(int, mode);
    QFETCH(int, solution);
    QFETCH(bool, refpos);
    QFETCH(int, format);
    TestWindows w;
    w.form().show();
    // Start from the opposite corner, so each control has to change.
    w.main<QComboBox>("PosMode")->setCurrentIndex(mode == 0 ? 3 : 0);
    // setCurrentIndex emits no change signal when the index is already current, and a rule that
    // never ran could pass on leftover states. Format 2 therefore starts from 0, and formats 0 and
    // 1 start from 2.
    w.main<QComboBox>("SolFormat")->setCurrentIndex(format == 2 ? 0 : 2);
    w.main<QCheckBox>("RefPos")->setChecked(!refpos);
    w.main<QComboBox>("Solution")->setCurrentIndex(solution == 2 ? 0 : 2);

    w.main<QComboBox>("PosMode")->setCurrentIndex(mode);
    // The four changes arrive one at a time, so the rules also run on the mixed states in between;
    // the result must depend only on the last state.
    w.main<QComboBox>("Solution")->setCurrentIndex(solution);
    w.main<QCheckBox>("RefPos")->setChecked(refpos);
    w.main<QComboBox>("SolFormat")->setCurrentIndex(format);

    // DGPS, Kinematic and Static work against a reference station, so index 1 and up enable its
    // controls.
    const bool relative = mode >= 1;
    // Ambiguity settings need mode 2 or 3, so DGPS has neither InstAR nor ValidThresAR. InstAR
    // also goes off for the combined solution, index 2, in line with options_from_controls, where
    // such a run gets 0. BtnToKML is off for GGA alone.
    const std::vector<std::pair<const char*, bool>> expected = {
        {"Freq", relative},
        {"Solution", relative},
        {"RefPos", relative},
        {"InputFile3", relative},
        {"BtnInputFile3", relative},
        {"InstAR", mode >= 2 && solution <= 1},
        {"ValidThresAR", mode >= 2},
        {"RefType1", relative && refpos},
        {"RefType2", relative && refpos},
        {"RefPos1", relative && refpos},
        {"RefPos2", relative && refpos},
        {"RefPos3", relative && refpos},
        {"TimeFormat", format != 2},
        {"FieldSep", format != 2},
        {"LatLonFormat", format == 0},
        {"BtnToKML", format <= 1},
        // Never touched by the rules.
        {"PosMode", true},
        {"ElMask", true},
        {"InputFile1", true},
        {"InputFile2", true},
        {"SolFormat", true},
        {"OutputFile", true},
        {"BtnExec", true},
    };
    // isEnabled is also false when a parent is disabled, so this tests what the user can actually
    // reach, not the control's own flag.
    for (const auto& [name, enabled] : expected) {
      QVERIFY2(w.main<QWidget>(name)->isEnabled() == enabled, name);
    }
  }

  // ---- Execute: checks before the run

  void execute_refuses_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("rover");
    QTest::addColumn<QString>("reference");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("message");
    // The rows also fix the order of the checks: rover, then reference in relative modes, then
    // output. "no rover, relative" leaves all three names empty and "static, no ref" leaves two
    // empty, and the message names the first one missing.
    QTest::newRow("no rover") << 0 << ""
                              << "b.07o"
                              << "out.pos"
                              << "error : no rover obs file";
    QTest::newRow("no rover, relative") << 2 << ""
                                        << ""
                                        << ""
                                        << "error : no rover obs file";
    QTest::newRow("dgps, no ref") << 1 << "a.07o"
                                  << ""
                                  << "out.pos"
                                  << "error : no ref obs file";
    QTest::newRow("static, no ref") << 3 << "a.07o"
                                    << ""
                                    << ""
                                    << "error : no ref obs file";
    QTest::newRow("single, no output") << 0 << "a.07o"
                                       << ""
                                       << ""
                                       << "error : no output file";
    QTest::newRow("kinematic, no output") << 2 << "a.07o"
                                          << "b.07o"
                                          << ""
                                          << "error : no output file";
  }
  void execute_refuses() {
    QFETCH(int, mode);
    QFETCH(QString, rover);
    QFETCH(QString, reference);
    QFETCH(QString, output);
    QFETCH(QString, message);
    TestWindows w;
    w.form().show();
    w.main<QComboBox>("PosMode")->setCurrentIndex(mode);
    w.main<QComboBox>("InputFile1")->setEditText(rover);
    w.main<QComboBox>("InputFile3")->setEditText(reference);
    // An empty name bypasses w.file, so that the box really is empty in the rows about a missing
    // output.
    w.main<QComboBox>("OutputFile")->setEditText(output.isEmpty() ? output : w.file(output));
    QTest::mouseClick(w.main<QPushButton>("BtnExec"), Qt::LeftButton);
    QCOMPARE(message_text(w.form()), message);
    QCOMPARE(message_colour(w.form()), kRed);
    QCOMPARE(w.run.calls, 0);
    // The refusal has to come before the button turns into Abort; otherwise the window would look
    // busy with no run to end.
    QCOMPARE(w.main<QPushButton>("BtnExec")->text(), QStringLiteral("E&xecute"));
  }

  // A box that holds no number shows the conversion error box naming the
  // text; nothing runs and the message line keeps its text.
  void execute_conversion_errors_data() {
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("refpos");
    QTest::newRow("mask") << "ElMask"
                          << "abc" << false;
    // The threshold must be a number even here in single mode, where it has no use. Its range, by
    // contrast, matters only in modes 2 and 3, as the "unused in dgps" row of
    // execute_checks_ranges shows.
    QTest::newRow("empty threshold") << "ValidThresAR"
                                     << "" << false;
    QTest::newRow("decimal comma in reference") << "RefPos2"
                                                << "50,6" << true;
  }
  void execute_conversion_errors() {
    QFETCH(QString, box);
    QFETCH(QString, text);
    QFETCH(bool, refpos);
    TestWindows w;
    prepare_single_run(w);
    w.main<QCheckBox>("RefPos")->setChecked(refpos);
    // setText also writes to a disabled box, which RefPos2 is in single mode. The tick alone
    // decides whether the reference is read, so the error is expected although the user could not
    // edit the box.
    w.form().findChild<QLineEdit*>(box)->setText(text);
    // A known text tells "left alone" from "cleared": a failed number conversion must leave the
    // handler before it empties the message line.
    w.form().ShowMessage(QStringLiteral("previous text"));
    w.form().BtnExecClick();
    QCOMPARE(w.log.errors,
             QStringList({QStringLiteral("'%1' is not a valid floating point value").arg(text)}));
    QCOMPARE(w.run.calls, 0);
    QCOMPARE(message_text(w.form()), QStringLiteral("previous text"));
  }

  // An output file that is one of the inputs under any name is refused in
  // red before the overwrite question; nothing runs and the input keeps its
  // bytes.
  void execute_refuses_an_input_as_output_data() {
    QTest::addColumn<int>("input");  // 0 rover, 1 navigation, 2 base
    QTest::addColumn<int>("alias");  // index into make_file_aliases
    const char* inputs[] = {"rover", "navigation", "base"};
    const char* aliases[] = {"same path", "./ path", "symbolic link", "hard link"};
    for (int i = 0; i < 3; ++i) {
      for (int a = 0; a < 4; ++a) {
        QTest::addRow("%s, %s", inputs[i], aliases[a]) << i << a;
      }
    }
  }
  void execute_refuses_an_input_as_output() {
    QFETCH(int, input);
    QFETCH(int, alias);
    TestWindows w;
    w.form().show();
    // Kinematic mode makes all three input boxes count. Single mode does not look at the reference
    // box, so the base rows need a relative mode.
    w.main<QComboBox>("PosMode")->setCurrentIndex(2);
    const QStringList names = {w.file(QStringLiteral("rov.01o")), w.file(QStringLiteral("rov.01n")),
                               w.file(QStringLiteral("base.01o"))};
    for (int i = 0; i < 3; ++i) {
      // Real files are needed, both as targets for the links and for the comparison of bytes at
      // the end. Each holds its own number, for example "input 1" for the navigation file.
      write_text_file(names[i], "input " + QByteArray::number(i) + "\n");
      w.main<QComboBox>(i == 0   ? "InputFile1"
                        : i == 1 ? "InputFile2"
                                 : "InputFile3")
          ->setEditText(names[i]);
    }
    // Comparing path texts cannot catch all four names. A hard link has a different path and no
    // target to resolve, so that row passes only when the identity of the file itself is compared.
    const auto aliases = make_file_aliases(names[input].toStdString());
    w.main<QComboBox>("OutputFile")->setEditText(QString::fromStdString(aliases[alias].path));
    w.form().BtnExecClick();
    // The message names the input as it stands in its box, not the other name typed as output, so
    // the user can see which input is meant.
    QCOMPARE(message_text(w.form()),
             QStringLiteral("error : output file is an input file : %1").arg(names[input]));
    QCOMPARE(message_colour(w.form()), kRed);
    QCOMPARE(w.run.calls, 0);
    // The output exists in these rows, being an input under some name, so the overwrite question
    // would come up if it were asked first. An empty list shows that this check precedes it.
    QVERIFY(w.log.questions.isEmpty());
    QFile file(names[input]);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), "input " + QByteArray::number(input) + "\n");
  }

  // Values outside their ranges are refused in red, naming the box; the
  // edges of each range run.
  void execute_checks_ranges_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");  // empty: the run goes ahead
    const QString mask = QStringLiteral("error : Elev Mask (deg) must be 0 to 90");
    const QString ratio =
        QStringLiteral("error : Valid Thres of AR must be 0 (float only) or at least 1");
    const QString lat = QStringLiteral("error : reference latitude (deg) must be -90 to 90");
    const QString lon = QStringLiteral("error : reference longitude (deg) must be -180 to 360");
    QTest::newRow("mask -1") << 0 << "ElMask"
                             << "-1" << mask;
    QTest::newRow("mask 90.5") << 0 << "ElMask"
                               << "90.5" << mask;
    QTest::newRow("mask 0") << 0 << "ElMask"
                            << "0"
                            << "";
    QTest::newRow("mask 90") << 2 << "ElMask"
                             << "90"
                             << "";
    // The range has a gap: 0 is allowed as "float only" and values from 1 upward pass, but 0.5
    // between them and -2 below them are refused.
    QTest::newRow("ratio 0.5") << 2 << "ValidThresAR"
                               << "0.5" << ratio;
    QTest::newRow("ratio -2") << 3 << "ValidThresAR"
                              << "-2" << ratio;
    QTest::newRow("ratio 0") << 2 << "ValidThresAR"
                             << "0"
                             << "";
    QTest::newRow("ratio 1") << 2 << "ValidThresAR"
                             << "1"
                             << "";
    // The same 0.5 is refused in mode 2 above. In DGPS the threshold is not used, so its range is
    // not checked.
    QTest::newRow("ratio 0.5 unused in dgps") << 1 << "ValidThresAR"
                                              << "0.5"
                                              << "";
    QTest::newRow("latitude 91") << 2 << "RefPos1"
                                 << "91" << lat;
    QTest::newRow("latitude -90") << 2 << "RefPos1"
                                  << "-90"
                                  << "";
    // The range -180 to 360 admits both ways of counting longitude: -1 and 359 are the same
    // meridian and both pass.
    QTest::newRow("longitude -181") << 1 << "RefPos2"
                                    << "-181" << lon;
    QTest::newRow("longitude 360") << 1 << "RefPos2"
                                   << "360"
                                   << "";
    QTest::newRow("longitude 361") << 3 << "RefPos2"
                                   << "361" << lon;
  }
  void execute_checks_ranges() {
    QFETCH(int, mode);
    QFETCH(QString, box);
    QFETCH(QString, text);
    QFETCH(QString, message);
    TestWindows w;
    prepare_single_run(w);
    w.main<QComboBox>("PosMode")->setCurrentIndex(mode);
    // Without this name the rows in modes 1 to 3 would stop at "no ref obs file" and never reach
    // the range checks.
    w.main<QComboBox>("InputFile3")->setEditText(QStringLiteral("/data/base0790.07o"));
    // Ticked for the mask and ratio rows too. The untouched reference boxes must then hold
    // acceptable numbers by themselves, or the rows that expect a run would fail.
    w.main<QCheckBox>("RefPos")->setChecked(true);
    w.form().findChild<QLineEdit*>(box)->setText(text);
    w.form().BtnExecClick();
    if (message.isEmpty()) {
      QCOMPARE(w.run.calls, 1);
      QCOMPARE(message_text(w.form()), QStringLiteral("done"));
    } else {
      QCOMPARE(w.run.calls, 0);
      QCOMPARE(message_text(w.form()), message);
      QCOMPARE(message_colour(w.form()), kRed);
    }
  }

  // An unticked reference position is not read, whatever its boxes hold.
  void unticked_reference_is_not_read() {
    TestWindows w;
    prepare_single_run(w);
    w.main<QLineEdit>("RefPos1")->setText(QStringLiteral("abc"));
    w.form().BtnExecClick();
    QVERIFY(w.log.errors.isEmpty());
    QCOMPARE(w.run.calls, 1);
    // With the tick off the run gets three zeros, so a text left in the boxes can neither stop the
    // run nor reach it.
    QCOMPARE(w.run.options.reference_position, (std::array<double, 3>{0.0, 0.0, 0.0}));
  }

  // ---- Execute: the run's arguments

  // An empty navigation box reads the rover name with its last letter "n";
  // single mode passes two files and does not look at the reference box.
  void derived_navigation_name() {
    TestWindows w;
    prepare_single_run(w);
    w.main<QComboBox>("InputFile3")->setEditText(QStringLiteral("/data/base.07o"));
    w.form().BtnExecClick();
    QCOMPARE(w.run.calls, 1);
    QCOMPARE(w.run.inputs, (std::vector<std::string>{"/data/site0790.07o", "/data/site0790.07n"}));
    QCOMPARE(w.run.output, w.file(QStringLiteral("out.pos")).toStdString());
    // The derived name is not written into the box.
    QCOMPARE(w.main<QComboBox>("InputFile2")->currentText(), QString());
  }

  void relative_mode_passes_three_files() {
    TestWindows w;
    prepare_single_run(w);
    w.main<QComboBox>("PosMode")->setCurrentIndex(1);
    w.main<QComboBox>("InputFile2")->setEditText(QStringLiteral("/nav/brdc0790.07n"));
    w.main<QComboBox>("InputFile3")->setEditText(QStringLiteral("/data/base.07o"));
    w.form().BtnExecClick();
    // Within this list only the position tells what a file is: in a relative mode the rover comes
    // first, the reference last, and the navigation files stand between them.
    QCOMPARE(w.run.inputs, (std::vector<std::string>{"/data/site0790.07o", "/nav/brdc0790.07n",
                                                     "/data/base.07o"}));
  }

  // The navigation box lists several files separated by ';' (blanks around
  // a name and empty entries dropped); they follow the rover file in order.
  void several_navigation_files() {
    TestWindows w;
    prepare_single_run(w);
    w.main<QComboBox>("PosMode")->setCurrentIndex(2);
    // Splitting at ';' gives four pieces: a name with blanks around it, an empty one, the second
    // name and a lone blank. Two remain, and the last piece shows that blanks must be trimmed
    // before the test for empty entries.
    w.main<QComboBox>("InputFile2")
        ->setEditText(
            QStringLiteral(" /nav/brdc0790.07n ;;/nav/BRDC00IGS_R_20070790000_01D_MN.rnx.gz; "));
    w.main<QComboBox>("InputFile3")->setEditText(QStringLiteral("/data/base.07o"));
    w.form().BtnExecClick();
    QCOMPARE(w.run.inputs, (std::vector<std::string>{"/data/site0790.07o", "/nav/brdc0790.07n",
                                                     "/nav/BRDC00IGS_R_20070790000_01D_MN.rnx.gz",
                                                     "/data/base.07o"}));
    // The box text goes into the history as it stands.
    QCOMPARE(w.main<QComboBox>("InputFile2")->itemText(0),
             QStringLiteral(" /nav/brdc0790.07n ;;/nav/BRDC00IGS_R_20070790000_01D_MN.rnx.gz; "));
  }

  // Long RINEX 3 names derive the navigation file of the same span: the
  // first existing of _MN.rnx, _MN.rnx.gz, _GN.rnx, _GN.rnx.gz.
  void derived_navigation_of_a_long_name() {
    TestWindows w;
    prepare_single_run(w);
    const QString rover = w.file(QStringLiteral("TLSE00FRA_R_20240011200_15M_01S_MO.crx.gz"));
    // The last of the four candidates is the only one created, so the three before it have to be
    // tried and found missing. The derived name replaces "_MO.crx.gz" and keeps station, start and
    // span.
    const QString navigation = w.file(QStringLiteral("TLSE00FRA_R_20240011200_15M_01S_GN.rnx.gz"));
    // An empty file is enough, since existence decides here and not content. The temporary QFile
    // closes it at the end of the statement. Short names need no such file:
    // derived_navigation_name gets its ".07n" without one.
    QFile(navigation).open(QIODevice::WriteOnly);
    w.main<QComboBox>("InputFile1")->setEditText(rover);
    w.form().BtnExecClick();
    QCOMPARE(w.run.inputs,
             (std::vector<std::string>{rover.toStdString(), navigation.toStdString()}));
  }

  // The navigation button offers several files at once and lists the chosen
  // ones in the box; the dialog starts at the first name of the box.
  void navigation_button_chooses_several_files() {
    TestWindows w;
    w.form().show();
    w.main<QComboBox>("InputFile2")->setEditText(QStringLiteral("/a/one.07n;/a/two.07n"));
    // Several chosen files come back as one text joined by ';', the same form the box and the
    // run's arguments use.
    w.log.file_answer = QStringLiteral("/b/x.07n;/b/y_MN.rnx");
    QTest::mouseClick(w.main<QPushButton>("BtnInputFile2"), Qt::LeftButton);
    QCOMPARE(w.main<QComboBox>("InputFile2")->currentText(),
             QStringLiteral("/b/x.07n;/b/y_MN.rnx"));
    QCOMPARE(int(w.log.open_calls.size()), 1);
    QCOMPARE(w.log.open_calls[0].initial, QStringLiteral("/a/one.07n"));
    // Index 1 is the "RINEX NAV" entry of the filter list.
    QCOMPARE(w.log.open_calls[0].selected, 1);
  }

  void options_from_controls_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("solution");
    QTest::addColumn<int>("instar");
    QTest::addColumn<int>("timeformat");
    QTest::addColumn<int>("expected_instar");
    QTest::addColumn<int>("expected_utc");
    // TimeFormat index 2 is the UTC entry, so expected_utc is 1 in the two rows that choose it and
    // 0 in the others.
    QTest::newRow("kinematic forward AR on") << 2 << 0 << 1 << 0 << 1 << 0;
    QTest::newRow("static backward AR on") << 3 << 1 << 1 << 1 << 1 << 0;
    // A combined run never resolves instantaneously, even with AR on.
    QTest::newRow("kinematic combined AR on") << 2 << 2 << 1 << 2 << 0 << 1;
    // The InstAR box keeps its index 1 while it is disabled, so the mode has to be tested again
    // when the options are built; reading the box alone would give 1.
    QTest::newRow("dgps AR on") << 1 << 0 << 1 << 2 << 0 << 1;
    QTest::newRow("kinematic forward AR off") << 2 << 0 << 0 << 1 << 0 << 0;
  }
  void options_from_controls() {
    QFETCH(int, mode);
    QFETCH(int, solution);
    QFETCH(int, instar);
    QFETCH(int, timeformat);
    QFETCH(int, expected_instar);
    QFETCH(int, expected_utc);
    TestWindows w;
    prepare_single_run(w);
    w.main<QComboBox>("PosMode")->setCurrentIndex(mode);
    w.main<QComboBox>("InputFile3")->setEditText(QStringLiteral("/data/base.07o"));
    w.main<QComboBox>("Solution")->setCurrentIndex(solution);
    w.main<QComboBox>("InstAR")->setCurrentIndex(instar);
    w.main<QComboBox>("TimeFormat")->setCurrentIndex(timeformat);
    // Item 0 is "L1", and the run must get a frequency count of 1, not the bare index 0.
    w.main<QComboBox>("Freq")->setCurrentIndex(0);
    w.main<QComboBox>("SolFormat")->setCurrentIndex(1);
    w.main<QComboBox>("LatLonFormat")->setCurrentIndex(1);
    // The blank in front is deliberate: " 12.5" must still convert to 12.5.
    w.main<QLineEdit>("ElMask")->setText(QStringLiteral(" 12.5"));
    w.main<QLineEdit>("ValidThresAR")->setText(QStringLiteral("0"));
    w.form().BtnExecClick();
    QCOMPARE(w.run.calls, 1);
    const ProcOptions& o = w.run.options;
    QCOMPARE(o.mode, mode);
    QCOMPARE(o.solution_type, solution);
    QCOMPARE(o.frequency_count, 1);
    QCOMPARE(o.instantaneous_ar, expected_instar);
    QCOMPARE(o.time_utc, expected_utc);
    // The calendar option takes the TimeFormat index unchanged, so the UTC format gives 2 here and
    // sets time_utc as well.
    QCOMPARE(o.time_calendar, timeformat);
    QCOMPARE(o.time_decimals, 3);
    QCOMPARE(o.output_format, 1);
    QCOMPARE(o.lat_lon_dms, 1);
    QCOMPARE(o.elevation_mask_deg, 12.5);
    QCOMPARE(o.validation_threshold, 0.0);
    // The separator box was left empty, which stands for a single blank.
    QCOMPARE(o.field_separator, std::string(" "));
  }

  // A separator longer than 31 characters is cut there.
  void long_field_separator_is_cut() {
    TestWindows w;
    prepare_single_run(w);
    w.main<QLineEdit>("FieldSep")->setText(QString(40, QLatin1Char(',')));
    w.form().BtnExecClick();
    QCOMPARE(w.run.options.field_separator, std::string(31, ','));
  }

  // A ticked reference in latitude/longitude/height reaches the run as ECEF;
  // in X/Y/Z as typed.
  void reference_position_reaches_the_run() {
    TestWindows w;
    prepare_single_run(w);
    w.main<QComboBox>("PosMode")->setCurrentIndex(1);
    w.main<QComboBox>("InputFile3")->setEditText(QStringLiteral("/data/base.07o"));
    w.main<QCheckBox>("RefPos")->setChecked(true);
    w.main<QLineEdit>("RefPos1")->setText(QStringLiteral("41.599615"));
    w.main<QLineEdit>("RefPos2")->setText(QStringLiteral("1.401137"));
    w.main<QLineEdit>("RefPos3")->setText(QStringLiteral("853.40"));
    w.form().BtnExecClick();
    const auto expected = closed_form_ecef(41.599615, 1.401137, 853.40);
    for (int i = 0; i < 3; ++i) {
      // Near 6.4e6 m a double resolves about 1e-9 m. A tolerance of 1e-6 therefore allows for a
      // different order of operations, but not for other ellipsoid constants.
      QVERIFY(std::fabs(w.run.options.reference_position[i] - expected[i]) < 1e-6);
    }
    // Switching the type rewrites the three boxes, as reference_type_twice shows, so the X/Y/Z
    // texts have to be typed after the switch and not before it.
    w.main<QRadioButton>("RefType2")->setChecked(true);
    w.main<QLineEdit>("RefPos1")->setText(QStringLiteral("4775849.62"));
    w.main<QLineEdit>("RefPos2")->setText(QStringLiteral("116814.1"));
    w.main<QLineEdit>("RefPos3")->setText(QStringLiteral("4213018.71"));
    w.form().BtnExecClick();
    // Exact equality is right here: X/Y/Z values go from text to double with no coordinate
    // conversion between.
    QCOMPARE(w.run.options.reference_position,
             (std::array<double, 3>{4775849.62, 116814.1, 4213018.71}));
  }

  // ---- Execute: overwrite question

  void overwrite_question() {
    TestWindows w;
    prepare_single_run(w);
    // Written after prepare_single_run, which names an output that does not exist yet; only an
    // existing file brings up the question.
    write_text_file(w.file(QStringLiteral("out.pos")), "old\n");
    w.log.confirm_answer = false;
    // An old error must not remain visible after a cancelled question. Seen with
    // execute_conversion_errors this fixes the order: boxes are converted first, then the line is
    // cleared, then the question is asked.
    w.form().ShowMessage(QStringLiteral("error : from before"));
    w.form().BtnExecClick();
    QCOMPARE(w.log.questions, QStringList({QStringLiteral("File exists. Overwrite it?")}));
    QCOMPARE(w.run.calls, 0);
    QCOMPARE(message_text(w.form()), QString());  // cleared before the question
    w.log.confirm_answer = true;
    w.form().BtnExecClick();
    QCOMPARE(w.run.calls, 1);
    QCOMPARE(message_text(w.form()), QStringLiteral("done"));
  }

  // The standard question box: its text and buttons, answered Cancel from a
  // timer (the box is modal).
  void overwrite_question_box() {
    TestWindows w;
    w.form().set_prompts(standard_prompts());
    prepare_single_run(w);
    write_text_file(w.file(QStringLiteral("out.pos")), "old\n");
    QString seen_text;
    QMessageBox::StandardButtons seen_buttons;
    // Set up before the click, because BtnExecClick does not return while the modal box is open.
    // The callback must also close the box, or the test would hang; text and buttons are read
    // before that.
    const auto answering = answer_next_modal<QMessageBox>([&](QMessageBox* box) {
      seen_text = box->text();
      seen_buttons = box->standardButtons();
      box->button(QMessageBox::Cancel)->click();
    });
    w.form().BtnExecClick();
    QCOMPARE(seen_text, QStringLiteral("File exists. Overwrite it?"));
    QCOMPARE(seen_buttons, QMessageBox::Ok | QMessageBox::Cancel);
    QCOMPARE(w.run.calls, 0);
  }

  // The standard conversion error box: a critical box with the text.
  void conversion_error_box() {
    TestWindows w;
    w.form().set_prompts(standard_prompts());
    prepare_single_run(w);
    w.main<QLineEdit>("ElMask")->setText(QStringLiteral("ten"));
    QString seen_text;
    // Starts at a value the test does not expect, so a box that never appeared fails the
    // comparison.
    QMessageBox::Icon seen_icon = QMessageBox::NoIcon;
    const auto answering = answer_next_modal<QMessageBox>([&](QMessageBox* box) {
      seen_text = box->text();
      seen_icon = box->icon();
      box->button(QMessageBox::Ok)->click();
    });
    w.form().BtnExecClick();
    QCOMPARE(seen_text, QStringLiteral("'ten' is not a valid floating point value"));
    QCOMPARE(seen_icon, QMessageBox::Critical);
    QCOMPARE(w.run.calls, 0);
  }

  // The standard file dialogs: the filters in Qt's form, the one chosen per
  // button, and no second overwrite question in the save dialog.
  void standard_file_dialogs() {
    TestWindows w;
    w.form().set_prompts(standard_prompts());
    w.form().show();
    QStringList filters;
    QString selected;
    bool save_mode = false;
    // This flag starts true and save_mode starts false, the opposite of what the save dialog must
    // show, so the checks at the end cannot pass on untouched values.
    bool confirms_overwrite = true;
    // Shared by both dialogs. It copies what the checks need while the dialog is alive and then
    // rejects it, which also stands for a user who cancels.
    const auto inspect = [&](QFileDialog* dialog) {
      filters = dialog->nameFilters();
      selected = dialog->selectedNameFilter();
      save_mode = dialog->acceptMode() == QFileDialog::AcceptSave;
      confirms_overwrite = !dialog->testOption(QFileDialog::DontConfirmOverwrite);
      dialog->reject();
    };
    const auto answering = answer_next_modal<QFileDialog>(inspect);
    QTest::mouseClick(w.main<QPushButton>("BtnInputFile2"), Qt::LeftButton);
    QCOMPARE(filters, QStringList({"RINEX OBS (*.*o)", "RINEX NAV (*.*n)", "All File (*.*)"}));
    QCOMPARE(selected, QStringLiteral("RINEX NAV (*.*n)"));
    QVERIFY(!save_mode);
    QCOMPARE(w.main<QComboBox>("InputFile2")->currentText(), QString());  // cancelled

    // Armed a second time for the save dialog. The variables still hold the open dialog's values,
    // so the changed filters and save_mode show that the callback ran again.
    const auto answering_save = answer_next_modal<QFileDialog>(inspect);
    QTest::mouseClick(w.main<QPushButton>("BtnOutputFile"), Qt::LeftButton);
    QCOMPARE(filters, QStringList({"All File (*.*)"}));
    QVERIFY(save_mode);
    QVERIFY(!confirms_overwrite);
  }

  // ---- Execute: the running state and its end

  void running_state() {
    TestWindows w;
    prepare_single_run(w);
    QString caption;
    QString message;
    // Each flag starts at the value the checks below reject, so the test fails if during_run is
    // never called.
    bool exit_enabled = true, view_enabled = true, kml_enabled = true, exec_enabled = false;
    // Runs inside BtnExecClick, the only time the busy state can be seen. The locals captured by
    // reference outlive the call.
    w.run.during_run = [&] {
      caption = w.main<QPushButton>("BtnExec")->text();
      exec_enabled = w.main<QPushButton>("BtnExec")->isEnabled();
      exit_enabled = w.main<QPushButton>("BtnExit")->isEnabled();
      view_enabled = w.main<QPushButton>("BtnView")->isEnabled();
      kml_enabled = w.main<QPushButton>("BtnToKML")->isEnabled();
      message = message_text(w.form());
      // A rule change during the run must not open To KML on a file being
      // written.
      w.main<QComboBox>("PosMode")->setCurrentIndex(2);
      // Joins both readings: once true, the flag stays true, so the button has to be off before
      // the mode change as well as after it.
      kml_enabled = kml_enabled || w.main<QPushButton>("BtnToKML")->isEnabled();
      // A failed QVERIFY returns from the lambda only, but the failure is recorded and still
      // counts against the test.
      QVERIFY(w.form().running());
    };
    w.form().BtnExecClick();
    QCOMPARE(caption, QStringLiteral("Abort"));
    // Execute is the one button here that must stay enabled, because it now serves as Abort.
    // Disabling it acts as the abort request, as report_progress_answers shows.
    QVERIFY(exec_enabled);
    QVERIFY(!exit_enabled);
    QVERIFY(!view_enabled);
    QVERIFY(!kml_enabled);
    QCOMPARE(message, QStringLiteral("processing..."));
    QCOMPARE(message_text(w.form()), QStringLiteral("done"));
    QCOMPARE(message_colour(w.form()), kBlue);
    QCOMPARE(w.main<QPushButton>("BtnExec")->text(), QStringLiteral("E&xecute"));
    for (const char* name : {"BtnExec", "BtnExit", "BtnView", "BtnToKML"}) {
      QVERIFY2(w.main<QPushButton>(name)->isEnabled(), name);
    }
    QVERIFY(!w.form().running());
  }

  // A driver error keeps its message and leaves the histories alone.
  void driver_error_keeps_message() {
    TestWindows w;
    prepare_single_run(w);
    // A negative result marks a failed run. The window must then keep the text the run reported
    // instead of writing "done" over it.
    w.run.result = -3;
    w.run.message = "error : no observation data";
    w.form().BtnExecClick();
    QCOMPARE(message_text(w.form()), QStringLiteral("error : no observation data"));
    QCOMPARE(message_colour(w.form()), kRed);
    // Names enter the histories only when a run did not fail. An abort counts as such a run in
    // abort_from_a_timer; a driver error and an exception do not.
    QCOMPARE(w.main<QComboBox>("OutputFile")->count(), 0);
    QCOMPARE(w.main<QComboBox>("InputFile1")->count(), 0);
    QCOMPARE(w.main<QPushButton>("BtnExec")->text(), QStringLiteral("E&xecute"));
  }

  // Abort clicked during a run: "aborted" (blue) stays, no "done", the
  // histories are updated and the button reads "E&xecute" again.
  void abort_from_a_timer() {
    TestWindows w;
    prepare_single_run(w);
    // Far more steps than should pass before the click arrives, so a run that ended by itself is
    // not taken for an aborted one. The comparison with progress_reports below checks this.
    w.run.steps = 1000000;
    auto* exec = w.main<QPushButton>("BtnExec");
    QTimer clicker;
    int clicks = 0;
    // The timer can fire only while events are processed, which during BtnExecClick happens from
    // within the run.
    QObject::connect(&clicker, &QTimer::timeout, [&] {
      // Clicks once, and only while the button reads "Abort". On an idle window the same click
      // would start another run.
      if (exec->text() == QLatin1String("Abort") && clicks == 0) {
        ++clicks;
        QTest::mouseClick(exec, Qt::LeftButton);
      }
    });
    // An interval of 0 fires whenever events are processed, so the click comes at the first chance
    // after the button has changed.
    clicker.start(0);
    w.form().BtnExecClick();
    clicker.stop();
    QCOMPARE(clicks, 1);
    QVERIFY(w.run.progress_reports < 1000000);
    QCOMPARE(message_text(w.form()), QStringLiteral("aborted"));
    QCOMPARE(message_colour(w.form()), kBlue);
    QCOMPARE(exec->text(), QStringLiteral("E&xecute"));
    QVERIFY(exec->isEnabled());
    QCOMPARE(items_of(w.main<QComboBox>("OutputFile")),
             QStringList({w.file(QStringLiteral("out.pos"))}));
  }

  // With NMEA output To KML is off before a run, on after it, and off again
  // at the next change of the format.
  void to_kml_after_an_nmea_run() {
    TestWindows w;
    prepare_single_run(w);
    auto* kml = w.main<QPushButton>("BtnToKML");
    w.main<QComboBox>("SolFormat")->setCurrentIndex(2);
    QVERIFY(!kml->isEnabled());
    // The end of a run enables the button without looking at the format, while the format rule
    // runs only at a change; hence the different states before and after.
    w.form().BtnExecClick();
    QVERIFY(kml->isEnabled());
    // Goes through another format because index 2 is already current, and setting it again would
    // emit no change signal.
    w.main<QComboBox>("SolFormat")->setCurrentIndex(1);
    w.main<QComboBox>("SolFormat")->setCurrentIndex(2);
    QVERIFY(!kml->isEnabled());
  }

  // Closing the window during a run asks for the abort, lets the run return
  // through the driver, then saves and closes.
  void close_during_a_run() {
    TestWindows w;
    prepare_single_run(w);
    w.run.steps = 1000000;
    bool ignored = false;
    // Queued before the run starts and delivered while the run processes events, so close()
    // arrives in the middle of it.
    QTimer::singleShot(0, [&] {
      w.form().close();
      // Read inside the callback, right after close(): the window must still be visible here and
      // may go only after the run has returned.
      ignored = w.form().isVisible();
    });
    w.form().BtnExecClick();
    QVERIFY(ignored);  // the close waited for the run
    QVERIFY(w.run.progress_reports < 1000000);
    QVERIFY(!w.form().isVisible());
    QCOMPARE(message_text(w.form()), QStringLiteral("aborted"));
    // A separate QSettings object on the same file checks what was stored and not what the boxes
    // hold.
    const QSettings ini(w.ini_path(), QSettings::IniFormat);
    // Entry 0 is the newest name, so the aborted run's output must have entered the history before
    // the settings were saved.
    QCOMPARE(ini.value(QStringLiteral("hist/outputfile0")).toString(),
             w.file(QStringLiteral("out.pos")));
    QCOMPARE(ini.value(QStringLiteral("set/posmode")).toString(), QStringLiteral("0"));
  }

  // An exception out of the run is shown in the error box and the window
  // returns to idle.
  void exception_from_the_run() {
    TestWindows w;
    prepare_single_run(w);
    w.form().set_process_run(
        [](const ProcOptions&, const std::vector<std::string>&, const std::string&) -> int {
          // Qt does not support exceptions passing through its signal and event delivery, and
          // Execute is normally started from a click. The handler itself therefore has to catch
          // this and restore the buttons.
          throw std::runtime_error("out of memory");
        });
    w.form().BtnExecClick();
    QCOMPARE(w.log.errors, QStringList({"out of memory"}));
    QCOMPARE(w.main<QPushButton>("BtnExec")->text(), QStringLiteral("E&xecute"));
    QVERIFY(w.main<QPushButton>("BtnExit")->isEnabled());
    QVERIFY(!w.form().running());
    QCOMPARE(w.main<QComboBox>("OutputFile")->count(), 0);
  }

  // The window is the library's front end while it exists, and hands the
  // previous one back when it goes (no call into a destroyed window).
  void front_end_binding_lifetime() {
    QStringList outside;
    // Installed before the window exists, so it is the front end the window must put back. Its
    // progress function returns 0, the answer for "go on".
    const ScopedFrontEnd recorder(FrontEnd{[&outside](const std::string& text) {
                                             outside.append(QString::fromStdString(text));
                                           },
                                           [](int) { return 0; }});
    {
      TestWindows w;
      show_message("inside");
      QCOMPARE(message_text(w.form()), QStringLiteral("inside"));
    }
    show_message("after");
    // Only "after" may arrive here. If "inside" were listed too, the window would not have taken
    // over the front end while it existed.
    QCOMPARE(outside, QStringList({"after"}));
  }

  // A file name is plain text on the message line, never markup.
  void message_is_plain_text() {
    TestWindows w;
    show_message("file open error : <b>x</b>.07o");
    // A QLabel's default format is AutoText, which would draw the x in bold and hide the tags, so
    // the line would show a different file name.
    QCOMPARE(control<QLabel>(&w.form(), "Message")->textFormat(), Qt::PlainText);
  }

  // ---- show_message and report_progress

  void show_message_colours_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QColor>("colour");
    QTest::newRow("error prefix") << "error : no observation data" << kRed;
    // A lower-case "error" anywhere in the text makes it red, not just at the start. The match
    // respects case, so the "Error" of the next row stays blue.
    QTest::newRow("error inside") << "file open error : a.07o" << kRed;
    QTest::newRow("capital Error") << "Error" << kBlue;
    QTest::newRow("plain") << "converted : n=3 Q=" << kBlue;
    QTest::newRow("empty") << "" << kBlue;
  }
  void show_message_colours() {
    QFETCH(QString, text);
    QFETCH(QColor, colour);
    TestWindows w;
    // Passing the text as an argument of "%s" keeps a percent sign in it from being read as a
    // format.
    show_message("%s", text.toUtf8().constData());  // through the library's entry
    QCOMPARE(message_text(w.form()), text);
    QCOMPARE(message_colour(w.form()), colour);
  }

  void show_message_is_cut_at_1023_characters() {
    TestWindows w;
    const std::string long_text(5000, 'x');
    // The full text has 5000 x before the word "error", so the cut at 1023 removes the word. If
    // the colour were chosen before the cut, the line would be red with no visible reason.
    show_message("%s error", long_text.c_str());
    QCOMPARE(message_text(w.form()), QString(1023, QLatin1Char('x')));
    // The colour follows the text shown.
    QCOMPARE(message_colour(w.form()), kBlue);
  }

  void report_progress_answers() {
    TestWindows w;
    auto* bar = w.main<QProgressBar>("Progress");
    QCOMPARE(report_progress(42), 0);
    QCOMPARE(bar->value(), 42);
    // A disabled Execute button acts as the abort request: the next report returns 1, which tells
    // the run to stop, and leaves the bar at 42 instead of 77.
    w.main<QPushButton>("BtnExec")->setEnabled(false);
    QCOMPARE(report_progress(77), 1);
    QCOMPARE(bar->value(), 42);  // untouched after the abort request
  }

  // ---- reference type

  // Lat/lon/height to X/Y/Z gives "%.4f" texts; back again gives "%.9f" and
  // "%.4f" texts of the same point.
  void reference_type_twice() {
    TestWindows w;
    w.form().show();
    // The radio buttons are enabled only in a relative mode with the reference ticked, and a
    // simulated mouse click on a disabled widget has no effect.
    w.main<QComboBox>("PosMode")->setCurrentIndex(1);
    w.main<QCheckBox>("RefPos")->setChecked(true);
    auto* box1 = w.main<QLineEdit>("RefPos1");
    auto* box2 = w.main<QLineEdit>("RefPos2");
    auto* box3 = w.main<QLineEdit>("RefPos3");
    box1->setText(QStringLiteral("26.209139"));
    box2->setText(QStringLiteral("50.608143"));
    box3->setText(QStringLiteral("-17.03"));
    QTest::mouseClick(w.main<QRadioButton>("RefType2"), Qt::LeftButton);
    QCOMPARE(w.form().reference_type(), 1);
    // Six decimals of a degree are about 0.11 m on the ground, so rounding can shift the point by
    // up to about 0.06 m in each direction. Hence the tolerance of 0.1 m against the header
    // position, while the box texts must agree to the last digit.
    const auto xyz = closed_form_ecef(26.209139, 50.608143, -17.03);
    QCOMPARE(box1->text(), QString::asprintf("%.4f", xyz[0]));
    QCOMPARE(box2->text(), QString::asprintf("%.4f", xyz[1]));
    QCOMPARE(box3->text(), QString::asprintf("%.4f", xyz[2]));
    // BAHR's header position, rounded to six decimals of a degree.
    QVERIFY(std::fabs(xyz[0] - 3633909.1016) < 0.1);
    QVERIFY(std::fabs(xyz[1] - 4425275.5033) < 0.1);
    QVERIFY(std::fabs(xyz[2] - 2799861.2736) < 0.1);

    // Clicking the selected button again changes nothing.
    QTest::mouseClick(w.main<QRadioButton>("RefType2"), Qt::LeftButton);
    // A second conversion would read X, about 3.6 million metres, as a latitude in degrees. The
    // form must therefore convert only when the type really changes.
    QCOMPARE(box1->text(), QString::asprintf("%.4f", xyz[0]));

    QTest::mouseClick(w.main<QRadioButton>("RefType1"), Qt::LeftButton);
    QCOMPARE(w.form().reference_type(), 0);
    // Nine decimals of a degree are about 0.1 mm on the ground, the same step as four decimals of
    // a metre. The optional minus is needed for the height, which is -17.03 here.
    const QRegularExpression nine(QStringLiteral("^-?\\d+\\.\\d{9}$"));
    const QRegularExpression four(QStringLiteral("^-?\\d+\\.\\d{4}$"));
    QVERIFY2(nine.match(box1->text()).hasMatch(), qPrintable(box1->text()));
    QVERIFY2(nine.match(box2->text()).hasMatch(), qPrintable(box2->text()));
    QVERIFY2(four.match(box3->text()).hasMatch(), qPrintable(box3->text()));
    // The X/Y/Z texts carry 0.1 mm: the point comes back within that.
    QVERIFY(std::fabs(box1->text().toDouble() - 26.209139) < 2e-9);
    QVERIFY(std::fabs(box2->text().toDouble() - 50.608143) < 2e-9);
    // Adding 17.03 subtracts the expected height of -17.03.
    QVERIFY(std::fabs(box3->text().toDouble() + 17.03) < 2e-4);
  }

  // A box without a number keeps type, texts and the selected button.
  void reference_type_with_a_bad_box() {
    TestWindows w;
    w.form().show();
    w.main<QComboBox>("PosMode")->setCurrentIndex(1);
    w.main<QCheckBox>("RefPos")->setChecked(true);
    // The second box is the bad one, so the first converts without trouble and could already have
    // been replaced when the error shows up.
    w.main<QLineEdit>("RefPos2")->setText(QStringLiteral("east"));
    QTest::mouseClick(w.main<QRadioButton>("RefType2"), Qt::LeftButton);
    QCOMPARE(w.log.errors, QStringList({"'east' is not a valid floating point value"}));
    QCOMPARE(w.form().reference_type(), 0);
    // The click itself has already moved the selection to RefType2, so the form has to set
    // RefType1 again after the failed conversion.
    QVERIFY(w.main<QRadioButton>("RefType1")->isChecked());
    QVERIFY(!w.main<QRadioButton>("RefType2")->isChecked());
    // Still the initial text: all boxes must be read before one of them is written, or the window
    // would mix degrees and metres.
    QCOMPARE(w.main<QLineEdit>("RefPos1")->text(), QStringLiteral("0"));
  }

  // ---- file buttons

  void file_buttons_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("box");
    QTest::addColumn<int>("filter");
    QTest::newRow("rover") << "BtnInputFile1"
                           << "InputFile1" << 0;
    QTest::newRow("navigation") << "BtnInputFile2"
                                << "InputFile2" << 1;
    QTest::newRow("reference") << "BtnInputFile3"
                               << "InputFile3" << 0;
    // The value -1 marks the save dialog, which has a single filter and is recorded in a list of
    // its own. For the other rows the number is the index of the filter chosen at first.
    QTest::newRow("output") << "BtnOutputFile"
                            << "OutputFile" << -1;
  }
  void file_buttons() {
    QFETCH(QString, button);
    QFETCH(QString, box);
    QFETCH(int, filter);
    TestWindows w;
    w.form().show();
    // A relative mode is needed because BtnInputFile3 is disabled in single mode.
    w.main<QComboBox>("PosMode")->setCurrentIndex(2);
    auto* combo = w.form().findChild<QComboBox*>(box);
    auto* push = w.form().findChild<QPushButton*>(button);
    combo->setEditText(QStringLiteral("/start/name.07o"));
    w.log.file_answer = QString();  // cancelled: nothing changes
    QTest::mouseClick(push, Qt::LeftButton);
    QCOMPARE(combo->currentText(), QStringLiteral("/start/name.07o"));
    w.log.file_answer = QStringLiteral("/chosen/file.07x");
    QTest::mouseClick(push, Qt::LeftButton);
    QCOMPARE(combo->currentText(), QStringLiteral("/chosen/file.07x"));

    const auto& calls = filter < 0 ? w.log.save_calls : w.log.open_calls;
    QCOMPARE(int(calls.size()), 2);
    // Checks the first call, the cancelled one, where the box still held the start name.
    QCOMPARE(calls[0].initial, QStringLiteral("/start/name.07o"));
    if (filter < 0) {
      QCOMPARE(calls[0].filters, QStringList({"All File (*.*)"}));
    } else {
      QCOMPARE(calls[0].filters,
               QStringList({"RINEX OBS (*.*o)", "RINEX NAV (*.*n)", "All File (*.*)"}));
      QCOMPARE(calls[0].selected, filter);
    }
  }

  // ---- secondary windows

  void view_shows_the_output_file() {
    TestWindows w;
    prepare_single_run(w);
    const QString path = w.file(QStringLiteral("out.pos"));
    write_text_file(path, "% header\n1 2 3\n");
    QTest::mouseClick(w.main<QPushButton>("BtnView"), Qt::LeftButton);
    QVERIFY(w.viewer().isVisible());
    QCOMPARE(w.viewer().windowTitle(), path);
    auto* text = control<QPlainTextEdit>(&w.viewer(), "Text");
    QCOMPARE(text->toPlainText(), QStringLiteral("% header\n1 2 3\n"));
    // A new run's content shows at the next View.
    write_text_file(path, "new\n");
    QTest::mouseClick(w.main<QPushButton>("BtnView"), Qt::LeftButton);
    // The pointer taken before the second View is used again, so the viewer must reuse its text
    // control and load the file anew each time.
    QCOMPARE(text->toPlainText(), QStringLiteral("new\n"));
  }

  void to_kml_opens_the_dialog_modally() {
    TestWindows w;
    w.form().show();
    bool was_modal = false;
    const auto answering = answer_next_modal<TConvDialog>([&](TConvDialog* dialog) {
      // Comparing addresses shows that the dialog opened is the one the windows already own, not a
      // new one with settings of its own.
      was_modal = dialog == &w.dialog();
      // The click on BtnToKML does not return while the dialog is modal, so the dialog has to be
      // closed from within the callback.
      control<QPushButton>(dialog, "BtnClose")->click();
    });
    QTest::mouseClick(w.main<QPushButton>("BtnToKML"), Qt::LeftButton);
    QVERIFY(was_modal);
    QVERIFY(!w.dialog().isVisible());
  }

  void exit_saves_and_closes() {
    TestWindows w;
    w.form().show();
    w.main<QLineEdit>("ElMask")->setText(QStringLiteral("5"));
    QTest::mouseClick(w.main<QPushButton>("BtnExit"), Qt::LeftButton);
    QVERIFY(!w.form().isVisible());
    const QSettings ini(w.ini_path(), QSettings::IniFormat);
    // The mask is compared as stored text, in the form it was typed.
    QCOMPARE(ini.value(QStringLiteral("set/elmask")).toString(), QStringLiteral("5"));
  }

  // The systems row: GPS alone at the first start; the ticked systems go
  // into the run, in every mode, and into kinepost.ini as their RINEX
  // letters; no system at all is refused in red.
  void systems_choice() {
    TestWindows w;
    prepare_single_run(w);
    // Listed from left to right as on screen, since the neighbour check below relies on that
    // order.
    const char* const names[] = {"SystemG", "SystemR", "SystemE", "SystemC", "SystemJ"};
    QVERIFY(w.main<QCheckBox>("SystemG")->isChecked());
    for (int k = 1; k < 5; ++k) QVERIFY(!w.main<QCheckBox>(names[k])->isChecked());
    // Every box is inside the window and clear of its neighbour.
    for (int k = 0; k < 5; ++k) {
      const QRect box = w.main<QCheckBox>(names[k])->geometry();
      // QRect::right() is x + width - 1, so below 419 means within the window's last column, 418.
      // The limit of 330 puts the row under the laid-out part, in the added 22 px of the 352 high
      // window.
      QVERIFY(box.right() < 419 && box.bottom() < 352 && box.top() >= 330);
      if (k > 0) QVERIFY(w.main<QCheckBox>(names[k - 1])->geometry().right() < box.left());
    }
    w.form().BtnExecClick();
    // Only SystemG is ticked, so the set must equal the GPS-only constant exactly.
    QCOMPARE(w.run.options.systems, SYSTEMS_GPS_ONLY);

    w.main<QCheckBox>("SystemE")->setChecked(true);
    w.main<QCheckBox>("SystemC")->setChecked(true);
    w.form().BtnExecClick();
    QCOMPARE(w.run.calls, 2);
    QCOMPARE(w.run.options.systems, system_bit(GnssSystem::Gps) | system_bit(GnssSystem::Galileo) |
                                        system_bit(GnssSystem::BeiDou));

    w.main<QComboBox>("PosMode")->setCurrentIndex(2);
    w.main<QComboBox>("InputFile3")->setEditText(QStringLiteral("/data/base0790.07o"));
    w.form().BtnExecClick();
    QCOMPARE(w.run.calls, 3);
    QCOMPARE(w.run.options.mode, 2);
    QCOMPARE(w.run.options.systems, system_bit(GnssSystem::Gps) | system_bit(GnssSystem::Galileo) |
                                        system_bit(GnssSystem::BeiDou));

    w.main<QComboBox>("PosMode")->setCurrentIndex(0);
    for (const char* name : names) w.main<QCheckBox>(name)->setChecked(false);
    w.form().BtnExecClick();
    // The count stays at 3 from the run before, which shows that the refusal came before a run
    // could start.
    QCOMPARE(w.run.calls, 3);
    QCOMPARE(message_text(w.form()), QStringLiteral("error : no system ticked"));

    w.main<QCheckBox>("SystemR")->setChecked(true);
    w.main<QCheckBox>("SystemJ")->setChecked(true);
    QTest::mouseClick(w.main<QPushButton>("BtnExit"), Qt::LeftButton);
    const QSettings ini(w.ini_path(), QSettings::IniFormat);
    // One letter for each ticked system, with those left out leaving no gap.
    QCOMPARE(ini.value(QStringLiteral("set/systems")).toString(), QStringLiteral("RJ"));
    // A second set of windows on the same settings file stands for the next start of the program.
    KinepostWindows again(w.ini_path());
    again.main_form.show();
    // SystemG is ticked at a first start, so this shows that the stored choice replaces the
    // default and is not merely added to it.
    QVERIFY(!control<QCheckBox>(&again.main_form, "SystemG")->isChecked());
    QVERIFY(control<QCheckBox>(&again.main_form, "SystemR")->isChecked());
    QVERIFY(control<QCheckBox>(&again.main_form, "SystemJ")->isChecked());
  }
};

// Supplies main with a QApplication, which widgets need. The include below brings in the moc code
// of a Q_OBJECT class defined in a source file; without it the test would not link.
QTEST_MAIN(MainFormTest)
#include "main_form_test.moc"
