/*
 * Builds a fixed button strip above a text area that fills the rest of the window, and loads files
 * into that area. Hiding the window keeps its text, which stays until another file is read
 * successfully.
 */
#include "gui/text_viewer.hpp"

#include <QFile>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/controls.hpp"

namespace kinepost {

// CustomizeWindowHint turns off the default title bar buttons, and no close button is asked for,
// so BtnClose takes its place.
TTextViewer::TTextViewer(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowMinMaxButtonsHint) {
  setObjectName(QStringLiteral("TextViewer"));
  setWindowTitle(QStringLiteral("Text Viewer"));
  setFont(form_font());
  // Closing the main window ends the program even while the viewer is open.
  setAttribute(Qt::WA_QuitOnClose, false);

  auto* panel = new QWidget(this);
  panel->setObjectName(QStringLiteral("Panel1"));
  panel->setFixedHeight(21);
  BtnClose = make_button(panel, "BtnClose", QStringLiteral("&Close"), QRect(585, 0, 75, 21));
  BtnClose->setFixedSize(75, 21);
  auto* panel_layout = new QHBoxLayout(panel);
  panel_layout->setContentsMargins(0, 0, 0, 0);
  // The stretch takes up the spare width and keeps the button at the right edge when the window is
  // resized.
  panel_layout->addStretch(1);
  panel_layout->addWidget(BtnClose);

  Text = new QPlainTextEdit(this);
  Text->setObjectName(QStringLiteral("Text"));
  Text->setReadOnly(true);
  Text->setLineWrapMode(QPlainTextEdit::NoWrap);
  Text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Text->setFont(fixed_pitch_font());

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(panel);
  layout->addWidget(Text, 1);
  resize(660, 422);

  connect(BtnClose, &QPushButton::clicked, this, &TTextViewer::BtnCloseClick);
}

void TTextViewer::LoadTextFile(const QString& path) {
  QFile file(path);
  if (!path.isEmpty() && file.open(QIODevice::ReadOnly | QIODevice::Text)) {
    const QByteArray content = file.readAll();
    // The text is replaced only after the whole read succeeded, so an error halfway does not leave
    // a partial file on show.
    if (file.error() == QFileDevice::NoError) Text->setPlainText(QString::fromUtf8(content));
  }
  setWindowTitle(path);
}

void TTextViewer::BtnCloseClick() { hide(); }

}  // namespace kinepost
