// TTextViewer: a plain window that shows a text file read-only in a
// fixed-pitch font (the main window shows its solution file in it).
#pragma once

#include <QString>
#include <QWidget>

class QPlainTextEdit;
class QPushButton;

namespace kinepost {

class TTextViewer : public QWidget {
  Q_OBJECT

 public:
  explicit TTextViewer(QWidget* parent = nullptr);

  // Replaces the shown text with the whole file at `path` (UTF-8) and sets
  // the caption to the path. A file that cannot be opened or read leaves the
  // text as it was, without any message; the caption changes all the same.
  void LoadTextFile(const QString& path);

 public slots:
  void BtnCloseClick();

 private:
  QPlainTextEdit* Text = nullptr;
  QPushButton* BtnClose = nullptr;
};

}  // namespace kinepost
