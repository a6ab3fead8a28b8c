/*
 * Reads checked numbers from a QSettings store and keeps newest-first lists of names for combo
 * boxes. A list takes three forms: numbered keys in the store, a QStringList, and the items of a
 * box. add_to_history works on the middle form alone, so its order rule needs no widget. Loading
 * stops at HISTORY_LOAD_LIMIT while saving does not, so a longer list is cut at the next load.
 */
#include "gui/settings.hpp"

#include <QComboBox>
#include <QSettings>
#include <QStandardPaths>

#include "gui/controls.hpp"

namespace kinepost {

QString default_settings_path() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
         QStringLiteral("/kinepost.ini");
}

int read_int_setting(const QSettings& settings, const QString& key, int fallback) {
  bool ok = false;
  // Base 10 is fixed: "010" gives 10, while "0x5" or "5.5" leaves ok false and yields the
  // fallback.
  const int value = settings.value(key).toString().trimmed().toInt(&ok, 10);
  return ok ? value : fallback;
}

int read_item_setting(const QSettings& settings, const QString& key, int item_count, int fallback) {
  const int value = read_int_setting(settings, key, fallback);
  // The fallback itself is not checked against item_count.
  return (value >= 0 && value < item_count) ? value : fallback;
}

QStringList load_history(const QSettings& settings, const QString& section, const QString& base) {
  QStringList entries;
  for (int i = 0; i < HISTORY_LOAD_LIMIT; ++i) {
    const QString value =
        settings.value(section + QLatin1Char('/') + base + QString::number(i)).toString();
    // Gaps close up: with only base0 and base2 stored, the result has two entries.
    if (!value.isEmpty()) entries.append(value);
  }
  return entries;
}

void save_history(QSettings& settings, const QString& section, const QString& base,
                  const QStringList& entries) {
  for (int i = 0; i < entries.size(); ++i) {
    settings.setValue(section + QLatin1Char('/') + base + QString::number(i), entries[i]);
  }
}

QStringList add_to_history(const QStringList& entries, const QString& text) {
  if (text.isEmpty()) return entries;
  // Only the first entry equal to the text goes: the list is kept as it was
  // otherwise, duplicates a hand-edited file may hold included.
  QStringList result = entries;
  for (qsizetype i = 0; i < result.size(); ++i) {
    if (result[i].compare(text, Qt::CaseInsensitive) == 0) {
      result.removeAt(i);
      break;
    }
  }
  result.prepend(text);
  return result;
}

void add_box_text_to_history(QComboBox* box) {
  const QString text = box->currentText();
  if (text.isEmpty()) return;
  QStringList entries;
  for (int i = 0; i < box->count(); ++i) entries.append(box->itemText(i));
  set_history_items(box, add_to_history(entries, text));
  box->setCurrentIndex(0);
}

}  // namespace kinepost
