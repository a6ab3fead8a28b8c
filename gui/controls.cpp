/*
 * Creates the fonts and hand-placed Qt controls used to assemble the windows, then adjusts them
 * once the real font is known. Each make function hands its new control to the given parent, which
 * deletes it, so callers keep plain pointers. The fitting functions work from size hints, so they
 * must run after a control has its text and geometry.
 */
#include "gui/controls.hpp"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>

namespace kinepost {

QFont form_font() {
  QFont font;
  // Liberation Sans has Arial's widths, the nearest installed match for
  // Tahoma at this size; DejaVu Sans is the last resort.
  font.setFamilies(
      {QStringLiteral("Tahoma"), QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(11);
  return font;
}

QFont fixed_pitch_font() {
  QFont font;
  font.setFamilies({QStringLiteral("Courier New"), QStringLiteral("Liberation Mono"),
                    QStringLiteral("DejaVu Sans Mono")});
  font.setStyleHint(QFont::TypeWriter);
  font.setFixedPitch(true);
  font.setPointSize(9);
  return font;
}

QLabel* make_label(QWidget* parent, const char* name, const QString& text, int x, int y) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QString::fromLatin1(name));
  label->move(x, y);
  // No layout sizes the label later, and callers read its width() to place neighbours, so it must
  // take its text's size here.
  label->adjustSize();
  return label;
}

QComboBox* make_list(QWidget* parent, const char* name, const QStringList& items, int index,
                     const QRect& geometry) {
  auto* box = new QComboBox(parent);
  box->setObjectName(QString::fromLatin1(name));
  box->setEditable(false);
  box->addItems(items);
  box->setCurrentIndex(index);
  box->setGeometry(geometry);
  return box;
}

QComboBox* make_file_box(QWidget* parent, const char* name, const QRect& geometry) {
  auto* box = new QComboBox(parent);
  box->setObjectName(QString::fromLatin1(name));
  box->setEditable(true);
  box->setInsertPolicy(QComboBox::NoInsert);
  box->setGeometry(geometry);
  return box;
}

QLineEdit* make_edit(QWidget* parent, const char* name, const QString& text,
                     const QRect& geometry) {
  auto* edit = new QLineEdit(text, parent);
  edit->setObjectName(QString::fromLatin1(name));
  edit->setGeometry(geometry);
  return edit;
}

QPushButton* make_button(QWidget* parent, const char* name, const QString& caption,
                         const QRect& geometry) {
  auto* button = new QPushButton(caption, parent);
  button->setObjectName(QString::fromLatin1(name));
  // Inside a dialog a push button is auto-default unless told otherwise, and Enter in an edit box
  // would then press it.
  button->setAutoDefault(false);
  button->setGeometry(geometry);
  return button;
}

void fit_column_to_text(std::initializer_list<QWidget*> column, int left_limit, int right_limit) {
  if (column.size() == 0) return;
  const QWidget* first = *column.begin();
  int needed = 0;
  for (const QWidget* widget : column) needed = std::max(needed, widget->sizeHint().width());
  const int width = first->width();
  if (needed <= width) return;
  // With x 98, width 99, needed 120 and limits 90 and 208: right = min(208, 218) = 208, x =
  // max(90, 88) = 90, width = min(120, 118) = 118. A column squeezed by both limits stays a little
  // short of its text.
  const int right = std::min(right_limit, first->x() + needed);
  const int x = std::max(left_limit, right - needed);
  const int new_width = std::min(needed, right_limit - x);
  for (QWidget* widget : column) {
    widget->setGeometry(x, widget->y(), std::max(width, new_width), widget->height());
  }
}

int text_end(const QWidget* widget) { return widget->x() + widget->sizeHint().width(); }

void set_history_items(QComboBox* box, const QStringList& items) {
  const QString text = box->currentText();
  box->clear();
  box->addItems(items);
  // Filling the emptied box selects its first item and shows it as the edit text, so the selection
  // is dropped before the saved text returns.
  box->setCurrentIndex(-1);
  box->setEditText(text);
}

}  // namespace kinepost
