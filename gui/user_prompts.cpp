/*
 * Fills a UserPrompts record with functions that open Qt's modal boxes and dialogs and return once
 * the user has answered. They capture nothing, so copies of the record can outlive this call.
 */
#include "gui/user_prompts.hpp"

#include <QCoreApplication>
#include <QFileDialog>
#include <QMessageBox>

namespace kinepost {

UserPrompts standard_prompts() {
  UserPrompts prompts;
  prompts.confirm = [](QWidget* parent, const QString& question) {
    QMessageBox box(QMessageBox::Question, QCoreApplication::applicationName(), question,
                    QMessageBox::Ok | QMessageBox::Cancel, parent);
    box.setDefaultButton(QMessageBox::Ok);
    // Closing the box with Escape counts as Cancel, so it gives false.
    return box.exec() == QMessageBox::Ok;
  };
  prompts.show_error = [](QWidget* parent, const QString& text) {
    QMessageBox::critical(parent, QCoreApplication::applicationName(), text);
  };
  prompts.open_file = [](QWidget* parent, const QString& initial, const QStringList& filters,
                         int selected) {
    // value() returns an empty string for an index outside the list, where operator[] would be out
    // of bounds. Qt also writes the user's final filter into this variable, which is then dropped.
    QString chosen_filter = filters.value(selected);
    return QFileDialog::getOpenFileName(parent, QString(), initial,
                                        filters.join(QStringLiteral(";;")), &chosen_filter);
  };
  prompts.open_files = [](QWidget* parent, const QString& initial, const QStringList& filters,
                          int selected) {
    QString chosen_filter = filters.value(selected);
    // ";;" is the separator Qt expects between filters in one string.
    return QFileDialog::getOpenFileNames(parent, QString(), initial,
                                         filters.join(QStringLiteral(";;")), &chosen_filter);
  };
  prompts.save_file = [](QWidget* parent, const QString& initial, const QStringList& filters) {
    // The Execute handler asks before overwriting; one question is enough.
    return QFileDialog::getSaveFileName(parent, QString(), initial,
                                        filters.join(QStringLiteral(";;")), nullptr,
                                        QFileDialog::DontConfirmOverwrite);
  };
  return prompts;
}

}  // namespace kinepost
