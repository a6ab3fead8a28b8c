// The settings file kinepost.ini: defaults at the first start, the round trip
// of every setting, and the rules of the history lists.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QSettings>
#include <QTest>

#include "gui/settings.hpp"
#include "test_helpers.hpp"

using namespace kinepost;
using namespace kinepost::testing;

// The tests drive the real windows through TestWindows: they set controls by object name, close
// the main form, and open a second set of windows on the same path to see what came back. Other
// tests write keys straight into the INI file and then show the form, which is when the stored
// values reach the controls. Where a test presses Execute, FakeRun takes the place of the
// processing, so only the arguments and the history lists matter. Current values live in the "set"
// and "conv" sections, the history lists in "hist".
class SettingsTest : public QObject {
  Q_OBJECT

 private slots:
  // QtTest calls this once before the first test, after QTEST_MAIN has created the application
  // object. That order matters, since creating the application is what brings in the user's
  // locale.
  void initTestCase() { use_c_number_format(); }

  // The first start, with no settings file, shows the documented defaults.
  void first_start_shows_defaults() {
    // Without an argument TestWindows uses a fresh temporary folder, so no kinepost.ini exists
    // when the form is shown.
    TestWindows w;
    w.form().show();
    QCOMPARE(w.main<QComboBox>("PosMode")->currentText(), QStringLiteral("Kinematic"));
    QCOMPARE(w.main<QComboBox>("Freq")->currentText(), QStringLiteral("L1+L2"));
    QCOMPARE(w.main<QComboBox>("Solution")->currentText(), QStringLiteral("Forward"));
    QCOMPARE(w.main<QLineEdit>("ElMask")->text(), QStringLiteral("10"));
    QCOMPARE(w.main<QLineEdit>("ValidThresAR")->text(), QStringLiteral("3"));
    QCOMPARE(w.main<QComboBox>("InstAR")->currentText(), QStringLiteral("OFF"));
    QVERIFY(!w.main<QCheckBox>("RefPos")->isChecked());
    QVERIFY(w.main<QRadioButton>("RefType1")->isChecked());
    // The type counts from 0 while the button names count from 1: RefType1 is type 0 and RefType2
    // is type 1.
    QCOMPARE(w.form().reference_type(), 0);
    for (const char* name : {"RefPos1", "RefPos2", "RefPos3"}) {
      QCOMPARE(w.main<QLineEdit>(name)->text(), QStringLiteral("0"));
    }
    // The text in the box and the list below it are separate: the text comes from "set", the items
    // from "hist". Both must start empty.
    for (const char* name : {"InputFile1", "InputFile2", "InputFile3", "OutputFile"}) {
      QCOMPARE(w.main<QComboBox>(name)->currentText(), QString());
      QCOMPARE(w.main<QComboBox>(name)->count(), 0);
    }
    QCOMPARE(w.main<QComboBox>("SolFormat")->currentIndex(), 0);
    QCOMPARE(w.main<QComboBox>("TimeFormat")->currentIndex(), 0);
    QCOMPARE(w.main<QComboBox>("LatLonFormat")->currentIndex(), 0);
    QCOMPARE(w.main<QLineEdit>("FieldSep")->text(), QString());

    QCOMPARE(control<QComboBox>(&w.dialog(), "TrackColor")->currentText(),
             QStringLiteral("Yellow"));
    QCOMPARE(control<QComboBox>(&w.dialog(), "PointColor")->currentText(),
             QStringLiteral("By Q-Flag"));
    QCOMPARE(control<QComboBox>(&w.dialog(), "OutputAlt")->currentText(), QStringLiteral("OFF"));
    QVERIFY(!control<QCheckBox>(&w.dialog(), "AddOffset")->isChecked());
    for (const char* name : {"Offset1", "Offset2", "Offset3"}) {
      QCOMPARE(control<QLineEdit>(&w.dialog(), name)->text(), QStringLiteral("0"));
      // The offset boxes can be edited only while AddOffset is ticked, and it starts unticked.
      QVERIFY(!control<QLineEdit>(&w.dialog(), name)->isEnabled());
    }
  }

  // Every stored setting comes back at the next start; the validation
  // threshold alone is forgotten.
  void settings_round_trip() {
    // The folder is declared outside the inner block because it has to outlive the first windows;
    // its destructor deletes the file that the second start reads.
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("kinepost.ini"));
    {
      TestWindows w(ini);
      w.form().show();
      // The values set here need to differ from the defaults, or a setting that was never stored
      // would still pass. PosMode, for example, starts at item 2 and is set to 3.
      w.main<QComboBox>("PosMode")->setCurrentIndex(3);
      w.main<QComboBox>("Freq")->setCurrentIndex(0);
      w.main<QComboBox>("Solution")->setCurrentIndex(2);
      w.main<QLineEdit>("ElMask")->setText(QStringLiteral("15.5"));
      // The default is 3, so a 2 typed here can show below that the value was dropped and not
      // restored.
      w.main<QLineEdit>("ValidThresAR")->setText(QStringLiteral("2"));
      w.main<QComboBox>("InstAR")->setCurrentIndex(1);
      w.main<QCheckBox>("RefPos")->setChecked(true);
      // The type is chosen before the coordinates are typed, so a conversion tied to a change of
      // type cannot alter the texts that follow.
      w.main<QRadioButton>("RefType2")->setChecked(true);
      w.main<QLineEdit>("RefPos1")->setText(QStringLiteral("3512345.1"));
      w.main<QLineEdit>("RefPos2")->setText(QStringLiteral("780000.2"));
      w.main<QLineEdit>("RefPos3")->setText(QStringLiteral("5248000.3"));
      // QSettings reads an unquoted comma in an INI value as a list separator, and such a list no
      // longer converts to one string. This path checks that the comma and the blanks survive.
      w.main<QComboBox>("InputFile1")->setEditText(QStringLiteral("/data/rover, day 1.07o"));
      w.main<QComboBox>("InputFile2")->setEditText(QStringLiteral("/data/M\u00fcller/nav.07n"));
      w.main<QComboBox>("InputFile3")->setEditText(QStringLiteral("/data/base.07o"));
      w.main<QComboBox>("SolFormat")->setCurrentIndex(1);
      w.main<QComboBox>("TimeFormat")->setCurrentIndex(2);
      w.main<QComboBox>("LatLonFormat")->setCurrentIndex(1);
      w.main<QLineEdit>("FieldSep")->setText(QStringLiteral(",;"));
      w.main<QComboBox>("OutputFile")->setEditText(QStringLiteral("/out/result #1.pos"));
      control<QComboBox>(&w.dialog(), "TrackColor")->setCurrentIndex(2);
      control<QComboBox>(&w.dialog(), "PointColor")->setCurrentIndex(0);
      control<QComboBox>(&w.dialog(), "OutputAlt")->setCurrentIndex(1);
      control<QCheckBox>(&w.dialog(), "AddOffset")->setChecked(true);
      control<QLineEdit>(&w.dialog(), "Offset3")->setText(QStringLiteral("1.5"));
      // The first session ends with this close and the destruction of its windows at the end of
      // the block, so the file is complete before the second session reads it.
      w.form().close();
    }
    TestWindows w(ini);
    w.form().show();
    QCOMPARE(w.main<QComboBox>("PosMode")->currentIndex(), 3);
    QCOMPARE(w.main<QComboBox>("Freq")->currentIndex(), 0);
    QCOMPARE(w.main<QComboBox>("Solution")->currentIndex(), 2);
    QCOMPARE(w.main<QLineEdit>("ElMask")->text(), QStringLiteral("15.5"));
    QCOMPARE(w.main<QLineEdit>("ValidThresAR")->text(), QStringLiteral("3"));
    QCOMPARE(w.main<QComboBox>("InstAR")->currentIndex(), 1);
    QVERIFY(w.main<QCheckBox>("RefPos")->isChecked());
    QVERIFY(w.main<QRadioButton>("RefType2")->isChecked());
    QCOMPARE(w.form().reference_type(), 1);
    // Loading the type selects its button without converting the boxes.
    QCOMPARE(w.main<QLineEdit>("RefPos1")->text(), QStringLiteral("3512345.1"));
    QCOMPARE(w.main<QLineEdit>("RefPos2")->text(), QStringLiteral("780000.2"));
    QCOMPARE(w.main<QLineEdit>("RefPos3")->text(), QStringLiteral("5248000.3"));
    QCOMPARE(w.main<QComboBox>("InputFile1")->currentText(),
             QStringLiteral("/data/rover, day 1.07o"));
    QCOMPARE(w.main<QComboBox>("InputFile2")->currentText(),
             QStringLiteral("/data/M\u00fcller/nav.07n"));
    QCOMPARE(w.main<QComboBox>("InputFile3")->currentText(), QStringLiteral("/data/base.07o"));
    QCOMPARE(w.main<QComboBox>("SolFormat")->currentIndex(), 1);
    QCOMPARE(w.main<QComboBox>("TimeFormat")->currentIndex(), 2);
    QCOMPARE(w.main<QComboBox>("LatLonFormat")->currentIndex(), 1);
    QCOMPARE(w.main<QLineEdit>("FieldSep")->text(), QStringLiteral(",;"));
    QCOMPARE(w.main<QComboBox>("OutputFile")->currentText(), QStringLiteral("/out/result #1.pos"));
    QCOMPARE(control<QComboBox>(&w.dialog(), "TrackColor")->currentIndex(), 2);
    QCOMPARE(control<QComboBox>(&w.dialog(), "PointColor")->currentIndex(), 0);
    QCOMPARE(control<QComboBox>(&w.dialog(), "OutputAlt")->currentIndex(), 1);
    QVERIFY(control<QCheckBox>(&w.dialog(), "AddOffset")->isChecked());
    // Ticking the box on load enables the offsets, as a click would.
    QVERIFY(control<QLineEdit>(&w.dialog(), "Offset3")->isEnabled());
    QCOMPARE(control<QLineEdit>(&w.dialog(), "Offset3")->text(), QStringLiteral("1.5"));

    // Reading the raw file tells "not stored" from "stored but ignored on loading": the threshold
    // must have no key at all.
    const QSettings file(ini, QSettings::IniFormat);
    QVERIFY(!file.contains(QStringLiteral("set/validthresar")));
    // Combo boxes are stored by item number, not by their text, so the order of the items is part
    // of the file format. Inserting an item in the middle would change the meaning of existing
    // files.
    QCOMPARE(file.value(QStringLiteral("set/posmode")).toString(), QStringLiteral("3"));
  }

  // Field separators are stored as typed, blanks and INI syntax characters
  // included.
  void odd_separator_texts_survive_data() {
    // QtTest pairs this function with the slot of the same name without "_data" and runs that slot
    // once for each row.
    QTest::addColumn<QString>("separator");
    QTest::newRow("comma") << ",";
    QTest::newRow("semicolon") << ";";
    QTest::newRow("hash") << "#";
    // Blanks at the ends of an unquoted INI value are lost on reading, so a separator made only of
    // blanks comes back only if it was written quoted.
    QTest::newRow("blanks") << "  ";
    QTest::newRow("tab") << "\t";
    QTest::newRow("equals and quote") << "=\"";
    // QSettings uses a leading '@' to mark encoded types such as "@ByteArray(", so a plain text
    // starting with it needs escaping.
    QTest::newRow("at sign") << "@";
  }
  void odd_separator_texts_survive() {
    QFETCH(QString, separator);
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("kinepost.ini"));
    {
      TestWindows w(ini);
      w.form().show();
      w.main<QLineEdit>("FieldSep")->setText(separator);
      w.form().close();
    }
    TestWindows w(ini);
    w.form().show();
    QCOMPARE(w.main<QLineEdit>("FieldSep")->text(), separator);
  }

  // A list of navigation files is kept as one text, in the box and in its
  // history: ';' and ',' need no care in the settings file.
  void navigation_list_survives() {
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("kinepost.ini"));
    const QString list =
        QStringLiteral("/n/a.07n;/n/BRDC00IGS_R_20070790000_01D_MN.rnx.gz;/n/x,y.07n");
    {
      TestWindows w(ini);
      w.form().show();
      // With item 0 the run starts although InputFile3 is left empty.
      w.main<QComboBox>("PosMode")->setCurrentIndex(0);
      w.main<QComboBox>("InputFile1")->setEditText(QStringLiteral("/d/site0790.07o"));
      w.main<QComboBox>("InputFile2")->setEditText(list);
      w.main<QComboBox>("OutputFile")->setEditText(w.file(QStringLiteral("out.pos")));
      // Execute puts the texts of the boxes into their histories; the check of itemText(0) after
      // the restart depends on this call.
      w.form().BtnExecClick();
      QCOMPARE(w.run.calls, 1);
      // One observation file plus three navigation files make 4. The list is split at ';' only: a
      // split at the comma in "x,y.07n" would give 5.
      QCOMPARE(w.run.inputs.size(), std::size_t{4});
      w.form().close();
    }
    TestWindows w(ini);
    w.form().show();
    QCOMPARE(w.main<QComboBox>("InputFile2")->currentText(), list);
    QCOMPARE(w.main<QComboBox>("InputFile2")->itemText(0), list);
  }

  // Values a user may have typed into the file by hand: integers that are
  // not integers give the default, item numbers beyond a list too.
  void bad_stored_values_give_defaults() {
    // The windows exist before the file is written, which works because the settings are loaded
    // when the form is shown, not when it is constructed.
    TestWindows w;
    {
      // The inner block ends the life of this QSettings object, and its destructor writes the
      // pending values to disk before the form loads them.
      QSettings ini(w.ini_path(), QSettings::IniFormat);
      ini.setValue(QStringLiteral("set/posmode"), QStringLiteral("kinematic"));
      ini.setValue(QStringLiteral("set/freq"), 7);
      ini.setValue(QStringLiteral("set/solution"), -1);
      // Blanks around a number are accepted, so this counts as 2 and not as a bad value.
      ini.setValue(QStringLiteral("set/solformat"), QStringLiteral(" 2 "));
      ini.setValue(QStringLiteral("set/refpos"), 5);
      ini.setValue(QStringLiteral("conv/trackcolor"), 9);
      ini.setValue(QStringLiteral("conv/outputalt"), QStringLiteral("1"));
    }
    w.form().show();
    // Each bad value falls back to the default of its own box, not to item 0: the text gives
    // PosMode 2, and the 7 gives Freq 1.
    QCOMPARE(w.main<QComboBox>("PosMode")->currentIndex(), 2);
    QCOMPARE(w.main<QComboBox>("Freq")->currentIndex(), 1);
    QCOMPARE(w.main<QComboBox>("Solution")->currentIndex(), 0);
    QCOMPARE(w.main<QComboBox>("SolFormat")->currentIndex(), 2);
    QVERIFY(w.main<QCheckBox>("RefPos")->isChecked());  // any non-zero value ticks it
    QCOMPARE(control<QComboBox>(&w.dialog(), "TrackColor")->currentIndex(), 5);
    QCOMPARE(control<QComboBox>(&w.dialog(), "OutputAlt")->currentIndex(), 1);
  }

  // Runs with the output files a, b, a leave the history a, b.
  void history_after_runs_a_b_a() {
    TestWindows w;
    w.form().show();
    w.main<QComboBox>("PosMode")->setCurrentIndex(0);
    w.main<QComboBox>("InputFile1")->setEditText(QStringLiteral("rover.07o"));
    auto* output = w.main<QComboBox>("OutputFile");
    // The list grows at the front: after a it is [a], after b it is [b, a], and the second a is
    // taken out and put back first, giving [a, b].
    for (const char* name : {"a", "b", "a"}) {
      output->setEditText(w.file(QString::fromLatin1(name)));
      w.form().BtnExecClick();
    }
    QCOMPARE(w.run.calls, 3);
    QCOMPARE(items_of(output), QStringList({w.file("a"), w.file("b")}));
    QCOMPARE(output->currentIndex(), 0);
    // The same input was used in three runs and is still listed once.
    QCOMPARE(items_of(w.main<QComboBox>("InputFile1")), QStringList({"rover.07o"}));
    // Empty boxes add nothing.
    QCOMPARE(w.main<QComboBox>("InputFile2")->count(), 0);
    QCOMPARE(w.main<QComboBox>("InputFile3")->count(), 0);
  }

  // The comparison ignores letter case and keeps the newest spelling.
  void history_is_case_insensitive() {
    const QStringList list = add_to_history({"/Data/A.pos", "/data/b.pos"}, "/data/a.POS");
    QCOMPARE(list, QStringList({"/data/a.POS", "/data/b.pos"}));
    // An empty text returns the list unchanged.
    QCOMPARE(add_to_history({"x"}, QString()), QStringList({"x"}));
  }

  // Pins the removal of all equal entries: only the first one equal to the
  // text goes, a second spelling loaded from the file stays where it was.
  void history_removes_one_equal_entry() {
    // The search finds "A.pos" at index 1 and removes it, then "a.pos" goes in front. "a.POS" is
    // equal as well but comes later, so it stays last.
    const QStringList list = add_to_history({"b.pos", "A.pos", "c.pos", "a.POS"}, "a.pos");
    QCOMPARE(list, QStringList({"a.pos", "b.pos", "c.pos", "a.POS"}));
  }

  // A history of 12 entries is saved whole, and the next start loads 10.
  void twelve_saved_ten_loaded() {
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("kinepost.ini"));
    QStringList expected;
    {
      TestWindows w(ini);
      w.form().show();
      w.main<QComboBox>("PosMode")->setCurrentIndex(0);
      w.main<QComboBox>("InputFile1")->setEditText(QStringLiteral("rover.07o"));
      for (int i = 0; i < 12; ++i) {
        const QString name = w.file(QStringLiteral("out%1.pos").arg(i));
        w.main<QComboBox>("OutputFile")->setEditText(name);
        w.form().BtnExecClick();
        // Prepending mirrors the newest-first order of the box: expected[0] is out11.pos and
        // expected[11] is out0.pos.
        expected.prepend(name);
      }
      // The list in memory is not cut at 10 while the program runs; the limit applies on loading.
      QCOMPARE(items_of(w.main<QComboBox>("OutputFile")), expected);
      w.form().close();
    }
    {
      const QSettings file(ini, QSettings::IniFormat);
      for (int i = 0; i < 12; ++i) {
        // The number in the key is the position in the list, so outputfile0 holds the newest name.
        QCOMPARE(file.value(QStringLiteral("hist/outputfile%1").arg(i)).toString(), expected[i]);
      }
      QVERIFY(!file.contains(QStringLiteral("hist/outputfile12")));
    }
    TestWindows w(ini);
    w.form().show();
    // Items 0 to 9 are out11.pos down to out2.pos; the two oldest, out1.pos and out0.pos, are
    // dropped.
    QCOMPARE(items_of(w.main<QComboBox>("OutputFile")), expected.mid(0, 10));
    QCOMPARE(w.main<QComboBox>("OutputFile")->currentText(), expected[0]);
  }

  // Missing or empty keys are skipped and the reading goes on.
  void gaps_in_the_keys_are_skipped() {
    TestWindows w;
    {
      QSettings ini(w.ini_path(), QSettings::IniFormat);
      ini.setValue(QStringLiteral("hist/outputfile0"), QStringLiteral("first.pos"));
      ini.setValue(QStringLiteral("hist/outputfile2"), QStringLiteral("third.pos"));
      // The key is the box name followed directly by the entry number, so "inputfile10" is entry 0
      // of InputFile1, "inputfile19" is entry 9 and "inputfile110" is entry 10. Entries 0 to 9 are
      // read, which leaves the last one out.
      ini.setValue(QStringLiteral("hist/inputfile10"), QString());
      ini.setValue(QStringLiteral("hist/inputfile19"), QStringLiteral("last.07o"));
      ini.setValue(QStringLiteral("hist/inputfile110"), QStringLiteral("beyond.07o"));
      ini.setValue(QStringLiteral("set/outputfile"), QStringLiteral("current.pos"));
    }
    w.form().show();
    // The gap at number 1 closes up: third.pos was stored under 2 and becomes item 1.
    QCOMPARE(items_of(w.main<QComboBox>("OutputFile")), QStringList({"first.pos", "third.pos"}));
    // The box keeps its own text from the "set" section.
    QCOMPARE(w.main<QComboBox>("OutputFile")->currentText(), QStringLiteral("current.pos"));
    QCOMPARE(items_of(w.main<QComboBox>("InputFile1")), QStringList({"last.07o"}));
  }

  // A configuration folder that does not exist yet is made at the first
  // save.
  void saves_into_a_new_folder() {
    QTemporaryDir dir;
    // Two levels are missing, "new" and "new/config", so the save has to create the whole path and
    // not just the last folder.
    const QString ini = dir.filePath(QStringLiteral("new/config/kinepost.ini"));
    {
      TestWindows w(ini);
      w.form().show();
      w.main<QLineEdit>("ElMask")->setText(QStringLiteral("7"));
      w.form().close();
    }
    QVERIFY(QFile::exists(ini));
    TestWindows w(ini);
    w.form().show();
    QCOMPARE(w.main<QLineEdit>("ElMask")->text(), QStringLiteral("7"));
  }

  // The file lives in the user's configuration folder.
  void default_path_follows_xdg_config_home() {
    QTemporaryDir dir;
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.path()));
    // The path is taken while the variable is changed but compared only after it is restored: a
    // failing QCOMPARE returns at once and would leave the changed environment to later tests.
    const QString path = default_settings_path();
    // An unset variable and an empty one both read as empty here, and both end up unset.
    if (saved.isEmpty()) {
      qunsetenv("XDG_CONFIG_HOME");
    } else {
      qputenv("XDG_CONFIG_HOME", saved);
    }
    QCOMPARE(path, dir.path() + QStringLiteral("/kinepost.ini"));
  }
};

// This supplies main() with the application object that widgets need. The .moc file is included
// after it because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(SettingsTest)
#include "settings_test.moc"
