// The edit boxes' text-to-number conversion: what counts as a number and the
// error text that names the offending text.
#include <QTest>

#include "gui/number_text.hpp"

using kinepost::ConversionError;
using kinepost::text_to_float;

// Table-driven checks of text_to_float: Qt Test calls each _data slot first, then runs the slot of
// the same name once per row. QFETCH finds a column by its name and type, so both must match the
// addColumn calls.
class NumberTextTest : public QObject {
  Q_OBJECT

 private slots:
  void accepts_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("value");
    QTest::newRow("integer") << "10" << 10.0;
    QTest::newRow("negative fraction") << "-35.5" << -35.5;
    QTest::newRow("explicit plus") << "+3" << 3.0;
    QTest::newRow("leading point") << ".5" << 0.5;
    QTest::newRow("trailing point") << "7." << 7.0;
    QTest::newRow("exponent") << "6.378137e6" << 6378137.0;
    QTest::newRow("negative exponent") << "1E-3" << 0.001;
    QTest::newRow("surrounding blanks") << "  12.25 " << 12.25;
    QTest::newRow("full precision latitude") << "57.014975611" << 57.014975611;
  }
  void accepts() {
    QFETCH(QString, text);
    QFETCH(double, value);
    // For doubles QCOMPARE allows a relative difference of about 1e-12, still tight enough that
    // the latitude row fails if digits are lost to single precision.
    QCOMPARE(text_to_float(text), value);
  }

  void refuses_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << "";
    QTest::newRow("blank") << "   ";
    QTest::newRow("letters") << "abc";
    QTest::newRow("trailing letters") << "10deg";
    QTest::newRow("decimal comma") << "1,5";
    QTest::newRow("two points") << "1.2.3";
    QTest::newRow("sign only") << "-";
    QTest::newRow("point only") << ".";
    QTest::newRow("exponent without digits") << "1e";
    QTest::newRow("infinity") << "inf";
    QTest::newRow("not a number") << "nan";
    QTest::newRow("hexadecimal") << "0x10";
    // Well-formed, but above the double maximum of about 1.8e308: overflow must be refused, not
    // returned as infinity.
    QTest::newRow("beyond double") << "1e999";
    QTest::newRow("inner blank") << "1 2";
  }
  void refuses() {
    QFETCH(QString, text);
    try {
      text_to_float(text);
      QFAIL("no ConversionError");
    } catch (const ConversionError& error) {
      // The message quotes the text untrimmed, so the blank row expects its three spaces between
      // the quotes.
      QCOMPARE(error.message(),
               QStringLiteral("'%1' is not a valid floating point value").arg(text));
    }
  }
};

QTEST_GUILESS_MAIN(NumberTextTest)
#include "number_text_test.moc"
