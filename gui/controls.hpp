// Building blocks shared by the three windows: their fonts and the fixed-
// geometry controls they are made of. Every control carries its role name as
// the Qt object name, so that tests and style sheets find it by that name.
#pragma once

#include <QFont>
#include <QRect>
#include <QString>
#include <QStringList>
#include <initializer_list>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace kinepost {

// The windows' font: Tahoma, 11 pixels high (8 pt at 96 dpi); where the
// machine has no Tahoma, a sans-serif face of similar widths.
QFont form_font();

// The viewer's fixed-pitch font: Courier New 9 pt, or a metric-compatible
// monospaced face (Liberation Mono) where Courier New is missing.
QFont fixed_pitch_font();

// A label whose top-left corner is at (x, y) in its parent, sized to its text.
QLabel* make_label(QWidget* parent, const char* name, const QString& text, int x, int y);

// A drop-down list that takes no free text, showing item `index`.
QComboBox* make_list(QWidget* parent, const char* name, const QStringList& items, int index,
                     const QRect& geometry);

// An editable combo box for a file name; its drop-down items are a history
// list kept by the program, so typed text is never added to it by Qt.
QComboBox* make_file_box(QWidget* parent, const char* name, const QRect& geometry);

QLineEdit* make_edit(QWidget* parent, const char* name, const QString& text, const QRect& geometry);

// A push button; "&" in the caption marks the accelerator key.
QPushButton* make_button(QWidget* parent, const char* name, const QString& caption,
                         const QRect& geometry);

// Widens a column of controls (one left edge and one width, as laid out)
// to the width their texts need in the font in use (the widest size hint),
// when the laid-out width is too narrow: first to the right, up to
// right_limit, then by moving the column left, down to left_limit. Controls
// whose texts fit keep their geometry. Limits are x coordinates in the
// parent; left_limit <= the column's x and right_limit >= its right end.
void fit_column_to_text(std::initializer_list<QWidget*> column, int left_limit, int right_limit);

// The x coordinate just past the text of a label, check box or radio button
// (its left edge plus its size hint), for the limits of its neighbours.
int text_end(const QWidget* widget);

// Replaces the items of an editable combo box while keeping its edit text.
void set_history_items(QComboBox* box, const QStringList& items);

}  // namespace kinepost
