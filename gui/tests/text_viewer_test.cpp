// The text viewer: read-only, fixed pitch, no wrap; a file that cannot be
// read leaves the text as it was and still sets the caption.
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QTest>

#include "gui/controls.hpp"
#include "gui/text_viewer.hpp"
#include "test_helpers.hpp"

using namespace kinepost;
using namespace kinepost::testing;

class TextViewerTest : public QObject {
  Q_OBJECT

 private slots:
  void settings() {
    TTextViewer viewer;
    QCOMPARE(viewer.windowTitle(), QStringLiteral("Text Viewer"));
    QCOMPARE(viewer.size(), QSize(660, 422));
    auto* text = control<QPlainTextEdit>(&viewer, "Text");
    QVERIFY(text->isReadOnly());
    QCOMPARE(text->lineWrapMode(), QPlainTextEdit::NoWrap);
    QVERIFY(QFontInfo(text->font()).fixedPitch());
    QCOMPARE(control<QPushButton>(&viewer, "BtnClose")->text(), QStringLiteral("&Close"));
    viewer.show();
    QCOMPARE(control<QPushButton>(&viewer, "BtnClose")->geometry(), QRect(585, 0, 75, 21));
    QCOMPARE(text->geometry(), QRect(0, 21, 660, 401));
  }

  // Viewing a missing file shows the window with its previous content
  // (empty the first time) and the missing path as caption.
  void missing_file() {
    QTemporaryDir dir;
    TTextViewer viewer;
    auto* text = control<QPlainTextEdit>(&viewer, "Text");
    const QString missing = dir.filePath(QStringLiteral("none.pos"));
    viewer.LoadTextFile(missing);
    QCOMPARE(viewer.windowTitle(), missing);
    QCOMPARE(text->toPlainText(), QString());

    const QString present = dir.filePath(QStringLiteral("sol.pos"));
    write_text_file(present, "line one\r\nline two\r\n");
    viewer.LoadTextFile(present);
    QCOMPARE(text->toPlainText(), QStringLiteral("line one\nline two\n"));
    viewer.LoadTextFile(missing);
    QCOMPARE(viewer.windowTitle(), missing);
    QCOMPARE(text->toPlainText(), QStringLiteral("line one\nline two\n"));
    // A folder is no file either.
    viewer.LoadTextFile(dir.path());
    QCOMPARE(text->toPlainText(), QStringLiteral("line one\nline two\n"));
    // An empty name: empty caption, content unchanged.
    viewer.LoadTextFile(QString());
    QCOMPARE(viewer.windowTitle(), QString());
    QCOMPARE(text->toPlainText(), QStringLiteral("line one\nline two\n"));
  }

  // A long line is not wrapped: the horizontal bar reaches its end.
  void long_lines_scroll() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("wide.pos"));
    write_text_file(path, QByteArray(2000, 'x') + "END\nshort\n");
    TTextViewer viewer;
    viewer.show();
    viewer.LoadTextFile(path);
    auto* text = control<QPlainTextEdit>(&viewer, "Text");
    QCOMPARE(text->document()->blockCount(), 3);
    QCOMPARE(text->document()->firstBlock().layout()->lineCount(), 1);
    QVERIFY(text->horizontalScrollBar()->maximum() > 0);
  }

  void close_hides() {
    TTextViewer viewer;
    viewer.show();
    QTest::mouseClick(control<QPushButton>(&viewer, "BtnClose"), Qt::LeftButton);
    QVERIFY(!viewer.isVisible());
  }
};

QTEST_MAIN(TextViewerTest)
#include "text_viewer_test.moc"
