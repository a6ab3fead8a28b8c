// The modal questions the windows put to the user: the overwrite question,
// the conversion error box and the file dialogs. The windows reach them only
// through this record, so a test can answer them without a blocking dialog.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

class QWidget;

namespace kinepost {

struct UserPrompts {
  // Asks `question` with OK and Cancel; true only for OK.
  std::function<bool(QWidget* parent, const QString& question)> confirm;
  // Shows an error box with `text` (an exception that ended a handler).
  std::function<void(QWidget* parent, const QString& text)> show_error;
  // File-open dialog: starts at `initial` (a file name, possibly empty), offers
  // `filters` (Qt's "Description (*.pattern)" form) with `selected` chosen;
  // returns the chosen full name, empty when cancelled.
  std::function<QString(QWidget* parent, const QString& initial, const QStringList& filters,
                        int selected)>
      open_file;
  // File-open dialog that lets the user choose several files; returns the
  // chosen full names, empty when cancelled.
  std::function<QStringList(QWidget* parent, const QString& initial, const QStringList& filters,
                            int selected)>
      open_files;
  // File-save dialog, likewise; it asks no overwrite question of its own.
  std::function<QString(QWidget* parent, const QString& initial, const QStringList& filters)>
      save_file;
};

// The standard boxes and dialogs of Qt, titled with the application name.
UserPrompts standard_prompts();

}  // namespace kinepost
